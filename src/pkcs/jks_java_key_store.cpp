/*
 * Keeps a Java key store in memory as three lists in m_store: private keys with their certificate
 * chains, trusted certificates, and sealed secret keys. The lists are filled from store bytes, a
 * JWK set, a PFX or single objects, and leave again as store bytes, JWK text, PEM or PFX. Private
 * and secret keys stay protected inside the lists and are opened with the caller's password on
 * request. Public methods take the object lock and open a log context, then lean on lower-case
 * helpers such as privateKeyAt and addJksPrivateKey, which take no lock and so need the caller to
 * hold it.
 */
#include "pkcs/jks_java_key_store.h"

#include <cctype>
#include <ctime>
#include <new>

#include "certs/certificate.h"
#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "certs/varnok_x509.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "pkcs/cls_pem.h"
#include "pkcs/cls_pfx.h"
#include "pubkey/cls_private_key.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Declares two locals, so it fits once per scope and must not be the body of an unbraced if. The
// lock is declared first and therefore destroyed last, which means the log context closes while
// the object is still held.
#define VN_FRAME(name)      \
  CritSecExitor lock(this); \
  LogContextExitor ctx(this, name)

// Narrows a half-open range [a, b) from both ends. For "  ab " it stops at a=2, b=4 and returns
// "ab". Text that is all blanks ends with a equal to b and gives an empty string. The unsigned
// char casts matter because isspace is undefined for negative values, which bytes above 0x7F
// become where char is signed.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Folds byte by byte, so in the default C locale only A to Z change and the bytes of multi-byte
// UTF-8 characters pass through. findAlias depends on this for its case-insensitive match.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Returns null when the bytes do not parse as a certificate, so callers must test the result
// before use.
CertPtr certFromDer(const std::string& der, LogBase& log) {
  DataBuffer d;
  d.append(der.data(), static_cast<uint32_t>(der.size()));
  X509Ptr x = VarnokX509::loadDer(d, log);
  if (!x) return nullptr;
  return std::make_shared<Certificate>(x);
}

// The string serves as a byte container: its length is passed explicitly because DER may hold zero
// bytes. The result must not be treated as C text.
std::string derOf(const Certificate& c) {
  const DataBuffer& d = c.x509().der();
  return std::string(reinterpret_cast<const char*>(d.getData()), d.getSize());
}

// A text of the JSON rules: quotes, backslashes and control characters escaped.
void appendJsonString(const std::string& s, StringBuffer& out) {
  out.appendChar('"');
  // Reading each byte as unsigned keeps UTF-8 bytes of 0x80 and above out of the control-character
  // branch; as signed values they would be negative and count as below 0x20.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.appendChar('\\');
      out.appendChar(static_cast<char>(c));
    } else if (c < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out.append("\\u00");
      out.appendChar(kHex[c >> 4]);
      out.appendChar(kHex[c & 15]);
    } else {
      out.appendChar(static_cast<char>(c));
    }
  }
  out.appendChar('"');
}

}  // namespace

// With the nothrow form a failed allocation gives null instead of an exception, so the caller has
// to check the pointer.
ClsJavaKeyStore* ClsJavaKeyStore::createNewCls() { return new (std::nothrow) ClsJavaKeyStore(); }

// The class id is what trustedCertsOf compares before it casts a ClsBase pointer to this type, so
// it must be set for each instance.
ClsJavaKeyStore::ClsJavaKeyStore() { m_classId = kClassId; }

ClsJavaKeyStore::~ClsJavaKeyStore() = default;

void ClsJavaKeyStore::resetContent() {
  CritSecExitor lock(this);
  m_store.clear();
}

// Milliseconds since the epoch, but in whole-second steps: 1700000000 becomes 1700000000000. The
// widening comes before the multiplication so that a 32-bit time_t cannot overflow. Entries made
// within the same second share a date.
int64_t ClsJavaKeyStore::nowMs() { return static_cast<int64_t>(std::time(nullptr)) * 1000; }

// Takes the lock even when called from jwkSetText or GetSecretKey, which already hold it, so the
// lock has to be re-entrant for one thread.
int ClsJavaKeyStore::get_NumSecretKeys() {
  CritSecExitor lock(this);
  return static_cast<int>(m_store.secretKeys.size());
}

// ---------------------------------------------------------------------------
// Loading and writing

// A load that fails leaves the store empty: entries read before a wrong
// password or a damaged entry is found are not trusted.
bool ClsJavaKeyStore::loadBytes(XString& password, const DataBuffer& data) {
  password.setSecureX(true);
  bool ok = m_store.load(password.getUtf8(), data.getData(), data.getSize(), m_log);
  if (!ok) m_store.clear();
  return ok;
}

