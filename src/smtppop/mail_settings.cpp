/*
 * Matches hosts, domains and server replies against lists read from environment variables. entries
 * reads and splits the variable on each call, so nothing is cached and a changed variable counts
 * from the next call on. mailRuleMatches looks for an entry anywhere in the text, while
 * mailLegacyHostAdvice compares the whole host.
 */
#include "smtppop/mail_settings.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace varnok {

namespace {

const char* variableOf(MailRule rule) {
  switch (rule) {
    case MailRule::kAutoFix587Hosts:
      return "VARNOK2_MAIL_AUTOFIX_587_HOSTS";
    case MailRule::kStartTls25Domains:
      return "VARNOK2_MAIL_STARTTLS_25_DOMAINS";
    case MailRule::kLegacyHosts:
      return "VARNOK2_MAIL_LEGACY_HOSTS";
    case MailRule::kSendAsHint:
      return "VARNOK2_MAIL_554_HINT";
    case MailRule::kBadCredentialsHint:
      return "VARNOK2_MAIL_535_HINT";
    case MailRule::kMfaHintHosts:
      return "VARNOK2_MAIL_MFA_HINT_HOSTS";
    case MailRule::kCaptchaHosts:
      return "VARNOK2_MAIL_CAPTCHA_HOSTS";
  }
  return "";
}

std::vector<std::string> entries(MailRule rule) {
  std::vector<std::string> out;
  const char* v = std::getenv(variableOf(rule));
  if (!v) return out;
  std::string s(v);
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    // Without a further comma the item runs to the end, and start then moves past size(), which
    // ends the loop. " a.com, ,b.com" gives a.com and b.com, as blank items are dropped.
    if (comma == std::string::npos) comma = s.size();
    std::string item = s.substr(start, comma - start);
    size_t a = item.find_first_not_of(" \t");
    size_t b = item.find_last_not_of(" \t");
    if (a != std::string::npos) out.push_back(item.substr(a, b - a + 1));
    start = comma + 1;
  }
  return out;
}

bool containsNoCase(const char* text, const std::string& part) {
  // An empty part would otherwise match every text.
  if (part.empty()) return false;
  size_t n = std::strlen(text);
  for (size_t i = 0; i + part.size() <= n; ++i)
    if (strncasecmp(text + i, part.c_str(), part.size()) == 0) return true;
  return false;
}

}  // namespace

bool mailRuleMatches(MailRule rule, const char* text) {
  if (!text || !*text) return false;
  for (const std::string& e : entries(rule))
    if (containsNoCase(text, e)) return true;
  return false;
}

std::string mailLegacyHostAdvice(const char* host) {
  if (!host) return "";
  for (const std::string& e : entries(MailRule::kLegacyHosts)) {
    size_t eq = e.find('=');
    // An entry without '=' names no newer host.
    if (eq == std::string::npos) continue;
    if (strcasecmp(e.substr(0, eq).c_str(), host) == 0) return e.substr(eq + 1);
  }
  return "";
}

}  // namespace varnok
