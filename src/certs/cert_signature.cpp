/*
 * Checks certificate signatures, the rules of a chain given leaf first, and a signer's fitness for
 * a purpose. verifyCertSignatureOnly tests one certificate against one key; verifyCertSignature
 * adds the trusted-root demand for self-issued certificates; verifyChainSignatures applies that
 * along a chain and then runs checkChainRules. judgeCertChain sits on top: it has the chain built,
 * tests the links and reports how far trust goes. signerFitFor stands apart and reads key usage
 * and extended key usage alone. Nothing is kept between calls.
 */
#include "certs/cert_signature.h"

#include <ctime>

#include "certs/der_reader.h"
#include "certs/name_constraints.h"
#include "certs/sig_verify.h"
#include "certs/system_certs.h"
#include "certs/trusted_roots.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"

namespace varnok {

bool verifyCertSignatureOnly(const VarnokX509& cert, const VarnokX509& issuer, LogBase& log) {
  DerTlv tbs = cert.tbs();
  DataBuffer sig;
  // The missing parts are logged one by one before the shared return below, so a single call
  // reports everything that is lacking.
  if (!tbs.valid()) log.logError("Failed to get certificate DER.");
  if (!cert.getSignatureBytes(sig)) log.logError("Failed to get signature bytes.");
  if (cert.signatureAlgOid().empty()) log.logError("Failed to get signature algorithm OID.");
  if (!tbs.valid() || sig.getSize() == 0 || cert.signatureAlgOid().empty()) return false;
  if (log.verbose()) log.logData("CertSignatureAlgorithmOid", cert.signatureAlgOid().c_str());
  // A false return from verifyWithSpki ends the check, but a true one is not yet a match: the
  // answer is in valid, which starts out false.
  bool valid = false;
  if (!verifyWithSpki(issuer.spki(), cert.signatureAlgorithm(), tbs.tlv, tbs.tlvLen, sig.getData(),
                      sig.getSize(), valid, log))
    return false;
  return valid;
}

bool verifyCertSignature(const VarnokX509& cert, const VarnokX509* issuer, LogBase& log) {
  LogContextExitor ctx(log, "verifyCertSignature");
  if (log.verbose()) log.logData("certSubject", cert.dnValueText(true).c_str());
  bool self = cert.isSelfIssued();
  if (self) {
    if (log.verbose()) log.logInfo("Verifying the signature of a self-signed/root certificate.");
    // An issuer passed by the caller wins; the certificate's own key is only the fallback.
    if (!issuer) issuer = &cert;
  } else if (!issuer) {
    log.logError("Cannot verify certificate without issuer's public key.");
    return false;
  } else if (log.verbose()) {
    log.logData("issuerDN", issuer->dnValueText(true).c_str());
  }
  if (!verifyCertSignatureOnly(cert, *issuer, log)) return false;
  // A certificate issued by another is done here, as its trust rests on those above it. A
  // self-issued one has nothing above it, and anybody can sign a certificate with its own key, so
  // a good signature alone proves no trust.
  if (!self) return true;
  return isTrustedRootCert(cert, log);
}

namespace {

// The issuer at position i must be allowed to issue what lies below it.
bool issuerIsCa(const VarnokX509& issuer, size_t index, bool last, LogBase& log) {
  bool isCa = false;
  // -1 means no limit: the path length test below runs only from 0 up.
  int pathLen = -1;
  bool hasBc = issuer.getBasicConstraints(isCa, pathLen);
  // Certificates before version 3 cannot carry extensions, so an old root has no basic constraints
  // to show. The exemption is kept to a self-issued certificate in last place; an old one in the
  // middle of the path still fails.
  if (!hasBc && last && issuer.isSelfIssued() && issuer.getCertVersion() < 3) {
    isCa = true;
  }
  if (!isCa) {
    log.logError("Chain rule failed: the issuer is not a CA (basic constraints).");
    log.logData("issuerDN", issuer.dnWithNames(true).c_str());
    return false;
  }
  uint32_t ku = 0;
  // Key usage bits count down from 0x8000, so keyCertSign, bit 5, is 0x8000 >> 5 = 0x0400. Without
  // the extension there is no restriction.
  if (issuer.getKeyUsage(ku) && !(ku & 0x0400)) {
    log.logError("Chain rule failed: the issuer's key usage lacks keyCertSign.");
    log.logData("issuerDN", issuer.dnWithNames(true).c_str());
    return false;
  }
  // Intermediates between this issuer and the leaf: positions 1 .. index-1.
  if (pathLen >= 0 && static_cast<int>(index) - 1 > pathLen) {
    // With pathLen 0, an issuer at index 1 gives 1 - 1 = 0 and passes; one at index 2 has an
    // intermediate below it, 2 - 1 = 1, and fails here.
    log.logError("Chain rule failed: the issuer's path length constraint is exceeded.");
    log.logData("issuerDN", issuer.dnWithNames(true).c_str());
    log.logDataInt("pathLenConstraint", pathLen);
    return false;
  }
  return true;
}

// MD2, MD4 and MD5 signatures are forgeable (RFC 6151; the MD5 rogue CA of
// 2008) and refused everywhere; SHA-1 (chosen-prefix collisions, 2020) where
// the policy asks.
bool signatureHashAcceptable(const VarnokX509& c, bool refuseSha1, LogBase& log) {
  int h = signatureHashId(c.signatureAlgorithm());
  bool broken = h == kHashMd2 || h == kHashMd4 || h == kHashMd5;
  if (!broken && !(refuseSha1 && h == kHashSha1)) return true;
  log.logError("Chain rule failed: the certificate is signed with a weak hash algorithm.");
  log.logData("signatureAlgorithmOid", c.signatureAlgOid().c_str());
  log.logData("subjectDN", c.dnWithNames(true).c_str());
  return false;
}

bool keyLongEnough(const VarnokX509& c, int minRsaBits, LogBase& log) {
  int bits = rsaModulusBits(c);
  // A key that is not RSA measures 0 bits and passes, since an RSA minimum says nothing about it.
  if (!bits || bits >= minRsaBits) return true;
  log.logError("Chain rule failed: an RSA key in the chain is smaller than the minimum allowed.");
  log.logData("subjectDN", c.dnWithNames(true).c_str());
  log.logDataInt("rsaKeyBits", bits);
  log.logDataInt("minRsaBits", minRsaBits);
  return false;
}

constexpr const char* kOidAnyEku = "2.5.29.37.0";
constexpr const char* kOidEmailProtection = "1.3.6.1.5.5.7.3.4";
constexpr const char* kOidTimeStamping = "1.3.6.1.5.5.7.3.8";
// The purposes a PDF signer's certificate may name: e-mail protection (which PDF readers take
// for document signers), RFC 9336 id-kp-documentSigning, Adobe's Authentic Documents Trust
// and Microsoft's document signing.
constexpr const char* kDocumentPurposes[] = {kOidEmailProtection, "1.3.6.1.5.5.7.3.36",
                                             "1.2.840.113583.1.1.5", "1.3.6.1.4.1.311.10.3.12"};

bool ekuNames(const VarnokX509& cert, const char* oid) {
  bool present = false;
  return cert.hasExtendedKeyUsage(oid, present);
}

bool ekuAllows(const VarnokX509& cert, SignerPurpose purpose) {
  if (purpose == SignerPurpose::kTimeStamping) {
    DerTlv eku;
    bool critical = false;
    // This branch returns before the two tests below, so neither a missing extension nor
    // anyExtendedKeyUsage helps a time-stamp signer.
    return cert.findExtension("2.5.29.37", eku, &critical) && critical &&
           ekuNames(cert, kOidTimeStamping);
  }
  DerTlv eku;
  if (!cert.findExtension("2.5.29.37", eku)) return true;
  if (ekuNames(cert, kOidAnyEku)) return true;
  if (purpose == SignerPurpose::kSecureEmail) return ekuNames(cert, kOidEmailProtection);
  for (const char* oid : kDocumentPurposes)
    if (ekuNames(cert, oid)) return true;
  return false;
}

}  // namespace

bool ekuAllowsSecureEmail(const VarnokX509& cert) {
  return ekuAllows(cert, SignerPurpose::kSecureEmail);
}

bool signerFitFor(const VarnokX509& cert, SignerPurpose purpose, LogBase& log) {
  constexpr uint32_t kDigitalSignature = 0x8000, kNonRepudiation = 0x4000;
  uint32_t ku = 0;
  // One of the two bits is enough: 0x8000 or 0x4000 alone passes, while 0x0400 alone fails.
  if (cert.getKeyUsage(ku) && !(ku & (kDigitalSignature | kNonRepudiation))) {
    log.logError("The signer's key usage allows neither digitalSignature nor nonRepudiation.");
    log.logData("subjectDN", cert.dnWithNames(true).c_str());
    return false;
  }
  if (ekuAllows(cert, purpose)) return true;
  if (purpose == SignerPurpose::kTimeStamping)
    log.logError("The timestamp signer lacks the critical id-kp-timeStamping key purpose.");
  else
    log.logError("The signer's extended key usage does not allow this kind of signature.");
  log.logData("subjectDN", cert.dnWithNames(true).c_str());
  return false;
}

int rsaModulusBits(const VarnokX509& cert) {
  if (spkiKind(cert.spki()) != SpkiKind::kRsa) return 0;
  DataBuffer bits;
  DerTlv seq, mod;
  if (!cert.getPublicKeyBits(bits) || !derParseWhole(bits.getData(), bits.getSize(), seq)) return 0;
  DerReader r(seq);
  if (!r.expect(kDerInteger, mod)) return 0;
  const uint8_t* p = mod.p;
  uint32_t n = mod.len;
  // DER integers are signed, so a modulus with its top bit set carries a leading zero byte that
  // must not be counted: 257 bytes starting 00 C0 leave 256.
  while (n && *p == 0) {
    ++p;
    --n;
  }
  if (!n) return 0;
  int b = static_cast<int>(n) * 8;
  // Takes off one bit for each leading zero bit of the first byte: 256 bytes starting 0x80 give
  // 2048, starting 0x40 give 2047. The loop ends because the stripping above leaves *p non-zero.
  for (uint8_t top = *p; !(top & 0x80); top = static_cast<uint8_t>(top << 1)) --b;
  return b;
}

bool checkChainRules(const std::vector<const VarnokX509*>& path, const ChainPolicy& policy,
                     LogBase& log) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (!path[i]) continue;
    const VarnokX509& c = *path[i];
    bool last = i + 1 == path.size();
    if (c.isOutsideValidityAt(policy.now)) {
      log.logError("Chain rule failed: a certificate is outside its validity period.");
      log.logData("subjectDN", c.dnWithNames(true).c_str());
      return false;
    }
    // The trust anchor's self-signature carries no trust of its own: it may
    // be SHA-1, never MD2, MD4 or MD5, as no signature of the path may.
    bool anchorSelfSigned = last && c.isSelfIssued();
    if (!signatureHashAcceptable(c, policy.refuseSha1 && !anchorSelfSigned, log)) return false;
    if (policy.minRsaBits && !keyLongEnough(c, policy.minRsaBits, log)) return false;
    if (i > 0 && !issuerIsCa(c, i, last, log)) return false;
    if (!criticalExtensionsProcessed(c, log)) return false;
    // A CA's name constraints bind every certificate below it, except
    // self-issued intermediates.
    for (size_t j = 0; i > 0 && j < i; ++j) {
      // The leaf, j = 0, is checked even when self-issued. In a path of leaf, A, B and root, the
      // root's constraints at i = 3 are held against B, A and the leaf.
      if (!path[j] || (j > 0 && path[j]->isSelfIssued())) continue;
      if (!namesWithinConstraints(c, *path[j], log)) return false;
    }
  }
  return true;
}

