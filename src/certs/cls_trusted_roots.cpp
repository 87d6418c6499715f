/*
 * Keeps a list of trusted root certificates, each as DER bytes with its subject name, and hands
 * that list on when it is activated. Certificates arrive from a certificate object, a Java key
 * store or a PEM file, and all three routes end in addTrustedRoot. That method keeps m_entries and
 * the name set m_keys in step, so a subject name occurs once. Adding alone does not pass the list
 * on: Activate must be called afterwards, and again after later additions.
 */
#include "certs/cls_trusted_roots.h"

#include <cstring>
#include <new>

#include "certs/cls_cert.h"
#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/buffer_files.h"
#include "text/content_coding.h"

namespace varnok {

ClsTrustedRoots* ClsTrustedRoots::createNewCls() { return new (std::nothrow) ClsTrustedRoots(); }

ClsTrustedRoots::ClsTrustedRoots() { m_classId = kClassId; }

// The first certificate with a given subject name wins; a later one with the same name is not
// stored, yet the call returns true. Public methods call this while holding the object's lock, so
// the lock must allow the same thread to take it twice.
bool ClsTrustedRoots::addTrustedRoot(const std::string& dn, const uint8_t* der, uint32_t n, LogBase& log) {
  CritSecExitor lock(this);
  if (m_keys.count(dn)) return true;
  LogContextExitor ctx(log, "addTrustedRoot");
  log.logData("SubjectDN", dn.c_str());
  TrustedRootEntry e;
  e.dnValueText = dn;
  e.der.assign(der, der + n);
  m_entries.push_back(std::move(e));
  m_keys.insert(dn);
  return true;
}

// A matching subject name alone is not enough, as anyone can put that name in a certificate. The
// name set gives a quick no; then the bytes are compared, and only if they differ is the stored
// root parsed for sameCertOrKey.
bool ClsTrustedRoots::containsCert(const VarnokX509& cert, LogBase& log) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "containsCertWithSubjectDN");
  std::string dn = cert.dnValueText(true);
  if (!m_keys.count(dn)) return false;
  LogNull quiet;
  for (const TrustedRootEntry& e : m_entries) {
    if (e.dnValueText != dn) continue;
    if (cert.der().equalsBytes(e.der.data(), static_cast<uint32_t>(e.der.size()))) return true;
    X509Ptr x = VarnokX509::load(e.der.data(), static_cast<uint32_t>(e.der.size()), nullptr, quiet);
    if (x && sameCertOrKey(*x, cert)) return true;
  }
  return false;
}

bool ClsTrustedRoots::Activate() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Activate");
  m_log.logDataInt("numTrustedRoots", static_cast<int>(m_entries.size()));
  bool ok = replaceTrustedRoots(m_entries, true);
  logSuccessFailure(ok);
  return ok;
}

