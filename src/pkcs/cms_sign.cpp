#include "pkcs/cms_sign.h"

#include <memory>
#include <set>

#include "certs/der_reader.h"
#include "certs/provider_sign.h"
#include "certs/sig_verify.h"
#include "certs/system_certs.h"
#include "core/cls_global.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/hash_util.h"
#include "crypto/prng.h"
#include "data/cls_json_object.h"
#include "fileio/data_source.h"
#include "pkcs/cms_alg_ids.h"
#include "pkcs/cms_ber.h"
#include "pkcs/cms_cades.h"
#include "pkcs/cms_timestamp.h"
#include "pubkey/dsa.h"
#include "pubkey/ecc_key.h"
#include "pubkey/public_key.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"

namespace varnok {

namespace {

// Reads the source to its end through the hash; keeps the bytes when asked.
bool digestSource(_vnDataSource& src, int hashId, DataBuffer* keep, DataBuffer& digest,
                  LogBase& log) {
  HashState h;
  if (!h.init(hashId)) return false;
  constexpr uint32_t kPiece = 256 * 1024;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kPiece]);
  if (!buf) return false;
  for (;;) {
    uint32_t got = 0;
    if (!src.readSourcePM(buf.get(), kPiece, &got, nullptr, &log)) return false;
    h.update(buf.get(), got);
    if (keep && got && !keep->append(buf.get(), got)) return false;
    if (got == 0 || src.endOfStream()) break;
  }
  uint8_t out[64];
  if (!h.final(out)) return false;
  return digest.append(out, static_cast<uint32_t>(h.digestLen()));
}

struct SignerKey {
  _vnPublicKey key;
  CmsKeyKind kind = CmsKeyKind::kNone;
  // A key held by a key provider of the store layer signs there.
  const Certificate* provider = nullptr;
  int saltLen(int hashId) const {
    return provider ? static_cast<int>(hashOutputLen(hashId))
                    : cmsPssSaltLen(hashId, key.getBitLength());
  }
};

// The signer of a certificate whose key a provider holds: its kind from the certificate.
bool providerSignerKey(const Certificate& cert, SignerKey& sk, LogBase& log) {
  switch (spkiKind(cert.x509().spki())) {
    case SpkiKind::kRsa:
      sk.kind = CmsKeyKind::kRsa;
      break;
    case SpkiKind::kEc:
      sk.kind = CmsKeyKind::kEcc;
      break;
    default:
      log.logError("A key held by a key provider signs CMS messages with RSA or ECDSA only.");
      return false;
  }
  log.logInfo("The private key is held by a key provider, which signs the digest.");
  sk.provider = &cert;
  return true;
}

bool loadSignerKey(const Certificate& cert, const DataBuffer& der, SignerKey& sk, LogBase& log) {
  if (der.getSize() == 0) {
    log.logError("Certificate does not have the associated private key.");
    log.logData("CertDN", cert.x509().dnWithNames(true).c_str());
    return false;
  }
  if (!sk.key.loadAnyDer(der, log) || !sk.key.isPrivateKey()) {
    log.logError("Unable to load private key DER.");
    return false;
  }
  sk.kind = sk.key.isRsa()       ? CmsKeyKind::kRsa
            : sk.key.isEcc()     ? CmsKeyKind::kEcc
            : sk.key.isDsa()     ? CmsKeyKind::kDsa
            : sk.key.isEd25519() ? CmsKeyKind::kEd25519
                                 : CmsKeyKind::kNone;
  if (sk.kind == CmsKeyKind::kEd25519 || sk.kind == CmsKeyKind::kNone) {
    log.logError(
        "CMS signatures are made with RSA, ECDSA or DSA keys; this key is of another kind "
        "(Ed25519).");
    return false;
  }
  return true;
}

