/*
 * Builds, signs, parses and checks PKCS#10 certification requests in DER, with PEM as the text
 * form. Setters and AddSan only collect subject attributes and alternative names; signCsr turns
 * them into a certificationRequestInfo, signs it through a RequestSigner chosen by key kind, and
 * wraps both in the outer SEQUENCE. Loading goes the other way: loadCsrDer splits a request into
 * the same subject list plus the raw attributes. Generating and loading both keep the complete DER
 * in m_der, which VerifyCsr and GetPublicKey parse again, so one of them must succeed first.
 * Public operations lock the object, and the private helpers rely on that.
 */
#include "certs/cls_csr.h"

#include <cstring>
#include <memory>
#include <new>

#include "certs/der_reader.h"
#include "certs/dn_text.h"
#include "certs/sig_verify.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/prng.h"
#include "data/cls_bin_data.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"
#include "pubkey/ecc_key.h"
#include "pubkey/public_key.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

constexpr const char* kOidExtensionRequest = "1.2.840.113549.1.9.14";
constexpr const char* kOidSubjectAltName = "2.5.29.17";
constexpr const char* kOidRsaPss = "1.2.840.113549.1.1.10";

void appendAttribute(const std::string& oid, uint8_t tag, const std::string& value, DataBuffer& name) {
  DataBuffer atv, seq, set;
  derAppendOid(oid.c_str(), atv);
  derAppendTlv(tag, value.data(), static_cast<uint32_t>(value.size()), atv);
  derAppendTlv(kDerSequence, atv, seq);
  derAppendTlv(kDerSet, seq, name);
}

// The hash ids a request may be signed with; anything else signs with SHA-256.
int signingHashId(const std::string& name) {
  int id = hashIdFromName(name.c_str());
  return id == kHashSha1 || id == kHashSha384 || id == kHashSha512 ? id : kHashSha256;
}

// Expects an id already narrowed by signingHashId, so the default branch stands for SHA-256. The
// OID must name the hash that sign() uses, or no verifier could check the signature.
const char* rsaSigOid(int hashId) {
  switch (hashId) {
    case kHashSha1:
      return "1.2.840.113549.1.1.5";
    case kHashSha384:
      return "1.2.840.113549.1.1.12";
    case kHashSha512:
      return "1.2.840.113549.1.1.13";
    default:
      return "1.2.840.113549.1.1.11";
  }
}

// Writes the hash OID in its own SEQUENCE without parameters. The PSS parameters need this twice,
// once for the message hash and once inside MGF1.
void appendHashAlgId(int hashId, DataBuffer& out) {
  DataBuffer alg;
  derAppendOid(hashIdToOid(hashId), alg);
  derAppendTlv(kDerSequence, alg, out);
}

// RSASSA-PSS parameters: hash [0], MGF1 over the same hash [1], salt length
// [2]. The salt is as long as the digest: a fixed longer salt does not fit
// every key and hash (2048-bit keys with SHA-384 or SHA-512).
int pssSaltLen(int hashId) { return static_cast<int>(hashOutputLen(hashId)); }

// Builds the RSASSA-PSS AlgorithmIdentifier. The three parameters carry explicit context tags, so
// each complete inner value is wrapped again in A0, A1 or A2. The salt length must match the one
// sign() passes to Rsa2::signPss, which is why both call pssSaltLen.
void appendPssAlgId(int hashId, DataBuffer& out) {
  DataBuffer params, h, mgf, mgfAlg, salt, wrapped;
  appendHashAlgId(hashId, h);
  derAppendTlv(0xA0, h, params);
  derAppendOid("1.2.840.113549.1.1.8", mgf);
  appendHashAlgId(hashId, mgf);
  derAppendTlv(kDerSequence, mgf, mgfAlg);
  derAppendTlv(0xA1, mgfAlg, params);
  // One byte is enough, since the longest digest signingHashId allows is 64 bytes. With SHA-256
  // the length is 32 and the field becomes A2 03 02 01 20.
  const uint8_t saltBytes[] = {static_cast<uint8_t>(pssSaltLen(hashId))};
  derAppendUnsigned(saltBytes, 1, salt);
  derAppendTlv(0xA2, salt, params);
  DataBuffer alg;
  derAppendOid(kOidRsaPss, alg);
  derAppendTlv(kDerSequence, params, alg);
  derAppendTlv(kDerSequence, alg, out);
}

