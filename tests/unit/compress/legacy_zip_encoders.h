// Test-only encoders for ZIP methods 1 (shrinking) and 6 (imploding), written from
// the public description of the formats so that the decoders can be checked by
// round trips. They aim for valid streams, not for good compression.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <queue>
#include <utility>
#include <vector>

namespace testenc {

using Bytes = std::vector<unsigned char>;

// Bits written least significant first.
class BitWriter {
 public:
  void put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      if (m_count == 0) m_out.push_back(0);
      if ((value >> i) & 1) m_out.back() |= static_cast<unsigned char>(1u << m_count);
      m_count = (m_count + 1) & 7;
    }
  }
  const Bytes& bytes() const { return m_out; }

 private:
  Bytes m_out;
  int m_count = 0;
};

// Shrinking: LZW with codes of 9 to 13 bits; code 256 then 1 widens the codes,
// 256 then 2 frees every code above 256 that is no other code's parent.
// `clearEvery` > 0 forces a partial clear after that many codes (when the
// current prefix survives it), besides the clear when the table is full.
class ShrinkEncoder {
 public:
  explicit ShrinkEncoder(int clearEvery = 0) : m_clearEvery(clearEvery) {
    for (int c = 0; c < 8192; ++c) m_parent[c] = c < 256 ? kRoot : kFree;
  }

  Bytes encode(const Bytes& in) {
    if (in.empty()) return {};
    int w = in[0];
    for (size_t i = 1; i < in.size(); ++i) {
      const unsigned char k = in[i];
      auto it = m_dict.find({w, k});
      if (it != m_dict.end()) {
        w = it->second;
        continue;
      }
      emit(w);
      ++m_emitted;
      const bool due = m_clearEvery > 0 && m_emitted % m_clearEvery == 0;
      if ((due || nextFree() == 8192) && survives(w)) {
        emit(256);
        emit(2);
        partialClear();
      }
      add(w, k);
      w = k;
    }
    emit(w);
    return m_bits.bytes();
  }

  int clears() const { return m_clears; }
  int maxWidth() const { return m_width; }

 private:
  static constexpr int kRoot = 256;
  static constexpr int kFree = -1;

  void emit(int code) {
    while (code >= (1 << m_width)) {
      m_bits.put(256, m_width);
      m_bits.put(1, m_width);
      ++m_width;
    }
    m_bits.put(static_cast<uint32_t>(code), m_width);
  }
  int nextFree() {
    while (m_next < 8192 && m_parent[m_next] != kFree) ++m_next;
    return m_next;
  }
  void add(int prefix, unsigned char k) {
    const int c = nextFree();
    if (c == 8192) return;
    m_parent[c] = prefix;
    m_suffix[c] = k;
    if (prefix >= 257) ++m_children[prefix];
    m_dict[{prefix, k}] = c;
    ++m_next;
  }
  // The decoder enters the next string under the current prefix after the clear,
  // so the prefix must still be in the table then.
  bool survives(int w) const { return w < 256 || m_children[w] > 0; }
  void partialClear() {
    std::vector<bool> keep(8192, false);
    for (int c = 257; c < 8192; ++c)
      if (m_parent[c] >= 257) keep[m_parent[c]] = true;
    for (int c = 257; c < 8192; ++c) {
      if (m_parent[c] == kFree || keep[c]) continue;
      m_dict.erase({m_parent[c], m_suffix[c]});
      if (m_parent[c] >= 257) --m_children[m_parent[c]];
      m_parent[c] = kFree;
    }
    m_next = 257;
    ++m_clears;
  }

  int m_clearEvery;
  int m_parent[8192];
  unsigned char m_suffix[8192] = {};
  int m_children[8192] = {};
  std::map<std::pair<int, int>, int> m_dict;
  BitWriter m_bits;
  int m_width = 9;
  int m_next = 257;
  long m_emitted = 0;
  int m_clears = 0;
};

// Imploding: a 4 KB or 8 KB window, literals as a Shannon-Fano code (or plain
// bytes), distances as low bits plus a coded upper part, lengths coded with an
// extra byte past 63.
class ImplodeEncoder {
 public:
  ImplodeEncoder(bool dict8k, bool literalTree) : m_dict8k(dict8k), m_literalTree(literalTree) {}

