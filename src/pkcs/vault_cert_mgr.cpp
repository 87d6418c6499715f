#include "pkcs/vault_cert_mgr.h"

#include <cctype>
#include <cstring>

#include "certs/varnok_x509.h"
#include "compress/varnok_deflate.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/crypt.h"
#include "crypto/sym_settings.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "fileio/io_params.h"
#include "text/date_parser.h"
#include "text/sys_time.h"
#include "xml/cls_xml.h"

namespace varnok {

namespace {

std::string lowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void appendEscaped(const std::string& s, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

void element(const char* tag, const std::string& content, std::string& out) {
  out += '<';
  out += tag;
  out += '>';
  appendEscaped(content, out);
  out += "</";
  out += tag;
  out += '>';
}

std::string namePart(const VarnokX509& x, bool subject, const char* oid) {
  StringBuffer sb;
  x.getNamePart(subject, oid, sb);
  return sb.getString();
}

std::string evenHex(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.size() % 2) s = std::string(1, '0') + s;
  return s;
}

std::string childText(ClsXml* node, const char* path) {
  StringBuffer sb;
  if (!node || !node->getChildContentSb(path, sb, false)) return std::string();
  return sb.getString();
}

// Holds a reference on an XML handle for one scope.
struct XmlRef {
  explicit XmlRef(ClsXml* x) : p(x) {}
  ~XmlRef() {
    if (p) p->decRefCount();
  }
  XmlRef(const XmlRef&) = delete;
  XmlRef& operator=(const XmlRef&) = delete;
  ClsXml* p;
};

constexpr const char kNoMaster[] =
    "The vault has no master password: set MasterPassword before it stores or opens private "
    "keys.";

}  // namespace

void CertMgr::setMasterPassword(const char* utf8) {
  if (!utf8) return;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_master.secureClear();
  m_master.append(utf8, static_cast<uint32_t>(std::strlen(utf8)));
}

void CertMgr::getMasterPassword(std::string& out) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  out.assign(reinterpret_cast<const char*>(m_master.getData()), m_master.getSize());
}

bool CertMgr::hasMasterPassword() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_master.getSize() > 0;
}

bool CertMgr::masterSettings(_vnSymSettings& s) {
  DataBuffer pw;
  pw.setSecure(true);
  pw.appendDb(m_master);
  pw.appendChar(0);
  if (!s.setKeyFromPassword(reinterpret_cast<const char*>(pw.getData()))) return false;
  s.m_cipherMode = kModeCbc;
  s.m_keyLength = 256;
  const uint8_t zero[16] = {0};
  s.setIvBytes(zero, 16);
  return true;
}

bool CertMgr::encryptUnderMaster(const DataBuffer& plain, std::string& b64, LogBase& log) {
  b64.clear();
  if (plain.getSize() == 0) return true;
  std::unique_ptr<_vnCrypt> aes = _vnCrypt::createCrypt(kCipherAes);
  _vnSymSettings s;
  if (!aes || !masterSettings(s)) return false;
  DataBuffer cipher;
  if (!aes->encryptAll(s, plain, cipher, log)) return false;
  StringBuffer sb;
  cipher.encodeDB("base64", sb);
  b64 = sb.getString();
  return true;
}

bool CertMgr::decryptUnderMaster(const std::string& b64, DataBuffer& plain, LogBase& log) {
  plain.setSecure(true);
  plain.secureClear();
  DataBuffer cipher;
  if (!cipher.appendEncoded(b64.c_str(), "base64") || cipher.getSize() == 0) return false;
  std::unique_ptr<_vnCrypt> aes = _vnCrypt::createCrypt(kCipherAes);
  _vnSymSettings s;
  if (!aes || !masterSettings(s)) return false;
  s.m_strictPadding = true;
  LogNull quiet;
  if (!aes->decryptAll(s, cipher, plain, quiet)) {
    plain.secureClear();
    (void)log;
    return false;
  }
  return true;
}

bool CertMgr::privateKeyOf(const VaultCert& vc, DataBuffer& keyDer, LogBase& log) {
  if (vc.encryptedPrivKey.empty()) return false;
  if (m_master.getSize() == 0) {
    log.logError(kNoMaster);
    return false;
  }
  if (!decryptUnderMaster(vc.encryptedPrivKey, keyDer, log)) {
    log.logError("The stored private key does not open under the master password.");
    log.logData("certKey", vc.key.c_str());
    return false;
  }
  return true;
}

