#include "certs/system_certs.h"

#include <set>

#include "certs/cert_signature.h"
#include "certs/cert_store.h"
#include "certs/dn_text.h"
#include "certs/trusted_roots.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

constexpr const char* kOidCn = "2.5.4.3";

std::string namePart(const VarnokX509& x, bool subject, const char* oid) {
  StringBuffer sb;
  if (!x.getNamePart(subject, oid, sb)) return std::string();
  return std::string(sb.getString(), sb.length());
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool SystemCerts::constructSerialIssuerHashKey(const VarnokX509& x, std::string& key,
                                               LogBase& log) {
  LogContextExitor ctx(log, "constructSerialIssuerHashKey");
  StringBuffer serial;
  if (!x.getSerialNumber(serial)) {
    log.logError("Certificate has no serial number.");
    return false;
  }
  std::string issuerDn = x.dnValueText(false);
  if (issuerDn.empty()) {
    log.logError("No Issuer DN.");
    return false;
  }
  std::string part;
  if (x.isSelfIssued()) {
    part = namePart(x, true, kOidCn);
  } else {
    part = namePart(x, false, kOidCn);
  }
  if (part.empty()) part = issuerDn;
  key.assign(serial.getString(), serial.length());
  key += ":";
  key += part;
  return true;
}

CertPtr SystemCerts::lookupKey(std::string key) {
  auto it = m_certs.find(key);
  if (it != m_certs.end()) return it->second;
  if (key.compare(0, 2, "00") == 0) {
    it = m_certs.find(key.substr(2));
    if (it != m_certs.end()) return it->second;
  }
  return nullptr;
}

bool SystemCerts::addCertificate(const CertPtr& cert, LogBase& log) {
  LogContextExitor ctx(log, "addCertificate_3");
  if (!cert) {
    log.logError("no pcert!");
    return false;
  }
  std::lock_guard<std::recursive_mutex> g(m_lock);
  filePending();
  const VarnokX509& x = cert->x509();
  std::string key;
  if (!constructSerialIssuerHashKey(x, key, log)) return false;
  CertPtr filed = lookupKey(key);
  if (filed && filed != cert) {
    DataBuffer a, b;
    filed->x509().getPublicKey(a);
    x.getPublicKey(b);
    if (!a.equals(b)) {
      log.logError(
          "Warning: Certificates found having the same issuer:serialNum but with a different "
          "public keys!");
      log.logData("hashKey", key.c_str());
      m_certs[key] = cert;
      return true;
    }
    DataBuffer priv;
    if (!filed->hasPrivateKey() && cert->getPrivateKeyDer(priv)) {
      log.logInfo("Adding the private key to the cached cert.");
      filed->setPrivateKeyDer(priv);
    }
  } else if (!filed) {
    m_certs[key] = cert;
    filed = cert;
  }
  StringBuffer ski;
  if (x.getSubjectKeyIdentifier(ski))
    m_certs["SubjectKeyId:" + trimWhitespace(ski.getString())] = filed;
  m_subjects.emplace(x.dnValueText(true), key);
  m_keyList.push_back(key);
  StringBuffer email;
  LogNull quiet;
  if (x.getEmailAddress(email, quiet) && email.length()) {
    std::string addr(email.getString(), email.length());
    m_emails.emplace(addr, key);
    m_emails.emplace(lower(addr), key);
  }
  return true;
}

void SystemCerts::addCertDer(const uint8_t* p, uint32_t n, LogBase& log) {
  LogContextExitor ctx(log, "addCertDer");
  CertPtr c = certCreateFromDer(p, n, nullptr, log);
  if (c) addCertificate(c, log);
}

void SystemCerts::addCertificateLater(const CertPtr& cert) {
  if (!cert) return;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_pending.push_back(cert);
}

void SystemCerts::filePending() {
  if (m_pending.empty()) return;
  std::vector<CertPtr> pending;
  pending.swap(m_pending);
  LogNull quiet;
  for (const CertPtr& c : pending) addCertificate(c, quiet);
}

bool SystemCerts::addFromX509(const X509Ptr& x, LogBase& log) {
  return x && addCertificate(std::make_shared<Certificate>(x), log);
}

size_t SystemCerts::numKeys() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  filePending();
  return m_keyList.size();
}

CertPtr SystemCerts::getCertAt(size_t index) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  filePending();
  if (index >= m_keyList.size()) return nullptr;
  return lookupKey(m_keyList[index]);
}

