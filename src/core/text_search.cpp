/*
 * Searches byte ranges for one pattern or for a fixed list of them. findBytes picks the search by
 * fold mode, and findFolded takes the folding rule as a function so that one body serves both
 * rules. MultiPatternMatcher does its heavy work in the constructor, which builds a complete
 * transition table; firstPositions then follows one table entry per text byte, and firstListed
 * reduces that result to one index. Scans keep their marks in local storage and leave the matcher
 * unchanged.
 */
#include "core/text_search.h"

#include <cstring>
#include <deque>

#include "core/str_utils.h"

namespace varnok {

namespace {

inline unsigned char asciiUpper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

template <class F>
size_t findFolded(const unsigned char* t, size_t n, const unsigned char* p, size_t m, F f) {
  // At most eight comparisons per start position, so no table is needed. The pattern must not be
  // empty, since p[0] is read; findBytes turns such a pattern away.
  if (m <= 8) {
    unsigned char first = f(p[0]);
    for (size_t i = 0; i + m <= n; ++i) {
      if (f(t[i]) != first) continue;
      size_t k = 1;
      while (k < m && f(t[i + k]) == f(p[k])) ++k;
      if (k == m) return i;
    }
    return std::string_view::npos;
  }
  // Knuth-Morris-Pratt over folded bytes.
  std::vector<uint32_t> fail(m, 0);
  // fail[i] is the length of the longest proper prefix of p that also ends at i. For abcabcabd the
  // table is 0 0 0 1 2 3 4 5 0.
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && f(p[i]) != f(p[k])) k = fail[k - 1];
    if (f(p[i]) == f(p[k])) ++k;
    fail[i] = static_cast<uint32_t>(k);
  }
  // The text index never moves back. Looking for abcabcabd in abcabcabcabd, the c at i = 8 fails
  // against d, k drops from 8 to 5 and rises to 6, and the match completes at i = 11, giving 11 +
  // 1 - 9 = 3.
  for (size_t i = 0, k = 0; i < n; ++i) {
    unsigned char c = f(t[i]);
    while (k > 0 && c != f(p[k])) k = fail[k - 1];
    if (c == f(p[k])) ++k;
    if (k == m) return i + 1 - m;
  }
  return std::string_view::npos;
}

}  // namespace

size_t findBytes(const char* text, size_t n, const char* pat, size_t m, Fold fold) {
  // An empty pattern gives npos, where string_view::find would report 0.
  if (!text || !pat || m == 0 || m > n) return std::string_view::npos;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pat);
  switch (fold) {
    case Fold::None:
      // The C library's search is linear and vectorised.
      return std::string_view(text, n).find(std::string_view(pat, m));
    case Fold::Ascii:
      return findFolded(t, n, p, m, asciiUpper);
    case Fold::Latin1:
      break;
  }
  return findFolded(t, n, p, m, foldLatin1);
}

// Adds one row of m_classes entries, so m_classes must be final before the first call.
int MultiPatternMatcher::newNode() {
  m_nodes.emplace_back();
  m_next.resize(m_next.size() + m_classes, -1);
  return static_cast<int>(m_nodes.size() - 1);
}

MultiPatternMatcher::MultiPatternMatcher(const std::vector<std::string_view>& patterns,
                                         bool foldCase)
    : m_fold(foldCase) {
  auto folded = [&](unsigned char c) { return m_fold ? foldLatin1(c) : c; };
  int byFolded[256];
  for (int& v : byFolded) v = 0;
  for (std::string_view pat : patterns)
    for (unsigned char ch : pat) {
      unsigned char c = folded(ch);
      if (!byFolded[c]) byFolded[c] = m_classes++;
    }
  for (int c = 0; c < 256; ++c) m_class[c] = static_cast<unsigned char>(0);
  // Folding is built into this table, so a scan looks up raw text bytes.
  for (int c = 0; c < 256; ++c) {
    int cls = byFolded[folded(static_cast<unsigned char>(c))];
    m_class[c] = static_cast<unsigned char>(cls);
  }
  newNode();
  m_lengths.reserve(patterns.size());
  m_sameAs.resize(patterns.size());
  for (size_t idx = 0; idx < patterns.size(); ++idx) {
    std::string_view pat = patterns[idx];
    m_lengths.push_back(pat.size());
    if (pat.empty()) continue;
    int node = 0;
    for (unsigned char ch : pat) {
      int cls = m_class[ch];
      if (next(node, cls) < 0) {
        // newNode can move m_next, so next is called afresh for the store once the row exists.
        int child = newNode();
        next(node, cls) = child;
      }
      node = next(node, cls);
    }
    // With folding, the list ab, x, AB leaves out = 0 at the shared node and puts 2 in
    // m_sameAs[0].
    if (m_nodes[node].out < 0)
      m_nodes[node].out = static_cast<int>(idx);
    else
      m_sameAs[m_nodes[node].out].push_back(static_cast<int>(idx));
  }
  // Breadth-first: failure links, dictionary links and the full transition table.
  std::deque<int> queue;
  for (int c = 0; c < m_classes; ++c) {
    int child = next(0, c);
    if (child < 0) {
      next(0, c) = 0;
    } else {
      m_nodes[child].fail = 0;
      queue.push_back(child);
    }
  }
  // Class 0 (bytes no pattern uses) always returns to the root.
  while (!queue.empty()) {
    int node = queue.front();
    queue.pop_front();
    // fl lies nearer the root, so its row is already complete and can supply the moves this node
    // lacks.
    int fl = m_nodes[node].fail;
    // With the patterns he and she, the node for she links to the node for he, so one text
    // position reports both.
    m_nodes[node].dictLink = m_nodes[fl].out >= 0 ? fl : m_nodes[fl].dictLink;
    for (int c = 0; c < m_classes; ++c) {
      int child = next(node, c);
      if (child < 0) {
        next(node, c) = c == 0 ? 0 : next(fl, c);
      } else {
        m_nodes[child].fail = next(fl, c);
        queue.push_back(child);
      }
    }
  }
}

void MultiPatternMatcher::firstPositions(const char* text, size_t n,
                                         std::vector<size_t>& out) const {
  out.assign(m_lengths.size(), std::string_view::npos);
  if (!text) return;
  // A node whose pattern was seen is marked, so every dictionary chain is
  // walked at most once per node: the scan stays linear.
  std::vector<char> seen(m_nodes.size(), 0);
  size_t remaining = 0;
  for (size_t len : m_lengths)
    if (len) ++remaining;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  int node = 0;
  for (size_t i = 0; i < n && remaining; ++i) {
    node = nextOf(node, m_class[t[i]]);
    // A marked node ends the walk, because the rest of its chain was recorded when it was marked.
    for (int k = m_nodes[node].out >= 0 ? node : m_nodes[node].dictLink; k >= 0 && !seen[k];
         k = m_nodes[k].dictLink) {
      seen[k] = 1;
      int idx = m_nodes[k].out;
      size_t pos = i + 1 - m_lengths[idx];
      out[idx] = pos;
      --remaining;
      for (int same : m_sameAs[idx]) {
        out[same] = pos;
        --remaining;
      }
    }
  }
}

// Lowest by list order, not by text position: for the list b, a and the text ab the result is 0.
int MultiPatternMatcher::firstListed(const char* text, size_t n) const {
  std::vector<size_t> pos;
  firstPositions(text, n, pos);
  for (size_t i = 0; i < pos.size(); ++i)
    if (pos[i] != std::string_view::npos) return static_cast<int>(i);
  return -1;
}

}  // namespace varnok
