// The block sort of the bzip2 encoder. The rotations are bucketed by their
// first two bytes and the first-byte buckets sorted from the smallest up with
// a multikey quicksort on 8-byte keys, where each sorted first-byte bucket
// gives the order of the rotations one byte before it for free. A bucket
// that costs the quicksort too much marks the block as repetitive: the block
// is then ordered by a linear-time suffix sort (SA-IS) of its least rotation,
// whose suffix order is its rotation order. A block that repeats a shorter
// string has equal rotations, whose order the quicksort has partly chosen:
// its repetitive buckets are finished by prefix doubling, as they always
// were, so that every block keeps giving the same output.
#include "compress/bzip2_block_sort.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace varnok::bzip2 {

namespace {

// ---- suffix sorting by induced sorting (SA-IS) ----
//
// s[0..n) over the alphabet [0, k) ends with a unique smallest symbol 0;
// sa[0..n) receives its suffix order. Empty slots hold -1 while it works.

// Bucket starts (or ends) from the symbol counts.
void bucketBounds(const std::vector<int32_t>& count, std::vector<int32_t>& bkt, bool ends) {
  int32_t sum = 0;
  for (size_t c = 0; c < count.size(); ++c) {
    bkt[c] = ends ? sum + count[c] : sum;
    sum += count[c];
  }
}

// Places the L-type suffixes from the ones already in place (left to right),
// then the S-type ones (right to left).
template <typename Sym>
void induce(const Sym* s, int32_t* sa, int32_t n, const uint8_t* stype,
            const std::vector<int32_t>& count, std::vector<int32_t>& bkt) {
  bucketBounds(count, bkt, false);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = sa[i] - 1;
    if (j >= 0 && !stype[j]) sa[bkt[s[j]]++] = j;
  }
  bucketBounds(count, bkt, true);
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t j = sa[i] - 1;
    if (j >= 0 && stype[j]) sa[--bkt[s[j]]] = j;
  }
}

template <typename Sym>
void sais(const Sym* s, int32_t* sa, int32_t n, int32_t k) {
  if (n == 1) {
    sa[0] = 0;
    return;
  }
  std::vector<uint8_t> stype(static_cast<size_t>(n));
  stype[n - 1] = 1;
  for (int32_t i = n - 2; i >= 0; --i)
    stype[i] = s[i] < s[i + 1] || (s[i] == s[i + 1] && stype[i + 1]);
  auto isLms = [&](int32_t i) { return i > 0 && stype[i] && !stype[i - 1]; };
  std::vector<int32_t> count(static_cast<size_t>(k), 0), bkt(static_cast<size_t>(k));
  for (int32_t i = 0; i < n; ++i) count[s[i]]++;

  // Sort the LMS substrings: seed them at their bucket ends and induce.
  bucketBounds(count, bkt, true);
  std::fill(sa, sa + n, -1);
  for (int32_t i = 1; i < n; ++i)
    if (isLms(i)) sa[--bkt[s[i]]] = i;
  induce(s, sa, n, stype.data(), count, bkt);

  // Gather them in order and name them; equal substrings share a name.
  int32_t n1 = 0;
  for (int32_t i = 0; i < n; ++i)
    if (isLms(sa[i])) sa[n1++] = sa[i];
  std::fill(sa + n1, sa + n, -1);
  int32_t names = 0, prev = -1;
  for (int32_t i = 0; i < n1; ++i) {
    const int32_t pos = sa[i];
    bool differ = prev < 0;
    for (int32_t d = 0; !differ; ++d) {
      if (s[pos + d] != s[prev + d] || stype[pos + d] != stype[prev + d]) {
        differ = true;
      } else if (d > 0 && (isLms(pos + d) || isLms(prev + d))) {
        break;
      }
    }
    if (differ) {
      ++names;
      prev = pos;
    }
    sa[n1 + pos / 2] = names - 1;
  }
  for (int32_t i = n - 1, j = n - 1; i >= n1; --i)
    if (sa[i] >= 0) sa[j--] = sa[i];

  // Order the LMS suffixes: from the names alone when they are all different,
  // else by sorting the string of names.
  int32_t* s1 = sa + n - n1;
  if (names < n1) {
    sais(s1, sa, n1, names);
  } else {
    for (int32_t i = 0; i < n1; ++i) sa[s1[i]] = i;
  }

  // Put the ordered LMS suffixes at their bucket ends and induce the rest.
  for (int32_t i = 1, j = 0; i < n; ++i)
    if (isLms(i)) s1[j++] = i;
  for (int32_t i = 0; i < n1; ++i) sa[i] = s1[sa[i]];
  std::fill(sa + n1, sa + n, -1);
  bucketBounds(count, bkt, true);
  for (int32_t i = n1 - 1; i >= 0; --i) {
    const int32_t j = sa[i];
    sa[i] = -1;
    sa[--bkt[s[j]]] = j;
  }
  induce(s, sa, n, stype.data(), count, bkt);
}

