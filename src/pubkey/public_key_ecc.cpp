// The container's view of the ECC key object, and the ECC key texts: the
// XML forms, JWK, raw hex, the SSH public-key blob and private section, and
// the SSH fingerprint.
#include "pubkey/public_key_ecc.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"
#include "pubkey/ecc_key.h"
#include "pubkey/key_base.h"
#include "pubkey/public_key.h"
#include "pubkey/simple_xml.h"
#include "pubkey/ssh_wire.h"
#include "text/text_ops.h"

namespace varnok {

// The delete sits in this file because ecc_key.h is included here: deleting through a mere forward
// declaration of _vnEccKey would not run its destructor.
void deleteEccKey(_vnEccKey* key) {
  ecckey::deleteKey(key);
}

namespace ecckey {

namespace {

constexpr const char* kXmlDsig11Ns = "http://www.w3.org/2009/xmldsig11#";

// SSH curve identifiers (RFC 5656): the NIST prime curves by name, every
// other curve by its dotted OID.
struct SshCurve {
  const char* id;
  const char* oid;
};
constexpr SshCurve kSshCurves[] = {
    {"nistp256", "1.2.840.10045.3.1.7"}, {"nistp384", "1.3.132.0.34"},
    {"nistp521", "1.3.132.0.35"},        {"nistp224", "1.3.132.0.33"},
    {"nistp192", "1.2.840.10045.3.1.1"},
};

// A curve outside the table keeps its dotted OID: secp256k1 gives "1.3.132.0.10", not the older
// name that curveOfSshId still accepts.
void sshCurveId(const _vnEccKey& key, StringBuffer& out) {
  out.clear();
  for (const SshCurve& c : kSshCurves)
    if (key.m_curve.m_oid.equals(c.oid)) {
      out.append(c.id);
      return;
    }
  out.appendSb(key.m_curve.m_oid);
}

// The curve named by an SSH identifier: a NIST name, the earlier "nistk256"
// for secp256k1, or a dotted OID.
const char* curveOfSshId(const char* id) {
  // The result is either a literal or id itself, so it must not be used for longer than id lives.
  // An unknown name passes through unchanged and is left for loadSshPubKey to accept or refuse.
  for (const SshCurve& c : kSshCurves)
    if (std::strcmp(id, c.id) == 0) return c.oid;
  if (std::strcmp(id, "nistk256") == 0) return "1.3.132.0.10";
  return id;
}

// Writes v as exactly size bytes, with zeros in front where needed: with size 32, a 31-byte value
// becomes one zero byte and then the 31 bytes. A value longer than size is refused, not cut.
// addToSize runs only once the bytes have been written, so a failed conversion leaves out empty.
bool padded(const mp_int& v, uint32_t size, DataBuffer& out) {
  out.clear();
  if (mpIntByteCount(v) > size) return false;
  unsigned char* p = out.getAppendPtr(size);
  if (!p || !mpIntToFixedBytes(v, size, p)) return false;
  out.addToSize(size);
  return true;
}

bool appendB64UrlPadded(const mp_int& v, uint32_t size, StringBuffer& out) {
  DataBuffer b;
  b.setSecure(true);
  StringBuffer enc;
  enc.setSecure(true);
  return padded(v, size, b) && encodeDB(b, "base64url", enc) && out.appendSb(enc);
}

bool appendHexPadded(const mp_int& v, uint32_t size, StringBuffer& out) {
  DataBuffer b;
  b.setSecure(true);
  StringBuffer hex;
  hex.setSecure(true);
  return padded(v, size, b) && encodeDB(b, "hexlower", hex) && out.appendSb(hex);
}

// Uses a null log because some members are optional: an absent d just means a public key, and
// loadJwk itself logs the ones it requires.
bool jsonMember(ClsJsonObject& json, const char* name, StringBuffer& out) {
  LogNull nolog;
  return json.sbOfPath(name, out, nolog);
}

bool decodeB64Url(const StringBuffer& text, DataBuffer& out) {
  return appendEncoded(out, text.getString(), "base64url");
}

}  // namespace

_vnEccKey* newKey() {
  return _vnEccKey::createNewObject();
}
void deleteKey(_vnEccKey* key) {
  delete key;
}
bool isPrivate(const _vnEccKey& key) {
  return key.isPrivate();
}
int bitLength(const _vnEccKey& key) {
  return key.getCurveBits();
}
bool copy(const _vnEccKey& from, _vnEccKey& to, LogBase&) {
  return to.copyFrom(from);
}
_vnKeyBase& keyBase(_vnEccKey& key) {
  return key;
}

bool toPublicDer(const _vnEccKey& key, bool, DataBuffer& out, LogBase& log) {
  return key.toPublicKeyDer_shortFmt(out, log);
}

bool toPrivateDer(const _vnEccKey& key, bool sec1, DataBuffer& out, LogBase& log) {
  return sec1 ? key.toEccPkcs1PrivateKeyDer(out, log) : key.toEccPkcs8PrivateKeyDer(out, log);
}

bool toPublicPem(const _vnEccKey& key, bool, StringBuffer& out, LogBase& log) {
  return key.toEccPublicKeyPem(true, out, log);
}

bool toPrivatePem(const _vnEccKey& key, bool sec1, StringBuffer& out, LogBase& log) {
  return key.toEccPrivateKeyPem(sec1, out, log);
}

// The element body is the base64 of the SEC 1 private key DER, which is what loadXml reads back;
// the curve attribute is not consulted on loading.
bool toPrivateXml(const _vnEccKey& key, StringBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "toEccPrivateKeyXml");
  out.clear();
  out.setSecure(true);
  DataBuffer der;
  StringBuffer b64;
  b64.setSecure(true);
  if (!key.toEccPkcs1PrivateKeyDer(der, log) || !encodeDB(der, "base64", b64)) return false;
  out.append3("<ECCKeyValue curve=\"", key.m_curve.m_name.getString(), "\">");
  out.appendSb(b64);
  return out.append("</ECCKeyValue>");
}

bool toPublicXml(const _vnEccKey& key, StringBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "toEccPublicKeyXml");
  out.clear();
  DataBuffer der;
  StringBuffer b64, x, y;
  uint32_t size = key.m_curve.m_fieldSize;
  if (!key.toPublicKeyDer(der, log) || !encodeDB(der, "base64", b64) ||
      !appendHexPadded(key.m_point.x, size, x) || !appendHexPadded(key.m_point.y, size, y))
    return false;
  x.toUpperCase();
  y.toUpperCase();
  out.append3("<ECCPublicKey curve=\"", key.m_curve.m_name.getString(), "\" x=\"");
  out.append3(x.getString(), "\" y=\"", y.getString());
  out.append("\">");
  out.appendSb(b64);
  return out.append("</ECCPublicKey>");
}