bool CertMgr::enter(int pfxIndex, const Certificate& cert, const DataBuffer* keyDer,
                    LogBase& log) {
  LogContextExitor ctx(log, "importVarnokX509");
  const VarnokX509& x = cert.x509();
  auto vc = std::make_unique<VaultCert>();
  vc->subjectDN = x.dnValueText(true);
  if (vc->subjectDN.empty()) {
    log.logError("Failed to get subject DN");
    return false;
  }
  if (m_bySubject.count(vc->subjectDN)) {
    log.logData("certAlreadyCached", vc->subjectDN.c_str());
    return true;
  }
  log.logData("cachingCert", vc->subjectDN.c_str());
  vc->issuerDN = x.dnValueText(false);
  StringBuffer sb;
  LogNull quiet;
  if (x.getEmailAddress(sb, quiet)) vc->email = lowerText(sb.getString());
  sb.clear();
  if (!x.getSerialNumber(sb)) {
    log.logError("Failed to get certificate serial number");
    return false;
  }
  vc->key = evenHex(sb.getString()) + ":" + namePart(x, false, "2.5.4.3");
  sb.clear();
  if (x.getSubjectKeyIdentifier(sb) && sb.getSize()) vc->skiKey = "SubjectKeyId:" + std::string(sb.getString());
  vc->der.appendDb(x.der());
  if (keyDer && keyDer->getSize()) {
    if (m_master.getSize() == 0) {
      log.logError(kNoMaster);
      log.logInfo("The certificate is stored without its private key.");
    } else if (!encryptUnderMaster(*keyDer, vc->encryptedPrivKey, log)) {
      return false;
    }
  }
  return index(std::move(vc), pfxIndex, log);
}

bool CertMgr::index(std::unique_ptr<VaultCert> vc, int pfxIndex, LogBase& log) {
  if (vc->key.empty() || vc->key[0] == ':') {
    log.logError("Failed to get certificate serial number");
    return false;
  }
  if (vc->subjectDN.empty()) {
    log.logError("Failed to get certificate subject DN");
    return false;
  }
  VaultCert* p = vc.get();
  if (!m_byKey.count(p->key)) {
    if (!m_bySubject.count(p->subjectDN)) {
      m_bySubject[p->subjectDN] = p;
      m_subjects.push_back(p->subjectDN);
    }
    if (!p->email.empty()) m_byEmail[p->email] = p;
    m_byKey[p->key] = p;
  }
  if (!p->skiKey.empty() && !m_byKey.count(p->skiKey)) m_byKey[p->skiKey] = p;
  if (!p->encryptedPrivKey.empty()) {
    m_byKey[p->key] = p;
    if (!p->skiKey.empty()) m_byKey[p->skiKey] = p;
  }
  if (pfxIndex < 0) {
    m_certFiles.push_back(std::move(vc));
  } else {
    m_pfxFiles[static_cast<size_t>(pfxIndex)].certs.push_back(std::move(vc));
  }
  return true;
}

bool CertMgr::importCertificate(const Certificate& cert, LogBase& log) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  LogContextExitor ctx(log, "importCertificate");
  DataBuffer key;
  key.setSecure(true);
  cert.getPrivateKeyDer(key);
  return enter(-1, cert, key.getSize() ? &key : nullptr, log);
}

bool CertMgr::importCerts(const std::vector<CertPtr>& certs, const std::string& password,
                          LogBase& log) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  LogContextExitor ctx(log, "importPkcs12");
  Pfx entry;
  if (!password.empty()) {
    if (m_master.getSize() == 0) {
      log.logError(kNoMaster);
      log.logInfo("The container's password is not stored.");
    } else {
      DataBuffer pw;
      pw.setSecure(true);
      pw.append(password.data(), static_cast<uint32_t>(password.size()));
      if (!encryptUnderMaster(pw, entry.encryptedPassword, log)) return false;
    }
  }
  m_pfxFiles.push_back(std::move(entry));
  const int at = static_cast<int>(m_pfxFiles.size() - 1);
  log.logDataInt("numCerts", static_cast<int>(certs.size()));
  for (const CertPtr& c : certs) {
    if (!c) continue;
    DataBuffer key;
    key.setSecure(true);
    c->getPrivateKeyDer(key);
    enter(at, *c, key.getSize() ? &key : nullptr, log);
  }
  log.logInfo("PFX imported successfully.");
  return true;
}