bool ipv4Bytes(const std::string& text, DataBuffer& out) {
  int groups = 0, value = -1;
  uint8_t bytes[4];
  for (size_t i = 0; i <= text.size(); ++i) {
    // The loop runs one step past the end and reads a made-up dot there, so the last group is
    // stored by the same code as the others.
    char c = i < text.size() ? text[i] : '.';
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      // Checked after every digit, so a long run of digits is refused before value can overflow.
      if (value > 255) return false;
      continue;
    }
    // The group count is tested before the store below, which keeps a fifth group from writing
    // past bytes[3].
    if (c != '.' || value < 0 || groups == 4) return false;
    bytes[groups++] = static_cast<uint8_t>(value);
    value = -1;
  }
  if (groups != 4) return false;
  return out.append(bytes, 4);
}

}  // namespace

// Returns null when memory runs out instead of throwing.
ClsCsr* ClsCsr::createNewCls() { return new (std::nothrow) ClsCsr(); }

ClsCsr::ClsCsr() = default;

void ClsCsr::get_HashAlgorithm(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_hashAlg.c_str());
}
// Stores the name unchecked. signCsr maps it to a hash id, so an unknown name reads back as it was
// set while the request is signed with SHA-256.
void ClsCsr::put_HashAlgorithm(XString& v) {
  CritSecExitor lock(this);
  m_hashAlg = v.getUtf8();
}
void ClsCsr::get_MgfHashAlg(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_mgfHashAlg.c_str());
}
void ClsCsr::put_MgfHashAlg(XString& v) {
  CritSecExitor lock(this);
  m_mgfHashAlg = v.getUtf8();
}

// Replaces the first attribute with this OID in place, which keeps the subject order, or appends a
// new one. A blank value removes the attribute, so an empty field is not encoded in the request.
// When a loaded subject repeats an OID, later occurrences stay as they are.
void ClsCsr::setAttribute(const std::string& oid, uint8_t tag, const std::string& value) {
  for (size_t i = 0; i < m_subject.size(); ++i) {
    if (m_subject[i].oid != oid) continue;
    if (trimWhitespace(value).empty()) {
      m_subject.erase(m_subject.begin() + static_cast<long>(i));
    } else {
      m_subject[i].tag = tag;
      m_subject[i].value = value;
    }
    return;
  }
  if (!trimWhitespace(value).empty()) m_subject.push_back({oid, tag, value});
}

void ClsCsr::setField(const char* oid, XString& value, uint8_t tag) {
  CritSecExitor lock(this);
  setAttribute(oid, tag, value.getUtf8());
}

void ClsCsr::field(const char* oid, XString& out) {
  CritSecExitor lock(this);
  // Property getters have no failure result, so a missing attribute gives an empty string and the
  // lookup messages are dropped.
  LogNull quiet;
  std::string v;
  subjectField(oid, v, quiet);
  out.setFromUtf8N(v.data(), static_cast<uint32_t>(v.size()));
}

// Looks for the OID in the subject first and then among the extensions of the loaded attributes.
// Returns true when an attribute or at least one extension item was found; out is cleared first,
// so it is empty on failure.
bool ClsCsr::subjectField(const std::string& oid, std::string& out, LogBase& log) {
  out.clear();
  for (const Attr& a : m_subject) {
    if (a.oid != oid) continue;
    DerTlv t;
    DataBuffer tlv;
    // Values are stored as raw content bytes with their tag. Rebuilding the TLV lets
    // derStringToUtf8 convert by string type; if that fails, the raw bytes are returned as they
    // are.
    derAppendTlv(a.tag, a.value.data(), static_cast<uint32_t>(a.value.size()), tlv);
    StringBuffer sb;
    if (DerReader(tlv.getData(), tlv.getSize()).next(t) && derStringToUtf8(t, sb))
      out.assign(sb.getString(), sb.length());
    else
      out = a.value;
    return true;
  }
  if (m_loadedAttributes.getSize() == 0) return false;
  log.logInfo("Did not find the OID in the typical location.  Checking PKCS9 extensions...");
  // Walks attribute, SET, Extensions and single extension in turn. Attributes other than the
  // extension request are passed over, as are entries that do not have the expected shape.
  DerReader attrs(m_loadedAttributes.getData(), m_loadedAttributes.getSize());
  DerTlv attr;
  bool found = false;
  while (attrs.next(attr)) {
    DerReader a(attr);
    DerTlv type, values, exts, ext;
    if (!a.expect(kDerOid, type) || !derOidEquals(type, kOidExtensionRequest) || !a.expect(kDerSet, values)) continue;
    DerReader v(values);
    if (!v.expect(kDerSequence, exts)) continue;
    DerReader e(exts);
    while (e.next(ext)) {
      DerReader x(ext);
      DerTlv extOid, crit, value, inner, item;
      if (!x.expect(kDerOid, extOid)) continue;
      log.logData("extensionOid", derOidText(extOid).c_str());
      if (derOidText(extOid) != oid) continue;
      // The critical flag is optional in an extension, so it is skipped if present before the
      // OCTET STRING is expected.
      x.nextIf(kDerBoolean, crit);
      if (!x.expect(kDerOctetString, value) || !derParseWhole(value.p, value.len, inner)) {
        log.logError("did not find PKCS9 extension octets");
        continue;
      }
      // The octets hold another DER value whose children are joined with commas, without their
      // tags. A subjectAltName with DNS names a.com and b.com gives "a.com,b.com"; an IP address
      // entry contributes its raw bytes.
      DerReader items(inner);
      while (items.next(item)) {
        if (!out.empty()) out.push_back(',');
        out.append(reinterpret_cast<const char*>(item.p), item.len);
        found = true;
      }
    }
  }
  return found;
}

