/*
 * Collects keys, certificates, requests and revocation lists from PEM texts, P7B bundles or single
 * additions into m_items, and gives them back by index or converted to PEM, a PFX or a Java
 * keystore. The logged operations open a Frame, which holds the object's lock and a log context,
 * then work on m_items and report through logSuccessFailure. A load replaces the held items unless
 * append mode is on. Certificates that are loaded or added also go to m_sources, which the
 * removals leave alone. Objects handed out are new ones whose reference the caller must release.
 */
#include "pkcs/cls_pem.h"

#include <cctype>
#include <new>

#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/buffer_files.h"
#include "pkcs/cls_pfx.h"
#include "pkcs/jks_java_key_store.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_public_key.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

// Member order matters here: m_lock is built first and destroyed last, so the log context opens
// and closes while the lock is held.
class ClsPem::Frame {
 public:
  Frame(ClsPem* c, const char* name) : m_lock(c), m_ctx(c, name) {}

 private:
  CritSecExitor m_lock;
  LogContextExitor m_ctx;
};

namespace {

// Null gives an empty string and " PKCS1 " gives "pkcs1". The casts to unsigned char are needed
// because the cctype functions are undefined for negative values, which bytes above 0x7F can be as
// plain char.
std::string lowerTrim(const char* s) {
  std::string l = s ? s : "";
  size_t a = 0, b = l.size();
  while (a < b && std::isspace(static_cast<unsigned char>(l[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(l[b - 1]))) --b;
  l = l.substr(a, b - a);
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

}  // namespace

ClsPem* ClsPem::createNewCls() { return new (std::nothrow) ClsPem(); }

// The unchecked static_cast rests on 14 being the class id that the constructor sets, so the two
// numbers must change together. A null task, or a caller that is not found, gives null and is
// logged as a failure.
ClsPem* ClsPem::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(14) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsPem*>(caller);
}

ClsPem::ClsPem() : m_sources(std::make_shared<SystemCerts>()) { m_classId = 14; }

// Takes the lock but no Frame and writes to a LogNull, so serializing leaves the object's own log
// as it was. When the conversion fails the output is set to empty text, not left with its old
// value.
bool ClsPem::getSerialized(XString& out) {
  CritSecExitor lock(this);
  LogNull quiet;
  XString pw;
  StringBuffer sb;
  bool ok = m_items.toPem(false, false, false, false, "", pw, sb, quiet);
  out.setFromUtf8(ok ? sb.getString() : "");
  return ok;
}

// Shared by LoadPem and LoadPemFile, and open to other classes, so it takes the lock itself; under
// a Frame that is a second acquisition by the same thread. The old items go before parsing starts,
// so without append mode a failed load still loses them.
bool ClsPem::loadPemText(const char* text, XString& password, LogBase& log) {
  CritSecExitor lock(this);
  password.setSecureX(true);
  if (!m_append) m_items.clear();
  // Marks the first new certificate, and must be read after the clear. With 2 certificates held in
  // append mode and 3 in the text, the loop below passes on indexes 2 to 4. It runs even when ok
  // is false, so whatever was read before a failure also reaches the sources.
  size_t before = m_items.certs.size();
  bool ok = m_items.loadPem(text, password, log);
  for (size_t i = before; i < m_items.certs.size(); ++i)
    m_sources->addCertificateLater(m_items.certs[i].cert);
  return ok;
}

bool ClsPem::LoadPem(XString& text, XString& password) {
  Frame f(this, "LoadPem");
  bool ok = loadPemText(text.getUtf8(), password, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsPem::LoadPemFile(XString& path, XString& password) {
  Frame f(this, "LoadPemFile");
  m_log.logData("path", path.getUtf8());
  StringBuffer text;
  bool ok = loadFromFile(text, path, &m_log);
  if (!ok) {
    // loadPemText is not reached on this path, so the password is marked secure here. The held
    // items stay as they were, since only a text that was read leads to the clear.
    password.setSecureX(true);
    m_log.logError("Failed to load PEM file.");
  } else {
    ok = loadPemText(text.getString(), password, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsPem::LoadP7b(DataBuffer& bytes) {
  Frame f(this, "LoadP7b");
  if (!m_append) m_items.clear();
  size_t before = m_items.certs.size();
  bool ok = m_items.loadP7b(bytes.getData(), bytes.getSize(), m_log);
  for (size_t i = before; i < m_items.certs.size(); ++i)
    m_sources->addCertificateLater(m_items.certs[i].cert);
  logSuccessFailure(ok);
  return ok;
}

bool ClsPem::LoadP7bFile(XString& path) {
  // The bytes live outside the inner scope because that scope ends the Frame before LoadP7b opens
  // its own. The two log contexts thus follow each other instead of nesting, and the lock is free
  // for a moment in between.
  DataBuffer bytes;
  {
    Frame f(this, "LoadP7bFile");
    if (!loadFileX(bytes, path, m_log)) {
      logSuccessFailure(false);
      return false;
    }
  }
  return LoadP7b(bytes);
}

bool ClsPem::ToPem(XString& out) {
  Frame f(this, "ToPem");
  XString pw;
  // The flags are copied from the properties just before writing, so a format set after loading
  // still counts. Only the exact text "pkcs1" switches them on; another value, even an unknown
  // one, acts like "pkcs8".
  m_items.privateKeyPkcs1 = m_privFormat == "pkcs1";
  m_items.publicKeyPkcs1 = m_pubFormat == "pkcs1";
  StringBuffer sb;
  bool ok = m_items.toPem(false, false, false, false, "", pw, sb, m_log);
  out.setFromUtf8(ok ? sb.getString() : "");
  logSuccessFailure(ok);
  return ok;
}

bool ClsPem::ToPemEx(int extendedAttrs, int noKeys, int noCerts, int noCaCerts,
                     XString& encryptAlg, XString& password, XString& out) {
  Frame f(this, "ToPemEx");
  password.setSecureX(true);
  m_log.logDataInt("bExtendedAttrs", extendedAttrs);
  m_log.logDataInt("bNoKeys", noKeys);
  m_log.logDataInt("bNoCerts", noCerts);
  m_log.logDataInt("bNoCaCerts", noCaCerts);
  m_log.logData("encryptAlg", encryptAlg.getUtf8());
  m_items.privateKeyPkcs1 = m_privFormat == "pkcs1";
  m_items.publicKeyPkcs1 = m_pubFormat == "pkcs1";
  StringBuffer sb;
  bool ok = m_items.toPem(extendedAttrs, noKeys, noCerts, noCaCerts, encryptAlg.getUtf8(), password,
                          sb, m_log);
  out.setFromUtf8(ok ? sb.getString() : "");
  logSuccessFailure(ok);
  return ok;
}

// An index outside the list leaves ok false and the output empty. The output is marked secure
// before anything else because it may receive a private key.
bool ClsPem::GetEncodedItem(XString& itemType, XString& itemSubType, XString& encoding, int index,
                            XString& out) {
  Frame f(this, "GetEncodedItem");
  out.setSecureX(true);
  out.clear();
  m_log.logData("itemType", itemType.getUtf8());
  m_log.logData("itemSubType", itemSubType.getUtf8());
  m_log.logData("encoding", encoding.getUtf8());
  m_log.logDataInt("index", index);
  std::string type = lowerTrim(itemType.getUtf8());
  std::string sub = lowerTrim(itemSubType.getUtf8());
  std::string enc = lowerTrim(encoding.getUtf8());
  DataBuffer bytes;
  bytes.setSecure(true);
  bool ok = false;
  // Types are matched by substring in this order, so "Public Key" and "publickey" are the same,
  // and a text holding both "public" and "cert" counts as a public key. The subtype defaults
  // differ: a public key's flag is set only by "pkcs1", a private key's by everything except
  // "pkcs8".
  if (type.find("public") != std::string::npos) {
    if (index >= 0 && index < static_cast<int>(m_items.publicKeys.size()))
      ok = m_items.publicKeys[index]->toPubKeyDer(sub == "pkcs1", bytes, m_log);
  } else if (type.find("private") != std::string::npos) {
    if (index >= 0 && index < static_cast<int>(m_items.privateKeys.size()))
      ok = m_items.privateKeys[index].key->toPrivKeyDer(sub != "pkcs8", bytes, m_log);
  } else if (type.find("cert") != std::string::npos) {
    if (index >= 0 && index < static_cast<int>(m_items.certs.size()))
      ok = bytes.appendDb(m_items.certs[index].cert->x509().der());
  } else if (type.find("csr") != std::string::npos || type.find("crl") != std::string::npos) {
    const auto& list = type.find("csr") != std::string::npos ? m_items.csrs : m_items.crls;
    if (index >= 0 && index < static_cast<int>(list.size())) {
      // Requests and revocation lists are held as base64 text, so this encoding returns the stored
      // text as it is. Other encodings need the bytes first and take the common path at the end.
      if (enc == "base64") {
        out.setFromUtf8(list[index].c_str());
        logSuccessFailure(true);
        return true;
      }
      ok = decodeBase64(list[index].c_str(), static_cast<uint32_t>(list[index].size()), bytes);
    }
  } else {
    m_log.logError("Unrecognized item type");
  }
  StringBuffer sb;
  ok = ok && encodeDB(bytes, enc.c_str(), sb);
  if (ok) out.setFromUtf8(sb.getString());
  logSuccessFailure(ok);
  return ok;
}

// Type names are stricter than in GetEncodedItem: after trimming and lowercasing, keys, "csr" and
// "crl" must match whole, while a certificate needs only the prefix "cert". Each item is parsed
// into a temporary and joins its list only on success, so bad data leaves the lists unchanged.
bool ClsPem::AddItem(XString& itemType, XString& encoding, XString& itemData) {
  Frame f(this, "AddItem");
  DataBuffer bytes;
  bytes.setSecure(true);
  bool ok = decodeBinaryByName(itemData.getUtf8Sb(), encoding.getUtf8(), bytes, m_log);
  std::string type = lowerTrim(itemType.getUtf8());
  if (ok && type == "publickey") {
    std::unique_ptr<_vnPublicKey> k(_vnPublicKey::newPublicKey());
    ok = k && k->loadAnyDer(bytes, m_log);
    if (ok) m_items.publicKeys.push_back(std::move(k));
  } else if (ok && type == "privatekey") {
    PemKey k;
    k.key.reset(_vnPublicKey::newPublicKey());
    // The isPrivateKey test keeps a key that parses but has no private part out of the private
    // list.
    ok = k.key && k.key->loadAnyDer(bytes, m_log) && k.key->isPrivateKey();
    if (ok) m_items.privateKeys.push_back(std::move(k));
  } else if (ok && type.rfind("cert", 0) == 0) {
    CertPtr c = certCreateFromDer(bytes.getData(), bytes.getSize(), nullptr, m_log);
    ok = c != nullptr;
    if (ok) addCertInner(c);
  } else if (ok && (type == "csr" || type == "crl")) {
    // Encoded again whatever the input encoding was, because GetEncodedItem expects these two
    // lists to hold base64.
    StringBuffer b64;
    ContentCoding cc;
    cc.encodeBase64(bytes.getData(), bytes.getSize(), b64);
    (type == "csr" ? m_items.csrs : m_items.crls).push_back(b64.getString());
  }
  logSuccessFailure(ok);
  return ok;
}

// The way in for single certificates: it keeps m_items and m_sources in step and ignores null.
void ClsPem::addCertInner(const CertPtr& cert) {
  if (!cert) return;
  Pkcs12Cert c;
  c.cert = cert;
  m_items.certs.push_back(std::move(c));
  m_sources->addCertificateLater(cert);
}

bool ClsPem::AddCert(ClsCert* cert, int includeChain) {
  // Both locks are taken together before the Frame takes this one again. Taking them one after the
  // other could leave two threads each holding the lock that the other waits for.
  CritSecPairExitor argLock(this, cert);
  Frame f(this, "AddCert");
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  bool ok = c != nullptr;
  // With includeChain the chain's certificates are added in place of the single one, and an empty
  // chain is a failure. The chain is released only after the loop that reads from it.
  if (ok && includeChain) {
    ClsCertChain* chain = cert->GetCertChain();
    ok = chain && chain->get_NumCerts() > 0;
    if (ok)
      for (const CertPtr& x : chain->certs()) addCertInner(x);
    if (chain) chain->decRefCount();
  } else if (ok) {
    addCertInner(c);
  }
  logSuccessFailure(ok);
  return ok;
}

// Copies the key into a new object, so the list does not depend on the caller's key afterwards.
// The callers hold the locks of both objects.
bool ClsPem::addPrivateKeyInner(ClsPrivateKey* key) {
  PemKey k;
  k.key.reset(_vnPublicKey::newPublicKey());
  if (!key || !k.key || !key->copyKeyTo(*k.key, m_log)) return false;
  m_items.privateKeys.push_back(std::move(k));
  return true;
}

bool ClsPem::AddPrivateKey(ClsPrivateKey* key) {
  CritSecPairExitor argLock(this, key);
  Frame f(this, "AddPrivateKey");
  bool ok = addPrivateKeyInner(key);
  logSuccessFailure(ok);
  return ok;
}

bool ClsPem::AddPrivateKey2(ClsPrivateKey* key, ClsCertChain* chain) {
  CritSecSetExitor argLocks(this, key, chain);
  Frame f(this, "AddPrivateKey2");
  // The key goes first: if it cannot be copied, none of the chain's certificates are added.
  bool ok = chain && addPrivateKeyInner(key);
  if (ok)
    for (const CertPtr& c : chain->certs()) addCertInner(c);
  logSuccessFailure(ok);
  return ok;
}

bool ClsPem::AddPublicKey(ClsPublicKey* key) {
  CritSecPairExitor argLock(this, key);
  Frame f(this, "AddPublicKey");
  DataBuffer der;
  std::unique_ptr<_vnPublicKey> k(_vnPublicKey::newPublicKey());
  // The key travels as DER into a fresh object, so the list shares nothing with the argument.
  bool ok = key && k && key->getPublicKeyDer(der, m_log) && k->loadAnyDer(der, m_log);
  if (ok) m_items.publicKeys.push_back(std::move(k));
  logSuccessFailure(ok);
  return ok;
}

ClsCert* ClsPem::GetCert(int index) {
  Frame f(this, "GetCert");
  ClsCert* out = nullptr;
  if (index >= 0 && index < static_cast<int>(m_items.certs.size()))
    out = ClsCert::createFromCert(m_items.certs[index].cert, m_log);
  logSuccessFailure(out != nullptr);
  return out;
}

ClsPrivateKey* ClsPem::GetPrivateKey(int index) {
  Frame f(this, "GetPrivateKey");
  m_log.logDataInt("index", index);
  ClsPrivateKey* out = nullptr;
  if (index >= 0 && index < static_cast<int>(m_items.privateKeys.size())) {
    out = ClsPrivateKey::createNewCls();
    // A new object that could not take the key is released here, so the caller gets either a
    // loaded key or null.
    if (out && !out->loadFromKey(*m_items.privateKeys[index].key, m_log)) {
      out->decRefCount();
      out = nullptr;
    }
  }
  logSuccessFailure(out != nullptr);
  return out;
}

ClsPublicKey* ClsPem::GetPublicKey(int index) {
  Frame f(this, "GetPublicKey");
  m_log.logDataInt("index", index);
  ClsPublicKey* out = nullptr;
  if (index >= 0 && index < static_cast<int>(m_items.publicKeys.size())) {
    out = ClsPublicKey::createNewCls();
    if (out && !out->loadFromKey(*m_items.publicKeys[index], m_log)) {
      out->decRefCount();
      out = nullptr;
    }
  }
  logSuccessFailure(out != nullptr);
  return out;
}

// Later items move down: after removing index 0 of three, the former index 1 is the new 0. A loop
// that removes several should run from the highest index.
bool ClsPem::RemoveCert(int index) {
  Frame f(this, "RemoveCert");
  bool ok = index >= 0 && index < static_cast<int>(m_items.certs.size());
  if (ok) m_items.certs.erase(m_items.certs.begin() + index);
  logSuccessFailure(ok);
  return ok;
}

bool ClsPem::RemovePrivateKey(int index) {
  Frame f(this, "RemovePrivateKey");
  bool ok = index >= 0 && index < static_cast<int>(m_items.privateKeys.size());
  if (ok) m_items.privateKeys.erase(m_items.privateKeys.begin() + index);
  logSuccessFailure(ok);
  return ok;
}

bool ClsPem::Clear() {
  Frame f(this, "Clear");
  m_items.clear();
  logSuccessFailure(true);
  return true;
}

// Needs at least one private key, because loadPemItems refuses items without one; a PEM of
// certificates alone gives null.
ClsPfx* ClsPem::ToPfx() {
  Frame f(this, "ToPfx");
  ClsPfx* pfx = ClsPfx::createNewCls();
  bool ok = pfx && pfx->loadPemItems(m_items, m_log);
  if (!ok && pfx) {
    pfx->decRefCount();
    pfx = nullptr;
  }
  logSuccessFailure(ok);
  return pfx;
}

ClsJavaKeyStore* ClsPem::ToJks(XString& alias, XString& password) {
  Frame f(this, "ToJks");
  password.setSecureX(true);
  ClsJavaKeyStore* jks = ClsJavaKeyStore::createNewCls();
  bool ok = jks != nullptr && !m_items.privateKeys.empty();
  if (jks) jks->put_RequireCompleteChain(false);
  for (size_t i = 0; ok && i < m_items.privateKeys.size(); ++i) {
    std::vector<CertPtr> chain = m_items.chainForKey(static_cast<int>(i), m_log);
    DataBuffer der;
    der.setSecure(true);
    // A key for which no chain is found among the items ends the whole conversion.
    ok = !chain.empty() && m_items.privateKeys[i].key->toPrivKeyDer(false, der, m_log);
    if (!ok) break;
    // addChainToJks wants the key on the first certificate. It is attached to a new Certificate
    // over the same X.509 data, so the one shared with m_items does not gain a key.
    auto leaf = std::make_shared<Certificate>(chain[0]->x509Ptr());
    leaf->setPrivateKeyDer(der);
    chain[0] = leaf;
    ok = ClsPfx::addChainToJks(*jks, chain, alias, password, m_log);
  }
  // All or nothing: a store that took only some of the keys is released and null is returned.
  if (!ok && jks) {
    jks->decRefCount();
    jks = nullptr;
  }
  logSuccessFailure(ok);
  return jks;
}

// The property methods from here on take the lock but open no Frame, so they leave no trace in the
// log.
int ClsPem::get_NumCerts() {
  CritSecExitor lock(this);
  return static_cast<int>(m_items.certs.size());
}
int ClsPem::get_NumCrls() {
  CritSecExitor lock(this);
  return static_cast<int>(m_items.crls.size());
}
int ClsPem::get_NumCsrs() {
  CritSecExitor lock(this);
  return static_cast<int>(m_items.csrs.size());
}
int ClsPem::get_NumPrivateKeys() {
  CritSecExitor lock(this);
  return static_cast<int>(m_items.privateKeys.size());
}
int ClsPem::get_NumPublicKeys() {
  CritSecExitor lock(this);
  return static_cast<int>(m_items.publicKeys.size());
}
void ClsPem::get_PrivateKeyFormat(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_privFormat.c_str());
}
// Stored trimmed and in lowercase because ToPem compares it exactly; the value itself is not
// checked.
void ClsPem::put_PrivateKeyFormat(XString& v) {
  CritSecExitor lock(this);
  m_privFormat = lowerTrim(v.getUtf8());
}
void ClsPem::get_PublicKeyFormat(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_pubFormat.c_str());
}
void ClsPem::put_PublicKeyFormat(XString& v) {
  CritSecExitor lock(this);
  m_pubFormat = lowerTrim(v.getUtf8());
}

}  // namespace varnok
