/*
 * Builds RFC 3161 requests, checks the replies and tokens that come back, and drives the whole
 * exchange for a signature value. getTimestampToken hashes the signature, has
 * createTimestampRequest write the request, posts it through the registered poster, passes the
 * reply to verifyTimestampReply and then checks the token again against the request it sent. Both
 * checks end in checkTimestampToken, which the verifier of unsigned attributes calls as well. The
 * state shared between calls is the poster, held under a mutex; one must be registered before a
 * token can be fetched.
 */
#include "pkcs/cms_timestamp.h"

#include <cstring>
#include <mutex>

#include "certs/der_reader.h"
#include "certs/system_certs.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/random.h"
#include "data/cls_json_object.h"
#include "data/last_json_data.h"
#include "pkcs/cms_alg_ids.h"
#include "pkcs/cms_ber.h"
#include "pkcs/cms_cades.h"
#include "pkcs/pkcs7.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

constexpr const char* kOidTstInfo = "1.2.840.113549.1.9.16.1.4";

// Guards g_poster, which one thread can replace while another is about to post.
std::mutex g_posterLock;
TsaPoster g_poster;

// Maps 0 to 5 by index; a negative or larger status yields "unknown" instead of reading outside
// the table.
const char* statusMeaning(int s) {
  static const char* kNames[] = {"granted", "grantedWithMods",   "rejection",
                                 "waiting", "revocationWarning", "revocationNotification"};
  return s >= 0 && s <= 5 ? kNames[s] : "unknown";
}

// The TSTInfo fields that later checks need. hashId is 0 for a digest OID that is not recognised,
// and hasNonce keeps an absent nonce apart from one with no bytes.
struct TstInfo {
  std::string policy;
  std::string hashOid;
  int hashId = 0;
  DataBuffer imprint;
  bool hasNonce = false;
  DataBuffer nonce;
};

// Reads the mandatory fields in their fixed order: version, policy, messageImprint, serialNumber,
// genTime. One that is absent or out of order fails the parse. An unrecognised hash does not: it
// leaves hashId at 0 for the caller to judge.
bool parseTstInfo(const DataBuffer& der, TstInfo& out) {
  DerTlv tst, v, pol, imprint, alg, oid, hash, serial, genTime, f;
  if (!derParseWhole(der.getData(), der.getSize(), tst) || tst.tag != kDerSequence) return false;
  DerReader r(tst);
  if (!r.expect(kDerInteger, v) || !r.expect(kDerOid, pol) || !r.expect(kDerSequence, imprint) ||
      !r.expect(kDerInteger, serial) || !r.expect(kDerGeneralizedTime, genTime))
    return false;
  DerReader ir(imprint);
  if (!ir.expect(kDerSequence, alg) || !ir.expect(kDerOctetString, hash) ||
      !DerReader(alg).expect(kDerOid, oid))
    return false;
  out.policy = derOidText(pol);
  out.hashOid = derOidText(oid);
  out.hashId = hashIdFromDigestOid(out.hashOid);
  out.imprint.append(hash.p, hash.len);
  // accuracy and ordering may come first; the nonce is the INTEGER after genTime.
  while (r.next(f)) {
    if (f.tag == kDerInteger) {
      out.hasNonce = true;
      out.nonce.append(f.p, f.len);
      break;
    }
    // accuracy is a SEQUENCE and ordering a BOOLEAN, so those two are stepped over. Another tag
    // belongs to the fields after the nonce and ends the search with hasNonce still false.
    if (f.tag != kDerSequence && f.tag != kDerBoolean) break;
  }
  return true;
}

}  // namespace