bool signHash(SignerKey& sk, bool usePss, int hashId, bool withNull, const DataBuffer& hash,
              DataBuffer& sig, LogBase& log) {
  if (sk.provider) {
    bool ok = signHashWithCertKey(*sk.provider, hashId, hash, usePss, nullptr, sig, log);
    if (!ok) log.logError("Failed to sign digest of authenticated attributes.");
    return ok;
  }
  switch (sk.kind) {
    case CmsKeyKind::kRsa: {
      const rsa_key& key = *sk.key.rsa();
      bool ok;
      if (usePss) {
        ok = Rsa2::signPss(hash.getData(), hash.getSize(), key, hashId, sk.saltLen(hashId), sig,
                           log);
      } else {
        DataBuffer alg, body, di;
        appendDigestAlgId(hashId, withNull, alg);
        body.appendDb(alg);
        derAppendTlv(kDerOctetString, hash, body);
        derAppendTlv(kDerSequence, body, di);
        ok = Rsa2::signSslSig(di.getData(), di.getSize(), key, sig, log);
      }
      if (!ok)
        log.logError("Failed to sign digest of authenticated attributes.");
      else
        log.logDataInt("rsaSigLen", static_cast<int>(sig.getSize()));
      return ok;
    }
    case CmsKeyKind::kEcc: {
      _vnPrngR250 prng;
      bool ok = sk.key.ecc()->eccSignHash(hash.getData(), hash.getSize(), prng, true, sig, log);
      if (!ok)
        log.logError("Failed to ECC sign digest of authenticated attributes.");
      else
        log.logDataInt("eccSigLen", static_cast<int>(sig.getSize()));
      return ok;
    }
    case CmsKeyKind::kDsa: {
      bool ok = dsaSignHashAsn(hash.getData(), hash.getSize(), *sk.key.dsa(), sig, log);
      if (!ok)
        log.logError("Failed to DSA sign digest of authenticated attributes.");
      else
        log.logDataInt("dsaSigLen", static_cast<int>(sig.getSize()));
      return ok;
    }
    default:
      return false;
  }
}

bool timestampAttr(const DataBuffer& signature, const _clsCades& cades, DataBuffer& out, bool& ok,
                   LogBase& log) {
  LogContextExitor ctx(log, "createUnauthenticatedAttributes");
  ok = true;
  ClsJsonObject* j = ClsJsonObject::createNewCls();
  if (!j) return false;
  bool enabled = false;
  if (j->loadJson(cades.m_signingAttributes.data(),
                  static_cast<uint32_t>(cades.m_signingAttributes.size()))) {
    StringBuffer v;
    LogNull quiet;
    enabled = j->sbOfPath("timestampToken.enabled", v, quiet) && v.equalsNoCase("true");
  }
  j->decRefCount();
  if (!enabled) return false;
  DataBuffer token;
  if (!getTimestampToken(cades.m_signingAttributes, signature, cades, token, log)) {
    ok = false;
    return false;
  }
  DerTlv t;
  if (!derParseWhole(token.getData(), token.getSize(), t)) {
    log.logError("Failed to decode the received timestamp token.");
    ok = false;
    return false;
  }
  DataBuffer body, set, attr;
  derAppendOid("1.2.840.113549.1.9.16.2.14", body);
  derAppendTlv(kDerSet, token, set);
  body.appendDb(set);
  derAppendTlv(kDerSequence, body, attr);
  derAppendTlv(0xA1, attr, out);
  return true;
}

bool appendCert(const VarnokX509& x, std::set<std::string>& seen, DataBuffer& certs, int& added,
                LogBase& log) {
  std::string dn = x.dnValueText(true);
  if (!seen.insert(dn).second) {
    log.logInfo("Skipping this cert because it is already embedded.");
    return true;
  }
  StringBuffer serial;
  x.getSerialNumber(serial);
  log.logData("AddingCertWithSerialNum", serial.getString());
  ++added;
  return certs.appendDb(x.der());
}

}  // namespace

struct CmsKeyCache::Entry {
  DataBuffer der;
  SignerKey key;
  Entry() { der.setSecure(true); }
};

CmsKeyCache::CmsKeyCache() = default;
CmsKeyCache::~CmsKeyCache() = default;
void CmsKeyCache::clear() {
  m_entries.clear();
}

namespace {

// The signer key of a certificate: from the cache when it holds the same key bytes.
SignerKey* signerKeyFor(const Certificate& cert, CmsKeyCache* cache,
                        std::unique_ptr<SignerKey>& local, LogBase& log) {
  DataBuffer der;
  der.setSecure(true);
  cert.getPrivateKeyDer(der);
  if (cache && der.getSize() > 0) {
    for (auto& e : cache->m_entries)
      if (e->der.equals(der)) return &e->key;
  }
  local = std::make_unique<SignerKey>();
  if (der.getSize() == 0 && cert.keyProvInfo())
    return providerSignerKey(cert, *local, log) ? local.get() : nullptr;
  if (!loadSignerKey(cert, der, *local, log)) return nullptr;
  if (!cache) return local.get();
  if (cache->m_entries.size() >= 8) cache->m_entries.erase(cache->m_entries.begin());
  auto e = std::make_unique<CmsKeyCache::Entry>();
  e->der.appendDb(der);
  if (!e->key.key.copyFromPubKey(local->key, log)) return local.get();
  e->key.kind = local->kind;
  cache->m_entries.push_back(std::move(e));
  return &cache->m_entries.back()->key;
}

}  // namespace

