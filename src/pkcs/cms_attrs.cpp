// Signed attributes of the signer (contentType, signingTime, messageDigest,
// the ESS signing-certificate attributes, the signature policy, contentHint
// and the S/MIME ones) and the listing of a message's signed attributes.
#include <ctime>
#include <memory>

#include "certs/der_reader.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "data/cls_json_object.h"
#include "pkcs/cms_alg_ids.h"
#include "pkcs/cms_ber.h"
#include "pkcs/cms_cades.h"
#include "pkcs/cms_sign.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

struct Json {
  ClsJsonObject* p = ClsJsonObject::createNewCls();
  ~Json() {
    if (p) p->decRefCount();
  }
  std::string str(const char* path) {
    StringBuffer sb;
    LogNull quiet;
    if (!p || !p->sbOfPath(path, sb, quiet)) return std::string();
    sb.trimWhitespace();
    return sb.getString();
  }
  bool has(const char* path) {
    LogNull quiet;
    return p && p->hasMember(path, quiet);
  }
  // A switch is on for 1, "1" and true.
  bool flag(const char* path) {
    if (!has(path)) return false;
    std::string v = str(path);
    return v == "1" || v == "true";
  }
};

void attribute(const char* oid, const DataBuffer& value, DataBuffer& out) {
  DataBuffer body, set;
  derAppendOid(oid, body);
  derAppendTlv(kDerSet, value, set);
  body.appendDb(set);
  derAppendTlv(kDerSequence, body, out);
}

// UTCTime through 2049, GeneralizedTime from 2050 on.
void signingTimeValue(DataBuffer& out) {
  time_t now = time(nullptr);
  struct tm t {};
  gmtime_r(&now, &t);
  char buf[32];
  int year = t.tm_year + 1900;
  if (year <= 2049) {
    snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", year % 100, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    derAppendTlv(kDerUtcTime, buf, 13, out);
  } else {
    snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", year, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
    derAppendTlv(kDerGeneralizedTime, buf, 15, out);
  }
}

// IssuerSerial { GeneralNames { [4] issuer Name }, serial }: the issuer Name
// as the certificate encodes it, so that the ID matches the certificate.
void issuerSerial(const VarnokX509& cert, DataBuffer& out) {
  DerTlv issuer = cert.name(false);
  DataBuffer dirName, names, body;
  derAppendTlv(0xA4, issuer.tlv, issuer.tlvLen, dirName);
  derAppendTlv(kDerSequence, dirName, names);
  body.appendDb(names);
  uint32_t sn = 0;
  const uint8_t* sp = cert.serialBytes(sn);
  derAppendTlv(kDerInteger, sp, sn, body);
  derAppendTlv(kDerSequence, body, out);
}

void signingCertificate(const VarnokX509& cert, bool v2, DataBuffer& out) {
  DataBuffer hash, id, ids, certs, value;
  hashBytesToDb(cert.der().getData(), cert.der().getSize(), v2 ? kHashSha256 : kHashSha1, hash);
  derAppendTlv(kDerOctetString, hash, id);
  issuerSerial(cert, id);
  derAppendTlv(kDerSequence, id, ids);
  derAppendTlv(kDerSequence, ids, certs);
  derAppendTlv(kDerSequence, certs, value);
  attribute(v2 ? "1.2.840.113549.1.9.16.2.47" : "1.2.840.113549.1.9.16.2.12", value, out);
}

void issuerAndSerial(const VarnokX509& cert, uint8_t tag, DataBuffer& out) {
  DerTlv issuer = cert.name(false);
  DataBuffer body;
  body.append(issuer.tlv, issuer.tlvLen);
  uint32_t sn = 0;
  const uint8_t* sp = cert.serialBytes(sn);
  derAppendTlv(kDerInteger, sp, sn, body);
  derAppendTlv(tag, body, out);
}

int policyHashIdFromName(const std::string& name) {
  int id = hashIdFromName(name.c_str());
  return id == kHashSha256 || id == kHashSha384 || id == kHashSha512 || id == kHashMd5 ? id
                                                                                       : kHashSha1;
}

int policyHashIdFromLen(uint32_t n) {
  return n == 32   ? kHashSha256
         : n == 48 ? kHashSha384
         : n == 64 ? kHashSha512
         : n == 16 ? kHashMd5
                   : kHashSha1;
}

