/*
 * Parses a CMS message into the fields that verification works from. loadPkcs7Der turns BER into
 * DER, picks the content type by OID and hands a SignedData to loadSignedData, which calls
 * loadSignerInfo for each signer. They share m_der, into which elements point during the load, and
 * the member lists that clear() empties before a new message is read. findSignerCert then links a
 * signer to a certificate, first from the message and then from the sources. getSignerCert and
 * getSigningTime read separate lists, which loading only empties.
 */
#include "pkcs/pkcs7.h"

#include <cstring>

#include "certs/system_certs.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/last_json_data.h"
#include "pkcs/cms_alg_ids.h"
#include "pkcs/cms_ber.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

constexpr const char* kOidTstInfo = "1.2.840.113549.1.9.16.1.4";
constexpr const char* kOidRsaPss = "1.2.840.113549.1.1.10";

struct TypeRow {
  const char* oid;
  int code;
  const char* failure;
};

// The row order is part of the contract: loadPkcs7Der indexes this table with type code minus 1,
// so code 2 must stay in the second row. A new row has to keep that relation.
constexpr TypeRow kTypes[] = {
    {"1.2.840.113549.1.7.1", Pkcs7::kData, "Failed to load PKCS7_DATA XML"},
    {"1.2.840.113549.1.7.2", Pkcs7::kSignedData, "Failed to load PKCS7_SIGNED_DATA XML"},
    {"1.2.840.113549.1.7.3", Pkcs7::kEnveloped, "Failed to load PKCS7_ENVELOPED_DATA XML"},
    {"1.2.840.113549.1.7.4", Pkcs7::kSignedEnveloped, "Failed to load PKCS7_SE_DATA XML"},
    {"1.2.840.113549.1.7.5", Pkcs7::kDigested, "Failed to load PKCS7_DIGESTED_DATA XML"},
    {"1.2.840.113549.1.7.6", Pkcs7::kEncrypted, "Failed to load PKCS7_ENCRYPTED_DATA XML"},
};

// Returns the OID text of an AlgorithmIdentifier, or an empty string when the element is no
// SEQUENCE or does not start with an OID; callers use empty as the failure sign. params is reset
// first, so absent parameters come back invalid and can be told from an explicit NULL.
std::string algOid(const DerTlv& alg, DerTlv* params = nullptr) {
  DerReader r(alg);
  DerTlv oid;
  if (alg.tag != kDerSequence || !r.expect(kDerOid, oid)) return std::string();
  if (params) {
    *params = DerTlv();
    r.next(*params);
  }
  return derOidText(oid);
}

// The defaults are set before anything is read, because an encoder leaves out fields that equal
// them. The MGF hash does not follow the message hash: if only field [0] is present and names
// another hash, pssMgfHashOid still holds the default OID.
void readPss(const DerTlv& params, CmsSignerInfo& si) {
  si.pssSaltLen = 20;
  si.pssHashOid = "1.3.14.3.2.26";
  si.pssMgfOid = "1.2.840.113549.1.1.8";
  si.pssMgfHashOid = si.pssHashOid;
  if (params.tag != kDerSequence) return;
  DerReader r(params);
  DerTlv f;
  while (r.next(f)) {
    // Each field is wrapped in an explicit context tag, so a second reader is needed to reach the
    // value inside.
    DerReader inner(f);
    DerTlv v;
    if (!inner.next(v)) continue;
    if (f.isContext(0)) {
      si.pssHashOid = algOid(v);
    } else if (f.isContext(1)) {
      DerTlv mgfParams;
      si.pssMgfOid = algOid(v, &mgfParams);
      if (mgfParams.valid()) si.pssMgfHashOid = algOid(mgfParams);
    } else if (f.isContext(2) && v.tag == kDerInteger && v.len > 0 && v.len <= 4) {
      uint32_t s = 0;
      // Big-endian bytes are folded into one number: 00 DE gives 0, then 222. The mask below
      // clears the top bit, so the int never becomes negative.
      for (uint32_t i = 0; i < v.len; ++i) s = (s << 8) | v.p[i];
      si.pssSaltLen = static_cast<int>(s & 0x7FFFFFFF);
    }
  }
}

