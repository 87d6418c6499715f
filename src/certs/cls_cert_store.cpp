#include "certs/cls_cert_store.h"

#include <atomic>
#include <cstring>
#include <new>

#include "certs/cls_cert.h"
#include "certs/dn_text.h"
#include "certs/pfx_hooks.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/buffer_files.h"
#include "text/content_coding.h"

namespace varnok {

// A public member: the object lock and the method header in the log.
class ClsCertStore::Frame {
 public:
  Frame(ClsCertStore* c, const char* name) : m_lock(c), m_ctx(c, name) {}

 private:
  CritSecExitor m_lock;
  LogContextExitor m_ctx;
};

namespace {

constexpr const char* kNoStoreOpened = "No certificate store has been opened.";
constexpr const char* kPkcs12Waits =
    "PKCS#12 (PFX) reading is not available: the container support is not registered.";
constexpr const char* kBeginCert = "-----BEGIN CERTIFICATE-----";
constexpr const char* kEndCert = "-----END CERTIFICATE-----";
constexpr const char* kOidCn = "2.5.4.3";

std::string trimmed(XString& x) {
  return trimWhitespace(x.getUtf8());
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string sha1Lower(const Certificate& c) {
  StringBuffer sb;
  c.x509().getSha1Thumbprint(sb);
  return lowerAscii(std::string(sb.getString(), sb.length()));
}

}  // namespace

ClsCertStore* ClsCertStore::createNewCls() {
  return new (std::nothrow) ClsCertStore();
}

ClsCertStore::ClsCertStore() {
  m_classId = 5;
}

ClsCertStore::~ClsCertStore() {
  closeStore();
}

void ClsCertStore::resetContent() {
  CritSecExitor lock(this);
  closeStore();
}

bool ClsCertStore::install(std::unique_ptr<CertificateStore> store) {
  if (!store) return false;
  resetContent();
  m_store = std::move(store);
  return true;
}

// ---- Opening stores ----

bool ClsCertStore::CreateFileStore(XString& path) {
  Frame f(this, "CreateFileStore");
  m_log.logData("filename", path.getUtf8());
  return install(CertificateStore::openFileStore(path.getUtf8(), false, true, m_log));
}

bool ClsCertStore::OpenFileStore(XString& path, bool readOnly) {
  Frame f(this, "OpenFileStore");
  m_log.logData("filename", path.getUtf8());
  return install(CertificateStore::openFileStore(path.getUtf8(), readOnly, false, m_log));
}

bool ClsCertStore::CreateMemoryStore() {
  Frame f(this, "CreateMemoryStore");
  return install(CertificateStore::createMemoryStore());
}

bool ClsCertStore::registryArgs(XString& hive, XString& path, bool& localMachine,
                                std::string& pathText) {
  std::string h = trimmed(hive);
  pathText = trimmed(path);
  if (pathText.empty()) {
    m_log.logError("No registry path specified");
    return false;
  }
  if (h.empty()) {
    m_log.logError("No registry hive specified");
    return false;
  }
  std::string lh = lowerAscii(h);
  if (lh != "currentuser" && lh != "localmachine") {
    m_log.logError("Registry hive must be 'CurrentUser' or 'LocalMachine'");
    return false;
  }
  localMachine = lh == "localmachine";
  return true;
}

bool ClsCertStore::CreateRegistryStore(XString& hive, XString& path) {
  Frame f(this, "CreateRegistryStore");
  m_log.logData("regRoot", hive.getUtf8());
  m_log.logData("regPath", path.getUtf8());
  bool machine = false;
  std::string p;
  if (!registryArgs(hive, path, machine, p)) return false;
  return install(CertificateStore::openRegistryStore(machine, p, false, true, m_log));
}

bool ClsCertStore::OpenRegistryStore(XString& hive, XString& path, bool readOnly) {
  Frame f(this, "OpenRegistryStore");
  bool machine = false;
  std::string p;
  if (!registryArgs(hive, path, machine, p)) return false;
  return install(CertificateStore::openRegistryStore(machine, p, readOnly, false, m_log));
}

bool ClsCertStore::OpenVarnokStore(bool readOnly) {
  Frame f(this, "OpenVarnokStore");
  return install(CertificateStore::openVarnokStore(readOnly, m_log));
}

bool ClsCertStore::OpenOutlookStore(bool readOnly) {
  Frame f(this, "OpenOutlookStore");
  return install(CertificateStore::openRegistryStore(
      false, "Software/Microsoft/SystemCertificates/AddressBook", readOnly, false, m_log));
}

bool ClsCertStore::OpenLocalSystemStore(bool readOnly) {
  Frame f(this, "OpenLocalSystemStore");
  if (install(CertificateStore::openCertStore(true, "MY", readOnly, m_log))) return true;
  m_log.logError("Failed to open local machine certificate store");
  return false;
}

bool ClsCertStore::OpenCurrentUserStore(bool readOnly) {
  Frame f(this, "OpenCurrentUserStore");
  m_log.logDataInt("readOnly", readOnly ? 1 : 0);
  return install(CertificateStore::openCertStore(false, "MY", readOnly, m_log));
}

bool ClsCertStore::OpenWindowsStore(XString& location, XString& storeName, bool readOnly) {
  Frame f(this, "OpenWindowsStore");
  m_log.logData("storeLocation", location.getUtf8());
  m_log.logData("storeName", storeName.getUtf8());
  m_log.logDataInt("readOnly", readOnly ? 1 : 0);
  bool machine = lowerAscii(trimmed(location)) != "currentuser";
  XString name;
  name.copyFromX(storeName);
  name.toUpperCase();
  bool ok = install(CertificateStore::openCertStore(machine, name.getUtf8(), readOnly, m_log));
  logSuccessFailure(ok);
  return ok;
}

namespace {

// Which provider interface OpenSmartcard tries first (shared by all objects).
std::atomic<bool> g_storePreferCng{true};

}  // namespace

bool ClsCertStore::loadSmartcardStore(bool cng, const std::string& provider) {
  LogContextExitor ctx(m_log,
                       cng ? "loadCertStoreFromSmartcard_cng" : "loadCertStoreFromSmartcard_capi");
  std::string name = provider;
  if (cng && name == kSmartCardCsp) name = kSmartCardKsp;
  auto store = CertificateStore::openSmartcardStore(name, m_log);
  if (!store) {
    g_storePreferCng = !cng;
    return false;
  }
  store->logCertificates(m_log);
  return install(std::move(store));
}

bool ClsCertStore::OpenSmartcard(XString& preferredCsp) {
  Frame f(this, "OpenSmartcard");
  std::string csp = trimWhitespace(preferredCsp.getUtf8());
  m_log.logData("preferredCsp", csp.c_str());
  std::string ksp = csp.empty() ? kSmartCardKsp : csp;
  std::string legacy = csp.empty() ? kSmartCardCsp : csp;
  bool ok = false;
  if (g_storePreferCng) {
    ok = loadSmartcardStore(true, ksp);
    if (ok) {
      m_log.logInfo("Successfully opened certstore using MS CNG");
    } else if (ksp.rfind("YubiHSM", 0) != 0) {
      m_log.logError(
          "Unable to load the certstore on the smartcard using MS CNG.  Retrying with "
          "CryptoAPI...");
      ok = loadSmartcardStore(false, legacy);
      if (ok) m_log.logInfo("Successfully opened certstore using MS CryptoAPI");
    }
  } else {
    ok = loadSmartcardStore(false, legacy);
    if (ok) {
      m_log.logInfo("Successfully opened certstore using MS CryptoAPI");
    } else {
      m_log.logError(
          "Unable to load the certstore on the smartcard using CryptoAPI.  Retrying with MS "
          "CNG...");
      ok = loadSmartcardStore(true, ksp);
      if (ok) m_log.logInfo("Successfully opened certstore using MS CNG");
    }
  }
  logSuccessFailure(ok);
  return ok;
}

// ---- Loading ----

void ClsCertStore::memAdd(const CertPtr& cert) {
  std::string sha1 = sha1Lower(*cert);
  if (m_memBySha1.count(sha1)) return;
  m_memBySha1.emplace(sha1, m_mem.size());
  StringBuffer cn;
  cert->x509().getNamePart(true, kOidCn, cn);
  m_mem.push_back(MemCert{cert, std::move(sha1), std::string(cn.getString(), cn.length())});
}

bool ClsCertStore::importPem(const char* text, size_t n) {
  std::string_view all(text, n);
  size_t pos = 0;
  int added = 0;
  while ((pos = all.find(kBeginCert, pos)) != std::string_view::npos) {
    size_t body = pos + std::strlen(kBeginCert);
    size_t end = all.find(kEndCert, body);
    if (end == std::string_view::npos) break;
    pos = end + std::strlen(kEndCert);
    DataBuffer der;
    if (!decodeBase64(text + body, static_cast<uint32_t>(end - body), der) || der.getSize() == 0) {
      m_log.logError("Decode from base64 failed.");
      continue;
    }
    LogNull quiet;
    X509Ptr x = VarnokX509::load(der.getData(), der.getSize(), nullptr, quiet);
    if (!x) {
      m_log.logError("Skipping a PEM block that is not a valid certificate.");
      continue;
    }
    memAdd(std::make_shared<Certificate>(x));
    ++added;
  }
  m_log.logDataInt("numCertsImported", added);
  if (added == 0) m_log.logError("No certificates found in the PEM.");
  return added > 0;
}

bool ClsCertStore::LoadPemStr(XString& text) {
  Frame f(this, "LoadPemStr");
  closeStore();
  const StringBuffer& sb = text.getUtf8Sb();
  return importPem(sb.getString(), sb.length());
}

bool ClsCertStore::LoadPemFile(XString& path) {
  Frame f(this, "LoadPemFile");
  m_log.logData("path", path.getUtf8());
  StringBuffer text;
  if (!loadFromFile(text, path, &m_log)) {
    logSuccessFailure(false);
    return false;
  }
  closeStore();
  bool ok = importPem(text.getString(), text.length());
  logSuccessFailure(ok);
  return ok;
}

// The certificates of a PFX (with their private keys) into the in-memory
// collection.
bool ClsCertStore::importPfx(const DataBuffer& pfx, XString& password) {
  PfxReadFn reader = pfxReadHook();
  if (!reader) {
    m_log.logError(kPkcs12Waits);
    return false;
  }
  std::vector<CertPtr> certs;
  if (!reader(pfx, password.getUtf8(), certs, m_log)) return false;
  for (const CertPtr& c : certs) memAdd(c);
  m_log.logDataInt("numCertsImported", static_cast<int>(certs.size()));
  return !certs.empty();
}

bool ClsCertStore::LoadPfxData(DataBuffer& data, XString& password) {
  password.setSecureX(true);
  Frame f(this, "LoadPfxData");
  // The open store goes first, as for every load into the collection.
  resetContent();
  bool ok = importPfx(data, password);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCertStore::LoadPfxFile(XString& path, XString& password) {
  password.setSecureX(true);
  Frame f(this, "LoadPfxFile");
  m_log.logData("pfxPath", path.getUtf8());
  DataBuffer data;
  bool ok = false;
  if (loadFileUtf8(data, path.getUtf8(), &m_log)) {
    resetContent();
    ok = importPfx(data, password);
  }
  logSuccessFailure(ok);
  return ok;
}

// ---- Changes ----

bool ClsCertStore::AddCertificate(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  Frame f(this, "AddCertificate");
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  if (!c) {
    m_log.logError("No internal certificate.");
    logSuccessFailure(false);
    return false;
  }
  bool ok = m_store && m_store->addCertificateToMsStore(c, m_log);
  memAdd(c);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCertStore::RemoveCertificate(ClsCert* cert) {
  CritSecPairExitor argLock(this, cert);
  Frame f(this, "RemoveCertificate");
  if (!m_store) {
    m_log.logError(kNoStoreOpened);
    return false;
  }
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  if (c) {
    StringBuffer dn;
    c->x509().dnText(true, true, 0, false, dn);
    m_log.logData("certificateDN", dn.getString());
  }
  if (!c) {
    m_log.logError("Internal error.");
    logSuccessFailure(false);
    return false;
  }
  bool ok = m_store->removeCertificate(c, m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---- Counting and positions ----

int ClsCertStore::get_NumCertificates() {
  CritSecExitor lock(this);
  return static_cast<int>(m_store ? m_store->numCertificates() : m_mem.size());
}

int ClsCertStore::get_NumEmailCerts() {
  CritSecExitor lock(this);
  if (!m_store) return 0;
  LogContextExitor ctx(this, "NumEmailCerts");
  int count = 0;
  m_store->getEmailCert(-1, count);
  return count;
}

ClsCert* ClsCertStore::toCert(const CertPtr& cert) {
  if (!cert) return nullptr;
  // A Cert taken while AvoidWindowsPkAccess is set keeps its key-container
  // facts but does not export its provider's key.
  ClsCert* c = ClsCert::createFromCert(cert, m_log);
  if (c && m_avoidWindowsPkAccess) c->put_AvoidWindowsPkAccess(true);
  return c;
}

ClsCert* ClsCertStore::found(const CertPtr& cert) {
  ClsCert* c = toCert(cert);
  logSuccessFailure(c != nullptr);
  return c;
}

ClsCert* ClsCertStore::GetCertificate(int index) {
  Frame f(this, "GetCertificate");
  m_log.logDataInt("index", index);
  if (m_store) {
    m_log.logDataInt("source", 1);
    return found(m_store->getCertificateAt(index));
  }
  bool inRange = index >= 0 && static_cast<size_t>(index) < m_mem.size();
  return found(inRange ? m_mem[static_cast<size_t>(index)].cert : nullptr);
}

ClsCert* ClsCertStore::GetEmailCert(int index) {
  Frame f(this, "GetEmailCert");
  if (!m_store) {
    m_log.logError(kNoStoreOpened);
    return nullptr;
  }
  int count = 0;
  return found(m_store->getEmailCert(index, count));
}

// ---- Searches ----

CertPtr ClsCertStore::memBySubjectPart(const char* oid, const std::string& value) {
  if (std::strcmp(oid, kOidCn) == 0) {
    for (const MemCert& m : m_mem)
      if (m.cn == value && !value.empty()) return m.cert;
    return nullptr;
  }
  for (const MemCert& m : m_mem) {
    StringBuffer v;
    if (m.cert->x509().getNamePart(true, oid, v) && value == v.getString()) return m.cert;
  }
  return nullptr;
}

CertPtr ClsCertStore::memByEmail(const std::string& address) {
  std::string want = lowerAscii(address);
  if (want.empty()) return nullptr;
  for (const MemCert& m : m_mem) {
    StringBuffer v;
    LogNull quiet;
    if (!m.cert->x509().getEmailAddress(v, quiet)) continue;
    if (lowerAscii(v.getString()) == want) return m.cert;
  }
  return nullptr;
}

CertPtr ClsCertStore::partSearch(const char* part, const std::string& value) {
  LogContextExitor ctx(m_log, "findCertBySubjectPart");
  m_log.logData("part", part);
  m_log.logData("value", value.c_str());
  CertPtr c = m_store ? m_store->findCertByPart(part, value, m_log) : nullptr;
  static const std::pair<const char*, const char*> kOids[] = {
      {"CN", kOidCn},    {"E", "1.2.840.113549.1.9.1"},
      {"O", "2.5.4.10"}, {"OU", "2.5.4.11"},
      {"L", "2.5.4.7"},  {"ST", "2.5.4.8"},
      {"C", "2.5.4.6"}};
  for (const auto& [name, oid] : kOids)
    if (!c && std::strcmp(name, part) == 0) c = memBySubjectPart(oid, value);
  m_log.logDataBool("found", c != nullptr);
  return c;
}

CertPtr ClsCertStore::emailSearch(const std::string& address) {
  LogContextExitor ctx(m_log, "findCertByRfc822Name");
  std::string a = trimWhitespace(address);
  m_log.logData("rfc822Name", a.c_str());
  CertPtr c;
  if (m_store) {
    c = m_store->findCertByRfc822Name(a, false, false);
    if (!c) c = m_store->findCertByRfc822Name(a, true, false);
  }
  if (!c) c = memByEmail(a);
  m_log.logDataBool("found", c != nullptr);
  return c;
}

ClsCert* ClsCertStore::FindCertBySerial(XString& serial) {
  Frame f(this, "FindCertBySerial");
  std::string s = trimmed(serial);
  m_log.logData("serialNumber", s.c_str());
  CertPtr c = m_store ? m_store->findCertBySerial(s) : nullptr;
  for (size_t i = 0; !c && i < m_mem.size(); ++i) {
    StringBuffer sn;
    if (m_mem[i].cert->x509().getSerialNumber(sn) && lowerAscii(sn.getString()) == lowerAscii(s))
      c = m_mem[i].cert;
  }
  return found(c);
}

ClsCert* ClsCertStore::FindCertBySha1Thumbprint(XString& thumbprint) {
  Frame f(this, "FindCertBySha1Thumbprint");
  std::string t = trimmed(thumbprint);
  m_log.logData("thumbprint", t.c_str());
  CertPtr c = m_store ? m_store->findCertBySha1Thumbprint(t, m_log) : nullptr;
  if (!c && !m_mem.empty()) {
    std::string key;
    for (char ch : t)
      if (ch != ' ') key += ch;
    if (key.size() % 2) key.insert(key.begin(), '0');
    auto it = m_memBySha1.find(lowerAscii(key));
    if (it != m_memBySha1.end()) c = m_mem[it->second].cert;
  }
  return found(c);
}

ClsCert* ClsCertStore::FindCertByKeyContainer(XString& name) {
  Frame f(this, "FindCertByKeyContainer");
  std::string n = trimmed(name);
  m_log.logData("keyContainerName", n.c_str());
  return found(m_store ? m_store->findCertByKeyContainer(n) : nullptr);
}

ClsCert* ClsCertStore::FindCertByRfc822Name(XString& address) {
  Frame f(this, "FindCertByRfc822Name");
  return found(emailSearch(address.getUtf8()));
}

ClsCert* ClsCertStore::FindCertBySubjectCN(XString& cn) {
  Frame f(this, "FindCertBySubjectCN");
  std::string v = trimmed(cn);
  m_log.logData("subjectCN", v.c_str());
  return found(partSearch("CN", v));
}

ClsCert* ClsCertStore::FindCertBySubjectO(XString& org) {
  Frame f(this, "FindCertBySubjectO");
  std::string v = trimmed(org);
  m_log.logData("subjectO", v.c_str());
  return found(partSearch("O", v));
}

ClsCert* ClsCertStore::FindCertBySubjectE(XString& address) {
  Frame f(this, "FindCertBySubjectE");
  std::string v = trimmed(address);
  m_log.logData("subjectE", v.c_str());
  CertPtr c = partSearch("E", v);
  if (!c) {
    m_log.logInfo("Searching by RFC822 name...");
    c = emailSearch(v);
  }
  return found(c);
}

ClsCert* ClsCertStore::FindCertForEmail(XString& address) {
  Frame f(this, "FindCertForEmail");
  std::string v = lowerAscii(trimmed(address));
  m_log.logData("emailAddr", v.c_str());
  CertPtr c = m_store ? m_store->findCertForSecureEmail(v, m_log) : nullptr;
  if (!c) c = partSearch("E", v);
  if (!c) c = emailSearch(v);
  return found(c);
}

ClsCert* ClsCertStore::FindCertBySubject(XString& text) {
  Frame f(this, "FindCertBySubject");
  std::string v = trimmed(text);
  m_log.logData("subject", v.c_str());
  if (m_store) return found(m_store->findCertBySubject(v, m_log));
  CertPtr c;
  for (const char* part : {"CN", "E"})
    if (!c) c = partSearch(part, v);
  if (!c) c = emailSearch(v);
  for (const char* part : {"O", "OU", "L", "ST", "C"})
    if (!c) c = partSearch(part, v);
  return found(c);
}

bool ClsCertStore::get_AvoidWindowsPkAccess() {
  CritSecExitor lock(this);
  return m_avoidWindowsPkAccess;
}

void ClsCertStore::put_AvoidWindowsPkAccess(bool b) {
  CritSecExitor lock(this);
  m_avoidWindowsPkAccess = b;
}

}  // namespace varnok