bool toPublicXmlDSig(const _vnEccKey& key, StringBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "toEccPublicKeyXmlDSig");
  out.clear();
  DataBuffer point;
  StringBuffer b64;
  if (!exportEccPoint(key.m_point, key.m_curve.m_fieldSize, point, log) ||
      !encodeDB(point, "base64", b64))
    return false;
  out.append3("<ECKeyValue xmlns=\"", kXmlDsig11Ns, "\"><NamedCurve URI=\"urn:oid:");
  out.append3(key.m_curve.m_oid.getString(), "\" /><PublicKey>", b64.getString());
  return out.append("</PublicKey></ECKeyValue>");
}

// Two layouts are told apart by the PublicKey child. With it, the curve comes from the NamedCurve
// URI and the point from the child's text, as toPublicXmlDSig writes them. Without it, the text of
// root itself is taken as base64 DER, which covers the output of both toPrivateXml and
// toPublicXml.
bool loadXml(_vnEccKey& key, const XmlElem& root, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyXml");
  key.clearEccKey();
  if (const XmlElem* pub = root.findChild("*:PublicKey")) {
    const XmlElem* curve = root.findChild("*:NamedCurve");
    const std::string* uri = curve ? curve->attr("URI") : nullptr;
    if (!uri) {
      log.logError("The NamedCurve URI is missing.");
      return false;
    }
    std::string name = *uri;
    // Strips the 8 characters of the prefix: "urn:oid:1.3.132.0.34" becomes "1.3.132.0.34". A URI
    // without the prefix is used as it stands.
    if (name.rfind("urn:oid:", 0) == 0) name.erase(0, 8);
    DataBuffer point;
    if (!appendEncoded(point, pub->text.c_str(), "base64")) return false;
    return key.loadSshPubKey(name.c_str(), point.getData(), point.getSize(), log);
  }
  DataBuffer der;
  der.setSecure(true);
  std::string text = root.text;
  bool ok = appendEncoded(der, text.c_str(), "base64");
  std::fill(text.begin(), text.end(), '\0');
  return ok && key.loadEccDer(der.getData(), der.getSize(), log);
}

