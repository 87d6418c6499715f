#include "certs/ocsp.h"

#include <cstring>
#include <string>
#include <vector>

#include "certs/cert_signature.h"
#include "certs/der_reader.h"
#include "certs/sig_verify.h"
#include "certs/varnok_x509.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/random.h"
#include "data/cls_json_object.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// ocspCertStatus accepts no other response type, while parseOcspReply only adds a name for this
// one.
constexpr const char* kOidOcspBasic = "1.3.6.1.5.5.7.48.1.1";
constexpr const char* kOidOcspNonce = "1.3.6.1.5.5.7.48.1.2";
constexpr const char* kOidOcspSigning = "1.3.6.1.5.5.7.3.9";
// Clock skew allowed between responder and us.
constexpr int64_t kSkewSeconds = 300;
// Freshness of a reply that gives no nextUpdate.
constexpr int64_t kMaxAgeWithoutNextUpdate = 24 * 3600;

// False for an empty value as well as a missing one, so required fields need only this test.
bool jsonString(ClsJsonObject& json, const char* path, StringBuffer& out, LogBase& log) {
  out.clear();
  return json.sbOfPath(path, out, log) && out.length() > 0;
}

// One Request: its CertID from the JSON element at index I.
bool appendRequest(ClsJsonObject& json, DataBuffer& list, LogBase& log) {
  StringBuffer hashAlg, nameHash, keyHash, serial;
  // The result is ignored because hashAlg is optional: an empty one falls back to SHA-1 below,
  // while the other three fields are required.
  jsonString(json, "request[i].cert.hashAlg", hashAlg, log);
  if (!jsonString(json, "request[i].cert.issuerNameHash", nameHash, log) ||
      !jsonString(json, "request[i].cert.issuerKeyHash", keyHash, log) ||
      !jsonString(json, "request[i].cert.serialNumber", serial, log))
    return false;
  int hashId = hashAlg.length() ? hashIdFromName(hashAlg.getString()) : kHashSha1;
  const char* oid = hashIdToOid(hashId);
  if (!oid) return false;
  DataBuffer alg, certId, nameBytes, keyBytes, serialBytes;
  derAppendOid(oid, alg);
  derAppendTlv(kDerNull, nullptr, 0, alg);
  derAppendTlv(kDerSequence, alg, certId);
  // The two hashes are base64 but the serial number is hex; a serial that decodes to no bytes is
  // refused.
  if (!decodeBase64(nameHash.getString(), nameHash.length(), nameBytes) ||
      !decodeBase64(keyHash.getString(), keyHash.length(), keyBytes) ||
      !appendEncoded(serialBytes, serial.getString(), "hex") || serialBytes.getSize() == 0)
    return false;
  derAppendTlv(kDerOctetString, nameBytes, certId);
  derAppendTlv(kDerOctetString, keyBytes, certId);
  derAppendUnsigned(serialBytes.getData(), serialBytes.getSize(), certId);
  DataBuffer certIdSeq, request;
  derAppendTlv(kDerSequence, certId, certIdSeq);
  // The list is touched only here, so a request that fails above leaves no partial entry behind.
  derAppendTlv(kDerSequence, certIdSeq, list);
  return true;
}

// Used for GeneralizedTime values, whose content octets are already ASCII; the JSON gets them
// unconverted.
std::string text(const DerTlv& t) { return std::string(reinterpret_cast<const char*>(t.p), t.len); }

std::string base64(const DerTlv& t) {
  StringBuffer sb;
  if (t.len) encodeBase64NoCrLf(t.p, t.len, sb);
  return std::string(sb.getString(), sb.length());
}

// certs and extensions are optional in a reply and keep their defaults when it lacks them.
struct BasicResponse {
  DerTlv tbs, sigAlg, sigBits, certs;
  DerTlv responderId, producedAt, responses, extensions;
};

// The BasicOCSPResponse inside an OCSPResponse; the status comes back
// whatever happens (-1 when the outer structure is unreadable).
bool readOuter(const uint8_t* p, uint32_t n, int& status, DerTlv& typeOid, DerTlv& inner) {
  status = -1;
  DerTlv outer, st, wrapped, rb;
  if (!derParseWhole(p, n, outer) || outer.tag != kDerSequence) return false;
  DerReader r(outer);
  if (!r.expect(kDerEnumerated, st) || st.len != 1) return false;
  // Set before the body is looked for, because an error reply may have none: 30 03 0A 01 06 gives
  // status 6 and then returns false at the missing [0] element.
  status = st.p[0];
  if (!r.expect(0xA0, wrapped)) return false;
  DerReader w(wrapped);
  if (!w.expect(kDerSequence, rb)) return false;
  DerReader b(rb);
  return b.expect(kDerOid, typeOid) && b.expect(kDerOctetString, inner);
}