// The shortest q with block = u^(n/q) for u = block[0..q): n itself unless
// the block repeats a shorter string.
uint32_t cyclicPeriod(const unsigned char* b, uint32_t n, std::vector<uint32_t>& border) {
  border.assign(n, 0);
  for (uint32_t i = 1; i < n; ++i) {
    uint32_t j = border[i - 1];
    while (j && b[i] != b[j]) j = border[j - 1];
    if (b[i] == b[j]) ++j;
    border[i] = j;
  }
  const uint32_t q = n - border[n - 1];
  return n % q == 0 ? q : n;
}

// The start of the least rotation of b[0..n).
uint32_t leastRotation(const unsigned char* b, uint32_t n) {
  uint32_t i = 0, j = 1, k = 0;
  while (i < n && j < n && k < n) {
    // i + k and j + k stay below 2n.
    const uint32_t p = i + k < n ? i + k : i + k - n, q = j + k < n ? j + k : j + k - n;
    const unsigned char x = b[p], y = b[q];
    if (x == y) {
      ++k;
      continue;
    }
    if (x > y)
      i += k + 1;
    else
      j += k + 1;
    if (i == j) ++j;
    k = 0;
  }
  return std::min(i, j);
}

// The rotation order of b[0..n), equal rotations by ascending position, given
// its cyclic period q: the block is u^(n/q) with u = b[0..q) primitive. The
// least rotation w of u is a Lyndon word, and the suffixes of a Lyndon word
// sort as its rotations do (a suffix that is a prefix of another would be a
// border, which w does not have). So SA-IS on w gives the order of u's
// rotations, and each stands for n/q equal ones.
void rotationOrder(const unsigned char* b, uint32_t n, uint32_t q, uint32_t* out) {
  const uint32_t shift = leastRotation(b, q);
  // w shifted up by one, then the sentinel 0.
  std::vector<uint16_t> w(size_t{q} + 1);
  for (uint32_t i = 0; i < q; ++i) {
    const uint32_t from = i + shift < q ? i + shift : i + shift - q;
    w[i] = static_cast<uint16_t>(b[from] + 1);
  }
  w[q] = 0;
  std::vector<int32_t> sa(size_t{q} + 1);
  sais(w.data(), sa.data(), static_cast<int32_t>(q + 1), 257);
  size_t at = 0;
  for (uint32_t r = 1; r <= q; ++r) {
    uint32_t rot = static_cast<uint32_t>(sa[r]) + shift;
    if (rot >= q) rot -= q;
    for (uint32_t p = rot; p < n; p += q) out[at++] = p;
  }
}