// The type is trimmed and lowercased so that buildSanAttribute can compare it exactly. Nothing is
// validated here: a malformed address is accepted now and makes the later signing call fail.
bool ClsCsr::AddSan(XString& type, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddSan");
  std::string t = trimWhitespace(type.getUtf8());
  for (char& c : t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  m_sans.emplace_back(t, value.getUtf8());
  return true;
}

bool ClsCsr::SetSubjectField(XString& oid, XString& value, XString& asnType) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetSubjectField");
  // UTF8String is the default, and the type name is matched by substring without regard to case,
  // so "IA5String" and "ia5" both select IA5String.
  uint8_t tag = kDerUtf8;
  if (asnType.containsSubstringNoCaseUtf8("IA5")) {
    tag = kDerIa5;
  } else if (asnType.containsSubstringNoCaseUtf8("Printable")) {
    tag = kDerPrintable;
  }
  // The encoded OID is thrown away; the attempt only proves that it can be encoded, since
  // setAttribute accepts whatever string it is given.
  DataBuffer probe;
  if (!derAppendOid(oid.getUtf8(), probe)) {
    m_log.logError("Invalid OID.");
    return false;
  }
  setAttribute(oid.getUtf8(), tag, value.getUtf8());
  return true;
}

bool ClsCsr::GetSubjectField(XString& oid, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetSubjectField");
  std::string v;
  bool ok = subjectField(oid.getUtf8(), v, m_log);
  out.setFromUtf8N(v.data(), static_cast<uint32_t>(v.size()));
  return ok;
}

// The extension-request attribute holding the subject alternative names.
bool ClsCsr::buildSanAttribute(DataBuffer& out, LogBase& log) {
  DataBuffer names;
  for (const auto& san : m_sans) {
    const std::string& t = san.first;
    const std::string& v = san.second;
    if (t == "ipaddress") {
      DataBuffer ip;
      if (!ipv4Bytes(v, ip)) {
        log.logError("Invalid IPv4 SAN address");
        log.logData("IPAddress", v.c_str());
        return false;
      }
      derAppendTlv(0x87, ip, names);
    } else if (t == "rfc822name") {
      derAppendTlv(0x81, v.data(), static_cast<uint32_t>(v.size()), names);
    } else if (t == "uniformresourceindicator") {
      derAppendTlv(0x86, v.data(), static_cast<uint32_t>(v.size()), names);
    } else if (t == "directoryname") {
      DataBuffer name;
      dnTextToDer(v.c_str(), name, log);
      // A directory name keeps its own SEQUENCE inside the tag, because Name is a CHOICE and such
      // types are tagged explicitly. Hence the constructed form A4, unlike the primitive 8x tags
      // of the text types.
      derAppendTlv(0xA4, name, names);
    } else if (t == "registeredid") {
      DataBuffer oid;
      if (!derAppendOid(v.c_str(), oid)) {
        log.logError("Invalid registeredID SAN: not a dotted OID.");
        return false;
      }
      // The context tag replaces the OID's own tag, so the leading tag and length bytes are
      // skipped and only the content is written.
      derAppendTlv(0x88, oid.getData() + 2, oid.getSize() - 2, names);
    } else if (t == "othername" || t == "x400address" || t == "edipartyname") {
      log.logError("This subject alternative name type needs a structured value and cannot be written from text.");
      log.logData("sanType", t.c_str());
      return false;
    } else {
      // A type that matches no name above is written as a dNSName.
      derAppendTlv(0x82, v.data(), static_cast<uint32_t>(v.size()), names);
    }
  }
  // Wraps from the inside out: the names go into an OCTET STRING after the subjectAltName OID,
  // that pair is one extension, the extension list goes into a SET, and the extension-request OID
  // comes in front. No critical flag is written, which by its DER default means not critical.
  DataBuffer generalNames, ext, extSeq, exts, values, attr;
  derAppendTlv(kDerSequence, names, generalNames);
  derAppendOid(kOidSubjectAltName, ext);
  derAppendTlv(kDerOctetString, generalNames, ext);
  derAppendTlv(kDerSequence, ext, extSeq);
  derAppendTlv(kDerSequence, extSeq, exts);
  derAppendTlv(kDerSet, exts, values);
  derAppendOid(kOidExtensionRequest, attr);
  attr.append(values.getData(), values.getSize());
  derAppendTlv(kDerSequence, attr, out);
  return true;
}

