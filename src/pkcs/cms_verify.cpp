// Verification of a loaded SignedData: one pass of the content through every
// digest in use, then per signer the content digest, the signed attributes
// and the signature, reported into LastJsonData.
#include <cstring>
#include <memory>
#include <vector>

#include "certs/der_reader.h"
#include "certs/sig_verify.h"
#include "certs/system_certs.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/hash_util.h"
#include "data/last_json_data.h"
#include "fileio/data_source.h"
#include "pkcs/cms_alg_ids.h"
#include "pkcs/cms_ber.h"
#include "pkcs/cms_cades.h"
#include "pkcs/cms_timestamp.h"
#include "pkcs/pkcs7.h"
#include "pubkey/dsa.h"
#include "pubkey/dsa_key.h"
#include "pubkey/ecc_key.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

constexpr const char* kOidRsaPss = "1.2.840.113549.1.1.10";
constexpr const char* kOidTimestampToken = "1.2.840.113549.1.9.16.2.14";
// Limits tokens nested inside tokens. A message is verified at depth 0, its token at 1, a token in
// that one at 2 and the next at 3; a token found at depth 3 counts as not good without being
// opened.
constexpr int kMaxTokenDepth = 3;

std::string b64(const uint8_t* p, uint32_t n) {
  StringBuffer sb;
  encodeBase64NoCrLf(p, n, sb);
  return sb.getString();
}

// Holds one running hash for each distinct algorithm, so the content is read once however many
// signers there are. Entry i of ids, states and digests belongs to the same algorithm. The calls
// must come in the order want, update, finish, digestOf: a hash added after the first update would
// miss the earlier bytes.
struct Hashers {
  std::vector<std::unique_ptr<HashState>> states;
  std::vector<std::unique_ptr<DataBuffer>> digests;
  std::vector<int> ids;

  // Ignores 0, duplicates and algorithms that HashState cannot start, so two signers using SHA-256
  // share one state. ids grows only after init has succeeded, which keeps it in step with states.
  void want(int id) {
    if (id == 0) return;
    for (int x : ids)
      if (x == id) return;
    auto st = std::make_unique<HashState>();
    if (!st->init(id)) return;
    ids.push_back(id);
    states.push_back(std::move(st));
  }
  void update(const void* p, size_t n) {
    for (auto& s : states) s->update(p, n);
  }
  void finish() {
    for (size_t i = 0; i < states.size(); ++i) {
      // 64 bytes is the length of a SHA-512 digest; an algorithm with longer output would need a
      // larger buffer. digestLen cuts the copy to the real size, such as 32 bytes for SHA-256.
      uint8_t out[64];
      states[i]->final(out);
      digests.push_back(std::make_unique<DataBuffer>());
      digests.back()->append(out, static_cast<uint32_t>(states[i]->digestLen()));
    }
  }
  // Null means that the algorithm was not asked for, could not be started, or that finish has not
  // run yet. The digest stays owned by this object.
  const DataBuffer* digestOf(int id) const {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id && i < digests.size()) return digests[i].get();
    return nullptr;
  }
};

// Splits a SubjectPublicKeyInfo into its algorithm OID and its key bits. The first byte of a BIT
// STRING counts the unused bits, so at least one byte is required here, and the RSA branch of
// verifySigner starts reading at the second.
bool spkiParts(const DerTlv& spki, std::string& algOid, DerTlv& bits) {
  DerReader r(spki);
  DerTlv alg, oid;
  if (!r.expect(kDerSequence, alg) || !r.expect(kDerBitString, bits) || bits.len < 1) return false;
  DerReader a(alg);
  if (!a.expect(kDerOid, oid)) return false;
  algOid = derOidText(oid);
  return true;
}

