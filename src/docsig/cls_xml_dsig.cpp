/*
 * Offers XML signature checking and canonicalization as public calls. One XmlSigVerifier carries
 * the state between calls: methods lock the object, turn their arguments into UTF-8 text or plain
 * bytes, and store them in it or ask it for results. Keys, certificates and reference data
 * therefore have to be set before the verify call that needs them. Canonicalization stands apart,
 * building its own XmlCanon on each call and leaving the verifier alone. Key and XML objects are
 * returned with their reference, which the caller must release.
 */
#include "docsig/cls_xml_dsig.h"

#include <new>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_array.h"
#include "data/cls_string_builder.h"
#include "docsig/xml_canon.h"
#include "docsig/xml_dsig_verify.h"
#include "fileio/buffer_files.h"
#include "pkcs/vault_xml_cert_vault.h"
#include "pubkey/cls_public_key.h"
#include "text/text_ops.h"
#include "xml/cls_xml.h"

namespace varnok {

namespace {

std::string trimLower(XString& s) {
  std::string v = s.getUtf8();
  size_t a = v.find_first_not_of(" \t\r\n");
  size_t b = v.find_last_not_of(" \t\r\n");
  // A blank string gives npos for both ends, and substr would throw on that start, so it becomes
  // an empty string. " EXCL_C14N " becomes "excl_c14n".
  v = a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return v;
}

// Splits at spaces; double quotes and backslashes protect.
std::vector<std::string> splitPrefixList(const std::string& s) {
  std::vector<std::string> items;
  std::string cur;
  // have marks that an item has begun even if cur is empty, so a quoted empty string yields an
  // empty item while a run of spaces yields none.
  bool quoted = false, have = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      cur += s[++i];
      have = true;
    } else if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if ((c == ' ' || c == '\t' || c == '\r' || c == '\n') && !quoted) {
      if (have) items.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  // Also takes the last item when its closing quote is missing.
  if (have) items.push_back(cur);
  return items;
}

bool canonicalize(XString& xml, const char* fragmentId, XString& version,
                  const std::string* prefixList, int withComments, XString& out, LogBase& log) {
  out.clear();
  XmlCanon canon;
  // Any version other than excl_c14n, misspelled or empty ones included, selects plain C14N
  // without an error.
  bool exclusive = trimLower(version) == "excl_c14n";
  canon.canonMode = exclusive ? XmlCanon::kExclC14N : XmlCanon::kC14N;
  canon.withComments = withComments != 0;
  // The prefix list has a meaning only in exclusive mode and is ignored otherwise.
  if (exclusive && prefixList) canon.inclusivePrefixes = splitPrefixList(*prefixList);
  std::string result;
  const StringBuffer& sb = xml.getUtf8Sb();
  bool ok = canon.xmlCanonicalize(std::string_view(sb.getString(), sb.getSize()), fragmentId, 0,
                                  result, log);
  // Set on failure too, so the caller must go by the return value and not by whether out has text.
  out.setFromUtf8N(result.data(), static_cast<uint32_t>(result.size()));
  return ok;
}

}  // namespace

ClsXmlDSig* ClsXmlDSig::createNewCls() {
  return new (std::nothrow) ClsXmlDSig();
}

ClsXmlDSig::ClsXmlDSig() : m_v(std::make_unique<XmlSigVerifier>()) {}

ClsXmlDSig::~ClsXmlDSig() = default;

bool ClsXmlDSig::CanonicalizeXml(XString& xml, XString& version, int withComments, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(m_log, "CanonicalizeXml");
  // Passes no fragment id and no prefix list, so exclusive mode runs here with the default
  // inclusivePrefixes.
  return canonicalize(xml, nullptr, version, nullptr, withComments, out, m_log);
}

bool ClsXmlDSig::CanonicalizeFragment(XString& xml, XString& fragmentId, XString& version,
                                      XString& prefixList, int withComments, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(m_log, "CanonicalizeFragment");
  m_log.logData("fragmentId", fragmentId.getUtf8());
  m_log.logData("canonicalization", version.getUtf8());
  m_log.logData("prefixList", prefixList.getUtf8());
  std::string prefixes = prefixList.getUtf8();
  return canonicalize(xml, fragmentId.getUtf8(), version, &prefixes, withComments, out, m_log);
}

bool ClsXmlDSig::loadText(std::string text) {
  return m_v->load(std::move(text), m_log);
}

bool ClsXmlDSig::LoadSignature(XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadSignature");
  const StringBuffer& sb = xml.getUtf8Sb();
  return loadText(std::string(sb.getString(), sb.getSize()));
}

bool ClsXmlDSig::LoadSignatureSb(ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "LoadSignatureSb");
  if (!checkObjectArg(sb, m_log)) return false;
  const StringBuffer& t = sb->text.getUtf8Sb();
  return loadText(std::string(t.getString(), t.getSize()));
}