namespace {

// A SubjectPublicKeyInfo of an algorithm identifier body and key bytes.
void appendSpki(const DataBuffer& algBody, const DataBuffer& keyBytes, DataBuffer& out) {
  DataBuffer body, bits;
  derAppendTlv(kDerSequence, algBody, body);
  // A BIT STRING starts with the number of unused bits in its last byte; keys are whole bytes, so
  // it is 0.
  bits.appendChar(0);
  bits.append(keyBytes.getData(), keyBytes.getSize());
  derAppendTlv(kDerBitString, bits, body);
  derAppendTlv(kDerSequence, body, out);
}

// The request's key, its signature algorithm and the signature over the
// certificationRequestInfo, for one key kind.
class RequestSigner {
 public:
  virtual ~RequestSigner() = default;
  virtual bool spki(DataBuffer& out, LogBase& log) = 0;
  virtual void signatureAlgorithm(DataBuffer& out) = 0;
  virtual bool sign(const DataBuffer& cri, DataBuffer& sig, LogBase& log) = 0;
};

class RsaRequestSigner : public RequestSigner {
 public:
  RsaRequestSigner(int hashId, bool pss) : m_hashId(hashId), m_pss(pss) {}
  // Filled by signCsr through copyRsaTo before the other methods are called.
  rsa_key m_key;

  bool spki(DataBuffer& out, LogBase& log) override {
    DataBuffer pub, alg;
    if (!m_key.toRsaPkcs1PublicKeyDer(pub, log)) return false;
    log.logDataInt("numPubKeyBits", static_cast<int>(pub.getSize() * 8));
    // An RSASSA-PSS key OID with NULL parameters is not a valid key encoding;
    // the key is written as rsaEncryption and PSS stays in the signature algorithm.
    derAppendOid("1.2.840.113549.1.1.1", alg);
    derAppendTlv(kDerNull, nullptr, 0, alg);
    appendSpki(alg, pub, out);
    return true;
  }
  void signatureAlgorithm(DataBuffer& out) override {
    if (m_pss) {
      appendPssAlgId(m_hashId, out);
      return;
    }
    DataBuffer alg;
    derAppendOid(rsaSigOid(m_hashId), alg);
    // The PKCS#1 v1.5 signature algorithms carry an explicit NULL parameter, whereas the ECDSA
    // identifiers below have none.
    derAppendTlv(kDerNull, nullptr, 0, alg);
    derAppendTlv(kDerSequence, alg, out);
  }
  bool sign(const DataBuffer& cri, DataBuffer& sig, LogBase& log) override {
    DataBuffer digest;
    hashBytesToDb(cri.getData(), cri.getSize(), m_hashId, digest);
    return m_pss ? Rsa2::signPss(digest.getData(), digest.getSize(), m_key, m_hashId, pssSaltLen(m_hashId), sig, log)
                 : Rsa2::padAndSignHash(digest.getData(), digest.getSize(), 1, m_hashId, 0, m_key, 1, true, sig, log);
  }