bool readBasic(const DerTlv& inner, BasicResponse& out) {
  DerTlv basic;
  if (!derParseWhole(inner.p, inner.len, basic) || basic.tag != kDerSequence) return false;
  DerReader r(basic);
  // A BIT STRING starts with an octet that counts its unused bits. ocspCertStatus skips that
  // octet, and its len - 1 relies on the length being at least 1 here.
  if (!r.expect(kDerSequence, out.tbs) || !r.expect(kDerSequence, out.sigAlg) ||
      !r.expect(kDerBitString, out.sigBits) || out.sigBits.len < 1)
    return false;
  DerTlv wrapped;
  if (r.nextIf(0xA0, wrapped)) {
    DerReader w(wrapped);
    // The result is ignored: a reply signed by the issuer itself needs no certificates.
    w.expect(kDerSequence, out.certs);
  }
  DerReader t(out.tbs);
  DerTlv skip;
  // The version is optional and tagged [0]; it is stepped over so that the responder id comes
  // next.
  t.nextIf(0xA0, skip);
  // The responder id is a choice: 0xA1 holds a name, 0xA2 a key hash. namesResponder and
  // parseOcspReply test for one of the two and rely on this check for the other.
  if (!t.next(out.responderId) || (out.responderId.tag != 0xA1 && out.responderId.tag != 0xA2)) return false;
  if (!t.expect(kDerGeneralizedTime, out.producedAt) || !t.expect(kDerSequence, out.responses)) return false;
  DerTlv ext;
  if (t.nextIf(0xA1, ext)) {
    DerReader e(ext);
    e.expect(kDerSequence, out.extensions);
  }
  return true;
}

// status keeps its whole element, since the answer is in the tag and the details of a revocation
// are in the content.
struct SingleResponse {
  DerTlv hashAlgOid, nameHash, keyHash, serial, status, thisUpdate, nextUpdate;
};

// Follows the fixed field order of the standard. nextUpdate is optional, and whatever comes after
// it is left unread.
bool readSingle(const DerTlv& single, SingleResponse& out) {
  DerReader r(single);
  DerTlv certId, alg;
  if (!r.expect(kDerSequence, certId)) return false;
  DerReader c(certId);
  if (!c.expect(kDerSequence, alg) || !c.expect(kDerOctetString, out.nameHash) ||
      !c.expect(kDerOctetString, out.keyHash) || !c.expect(kDerInteger, out.serial))
    return false;
  DerReader a(alg);
  if (!a.expect(kDerOid, out.hashAlgOid)) return false;
  if (!r.next(out.status) || !r.expect(kDerGeneralizedTime, out.thisUpdate)) return false;
  DerTlv wrapped;
  if (r.nextIf(0xA0, wrapped)) {
    DerReader w(wrapped);
    w.expect(kDerGeneralizedTime, out.nextUpdate);
  }
  return true;
}

