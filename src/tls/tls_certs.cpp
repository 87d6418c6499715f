/*
 * Judges a peer's certificates and handshake signatures, and makes the signatures this side sends.
 * checkServerChain and checkClientChain test the leaf first; where a path is needed, verifyPath
 * then climbs from issuer to issuer up to a trusted root and hands the finished path to
 * checkChainRules. The signature functions turn a 16-bit scheme number into an AlgorithmIdentifier
 * for verifying or a hash id for signing, with a separate MD5 and SHA-1 route for RSA keys in TLS
 * 1.0 and 1.1. Apart from constant tables no state is kept here: results leave through the return
 * value, reference parameters and the log.
 */
#include "tls/tls_certs.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <ctime>

#include "certs/cert_signature.h"
#include "certs/der_reader.h"
#include "certs/provider_sign.h"
#include "certs/sig_verify.h"
#include "certs/trusted_roots.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "pubkey/public_key.h"
#include "pubkey/rsa2.h"
#include "tls/tls_crypto.h"

namespace varnok {
namespace tls {

// A scheme added here also needs a case in schemeAlgorithm, or verifySchemeSignature turns down as
// unsupported a signature that the peer was told it may use.
const uint16_t kSignatureSchemes[] = {0x0403, 0x0503, 0x0603, 0x0807, 0x0804, 0x0805,
                                      0x0806, 0x0401, 0x0501, 0x0601, 0x0201, 0x0203};
const size_t kNumSignatureSchemes = sizeof kSignatureSchemes / sizeof kSignatureSchemes[0];

namespace {

const uint8_t kOidSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// The AlgorithmIdentifier DER that names a TLS signature scheme; empty for
// an unknown scheme.
std::vector<uint8_t> schemeAlgorithm(uint16_t scheme) {
  // Wraps the content in a SEQUENCE with a one-byte length. That form of DER length holds only up
  // to 127 bytes, which these short identifiers stay well below.
  auto seq = [](std::initializer_list<uint8_t> content) {
    std::vector<uint8_t> v{0x30, static_cast<uint8_t>(content.size())};
    v.insert(v.end(), content);
    return v;
  };
  const uint8_t rsa = 0;
  (void)rsa;
  switch (scheme) {
    case 0x0201:
      return seq({0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x05, 0x05, 0x00});
    case 0x0401:
      return seq({0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00});
    case 0x0501:
      return seq({0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0c, 0x05, 0x00});
    case 0x0601:
      return seq({0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0d, 0x05, 0x00});
    case 0x0203:
      return seq({0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x01});
    case 0x0403:
      return seq({0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02});
    case 0x0503:
      return seq({0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x03});
    case 0x0603:
      return seq({0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x04});
    case 0x0807:
      return seq({0x06, 0x03, 0x2b, 0x65, 0x70});
    case 0x0804:
    case 0x0805:
    case 0x0806: {
      // RSASSA-PSS, MGF1 with the same hash, salt as long as the digest.
      uint8_t h = static_cast<uint8_t>(scheme - 0x0804 + 1);
      uint8_t salt = scheme == 0x0804 ? 32 : scheme == 0x0805 ? 48 : 64;
      std::vector<uint8_t> hashAlg{0x30, 0x0d, 0x06, 0x09};
      hashAlg.insert(hashAlg.end(), kOidSha256, kOidSha256 + 9);
      // Index 12 is the last of the nine OID bytes, after the four header bytes. With the two
      // bytes of NULL that follow, hashAlg is 15 bytes long, and its inner length 0x0d counts the
      // 13 after the first two.
      hashAlg[4 + 8] = h;
      hashAlg.push_back(0x05);
      hashAlg.push_back(0x00);
      std::vector<uint8_t> params;
      params.push_back(0xa0);
      params.push_back(static_cast<uint8_t>(hashAlg.size()));
      params.insert(params.end(), hashAlg.begin(), hashAlg.end());
      std::vector<uint8_t> mgf{0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08};
      mgf.insert(mgf.end(), hashAlg.begin(), hashAlg.end());
      params.push_back(0xa1);
      // The outer length counts the inner SEQUENCE with its two header bytes. Here mgf is 11 + 15
      // = 26 bytes, so this writes 28 and the inner length below is 26. All of params comes to 17
      // + 30 + 5 = 52 bytes, so one-byte lengths are enough at every level.
      params.push_back(static_cast<uint8_t>(mgf.size() + 2));
      params.push_back(0x30);
      params.push_back(static_cast<uint8_t>(mgf.size()));
      params.insert(params.end(), mgf.begin(), mgf.end());
      const uint8_t saltField[] = {0xa2, 0x03, 0x02, 0x01, salt};
      params.insert(params.end(), saltField, saltField + 5);
      std::vector<uint8_t> body{0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};
      body.push_back(0x30);
      body.push_back(static_cast<uint8_t>(params.size()));
      body.insert(body.end(), params.begin(), params.end());
      std::vector<uint8_t> v{0x30, static_cast<uint8_t>(body.size())};
      v.insert(v.end(), body.begin(), body.end());
      return v;
    }
    default:
      return {};
  }
}

bool spkiIsRsa(const VarnokX509& c) {
  return spkiKind(c.spki()) == SpkiKind::kRsa;
}

// Lower-case ASCII copy.
std::string lower(const std::string& s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// RFC 9525 6.3: a wildcard is the whole left-most label and at least two
// labels follow it (no "*.com", no "*.test"). A name holding a NUL never
// matches: the bytes before it could name another host (CVE-2009-2408).
bool dnsNameMatches(const std::string& pattern, const std::string& host) {
  if (pattern.find('\0') != std::string::npos || host.find('\0') != std::string::npos) return false;
  std::string p = lower(pattern), h = lower(host);
  // One trailing dot marks a fully qualified name and does not change which host is meant, so it
  // is dropped on both sides before the comparison.
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (!p.empty() && p.back() == '.') p.pop_back();
  if (p.empty() || h.empty()) return false;
  if (p.size() > 2 && p[0] == '*' && p[1] == '.') {
    // For "*.a.test" and host "x.a.test", dot is 1 and ".a.test" is compared with ".a.test", a
    // match. Host "y.x.a.test" leaves ".x.a.test" and fails, so the star covers exactly one label.
    // A host that begins with a dot has an empty first label and is refused.
    size_t dot = h.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    if (p.find('*', 1) != std::string::npos) return false;
    size_t firstDot = p.find('.', 2);
    if (firstDot == std::string::npos || firstDot + 1 >= p.size()) return false;
    return h.compare(dot, std::string::npos, p, 1, std::string::npos) == 0;
  }
  // A star anywhere but as the whole first label, as in "w*.a.test", is refused rather than
  // compared as a literal character.
  if (p.find('*') != std::string::npos) return false;
  return p == h;
}

// The DNS and IP entries of the subject alternative names.
void sanEntries(const VarnokX509& c, std::vector<std::string>& dns,
                std::vector<std::vector<uint8_t>>& ips, bool& present) {
  present = false;
  DerTlv v, seq, item;
  if (!c.findExtension("2.5.29.17", v) || !derParseWhole(v.p, v.len, seq)) return;
  present = true;
  DerReader r(seq);
  while (r.next(item)) {
    // The string is built from pointer and length, not as C text, so a NUL inside the entry
    // survives and dnsNameMatches can refuse the name.
    if (item.tag == 0x82) dns.emplace_back(reinterpret_cast<const char*>(item.p), item.len);
    if (item.tag == 0x87) ips.emplace_back(item.p, item.p + item.len);
  }
}

// Gives the address in network byte order, 4 bytes for IPv4 and 16 for IPv6, so that
// certMatchesHost can compare it with an IP entry as plain bytes. Addresses of different families
// never compare equal because their lengths differ. Square brackets, as written around an IPv6
// host in a URL, are removed first; out is untouched when false is returned.
bool parseIp(const std::string& host, std::vector<uint8_t>& out) {
  uint8_t buf[16];
  std::string h = host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) {
    out.assign(buf, buf + 4);
    return true;
  }
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    out.assign(buf, buf + 16);
    return true;
  }
  return false;
}

// Compares the raw encoding, header included. Two names that read alike but use different string
// types therefore count as different.
bool sameName(const DerTlv& a, const DerTlv& b) {
  return a.tlvLen == b.tlvLen && std::memcmp(a.tlv, b.tlv, a.tlvLen) == 0;
}

// Separates two failures: false from verifyWithSpki means the check could not be carried out and
// is not logged here, while valid == false means it ran and the signature is wrong. The signed
// bytes are the whole TBS element with its tag and length, hence tlv and tlvLen.
bool signedBy(const VarnokX509& child, const VarnokX509& issuer, LogBase& log) {
  DataBuffer sig;
  if (!child.getSignatureBytes(sig)) return false;
  DerTlv tbs = child.tbs();
  bool valid = false;
  LogNull quiet;
  if (!verifyWithSpki(issuer.spki(), child.signatureAlgorithm(), tbs.tlv, tbs.tlvLen, sig.getData(),
                      sig.getSize(), valid, quiet))
    return false;
  if (!valid) log.logError("A certificate's signature does not verify with its issuer's key.");
  return valid;
}

// The path from the leaf to a trusted root, built from the sent certificates
// and the trusted-root list, then judged by the chain rules every verifier of
// the library applies (with the TLS policy: no SHA-1 but in the anchor's
// self-signature, the least RSA size for every certificate). unknownCa tells
// that the path reaches no trust anchor.
bool verifyPath(const std::vector<X509Ptr>& chain, int minRsaBits, bool& unknownCa, LogBase& log,
                X509Ptr* rootOut = nullptr) {
  LogContextExitor ctx(log, "verifyServerCertChain");
  unknownCa = false;
  // path[0] is the leaf and each later entry is the issuer of the one before it. The loop ends in
  // success only at a self-issued certificate that is in the trusted list, so a self-issued leaf
  // must itself be trusted.
  std::vector<X509Ptr> path{chain[0]};
  for (;;) {
    const X509Ptr cur = path.back();
    if (cur->isSelfIssued()) {
      if (!isTrustedRootCert(*cur, log)) {
        unknownCa = true;
        return false;
      }
      // Being self-issued is a matter of names, so the anchor's signature is also checked with its
      // own key.
      if (!signedBy(*cur, *cur, log)) return false;
      break;
    }
    // A path holds at most 12 certificates: one that has reached 12 without ending in a
    // self-issued certificate is given up. This also bounds the loop for any cycle the pointer
    // comparison below does not see.
    if (path.size() >= 12) {
      log.logError("The certificate chain is too long.");
      return false;
    }
    DerTlv issuerName = cur->name(false);
    // The issuer: a sent certificate of that name that signed this one, else
    // a trusted root (or system CA) of that name. An expired one gives way to
    // a valid issuer of the same name and key, such as the re-issued root of
    // an expired cross-signed intermediate.
    LogNull quiet;
    X509Ptr next, expired;
    // Takes the first candidate that signed cur and is within its validity dates; once next is
    // set, later candidates are ignored. The first expired signer is remembered apart. Failures go
    // to the quiet log because trying a wrong candidate is a normal part of the search.
    auto consider = [&](const X509Ptr& c, bool checkName) {
      if (next || !c || c == cur || (checkName && !sameName(c->name(true), issuerName)) ||
          !signedBy(*cur, *c, quiet))
        return;
      if (c->isOutsideValidity(quiet)) {
        if (!expired) expired = c;
      } else {
        next = c;
      }
    };
    // Starts at 1 because entry 0 is the leaf. Every other sent certificate is tried at each step,
    // so the peer need not send them in issuing order, and unrelated extras do no harm.
    for (size_t i = 1; i < chain.size(); ++i) consider(chain[i], true);
    if (!next) {
      DataBuffer der;
      bool noList = false;
      // The lookup already went by the subject's text, so the byte-exact name test is skipped; a
      // root whose name is encoded differently can still serve, provided its key verifies the
      // signature.
      if (lookupTrustedRoot(cur->dnValueText(false), der, noList))
        consider(VarnokX509::loadDer(der, quiet), false);
    }
    if (!next && getTrustSystemCaRoots()) {
      std::vector<X509Ptr> found;
      systemCaBySubject(cur->dnValueText(false), found);
      for (const X509Ptr& f : found) consider(f, false);
    }
    // An expired issuer is used only after the sent certificates, the trusted list and, if
    // enabled, the system CAs gave no valid one. The path then still has to pass checkChainRules
    // with the current time.
    if (!next) next = expired;
    if (!next) {
      log.logError("The chain does not reach a trusted root certificate.");
      log.logData("issuer", cur->dnWithNames(false).c_str());
      unknownCa = true;
      return false;
    }
    // Certificates that sign each other in a ring would otherwise be followed round and round.
    // Sent ones are found again as the same pointer, which is what this comparison relies on.
    for (const X509Ptr& seen : path)
      if (seen == next) {
        log.logError("The certificate chain is too long.");
        return false;
      }
    path.push_back(next);
  }
  ChainPolicy policy;
  policy.now = static_cast<int64_t>(time(nullptr));
  policy.refuseSha1 = true;
  policy.minRsaBits = minRsaBits;
  // Borrowed pointers: path keeps the certificates alive until checkChainRules has returned.
  std::vector<const VarnokX509*> rulePath;
  for (const X509Ptr& c : path) rulePath.push_back(c.get());
  if (!checkChainRules(rulePath, policy, log)) return false;
  // Set only on full success, so checkClientChain never sees the root of a path that failed the
  // rules.
  if (rootOut) *rootOut = path.back();
  return true;
}

// A DN text in one comparable form: names upper-case, no blanks around
// the separators.
std::string comparableDn(const std::string& dn) {
  std::string out;
  bool afterSep = true;
  for (size_t i = 0; i < dn.size(); ++i) {
    char c = dn[i];
    if (c == ' ' && afterSep) continue;
    if (c == ',' || c == '+' || c == '=') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out.push_back(c == '+' ? ',' : c);
      afterSep = true;
      continue;
    }
    afterSep = false;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

bool checkClientChain(const std::vector<X509Ptr>& chain, const std::vector<std::string>& caDns,
                      int minRsaBits, bool& unknownCa, LogBase& log) {
  unknownCa = false;
  LogContextExitor ctx(log, "validateCerts");
  if (chain.empty()) {
    log.logError("The server requires a valid client certificate, but the client provided none.");
    return false;
  }
  const VarnokX509& leaf = *chain[0];
  int bits = rsaModulusBits(leaf);
  // A bit count of 0 means there is no RSA size to judge, so the limit is skipped for such a key.
  if (bits && bits < minRsaBits) {
    log.logError("The client's RSA key is smaller than the minimum allowed.");
    log.logDataInt("rsaKeyBits", bits);
    return false;
  }
  bool ekuPresent = false;
  bool clientAuth = leaf.hasExtendedKeyUsage("1.3.6.1.5.5.7.3.2", ekuPresent);
  // A certificate without the extended key usage extension is not restricted; only one that has it
  // and leaves out client authentication is refused.
  if (ekuPresent && !clientAuth) {
    log.logError("The client certificate is not for client authentication.");
    return false;
  }
  X509Ptr root;
  if (!verifyPath(chain, minRsaBits, unknownCa, log, &root) || !root) return false;
  // The acceptable names are compared with the root of the path just built, not with the leaf's
  // direct issuer. An empty caDns matches nothing, so the client is then refused with unknownCa
  // set.
  std::string rootDn = comparableDn(root->dnWithNames(true));
  for (const std::string& dn : caDns)
    if (comparableDn(dn) == rootDn) return true;
  unknownCa = true;
  log.logError("Client's root CA DN does not match any acceptable CA DN.");
  log.logData("ClientCert_Root_CA_DN", root->dnWithNames(true).c_str());
  return false;
}

bool verifySchemeSignature(const VarnokX509& leaf, uint16_t scheme, const uint8_t* data, size_t n,
                           const uint8_t* sig, size_t sigLen, LogBase& log) {
  // algTlv is parsed out of this buffer, so alg has to live until verifyWithSpki is done.
  std::vector<uint8_t> alg = schemeAlgorithm(scheme);
  DerTlv algTlv;
  if (alg.empty() || !derParseWhole(alg.data(), static_cast<uint32_t>(alg.size()), algTlv)) {
    log.logError("Unsupported signature scheme.");
    log.logDataHex32("scheme", scheme);
    return false;
  }
  // Among the known schemes the PKCS #1 ones end in 0x01, such as 0x0401, and the PSS ones are
  // 0x0804 to 0x0806. The test only keeps RSA and non-RSA apart, so that a peer cannot name a
  // scheme of the other family than its certificate's key.
  bool rsaScheme = (scheme & 0xFF) == 0x01 || (scheme >= 0x0804 && scheme <= 0x0806);
  if (rsaScheme != spkiIsRsa(leaf)) {
    log.logError("The signature scheme does not fit the certificate's key.");
    return false;
  }
  bool valid = false;
  if (!verifyWithSpki(leaf.spki(), algTlv, data, static_cast<uint32_t>(n), sig,
                      static_cast<uint32_t>(sigLen), valid, log))
    return false;
  if (!valid) log.logError("The handshake signature is not valid.");
  return valid;
}

int schemeHash(uint16_t scheme) {
  switch (scheme) {
    case 0x0201:
    case 0x0203:
      return kHashSha1;
    case 0x0401:
    case 0x0403:
    case 0x0804:
      return kHashSha256;
    case 0x0501:
    case 0x0503:
    case 0x0805:
      return kHashSha384;
    case 0x0601:
    case 0x0603:
    case 0x0806:
      return kHashSha512;
    // 0x0807 ends here as well: it can be verified but not signed with, so signWithScheme refuses
    // it.
    default:
      return 0;
  }
}

uint16_t chooseSignScheme(const VarnokX509& leaf, const std::vector<uint16_t>& offered,
                          bool tls13) {
  SpkiKind kind = spkiKind(leaf.spki());
  std::vector<uint16_t> prefs;
  if (kind == SpkiKind::kRsa) {
    if (tls13)
      prefs = {0x0804, 0x0805, 0x0806};
    else
      prefs = {0x0401, 0x0501, 0x0601, 0x0804, 0x0805, 0x0806, 0x0201};
  } else if (kind == SpkiKind::kEc) {
    DataBuffer point;
    leaf.getPublicKeyBits(point);
    // The curve is told from the length of the uncompressed point, one byte plus two coordinates:
    // 1 + 2 * 32 = 65, 1 + 2 * 48 = 97, 1 + 2 * 66 = 133. Any other length gives 0, which under
    // TLS 1.3 leaves no preference and thus no scheme.
    uint16_t own = point.getSize() == 65    ? 0x0403
                   : point.getSize() == 97  ? 0x0503
                   : point.getSize() == 133 ? 0x0603
                                            : 0;
    if (tls13) {
      if (own) prefs = {own};
    } else {
      prefs = {0x0403, 0x0503, 0x0603, 0x0203};
    }
  }
  // The outer loop runs over our own preferences, so the peer's order has no weight. With 0x0804
  // and 0x0401 offered for an RSA key, TLS 1.2 picks 0x0401 and TLS 1.3 picks 0x0804.
  for (uint16_t p : prefs)
    for (uint16_t o : offered)
      if (o == p) return p;
  return 0;
}

bool signWithScheme(const Certificate& cert, uint16_t scheme, const uint8_t* data, size_t n,
                    std::vector<uint8_t>& sig, LogBase& log) {
  int h = schemeHash(scheme);
  // 64 bytes hold a SHA-512 digest, the longest that schemeHash can ask for. Only the digest, cut
  // to its real length, is handed on to the signing call, not the data.
  uint8_t d[64];
  if (!h || !digest(h, data, n, d)) {
    log.logError("Unsupported signature scheme.");
    return false;
  }
  DataBuffer dg, out;
  dg.append(d, static_cast<uint32_t>(digestLen(h)));
  bool pss = scheme >= 0x0804 && scheme <= 0x0806;
  if (!signHashWithCertKey(cert, h, dg, pss, nullptr, out, log)) return false;
  sig.assign(out.getData(), out.getData() + out.getSize());
  return true;
}

namespace {

// Writes the 16 bytes of MD5 followed by the 20 of SHA-1, which fill the 36 exactly.
void md5Sha1(const uint8_t* data, size_t n, uint8_t out[36]) {
  digest(kHashMd5, data, n, out);
  digest(kHashSha1, data, n, out + 16);
}

}  // namespace

bool verifyLegacySignature(const VarnokX509& leaf, const uint8_t* data, size_t n,
                           const uint8_t* sig, size_t sigLen, LogBase& log) {
  // Keys other than RSA take the ordinary scheme route with ECDSA over SHA-1; only RSA needs the
  // bare 36-byte form below.
  if (!spkiIsRsa(leaf)) return verifySchemeSignature(leaf, 0x0203, data, n, sig, sigLen, log);
  DataBuffer der;
  DerTlv k = leaf.spki();
  der.append(k.tlv, k.tlvLen);
  _vnPublicKey key;
  if (!key.loadAnyDer(der, log) || !key.isRsa()) {
    log.logError("Invalid public key DER.");
    return false;
  }
  uint8_t h[36];
  md5Sha1(data, n, h);
  bool valid = false;
  if (!Rsa2::verifySslSig(sig, static_cast<uint32_t>(sigLen), h, 36, valid, *key.rsa(), log))
    return false;
  if (!valid) log.logError("The handshake signature is not valid.");
  return valid;
}

bool signLegacy(const Certificate& cert, const uint8_t* data, size_t n, std::vector<uint8_t>& sig,
                LogBase& log) {
  if (!spkiIsRsa(cert.x509())) return signWithScheme(cert, 0x0203, data, n, sig, log);
  DataBuffer der, out;
  der.setSecure(true);
  _vnPublicKey key;
  // This route needs the RSA private key itself in memory, unlike signWithScheme, which leaves the
  // use of the key to signHashWithCertKey. The buffer is marked secure before the key is written
  // into it.
  if (!cert.getPrivateKeyDer(der) || !key.loadAnyDer(der, log) || !key.isRsa() ||
      !key.isPrivateKey()) {
    log.logError("No RSA private key in memory for a TLS 1.0/1.1 signature.");
    return false;
  }
  uint8_t h[36];
  md5Sha1(data, n, h);
  if (!Rsa2::signSslSig(h, 36, *key.rsa(), out, log)) {
    log.logError("Failed to RSA sign.");
    return false;
  }
  sig.assign(out.getData(), out.getData() + out.getSize());
  return true;
}

bool certMatchesHost(const VarnokX509& leaf, const std::string& host, LogBase& log) {
  std::vector<std::string> dns;
  std::vector<std::vector<uint8_t>> ips;
  bool present = false;
  sanEntries(leaf, dns, ips, present);
  std::vector<uint8_t> ip;
  // A host that is an address is compared with the IP entries only and never falls back to DNS
  // names or the CN.
  if (parseIp(host, ip)) {
    for (const auto& a : ips)
      if (a == ip) return true;
  } else {
    for (const std::string& d : dns)
      if (dnsNameMatches(d, host)) return true;
    if (dns.empty()) {
      StringBuffer cn;
      // The CN is built with its length for the same reason as the DNS entries: an embedded NUL
      // must reach dnsNameMatches.
      if (leaf.getNamePart(true, "2.5.4.3", cn) &&
          dnsNameMatches(std::string(cn.getString(), cn.length()), host))
        return true;
    }
  }
  log.logError("The server certificate does not match the host name.");
  log.logData("host", host.c_str());
  return false;
}

namespace {

// A value matches a field as a "*" pattern, or, when it is "*." and a
// domain, when the field is exactly that domain.
bool requirementMatches(const std::string& value, const std::string& field) {
  if (wildcardMatch(field.c_str(), value.c_str(), true)) return true;
  // A pattern "*.a.test" needs the dot and so would miss the bare domain; this second test accepts
  // the field "a.test" by comparing it with the value after its first two characters.
  return value.size() > 2 && value.compare(0, 2, "*.") == 0 && value.compare(2, std::string::npos, field) == 0;
}

// The requirement on the server certificate set by SetSslCertRequirement:
// fail reason 108 when it does not hold or its field cannot be read.
bool requirementHolds(const VarnokX509& leaf, const ChainCheck& opt, int& reason, LogBase& log) {
  // Both a name and a value are needed for a requirement; with either empty there is nothing to
  // hold. reason is written only on failure.
  if (opt.reqName.empty() || opt.reqValue.empty()) return true;
  LogContextExitor ctx(log, "checkServerCertRequirement");
  log.logData("reqName", opt.reqName.c_str());
  log.logData("reqValue", opt.reqValue.c_str());
  auto is = [&](const char* n) { return strcasecmp(opt.reqName.c_str(), n) == 0; };
  auto mismatch = [&]() {
    log.logError("SSL server requirement does not match.");
    reason = 108;
    return false;
  };
  if (is("SAN")) {
    std::vector<std::string> names;
    leaf.getSanDnsNames(names);
    if (names.empty()) {
      log.logError("Failed to get SAN (Subject Alternative Name)");
      reason = 108;
      return false;
    }
    bool any = false;
    // One matching name is enough, however many others the certificate lists.
    for (const std::string& n : names) any = any || requirementMatches(opt.reqValue, n);
    if (!any) return mismatch();
    log.logInfo("sanMatched");
    log.logInfo("SSL server cert matches the requirement.");
    return true;
  }
  const bool subject = is("SubjectDN") || is("SubjectCN");
  const bool dn = is("SubjectDN") || is("IssuerDN");
  if (!dn && !is("SubjectCN") && !is("IssuerCN")) return true;  // nothing to compare
  StringBuffer text;
  bool ok = dn ? leaf.dnText(subject, true, 0, false, text) : leaf.getNamePart(subject, "2.5.4.3", text);
  if (!ok || !text.length()) {
    log.logError(dn ? (subject ? "Failed to get subject DN" : "Failed to get issuer DN")
                    : (subject ? "Failed to get subject CN" : "Failed to get issuer CN"));
    reason = 108;
    return false;
  }
  if (!requirementMatches(opt.reqValue, text.getString())) {
    log.logData(dn ? (subject ? "subjectDN" : "issuerDN") : (subject ? "subjectCN" : "issuerCN"), text.getString());
    return mismatch();
  }
  log.logInfo("SSL server cert matches the requirement.");
  return true;
}

}  // namespace

bool checkServerChain(const std::vector<X509Ptr>& chain, const ChainCheck& opt, int& reason,
                      bool& unknownCa, LogBase& log) {
  unknownCa = false;
  if (chain.empty()) {
    log.logError("The server sent no certificate.");
    reason = 104;
    return false;
  }
  const VarnokX509& leaf = *chain[0];
  int bits = rsaModulusBits(leaf);
  if (bits && bits < opt.minRsaBits) {
    log.logError("The server's RSA key is smaller than the minimum allowed.");
    log.logDataInt("rsaKeyBits", bits);
    log.logDataInt("minRsaBits", opt.minRsaBits);
    reason = 108;
    return false;
  }
  // Key size and pins are tested before requireVerify is looked at, so they bind even when
  // verification is switched off. So does the certificate requirement, which is checked on both
  // ways out.
  if (!opt.pinSet.empty() && !leaf.matchesPinSet(opt.pinSet.c_str(), log)) {
    log.logError("The server certificate matches no TlsPinSet fingerprint.");
    reason = 126;
    return false;
  }
  if (!opt.requireVerify) return requirementHolds(leaf, opt, reason, log);
  bool ekuPresent = false;
  bool serverAuth = leaf.hasExtendedKeyUsage("1.3.6.1.5.5.7.3.1", ekuPresent);
  if (ekuPresent && !serverAuth) {
    log.logError("The server certificate is not for server authentication.");
    reason = 106;
    return false;
  }
  // The host name comes first, so after a name mismatch the path is not built and unknownCa stays
  // false. Both failures give reason 106; only unknownCa tells a missing trust anchor from the
  // rest.
  if (!certMatchesHost(leaf, opt.host, log) || !verifyPath(chain, opt.minRsaBits, unknownCa, log)) {
    reason = 106;
    return false;
  }
  return requirementHolds(leaf, opt, reason, log);
}

}  // namespace tls
}  // namespace varnok