// RSA PKCS#1 v1.5: the DigestInfo must name the signer's digest and hold the digest.
bool verifyRsaPkcs1(const rsa_key& key, int hashId, const DataBuffer& digest, const DataBuffer& sig,
                    LogBase& log) {
  DataBuffer block;
  if (!rsa_unsign(sig.getData(), sig.getSize(), block, key, 0, log)) {
    log.logInfo("Failed to unsign digest.");
    return false;
  }
  DerTlv di, alg, oid, d;
  if (!derParseWhole(block.getData(), block.getSize(), di) || di.tag != kDerSequence) {
    log.logError("Failed to decode digest ASN.1.");
    return false;
  }
  // Nothing may follow the digest inside the DigestInfo; leftover bytes would be recovered from
  // the signature but never compared.
  DerReader r(di);
  if (!r.expect(kDerSequence, alg) || !r.expect(kDerOctetString, d) || !r.atEnd() ||
      !DerReader(alg).expect(kDerOid, oid)) {
    log.logError("Invalid digest ASN.1");
    return false;
  }
  std::string o = derOidText(oid);
  log.logData("digestOid", o.c_str());
  // hashId is not 0 here, as verifySigner has already refused that, so an OID that is not
  // recognised cannot match.
  if (hashIdFromDigestOid(o) != hashId) {
    log.logError("The signature's DigestInfo names another digest than the SignerInfo.");
    return false;
  }
  return d.len == digest.getSize() && std::memcmp(d.p, digest.getData(), d.len) == 0;
}

// The parts of the contentHint and signaturePolicyIdentifier values.
void reportSequenceAttr(const std::string& oid, const DerTlv& v, const std::string& p,
                        LogBase& log) {
  DerReader r(v);
  DerTlv a, b;
  if (oid == "1.2.840.113549.1.9.16.2.4") {
    if (r.next(a) && a.tag == kDerUtf8)
      updateLastJsonString(log, (p + "text").c_str(),
                           std::string(reinterpret_cast<const char*>(a.p), a.len).c_str());
    if (r.next(b) && b.tag == kDerOid)
      updateLastJsonString(log, (p + "oid").c_str(), derOidText(b).c_str());
    return;
  }
  if (oid != "1.2.840.113549.1.9.16.2.15") return;
  // A policy value holds its id, then a SEQUENCE with the hash algorithm and hash, then optional
  // qualifiers. Parts read before a mismatch stay reported, since this only describes the
  // attribute and takes no part in the verdict.
  DerTlv hashSeq, quals;
  if (!r.expect(kDerOid, a)) return;
  updateLastJsonString(log, (p + "id").c_str(), derOidText(a).c_str());
  if (r.expect(kDerSequence, hashSeq)) {
    DerReader h(hashSeq);
    DerTlv alg, oidTlv, hash;
    if (h.expect(kDerSequence, alg) && DerReader(alg).expect(kDerOid, oidTlv)) {
      std::string ho = derOidText(oidTlv);
      int id = hashIdFromDigestOid(ho);
      updateLastJsonString(log, (p + "hashAlg").c_str(),
                           id ? digestCanonicalName(id).c_str() : ho.c_str());
    }
    if (h.expect(kDerOctetString, hash))
      updateLastJsonString(log, (p + "hash").c_str(), b64(hash.p, hash.len).c_str());
  }
  if (r.expect(kDerSequence, quals)) {
    DerTlv q, qid, uri;
    DerReader qr(quals);
    if (qr.expect(kDerSequence, q)) {
      DerReader qi(q);
      if (qi.expect(kDerOid, qid) && derOidEquals(qid, "1.2.840.113549.1.9.16.5.1") && qi.next(uri))
        updateLastJsonString(log, (p + "uri").c_str(),
                             std::string(reinterpret_cast<const char*>(uri.p), uri.len).c_str());
    }
  }
}

}  // namespace