bool ClsXmlDSig::LoadSignatureBd(ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "LoadSignatureBd");
  if (!checkObjectArg(bd, m_log)) return false;
  DataBuffer bytes;
  bytes.appendDb(bd->data);
  // Raw bytes may be in another encoding, unlike the text the other two loaders get, so they are
  // converted first. The conversion runs on a local buffer, not on bd's own.
  if (!convertXmlToUtf8(bytes, m_log)) return false;
  return loadText(std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize()));
}

bool ClsXmlDSig::VerifySignature(int verifyReferenceDigests) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "VerifySignature");
  bool ok = m_v->verifySignature(verifyReferenceDigests != 0, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlDSig::VerifyReferenceDigest(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "VerifyReferenceDigest");
  bool ok = m_v->verifyReference(index, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsXmlDSig::ReferenceUri(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(m_log, "ReferenceUri");
  std::string uri;
  bool ok = m_v->referenceUri(index, uri);
  // Written whether or not the index was found, so out never keeps the value it came in with.
  out.setFromUtf8N(uri.data(), static_cast<uint32_t>(uri.size()));
  return ok;
}

bool ClsXmlDSig::IsReferenceExternal(int index) {
  CritSecExitor lock(this);
  return m_v->isReferenceExternal(index);
}

bool ClsXmlDSig::SetPublicKey(ClsPublicKey* key) {
  CritSecPairExitor lock(this, key);
  LogContextExitor ctx(this, "SetPublicKey");
  if (!checkObjectArg(key, m_log)) return false;
  DataBuffer spki;
  bool ok;
  ok = key->m_pubKey.toPubKeyDer(false, spki, m_log);
  // A conversion that succeeds but gives no bytes is refused as well. explicitSpki is assigned
  // only after this check, so a refused key leaves the earlier one in force.
  if (!ok || spki.getSize() == 0) {
    m_log.logError("The public key is empty.");
    return false;
  }
  m_v->explicitSpki.assign(reinterpret_cast<const char*>(spki.getData()), spki.getSize());
  logSuccessFailure(true);
  return true;
}

bool ClsXmlDSig::SetHmacKey(XString& key, XString& encoding) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetHmacKey");
  DataBuffer bytes;
  // Decoded into a local buffer first: a bad encoding or an empty key returns before the stored
  // key is touched.
  if (!decodeBinaryByName(key.getUtf8Sb(), encoding.getUtf8(), bytes, m_log) ||
      bytes.getSize() == 0) {
    m_log.logError("The HMAC key could not be decoded.");
    return false;
  }
  // The old key is cleared before the new bytes take its place.
  m_v->hmacKey.secureClear();
  m_v->hmacKey.takeData(bytes);
  m_v->haveHmacKey = true;
  logSuccessFailure(true);
  return true;
}

ClsPublicKey* ClsXmlDSig::GetPublicKey() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetPublicKey");
  DataBuffer spki;
  if (!m_v->keyInfoSpki(spki, m_log)) {
    m_log.logError("No public key in KeyInfo.");
    logSuccessFailure(false);
    return nullptr;
  }
  ClsPublicKey* key = ClsPublicKey::createNewCls();
  if (!key || !key->loadAnyDer(spki, m_log)) {
    // The new object holds a reference that nobody else will release when loading fails. The null
    // check covers a failed creation, which reaches this branch too.
    if (key) key->decRefCount();
    logSuccessFailure(false);
    return nullptr;
  }
  logSuccessFailure(true);
  return key;
}

ClsXml* ClsXmlDSig::GetKeyInfo() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetKeyInfo");
  std::string text = m_v->keyInfoText();
  if (text.empty()) {
    m_log.logError("The signature has no KeyInfo.");
    return nullptr;
  }
  ClsXml* xml = ClsXml::createNewCls();
  StringBuffer sb;
  sb.appendN(text.data(), static_cast<uint32_t>(text.size()));
  // Fails for a null object or text that does not parse; as in GetPublicKey, the reference is then
  // given back.
  if (!xml || !xml->loadXml(sb, true, m_log)) {
    if (xml) xml->decRefCount();
    return nullptr;
  }
  return xml;
}

