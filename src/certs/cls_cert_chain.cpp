#include "certs/cls_cert_chain.h"

#include <new>

#include "certs/cert_signature.h"
#include "certs/cls_cert.h"
#include "certs/cls_trusted_roots.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"
#include "data/json_node.h"

namespace varnok {

ClsCertChain* ClsCertChain::createNewCls() { return new (std::nothrow) ClsCertChain(); }

ClsCertChain::ClsCertChain() { m_classId = 4; }

void ClsCertChain::injectChain(std::vector<CertPtr>&& chain) {
  CritSecExitor lock(this);
  m_certs = std::move(chain);
}

std::vector<CertPtr> ClsCertChain::certs() {
  CritSecExitor lock(this);
  return m_certs;
}

ClsCert* ClsCertChain::GetCert(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetCert");
  if (index < 0 || static_cast<size_t>(index) >= m_certs.size()) return nullptr;
  return ClsCert::createFromCert(m_certs[static_cast<size_t>(index)], m_log);
}

bool ClsCertChain::IsRootTrusted(ClsTrustedRoots* roots) {
  CritSecPairExitor lock(this, roots);
  LogContextExitor ctx(this, "IsRootTrusted");
  if (!roots || m_certs.empty() || !m_certs.back()) return false;
  const VarnokX509& last = m_certs.back()->x509();
  m_log.logData("rootSubjectDN", last.dnValueText(true).c_str());
  bool trusted = roots->containsCert(last, m_log);
  m_log.logDataInt("trusted", trusted ? 1 : 0);
  return trusted;
}

bool ClsCertChain::LoadX5C(ClsJsonObject* json) {
  CritSecPairExitor lock(this, json);
  LogContextExitor ctx(this, "LoadX5C");
  LogContextExitor inner(m_log, "loadX5C");
  bool ok = json != nullptr;
  if (ok) {
    int n = json->sizeOfArray("x5c", m_log);
    if (m_log.verbose()) m_log.logDataInt("numCerts", n);
    int savedI = json->get_I();
    for (int i = 0; i < n && ok; ++i) {
      json->put_I(i);
      StringBuffer b64;
      XString path;
      path.setFromUtf8("x5c[i]");
      if (json->JsonTypeOf(path) != kJsonTypeString || !json->sbOfPath("x5c[i]", b64, m_log)) {
        m_log.logError("Failed to get cert at index.");
        m_log.logDataInt("index", i);
        ok = false;
        break;
      }
      LogNull quiet;
      m_certs.push_back(createFromText(b64.getString(), b64.length(), nullptr, quiet));
    }
    json->put_I(savedI);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCertChain::VerifyCertSignatures() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "VerifyCertSignatures");
  bool ok = verifyChainSignatures(m_certs, m_log);
  logSuccessFailure(ok);
  return ok;
}

int ClsCertChain::get_NumCerts() {
  CritSecExitor lock(this);
  return static_cast<int>(m_certs.size());
}

int ClsCertChain::get_NumExpiredCerts() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NumExpiredCerts");
  int n = 0;
  LogNull quiet;
  for (const CertPtr& c : m_certs)
    if (c && c->x509().isOutsideValidity(quiet)) ++n;
  return n;
}

bool ClsCertChain::get_ReachesRoot() {
  CritSecExitor lock(this);
  return !m_certs.empty() && m_certs.back() && m_certs.back()->x509().isSelfIssued();
}

}  // namespace varnok