  Bytes encode(const Bytes& in) {
    const int lowBits = m_dict8k ? 7 : 6;
    const uint32_t window = m_dict8k ? 8192 : 4096;
    const uint32_t minMatch = m_literalTree ? 3 : 2;
    const uint32_t maxMatch = minMatch + 63 + 255;
    // First pass: the symbols; second: their frequencies give the trees.
    struct Sym {
      bool literal;
      uint32_t a, b;  // literal byte, or distance and length
    };
    std::vector<Sym> syms;
    for (uint32_t i = 0; i < in.size();) {
      uint32_t best = 0, bestDist = 0;
      const uint32_t from = i > window ? i - window : 0;
      for (uint32_t j = i; j-- > from;) {
        uint32_t n = 0;
        while (n < maxMatch && i + n < in.size() && in[j + n] == in[i + n]) ++n;
        if (n > best) {
          best = n;
          bestDist = i - j;
        }
        if (best == maxMatch || i - j > 600) break;  // keep the search short
      }
      if (best >= minMatch) {
        syms.push_back({false, bestDist, best});
        i += best;
      } else {
        syms.push_back({true, in[i], 0});
        ++i;
      }
    }
    std::vector<uint32_t> litFreq(256, 1), lenFreq(64, 1), distFreq(64, 1);
    for (const Sym& s : syms) {
      if (s.literal) {
        ++litFreq[s.a];
      } else {
        ++distFreq[(s.a - 1) >> lowBits];
        ++lenFreq[std::min<uint32_t>(s.b - minMatch, 63)];
      }
    }
    Tree lit(litFreq), len(lenFreq), dist(distFreq);
    if (m_literalTree) lit.writeTo(m_bits);
    len.writeTo(m_bits);
    dist.writeTo(m_bits);
    for (const Sym& s : syms) {
      if (s.literal) {
        m_bits.put(1, 1);
        if (m_literalTree)
          lit.put(m_bits, s.a);
        else
          m_bits.put(s.a, 8);
        continue;
      }
      const uint32_t d = s.a - 1;
      m_bits.put(0, 1);
      m_bits.put(d & ((1u << lowBits) - 1), lowBits);
      dist.put(m_bits, d >> lowBits);
      const uint32_t l = s.b - minMatch;
      len.put(m_bits, std::min<uint32_t>(l, 63));
      if (l >= 63) m_bits.put(l - 63, 8);
    }
    return m_bits.bytes();
  }

 private:
  // A complete prefix code over the values, with lengths of at most 16 bits from
  // the frequencies, stored as run-length bytes; codes are given out from the
  // longest length down, as the format's decoders rebuild them.
  class Tree {
   public:
    explicit Tree(std::vector<uint32_t> freq) : m_len(freq.size()), m_code(freq.size()) {
      while (!huffmanLengths(freq)) {
        for (uint32_t& f : freq) f = (f + 1) / 2;
      }
      assign();
    }
    void writeTo(BitWriter& bits) const {
      std::vector<unsigned char> runs;
      for (size_t i = 0; i < m_len.size();) {
        size_t j = i;
        while (j < m_len.size() && j - i < 16 && m_len[j] == m_len[i]) ++j;
        runs.push_back(static_cast<unsigned char>((j - i - 1) << 4 | (m_len[i] - 1)));
        i = j;
      }
      bits.put(static_cast<uint32_t>(runs.size() - 1), 8);
      for (unsigned char r : runs) bits.put(r, 8);
    }
    // The code's bits go out from its most significant one.
    void put(BitWriter& bits, uint32_t v) const {
      for (int b = m_len[v] - 1; b >= 0; --b) bits.put((m_code[v] >> b) & 1, 1);
    }

   private:
    bool huffmanLengths(const std::vector<uint32_t>& freq) {
      using Node = std::pair<uint64_t, int>;
      std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
      std::vector<int> parent(freq.size() * 2, -1);
      for (size_t i = 0; i < freq.size(); ++i) q.push({freq[i], static_cast<int>(i)});
      int next = static_cast<int>(freq.size());
      while (q.size() > 1) {
        Node a = q.top();
        q.pop();
        Node b = q.top();
        q.pop();
        parent[a.second] = parent[b.second] = next;
        q.push({a.first + b.first, next++});
      }
      for (size_t i = 0; i < freq.size(); ++i) {
        int d = 0;
        for (int n = static_cast<int>(i); parent[n] != -1; n = parent[n]) ++d;
        if (d > 16) return false;
        m_len[i] = d;
      }
      return true;
    }
    void assign() {
      std::vector<int> order(m_len.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
      std::stable_sort(order.begin(), order.end(),
                       [&](int a, int b) { return m_len[a] < m_len[b]; });
      uint32_t code = 0, inc = 0;
      int last = 0;
      for (size_t k = order.size(); k-- > 0;) {
        const int v = order[k];
        code = (code + inc) & 0xFFFF;
        if (m_len[v] != last) {
          last = m_len[v];
          inc = 1u << (16 - last);
        }
        m_code[v] = code >> (16 - m_len[v]);
      }
    }
    std::vector<int> m_len;
    std::vector<uint32_t> m_code;
  };

  bool m_dict8k;
  bool m_literalTree;
  BitWriter m_bits;
};

}  // namespace testenc