int CertMgr::getNumCerts() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return static_cast<int>(m_subjects.size());
}

CertPtr CertMgr::getNthCert(int i, LogBase& log) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (i < 0 || i >= getNumCerts()) return nullptr;
  auto it = m_bySubject.find(m_subjects[static_cast<size_t>(i)]);
  if (it == m_bySubject.end()) return nullptr;
  // The entry of that certificate key that holds the key, when one does.
  VaultCert* vc = it->second;
  auto k = m_byKey.find(vc->key);
  if (k != m_byKey.end()) vc = k->second;
  X509Ptr x = VarnokX509::loadDer(vc->der, log);
  if (!x) {
    log.logError("Certificate XML did not contain compressed DER.");
    return nullptr;
  }
  auto cert = std::make_shared<Certificate>(x);
  DataBuffer keyDer;
  keyDer.setSecure(true);
  if (privateKeyOf(*vc, keyDer, log)) cert->setPrivateKeyDer(keyDer);
  return cert;
}

void CertMgr::allCerts(std::vector<CertPtr>& out, LogBase& log) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (int i = 0; i < getNumCerts(); ++i)
    if (CertPtr c = getNthCert(i, log)) out.push_back(c);
}

// ---------------------------------------------------------------------------
// The document

void CertMgr::certXml(const VaultCert& vc, std::string& out) {
  LogNull quiet;
  X509Ptr x = VarnokX509::loadDer(vc.der, quiet);
  out += "<cert>";
  element("subjectDN", vc.subjectDN, out);
  element("issuerDN", vc.issuerDN, out);
  if (!vc.email.empty()) element("email", vc.email, out);
  if (x) {
    static const struct {
      const char* tag;
      const char* oid;
    } kParts[] = {{"CN", "2.5.4.3"}, {"O", "2.5.4.10"}, {"OU", "2.5.4.11"},
                  {"C", "2.5.4.6"},  {"S", "2.5.4.8"},  {"L", "2.5.4.7"}};
    StringBuffer serial;
    x->getSerialNumber(serial);
    out += "<subject>";
    element("Serial", serial.getString(), out);
    for (const auto& p : kParts) element(p.tag, namePart(*x, true, p.oid), out);
    out += "</subject><issuer>";
    element("Serial", namePart(*x, false, "2.5.4.5"), out);
    for (const auto& p : kParts) element(p.tag, namePart(*x, false, p.oid), out);
    out += "</issuer>";
    if (!vc.skiKey.empty()) element("subjectKeyIdentifier", vc.skiKey.substr(13), out);
    for (int from = 1; from >= 0; --from) {
      VarnokSysTime t;
      StringBuffer text;
      if (x->getValidity(from == 1, t, quiet) && _vnDateParser::formatRfc822(t, text))
        element(from == 1 ? "validFromUTC" : "validToUTC", text.getString(), out);
    }
    element("certVersion", std::to_string(x->getCertVersion()), out);
  }
  DataBuffer packed;
  StringBuffer b64;
  VarnokDeflate::deflateDb(false, vc.der, packed, 6, nullptr, quiet);
  packed.encodeDB("base64_mime", b64);
  element("compressedDer", b64.getString(), out);
  if (!vc.encryptedPrivKey.empty()) element("encryptedPrivKey", vc.encryptedPrivKey, out);
  out += "</cert>";
}

void CertMgr::getXml(std::string& out) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<vault><certFiles>";
  for (const auto& c : m_certFiles) certXml(*c, out);
  out += "</certFiles><pfxFiles>";
  for (const Pfx& p : m_pfxFiles) {
    out += "<pfx>";
    element("encryptedPassword", p.encryptedPassword, out);
    out += "<certs>";
    for (const auto& c : p.certs) certXml(*c, out);
    out += "</certs></pfx>";
  }
  out += "</pfxFiles></vault>\r\n";
}

