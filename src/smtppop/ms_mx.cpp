/*
 * Finds the mail exchangers of an address or bare domain by querying its MX records. Both public
 * lookups go through lookupMx, which extracts the domain and runs the query; they differ in
 * keeping one host or handing on each host with its preference.
 */
#include "smtppop/ms_mx.h"

#include <algorithm>

#include "core/log_base.h"
#include "mime/email_address.h"
#include "net/dns_client.h"

namespace varnok {

void ScoredStrings::add(int score, const char* text) {
  IntStr e;
  e.m_int = score;
  e.m_str = text ? text : "";
  m_items.push_back(std::move(e));
}

void ScoredStrings::sortByScore(bool ascending) {
  std::sort(m_items.begin(), m_items.end(), [ascending](const IntStr& a, const IntStr& b) {
    return ascending ? a.m_int < b.m_int : a.m_int > b.m_int;
  });
}

namespace {

bool lookupMx(const char* input, bool logEmpty, std::vector<DnsRecord>& recs, LogBase& log) {
  StringBuffer domain;
  if (!_vnEmailAddress::getDomain(input, domain, log)) return false;
  domain.trimWhitespace();
  if (!domain.length()) {
    if (logEmpty) log.logError("Invalid email address, cannot parse domain.");
    return false;
  }
  if (!queryMxRecords(domain.getString(), recs, log)) {
    log.logData("emailOrDomain", input);
    return false;
  }
  return true;
}

}  // namespace

bool MsMx::getBestMx(const char* addressOrDomain, StringBuffer& host, LogBase& log) {
  std::vector<DnsRecord> recs;
  if (!lookupMx(addressOrDomain, true, recs, log)) return false;
  const DnsRecord* best = nullptr;
  for (const DnsRecord& r : recs) {
    if (r.type != kDnsTypeMx) continue;
    // Strictly less, so with preferences 20, 10, 10 the second record wins.
    if (!best || r.preference < best->preference) best = &r;
  }
  if (best) host.append(best->exchange.c_str());
  // Also true when no MX record was found; host is then left as it was, so callers test it.
  return true;
}

bool MsMx::getAllMx(const char* addressOrDomain, ScoredStrings& out, LogBase& log) {
  std::vector<DnsRecord> recs;
  if (!lookupMx(addressOrDomain, false, recs, log)) return false;
  // Added in the order of the answer; sortByScore(true) puts the preferred host first.
  for (const DnsRecord& r : recs)
    if (r.type == kDnsTypeMx) out.add(r.preference, r.exchange.c_str());
  return true;
}

}  // namespace varnok
