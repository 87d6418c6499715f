// MX lookups: the best mail exchanger of a domain, or all of them by
// preference, through the library's DNS client.
#pragma once

#include <string>
#include <vector>

#include "core/string_buffer.h"

namespace varnok {

class LogBase;

// A preference and a host.
struct IntStr {
  int m_int = 0;
  std::string m_str;
};

// The pairs of one lookup, sorted by their numbers (ties keep no order).
class ScoredStrings {
 public:
  void add(int score, const char* text);
  void sortByScore(bool ascending);
  size_t size() const { return m_items.size(); }
  const IntStr& at(size_t i) const { return m_items[i]; }

 private:
  std::vector<IntStr> m_items;
};

class MsMx {
 public:
  // The domain is the input's part after '@' of a parsed address, else the
  // trimmed input. The lowest preference wins; the first of equal ones.
  static bool getBestMx(const char* addressOrDomain, StringBuffer& host, LogBase& log);
  static bool getAllMx(const char* addressOrDomain, ScoredStrings& out, LogBase& log);
};

}  // namespace varnok
