// Linear-time substring search over byte ranges, exact or folding case the
// way the library's case-insensitive helpers do (ASCII letters and Latin-1
// 0xE0..0xFE), and a folding multi-pattern matcher that finds, in one pass,
// the first position of every pattern of a fixed list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnok {

// How bytes compare: exactly, ASCII letters folded, or ASCII letters and
// Latin-1 0xE0..0xFE folded (the rule of strStrNoCase).
enum class Fold { None, Ascii, Latin1 };

// The first position of pat in text[0, n), or npos. Linear in n + m: short
// patterns are compared directly, longer ones through a failure table.
size_t findBytes(const char* text, size_t n, const char* pat, size_t m, Fold fold);
inline size_t findBytes(std::string_view text, std::string_view pat, Fold fold) {
  return findBytes(text.data(), text.size(), pat.data(), pat.size(), fold);
}

// Many patterns, one scan (Aho-Corasick over folded or exact bytes). Built
// once for a fixed list; `firstPositions` gives, for each pattern, the start
// of its first occurrence in the text or npos. Empty patterns never match.
class MultiPatternMatcher {
 public:
  MultiPatternMatcher(const std::vector<std::string_view>& patterns, bool foldCase);
  size_t size() const { return m_lengths.size(); }
  // Fills out (resized to size()) with first positions.
  void firstPositions(const char* text, size_t n, std::vector<size_t>& out) const;
  // The lowest index of a pattern that occurs, or -1.
  int firstListed(const char* text, size_t n) const;

 private:
  struct Node {
    int fail = 0;
    int out = -1;       // a pattern ending here
    int dictLink = -1;  // the nearest suffix node that ends a pattern
  };
  int newNode();
  int& next(int node, int cls) { return m_next[static_cast<size_t>(node) * m_classes + cls]; }
  int nextOf(int node, int cls) const {
    return m_next[static_cast<size_t>(node) * m_classes + cls];
  }
  bool m_fold;
  // Bytes (folded when asked) map to classes: those the patterns use get
  // one each, all others share class 0, which keeps the table small.
  unsigned char m_class[256];
  int m_classes = 1;
  std::vector<Node> m_nodes;
  std::vector<int> m_next;
  std::vector<size_t> m_lengths;
  // Patterns that are equal after folding share one node: the others.
  std::vector<std::vector<int>> m_sameAs;
};

}  // namespace varnok