bool policyAttr(const std::string& id, const std::string& hashB64, const std::string& uri,
                int hashId, bool fromLen, DataBuffer& out) {
  DataBuffer hash, value, body, hashAlg, hashSeq, qual, quals, uriBytes;
  decodeBase64(hashB64.data(), static_cast<uint32_t>(hashB64.size()), hash);
  if (fromLen) hashId = policyHashIdFromLen(hash.getSize());
  if (!derAppendOid(id.c_str(), body)) return false;
  appendDigestAlgId(hashId, false, hashAlg);
  hashSeq.appendDb(hashAlg);
  derAppendTlv(kDerOctetString, hash, hashSeq);
  derAppendTlv(kDerSequence, hashSeq, body);
  // The URI as IA5: bytes outside US-ASCII are dropped.
  for (unsigned char c : uri)
    if (c < 0x80) uriBytes.appendChar(c);
  DataBuffer q;
  derAppendOid("1.2.840.113549.1.9.16.5.1", q);
  derAppendTlv(kDerIa5, uriBytes, q);
  derAppendTlv(kDerSequence, q, qual);
  derAppendTlv(kDerSequence, qual, quals);
  body.appendDb(quals);
  derAppendTlv(kDerSequence, body, value);
  attribute("1.2.840.113549.1.9.16.2.15", value, out);
  return true;
}

void smimeCapabilities(DataBuffer& out) {
  static const struct {
    const char* oid;
    int bits;
  } kCaps[] = {{"2.16.840.1.101.3.4.1.2", 0}, {"1.2.840.113549.3.7", 0},
               {"1.2.840.113549.3.2", 128},   {"1.2.840.113549.3.2", 64},
               {"1.3.14.3.2.7", 0},           {"1.2.840.113549.3.2", 40}};
  DataBuffer list, value;
  for (const auto& c : kCaps) {
    DataBuffer cap;
    derAppendOid(c.oid, cap);
    if (c.bits) {
      unsigned char b = static_cast<unsigned char>(c.bits);
      derAppendUnsigned(&b, 1, cap);
    }
    derAppendTlv(kDerSequence, cap, list);
  }
  derAppendTlv(kDerSequence, list, value);
  attribute("1.2.840.113549.1.9.15", value, out);
}

}  // namespace

bool createAuthenticatedAttributes(const DataBuffer& contentDigest, const VarnokX509& cert,
                                   const _clsCades& cades, DataBuffer& setOut, LogBase& log) {
  LogContextExitor ctx(log, "createAuthenticatedAttributes");
  setOut.clear();
  Json j;
  if (j.p)
    j.p->loadJson(cades.m_signingAttributes.data(),
                  static_cast<uint32_t>(cades.m_signingAttributes.size()));

  DataBuffer ct, st, md, policy, hint, sc1, sc2, caps, msRecip, keyPref;
  bool wantTime = j.flag("signingTime");
  if (wantTime) {
    DataBuffer v;
    signingTimeValue(v);
    attribute("1.2.840.113549.1.9.5", v, st);
  }
  if (!cades.m_icpBrasil && !j.flag("signingCertificateV2") &&
      (cades.m_cadesEnabled || j.flag("signingCertificate"))) {
    log.logInfo("CAdES enabled -- adding SigningCertificate authenticated attribute...");
    signingCertificate(cert, false, sc1);
  }
  if (cades.m_icpBrasil || j.flag("signingCertificateV2")) {
    LogContextExitor c2(log, "signingCertificateV2");
    log.logInfo("adding SigningCertificateV2 authenticated attribute...");
    signingCertificate(cert, true, sc2);
  }
  if (j.has("policyId")) {
    std::string id = j.str("policyId.id"), uri = j.str("policyId.uri"),
                hash = j.str("policyId.hash"), alg = j.str("policyId.hashAlg");
    if (!id.empty() && !uri.empty() && !hash.empty() && !alg.empty()) {
      log.logInfo(
          "CAdES-EPES enabled -- adding Signature Policy Identifier authenticated attribute (new "
          "method)...");
      if (!policyAttr(id, hash, uri, policyHashIdFromName(alg), false, policy)) policy.clear();
    }
  } else if (cades.hasLegacyPolicy() && !cades.m_policyHash.empty()) {
    log.logInfo(
        "CAdES-EPES enabled -- adding Signature Policy Identifier authenticated attribute...");
    if (!policyAttr(cades.m_policyId, cades.m_policyHash, cades.m_policyUri, 0, true, policy))
      policy.clear();
  }
  if (j.has("contentHint")) {
    std::string text = j.str("contentHint.text"), oid = j.str("contentHint.oid");
    DataBuffer v, body;
    if (!text.empty() && !oid.empty()) {
      derAppendTlv(kDerUtf8, text.data(), static_cast<uint32_t>(text.size()), body);
      if (derAppendOid(oid.c_str(), body)) {
        derAppendTlv(kDerSequence, body, v);
        attribute("1.2.840.113549.1.9.16.2.4", v, hint);
      }
    }
  }
  if (j.flag("sMIMECapabilities")) smimeCapabilities(caps);
  if (j.flag("microsoftRecipientInfo")) {
    DataBuffer v;
    issuerAndSerial(cert, kDerSequence, v);
    attribute("1.3.6.1.4.1.311.16.4", v, msRecip);
  }
  if (j.flag("encrypKeyPref")) {
    DataBuffer v;
    issuerAndSerial(cert, 0xA0, v);
    attribute("1.2.840.113549.1.9.16.2.11", v, keyPref);
  }
  bool any = j.flag("contentType") || j.flag("messageDigest") || st.getSize() || policy.getSize() ||
             hint.getSize() || sc1.getSize() || sc2.getSize() || caps.getSize() ||
             msRecip.getSize() || keyPref.getSize();
  if (!any) return false;
  // Signed attributes always carry contentType and messageDigest.
  DataBuffer v;
  derAppendOid("1.2.840.113549.1.7.1", v);
  attribute("1.2.840.113549.1.9.3", v, ct);
  v.clear();
  derAppendTlv(kDerOctetString, contentDigest, v);
  attribute("1.2.840.113549.1.9.4", v, md);
  DataBuffer body;
  for (DataBuffer* a : {&ct, &st, &md, &policy, &hint, &sc1, &sc2, &caps, &msRecip, &keyPref})
    body.appendDb(*a);
  derAppendTlv(kDerSet, body, setOut);
  return true;
}