// Reads the attributes CMS itself interprets out of the signed attributes.
void readSignedAttrs(const DerTlv& set, CmsSignerInfo& si, LogBase& log) {
  // The callback gets an invalid value for an attribute with an empty value SET, hence the check
  // before any tag is read.
  cmsForEachAttribute(set, [&](const DerTlv& oid, const DerTlv& v) {
    if (!v.valid()) return;
    if (derOidEquals(oid, "1.2.840.113549.1.9.3") && v.tag == kDerOid) {
      si.hasContentType = true;
      si.contentType = derOidText(v);
      log.logData("contentType", si.contentType.c_str());
    } else if (derOidEquals(oid, "1.2.840.113549.1.9.4") && (v.tag & 0x1F) == kDerOctetString) {
      si.hasMessageDigest = true;
      // Cleared first so that a repeated attribute replaces the digest instead of being appended
      // to it.
      si.messageDigest.clear();
      cmsOctets(v, si.messageDigest);
    } else if (derOidEquals(oid, "1.2.840.113549.1.9.5")) {
      if (cmsTimeText(v, si.signingTime)) log.logData("signingTime", si.signingTime.c_str());
    }
  });
  // A missing digest is only logged here and does not stop the load; hasMessageDigest carries the
  // fact onwards.
  if (!si.hasMessageDigest) log.logError("No SignerInfo message digest found.");
}

}  // namespace

// Walks the Name as a sequence of RDN sets, each holding type and value pairs. Pass cn in empty: a
// CN is taken only while cn is empty, which is also what makes the first one win. dn is left as it
// was when the name cannot be turned into text.
void cmsNameParts(const DerTlv& name, std::string& cn, std::string& dn) {
  DerReader rdns(name);
  DerTlv rdn;
  while (rdns.next(rdn)) {
    DerReader atvs(rdn);
    DerTlv atv;
    while (atvs.next(atv)) {
      DerReader a(atv);
      DerTlv oid, value;
      if (!a.expect(kDerOid, oid) || !a.next(value)) continue;
      if (cn.empty() && derOidEquals(oid, "2.5.4.3")) {
        StringBuffer sb;
        if (derStringToUtf8(value, sb)) cn = sb.getString();
      }
    }
  }
  StringBuffer sb;
  if (nameToDnText(name, true, 0, false, sb)) dn = sb.getString();
}

void cmsForEachAttribute(const DerTlv& set,
                         const std::function<void(const DerTlv& oid, const DerTlv& value)>& fn) {
  DerReader r(set);
  DerTlv attr;
  while (r.next(attr)) {
    DerReader a(attr);
    // v is declared inside the loop, so an empty value SET yields an invalid element and not the
    // value of the previous attribute. Malformed attributes are passed over without ending the
    // walk.
    DerTlv oid, values, v;
    if (attr.tag != kDerSequence || !a.expect(kDerOid, oid) || !a.expect(kDerSet, values)) continue;
    DerReader(values).next(v);
    fn(oid, v);
  }
}

// Copies the characters as they stand in the message; neither the digits nor the time zone are
// checked or converted.
bool cmsTimeText(const DerTlv& t, std::string& out) {
  if (t.tag != kDerUtcTime && t.tag != kDerGeneralizedTime) return false;
  out.assign(reinterpret_cast<const char*>(t.p), t.len);
  return true;
}