bool SystemCerts::mergeFrom(SystemCerts& other, LogBase& log) {
  if (&other == this) return true;
  size_t n = other.numKeys();
  for (size_t i = 0; i < n; ++i) {
    CertPtr c = other.getCertAt(i);
    if (c && !addCertificate(c, log)) return false;
  }
  return true;
}

CertPtr SystemCerts::findBySubjectKeyId(const std::string& skiBase64, LogBase& log) {
  LogContextExitor ctx(log, "findBySubjectKeyId");
  std::lock_guard<std::recursive_mutex> g(m_lock);
  filePending();
  std::string key = "SubjectKeyId:" + trimWhitespace(skiBase64);
  auto it = m_certs.find(key);
  if (it != m_certs.end()) return it->second;
  DataBuffer ski;
  if (!decodeBase64(skiBase64.data(), static_cast<uint32_t>(skiBase64.size()), ski) ||
      ski.getSize() == 0)
    return nullptr;
  std::vector<X509Ptr> found;
  systemCaBySubjectKeyId(ski, found);
  if (found.empty()) standInStoresBySubjectKeyId(ski, found);
  if (found.empty() || !addFromX509(found.front(), log)) return nullptr;
  it = m_certs.find(key);
  return it == m_certs.end() ? nullptr : it->second;
}

CertPtr SystemCerts::findBySubjectDN(const std::string& dn, LogBase& log) {
  LogContextExitor ctx(log, "findBySubjectDN");
  std::lock_guard<std::recursive_mutex> g(m_lock);
  filePending();
  auto lookup = [this, &dn]() -> CertPtr {
    auto it = m_subjects.find(dn);
    if (it == m_subjects.end()) return nullptr;
    auto c = m_certs.find(it->second);
    return c == m_certs.end() ? nullptr : c->second;
  };
  if (dn.empty()) return nullptr;
  if (CertPtr c = lookup()) return c;
  DataBuffer der;
  bool noList = false;
  if (lookupTrustedRoot(dn, der, noList) && der.getSize()) {
    addCertDer(der.getData(), der.getSize(), log);
    if (CertPtr c = lookup()) return c;
  }
  std::vector<X509Ptr> found;
  systemCaBySubject(dn, found);
  if (found.empty()) standInStoresBySubject(dn, found);
  if (!found.empty() && addFromX509(found.front(), log)) return lookup();
  return nullptr;
}

CertPtr SystemCerts::findByEmailAddr(std::string address, LogBase& log) {
  LogContextExitor ctx(log, "findByEmailAddr");
  std::lock_guard<std::recursive_mutex> g(m_lock);
  filePending();
  if (address.empty()) return nullptr;
  auto it = m_emails.find(lower(address));
  if (it == m_emails.end()) return nullptr;
  return lookupKey(it->second);
}

CertPtr SystemCerts::findCertificate(const std::string& serial, const std::string& issuerCN,
                                     const std::string& issuerDN, LogBase& log) {
  LogContextExitor ctx(log, "findCertB");
  std::lock_guard<std::recursive_mutex> g(m_lock);
  filePending();
  auto tryKey = [this](const std::string& key) -> CertPtr {
    if (CertPtr c = lookupKey(key)) return c;
    return lookupKey("00" + key);
  };
  if (!issuerCN.empty())
    if (CertPtr c = tryKey(serial + ":" + issuerCN)) return c;
  if (!issuerDN.empty()) {
    if (CertPtr c = tryKey(serial + ":" + issuerDN)) return c;
    std::string cn;
    if (dnGetPart(issuerDN, "CN", cn)) {
      if (log.verbose()) log.logData("sbCN", cn.c_str());
      if (CertPtr c = tryKey(serial + ":" + cn)) return c;
    }
  }
  return nullptr;
}