bool CertMgr::saveXml(const char* path, LogBase& log) {
  std::string xml;
  getXml(xml);
  return FileSys::writeEntireFileUtf8(path, xml.data(), static_cast<uint32_t>(xml.size()), &log);
}

bool CertMgr::loadXmlFile(const char* path, LogBase& log) {
  LogContextExitor ctx(log, "CertMgrLoadXmlFile");
  DataBuffer bytes;
  if (!loadFileUtf8(bytes, path, &log)) return false;
  return loadXml(std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize()),
                 log);
}

bool CertMgr::loadXml(const std::string& xml, LogBase& log) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  LogContextExitor ctx(log, "CertMgrLoadXml");
  ClsXml* doc = ClsXml::createNewCls();
  XmlRef docRef(doc);
  StringBuffer text;
  text.append(xml.c_str());
  if (!doc || !doc->loadXml(text, true, log) || !doc->tagEquals("vault")) {
    log.logError("The text is not a certificate vault document.");
    return false;
  }
  // The document and its indexes are replaced.
  m_certFiles.clear();
  m_pfxFiles.clear();
  m_bySubject.clear();
  m_byKey.clear();
  m_byEmail.clear();
  m_subjects.clear();
  LogContextExitor ictx(log, "initializeHashMaps");
  bool ok = true;
  auto readCert = [&](ClsXml* c, int pfxIndex) {
    LogContextExitor hctx(log, "hashCert2");
    auto vc = std::make_unique<VaultCert>();
    vc->subjectDN = childText(c, "subjectDN");
    vc->issuerDN = childText(c, "issuerDN");
    vc->email = lowerText(childText(c, "email"));
    const std::string serial = childText(c, "subject|Serial");
    vc->key = serial.empty() ? std::string() : evenHex(serial) + ":" + childText(c, "issuer|CN");
    const std::string ski = childText(c, "subjectKeyIdentifier");
    if (!ski.empty()) vc->skiKey = "SubjectKeyId:" + ski;
    vc->encryptedPrivKey = childText(c, "encryptedPrivKey");
    DataBuffer packed;
    LogNull quiet;
    _vnIoParams io(nullptr);
    if (!packed.appendEncoded(childText(c, "compressedDer").c_str(), "base64") ||
        !VarnokDeflate::inflateDb(false, packed, vc->der, false, io, 0, quiet) ||
        vc->der.getSize() == 0) {
      log.logError("Certificate XML did not contain compressed DER.");
      ok = false;
      return;
    }
    if (vc->issuerDN.empty()) {
      log.logError("Failed to get certificate issuer DN");
      ok = false;
      return;
    }
    if (!index(std::move(vc), pfxIndex, log)) ok = false;
  };
  if (ClsXml* pfxFiles = doc->getChildWithTag("pfxFiles")) {
    XmlRef pr(pfxFiles);
    for (int i = 0; i < pfxFiles->get_NumChildren(); ++i) {
      XmlRef pfx(pfxFiles->getChild(i));
      if (!pfx.p || !pfx.p->tagEquals("pfx")) continue;
      LogContextExitor pctx(log, "hashPfx");
      m_pfxFiles.emplace_back();
      m_pfxFiles.back().encryptedPassword = childText(pfx.p, "encryptedPassword");
      XmlRef certs(pfx.p->getChildWithTag("certs"));
      if (!certs.p) {
        ok = false;
        continue;
      }
      log.logDataInt("numCerts2", certs.p->get_NumChildren());
      for (int k = 0; k < certs.p->get_NumChildren(); ++k) {
        XmlRef c(certs.p->getChild(k));
        if (c.p && c.p->tagEquals("cert")) readCert(c.p, static_cast<int>(m_pfxFiles.size() - 1));
      }
    }
  }
  if (ClsXml* certFiles = doc->getChildWithTag("certFiles")) {
    XmlRef cr(certFiles);
    for (int i = 0; i < certFiles->get_NumChildren(); ++i) {
      XmlRef c(certFiles->getChild(i));
      if (c.p && c.p->tagEquals("cert")) readCert(c.p, -1);
    }
  }
  return ok;
}

}  // namespace varnok