// m_signerPurpose is deliberately absent from this list of resets: a purpose set before a load
// still applies after it.
void Pkcs7::clear() {
  m_type = kNone;
  m_der.clear();
  m_digestHashIds.clear();
  m_digestOids.clear();
  m_hasContent = false;
  m_constructedOctets = false;
  m_eContentType.clear();
  m_content.clear();
  m_tstImprint.clear();
  m_tstImprintHashId = 0;
  m_certs.clear();
  m_signers.clear();
  m_lastSignerCerts.clear();
  m_lastSigningTimes.clear();
}

// clear() runs before p is read, so p must not point into this object's own buffers. A message
// counts as loaded only when its type is supported and its whole structure was accepted; otherwise
// type() is kNone again.
bool Pkcs7::loadPkcs7Der(const uint8_t* p, uint32_t n, int defaultType, SystemCerts* sysCerts,
                         LogBase& log) {
  LogContextExitor ctx(log, "loadPkcs7Der");
  clear();
  // The element readers below work on DER, so indefinite lengths and similar BER forms are
  // converted up front.
  if (!cmsBerToDer(p, n, m_der, log)) {
    log.logError("Failed to decode DER.");
    return false;
  }
  DerTlv root;
  if (!DerReader(m_der.getData(), m_der.getSize()).next(root) || root.tag != kDerSequence) {
    log.logError("Expected PKCS7 to begin with a sequence tag.");
    clear();
    return false;
  }
  DerReader r(root);
  DerTlv first, explicit0, content;
  if (!r.next(first)) {
    log.logError("XML has no first child.");
    clear();
    return false;
  }
  std::string oid;
  if (first.tag == kDerInteger) {
    // Bare content without its ContentInfo.
    int t = defaultType >= 2 && defaultType <= 6 ? defaultType : 1;
    oid = kTypes[t - 1].oid;
    content = root;
  } else if (first.tag != kDerOid) {
    log.logError("Expected oid tag for 1st child in PKCS7");
    clear();
    return false;
  } else {
    oid = derOidText(first);
    // A missing or wrongly tagged [0] leaves content invalid. That is judged after the type
    // lookup, so the error logged is the one for the type.
    if (r.next(explicit0) && explicit0.isContext(0) && explicit0.isConstructed())
      DerReader(explicit0).next(content);
  }
  const TypeRow* row = nullptr;
  for (const TypeRow& t : kTypes)
    if (oid == t.oid) row = &t;
  if (!row) {
    log.logData("UnexpectedOid", oid.c_str());
    log.logError("Failed.");
    clear();
    return false;
  }
  // Set before the content is parsed; the failure branch below resets it through clear().
  m_type = row->code;
  bool ok = false;
  if (m_type == kSignedData) {
    ok = content.valid() && loadSignedData(content, log);
  } else if (m_type == kData) {
    ok =
        content.valid() && (content.tag & 0x1F) == kDerOctetString && cmsOctets(content, m_content);
  } else {
    // Enveloped and password-encrypted content are read by their own readers.
    ok = false;
  }
  if (!ok) {
    log.logError(row->failure);
    log.logError("Failed.");
    clear();
    return false;
  }
  // Done only after the complete parse, so a refused message adds no certificates to the shared
  // sources.
  if (m_type == kSignedData && sysCerts) {
    for (const X509Ptr& c : m_certs)
      sysCerts->addCertDer(c->der().getData(), c->der().getSize(), log);
  }
  // Elements read during the load point into m_der, so no DerTlv may be kept in a member beyond
  // this point.
  m_der.clear();
  return true;
}

