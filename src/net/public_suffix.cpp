#include "net/public_suffix.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace varnok {

namespace {

#include "net/tables/public_suffix.inc"

bool hasRule(const std::string& rule) {
  const char* const* end = kPublicSuffixRules + kPublicSuffixRuleCount;
  const char* const* at =
      std::lower_bound(kPublicSuffixRules, end, rule.c_str(),
                       [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  return at != end && rule == *at;
}

}  // namespace

bool isPublicSuffix(const std::string& name) {
  // A name ending in a dot is the same name (fully qualified), and names
  // are caseless: either form is judged as the list writes it.
  std::string domain = name;
  if (!domain.empty() && domain.back() == '.') domain.pop_back();
  for (char& ch : domain)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (domain.empty()) return false;
  if (hasRule("!" + domain)) return false;
  // A wildcard's parent counts too (as libpsl has it): a cookie for it
  // would reach every owner under the wildcard.
  if (hasRule(domain) || hasRule("*." + domain)) return true;
  size_t dot = domain.find('.');
  if (dot == std::string::npos) return true;  // the list's default rule "*"
  return hasRule("*" + domain.substr(dot));
}

}  // namespace varnok