// The thumbprint form moves kty behind crv, giving {"crv":"P-256","kty":"EC","x":...}. A JWK
// thumbprint is a hash of this exact text, so neither the member order nor the absence of spaces
// may change.
bool toPublicJwk(const _vnEccKey& key, bool thumbprintForm, StringBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "toEccPublicKeyJwk");
  out.clear();
  uint32_t size = key.m_curve.m_fieldSize;
  const char* crv = key.m_curve.getJwkCrv();
  out.append(thumbprintForm ? "{\"crv\":\"" : "{\"kty\":\"EC\",\"crv\":\"");
  out.append(crv);
  out.append(thumbprintForm ? "\",\"kty\":\"EC\",\"x\":\"" : "\",\"x\":\"");
  bool ok = appendB64UrlPadded(key.m_point.x, size, out) && out.append("\",\"y\":\"") &&
            appendB64UrlPadded(key.m_point.y, size, out) && out.append("\"}");
  // An empty crv means that the curve has no JWK name. The text built so far is then discarded and
  // the call fails, without a log entry of its own.
  if (!ok || !*crv) out.clear();
  return ok && *crv;
}

bool toPrivateJwk(const _vnEccKey& key, StringBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "toEccPrivateKeyJwk");
  out.clear();
  out.setSecure(true);
  uint32_t size = key.m_curve.m_fieldSize;
  const char* crv = key.m_curve.getJwkCrv();
  out.append3("{\"kty\":\"EC\",\"crv\":\"", crv, "\",\"x\":\"");
  bool ok = appendB64UrlPadded(key.m_point.x, size, out) && out.append("\",\"y\":\"") &&
            appendB64UrlPadded(key.m_point.y, size, out) && out.append("\",\"d\":\"") &&
            appendB64UrlPadded(key.k, size, out) && out.append("\"}");
  if (!ok || !*crv) out.clear();
  return ok && *crv;
}

// Makes the key private with the scalar already in k, keeping it only when k
// gives the public point it was loaded with; else logs `mismatch` and empties it.
static bool becomePrivate(_vnEccKey& key, const char* mismatch, LogBase& log) {
  key.m_keyType = _vnEccKey::kPrivate;
  // genPubKey replaces m_point with the point computed from k, so the loaded one has to be saved
  // before the call. Without the comparison, one key's scalar could be paired with another key's
  // point, and its signatures would not verify under that point.
  _vnEccPoint stored;
  stored.copyPoint(key.m_point);
  if (!key.genPubKey(log) || mpIntCompare(stored.x, key.m_point.x) != 0 ||
      mpIntCompare(stored.y, key.m_point.y) != 0) {
    log.logError(mismatch);
    key.clearEccKey();
    return false;
  }
  return true;
}