// Reads the fields in their fixed order: version, digest algorithms, encapsulated content, then
// the optional certificates and CRLs, and the signer infos. It may return false with members half
// filled; the caller clears them.
bool Pkcs7::loadSignedData(const DerTlv& sd, LogBase& log) {
  LogContextExitor ctx(log, "loadSignedData");
  if (sd.tag != kDerSequence) return false;
  DerReader r(sd);
  DerTlv version, digestAlgs, encap, f;
  if (!r.expect(kDerInteger, version) || !r.expect(kDerSet, digestAlgs) ||
      !r.expect(kDerSequence, encap)) {
    log.logError("Failed to find XML path to DigestAlgorithmIdentifiers");
    return false;
  }
  // Digest algorithms.
  DerReader da(digestAlgs);
  DerTlv alg;
  bool anyNull = false;
  while (da.next(alg)) {
    DerTlv params;
    std::string o = algOid(alg, &params);
    if (o.empty()) {
      log.logError("Failed to load AlgorithmIdentifier");
      return false;
    }
    if (o == "1.2.643.2.2.9") {
      log.logInfo(
          "GOST R 34.11-94 digests are verified by the platform's CMS verifier, which is not "
          "available here.");
      return false;
    }
    // One explicit NULL among the algorithms is enough to suppress the omitAlgorithmIdNull report
    // below. An empty algorithm set counts as having none, so the flag is reported for it.
    if (params.valid() && params.tag == kDerNull) anyNull = true;
    // The two lists grow together, so the same index refers to the same algorithm in both.
    m_digestOids.push_back(o);
    m_digestHashIds.push_back(hashIdFromDigestOid(o));
  }
  log.logDataInt("NumDigestAlgorithmIdentifiers", static_cast<int>(m_digestOids.size()));
  if (!anyNull) updateLastJsonBool(log, "pkcs7.verify.omitAlgorithmIdNull", true);

  // Encapsulated content.
  DerReader er(encap);
  DerTlv eType, eExplicit, eContent;
  if (!er.expect(kDerOid, eType)) {
    log.logError("No ContentInfo found.");
    return false;
  }
  m_eContentType = derOidText(eType);
  // An absent content element is legal and marks a detached signature; a present but malformed one
  // fails the load.
  if (er.next(eExplicit)) {
    if (!eExplicit.isContext(0) || !DerReader(eExplicit).next(eContent) ||
        (eContent.tag & 0x1F) != kDerOctetString) {
      log.logError("Unexpected ContentInfo..");
      return false;
    }
    m_hasContent = true;
    // Noted before cmsOctets gathers the content, because the original form cannot be seen in
    // m_content afterwards.
    m_constructedOctets = eContent.isConstructed();
    if (m_constructedOctets) log.logInfo("Original data is contained in constructed octets.");
    if (!cmsOctets(eContent, m_content)) {
      log.logError("Unexpected ContentInfo..");
      return false;
    }
    log.logInfo("This is an opaque signature.");
    if (m_eContentType == kOidTstInfo) {
      // TSTInfo: version, policy, messageImprint { algorithm, hashedMessage }, ...
      DerTlv tst, v, pol, imprint, ialg, ihash;
      // A time-stamp content that does not parse is no load error: m_tstImprint then stays empty
      // and its hash id stays 0.
      if (derParseWhole(m_content.getData(), m_content.getSize(), tst) && tst.tag == kDerSequence) {
        DerReader tr(tst);
        if (tr.expect(kDerInteger, v) && tr.expect(kDerOid, pol) &&
            tr.expect(kDerSequence, imprint)) {
          DerReader ir(imprint);
          if (ir.expect(kDerSequence, ialg) && ir.expect(kDerOctetString, ihash)) {
            m_tstImprint.append(ihash.p, ihash.len);
            m_tstImprintHashId = hashIdFromDigestOid(algOid(ialg));
          }
        }
      }
    }
    log.logDataInt("OriginalContentLen", static_cast<int>(m_content.getSize()));
  } else {
    log.logInfo("This is a detached signature.");
  }

  // Certificates [0] and CRLs [1], then signerInfos.
  DerTlv signerInfos;
  // Fields are recognised by tag, not by position, since certificates and CRLs are both optional.
  // CRLs match neither branch and are passed over.
  while (r.next(f)) {
    if (f.isContext(0) && f.isConstructed()) {
      DerReader cr(f);
      DerTlv c;
      while (cr.next(c)) {
        if (c.tag != kDerSequence) continue;  // other certificate choices are skipped
        DataBuffer der;
        der.append(c.tlv, c.tlvLen);
        LogNull quiet;
        X509Ptr x = VarnokX509::loadDer(der, quiet);
        // A certificate that cannot be parsed is dropped without failing the message, and the null
        // log keeps its errors out of the caller's log.
        if (!x) continue;
        // Reported as the certificates of the message, in order.
        std::string at = "pkcs7.verify.certs[" + std::to_string(m_certs.size()) + "].";
        StringBuffer cn, serial;
        x->getNamePart(false, "2.5.4.3", cn);
        x->getSerialNumber(serial);
        updateLastJsonString(log, (at + "issuerCN").c_str(), cn.getString());
        updateLastJsonString(log, (at + "serial").c_str(), serial.getString());
        m_certs.push_back(std::move(x));
      }
    } else if (f.tag == kDerSet) {
      signerInfos = f;
    }
  }
  log.logDataInt("numCerts", static_cast<int>(m_certs.size()));
  if (!signerInfos.valid()) {
    log.logError("Failed to find XML path to SignedData");
    return false;
  }
  DerReader sr(signerInfos);
  DerTlv s;
  while (sr.next(s)) {
    LogContextExitor sctx(log, "SignerInfo");
    auto si = std::make_unique<CmsSignerInfo>();
    // One unreadable signer fails the whole message; a signer enters the list only when complete,
    // so m_signers holds no partial entries.
    if (!loadSignerInfo(s, *si, log)) return false;
    m_signers.push_back(std::move(si));
  }
  // The loop also stops at an element it cannot read, so reaching the end is what proves that the
  // whole set was consumed.
  if (!sr.atEnd()) return false;
  log.logDataInt("numSigners", static_cast<int>(m_signers.size()));
  return true;
}