bool createPkcs7Signature(_vnDataSource& src, bool detached, bool usePss, int hashId,
                          bool includeChain, bool includeRoot, const _clsCades& cades,
                          const std::vector<CertPtr>& signingCerts, SystemCerts* sysCerts,
                          DataBuffer& out, LogBase& log, CmsKeyCache* keys) {
  LogContextExitor ctx(log, "createPkcs7Signature");
  bool withNull = cades.includeAlgIdNull(log);
  log.logData("hashAlgorithm", hashIdToCanonicalName(hashId));
  if (!digestOidFromHashId(hashId)) {
    log.logError(
        "This hash algorithm has no CMS digest identifier; choose SHA-1, SHA-2, SHA-3, MD5 or "
        "MD2.");
    return false;
  }
  DataBuffer content, digest;
  if (!digestSource(src, hashId, detached ? nullptr : &content, digest, log)) {
    log.logError("Failed to digest data for PKCS7 signature.");
    return false;
  }
  log.logDataInt("isDetachedSignature", detached ? 1 : 0);
  if (!detached) log.logDataInt("dataContentSize", static_cast<int>(content.getSize()));
  log.logDataInt("numSigningCerts", static_cast<int>(signingCerts.size()));

  DataBuffer digestAlg;
  appendDigestAlgId(hashId, withNull, digestAlg);
  bool failed = false;
  DataBuffer signerInfos;
  bool forceSha1Oid = log.hasUncommonOption("CmsForceSha1Oid");
  for (const CertPtr& cp : signingCerts) {
    if (!cp) continue;
    const VarnokX509& x = cp->x509();
    std::unique_ptr<SignerKey> localKey;
    SignerKey* skp = signerKeyFor(*cp, keys, localKey, log);
    if (!skp) {
      failed = true;
      continue;
    }
    SignerKey& sk = *skp;
    uint32_t sn = 0;
    const uint8_t* sp = x.serialBytes(sn);
    DerTlv issuer = x.name(false);
    if (!sp || sn == 0 || !issuer.valid()) {
      log.logError("Failed to create IssuerAndSerial ASN.1");
      failed = true;
      continue;
    }
    DataBuffer si, sid;
    unsigned char one = 1;
    derAppendTlv(kDerInteger, &one, 1, si);
    sid.append(issuer.tlv, issuer.tlvLen);
    derAppendTlv(kDerInteger, sp, sn, sid);
    derAppendTlv(kDerSequence, sid, si);
    si.appendDb(digestAlg);

    DataBuffer attrs, hash;
    if (createAuthenticatedAttributes(digest, x, cades, attrs, log)) {
      hashBytesToDb(attrs.getData(), attrs.getSize(), hashId, hash);
      attrs.getData()[0] = 0xA0;
      si.appendDb(attrs);
    } else {
      log.logDataHex("signerInfo_messageDigest", digest.getData(), digest.getSize());
      hash.appendDb(digest);
    }
    bool pss = usePss && sk.kind == CmsKeyKind::kRsa;
    if (pss) {
      appendPssAlgId(hashId, sk.saltLen(hashId), si);
    } else {
      appendSignatureAlgId(sk.kind, hashId, withNull, forceSha1Oid, si);
    }
    DataBuffer sig;
    if (!signHash(sk, pss, hashId, withNull, hash, sig, log)) {
      failed = true;
      continue;
    }
    derAppendTlv(kDerOctetString, sig, si);
    bool tsOk = true;
    DataBuffer unsignedAttrs;
    if (timestampAttr(sig, cades, unsignedAttrs, tsOk, log)) si.appendDb(unsignedAttrs);
    if (!tsOk) {
      log.logError("Some or all of the unauthenticated attributes could not be created.");
      failed = true;
      continue;
    }
    derAppendTlv(kDerSequence, si, signerInfos);
  }
  if (failed) {
    log.logError("Failed to create one or more SignerInfos...");
    return false;
  }

  // Certificates: each signer's own, or its chain top first.
  DataBuffer certs;
  std::set<std::string> seen;
  int added = 0;
  for (const CertPtr& cp : signingCerts) {
    if (!cp) continue;
    const VarnokX509& x = cp->x509();
    if (seen.count(x.dnValueText(true))) continue;
    if (x.isSelfIssued()) {
      log.logInfo("This is a self-signed certificate...");
      appendCert(x, seen, certs, added, log);
      includeChain = false;
      continue;
    }
    if (includeChain && sysCerts) {
      std::vector<CertPtr> chain;
      bool reachedRoot = false;
      if (!sysCerts->buildCertChain(cp, includeRoot, true, chain, reachedRoot, log)) {
        log.logError("Failed to build certificate chain");
        return false;
      }
      log.logDataInt("numCertsInChain", static_cast<int>(chain.size()));
      for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        appendCert((*it)->x509(), seen, certs, added, log);
    } else {
      log.logInfo("Not embedding certificate chain..");
      appendCert(x, seen, certs, added, log);
    }
  }
  log.logDataInt("numCertsAdded", added);

  // The message is written from its parts and their lengths, so that the
  // content is copied once into the output.
  DataBuffer head, octetsHead, tail;
  unsigned char one = 1;
  derAppendTlv(kDerInteger, &one, 1, head);
  derAppendTlv(kDerSet, digestAlg, head);
  DataBuffer dataOid;
  derAppendOid("1.2.840.113549.1.7.1", dataOid);
  bool constructed = !detached && (g_usePkcsConstructedEncoding.load() ||
                                   cades.signingAttributesMentionIcpBrasil() ||
                                   log.hasUncommonOption("UseConstructedOctets"));
  DataBuffer pieces;  // the constructed form is small enough to build whole
  if (constructed) {
    derAppendOctetPieces(content.getData(), content.getSize(), kCmsOctetPiece, pieces);
    content.clearWithDeallocate();
  }
  const DataBuffer& body = constructed ? pieces : content;
  uint64_t encapLen = dataOid.getSize();
  if (!detached) {
    derAppendHeader(constructed ? 0x24 : kDerOctetString, body.getSize(), octetsHead);
    uint64_t octetsLen = octetsHead.getSize() + body.getSize();
    DataBuffer e0;
    derAppendHeader(0xA0, static_cast<uint32_t>(octetsLen), e0);
    e0.appendDb(octetsHead);
    octetsHead.takeData(e0);
    encapLen += octetsHead.getSize() + body.getSize();
  }
  DataBuffer encapHead;
  derAppendHeader(kDerSequence, static_cast<uint32_t>(encapLen), encapHead);
  encapHead.appendDb(dataOid);
  if (!detached) encapHead.appendDb(octetsHead);
  if (added > 0) derAppendTlv(0xA0, certs, tail);
  derAppendTlv(kDerSet, signerInfos, tail);
  uint64_t sdLen =
      head.getSize() + encapHead.getSize() + (detached ? 0 : body.getSize()) + tail.getSize();
  DataBuffer sdHead, e0Head, top, ctOid;
  derAppendHeader(kDerSequence, static_cast<uint32_t>(sdLen), sdHead);
  uint64_t seqLen = sdHead.getSize() + sdLen;
  derAppendHeader(0xA0, static_cast<uint32_t>(seqLen), e0Head);
  derAppendOid("1.2.840.113549.1.7.2", ctOid);
  uint64_t topLen = ctOid.getSize() + e0Head.getSize() + seqLen;
  if (topLen > 0xFFFFFFF0u) {
    log.logError("The signed content is too large for one message.");
    return false;
  }
  derAppendHeader(kDerSequence, static_cast<uint32_t>(topLen), top);
  DataBuffer result;
  if (!result.ensureBuffer(static_cast<uint32_t>(topLen + 8))) {
    log.logError("Out of memory for the signature.");
    return false;
  }
  for (const DataBuffer* part : {&top, &ctOid, &e0Head, &sdHead, &head, &encapHead})
    result.appendDb(*part);
  if (!detached) result.appendDb(body);
  result.appendDb(tail);
  out.takeData(result);
  return true;
}

}  // namespace varnok