void writeSingle(ClsJsonObject& json, const SingleResponse& s, LogBase& log) {
  LogContextExitor ctx(log, "SingleResponse");
  std::string oid = derOidText(s.hashAlgOid);
  json.updateString("response.cert[i].hashOid", oid.c_str(), log);
  if (const char* name = hashIdToCanonicalName(hashIdFromOid(oid))) json.updateString("response.cert[i].hashAlg", name, log);
  StringBuffer serial;
  derAppendHex(s.serial.p, s.serial.len, serial);
  log.logData("issuerNameHash", base64(s.nameHash).c_str());
  log.logData("issuerKeyHash", base64(s.keyHash).c_str());
  log.logData("serialNumber", serial.getString());
  json.updateString("response.cert[i].issuerNameHash", base64(s.nameHash).c_str(), log);
  json.updateString("response.cert[i].issuerKeyHash", base64(s.keyHash).c_str(), log);
  json.updateString("response.cert[i].serialNumber", serial.getString(), log);
  // The tag number is the answer: 0x80 gives 0 (good), 0xA1 & 0x1F gives 1 (revoked) and 0x82
  // gives 2 (unknown).
  int status = s.status.tag & 0x1F;
  log.logDataInt("certStatus", status);
  json.updateInt("response.cert[i].status", status, log);
  if (status == kOcspRevoked) {
    // The [1] tag stands in place of a SEQUENCE tag, so the revocation time is read straight from
    // the element's content.
    DerReader r(s.status);
    DerTlv when, reasonWrap, reason;
    if (r.expect(kDerGeneralizedTime, when)) json.updateString("response.cert[i].revocationTime", text(when).c_str(), log);
    if (r.nextIf(0xA0, reasonWrap)) {
      DerReader rw(reasonWrap);
      if (rw.expect(kDerEnumerated, reason) && reason.len >= 1) {
        StringBuffer code;
        // Revocation reason codes are small enough for the last octet to carry the value. It is
        // stored as a decimal string, unlike the integer status.
        code.appendInt(reason.p[reason.len - 1]);
        json.updateString("response.cert[i].revocationReason", code.getString(), log);
      }
    }
  }
  json.updateString("response.cert[i].thisUpdate", text(s.thisUpdate).c_str(), log);
  // The temporary string lives until the end of the full expression, so its c_str() is valid
  // during the call. Without a nextUpdate the key is written with an empty value.
  json.updateString("response.cert[i].nextUpdate", s.nextUpdate.valid() ? text(s.nextUpdate).c_str() : "", log);
}

bool sameBytes(const DerTlv& t, const DataBuffer& b) {
  // The lengths are compared first, so memcmp reads no further than both sides reach; two empty
  // values match without calling it.
  return t.len == b.getSize() && (t.len == 0 || std::memcmp(t.p, b.getData(), t.len) == 0);
}

bool sameElement(const DerTlv& a, const DerTlv& b) {
  // Compares whole encodings, tag and length included. Two names that read alike but use different
  // string types therefore do not match.
  return a.valid() && b.valid() && a.tlvLen == b.tlvLen && std::memcmp(a.tlv, b.tlv, a.tlvLen) == 0;
}

// Whether a candidate is the one the responder id names.
bool namesResponder(const DerTlv& responderId, const VarnokX509& candidate) {
  // Both choices are explicitly tagged, so the name or the key hash is one level down.
  DerReader r(responderId);
  DerTlv inner;
  if (!r.next(inner)) return false;
  if (responderId.tag == 0xA1) return sameElement(inner, candidate.name(true));
  // The standard fixes SHA-1 for this key hash, whatever hash the CertIDs in the reply use.
  DataBuffer bits, digest;
  return candidate.getPublicKeyBits(bits) && hashBytesToDb(bits.getData(), bits.getSize(), kHashSha1, digest) &&
         sameBytes(inner, digest);
}

// A responder the issuer delegated: issued and signed by it, certified for
// OCSP signing, inside its validity.
bool isDelegatedResponder(const VarnokX509& responder, const VarnokX509& issuer, int64_t now, LogBase& log) {
  bool present = false;
  if (!responder.hasExtendedKeyUsage(kOidOcspSigning, present)) {
    log.logError("The OCSP responder certificate is not certified for OCSP signing.");
    return false;
  }
  // The name comparison alone proves nothing, as a name can be copied into another certificate;
  // the signature ties the responder to the issuer's key. The issuer must have signed it directly,
  // since no intermediate is looked for.
  if (!sameElement(responder.name(false), issuer.name(true)) || !verifyCertSignatureOnly(responder, issuer, log)) {
    log.logError("The OCSP responder certificate is not issued by the certificate's issuer.");
    return false;
  }
  if (responder.isOutsideValidityAt(now)) {
    log.logError("The OCSP responder certificate is outside its validity period.");
    return false;
  }
  return true;
}

// The certificate whose key signed the reply: the issuer itself or a
// delegated responder carried in the reply; null when neither.
const VarnokX509* findSigner(const BasicResponse& b, const VarnokX509& issuer, std::vector<X509Ptr>& holder,
                             int64_t now, LogBase& log) {
  // The issuer may answer for its own certificates, so it skips the delegation checks.
  if (namesResponder(b.responderId, issuer)) return &issuer;
  DerReader r(b.certs);
  DerTlv one;
  LogNull quiet;
  while (r.next(one)) {
    // Load messages are discarded because an unreadable certificate is merely passed over.
    X509Ptr x = VarnokX509::load(one.tlv, one.tlvLen, nullptr, quiet);
    if (!x || !namesResponder(b.responderId, *x)) continue;
    // A certificate that fits the responder id but fails delegation ends the search; later ones
    // are not tried.
    if (!isDelegatedResponder(*x, issuer, now, log)) return nullptr;
    // The caller gets a raw pointer, so holder keeps the reference and must outlive every use of
    // the signer.
    holder.push_back(x);
    return x.get();
  }
  log.logError("The OCSP reply is signed neither by the issuer nor by a responder it delegated.");
  return nullptr;
}