// Reads one signer into si, which must be freshly constructed, because the buffers are appended to
// and the flags are only ever set. The signer is identified either by a subject key identifier or
// by issuer and serial, and findSignerCert chooses its comparison by which of them is filled.
bool Pkcs7::loadSignerInfo(const DerTlv& tlv, CmsSignerInfo& si, LogBase& log) {
  if (tlv.tag != kDerSequence) return false;
  DerReader r(tlv);
  DerTlv version, sid, digestAlg, f;
  if (!r.expect(kDerInteger, version) || !r.next(sid)) {
    log.logError("Failed to get SignerIdentifier in SignerInfo");
    return false;
  }
  // A version INTEGER of any length other than one byte is stored as 0.
  si.version = version.len == 1 ? version.p[0] : 0;
  if (sid.isContext(0)) {
    si.subjectKeyId.append(sid.p, sid.len);
  } else if (sid.tag == kDerSequence) {
    DerReader ir(sid);
    DerTlv issuer, serial;
    if (!ir.expect(kDerSequence, issuer) || !ir.expect(kDerInteger, serial)) {
      log.logError("Failed to get signing certificate's serial number from SignerInfo.");
      return false;
    }
    // The issuer is kept with its tag and length but the serial as content bytes only, the forms
    // findSignerCert compares byte by byte. The hex and text forms beside them serve the lookup in
    // the sources.
    si.issuerDer.append(issuer.tlv, issuer.tlvLen);
    si.serial.append(serial.p, serial.len);
    StringBuffer hex;
    derAppendHex(serial.p, serial.len, hex);
    si.serialHex = hex.getString();
    cmsNameParts(issuer, si.issuerCN, si.issuerDN);
    if (si.issuerCN.empty()) log.logInfo("Warning: The IssuerCN is not present in the SignerInfo.");
  } else {
    log.logError("Failed to get SignerIdentifier in SignerInfo");
    return false;
  }
  if (!r.expect(kDerSequence, digestAlg) || (si.digestOid = algOid(digestAlg)).empty()) {
    log.logError("Failed to get digest algorithm identifier in SignerInfo");
    return false;
  }
  si.digestHashId = hashIdFromDigestOid(si.digestOid);
  if (!r.next(f)) return false;
  // Signed attributes are optional. When they are present, the next element has to be fetched so
  // that f holds the signature algorithm in both cases.
  if (f.isContext(0) && f.isConstructed()) {
    si.hasSignedAttrs = true;
    si.signedAttrs.append(f.tlv, f.tlvLen);
    // The message carries the attributes under tag 0xA0, but the signature covers them as a SET.
    // Only the first byte differs; length and content stay the same.
    si.signedAttrs.getData()[0] = kDerSet;
    readSignedAttrs(f, si, log);
    if (!r.next(f)) return false;
  }
  DerTlv params;
  if (f.tag != kDerSequence || (si.sigAlgOid = algOid(f, &params)).empty()) {
    log.logError("Failed to get digest encryption algorithm identifier in SignerInfo");
    return false;
  }
  si.sigAlgDer.append(f.tlv, f.tlvLen);
  if (si.sigAlgOid == kOidRsaPss) readPss(params, si);
  DerTlv sig;
  // The signature may be split into constructed octets, which cmsOctets gathers into one value.
  if (!r.next(sig) || (sig.tag & 0x1F) != kDerOctetString || !cmsOctets(sig, si.signature)) {
    log.logError("Failed to get encrypted digest bytes in SignerInfo");
    return false;
  }
  // This trailing field is optional, so its absence does not fail the signer.
  if (r.next(f) && f.isContext(1) && f.isConstructed() && si.hasSignedAttrs) {
    si.unsignedAttrs.append(f.tlv, f.tlvLen);
    si.unsignedAttrs.getData()[0] = kDerSet;
  }
  return true;
}

