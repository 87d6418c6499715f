/*
 * Keeps the signer certificates of a message and their signing-time texts in two parallel lists,
 * so that one index addresses both. setLastSigningCertInfo refills the lists from a Pkcs7, and the
 * getters read them until the next set or clear. Signing times stay as raw text;
 * cmsSigningTimeToSysTime parses one only when getSigningTime asks for it.
 */
#include "pkcs/last_signer_certs.h"

#include <cctype>
#include <ctime>

#include "certs/cls_cert.h"
#include "certs/cls_cert_chain.h"
#include "certs/system_certs.h"
#include "core/log_base.h"
#include "pkcs/pkcs7.h"
#include "text/sys_time.h"

namespace varnok {

// Works on the leading digits and writes out only after the fields have passed the range checks,
// so a false return leaves the caller's value as it was.
bool cmsSigningTimeToSysTime(const std::string& text, VarnokSysTime& out) {
  size_t digits = 0;
  while (digits < text.size() && isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits < 12) return false;
  auto two = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  struct tm t {};
  size_t at = 0;
  // With fourteen digits the year has four: 20240131120000 gives tm_year 124, and the month starts
  // at offset 4.
  if (digits >= 14) {
    t.tm_year = two(0) * 100 + two(2) - 1900;
    at = 4;
  } else {
    int yy = two(0);
    // Two-digit years turn at 50: 49 becomes 2049 (tm_year 149), 50 becomes 1950 (tm_year 50).
    t.tm_year = (yy >= 50 ? 1900 + yy : 2000 + yy) - 1900;
    at = 2;
  }
  t.tm_mon = two(at) - 1;
  t.tm_mday = two(at + 2);
  t.tm_hour = two(at + 4);
  t.tm_min = two(at + 6);
  t.tm_sec = two(at + 8);
  // tm_mon counts from 0, so month 00 arrives here as -1. Second 60 passes, as a leap second
  // needs.
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 ||
      t.tm_min > 59 || t.tm_sec > 60)
    return false;
  out.setFromTm(false, t);
  return true;
}

void _clsLastSignerCerts::clearLastSigningCertInfo(LogBase& log) {
  LogContextExitor ctx(log, "clearLastSigningCertInfo");
  m_certs.clear();
  m_times.clear();
}

void _clsLastSignerCerts::setLastSigningCertInfo(const Pkcs7& p7, LogBase& log) {
  LogContextExitor ctx(log, "setLastSigningCertInfo");
  m_certs.clear();
  m_times.clear();
  int n = p7.numSignerCerts();
  log.logDataInt("numCerts", n);
  for (int i = 0; i < n; ++i) {
    X509Ptr x = p7.getSignerCert(i);
    // Skipping the time together with the missing certificate keeps the lists parallel; later
    // signers then have a lower index here than in the message.
    if (!x) continue;
    m_certs.push_back(std::make_shared<Certificate>(x));
    std::string t;
    p7.getSigningTime(i, t);
    // Pushed even when empty: the getters take an empty text to mean that the signer gave no
    // signing time.
    m_times.push_back(t);
  }
}

ClsCert* _clsLastSignerCerts::getSignerCert(int index, LogBase& log) {
  LogContextExitor ctx(log, "getSignerCert");
  if (index < 0 || index >= numLastSignerCerts()) {
    log.logError("Invalid index.");
    log.logDataInt("index", index);
    log.logDataInt("num_signer_certs", numLastSignerCerts());
    return nullptr;
  }
  return ClsCert::createFromCert(m_certs[index], log);
}

ClsCertChain* _clsLastSignerCerts::getSignerCertChain(int index, SystemCerts& sysCerts,
                                                      LogBase& log) {
  LogContextExitor ctx(log, "getSignerCertChain");
  log.logDataInt("index", index);
  if (index < 0 || index >= numLastSignerCerts()) {
    log.logError("No signer cert at the given index.");
    return nullptr;
  }
  std::vector<CertPtr> chain;
  if (!constructCertChain(m_certs[index], sysCerts, false, true, chain, log)) return nullptr;
  ClsCertChain* c = ClsCertChain::createNewCls();
  if (c) c->injectChain(std::move(chain));
  return c;
}

// Tells whether a signing-time text is stored, without parsing it, so getSigningTime can still
// return false for the same index.
bool _clsLastSignerCerts::hasSignatureTimestamp(int index, LogBase& log) {
  log.logDataInt("index", index);
  bool has = false;
  if (index < 0 || index >= static_cast<int>(m_times.size())) {
    log.logError("Index out of range.");
  } else if (m_times[index].empty()) {
    log.logError("No timestamp included in digital signature.");
  } else {
    log.logData("timestamp", m_times[index].c_str());
    has = true;
  }
  log.logDataInt("hasSignatureTimestamp", has ? 1 : 0);
  return has;
}

bool _clsLastSignerCerts::getSigningTime(int index, VarnokSysTime& out, LogBase& log) {
  out.setCurrentGmt();
  log.logDataInt("index", index);
  if (index < 0 || index >= static_cast<int>(m_times.size())) {
    log.logError("Index out of range.");
    return false;
  }
  if (m_times[index].empty()) {
    log.logError("No timestamp included in digital signature.");
    return false;
  }
  log.logData("timestamp", m_times[index].c_str());
  return cmsSigningTimeToSysTime(m_times[index], out);
}

}  // namespace varnok