bool getSignedAttributes(int signerIndex, const uint8_t* der, uint32_t n, std::string& out,
                         LogBase& log) {
  LogContextExitor ctx(log, "getSignedAttributes");
  DataBuffer norm;
  if (!cmsBerToDer(der, n, norm, log)) return false;
  DerTlv root, oid, explicit0, sd;
  if (!DerReader(norm.getData(), norm.getSize()).next(root) || root.tag != kDerSequence) {
    log.logError("Expected PKCS7 to begin with a sequence tag.");
    return false;
  }
  DerReader r(root);
  if (!r.expect(kDerOid, oid) || !r.next(explicit0) || !explicit0.isContext(0) ||
      !DerReader(explicit0).next(sd) || sd.tag != kDerSequence) {
    log.logError("Failed to find XML path to SignedData");
    return false;
  }
  DerReader sr(sd);
  DerTlv f, signerInfos;
  while (sr.next(f)) signerInfos = f;
  if (signerInfos.tag != kDerSet) {
    log.logError("Failed to find XML path to SignedData");
    return false;
  }
  std::vector<DerTlv> signers;
  DerReader si(signerInfos);
  while (si.next(f)) signers.push_back(f);
  log.logDataInt("numSigners", static_cast<int>(signers.size()));
  if (signerIndex < 0 || signerIndex >= static_cast<int>(signers.size())) {
    log.logError("signerIndex out of range");
    log.logDataInt("signerIndex", signerIndex);
    return false;
  }
  DerReader sir(signers[signerIndex]);
  DerTlv e;
  bool found = false;
  for (int k = 0; k < 4 && sir.next(e); ++k) found = k == 3;
  if (!found) {
    log.logInfo("No authenticated attributes");
    out += "{}";
    return true;
  }
  static const struct {
    const char* oid;
    const char* name;
  } kNames[] = {{"1.2.840.113549.1.9.1", "Email Address"},
                {"1.2.840.113549.1.9.2", "PKCS8 Unstructured Name"},
                {"1.2.840.113549.1.9.3", "Content Type"},
                {"1.2.840.113549.1.9.4", "Message Digest"},
                {"1.2.840.113549.1.9.5", "Signing Time"},
                {"1.2.840.113549.1.9.6", "Counter Signature"},
                {"1.2.840.113549.1.9.7", "Challenge Password"},
                {"1.2.840.113549.1.9.8", "PKCS9 Unstructured Address"},
                {"1.2.840.113549.1.9.9", "Extended Certificate Attributes"},
                {"1.2.840.113549.1.9.13", "Signing Description"},
                {"1.2.840.113549.1.9.14", "Extension Request"},
                {"1.2.840.113549.1.9.15", "S/MIME Capabilities"},
                {"1.2.840.113549.1.9.16.2.12", "Signing Certificate"},
                {"1.2.840.113549.1.9.16.2.47", "Signing Certificate V2"},
                {"1.2.840.113549.1.9.16.2.14", "Timestamp Token"},
                {"1.2.840.113549.1.9.16.2.15", "Signature Policy Identifier"},
                {"1.2.840.113549.1.9.16.2.4", "Content Hint"}};
  std::vector<std::string> items;
  if (e.isContext(0) && e.isConstructed()) {
    DerReader ar(e);
    DerTlv attr;
    while (ar.next(attr)) {
      DerTlv o;
      if (attr.tag != kDerSequence || !DerReader(attr).expect(kDerOid, o)) continue;
      std::string text = derOidText(o);
      if (text.empty()) continue;
      const char* name = nullptr;
      for (const auto& row : kNames)
        if (text == row.oid) name = row.name;
      std::string item = "    {\r\n      \"oid\": \"" + text + "\"";
      if (name) item += std::string(",\r\n      \"name\": \"") + name + "\"";
      item += "\r\n    }";
      items.push_back(item);
    }
  }
  out += "{\r\n  \"signedAttributes\": [\r\n";
  for (size_t i = 0; i < items.size(); ++i)
    out += items[i] + (i + 1 < items.size() ? ",\r\n" : "\r\n");
  out += "  ]\r\n}";
  return true;
}

}  // namespace varnok