bool checkChainRules(const std::vector<CertPtr>& chain, int64_t now, LogBase& log) {
  std::vector<const VarnokX509*> path;
  path.reserve(chain.size());
  for (const CertPtr& c : chain) path.push_back(c ? &c->x509() : nullptr);
  ChainPolicy policy;
  // ChainPolicy starts with now at 0, so the time must be set here; the defaults left in place
  // refuse no SHA-1 and set no RSA minimum.
  policy.now = now;
  return checkChainRules(path, policy, log);
}

}  // namespace varnok

namespace varnok {

bool verifyChainSignatures(const std::vector<CertPtr>& chain, LogBase& log) {
  LogContextExitor ctx(log, "verifyCertSignatures");
  if (log.verbose()) log.logDataInt("numCertsInChain", static_cast<int>(chain.size()));
  if (chain.empty()) return false;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (!chain[i]) continue;
    const VarnokX509* issuer =
        i + 1 < chain.size() && chain[i + 1] ? &chain[i + 1]->x509() : nullptr;
    // The last certificate gets no issuer: a self-issued one is tested with its own key, one
    // issued by another fails, so a chain that stops short of a root is refused.
    if (!verifyCertSignature(chain[i]->x509(), issuer, log)) return false;
  }
  return checkChainRules(chain, static_cast<int64_t>(time(nullptr)), log);
}