// The certificate's key algorithm selects the branch; for RSA keys the SignerInfo then decides
// between PKCS#1 v1.5 and PSS. With signed attributes the signature covers their encoding, so
// contentDigest is not used, and matching the content to the messageDigest attribute is left to
// verifySignature. Without them the signature covers the content digest directly.
bool Pkcs7::verifySigner(const CmsSignerInfo& si, const X509Ptr& cert,
                         const DataBuffer& contentDigest, LogBase& log) {
  DerTlv spki = cert->spki();
  std::string keyOid;
  DerTlv bits;
  if (!spkiParts(spki, keyOid, bits)) {
    log.logInfo("Failed to get public key..");
    return false;
  }
  bool pss = si.sigAlgOid == kOidRsaPss;
  // PSS names its hash in its own parameters, which may differ from the SignerInfo's digest
  // algorithm. With SHA-256 in the SignerInfo and SHA-512 in the parameters, the signed attributes
  // are hashed with SHA-512 while messageDigest is still compared under SHA-256.
  int hashId = pss ? hashIdFromDigestOid(si.pssHashOid) : si.digestHashId;
  if (hashId == 0) {
    log.logError("Unrecognized signature digest OID");
    log.logData("digestOID", pss ? si.pssHashOid.c_str() : si.digestOid.c_str());
    return false;
  }
  bool ed25519 = keyOid == "1.3.101.112";
  if (ed25519) {
    // Ed25519 signs the signed attributes themselves.
    bool valid = false;
    DerTlv alg;
    // The scheme needs the message itself and not a hash of it. Without signed attributes that
    // would be the content, of which only a digest arrives here, so such a signer is refused.
    if (!si.hasSignedAttrs || !derParseWhole(si.sigAlgDer.getData(), si.sigAlgDer.getSize(), alg))
      return false;
    verifyWithSpki(spki, alg, si.signedAttrs.getData(), si.signedAttrs.getSize(),
                   si.signature.getData(), si.signature.getSize(), valid, log);
    log.logInfo(valid ? "Ed25519 signature verified." : "Ed25519 signature is invalid.");
    return valid;
  }
  DataBuffer digest;
  if (si.hasSignedAttrs) {
    hashBytesToDb(si.signedAttrs.getData(), si.signedAttrs.getSize(), hashId, digest);
  } else {
    digest.appendDb(contentDigest);
  }
  // A certificate can mark its key as plain RSA or as RSASSA-PSS; the key bits have the same
  // structure in both cases, so they load alike.
  if (keyOid == "1.2.840.113549.1.1.1" || keyOid == kOidRsaPss) {
    rsa_key key;
    if (!key.loadRsaDer(bits.p + 1, bits.len - 1, log)) {
      log.logError("Invalid public key DER.");
      return false;
    }
    if (pss) {
      int mgfHash = hashIdFromDigestOid(si.pssMgfHashOid);
      bool ok = Rsa2::verifyRsaPss(si.signature.getData(), si.signature.getSize(), digest.getData(),
                                   digest.getSize(), hashId, mgfHash ? mgfHash : hashId, key, log);
      log.logInfo(ok ? "RSASSA-PSS signature of authenticated attributes is valid."
                     : "RSASSA-PSS signature of authenticated attributes is invalid.");
      return ok;
    }
    bool ok = verifyRsaPkcs1(key, hashId, digest, si.signature, log);
    log.logInfo(ok ? "RSA signature verified." : "RSA signature is invalid.");
    return ok;
  }
  if (keyOid == "1.2.840.10045.2.1") {
    log.logInfo("Verifying ECC signature...");
    _vnEccKey key;
    bool valid = false;
    // Takes the whole SubjectPublicKeyInfo and not just the key bits as for RSA, because the curve
    // is named in the algorithm part. The DSA branch does the same for its domain parameters.
    if (!key.loadEccDer(spki.tlv, spki.tlvLen, log)) {
      log.logError("Invalid public key DER.");
      return false;
    }
    // The return value and valid answer different questions: false from the call means that the
    // check could not be carried out, while valid tells whether the signature matched. The DSA
    // branch follows the same pattern.
    if (!key.eccVerifyHash(si.signature.getData(), si.signature.getSize(), digest.getData(),
                           digest.getSize(), valid, log)) {
      log.logError("Failed to verify ECC signature.");
      return false;
    }
    log.logInfo(valid ? "ECC signature verified." : "ECC signature is invalid.");
    return valid;
  }
  if (keyOid == "1.2.840.10040.4.1") {
    log.logInfo("Verifying DSA signature...");
    dsa_key key;
    bool valid = false;
    if (!key.loadDsaDer(spki.tlv, spki.tlvLen, log)) {
      log.logError("Invalid public key DER.");
      return false;
    }
    if (!dsaVerifyHashAsn(si.signature.getData(), si.signature.getSize(), digest.getData(),
                          digest.getSize(), key, valid, log)) {
      log.logError("Failed to verify DSA signature.");
      return false;
    }
    log.logInfo(valid ? "DSA signature verified." : "DSA signature is invalid.");
    return valid;
  }
  log.logError("Unrecognized key");
  return false;
}