bool ClsJavaKeyStore::LoadFile(XString& password, XString& path) {
  VN_FRAME("LoadFile");
  m_log.logDataX("path", path);
  DataBuffer data;
  bool ok = loadFileX(data, path, m_log) && loadBytes(password, data);
  // Needed besides the clear in loadBytes: when the file cannot be read, && skips loadBytes, and
  // the entries of an earlier load would otherwise remain.
  if (!ok) m_store.clear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsJavaKeyStore::LoadBinary(XString& password, DataBuffer& data) {
  VN_FRAME("LoadFile");
  m_log.logDataUint32("dataLen", data.getSize());
  bool ok = loadBytes(password, data);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJavaKeyStore::LoadBd(XString& password, ClsBinData* bd) {
  // Both objects are locked for the whole call, so the bytes in bd cannot change under the parser
  // through another locked call. VN_FRAME then locks this object a second time on the same thread.
  CritSecPairExitor argLock(this, bd);
  VN_FRAME("LoadBd");
  bool ok = false;
  if (bd) {
    m_log.logDataUint32("dataLen", bd->data.getSize());
    ok = loadBytes(password, bd->data);
  }
  // Covers a null bd, where loadBytes never ran and had no chance to empty the store.
  if (!ok) m_store.clear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsJavaKeyStore::LoadEncoded(XString& password, XString& encoded, XString& encoding) {
  VN_FRAME("LoadFile");
  m_log.logDataUint32("encodedStrLen", encoded.getSizeUtf8());
  m_log.logDataX("encoding", encoding);
  DataBuffer data;
  bool ok = appendEncoded(data, encoded.getUtf8(), encoding.getUtf8());
  if (!ok) m_log.logError("Invalid encoded data.");
  // Undecodable text never reaches the parser, because ok is tested first. The clear that follows
  // handles that case, as loadBytes clears only after its own failure.
  ok = ok && loadBytes(password, data);
  if (!ok) m_store.clear();
  logSuccessFailure(ok);
  return ok;
}

// The store is first serialized in full to a buffer, and the file is touched only if that worked,
// so a failed write step leaves an existing file as it was.
bool ClsJavaKeyStore::ToFile(XString& password, XString& path) {
  VN_FRAME("ToFile");
  password.setSecureX(true);
  m_log.logDataX("outPath", path);
  DataBuffer out;
  bool ok =
      m_store.write(password.getUtf8(), out, m_log) && saveToFileUtf8(out, path.getUtf8(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJavaKeyStore::ToBinary(XString& password, DataBuffer& out) {
  VN_FRAME("ToBinary");
  password.setSecureX(true);
  bool ok = m_store.write(password.getUtf8(), out, m_log);
  logSuccessFailure(ok);
  return ok;
}

// The output is emptied at the start and filled only when both serializing and encoding succeed,
// so a false result comes with an empty string rather than old or partial text.
bool ClsJavaKeyStore::ToEncodedString(XString& password, XString& encoding, XString& out) {
  VN_FRAME("ToEncodedString");
  password.setSecureX(true);
  m_log.logDataX("encoding", encoding);
  out.clear();
  DataBuffer bytes;
  StringBuffer text;
  bool ok =
      m_store.write(password.getUtf8(), bytes, m_log) && encodeDB(bytes, encoding.getUtf8(), text);
  if (ok) out.setFromSbUtf8(text);
  logSuccessFailure(ok);
  return ok;
}

// Builds the text in a local through jwkSetText, which holds this object's lock and returns before
// the builder is touched. Only the presence of the builder is passed on, so a null one is refused
// before any key is opened.
bool ClsJavaKeyStore::ToJwkSet(XString& password, ClsStringBuilder* sb) {
  XString text;
  text.setSecureX(true);
  if (!jwkSetText(password, sb != nullptr, text)) return false;
  // The set goes to the builder under its lock alone, after this object's frame.
  giveTextTo(sb, text, true);
  return true;
}

// Appends one JSON object per key: first the private keys, extended with kid and x5c, then the
// secret keys as "oct" elements. The password has to open both kinds. Private keys that it does
// not open are left out of the set.
bool ClsJavaKeyStore::jwkSetText(XString& password, bool haveSb, XString& out) {
  VN_FRAME("ToJwkSet");
  password.setSecureX(true);
  if (!haveSb) return false;
  StringBuffer json("{\"keys\":[");
  // Commas depend on this flag and not on the loop index, since entries can be skipped. It is
  // shared by both loops, so the first secret key gets a comma only if some private key was
  // written before it.
  bool first = true;
  m_log.logDataInt("numPrivateKeys", get_NumPrivateKeys());
  for (int i = 0; i < get_NumPrivateKeys(); ++i) {
    ClsPrivateKey* key = privateKeyAt(password, i);
    if (!key) continue;
    StringBuffer jwk;
    const bool got = key->getJwk(jwk, m_log);
    key->decRefCount();
    // The last character must be the closing brace because the next step cuts it off to add
    // members. The length test comes first so that an empty text is not indexed at length minus
    // one.
    if (!got || jwk.length() < 2 || jwk.getString()[jwk.length() - 1] != '}') continue;
    const JksPrivateKey& e = *m_store.privateKeys[static_cast<size_t>(i)];
    StringBuffer element;
    // Reopens the object by copying all but its brace. From {"kty":"EC"} with alias "a" the
    // element grows to {"kty":"EC","kid":"a","x5c":["..."]}, where the closing "]}" below puts the
    // brace back.
    element.appendN(jwk.getString(), jwk.length() - 1);
    const std::string alias = trim(e.alias);
    if (!alias.empty()) {
      element.append(",\"kid\":");
      appendJsonString(alias, element);
    }
    element.append(",\"x5c\":[");
    for (size_t k = 0; k < e.chain.size(); ++k) {
      DataBuffer der;
      der.append(e.chain[k].data(), static_cast<uint32_t>(e.chain[k].size()));
      StringBuffer b64;
      // JWK wants plain base64 for the certificates in x5c, while the k member of a secret key
      // further down uses base64url. The two encodings are not interchangeable.
      encodeDB(der, "base64", b64);
      if (k) element.appendChar(',');
      appendJsonString(b64.getString(), element);
    }
    element.append("]}");
    if (!first) json.appendChar(',');
    json.append(element.getString());
    first = false;
  }
  m_log.logDataInt("numSecretKeys", get_NumSecretKeys());
  DataBuffer pw;
  pw.setSecure(true);
  pw.append(password.getUtf8(), password.getSizeUtf8());
  for (const auto& e : m_store.secretKeys) {
    DataBuffer key;
    std::string alg;
    if (!e->unsealKey(pw, key, alg, m_log)) break;
    StringBuffer k;
    encodeDB(key, "base64url", k);
    StringBuffer element("{\"kty\":\"oct\",\"alg\":");
    appendJsonString(alg, element);
    element.append(",\"k\":");
    appendJsonString(k.getString(), element);
    // This text is the secret key itself in another spelling, so it is wiped as soon as element
    // holds a copy; element and json are wiped in turn after they have been copied onward.
    k.secureClear();
    if (!e->alias.empty()) {
      element.append(",\"kid\":");
      appendJsonString(e->alias, element);
    }
    element.appendChar('}');
    if (!first) json.appendChar(',');
    json.append(element.getString());
    element.secureClear();
    first = false;
  }
  json.append("]}");
  out.appendUtf8(json.getString());
  json.secureClear();
  logSuccessFailure(true);
  return true;
}

// Copies private keys with their chains first, then trusted certificates. An entry whose key does
// not open or whose certificate does not parse is skipped, while a refused add clears go and ends
// both loops. The caller receives the new object and must release it.
ClsPem* ClsJavaKeyStore::ToPem(XString& password) {
  password.setSecureX(true);
  VN_FRAME("ToPem");
  ClsPem* pem = ClsPem::createNewCls();
  if (pem) {
    bool go = true;
    for (int i = 0; go && i < get_NumPrivateKeys(); ++i) {
      ClsPrivateKey* key = privateKeyAt(password, i);
      // The chain is built only once the key has opened. Each pointer that was obtained carries
      // its own reference, so both are released below whether or not the pair was added.
      ClsCertChain* chain = key ? certChainAt(i) : nullptr;
      if (key && chain) go = pem->AddPrivateKey2(key, chain);
      if (key) key->decRefCount();
      if (chain) chain->decRefCount();
    }
    for (int i = 0; go && i < get_NumTrustedCerts(); ++i) {
      ClsCert* cert = trustedCertAt(i);
      if (!cert) continue;
      go = pem->AddCert(cert, 0);
      cert->decRefCount();
    }
  }
  logSuccessFailure(pem != nullptr);
  return pem;
}

// Follows the same path as ToPem with a PFX as the target: keys with chains first, trusted
// certificates second, and the first refused add stops the copying.
ClsPfx* ClsJavaKeyStore::ToPfx(XString& password) {
  password.setSecureX(true);
  VN_FRAME("ToPfx");
  ClsPfx* pfx = ClsPfx::createNewCls();
  if (pfx) {
    bool go = true;
    for (int i = 0; go && i < get_NumPrivateKeys(); ++i) {
      ClsPrivateKey* key = privateKeyAt(password, i);
      ClsCertChain* chain = key ? certChainAt(i) : nullptr;
      if (key && chain) go = pfx->AddPrivateKey(key, chain);
      if (key) key->decRefCount();
      if (chain) chain->decRefCount();
    }
    for (int i = 0; go && i < get_NumTrustedCerts(); ++i) {
      ClsCert* cert = trustedCertAt(i);
      if (!cert) continue;
      go = pfx->AddCert(cert, 0);
      cert->decRefCount();
    }
  }
  logSuccessFailure(pfx != nullptr);
  return pfx;
}

// Adds a private-key entry for each certificate in the PFX that has a key, plus a trusted entry
// for that same certificate under its lower-cased subject name. The first failing key ends the
// loop. A PFX without such certificates adds nothing and still succeeds.
bool ClsJavaKeyStore::AddPfx(ClsPfx* pfx, XString& alias, XString& password) {
  CritSecPairExitor argLock(this, pfx);
  password.setSecureX(true);
  VN_FRAME("AddPfx");
  LogContextExitor inner(m_log, "addPfx");
  if (!pfx) {
    logSuccessFailure(false);
    return false;
  }
  std::vector<CertPtr> certs;
  {
    for (const auto& c : pfx->pkcs12().certs()) certs.push_back(c->cert);
    m_log.logDataInt("numPfxCerts", pfx->pkcs12().numCerts());
    m_log.logDataInt("numPfxPrivateKeys", pfx->pkcs12().numPrivateKeys());
  }
  int added = 0;
  bool ok = true;
  XString noAlias;
  for (const CertPtr& c : certs) {
    LogContextExitor cctx(m_log, "certWithinPfx");
    m_log.logData("certSubjectDN", c->x509().dnValueText(true).c_str());
    if (!c->hasPrivateKey()) continue;
    m_log.logInfo("has private key...");
    ClsCert* cert = ClsCert::createFromCert(c, m_log);
    if (!cert) continue;
    // Offers all certificates of the PFX as sources, so addJksPrivateKey can find issuers that
    // travel in the same PFX when it builds the chain.
    for (const CertPtr& other : certs) cert->getSources()->addCertificate(other, m_log);
    // Only the first key added gets the caller's alias. Later ones are passed an empty alias,
    // which makes addJksPrivateKey derive a name from the certificate and keeps one alias from
    // being given to several keys.
    ok = addJksPrivateKey(cert, added == 0 ? alias : noAlias, password);
    cert->decRefCount();
    if (!ok) break;
    ++added;
    auto t = std::make_unique<JksTrustedCert>();
    t->alias = lower(c->x509().dnValueText(true));
    t->date = nowMs();
    t->certType = "X.509";
    t->der = derOf(*c);
    m_store.trusted.push_back(std::move(t));
  }
  m_log.logDataInt("numCertsWithPrivateKeys", added);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Adding entries

bool ClsJavaKeyStore::addJksPrivateKey(ClsCert* cert, XString& aliasText, XString& password) {
  LogContextExitor ctx(m_log, "addJksPrivateKey");
  CertPtr c = cert->getCertificate();
  if (!c) return false;
  const VarnokX509& x = c->x509();
  std::string alias = trim(aliasText.getUtf8());
  if (alias.empty()) {
    StringBuffer part;
    if (x.getNamePart(true, "2.5.4.3", part)) alias = trim(part.getString());
    part.clear();
    if (alias.empty() && x.getNamePart(true, "1.2.840.113549.1.9.1", part))
      alias = trim(part.getString());
    part.clear();
    if (alias.empty() && x.getSerialNumber(part)) alias = trim(part.getString());
  }
  std::string cleaned;
  // Quotes and equals signs are dropped from the name, so a="b" is stored as ab. Someone looking
  // the entry up later has to use the cleaned form.
  for (char ch : alias)
    if (ch != '\'' && ch != '"' && ch != '=') cleaned += ch;
  m_log.logData("alias", cleaned.c_str());
  DataBuffer keyDer, pkcs8, protectedKey;
  keyDer.setSecure(true);
  pkcs8.setSecure(true);
  ClsPrivateKey* key = ClsPrivateKey::createNewCls();
  // The key goes through a ClsPrivateKey so that whatever DER form the certificate supplies comes
  // out as PKCS #8, the form that jksProtectKey is given here and that privateKeyAt loads after
  // recovery. The && chain also covers a null key object.
  bool ok = key && c->getPrivateKeyDer(keyDer) && key->loadAnyDer(keyDer, m_log) &&
            key->GetPkcs8(pkcs8);
  if (key) key->decRefCount();
  if (!ok) {
    m_log.logError("Failed to export private key.");
    return false;
  }
  if (!jksProtectKey(pkcs8, password.getUtf8(), protectedKey, m_log)) {
    m_log.logError("Failed to create JKS protected key.");
    return false;
  }
  SysCertsPtr sources = cert->getSources();
  // The store's own sources are merged into those of the certificate, so the chain can use issuers
  // from both. This changes the caller's certificate object. The comparison avoids merging a
  // source set into itself.
  if (sources && sources != m_sources) sources->mergeFrom(*m_sources, m_log);
  std::vector<CertPtr> chain;
  if (!constructCertChain(c, sources ? *sources : *m_sources, m_requireCompleteChain, true, chain,
                          m_log)) {
    m_log.logError("Failed to get cert chain.");
    return false;
  }
  // A complete chain must end in a self-issued certificate, one whose issuer is its own subject.
  // When m_requireCompleteChain is off, a chain that stops early is accepted.
  if (m_requireCompleteChain && (chain.empty() || !chain.back()->x509().isSelfIssued())) {
    m_log.logError("The certificate chain was not completed to a root.");
    return false;
  }
  auto e = std::make_unique<JksPrivateKey>();
  e->alias = cleaned;
  e->date = nowMs();
  e->protectedKey.takeData(protectedKey);
  for (const CertPtr& cc : chain) e->chain.push_back(derOf(*cc));
  m_store.privateKeys.push_back(std::move(e));
  m_log.logInfo("success.");
  return true;
}

// Checks that the certificate exists and has a private key, so each refusal gets its own log
// message, and leaves the real work to addJksPrivateKey.
bool ClsJavaKeyStore::AddPrivateKey(ClsCert* cert, XString& alias, XString& password) {
  CritSecPairExitor argLock(this, cert);
  password.setSecureX(true);
  VN_FRAME("AddPrivateKey");
  bool ok = false;
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  if (!c) {
    m_log.logError("no certificate.");
  } else {
    m_log.logData("certSubjectDN", c->x509().dnValueText(true).c_str());
    if (!c->hasPrivateKey()) {
      m_log.logError("This cert has no private key.");
    } else {
      m_log.logInfo("has private key...");
      ok = addJksPrivateKey(cert, alias, password);
    }
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsJavaKeyStore::AddTrustedCert(ClsCert* cert, XString& alias) {
  CritSecPairExitor argLock(this, cert);
  VN_FRAME("AddTrustedCert");
  LogContextExitor inner(m_log, "addTrustedCert");
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  if (!c) {
    m_log.logError("no certificate.");
    logSuccessFailure(false);
    return false;
  }
  // The alias is stored exactly as given, with no trimming and no test for duplicates. When two
  // entries share an alias, findAlias returns the one added first.
  auto e = std::make_unique<JksTrustedCert>();
  e->alias = alias.getUtf8();
  e->date = nowMs();
  e->certType = "X.509";
  e->der = derOf(*c);
  m_store.trusted.push_back(std::move(e));
  logSuccessFailure(true);
  return true;
}

// Decodes the key text, seals the bytes under the password and appends the entry last, so a
// failure adds nothing. AddSecretKey and LoadJwkSet both come through here, the latter with
// base64url as the encoding.
bool ClsJavaKeyStore::addSecretKeyEntry(XString& encodedKey, XString& encoding,
                                        XString& algorithm, XString& alias, XString& password) {
  LogContextExitor inner(m_log, "addSecretKey");
  DataBuffer key;
  key.setSecure(true);
  if (!appendEncoded(key, encodedKey.getUtf8(), encoding.getUtf8())) {
    m_log.logError("Invalid encoded string.");
    m_log.logDataUint32("encodedKeyBytes", encodedKey.getSizeUtf8());
    m_log.logDataX("encoding", encoding);
    return false;
  }
  // Counts decoded bytes, not characters: three bytes are refused and four are the shortest key
  // accepted.
  if (key.getSize() < 4) {
    m_log.logError("Invalid secret key.");
    m_log.logDataUint32("encodedKeyBytes", key.getSize());
    return false;
  }
  auto e = std::make_unique<JksSecretKey>();
  e->alias = alias.getUtf8();
  e->date = nowMs();
  DataBuffer pw;
  pw.setSecure(true);
  pw.append(password.getUtf8(), password.getSizeUtf8());
  if (!e->sealKey(pw, key, algorithm.getUtf8(), m_log)) {
    m_log.logError("Unable to seal key.");
    return false;
  }
  m_store.secretKeys.push_back(std::move(e));
  return true;
}

bool ClsJavaKeyStore::AddSecretKey(XString& encodedKey, XString& encoding, XString& algorithm,
                                   XString& alias, XString& password) {
  password.setSecureX(true);
  encodedKey.setSecureX(true);
  VN_FRAME("AddSecretKey");
  bool ok = addSecretKeyEntry(encodedKey, encoding, algorithm, alias, password);
  logSuccessFailure(ok);
  return ok;
}

// Differs from addJksPrivateKey in taking the key and a ready chain as separate objects. The chain
// is stored in the order given, nothing is looked up in m_sources, and its first certificate
// supplies the alias when none is given.
bool ClsJavaKeyStore::addPrivateKey2(ClsPrivateKey* key, ClsCertChain* chainObj,
                                     std::string alias, XString& password) {
  LogContextExitor ctx(m_log, "addPrivateKey2");
  std::vector<CertPtr> chain = chainObj->certs();
  m_log.logDataInt("numCertsInChain", static_cast<int>(chain.size()));
  if (chain.empty() || !chain.front()) {
    m_log.logError("The certificate chain is empty.");
    return false;
  }
  if (trim(alias).empty()) alias = lower(trim(chain.front()->x509().dnValueText(true)));
  std::string cleaned;
  // Equals signs are kept here, because the fallback alias is a whole subject name: cn=test would
  // otherwise turn into cntest.
  for (char ch : alias)
    if (ch != '\'' && ch != '"') cleaned += ch;
  m_log.logData("alias", cleaned.c_str());
  DataBuffer pkcs8, protectedKey;
  pkcs8.setSecure(true);
  if (!key->GetPkcs8(pkcs8) || !jksProtectKey(pkcs8, password.getUtf8(), protectedKey, m_log)) {
    m_log.logError("Failed to create JKS protected key.");
    return false;
  }
  if (m_requireCompleteChain && !chain.back()->x509().isSelfIssued()) {
    m_log.logError("The certificate chain was not completed to a root.");
    m_log.logError("Failed.");
    return false;
  }
  auto e = std::make_unique<JksPrivateKey>();
  e->alias = cleaned;
  e->date = nowMs();
  e->protectedKey.takeData(protectedKey);
  for (const CertPtr& c : chain) e->chain.push_back(derOf(*c));
  m_store.privateKeys.push_back(std::move(e));
  m_log.logDataInt("privateKeyCertChainLen", static_cast<int>(chain.size()));
  m_log.logInfo("success.");
  return true;
}

// Empties the store first, even when json is null, then adds one entry per element of "keys". EC
// and RSA elements need an x5c chain and also give a trusted entry for its first certificate,
// while "oct" elements become secret keys. Another key type ends the loop with failure.
bool ClsJavaKeyStore::LoadJwkSet(XString& password, ClsJsonObject* json) {
  CritSecPairExitor argLock(this, json);
  password.setSecureX(true);
  VN_FRAME("LoadJwkSet");
  m_store.clear();
  if (!json) {
    logSuccessFailure(false);
    return false;
  }
  const int n = json->sizeOfArray("keys", m_log);
  const int savedI = json->get_I();
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    json->put_I(i);
    ClsJsonObject* jwk = json->objectOf("keys[i]", m_log);
    if (!jwk) {
      m_log.logError("Failed to get key at index.");
      m_log.logDataInt("index", i);
      ok = false;
      // Leaves at once because there is no element to release; the other failures set ok to false
      // and run on to the decRefCount at the end of the body.
      break;
    }
    StringBuffer kid, kty;
    jwk->sbOfPath("kid", kid, m_log);
    jwk->sbOfPath("kty", kty, m_log);
    // Key ids are stored in lower case, so a kid of "MyKey" has to be looked up as "mykey" when
    // findAlias is case-sensitive.
    const std::string alias = lower(kid.getString());
    const std::string type = lower(kty.getString());
    if (type == "ec" || type == "rsa") {
      StringBuffer text;
      jwk->emitToSb(text, m_log);
      XString jwkText;
      jwkText.setSecureX(true);
      jwkText.setFromUtf8(text.getString());
      text.secureClear();
      ClsPrivateKey* key = ClsPrivateKey::createNewCls();
      ClsCertChain* chain = ClsCertChain::createNewCls();
      if (!key || !key->loadJwk(jwkText, m_log)) {
        m_log.logError("Failed to load Nth JWK");
        m_log.logDataInt("index", i);
        ok = false;
      } else if (!chain || !chain->LoadX5C(jwk)) {
        m_log.logError("Failed to load x5c cert chain");
        m_log.logDataInt("index", i);
        ok = false;
      } else if (!addPrivateKey2(key, chain, alias, password)) {
        m_log.logError("Failed to load EC or RSA private key.");
        m_log.logDataInt("index", i);
        ok = false;
      } else {
        // front() is valid here because addPrivateKey2 has already refused an empty chain and a
        // null first certificate.
        CertPtr first = chain->certs().front();
        auto t = std::make_unique<JksTrustedCert>();
        t->alias = lower(first->x509().dnValueText(true));
        t->date = nowMs();
        t->certType = "X.509";
        t->der = derOf(*first);
        m_store.trusted.push_back(std::move(t));
      }
      if (key) key->decRefCount();
      if (chain) chain->decRefCount();
    } else if (type == "oct") {
      StringBuffer k, alg;
      jwk->sbOfPath("k", k, m_log);
      jwk->sbOfPath("alg", alg, m_log);
      XString keyText, enc, algText, aliasText;
      keyText.setSecureX(true);
      keyText.setFromUtf8(k.getString());
      k.secureClear();
      enc.setFromUtf8("base64url");
      algText.setFromUtf8(alg.getString());
      aliasText.setFromUtf8(alias.c_str());
      if (!addSecretKeyEntry(keyText, enc, algText, aliasText, password)) {
        m_log.logError("Failed to load symmetric key.");
        m_log.logDataInt("index", i);
        ok = false;
      }
    } else {
      m_log.logData("unsupportedKeyType", kty.getString());
      ok = false;
    }
    jwk->decRefCount();
  }
  json->put_I(savedI);
  logSuccessFailure(ok);
  return ok;
}

// Recovers one private key with the old password and protects it again with the new one; other
// entries keep theirs. Both passwords are trimmed first, so one made only of blanks counts as
// empty and is refused.
bool ClsJavaKeyStore::ChangePassword(int index, XString& oldPassword, XString& newPassword) {
  oldPassword.setSecureX(true);
  newPassword.setSecureX(true);
  VN_FRAME("ChangePassword");
  const std::string oldPw = trim(oldPassword.getUtf8());
  const std::string newPw = trim(newPassword.getUtf8());
  bool ok = false;
  if (oldPw.empty() || newPw.empty()) {
    m_log.logError("Password cannot be the empty string.");
  } else if (index < 0 || index >= get_NumPrivateKeys()) {
    m_log.logDataInt("indexOutOfRange", index);
  } else {
    LogContextExitor inner(m_log, "reKey");
    JksPrivateKey& e = *m_store.privateKeys[static_cast<size_t>(index)];
    DataBuffer pkcs8, fresh;
    pkcs8.setSecure(true);
    if (!jksRecoverKey(e.protectedKey, oldPw, pkcs8, m_log)) {
      m_log.logError("Failed to load private key.");
    } else if (!jksProtectKey(pkcs8, newPw, fresh, m_log)) {
      m_log.logError("Failed to create JKS protected key..");
    } else {
      // The old protected bytes are replaced only after recovery and new protection have both
      // succeeded. A wrong old password therefore leaves the entry usable as before.
      e.protectedKey.secureClear();
      e.protectedKey.takeData(fresh);
      ok = true;
    }
  }
  logSuccessFailure(ok);
  return ok;
}

// Type 1 means the trusted certificates and type 2 the private keys; secret keys cannot be removed
// here. Later entries move down by one, so after removing index 0 the former index 1 is found at
// 0, and a caller deleting several should go from the highest index down.
bool ClsJavaKeyStore::RemoveEntry(int entryType, int index) {
  VN_FRAME("RemoveEntry");
  bool ok = false;
  if (entryType != 1 && entryType != 2) {
    m_log.logDataInt("invalidEntryType", entryType);
  } else {
    const int n = entryType == 1 ? get_NumTrustedCerts() : get_NumPrivateKeys();
    if (index < 0 || index >= n) {
      m_log.logDataInt("indexOutOfRange", index);
    } else if (entryType == 1) {
      m_store.trusted.erase(m_store.trusted.begin() + index);
      ok = true;
    } else {
      m_store.privateKeys.erase(m_store.privateKeys.begin() + index);
      ok = true;
    }
  }
  logSuccessFailure(ok);
  return ok;
}

// Uses the same entry types as RemoveEntry. The alias is trimmed but keeps its case, and another
// entry may already carry it, in which case findAlias goes by list order.
bool ClsJavaKeyStore::SetAlias(int entryType, int index, XString& aliasText) {
  VN_FRAME("SetAlias");
  const std::string alias = trim(aliasText.getUtf8());
  bool ok = false;
  if (alias.empty()) {
    m_log.logError("Alias cannot be the empty string.");
  } else if (entryType != 1 && entryType != 2) {
    m_log.logDataInt("invalidEntryType", entryType);
  } else {
    const int n = entryType == 1 ? get_NumTrustedCerts() : get_NumPrivateKeys();
    if (index < 0 || index >= n) {
      m_log.logDataInt("indexOutOfRange", index);
    } else {
      if (entryType == 1) {
        m_store.trusted[static_cast<size_t>(index)]->alias = alias;
      } else {
        m_store.privateKeys[static_cast<size_t>(index)]->alias = alias;
      }
      ok = true;
    }
  }
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------------------
// Entries

ClsPrivateKey* ClsJavaKeyStore::privateKeyAt(XString& password, int index) {
  if (index < 0 || index >= get_NumPrivateKeys()) return nullptr;
  const JksPrivateKey& e = *m_store.privateKeys[static_cast<size_t>(index)];
  DataBuffer pkcs8;
  pkcs8.setSecure(true);
  if (!jksRecoverKey(e.protectedKey, password.getUtf8(), pkcs8, m_log)) return nullptr;
  ClsPrivateKey* key = ClsPrivateKey::createNewCls();
  if (key && !key->loadAnyDer(pkcs8, m_log)) {
    key->decRefCount();
    return nullptr;
  }
  return key;
}

// Needs no password, since chains are kept as plain DER beside the protected key. It is all or
// nothing: one certificate that does not parse gives null rather than a chain with a gap.
ClsCertChain* ClsJavaKeyStore::certChainAt(int index) {
  if (index < 0 || index >= get_NumPrivateKeys()) return nullptr;
  std::vector<CertPtr> chain;
  for (const std::string& der : m_store.privateKeys[static_cast<size_t>(index)]->chain) {
    CertPtr c = certFromDer(der, m_log);
    if (!c) return nullptr;
    chain.push_back(c);
  }
  ClsCertChain* out = ClsCertChain::createNewCls();
  if (out) out->injectChain(std::move(chain));
  return out;
}

ClsCert* ClsJavaKeyStore::trustedCertAt(int index) {
  if (index < 0 || index >= get_NumTrustedCerts()) return nullptr;
  CertPtr c = certFromDer(m_store.trusted[static_cast<size_t>(index)]->der, m_log);
  if (!c) return nullptr;
  ClsCert* out = ClsCert::createFromCert(c, m_log);
  // Hands the store's known certificates to the returned object, so that issuers held in m_sources
  // are available to it after it leaves the store.
  if (out && out->getSources()) out->getSources()->mergeFrom(*m_sources, m_log);
  return out;
}

// Scans in list order and returns the first match or -1. Without case sensitivity both sides are
// folded, so "MyKey" finds "mykey". Secret keys are not searched.
int ClsJavaKeyStore::findAlias(bool trustedList, XString& aliasText, bool caseSensitive) {
  const std::string want = aliasText.getUtf8();
  const std::string wantLower = lower(want);
  const size_t n = trustedList ? m_store.trusted.size() : m_store.privateKeys.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& a =
        trustedList ? m_store.trusted[i]->alias : m_store.privateKeys[i]->alias;
    if (caseSensitive ? a == want : lower(a) == wantLower) return static_cast<int>(i);
  }
  return -1;
}

ClsPrivateKey* ClsJavaKeyStore::GetPrivateKey(XString& password, int index) {
  password.setSecureX(true);
  VN_FRAME("GetPrivateKey");
  ClsPrivateKey* key = privateKeyAt(password, index);
  logSuccessFailure(key != nullptr);
  return key;
}

// Only the first entry with the alias is tried. If the password does not open that one, the result
// is null even when a later entry has the same alias.
ClsPrivateKey* ClsJavaKeyStore::FindPrivateKey(XString& password, XString& alias,
                                               bool caseSensitive) {
  password.setSecureX(true);
  VN_FRAME("FindPrivateKey");
  const int i = findAlias(false, alias, caseSensitive);
  ClsPrivateKey* key = i < 0 ? nullptr : privateKeyAt(password, i);
  logSuccessFailure(key != nullptr);
  return key;
}

// An index out of range gives false with the output emptied, so false can be told apart from an
// entry whose alias is really empty.
bool ClsJavaKeyStore::GetPrivateKeyAlias(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (index < 0 || index >= get_NumPrivateKeys()) return false;
  out.setFromUtf8(m_store.privateKeys[static_cast<size_t>(index)]->alias.c_str());
  return true;
}

ClsCertChain* ClsJavaKeyStore::GetCertChain(int index) {
  VN_FRAME("GetCertChain");
  ClsCertChain* chain = certChainAt(index);
  logSuccessFailure(chain != nullptr);
  return chain;
}

ClsCertChain* ClsJavaKeyStore::FindCertChain(XString& alias, bool caseSensitive) {
  VN_FRAME("FindCertChain");
  const int i = findAlias(false, alias, caseSensitive);
  ClsCertChain* chain = i < 0 ? nullptr : certChainAt(i);
  logSuccessFailure(chain != nullptr);
  return chain;
}

ClsCert* ClsJavaKeyStore::GetTrustedCert(int index) {
  VN_FRAME("GetTrustedCert");
  ClsCert* cert = trustedCertAt(index);
  logSuccessFailure(cert != nullptr);
  return cert;
}

ClsCert* ClsJavaKeyStore::FindTrustedCert(XString& alias, bool caseSensitive) {
  VN_FRAME("FindTrustedCert");
  const int i = findAlias(true, alias, caseSensitive);
  ClsCert* cert = i < 0 ? nullptr : trustedCertAt(i);
  logSuccessFailure(cert != nullptr);
  return cert;
}

bool ClsJavaKeyStore::GetTrustedCertAlias(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (index < 0 || index >= get_NumTrustedCerts()) return false;
  out.setFromUtf8(m_store.trusted[static_cast<size_t>(index)]->alias.c_str());
  return true;
}

// Unseals the entry and encodes the key as asked. The output is cleared up front and filled only
// on success, so a bad index, a wrong password or an encoding failure leaves it empty.
bool ClsJavaKeyStore::GetSecretKey(XString& password, int index, XString& encoding,
                                   XString& out) {
  password.setSecureX(true);
  VN_FRAME("GetSecretKey");
  m_log.logDataInt("index", index);
  out.clear();
  bool ok = false;
  if (index < 0 || index >= get_NumSecretKeys()) {
    m_log.logError("No secret key at the given index.");
  } else {
    DataBuffer pw, key;
    pw.setSecure(true);
    key.setSecure(true);
    pw.append(password.getUtf8(), password.getSizeUtf8());
    std::string alg;
    if (!m_store.secretKeys[static_cast<size_t>(index)]->unsealKey(pw, key, alg, m_log)) {
      m_log.logError("Failed to unseal key.");
    } else {
      StringBuffer text;
      ok = encodeDB(key, encoding.getUtf8(), text);
      if (ok) {
        // Marked before the key text is stored, so the setting is already in force when the secret
        // arrives.
        out.setSecureX(true);
        out.setFromSbUtf8(text);
      }
      text.secureClear();
    }
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsJavaKeyStore::GetSecretKeyAlias(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetSecretKeyAlias");
  m_log.logDataInt("index", index);
  out.clear();
  if (index < 0 || index >= get_NumSecretKeys()) return false;
  out.setFromUtf8(m_store.secretKeys[static_cast<size_t>(index)]->alias.c_str());
  return true;
}

// Appends to out without clearing it and skips certificates that do not parse. With chains
// included a certificate can appear twice, since LoadJwkSet stores the first one both in the chain
// and as a trusted entry.
void ClsJavaKeyStore::certificates(bool withChains, std::vector<CertPtr>& out, LogBase& log) {
  CritSecExitor lock(this);
  for (const auto& e : m_store.trusted)
    if (CertPtr c = certFromDer(e->der, log)) out.push_back(c);
  if (!withChains) return;
  for (const auto& e : m_store.privateKeys)
    for (const std::string& der : e->chain)
      if (CertPtr c = certFromDer(der, log)) out.push_back(c);
}

bool ClsJavaKeyStore::trustedCertsOf(ClsBase* obj, std::vector<CertPtr>& out, LogBase& log) {
  // The class id is checked before the static_cast, which does no check of its own. False means
  // that obj is null or another class; a store without trusted certificates still gives true and
  // adds nothing.
  if (!obj || obj->m_classId != kClassId) return false;
  static_cast<ClsJavaKeyStore*>(obj)->certificates(false, out, log);
  return true;
}

}  // namespace varnok