// The first extension with the nonce OID decides, whether it matches or not; extensions with other
// OIDs are skipped.
bool nonceMatches(const BasicResponse& b, const DataBuffer& nonce, LogBase& log) {
  DerReader r(b.extensions);
  DerTlv ext;
  while (r.next(ext)) {
    DerReader e(ext);
    DerTlv oid, crit, value, inner;
    if (!e.expect(kDerOid, oid) || !derOidEquals(oid, kOidOcspNonce)) continue;
    // The critical flag may be left out when false, so it is stepped over only if present.
    e.nextIf(kDerBoolean, crit);
    if (e.expect(kDerOctetString, value) && derParseWhole(value.p, value.len, inner) &&
        inner.tag == kDerOctetString && sameBytes(inner, nonce))
      return true;
    log.logError("The OCSP reply's nonce differs from the nonce sent.");
    return false;
  }
  log.logError("The OCSP reply carries no nonce.");
  return false;
}

bool isFresh(const SingleResponse& s, int64_t now, LogBase& log) {
  int64_t thisUpdate = 0, nextUpdate = 0;
  // With now = 1000, a thisUpdate of 1300 still passes and 1301 fails.
  if (!derTimeToUnix(s.thisUpdate, thisUpdate) || thisUpdate > now + kSkewSeconds) {
    log.logError("The OCSP reply's thisUpdate is not valid or lies in the future.");
    return false;
  }
  if (s.nextUpdate.valid()) {
    // The skew also extends the end: a nextUpdate of 1000 is accepted up to now = 1300.
    if (!derTimeToUnix(s.nextUpdate, nextUpdate) || nextUpdate + kSkewSeconds < now) {
      log.logError("The OCSP reply is stale: nextUpdate has passed.");
      return false;
    }
  } else if (thisUpdate + kMaxAgeWithoutNextUpdate < now) {
    // Reached once more than 86400 seconds have passed since thisUpdate; no skew is added on this
    // branch.
    log.logError("The OCSP reply is stale: it has no nextUpdate and its thisUpdate is old.");
    return false;
  }
  return true;
}

bool matchesCertId(const SingleResponse& s, const VarnokX509& cert, const VarnokX509& issuer) {
  // The expected hashes are computed with the algorithm the reply names, so a responder may answer
  // with a different hash from the one requested. An unrecognised algorithm counts as no match.
  int hashId = hashIdFromOid(derOidText(s.hashAlgOid));
  DataBuffer nameHash, keyHash;
  if (hashId == 0 || !ocspIssuerHashes(cert, issuer, hashId, nameHash, keyHash)) return false;
  uint32_t n = 0;
  const uint8_t* serial = cert.serialBytes(n);
  return sameBytes(s.nameHash, nameHash) && sameBytes(s.keyHash, keyHash) && s.serial.len == n &&
         std::memcmp(s.serial.p, serial, n) == 0;
}

}  // namespace

bool ocspIssuerHashes(const VarnokX509& cert, const VarnokX509& issuer, int hashId, DataBuffer& nameHash,
                      DataBuffer& keyHash) {
  // The name is the issuer field of the certificate itself, while the key comes from the issuer's
  // certificate. On failure nameHash may already be filled, so the outputs count only when this
  // returns true.
  DerTlv name = cert.name(false);
  DataBuffer bits;
  nameHash.clear();
  keyHash.clear();
  return name.valid() && issuer.getPublicKeyBits(bits) && hashBytesToDb(name.tlv, name.tlvLen, hashId, nameHash) &&
         hashBytesToDb(bits.getData(), bits.getSize(), hashId, keyHash);
}