// Writes the fields in the order the syntax fixes: version, messageImprint, optional policy,
// optional nonce, certReq. They are collected in body and wrapped into out at the end, so out
// stays empty when the policy or the random bytes fail.
bool createTimestampRequest(const char* hashName, const char* hashB64, const char* policyOid,
                            bool addNonce, bool reqTsaCert, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "createTimestampRequest");
  log.logData("hashAlg", hashName ? hashName : "");
  log.logData("hashVal64", hashB64 ? hashB64 : "");
  log.logData("policyOid", policyOid ? policyOid : "");
  log.logDataBool("addNonce", addNonce);
  log.logDataBool("reqTsaCert", reqTsaCert);
  out.clear();
  int hashId = hashIdFromName(hashName ? hashName : "");
  if (!digestOidFromHashId(hashId)) hashId = kHashSha1;
  DataBuffer hash, body, imprint, alg;
  const char* b64 = hashB64 ? hashB64 : "";
  decodeBase64(b64, static_cast<uint32_t>(strlen(b64)), hash);
  unsigned char one = 1;
  derAppendTlv(kDerInteger, &one, 1, body);
  appendDigestAlgId(hashId, true, alg);
  imprint.appendDb(alg);
  derAppendTlv(kDerOctetString, hash, imprint);
  derAppendTlv(kDerSequence, imprint, body);
  // A policy of nothing but whitespace counts as none; text that is not an OID fails the request
  // rather than being dropped.
  StringBuffer pol(policyOid ? policyOid : "");
  pol.trimWhitespace();
  if (pol.getSize() && !derAppendOid(pol.getString(), body)) {
    log.logError("Invalid policy OID.");
    return false;
  }
  if (addNonce) {
    DataBuffer nonce;
    if (!appendRandomBytes(12, nonce)) return false;
    // Clearing the top bit keeps the INTEGER positive without a leading zero byte: a first byte of
    // 0xC3 becomes 0x43. That leaves 95 random bits of the 96.
    nonce.getData()[0] &= 0x7F;
    derAppendUnsigned(nonce.getData(), nonce.getSize(), body);
  }
  // DER allows only 0xFF as the encoding of TRUE.
  unsigned char certReq = reqTsaCert ? 0xFF : 0x00;
  derAppendTlv(kDerBoolean, &certReq, 1, body);
  derAppendTlv(kDerSequence, body, out);
  return true;
}

// Goes from the container and its single signer to the signature, the signer's identity, and then
// the TSTInfo against whichever members of expect are set. Members left null are not compared.
bool checkTimestampToken(const uint8_t* token, uint32_t n, const TimestampExpect& expect,
                         SystemCerts& sysCerts, int depth, std::string* tstInfoB64, LogBase& log) {
  LogContextExitor ctx(log, "checkTimestampToken");
  Pkcs7 p7;
  if (!p7.loadPkcs7Der(token, n, Pkcs7::kSignedData, &sysCerts, log)) {
    log.logError("Failed to create PKCS7 from DER.");
    return false;
  }
  if (p7.type() != Pkcs7::kSignedData || p7.eContentType() != kOidTstInfo || p7.isDetached()) {
    log.logError("The timestamp token is not a CMS SignedData over a TSTInfo.");
    return false;
  }
  if (p7.signers().size() != 1) {
    log.logError("A timestamp token has exactly one signer.");
    return false;
  }
  _clsCades defaults;
  // Must come before the verification, which tests the signer's certificate for the purpose held
  // by the Pkcs7 object.
  p7.setSignerPurpose(SignerPurpose::kTimeStamping);
  if (!p7.verifyEncapsulated(defaults, sysCerts, expect.verifyPrefix, depth, log)) {
    log.logError("The timestamp token's signature does not verify.");
    return false;
  }
  X509Ptr signer = p7.getSignerCert(0);
  if (!signer) return false;
  // Whole certificates are compared, so another certificate of the same TSA, even one with the
  // same key, is refused.
  if (expect.tsaCert && !signer->der().equals(expect.tsaCert->der())) {
    log.logError("The timestamp token is not signed by the given TSA certificate.");
    return false;
  }
  TstInfo tst;
  if (!parseTstInfo(p7.content(), tst) || tst.hashId == 0) {
    log.logError("Failed to read the TSTInfo.");
    return false;
  }
  // The details are reported before the imprint and the nonce are compared, so a token that fails
  // those comparisons still shows what it contained.
  if (!expect.reportPrefix.empty()) {
    const std::string& r = expect.reportPrefix;
    StringBuffer digest;
    encodeBase64NoCrLf(tst.imprint.getData(), tst.imprint.getSize(), digest);
    std::string alg = digestJsonName(tst.hashId);
    updateLastJsonString(log, (r + "tstInfo.tsaPolicyId").c_str(), tst.policy.c_str());
    updateLastJsonString(log, (r + "tstInfo.messageImprint.hashAlg").c_str(),
                         alg.empty() ? tst.hashOid.c_str() : alg.c_str());
    updateLastJsonString(log, (r + "tstInfo.messageImprint.digest").c_str(), digest.getString());
  }
  if (tstInfoB64) {
    StringBuffer sb;
    encodeBase64NoCrLf(p7.content().getData(), p7.content().getSize(), sb);
    *tstInfoB64 = sb.getString();
  }
  // The bytes are hashed with the algorithm the token itself names, since the verifier of a stored
  // signature has no request to compare with.
  if (expect.stamped) {
    DataBuffer h;
    hashBytesToDb(expect.stamped->getData(), expect.stamped->getSize(), tst.hashId, h);
    if (!h.equals(tst.imprint)) {
      log.logError("imprint hash does not equal the hash of the signature.");
      return false;
    }
    log.logInfo("imprint hash is correctly equal to the hash of the signature.");
  }
  if (expect.imprint && (tst.hashId != expect.hashId || !tst.imprint.equals(*expect.imprint))) {
    log.logError("The timestamp token's imprint is not the one requested.");
    return false;
  }
  if (expect.nonce) {
    // Both nonces are rewritten by the same function, so they are compared in one form. hasNonce
    // is tested too, because an absent nonce would be written from an empty buffer.
    DataBuffer a, b;
    derAppendUnsigned(expect.nonce->getData(), expect.nonce->getSize(), a);
    derAppendUnsigned(tst.nonce.getData(), tst.nonce.getSize(), b);
    if (!tst.hasNonce || !a.equals(b)) {
      log.logError("The timestamp token's nonce is not the one requested.");
      return false;
    }
  }
  return true;
}