bool loadJwk(_vnEccKey& key, ClsJsonObject& jwk, LogBase& log) {
  LogContextExitor ctx(log, "loadAnyJwk");
  key.clearEccKey();
  StringBuffer crv, x, y, d;
  d.setSecure(true);
  if (!jsonMember(jwk, "crv", crv)) {
    log.logError("JWK crv member in ECC key is missing");
    return false;
  }
  if (!key.m_curve.loadCurveByName(crv.getString(), log)) {
    log.logError("Invalid ECC curve name");
    log.logDataSb("crv", crv);
    return false;
  }
  DataBuffer point, xb, yb, db;
  db.setSecure(true);
  uint32_t size = key.m_curve.m_fieldSize;
  // Short coordinates are accepted and padded below. Longer ones must be refused here, since size
  // - xb.getSize() is unsigned and would wrap to a huge padding count.
  if (!jsonMember(jwk, "x", x) || !jsonMember(jwk, "y", y) || !decodeB64Url(x, xb) ||
      !decodeB64Url(y, yb) || xb.getSize() > size || yb.getSize() > size) {
    log.logError("The JWK x and y members are missing or malformed.");
    return false;
  }
  // Builds the uncompressed point: the byte 4, then x and y, each filled with leading zeros to the
  // field size. For a 32-byte field, an x of 31 bytes gets one zero, and the whole is 1 + 32 + 32
  // = 65 bytes.
  point.appendChar(4);
  point.appendCharN(0, size - xb.getSize());
  point.appendDb(xb);
  point.appendCharN(0, size - yb.getSize());
  point.appendDb(yb);
  _vnEccCurve curve;
  curve.copyCurve(key.m_curve);
  if (!key.m_point.loadEccPoint(point.getData(), point.getSize(), curve, log)) {
    log.logError("Failed to load ECC point");
    return false;
  }
  if (!jsonMember(jwk, "d", d)) return true;
  if (!decodeB64Url(d, db) || !mpIntFromUnsignedBytes(key.k, db.getData(), db.getSize())) {
    log.logError("The JWK d member is malformed.");
    return false;
  }
  return becomePrivate(key, "The JWK public point does not belong to the private key.", log);
}

// A public key still succeeds and gives zeros as the private text, 64 digits for a 32-byte field.
// The public text is 04, x and y, so 2 + 64 + 64 = 130 digits. Both outputs are appended to.
bool rawHex(const _vnEccKey& key, StringBuffer& privateHex, StringBuffer& publicHex, LogBase&) {
  uint32_t size = key.m_curve.m_fieldSize;
  privateHex.setSecure(true);
  mp_int zero;
  bool ok = appendHexPadded(key.isPrivate() ? key.k : zero, size, privateHex);
  publicHex.append("04");
  return ok && appendHexPadded(key.m_point.x, size, publicHex) &&
         appendHexPadded(key.m_point.y, size, publicHex);
}

// Appends to out, which getKeyIdText has emptied. The coordinates are not padded to the field size
// here, so the text can be compared only with one built in the same way.
bool keyIdText(const _vnEccKey& key, StringBuffer& out, LogBase&) {
  DataBuffer xb, yb;
  StringBuffer x, y;
  if (!mpIntToUnsignedBytes(key.m_point.x, xb) || !mpIntToUnsignedBytes(key.m_point.y, yb) ||
      !encodeDB(xb, "base64", x) || !encodeDB(yb, "base64", y))
    return false;
  return out.append3(x.getString(), ",", y.getString());
}

bool sshTypeName(const _vnEccKey& key, StringBuffer& out) {
  StringBuffer id;
  sshCurveId(key, id);
  out.clear();
  return out.append2("ecdsa-sha2-", id.getString());
}

// Writes three length-prefixed strings in the fixed SSH order: type name, curve identifier, point.
// For nistp256 with a 65-byte point that is (4 + 19) + (4 + 8) + (4 + 65) = 104 bytes. The
// fingerprint is taken over these bytes, so any change here changes it.
bool sshPublicBlob(const _vnEccKey& key, DataBuffer& out, LogBase& log) {
  out.clear();
  StringBuffer type, id;
  DataBuffer point;
  sshCurveId(key, id);
  return sshTypeName(key, type) &&
         exportEccPoint(key.m_point, key.m_curve.m_fieldSize, point, log) &&
         sshAppendString(type.getString(), out) && sshAppendString(id.getString(), out) &&
         sshAppendString(point, out);
}

bool fingerprint(const _vnEccKey& key, StringBuffer& out, LogBase& log) {
  DataBuffer blob;
  StringBuffer type;
  if (!sshPublicBlob(key, blob, log) || !sshTypeName(key, type)) return false;
  // The size ssh-keygen shows: the bit length of the group order (521 for P-521).
  if (!sshMd5FingerprintLine(type.getString(), key.m_curve.orderBits(), blob, out)) return false;
  out.toLowerCase();
  return true;
}