namespace {

// Every link verifies with the next certificate's key, the last with its own.
bool linksVerify(const std::vector<CertPtr>& chain, LogBase& log) {
  LogNull quiet;
  for (size_t i = 0; i < chain.size(); ++i) {
    // Entries are used without a null test; judgeCertChain rules out null ones before calling.
    const VarnokX509& c = chain[i]->x509();
    const VarnokX509& issuer = i + 1 < chain.size() ? chain[i + 1]->x509() : c;
    if (verifyCertSignatureOnly(c, issuer, quiet)) continue;
    log.logError("A certificate's signature does not verify with its issuer's key.");
    log.logData("subjectDN", c.dnWithNames(true).c_str());
    log.logData("issuerDN", issuer.dnWithNames(true).c_str());
    return false;
  }
  return true;
}

}  // namespace

ChainVerdict judgeCertChain(const CertPtr& start, SystemCerts& sources, LogBase& log) {
  LogContextExitor ctx(log, "judgeCertChain");
  ChainVerdict v;
  LogNull quiet;
  // The early returns hand back the chain as far as it was built, with both flags still false.
  if (!constructCertChain(start, sources, false, true, v.chain, log.verbose() ? log : quiet))
    return v;
  for (const CertPtr& c : v.chain)
    if (!c) return v;
  if (!v.chain.back()->x509().isSelfIssued()) {
    log.logInfo("The chain does not reach a root certificate.");
    log.logData("lastIssuerDN", v.chain.back()->x509().dnWithNames(false).c_str());
    return v;
  }
  // The links are tested without asking for trust, so a chain that ends in an unknown root gives
  // reachesRoot true and trusted false. The second step walks the signatures again with root trust
  // and the chain rules added.
  v.reachesRoot = linksVerify(v.chain, log);
  v.trusted = v.reachesRoot && verifyChainSignatures(v.chain, log);
  return v;
}

}  // namespace varnok