// Writes what the SignerInfo claims before its signature has been checked, so these values
// describe the message and are no verdict. Optional fields are left out when empty, which lets a
// reader of the JSON see that they were absent.
void Pkcs7::reportSigner(int i, const CmsSignerInfo& si, const std::string& prefix,
                         LogBase& log) const {
  std::string p = prefix + "signerInfo[" + std::to_string(i) + "].";
  if (si.subjectKeyId.getSize())
    updateLastJsonString(log, (p + "cert.subjectKeyIdentifier").c_str(),
                         b64(si.subjectKeyId.getData(), si.subjectKeyId.getSize()).c_str());
  if (!si.serialHex.empty())
    updateLastJsonString(log, (p + "cert.serialNumber").c_str(), si.serialHex.c_str());
  if (!si.issuerCN.empty())
    updateLastJsonString(log, (p + "cert.issuerCN").c_str(), si.issuerCN.c_str());
  if (!si.issuerDN.empty())
    updateLastJsonString(log, (p + "cert.issuerDN").c_str(), si.issuerDN.c_str());
  updateLastJsonString(log, (p + "cert.digestAlgOid").c_str(), si.digestOid.c_str());
  if (si.digestHashId)
    updateLastJsonString(log, (p + "cert.digestAlgName").c_str(),
                         digestCanonicalName(si.digestHashId).c_str());
  if (!si.contentType.empty())
    updateLastJsonString(log, (p + "contentType").c_str(), si.contentType.c_str());
  if (!si.signingTime.empty())
    updateLastJsonString(log, (p + "signingTime").c_str(), si.signingTime.c_str());
  if (si.messageDigest.getSize())
    updateLastJsonString(log, (p + "messageDigest").c_str(),
                         b64(si.messageDigest.getData(), si.messageDigest.getSize()).c_str());
  updateLastJsonString(log, (p + "signingAlgOid").c_str(), si.sigAlgOid.c_str());
  // Other algorithms are reported by their OID alone.
  const char* name = si.sigAlgOid == kOidRsaPss                ? "RSASSA-PSS"
                     : si.sigAlgOid == "1.2.840.113549.1.1.1"  ? "RSA-PKCSV-1_5"
                     : si.sigAlgOid == "1.2.840.113549.1.1.11" ? "RSA-SHA256-PKCSV-1_5"
                                                               : nullptr;
  if (name) updateLastJsonString(log, (p + "signingAlgName").c_str(), name);
  if (si.sigAlgOid == kOidRsaPss) {
    updateLastJsonString(log, (p + "pss.hashAlg").c_str(), si.pssHashOid.c_str());
    updateLastJsonString(log, (p + "pss.maskGenAlg").c_str(), si.pssMgfOid.c_str());
    updateLastJsonString(log, (p + "pss.maskGenHashAlg").c_str(), si.pssMgfHashOid.c_str());
    updateLastJsonInt(log, (p + "pss.saltLen").c_str(), si.pssSaltLen);
  }
}

void Pkcs7::reportAttrs(int i, const DataBuffer& attrs, bool signedAttrs, const std::string& prefix,
                        LogBase& log) const {
  // Attributes that do not parse as one element are simply not reported; that has no bearing on
  // the verdict.
  DerTlv set;
  if (!derParseWhole(attrs.getData(), attrs.getSize(), set)) return;
  cmsForEachAttribute(set, [&](const DerTlv& oid, const DerTlv& v) {
    std::string o = derOidText(oid);
    // The OID is quoted because it contains dots, which also separate the members of a path. The
    // messageDigest attribute of signer 0 ends up at
    // pkcs7.verify.signerInfo[0].authAttr."1.2.840.113549.1.9.4".digest.
    std::string p = prefix + "signerInfo[" + std::to_string(i) + "]." +
                    (signedAttrs ? "authAttr" : "unauthAttr") + ".\"" + o + "\".";
    const char* name = cmsAttributeName(o);
    if (*name) updateLastJsonString(log, (p + "name").c_str(), name);
    // An attribute without a usable value still has its name reported; the member written after
    // this depends on the tag of the value.
    if (!v.valid()) return;
    std::string text;
    if (v.tag == kDerOid) {
      updateLastJsonString(log, (p + "oid").c_str(), derOidText(v).c_str());
    } else if (cmsTimeText(v, text)) {
      updateLastJsonString(
          log, (p + (v.tag == kDerUtcTime ? "utctime" : "generalizedtime")).c_str(), text.c_str());
    } else if (v.tag == kDerOctetString) {
      updateLastJsonString(log, (p + "digest").c_str(), b64(v.p, v.len).c_str());
    } else if (v.tag == kDerSequence) {
      // A SEQUENCE is reported whole, header included, so that a reader can decode it again; the
      // kinds known to reportSequenceAttr are also split into parts.
      updateLastJsonString(log, (p + "der").c_str(), b64(v.tlv, v.tlvLen).c_str());
      reportSequenceAttr(o, v, p, log);
    } else if (v.tag == kDerIa5) {
      updateLastJsonString(log, (p + "value").c_str(),
                           std::string(reinterpret_cast<const char*>(v.p), v.len).c_str());
    }
  });
}