CertPtr SystemCerts::sysCertsFindIssuer(const CertPtr& cert, LogBase& log) {
  LogContextExitor ctx(log, "sysCertsFindIssuer");
  if (!cert) return nullptr;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  filePending();
  const VarnokX509& x = cert->x509();
  if (x.isSelfIssued()) {
    if (log.verbose()) log.logInfo("This is a self-signed cert.");
    return nullptr;
  }
  // Several certificates may carry the issuer's name (a CA of the same name with another
  // key, a re-keyed root): the issuer is the first candidate whose key verifies this
  // certificate's signature, else the first one found (the chain then fails where it is
  // judged).
  CertPtr first;
  LogNull quiet;
  auto signs = [&](const CertPtr& c) {
    if (!c || c == cert) return false;
    if (!first) first = c;
    return verifyCertSignatureOnly(x, c->x509(), quiet);
  };
  StringBuffer aki;
  if (x.getAuthorityKeyIdentifier(aki)) {
    if (log.verbose()) log.logData("dbAuthKeyId_base64", aki.getString());
    CertPtr c = findBySubjectKeyId(aki.getString(), log);
    if (signs(c)) return c;
  }
  std::string issuerDn = x.dnValueText(false);
  if (log.verbose()) log.logData("issuerDN", issuerDn.c_str());
  CertPtr byDn = findBySubjectDN(issuerDn, log);
  if (signs(byDn)) return byDn;
  if (byDn) {
    for (const std::string& key : m_keyList) {
      CertPtr c = lookupKey(key);
      if (c && c->x509().dnValueText(true) == issuerDn && signs(c)) return c;
    }
    std::vector<X509Ptr> more;
    trustedRootsBySubject(issuerDn, more);
    systemCaBySubject(issuerDn, more);
    standInStoresBySubject(issuerDn, more);
    for (const X509Ptr& m : more) {
      if (!m || !verifyCertSignatureOnly(x, *m, quiet)) continue;
      auto c = std::make_shared<Certificate>(m);
      addCertificate(c, quiet);
      return c;
    }
  }
  if (!first && log.verbose()) log.logError("Did not find issuer in MS certificate stores.");
  return first;
}

bool SystemCerts::buildCertChain(const CertPtr& start, bool includeRoot, bool noVerify,
                                 std::vector<CertPtr>& chain, bool& reachedRoot, LogBase& log) {
  LogContextExitor ctx(log, "buildCertChain");
  reachedRoot = false;
  if (!start) {
    log.logInfo("Internal error.");
    return true;
  }
  std::lock_guard<std::recursive_mutex> g(m_lock);
  filePending();
  log.logData("startCertDN", start->x509().dnWithNames(true).c_str());
  std::set<std::string> visited{start->x509().dnWithNames(true)};
  CertPtr cur = start;
  for (int round = 1;; ++round) {
    if (round > 32) {
      log.logError("Aborting because cert chain is too long.");
      return false;
    }
    const VarnokX509& x = cur->x509();
    bool self = x.isSelfIssued();
    CertPtr issuer;
    if (!self) {
      LogNull quiet;
      issuer = sysCertsFindIssuer(cur, log.verbose() ? log : static_cast<LogBase&>(quiet));
    }
    bool missing = !self && !issuer;
    if (!noVerify && !missing) {
      LogNull quiet;
      const VarnokX509* iss = issuer ? &issuer->x509() : nullptr;
      bool ok = verifyCertSignature(x, iss, log.verbose() ? log : static_cast<LogBase&>(quiet));
      if (!ok && !log.verbose()) verifyCertSignature(x, iss, log);
      if (!ok) {
        log.logError("Certificate signature verification failed.");
        return false;
      }
      log.logInfo("Certificate signature verified.");
    }
    if (includeRoot || issuer || !self) chain.push_back(cur);
    if (!issuer) {
      if (missing) {
        log.logInfo("Unable to build certificate chain to root.");
      } else {
        log.logInfo("Certificate chain completed to root.");
        reachedRoot = true;
      }
      return true;
    }
    std::string next = issuer->x509().dnWithNames(true);
    log.logData("nextCertDN", next.c_str());
    if (!visited.insert(next).second) {
      log.logError("Detected an infinite certificate issuer loop.");
      return false;
    }
    cur = issuer;
  }
}

bool constructCertChain(const CertPtr& start, SystemCerts& sources, bool mustReachRoot,
                        bool includeRoot, std::vector<CertPtr>& chain, LogBase& log) {
  LogContextExitor ctx(log, "constructCertChain");
  log.logDataBool("bMustReachRoot", mustReachRoot);
  chain.clear();
  if (!start) return false;
  bool reached = false;
  bool ok = sources.buildCertChain(start, includeRoot, true, chain, reached, log);
  if (ok) log.logDataBool("completedChainToRoot", reached);
  if (ok && mustReachRoot && !reached) {
    log.logError("Chain not completed to root certificate (this is not an error).");
    ok = false;
  }
  if (ok && chain.empty()) ok = false;
  if (!ok) {
    chain.clear();
    log.logError("Failed to construct certificate chain.");
    return false;
  }
  log.logDataInt("numCertsInChain", static_cast<int>(chain.size()));
  return true;
}

}  // namespace varnok