inline uint64_t load64be(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Orders the rotations of a block of n bytes.
class RotationSorter {
 public:
  // With `byDoubling` repetitive buckets are always finished by prefix
  // doubling (the slower reference); otherwise a block whose rotations all
  // differ is ordered by the suffix sort as soon as one is found.
  RotationSorter(const unsigned char* block, uint32_t n, bool byDoubling)
      : m_n(n), m_block(block), m_byDoubling(byDoubling) {
    m_b2.resize(2 * size_t{n} + 16);
    if (n) {
      memcpy(m_b2.data(), block, n);
      memcpy(m_b2.data() + n, block, n);
    }
  }

  void sort(uint32_t* sa) {
    if (m_n < 2) {
      if (m_n) sa[0] = 0;
      return;
    }
    radixTwoBytes(sa);
    if (sortByCopying(sa)) return;
    // Buckets too repetitive for the quicksort are finished at the end.
    radixTwoBytes(sa);
    std::vector<Group> deep;
    for (int k = 0; k < 65536; ++k) {
      uint32_t lo = m_bucketStart[k], hi = m_bucketStart[k + 1];
      if (hi - lo < 2) continue;
      m_budget = int64_t{hi - lo} * 64 + 4096;
      if (mkqs(sa, lo, hi, 2)) continue;
      if (wholeOrderInstead()) {
        rotationOrder(m_block, m_n, m_n, sa);
        return;
      }
      deep.push_back({lo, hi});
    }
    if (!deep.empty()) doubling(sa, deep);
  }

 private:
  struct Group {
    uint32_t lo, hi;
  };
  struct Range {
    uint32_t lo, hi, d;
  };

  uint64_t key(uint32_t i, uint32_t d) const { return load64be(m_b2.data() + i + d); }

  uint32_t bucketLo(uint32_t first, uint32_t second) const {
    return m_bucketStart[first << 8 | second];
  }
  uint32_t bucketHi(uint32_t first, uint32_t second) const {
    return m_bucketStart[(first << 8 | second) + 1];
  }

  // Sorts the first-byte buckets from the smallest up. Once bucket c is sorted,
  // a scan over it in order places every rotation x c... (one byte earlier)
  // in sorted order within its two-byte bucket, so those buckets, and c c...
  // itself, need no sorting. Two-byte buckets too repetitive for the quicksort
  // are finished by doubling at the end; a first-byte bucket holding one is
  // sorted without the scan. False only if a scan came out inconsistent.
  bool sortByCopying(uint32_t* sa) {
    uint32_t order[256];
    for (uint32_t c = 0; c < 256; ++c) order[c] = c;
    std::stable_sort(order, order + 256, [&](uint32_t a, uint32_t b) {
      return bucketHi(a, 255) - bucketLo(a, 0) < bucketHi(b, 255) - bucketLo(b, 0);
    });
    std::vector<bool> sorted(65536, false);
    std::vector<Group> deep;
    bool bigDone[256] = {};
    for (uint32_t ss : order) {
      // No rotation starts with ss: nothing to sort or copy.
      if (bucketLo(ss, 0) == bucketHi(ss, 255)) {
        bigDone[ss] = true;
        continue;
      }
      bool complete = true;
      for (uint32_t j = 0; j < 256; ++j) {
        if (j == ss || sortSmallBucket(sa, ss, j, sorted, deep)) continue;
        if (wholeOrderInstead()) {
          rotationOrder(m_block, m_n, m_n, sa);
          return true;
        }
        complete = false;
      }
      if (complete) {
        if (!copyToPredecessors(sa, ss, bigDone)) return false;
        for (uint32_t c = 0; c < 256; ++c) sorted[c << 8 | ss] = true;
      } else {
        if (!sortSmallBucket(sa, ss, ss, sorted, deep) && wholeOrderInstead()) {
          rotationOrder(m_block, m_n, m_n, sa);
          return true;
        }
      }
      bigDone[ss] = true;
    }
    if (!deep.empty()) doubling(sa, deep);
    return true;
  }

  // Quicksorts the rotations that start with bytes (first, second) unless they
  // are already in order; false when it gave up and the bucket joined `deep`.
  bool sortSmallBucket(uint32_t* sa, uint32_t first, uint32_t second, std::vector<bool>& sorted,
                       std::vector<Group>& deep) {
    const uint32_t lo = bucketLo(first, second), hi = bucketHi(first, second);
    if (sorted[first << 8 | second] || hi - lo < 2) return true;
    sorted[first << 8 | second] = true;
    m_budget = int64_t{hi - lo} * 16 + 256;
    if (mkqs(sa, lo, hi, 2)) return true;
    deep.push_back({lo, hi});
    return false;
  }

  // With first-byte bucket ss in order, places each rotation that precedes one
  // of it (and starts with a byte whose bucket is not done) in order within its
  // bucket (c, ss); bucket (ss, ss) fills from both ends.
  bool copyToPredecessors(uint32_t* sa, uint32_t ss, const bool* bigDone) {
    int64_t copyStart[256], copyEnd[256];
    const unsigned char* b = m_b2.data();
    for (uint32_t c = 0; c < 256; ++c) {
      copyStart[c] = bucketLo(c, ss);
      copyEnd[c] = int64_t{bucketHi(c, ss)} - 1;
    }
    for (int64_t j = bucketLo(ss, 0); j < copyStart[ss]; ++j) {
      const uint32_t k = sa[j] == 0 ? m_n - 1 : sa[j] - 1;
      if (!bigDone[b[k]]) sa[copyStart[b[k]]++] = k;
    }
    for (int64_t j = int64_t{bucketHi(ss, 255)} - 1; j > copyEnd[ss]; --j) {
      const uint32_t k = sa[j] == 0 ? m_n - 1 : sa[j] - 1;
      if (!bigDone[b[k]]) sa[copyEnd[b[k]]--] = k;
    }
    // Only a block of one repeated byte leaves bucket (ss, ss) unfilled, and any
    // order of its equal rotations is right.
    const bool whole = bucketLo(ss, ss) == 0 && bucketHi(ss, ss) == m_n;
    return copyStart[ss] - 1 == copyEnd[ss] || whole;
  }

  void radixTwoBytes(uint32_t* sa) {
    std::vector<uint32_t> count(65537, 0);
    const unsigned char* b = m_b2.data();
    for (uint32_t i = 0; i < m_n; ++i) count[((b[i] << 8) | b[i + 1]) + 1]++;
    for (int k = 0; k < 65536; ++k) count[k + 1] += count[k];
    m_bucketStart.assign(count.begin(), count.end());
    for (uint32_t i = 0; i < m_n; ++i) sa[count[(b[i] << 8) | b[i + 1]]++] = i;
  }

  // Compares two rotations from depth d; false when they are equal.
  bool less(uint32_t a, uint32_t b, uint32_t d) {
    for (; d < m_n; d += 8) {
      uint64_t x = key(a, d), y = key(b, d);
      --m_budget;
      if (x != y) return x < y;
    }
    return false;
  }

  void insertion(uint32_t* sa, uint32_t lo, uint32_t hi, uint32_t d) {
    for (uint32_t i = lo + 1; i < hi; ++i) {
      uint32_t v = sa[i];
      uint32_t j = i;
      while (j > lo && less(v, sa[j - 1], d)) {
        sa[j] = sa[j - 1];
        --j;
      }
      sa[j] = v;
    }
  }

  // Three-way radix quicksort on 8-byte keys; false when the budget ran out.
  bool mkqs(uint32_t* sa, uint32_t lo, uint32_t hi, uint32_t depth) {
    std::vector<Range>& stack = m_stack;
    stack.clear();
    stack.push_back({lo, hi, depth});
    while (!stack.empty()) {
      Range r = stack.back();
      stack.pop_back();
      if (m_budget < 0) return false;
      if (r.hi - r.lo < 2 || r.d >= m_n) continue;
      if (r.hi - r.lo < 8) {
        insertion(sa, r.lo, r.hi, r.d);
        continue;
      }
      uint64_t a = key(sa[r.lo], r.d), b = key(sa[(r.lo + r.hi) / 2], r.d),
               c = key(sa[r.hi - 1], r.d);
      uint64_t pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
      uint32_t lt = r.lo, i = r.lo, gt = r.hi;
      while (i < gt) {
        uint64_t k = key(sa[i], r.d);
        if (k < pivot)
          std::swap(sa[lt++], sa[i++]);
        else if (k > pivot)
          std::swap(sa[i], sa[--gt]);
        else
          ++i;
      }
      m_budget -= (r.hi - r.lo) / 4;
      stack.push_back({r.lo, lt, r.d});
      stack.push_back({gt, r.hi, r.d});
      stack.push_back({lt, gt, r.d + 8});
    }
    return true;
  }

  // True when a bucket the quicksort gave up on should make the suffix sort
  // order the whole block: when all rotations differ, so the order is unique.
  // Equal rotations (a block that repeats a shorter string) keep the order the
  // quicksort and the doubling give them, which depends on the path they took.
  bool wholeOrderInstead() {
    if (m_byDoubling) return false;
    if (m_period == 0) {
      std::vector<uint32_t> scratch;
      m_period = cyclicPeriod(m_block, m_n, scratch);
    }
    return m_period == m_n;
  }

  // Prefix doubling over the groups still unsorted (the rank of a position
  // is the end index of its group; sorted positions are groups of one),
  // starting from groups that share their first two bytes: the cost does not
  // depend on how repetitive the block is.
  void doubling(uint32_t* sa, std::vector<Group>& groups) {
    const uint32_t n = m_n;
    std::vector<uint32_t> isa(n);
    for (uint32_t k = 0; k < n; ++k) isa[sa[k]] = k;
    for (const Group& g : groups)
      for (uint32_t k = g.lo; k < g.hi; ++k) isa[sa[k]] = g.hi - 1;
    std::vector<Group> next;
    // Rank in the high half, position in the low half: one integer compare
    // orders by rank (equal ranks stay one group whatever their order).
    std::vector<uint64_t> keyed;
    for (uint32_t h = 2; !groups.empty() && h < n; h *= 2) {
      next.clear();
      for (const Group& g : groups) {
        keyed.clear();
        for (uint32_t k = g.lo; k < g.hi; ++k) {
          uint32_t j = sa[k] + h;
          keyed.push_back(uint64_t{isa[j < n ? j : j - n]} << 32 | sa[k]);
        }
        std::sort(keyed.begin(), keyed.end());
        for (uint32_t k = g.lo; k < g.hi; ++k) sa[k] = static_cast<uint32_t>(keyed[k - g.lo]);
        uint32_t runStart = g.lo;
        for (uint32_t k = g.lo; k < g.hi; ++k) {
          bool last = k + 1 == g.hi || (keyed[k + 1 - g.lo] >> 32) != (keyed[k - g.lo] >> 32);
          if (!last) continue;
          for (uint32_t m = runStart; m <= k; ++m) isa[sa[m]] = k;
          if (k > runStart) next.push_back({runStart, k + 1});
          runStart = k + 1;
        }
      }
      groups.swap(next);
    }
  }

  uint32_t m_n;
  const unsigned char* m_block;
  bool m_byDoubling;
  uint32_t m_period = 0;
  std::vector<unsigned char> m_b2;
  std::vector<uint32_t> m_bucketStart;
  int64_t m_budget = 0;
  std::vector<Range> m_stack;
};

}  // namespace

void sortRotations(const unsigned char* block, uint32_t n, uint32_t* sa) {
  RotationSorter(block, n, false).sort(sa);
}

void sortRotationsByDoubling(const unsigned char* block, uint32_t n, uint32_t* sa) {
  RotationSorter(block, n, true).sort(sa);
}

void rotationOrderBySuffixSort(const unsigned char* block, uint32_t n, uint32_t* sa) {
  if (!n) return;
  std::vector<uint32_t> scratch;
  rotationOrder(block, n, cyclicPeriod(block, n, scratch), sa);
}

}  // namespace varnok::bzip2