bool createOcspRequest(ClsJsonObject& json, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "createOcspRequest");
  out.clear();
  int savedI = json.get_I();
  StringBuffer nonce;
  json.sbOfPath("extensions.ocspNonce", nonce, log);
  int n = json.sizeOfArray("request", log);
  // A negative size counts as zero, so JSON without a usable request array still yields a DER
  // request, with an empty list.
  if (n < 0) n = 0;
  log.logDataInt("numRequests", n);
  DataBuffer list;
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    json.put_I(i);
    ok = appendRequest(json, list, log);
  }
  // Restored before the error return, so the caller's index survives a failure too.
  json.put_I(savedI);
  if (!ok) {
    log.logError("Invalid JSON.");
    return false;
  }
  DataBuffer tbs;
  derAppendTlv(kDerSequence, list, tbs);
  if (nonce.length()) {
    log.logData("ocspNonce", nonce.getString());
    DataBuffer nonceBytes, wrapped, ext, exts, tagged;
    if (!decodeBase64(nonce.getString(), nonce.length(), nonceBytes)) {
      log.logError("Invalid JSON.");
      return false;
    }
    // The nonce is wrapped twice: 32 bytes become a 34-byte OCTET STRING (04 20 ...), which is in
    // turn the content of the extension's own OCTET STRING (04 22 ...). nonceMatches unwraps the
    // same two levels.
    derAppendTlv(kDerOctetString, nonceBytes, wrapped);
    derAppendOid(kOidOcspNonce, ext);
    derAppendTlv(kDerOctetString, wrapped, ext);
    DataBuffer extSeq;
    // One SEQUENCE is the extension, the next is the list of extensions, and the [2] tag places
    // that list in the request.
    derAppendTlv(kDerSequence, ext, extSeq);
    derAppendTlv(kDerSequence, extSeq, exts);
    derAppendTlv(0xA2, exts, tbs);
  }
  DataBuffer tbsSeq;
  derAppendTlv(kDerSequence, tbs, tbsSeq);
  // out is written only here, so each failure above leaves it empty.
  derAppendTlv(kDerSequence, tbsSeq, out);
  return true;
}

int parseOcspReply(const uint8_t* p, uint32_t n, ClsJsonObject& json, LogBase& log) {
  LogContextExitor ctx(log, "parseOcspReply");
  json.clearToEmpty(log);
  if (!p || n == 0) {
    log.logError("Invalid OCSP reply (empty)");
    return -1;
  }
  DerTlv top;
  // readOuter repeats this test; doing it here first gives unreadable DER its own message, apart
  // from a bad status.
  if (!derParseWhole(p, n, top) || top.tag != kDerSequence) {
    log.logError("Invalid OCSP reply (invalid ASN.1)");
    return -1;
  }
  int status = -1;
  DerTlv typeOid, inner;
  bool haveBytes = readOuter(p, n, status, typeOid, inner);
  if (status < 0) {
    log.logError("Invalid OCSPResponseStatus");
    return -1;
  }
  // Written before the body is examined, so the caller finds the status in the JSON even when -1
  // is returned further down.
  json.updateInt("responseStatus", status, log);
  if (status == 6) return 6;
  if (!haveBytes) {
    log.logError("Failed to parse outer ASN.1");
    return -1;
  }
  std::string oid = derOidText(typeOid);
  json.updateString("responseTypeOid", oid.c_str(), log);
  if (oid == kOidOcspBasic) json.updateString("responseTypeName", "ocspBasic", log);
  BasicResponse b;
  if (!readBasic(inner, b)) {
    log.logError("Invalid inner OCSP reply (invalid ASN.1)");
    return -1;
  }
  DerReader rid(b.responderId);
  DerTlv id;
  rid.next(id);
  json.updateString("response.responderIdChoice", b.responderId.tag == 0xA2 ? "KeyHash" : "Name", log);
  if (b.responderId.tag == 0xA2) json.updateString("response.responderKeyHash", base64(id).c_str(), log);
  json.updateString("response.dateTime", text(b.producedAt).c_str(), log);
  int savedI = json.get_I();
  DerReader rs(b.responses);
  DerTlv single;
  for (int i = 0; rs.next(single); ++i) {
    SingleResponse s;
    // Entries written before a bad one stay in the JSON although the result is -1.
    if (!readSingle(single, s)) {
      log.logError("Invalid SingleResponse.");
      json.put_I(savedI);
      return -1;
    }
    json.put_I(i);
    writeSingle(json, s, log);
  }
  json.put_I(savedI);
  log.logDataInt("retval", status);
  return status;
}