// index counts the signers in message order. out is emptied first, so a failing call leaves no
// earlier signature in it.
bool Pkcs7::getSignatureValue(int index, DataBuffer& out) const {
  out.clear();
  if (m_type != kSignedData || index < 0 || index >= static_cast<int>(m_signers.size()))
    return false;
  return out.appendDb(m_signers[index]->signature);
}

// index counts entries of the last verification, not signers of the message. If only the second of
// three signers verified, its certificate is at 0 here, while getSignatureValue knows it as 1.
X509Ptr Pkcs7::getSignerCert(int index) const {
  if (index < 0 || index >= static_cast<int>(m_lastSignerCerts.size())) return nullptr;
  return m_lastSignerCerts[index];
}

bool Pkcs7::getSigningTime(int index, std::string& out) const {
  out.clear();
  if (index < 0 || index >= static_cast<int>(m_lastSigningTimes.size())) return false;
  out = m_lastSigningTimes[index];
  return true;
}

// Returns null when no certificate matches, which callers must handle. The message's own
// certificates are compared in order and the first match wins.
X509Ptr Pkcs7::findSignerCert(const CmsSignerInfo& si, SystemCerts* sysCerts, LogBase& log) const {
  LogContextExitor ctx(log, "getSignerInfoCert");
  for (const X509Ptr& c : m_certs) {
    if (si.subjectKeyId.getSize() > 0) {
      DataBuffer ski;
      if (c->getSubjectKeyIdBytes(ski) && ski.equals(si.subjectKeyId)) return c;
      // A signer given by key identifier is matched by that alone; the issuer and serial
      // comparison below would have nothing to compare with.
      continue;
    }
    DerTlv issuer = c->name(false);
    uint32_t sn = 0;
    const uint8_t* sp = c->serialBytes(sn);
    // Names are compared as encoded bytes, so the same name in another string type does not match.
    // Lengths are compared before each memcmp, which keeps it within both buffers.
    if (issuer.tlvLen == si.issuerDer.getSize() &&
        std::memcmp(issuer.tlv, si.issuerDer.getData(), issuer.tlvLen) == 0 && sp &&
        sn == si.serial.getSize() && std::memcmp(sp, si.serial.getData(), sn) == 0)
      return c;
  }
  if (!sysCerts) return nullptr;
  CertPtr found;
  if (si.subjectKeyId.getSize() > 0) {
    log.logInfo("Finding cert by the Subject Key Identifier...");
    StringBuffer b64;
    // The sources are searched by the identifier as base64 text, so it is encoded without line
    // breaks.
    encodeBase64NoCrLf(si.subjectKeyId.getData(), si.subjectKeyId.getSize(), b64);
    found = sysCerts->findBySubjectKeyId(b64.getString(), log);
  } else if (si.serialHex.empty()) {
    log.logInfo("Serial number is emtpy.");
  } else {
    log.logData("serialNum", si.serialHex.c_str());
    // Unlike the comparison above, this lookup works with the hex serial and the CN and DN text,
    // not with the DER.
    found = sysCerts->findCertificate(si.serialHex, si.issuerCN, si.issuerDN, log);
  }
  if (!found) {
    log.logInfo("Cannot find the signing certificate.");
    return nullptr;
  }
  return found->x509Ptr();
}