// Reports the unsigned attributes and checks each time-stamp token among them. A bad token is
// reported either way, but makes the result false only when the options ask for token validation.
// A signer that carries no token passes.
bool Pkcs7::checkTokens(int i, const CmsSignerInfo& si, const _clsCades& cades,
                        SystemCerts& sysCerts, const std::string& prefix, int depth,
                        LogBase& log) const {
  if (si.unsignedAttrs.getSize() == 0) return true;
  LogContextExitor ctx(log, "unauthenticatedAttributes");
  reportAttrs(i, si.unsignedAttrs, false, prefix, log);
  DerTlv set;
  if (!derParseWhole(si.unsignedAttrs.getData(), si.unsignedAttrs.getSize(), set)) return true;
  bool ok = true;
  // The lambda returns nothing, so leaving it early skips one attribute and does not stop the
  // walk; a signer with several tokens has each of them checked.
  cmsForEachAttribute(set, [&](const DerTlv& oid, const DerTlv& v) {
    if (!v.valid() || !derOidEquals(oid, kOidTimestampToken)) return;
    LogContextExitor tctx(log, "validateTimestampToken");
    std::string p =
        prefix + "signerInfo[" + std::to_string(i) + "].unauthAttr.\"" + kOidTimestampToken + "\".";
    TimestampExpect expect;
    // A token stamps the signature value and not the content, so its imprint must be the hash of
    // the signature's bytes.
    expect.stamped = &si.signature;
    expect.verifyPrefix = p + "verify.";
    expect.reportPrefix = p;
    std::string tst;
    bool good = depth < kMaxTokenDepth &&
                checkTimestampToken(v.tlv, v.tlvLen, expect, sysCerts, depth + 1, &tst, log);
    updateLastJsonBool(log, (p + "timestampSignatureVerified").c_str(), good);
    updateLastJsonBool(log, (p + "tstInfo.messageImprint.digestMatches").c_str(), good);
    log.logDataBool("timestampTokenValidated", good);
    if (!good && cades.validateTimestampTokens()) ok = false;
  });
  return ok;
}