 private:
  int m_hashId;
  bool m_pss;
};

class EccRequestSigner : public RequestSigner {
 public:
  // ECDSA signs with SHA-256 unless SHA-384 or SHA-512 is asked for.
  explicit EccRequestSigner(int hashId) : m_hashId(hashId == kHashSha1 ? kHashSha256 : hashId) {}
  _vnEccKey m_key;

  bool spki(DataBuffer& out, LogBase& log) override {
    StringBuffer curve;
    DataBuffer point, alg;
    if (!m_key.getCurveOid(curve) || !m_key.getPublicPointX963(point)) return false;
    log.logDataInt("numPubKeyBits", static_cast<int>(point.getSize() * 8));
    derAppendOid("1.2.840.10045.2.1", alg);
    // The curve OID is the algorithm parameter; without it the point could not be tied to a curve.
    derAppendOid(curve.getString(), alg);
    appendSpki(alg, point, out);
    return true;
  }
  void signatureAlgorithm(DataBuffer& out) override {
    DataBuffer alg;
    derAppendOid(m_hashId == kHashSha384   ? "1.2.840.10045.4.3.3"
                 : m_hashId == kHashSha512 ? "1.2.840.10045.4.3.4"
                                           : "1.2.840.10045.4.3.2",
                 alg);
    derAppendTlv(kDerSequence, alg, out);
  }
  bool sign(const DataBuffer& cri, DataBuffer& sig, LogBase& log) override {
    DataBuffer digest;
    hashBytesToDb(cri.getData(), cri.getSize(), m_hashId, digest);
    _vnPrngR250 prng;
    return m_key.eccSignHash(digest.getData(), digest.getSize(), prng, true, sig, log);
  }

 private:
  int m_hashId;
};

}  // namespace

// Produces the signed request in der, which stays empty on failure. It leaves m_der alone, so a
// failed attempt does not replace the request held before; the callers store the result on
// success.
bool ClsCsr::signCsr(ClsPrivateKey* key, DataBuffer& der, LogBase& log) {
  LogContextExitor ctx(log, "signCsrXml");
  der.clear();
  if (!key) return false;
  CritSecExitor keyLock(key);
  const _vnPublicKey& k = key->m_pubKey;
  int hashId = signingHashId(m_hashAlg);
  std::unique_ptr<RequestSigner> signer;
  if (k.isRsa() && k.isPrivateKey()) {
    // Both names go through signingHashId before they are compared, so an unknown HashAlgorithm
    // and an MgfHashAlg of SHA256 count as equal. The check applies to RSA with PSS only;
    // otherwise MgfHashAlg has no effect.
    if (m_pss && signingHashId(m_mgfHashAlg) != hashId) {
      log.logError(
          "RSASSA-PSS requests are signed with MGF1 over the signing hash: MgfHashAlg must equal HashAlgorithm.");
      return false;
    }
    auto rsa = std::make_unique<RsaRequestSigner>(hashId, m_pss);
    if (!k.copyRsaTo(rsa->m_key, log)) return false;
    signer = std::move(rsa);
  } else if (k.isEcc() && k.isPrivateKey()) {
    auto ecc = std::make_unique<EccRequestSigner>(hashId);
    if (!k.copyEccTo(ecc->m_key, log)) return false;
    signer = std::move(ecc);
  } else {
    log.logError("Private key must be an RSA or ECC private key.");
    return false;
  }
  DataBuffer spki;
  if (!signer->spki(spki, log)) {
    log.logError("Failed to get public key DER.");
    return false;
  }
  DataBuffer name, attributes, criBody, cri, rdns;
  for (const Attr& a : m_subject) appendAttribute(a.oid, a.tag, a.value, rdns);
  derAppendTlv(kDerSequence, rdns, name);
  // Names added with AddSan take the place of all attributes from a loaded request. Without any,
  // the loaded attributes are copied byte for byte, so other extensions survive signing again.
  if (!m_sans.empty()) {
    if (!buildSanAttribute(attributes, log)) return false;
  } else {
    attributes.append(m_loadedAttributes.getData(), m_loadedAttributes.getSize());
  }
  // Version 0 stands for v1 in PKCS#10. The fields must follow in the order version, subject, key,
  // attributes.
  const uint8_t zero = 0;
  derAppendUnsigned(&zero, 1, criBody);
  criBody.append(name.getData(), name.getSize());
  criBody.append(spki.getData(), spki.getSize());
  // The attributes field is written even when there are none, as A0 00.
  derAppendTlv(0xA0, attributes, criBody);
  derAppendTlv(kDerSequence, criBody, cri);
  DataBuffer sig, sigAlg;
  // The signature covers cri exactly as encoded here, so the same bytes must be copied into the
  // body below.
  if (!signer->sign(cri, sig, log) || sig.getSize() == 0) {
    log.logError("Failed to sign certificateRequestInfo.");
    return false;
  }
  signer->signatureAlgorithm(sigAlg);
  DataBuffer sigBits, body;
  sigBits.appendChar(0);
  sigBits.append(sig.getData(), sig.getSize());
  body.append(cri.getData(), cri.getSize());
  body.append(sigAlg.getData(), sigAlg.getSize());
  derAppendTlv(kDerBitString, sigBits, body);
  derAppendTlv(kDerSequence, body, der);
  return true;
}