// A status of 0 or 1 leads on to the token check; another one is returned with tokenOut empty. No
// imprint or nonce is compared here, so a caller that knows its request must do that itself, as
// getTimestampToken does.
int verifyTimestampReply(const uint8_t* reply, uint32_t n, const X509Ptr& tsaCert,
                         SystemCerts* sysCerts, DataBuffer& tokenOut, LogBase& log) {
  LogContextExitor ctx(log, "verifyTimestampReply");
  tokenOut.clear();
  if (!sysCerts) {
    log.logError("No system certs for verification.");
    return -1;
  }
  // Gives the signer lookup the certificate even when the token does not carry it, as can happen
  // when the request did not ask for it.
  if (tsaCert) sysCerts->addCertDer(tsaCert->der().getData(), tsaCert->der().getSize(), log);
  log.logDataInt("szReply", static_cast<int>(n));
  DataBuffer der;
  if (!cmsBerToDer(reply, n, der, log)) {
    log.logError("Failed to ASN.1 decode timestamp reply.");
    return -1;
  }
  DerTlv root, statusInfo, status, token;
  DerReader(der.getData(), der.getSize()).next(root);
  DerReader r(root);
  if (root.tag != kDerSequence || !r.expect(kDerSequence, statusInfo) ||
      !DerReader(statusInfo).expect(kDerInteger, status) || status.len == 0 || status.len > 4) {
    log.logError("Unexpected ASN.1");
    return -1;
  }
  // Sign-extends the INTEGER by starting from all ones when its top bit is set: the byte FF gives
  // -1, 02 gives 2, and 01 00 gives 256. The limit of four bytes above keeps the value within 32
  // bits.
  int32_t s = (status.p[0] & 0x80) ? -1 : 0;
  for (uint32_t i = 0; i < status.len; ++i)
    s = static_cast<int32_t>((static_cast<uint32_t>(s) << 8) | status.p[i]);
  log.logDataInt("PKI_status", s);
  updateLastJsonInt(log, "timestampReply.pkiStatus.value", s);
  updateLastJsonString(log, "timestampReply.pkiStatus.meaning", statusMeaning(s));
  if (s != 0 && s != 1) return s;
  if (!r.next(token)) {
    log.logError("Unexpected ASN.1 (2)");
    return -1;
  }
  tokenOut.append(token.tlv, token.tlvLen);
  TimestampExpect expect;
  expect.tsaCert = tsaCert;
  std::string tst;
  if (!checkTimestampToken(tokenOut.getData(), tokenOut.getSize(), expect, *sysCerts, 1, &tst,
                           log)) {
    log.logError("Timestamp token verification failed.");
    tokenOut.clear();
    return -2;
  }
  log.logData("TSTInfo", tst.c_str());
  return s;
}

void setTsaPoster(TsaPoster poster) {
  std::lock_guard<std::mutex> g(g_posterLock);
  g_poster = std::move(poster);
}

bool hasTsaPoster() {
  std::lock_guard<std::mutex> g(g_posterLock);
  return bool(g_poster);
}