// The core behind the three public verifying methods. The bytes come from content when it is
// given, otherwise from src. The steps are to collect the algorithms, hash the content, compare
// each messageDigest and then check each signature. Since the content passes through once, every
// hash must be known before the first byte is read.
bool Pkcs7::verifySignature(const DataBuffer* content, _vnDataSource* src, const _clsCades& cades,
                            SystemCerts& sysCerts, const std::string& prefix, int depth,
                            LogBase& log) {
  LogContextExitor ctx(log, "verifySignature");
  // Cleared first, so that a failure further down does not leave the signers of an earlier run in
  // place.
  m_lastSignerCerts.clear();
  m_lastSigningTimes.clear();
  log.logDataInt("numSigners", static_cast<int>(m_signers.size()));
  log.logDataInt("numDigestAlgorithms", static_cast<int>(m_digestOids.size()));
  if (m_constructedOctets) updateLastJsonBool(log, (prefix + "useConstructedOctets").c_str(), true);

  Hashers h;
  for (size_t i = 0; i < m_digestOids.size(); ++i) {
    std::string path = prefix + "digestAlgorithms[" + std::to_string(i) + "]";
    int id = m_digestHashIds[i];
    // An unknown algorithm in the message's list is reported but not fatal here, as no signer need
    // use it; a signer that does is refused in the next loop.
    if (id == 0) {
      log.logError("Unsupported PKCS7 digest algorithm.");
      log.logData("digestOid", m_digestOids[i].c_str());
      updateLastJsonString(log, path.c_str(), m_digestOids[i].c_str());
      continue;
    }
    updateLastJsonString(log, path.c_str(), digestJsonName(id));
    h.want(id);
  }
  for (size_t i = 0; i < m_signers.size(); ++i) {
    const CmsSignerInfo& si = *m_signers[i];
    reportSigner(static_cast<int>(i), si, prefix, log);
    // One signer with an unknown digest fails the whole message before any content is read.
    if (si.digestHashId == 0) {
      log.logInfo("Unrecognized sigInfo digest algorithm");
      log.logData("sigInfoDigestAlgOid", si.digestOid.c_str());
      return false;
    }
    h.want(si.digestHashId);
    // Without signed attributes, a PSS signature is checked against the content digest under the
    // hash from its own parameters, so that hash has to run too. want drops it when it equals the
    // digest algorithm.
    if (si.sigAlgOid == kOidRsaPss) h.want(hashIdFromDigestOid(si.pssHashOid));
  }

  // One pass over the content through every hash in use.
  uint64_t total = 0;
  if (content) {
    h.update(content->getData(), content->getSize());
    total = content->getSize();
  } else if (src) {
    // Reading in pieces of 256 KiB means a large file need not fit in memory: 600 KiB takes reads
    // of 256, 256 and 88 KiB when each read is filled. The nothrow form turns a failed allocation
    // into a logged error.
    constexpr uint32_t kPiece = 256 * 1024;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kPiece]);
    if (!buf) {
      log.logError("Failed to allocate memory for hashing.");
      return false;
    }
    for (;;) {
      uint32_t got = 0;
      if (!src->readSourcePM(buf.get(), kPiece, &got, nullptr, &log)) {
        log.logError("Failed to read the content.");
        return false;
      }
      // The piece is hashed before the end is tested, because the last read can deliver bytes and
      // reach the end of the stream at once. A read of zero bytes also ends the loop.
      h.update(buf.get(), got);
      total += got;
      if (got == 0 || src->endOfStream()) break;
    }
  }
  log.logDataInt64("numBytesDigested", static_cast<int64_t>(total));
  h.finish();

  bool allDigestsMatched = true;
  // Kept per signer beside the overall flag: the signature loop needs to know whose digest failed,
  // the closing log line whether one did.
  std::vector<bool> digestOk(m_signers.size(), true);
  for (size_t i = 0; i < m_signers.size(); ++i) {
    const CmsSignerInfo& si = *m_signers[i];
    // Without signed attributes there is no messageDigest to compare; the content digest goes
    // straight into the signature check.
    if (!si.hasSignedAttrs) continue;
    const DataBuffer* d = h.digestOf(si.digestHashId);
    // RFC 5652 requires both attributes whenever signed attributes are present. Without
    // messageDigest the signature would cover the attributes and say nothing about the content.
    if (!si.hasContentType || !si.hasMessageDigest) {
      log.logError("The signed attributes lack the contentType or the messageDigest attribute.");
      digestOk[i] = false;
      allDigestsMatched = false;
      continue;
    }
    // The signed contentType binds the signature to the kind of content: an
    // eContentType changed after signing must not pass (RFC 5652 11.1).
    if (si.contentType != m_eContentType) {
      log.logError("The signed contentType attribute does not match the eContentType.");
      log.logData("contentTypeAttribute", si.contentType.c_str());
      log.logData("eContentType", m_eContentType.c_str());
      digestOk[i] = false;
      allDigestsMatched = false;
      continue;
    }
    if (d && si.messageDigest.equals(*d)) continue;
    // A time-stamp token verified against the stamped data: its TSTInfo
    // imprint is the content digest and the messageDigest covers the TSTInfo.
    if (d && m_tstImprintHashId == si.digestHashId && m_tstImprint.equals(*d) &&
        m_content.getSize() > 0) {
      // The stamped data has matched the imprint; what remains is to tie that imprint to the
      // signature, so the TSTInfo itself must hash to the signed messageDigest.
      DataBuffer tstDigest;
      hashBytesToDb(m_content.getData(), m_content.getSize(), si.digestHashId, tstDigest);
      if (tstDigest.equals(si.messageDigest)) continue;
    }
    std::string msg = digestCanonicalName(si.digestHashId) + " message digest does not match.";
    log.logError(msg.c_str());
    digestOk[i] = false;
    allDigestsMatched = false;
  }

  // Every signer must verify (as RFC 5652 verifiers such as openssl's take it): one signer's
  // good signature beside another's broken one proves nothing about the other. Only the
  // signers that verified are named afterwards.
  bool allVerified = !m_signers.empty();
  for (size_t i = 0; i < m_signers.size(); ++i) {
    LogContextExitor sctx(log, "Signer");
    const CmsSignerInfo& si = *m_signers[i];
    X509Ptr cert = findSignerCert(si, &sysCerts, log);
    // A signer whose certificate is not found fails the whole message, but the loop goes on so
    // that the remaining signers are still checked and reported.
    if (!cert) {
      allVerified = false;
      continue;
    }
    if (si.hasSignedAttrs) reportAttrs(static_cast<int>(i), si.signedAttrs, true, prefix, log);
    const DataBuffer* d = h.digestOf(si.sigAlgOid == kOidRsaPss ? hashIdFromDigestOid(si.pssHashOid)
                                                                : si.digestHashId);
    DataBuffer empty;
    // Runs left to right, and each check only when those before it passed. The signature is tried
    // even if the digest failed, so the log shows both outcomes. The tokens, and with them the
    // report of the unsigned attributes, are reached only for a signer that passed the rest.
    bool ok = verifySigner(si, cert, d ? *d : empty, log) && digestOk[i] &&
              signerFitFor(*cert, m_signerPurpose, log) &&
              checkTokens(static_cast<int>(i), si, cades, sysCerts, prefix, depth, log);
    if (!ok) {
      allVerified = false;
      continue;
    }
    // The two lists stay in step, entry for entry; the time is an empty string when the signer
    // gave none.
    m_lastSignerCerts.push_back(cert);
    m_lastSigningTimes.push_back(si.signingTime);
  }
  if (allDigestsMatched)
    log.logInfo("All digests verified.");
  else
    log.logError("One more more digests did not match.");
  if (!allVerified) {
    log.logError("Failed to verify signature.");
    return false;
  }
  return allDigestsMatched;
}