// Appends after whatever out already holds and leaves out the type name, which loadSshPrivate
// expects as the first of the four strings in an openssh section. The caller has to write it
// beforehand.
bool sshPrivateFields(const _vnEccKey& key, DataBuffer& out, LogBase& log) {
  StringBuffer id;
  DataBuffer point;
  sshCurveId(key, id);
  return exportEccPoint(key.m_point, key.m_curve.m_fieldSize, point, log) &&
         sshAppendString(id.getString(), out) && sshAppendString(point, out) &&
         sshAppendMpInt(key.k, out);
}

bool loadSshPrivate(_vnEccKey& key, const char* curveName, const DataBuffer& point,
                    const DataBuffer& privBlob, SshPrivateForm form, LogBase& log) {
  LogContextExitor ctx(log, "loadPrivateFromPuttySsh");
  key.clearEccKey();
  if (!key.loadSshPubKey(curveOfSshId(curveName), point.getData(), point.getSize(), log)) {
    log.logError("Failed to load ECC point");
    return false;
  }
  // Without private bytes the load ends here as a public key, and the form is not looked at.
  if (privBlob.getSize() == 0) return true;
  uint32_t pos = 0;
  // The caller names the form: a PuTTY blob of P-521 (70 bytes with its
  // padding) is as long as a short openssh section.
  if (form == SshPrivateForm::PuttyMpint) {
    if (!sshReadMpInt(privBlob, pos, key.k, log)) {
      log.logError("Failed to parse private key mp_int");
      return false;
    }
  } else {
    // The section holds four strings in a row, and each has to be read to move pos to the next;
    // the scalar comes last. The point that becomePrivate compares with is the one passed in
    // separately and loaded above.
    StringBuffer longName, altName;
    DataBuffer embedded, scalar;
    scalar.setSecure(true);
    if (!sshReadString(privBlob, pos, longName, log)) {
      log.logError("no long curve name");
      return false;
    }
    if (!sshReadString(privBlob, pos, altName, log)) {
      log.logError("no alt curve name");
      return false;
    }
    if (!sshReadBinaryString(privBlob, pos, embedded, log)) {
      log.logError("no embedded ecc point");
      return false;
    }
    if (!sshReadBinaryString(privBlob, pos, scalar, log)) {
      log.logError("no private key within ecdsa private key blob");
      return false;
    }
    if (!mpIntFromUnsignedBytes(key.k, scalar.getData(), scalar.getSize())) {
      log.logError("Failed to parse private key bytes");
      return false;
    }
  }
  return becomePrivate(key, "The ECDSA public point does not belong to the private key.", log);
}

// Verifies with a copy, so the caller's const key is not changed. If the copy fails, valid keeps
// the value the caller gave it; verifyTls13Signature has set it to false beforehand.
bool verifyHash(const _vnEccKey& key, const unsigned char* hash, uint32_t hashLen,
                const DataBuffer& sig, bool& valid, LogBase& log) {
  _vnEccKey copyOfKey;
  if (!copyOfKey.copyFrom(key)) return false;
  return copyOfKey.eccVerifyHash(sig.getData(), sig.getSize(), hash, hashLen, valid, log);
}

bool loadAsn(_vnEccKey& key, Asn1* top, LogBase& log) {
  return key.loadAnyEccAsn(top, log);
}

bool loadPublicRaw(_vnEccKey& key, const DataBuffer& point, LogBase& log) {
  return key._loadEccPublicRaw(point.getData(), point.getSize(), log);
}

// A bare scalar does not say which curve it belongs to, so the caller has to state whether it is
// secp256k1.
bool loadPrivateRaw(_vnEccKey& key, const DataBuffer& scalar, bool secp256k1, LogBase& log) {
  return key.loadEccPrivateRaw(scalar.getData(), scalar.getSize(), secp256k1, log);
}

}  // namespace ecckey
}  // namespace varnok