// The returned pointer refers to a string literal, so it stays valid and must not be freed. An
// unknown OID gives an empty string and not null, so callers can use the result without a null
// check.
const char* cmsAttributeName(const std::string& oid) {
  static const struct {
    const char* oid;
    const char* name;
  } kNames[] = {
      {"1.2.840.113549.1.9.3", "contentType"},
      {"1.2.840.113549.1.9.4", "messageDigest"},
      {"1.2.840.113549.1.9.5", "signingTime"},
      {"1.2.840.113549.1.9.16.2.15", "policyId"},
      {"1.2.840.113549.1.9.16.2.47", "signingCertificateV2"},
      {"1.2.840.113549.1.9.16.2.12", "signingCertificate"},
      {"1.2.840.113549.1.9.2", "unstructuredName"},
      {"1.2.840.113549.1.9.16.2.14", "timestampToken"},
      {"1.2.840.113549.1.9.16.2.48", "archiveTimestampV2"},
      {"0.4.0.1733.2.4", "archiveTimestampV3"},
      {"1.2.840.113549.1.9.16.2.21", "certificateRefs"},
      {"1.2.840.113549.1.9.16.2.22", "revocationRefs"},
      {"1.2.840.113549.1.9.16.2.23", "certValues"},
      {"1.2.840.113549.1.9.16.2.24", "revocationValues"},
      {"1.2.840.113549.1.9.16.2.25", "escTimeStamp"},
      {"1.2.840.113549.1.9.16.2.26", "certCRLTimestamp"},
      {"1.2.840.113549.1.9.16.2.27", "archiveTimeStamp"},
      {"1.3.6.1.4.1.311.88.2.2", "capicomDocumentDescription"},
      {"1.2.840.113549.1.9.16.2.7", "contentIdentifier"},
      {"1.2.840.113549.1.9.16.2.16", "commitmentType"},
      {"1.2.840.113549.1.9.16.2.17", "signerLocation"},
      {"1.2.840.113549.1.9.16.2.18", "signerAttr"},
      {"1.2.840.113549.1.9.16.2.19", "otherSigCert"},
      {"1.2.840.113549.1.9.16.2.20", "contentTimeStamp"},
      {"1.2.840.113549.1.9.6", "counterSignature"},
      {"1.2.840.113549.1.9.16.2.4", "contentHint"},
      {"0.4.0.1733.2.1", "mimeType"},
      {"1.2.840.113549.1.9.20", "friendlyName"},
      {"2.5.4.36", "userCertificate"},
      {"2.5.4.5", "serialNumber"},
      {"1.2.840.113549.1.9.16.2.10", "contentReference"},
  };
  for (const auto& n : kNames)
    if (oid == n.oid) return n.name;
  return "";
}

}  // namespace varnok