bool ClsCsr::GenCsrPem(ClsPrivateKey* key, XString& out) {
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "GenCsrPem");
  out.clear();
  DataBuffer der;
  bool ok = signCsr(key, der, m_log);
  if (ok) {
    // Keeps the new request, so that VerifyCsr and GetPublicKey work on it without loading it.
    m_der.clear();
    m_der.append(der.getData(), der.getSize());
    StringBuffer b64, pem;
    ContentCoding cc;
    cc.setMaxLineLength(64);
    cc.encodeBase64(der.getData(), der.getSize(), b64);
    while (b64.endsWith("\r\n\r\n")) b64.shorten(2);
    pem.append("-----BEGIN CERTIFICATE REQUEST-----\r\n");
    pem.appendSb(b64);
    // Any surplus blank line has been cut by now; this covers the opposite case, so the end marker
    // starts on its own line.
    if (!b64.endsWith("\r\n")) pem.append("\r\n");
    pem.append("-----END CERTIFICATE REQUEST-----\r\n");
    out.setFromUtf8(pem.getString());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCsr::GenCsrBd(ClsPrivateKey* key, ClsBinData* bd) {
  CritSecSetExitor lock(this, key, bd);
  LogContextExitor ctx(this, "GenCsrBd");
  if (!bd) return false;
  DataBuffer der;
  bool ok = signCsr(key, der, m_log);
  {
    // The target is emptied even when signing failed, so old content cannot be mistaken for a new
    // request.
    bd->data.clear();
    if (ok) bd->data.append(der.getData(), der.getSize());
  }
  if (ok) {
    m_der.clear();
    m_der.append(der.getData(), der.getSize());
  }
  logSuccessFailure(ok);
  return ok;
}

// Splits a request into subject and attributes without checking the signature. Every failing
// return comes before the first member is assigned, so a malformed request leaves the object as it
// was.
bool ClsCsr::loadCsrDer(const DataBuffer& der, LogBase& log) {
  LogContextExitor ctx(log, "loadCsrXml");
  DerTlv req, cri, version, name, spki, attrs, rdn;
  if (!derParseWhole(der.getData(), der.getSize(), req) || req.tag != kDerSequence) {
    log.logError("Failed to decode DER.");
    return false;
  }
  DerReader r(req);
  if (!r.expect(kDerSequence, cri)) {
    log.logError("Failed to decode DER.");
    return false;
  }
  DerReader c(cri);
  if (!c.expect(kDerInteger, version) || !c.expect(kDerSequence, name) || !c.expect(kDerSequence, spki)) {
    log.logError("Invalid CSR: no subject Name.");
    return false;
  }
  std::vector<Attr> subject;
  DerReader n(name);
  while (n.next(rdn)) {
    DerReader set(rdn);
    DerTlv atv, type, value;
    // Takes the first attribute of each SET, matching appendAttribute, which writes one per SET.
    // The value keeps its original tag, so signing again encodes it with the same string type.
    if (!set.next(atv)) continue;
    DerReader a(atv);
    if (!a.expect(kDerOid, type) || !a.next(value)) continue;
    subject.push_back({derOidText(type), value.tag, std::string(reinterpret_cast<const char*>(value.p), value.len)});
  }
  m_subject = std::move(subject);
  m_loadedAttributes.clear();
  // The attributes are optional to this reader; they were cleared just before, so those of an
  // earlier request cannot carry over.
  if (c.expect(0xA0, attrs)) {
    m_loadedAttributes.append(attrs.p, attrs.len);
    if (m_loadedAttributes.getSize()) log.logInfo("Found PKCS9 extensions..");
  }
  m_der.clear();
  m_der.append(der.getData(), der.getSize());
  return true;
}

bool ClsCsr::LoadCsrPem(XString& pem) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadCsrPem");
  LogContextExitor inner(m_log, "loadCsrPem");
  std::string text = pem.getUtf8();
  // The first PEM block in the text must be the request. The search for the end marker starts
  // after the header line, and the base64 body lies between the two.
  size_t begin = text.find("-----BEGIN");
  size_t bodyStart = begin == std::string::npos ? std::string::npos : text.find('\n', begin);
  size_t end = bodyStart == std::string::npos ? std::string::npos : text.find("-----END", bodyStart);
  // The npos tests must come first, since compare throws when its start lies beyond the text. The
  // lengths 35 and 39 cover each marker in full, including the closing dashes.
  if (begin == std::string::npos || bodyStart == std::string::npos || end == std::string::npos ||
      (text.compare(begin, 35, "-----BEGIN CERTIFICATE REQUEST-----") != 0 &&
       text.compare(begin, 39, "-----BEGIN NEW CERTIFICATE REQUEST-----") != 0)) {
    m_log.logError("No CERTIFICATE REQUEST PEM block found.");
    return false;
  }
  DataBuffer der;
  if (!decodeBase64(text.data() + bodyStart, static_cast<uint32_t>(end - bodyStart), der) || der.getSize() == 0) {
    m_log.logError("Failed to decode base64.");
    return false;
  }
  return loadCsrDer(der, m_log);
}