// Succeeds for a root that is already listed. A certificate with an empty subject name is refused,
// because the name is the key for lookup and duplicates.
bool ClsTrustedRoots::AddCert(ClsCert* cert) {
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "AddCert");
  LogContextExitor inner(m_log, "addCert");
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  bool ok = false;
  if (c) {
    std::string dn = c->x509().dnValueText(true);
    m_log.logData("subjectDN", dn.c_str());
    const DataBuffer& der = c->x509().der();
    ok = !dn.empty() && der.getSize() && addTrustedRoot(dn, der.getData(), der.getSize(), m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

namespace {
// Hook that reads the trusted certificates out of a key store object. It is null until
// setJksTrustedCertsFn is called, and AddJavaKeyStore fails until then.
ClsTrustedRoots::JksTrustedCertsFn g_jksTrustedCerts = nullptr;
}

void ClsTrustedRoots::setJksTrustedCertsFn(JksTrustedCertsFn fn) { g_jksTrustedCerts = fn; }

bool ClsTrustedRoots::AddJavaKeyStore(ClsBase* jks) {
  CritSecPairExitor lock(this, jks);
  LogContextExitor ctx(this, "AddJavaKeyStore");
  std::vector<CertPtr> certs;
  if (!g_jksTrustedCerts || !jks || !g_jksTrustedCerts(jks, certs, m_log)) {
    m_log.logError("A JavaKeyStore object is required.");
    logSuccessFailure(false);
    return false;
  }
  m_log.logDataInt("numJksTrustedCerts", static_cast<int>(certs.size()));
  // Starts as false, so a key store without trusted certificates counts as a failure. The loop
  // stops at the first certificate that cannot be added, and those added before it stay.
  bool ok = false;
  for (const CertPtr& c : certs) {
    LogContextExitor inner(m_log, "addCert");
    std::string dn = c->x509().dnValueText(true);
    m_log.logData("subjectDN", dn.c_str());
    const DataBuffer& der = c->x509().der();
    ok = !dn.empty() && der.getSize() && addTrustedRoot(dn, der.getData(), der.getSize(), m_log);
    if (!ok) break;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsTrustedRoots::Deactivate() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Deactivate");
  // Empties this object's own list as well, so the roots must be added again before another
  // Activate has anything to pass on.
  m_entries.clear();
  m_keys.clear();
  bool ok = replaceTrustedRoots(m_entries, false);
  logSuccessFailure(ok);
  return ok;
}

// Builds a new certificate object from the stored bytes on each call, so changes to it do not
// reach the list. The index counts from 0 in order of addition; one outside the list gives null.
ClsCert* ClsTrustedRoots::GetCert(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetCert");
  if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return nullptr;
  ClsCert* c = ClsCert::createNewCls();
  if (!c) return nullptr;
  const std::vector<uint8_t>& der = m_entries[static_cast<size_t>(index)].der;
  DataBuffer bytes;
  bytes.append(der.data(), static_cast<uint32_t>(der.size()));
  if (!c->loadFromBinary(bytes, m_log)) {
    // The half-built object is reference counted, so it is released through its count and not
    // deleted directly.
    c->decRefCount();
    return nullptr;
  }
  return c;
}

// Adds each certificate block of a PEM file and ignores text between blocks. A block that fails to
// decode or parse makes the result false, but roots added before it remain. A readable file
// without any certificate block succeeds and adds nothing.
bool ClsTrustedRoots::LoadCaCertsPem(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadCaCertsPem");
  LogContextExitor inner(m_log, "loadCaCertsPem");
  StringBuffer text;
  bool ok = loadFromFile(text, path, &m_log);
  static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
  static const char kEnd[] = "-----END CERTIFICATE-----";
  // A view into text, which must stay unchanged while the loop runs.
  std::string_view all(text.getString(), text.length());
  size_t pos = 0;
  while (ok && (pos = all.find(kBegin, pos)) != std::string_view::npos) {
    // sizeof counts the terminating zero, so one is taken off: the begin marker has 27 characters
    // and the body starts right after them.
    size_t body = pos + sizeof(kBegin) - 1;
    size_t end = all.find(kEnd, body);
    if (end == std::string_view::npos) {
      m_log.logError("Found beginning of certificate without a matching end marker.");
      break;
    }
    DataBuffer der;
    if (!decodeBase64(all.data() + body, static_cast<uint32_t>(end - body), der)) {
      ok = false;
      break;
    }
    X509Ptr x = VarnokX509::loadDer(der, m_log);
    if (!x) {
      m_log.logError("Failed to load certificate DER");
      ok = false;
      break;
    }
    addTrustedRoot(x->dnValueText(true), der.getData(), der.getSize(), m_log);
    // Continues behind the end marker, so the next search cannot find the same block again.
    pos = end + sizeof(kEnd) - 1;
  }
  logSuccessFailure(ok);
  return ok;
}

int ClsTrustedRoots::get_NumCerts() {
  CritSecExitor lock(this);
  return static_cast<int>(m_entries.size());
}

bool ClsTrustedRoots::get_RejectSelfSignedCerts() { return getRejectSelfSignedCerts(); }
void ClsTrustedRoots::put_RejectSelfSignedCerts(bool b) { setRejectSelfSignedCerts(b); }
bool ClsTrustedRoots::get_TrustSystemCaRoots() { return getTrustSystemCaRoots(); }
void ClsTrustedRoots::put_TrustSystemCaRoots(bool b) { setTrustSystemCaRoots(b); }

// The cast is unchecked and depends on GetCallerObject returning either null or an object of the
// class id it was asked for.
ClsTrustedRoots* ClsTrustedRoots::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  return static_cast<ClsTrustedRoots*>(caller);
}

}  // namespace varnok