bool Pkcs7::verifyDetachedSignature(_vnDataSource& src, const _clsCades& cades,
                                    SystemCerts& sysCerts, LogBase& log) {
  LogContextExitor ctx(log, "verifyDetachedSignature");
  if (m_type != kSignedData) {
    log.logError("Cannot verify detached signature -- not a PKCS7 SignedData object.");
    log.logDataInt("m_type", m_type);
    return false;
  }
  // Content embedded in the message is not passed on, so the hashes run over the bytes of src even
  // if the message carries its own.
  return verifySignature(nullptr, &src, cades, sysCerts, "pkcs7.verify.", 0, log);
}

bool Pkcs7::verifyOpaque(const _clsCades& cades, SystemCerts& sysCerts, DataBuffer& contentOut,
                         LogBase& log) {
  LogContextExitor ctx(log, "verifyOpaqueSignature");
  contentOut.clear();
  if (m_type != kSignedData) {
    log.logError("Cannot verify opaque signature -- not a PKCS7 SignedData object.");
    log.logDataInt("m_type", m_type);
    return false;
  }
  bool ok = verifySignature(&m_content, nullptr, cades, sysCerts, "pkcs7.verify.", 0, log);
  // The content is copied out whatever the verdict, so a caller that needs verified content must
  // go by the return value. An object of another type has already returned with contentOut empty.
  contentOut.appendDb(m_content);
  return ok;
}

// Lets the caller choose the report prefix and the nesting depth, which the two methods above fix
// at "pkcs7.verify." and 0. checkTimestampToken uses it, so a token's results can go under a path
// of their own instead of over those of the message that carries it.
bool Pkcs7::verifyEncapsulated(const _clsCades& cades, SystemCerts& sysCerts,
                               const std::string& prefix, int depth, LogBase& log) {
  if (m_type != kSignedData) return false;
  return verifySignature(&m_content, nullptr, cades, sysCerts, prefix, depth, log);
}

}  // namespace varnok