// Checks the request's signature with the public key it contains, which shows that the requester
// held the private key. It says nothing about whether the subject is true.
bool ClsCsr::VerifyCsr() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "VerifyCsr");
  LogContextExitor inner(m_log, "verifyCsr");
  bool ok = false;
  DerTlv req, cri, sigAlg, sigBits, version, name, spki;
  if (m_der.getSize() == 0) {
    m_log.logError("No CSR has been loaded.");
  } else if (!derParseWhole(m_der.getData(), m_der.getSize(), req) || req.tag != kDerSequence) {
    m_log.logError("Invalid CSR ASN.1. Must have 3 SEQUENCE children.");
  } else {
    DerReader r(req);
    // The bit string needs at least two bytes, the unused-bits count and one byte of signature.
    if (!r.expect(kDerSequence, cri) || !r.expect(kDerSequence, sigAlg) || !r.expect(kDerBitString, sigBits) ||
        sigBits.len < 2) {
      m_log.logError("Invalid CSR ASN.1. Must have 3 SEQUENCE children.");
    } else {
      DerReader c(cri);
      if (!c.expect(kDerInteger, version) || !c.expect(kDerSequence, name) || !c.expect(kDerSequence, spki)) {
        m_log.logError("Invalid CSR. No public key bits found.");
      } else {
        bool valid = false;
        // The signed data is the whole TLV of the info part, taken from the stored bytes and not
        // encoded again. The signature is passed without its leading unused-bits byte. The result
        // needs both a completed check and a matching signature.
        bool examined = verifyWithSpki(spki, sigAlg, cri.tlv, cri.tlvLen, sigBits.p + 1, sigBits.len - 1, valid,
                                       m_log);
        ok = examined && valid;
        m_log.logInfo(ok ? "Signature verified." : "Signature does not match.");
      }
    }
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCsr::GetPublicKey(ClsPublicKey* key) {
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "GetPublicKey");
  DerTlv req, cri, version, name, spki;
  if (!key) return false;
  if (m_der.getSize() == 0) {
    m_log.logError("No CSR is loaded.");
    return false;
  }
  if (!derParseWhole(m_der.getData(), m_der.getSize(), req)) return false;
  DerReader r(req);
  if (!r.expect(kDerSequence, cri)) return false;
  DerReader c(cri);
  if (!c.expect(kDerInteger, version) || !c.expect(kDerSequence, name) || !c.expect(kDerSequence, spki)) {
    m_log.logError("Failed to get the public key bits.");
    return false;
  }
  DataBuffer der;
  // Copies the key structure with its header, since the loader gets it as a DER document of its
  // own.
  der.append(spki.tlv, spki.tlvLen);
  if (!key->loadAnyDer(der, m_log)) {
    m_log.logError("Failed to load DER.");
    return false;
  }
  return true;
}

}  // namespace varnok