bool ClsXmlDSig::GetCerts(ClsStringArray* out) {
  CritSecPairExitor lock(this, out);
  LogContextExitor ctx(this, "GetCerts");
  if (!checkObjectArg(out, m_log)) return false;
  auto certs = m_v->signerFirstCertificates(m_log);
  // out is not emptied first, so certificates are added after whatever strings it already holds.
  for (const std::string& c : certs) out->appendUtf8(c.c_str());
  bool ok = !certs.empty();
  if (!ok) m_log.logError("The signature's KeyInfo holds no certificate.");
  logSuccessFailure(ok);
  return ok;
}

namespace {
// Reference data slots are 0..100.
constexpr int kMaxRefIndex = 100;
// Guards the slot index for the three SetRefData methods and logs it in either case. Both ends are
// allowed: 0 and 100 pass, -1 and 101 do not.
bool refIndexOk(int index, LogBase& log) {
  log.logDataInt("index", index);
  if (index >= 0 && index <= kMaxRefIndex) return true;
  log.logError("The reference index must be from 0 to 100.");
  return false;
}
}  // namespace

bool ClsXmlDSig::SetRefDataBd(int index, ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "SetRefDataBd");
  // Both checks come before refData is indexed or bd is read.
  if (!refIndexOk(index, m_log) || !checkObjectArg(bd, m_log)) return false;
  DataBuffer data;
  data.appendDb(bd->data);
  // Replaces the slot's whole content, so a second call for the same index wins.
  m_v->refData[index].assign(reinterpret_cast<const char*>(data.getData()), data.getSize());
  return true;
}

bool ClsXmlDSig::SetRefDataFile(int index, XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetRefDataFile");
  if (!refIndexOk(index, m_log)) return false;
  DataBuffer data;
  // Read into a local buffer, so a file that cannot be loaded leaves the slot as it was.
  if (!loadFileX(data, path, m_log)) return false;
  m_v->refData[index].assign(reinterpret_cast<const char*>(data.getData()), data.getSize());
  return true;
}

bool ClsXmlDSig::SetRefDataSb(int index, ClsStringBuilder* sb, XString& charset) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "SetRefDataSb");
  if (!refIndexOk(index, m_log) || !checkObjectArg(sb, m_log)) return false;
  DataBuffer data;
  {
    // Digests are taken over bytes, so the charset has to be the one the signer used: é is two
    // bytes in UTF-8 but one in windows-1252, and the digests differ.
    if (!stringToCharsetNameBytes(charset.getUtf8(), sb->text, data, false, false, m_log))
      return false;
  }
  m_v->refData[index].assign(reinterpret_cast<const char*>(data.getData()), data.getSize());
  return true;
}

bool ClsXmlDSig::UseCertVault(ClsXmlCertVault* vault) {
  CritSecPairExitor lock(this, vault);
  LogContextExitor ctx(this, "UseCertVault");
  std::vector<CertPtr> certs;
  // The && keeps certsOf from running when the argument check fails.
  bool ok = checkObjectArg(vault, m_log) && ClsXmlCertVault::certsOf(vault, certs, m_log);
  if (ok) {
    // Replaces the certificates of an earlier vault instead of adding to them; a failed call keeps
    // the earlier ones.
    m_v->vaultCerts = certs;
    m_log.logDataInt("numCerts", static_cast<int>(certs.size()));
  }
  logSuccessFailure(ok);
  return ok;
}

void ClsXmlDSig::get_ExternalRefDirs(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_v->externalRefDirs.c_str());
}

void ClsXmlDSig::put_ExternalRefDirs(XString& v) {
  CritSecExitor lock(this);
  m_v->externalRefDirs = v.getUtf8();
}

bool ClsXmlDSig::get_IgnoreExternalRefs() {
  CritSecExitor lock(this);
  return m_v->ignoreExternalRefs;
}

void ClsXmlDSig::put_IgnoreExternalRefs(bool b) {
  CritSecExitor lock(this);
  m_v->ignoreExternalRefs = b;
}

int ClsXmlDSig::get_NumReferences() {
  CritSecExitor lock(this);
  return m_v->numReferences();
}

int ClsXmlDSig::get_NumSignatures() {
  CritSecExitor lock(this);
  return m_v->numSignatures();
}

int ClsXmlDSig::get_RefFailReason() {
  CritSecExitor lock(this);
  return m_v->refFailReason;
}

int ClsXmlDSig::get_Selector() {
  CritSecExitor lock(this);
  return m_v->selector;
}

void ClsXmlDSig::put_Selector(int v) {
  CritSecExitor lock(this);
  int n = m_v->numSignatures();
  // Clamps instead of failing: with 3 signatures, 5 becomes 2 and -1 becomes 0. While there are no
  // signatures any value becomes 0, so the selector has to be set after loading.
  m_v->selector = n == 0 ? 0 : v < 0 ? 0 : v >= n ? n - 1 : v;
}

}  // namespace varnok