int ocspCertStatus(const uint8_t* reply, uint32_t n, const VarnokX509& cert, const VarnokX509& issuer,
                   const DataBuffer* nonce, int64_t now, LogBase& log) {
  LogContextExitor ctx(log, "ocspCertStatus");
  int status = -1;
  DerTlv typeOid, inner;
  BasicResponse b;
  if (!readOuter(reply, n, status, typeOid, inner) || status != 0 || !derOidEquals(typeOid, kOidOcspBasic) ||
      !readBasic(inner, b)) {
    log.logError("The OCSP reply is not a successful basic response.");
    return kOcspUnknown;
  }
  std::vector<X509Ptr> holder;
  const VarnokX509* signer = findSigner(b, issuer, holder, now, log);
  if (!signer) return kOcspUnknown;
  bool valid = false;
  // The signature covers the whole tbs element including its tag and length, hence tlv rather than
  // p. The + 1 and - 1 drop the unused-bits octet.
  if (!verifyWithSpki(signer->spki(), b.sigAlg, b.tbs.tlv, b.tbs.tlvLen, b.sigBits.p + 1, b.sigBits.len - 1, valid,
                      log) ||
      !valid) {
    log.logError("The OCSP reply's signature does not verify.");
    return kOcspUnknown;
  }
  // The nonce is read after the signature check because it lies inside the signed data. A null or
  // empty nonce skips the comparison.
  if (nonce && nonce->getSize() && !nonceMatches(b, *nonce, log)) return kOcspUnknown;
  DerReader rs(b.responses);
  DerTlv single;
  while (rs.next(single)) {
    SingleResponse s;
    // A reply may answer for several certificates; unreadable entries and those for other CertIDs
    // are passed over.
    if (!readSingle(single, s) || !matchesCertId(s, cert, issuer)) continue;
    // The first matching entry is final: if it is stale, a later entry for the same certificate is
    // not considered.
    if (!isFresh(s, now, log)) return kOcspUnknown;
    int st = s.status.tag & 0x1F;
    return st == kOcspGood || st == kOcspRevoked ? st : kOcspUnknown;
  }
  log.logError("The OCSP reply does not answer for this certificate.");
  return kOcspUnknown;
}

namespace {

const char kOcspTemplate[] =
    "{\"extensions\":{\"ocspNonce\":\"RANDOM_NONCE\"},\"request\":[{\"cert\":{\"hashAlg\":\"sha1\","
    "\"issuerNameHash\":\"ISSUER_NAME_HASH\",\"issuerKeyHash\":\"ISSUER_KEY_HASH\","
    "\"serialNumber\":\"HEX_SERIAL_NUMBER\"}}]}";

// Does nothing when the placeholder is absent.
void replaceFirst(std::string& s, const char* from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, std::strlen(from), to);
}

std::string b64(const DataBuffer& d) {
  StringBuffer sb;
  encodeBase64NoCrLf(d.getData(), d.getSize(), sb);
  return sb.getString();
}

}  // namespace

bool ocspRequestForCert(const VarnokX509& cert, const VarnokX509& issuer, DataBuffer& nonce,
                        DataBuffer& request, LogBase& log) {
  DataBuffer nameHash, keyHash;
  if (!ocspIssuerHashes(cert, issuer, kHashSha1, nameHash, keyHash)) {
    log.logError("Failed to get the issuer's name DER.");
    return false;
  }
  StringBuffer serial;
  if (!cert.getSerialNumber(serial)) {
    log.logError("Failed to get cert serial number.");
    return false;
  }
  log.logData("certSerialHex", serial.getString());
  nonce.clear();
  appendRandomBytes(32, nonce);
  std::string text = kOcspTemplate;
  // Standard base64 has no underscore, so an inserted value cannot be mistaken for one of the
  // placeholders still to be replaced.
  replaceFirst(text, "RANDOM_NONCE", b64(nonce));
  replaceFirst(text, "ISSUER_NAME_HASH", b64(nameHash));
  replaceFirst(text, "ISSUER_KEY_HASH", b64(keyHash));
  replaceFirst(text, "HEX_SERIAL_NUMBER", serial.getString());
  log.logData("sbJson", text.c_str());
  ClsJsonObject* json = ClsJsonObject::createNewCls();
  if (!json) return false;
  bool built = json->loadJson(text.data(), static_cast<uint32_t>(text.size())) &&
               createOcspRequest(*json, request, log);
  // Releases the object on success and failure alike; built already holds the result.
  json->decRefCount();
  if (!built) log.logError("Failed to create OCSP request.");
  return built;
}

}  // namespace varnok