bool getTimestampToken(const std::string& signingAttributes, const DataBuffer& signatureValue,
                       const _clsCades& cades, DataBuffer& tokenOut, LogBase& log) {
  LogContextExitor ctx(log, "getTimestampToken");
  tokenOut.clear();
  ClsJsonObject* j = ClsJsonObject::createNewCls();
  if (!j) return false;
  j->loadJson(signingAttributes.data(), static_cast<uint32_t>(signingAttributes.size()));
  // Lookups go to a null log, so that an absent optional member leaves no error behind.
  LogNull quiet;
  auto get = [&](const char* path, std::string& out) {
    StringBuffer sb;
    bool ok = j->sbOfPath(path, sb, quiet);
    out = sb.getString();
    return ok;
  };
  std::string url, policy, hashAlg, nonce, certReq, user, password;
  bool hasUrl = get("timestampToken.tsaUrl", url);
  get("timestampToken.policyOid", policy);
  // The default applies only when the member is absent; a name that is present but not recognised
  // ends up as SHA-1 below.
  if (!get("timestampToken.hashAlg", hashAlg)) hashAlg = "sha256";
  get("timestampToken.addNonce", nonce);
  get("timestampToken.requestTsaCert", certReq);
  // Both are read: either may be given without the other.
  const bool hasUser = get("timestampToken.tsaUsername", user);
  const bool hasPassword = get("timestampToken.tsaPassword", password);
  const bool creds = hasUser && hasPassword;
  j->decRefCount();
  if (!hasUrl) {
    log.logError(
        "timestampToken.tsaUrl is missing.  (The SigningAttributes property must include a "
        "timestampToken.tsaUrl "
        "member.)");
    return false;
  }
  int hashId = hashIdFromName(hashAlg.c_str());
  // The same fallback as in createTimestampRequest, applied before hashing so that the digest is
  // computed with the algorithm the request will name.
  if (!digestOidFromHashId(hashId)) hashId = kHashSha1;
  DataBuffer hash, request;
  hashBytesToDb(signatureValue.getData(), signatureValue.getSize(), hashId, hash);
  StringBuffer hashB64;
  encodeBase64NoCrLf(hash.getData(), hash.getSize(), hashB64);
  bool addNonce = StringBuffer(nonce.c_str()).equalsNoCase("true");
  if (!createTimestampRequest(hashIdToCanonicalName(hashId), hashB64.getString(), policy.c_str(),
                              addNonce, StringBuffer(certReq.c_str()).equalsNoCase("true"), request,
                              log))
    return false;
  // The poster is copied under the lock and called outside it, so a slow exchange does not hold up
  // setTsaPoster or other signers.
  TsaPoster poster;
  {
    std::lock_guard<std::mutex> g(g_posterLock);
    poster = g_poster;
  }
  if (!poster) {
    log.logError(
        "Time-stamp tokens are fetched from the TSA over HTTP, and no HTTP client is registered "
        "to post the request.");
    return false;
  }
  DataBuffer reply;
  bool posted = poster(cades.m_tsaHttp, url, request, creds ? user : std::string(),
                       creds ? password : std::string(), reply, log);
  // Comes before the test of posted, so that a failed post overwrites this copy too.
  password.assign(password.size(), '\0');
  if (!posted) return false;
  SystemCerts sources;
  int s = verifyTimestampReply(reply.getData(), reply.getSize(), nullptr, &sources, tokenOut, log);
  if (s != 0 && s != 1) {
    log.logError("Timestamp server reply does not indicate success.");
    tokenOut.clear();
    return false;
  }
  // The token must answer this request: the imprint and, when sent, the nonce.
  DerTlv req, v, imp, f;
  DerReader rr(request.getData(), request.getSize());
  rr.next(req);
  DerReader body(req);
  // Steps over the version and the imprint first: the version is an INTEGER too and would
  // otherwise be taken into the nonce. After them the nonce is the only INTEGER, as the policy is
  // an OID and certReq a BOOLEAN.
  body.next(v);
  body.next(imp);
  DataBuffer nonceBytes;
  while (body.next(f))
    if (f.tag == kDerInteger) nonceBytes.append(f.p, f.len);
  TimestampExpect expect;
  expect.hashId = hashId;
  expect.imprint = &hash;
  if (addNonce) expect.nonce = &nonceBytes;
  if (!checkTimestampToken(tokenOut.getData(), tokenOut.getSize(), expect, sources, 1, nullptr,
                           log)) {
    tokenOut.clear();
    return false;
  }
  return true;
}

}  // namespace varnok
