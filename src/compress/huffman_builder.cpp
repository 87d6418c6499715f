/*
 * Builds the Huffman codes of a dynamic deflate block and writes the block's code tables.
 * buildLengths turns symbol counts into code lengths under a limit, and assignCodes turns lengths
 * into bit patterns. DynamicBlock::build does both for the literal and distance trees, run-codes
 * their lengths, then does both again for the code that carries those runs. It must run before
 * totalBits and sendHeader, which read the state it leaves.
 */
#include "compress/huffman_builder.h"

#include <algorithm>

#include "compress/deflate_consts.h"

namespace varnok::huffman {

namespace {

struct Leaf {
  uint32_t freq;
  uint16_t sym;
};

// Depths of the leaves of a Huffman tree over leaves sorted by frequency,
// built with two queues (leaves, then merged nodes in creation order).
void treeDepths(const Leaf* leaves, int m, uint8_t* depth) {
  // The caller pads to two leaves; a single leaf would be a one-bit code.
  if (m < 2) {
    if (m == 1) depth[0] = 1;
    return;
  }
  // A tree over m leaves has 2m - 1 nodes, so 320 leaves fit. The frequencies must add up to less
  // than 2^32, or the root's weight wraps.
  uint32_t weight[2 * 320];
  uint16_t parent[2 * 320];
  for (int i = 0; i < m; ++i) weight[i] = leaves[i].freq;
  int li = 0, ii = m, next = m;
  auto take = [&]() -> int {
    // Both queues are in ascending order, so the lightest node is at one of the two heads. Taking
    // the leaf on a tie keeps the tree shallow: weights 1, 1, 2, 4 give depths 3, 3, 2, 1.
    if (li < m && (ii >= next || weight[li] <= weight[ii])) return li++;
    return ii++;
  };
  for (int k = 0; k < m - 1; ++k) {
    int a = take();
    int b = take();
    weight[next] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<uint16_t>(next);
    ++next;
  }
  uint8_t d[2 * 320];
  d[next - 1] = 0;
  // A parent is created after its children and has the higher index, so going downwards finds its
  // depth already set.
  for (int i = next - 2; i >= 0; --i) d[i] = static_cast<uint8_t>(d[parent[i]] + 1);
  for (int i = 0; i < m; ++i) depth[i] = d[i];
}

}  // namespace

void buildLengths(const uint32_t* freq, int n, int maxLen, uint8_t* lens) {
  memset(lens, 0, n);
  Leaf leaves[320];
  int m = 0;
  int largest = -1;
  for (int s = 0; s < n; ++s) {
    if (!freq[s]) continue;
    leaves[m++] = {freq[s], static_cast<uint16_t>(s)};
    largest = s;
  }
  // Pads to two symbols so that the code is complete. With only symbol 5 in use, symbol 0 joins
  // it; with none, 0 and 1 are taken.
  while (m < 2) {
    int s = largest < 2 ? ++largest : 0;
    leaves[m++] = {1, static_cast<uint16_t>(s)};
  }
  std::sort(leaves, leaves + m, [](const Leaf& a, const Leaf& b) {
    return a.freq != b.freq ? a.freq < b.freq : a.sym < b.sym;
  });
  uint8_t depth[320];
  treeDepths(leaves, m, depth);

  uint32_t count[32] = {};
  for (int i = 0; i < m; ++i) count[std::min<int>(depth[i], maxLen)]++;
  // Capping the depths can over-fill the code space: move leaves down until
  // the Kraft sum fits again.
  uint64_t kraft = 0;
  for (int l = 1; l <= maxLen; ++l) kraft += uint64_t{count[l]} << (maxLen - l);
  // Each round lengthens one shorter code by a bit and puts a leaf from the deepest level beside
  // it, which keeps the leaf count and lowers the sum by one. Depths 1, 2, 3, 4, 4 capped at 3 sum
  // to 9 against 8; one round gives lengths 1, 3, 3, 3, 3.
  while (kraft > (uint64_t{1} << maxLen)) {
    int l = maxLen - 1;
    while (count[l] == 0) --l;
    count[l]--;
    count[l + 1] += 2;
    count[maxLen]--;
    --kraft;
  }
  // The rarest symbols take the longest codes.
  int idx = 0;
  for (int l = maxLen; l >= 1; --l)
    for (uint32_t k = 0; k < count[l]; ++k) lens[leaves[idx++].sym] = static_cast<uint8_t>(l);
}

// Lengths 2, 1, 3, 3 give the codes 10, 0, 110, 111, stored bit-reversed as 1, 0, 3, 7, because
// deflate sends Huffman codes from their top bit but packs bytes from the low bit.
void assignCodes(const uint8_t* lens, int n, uint16_t* codes) {
  uint16_t count[16] = {};
  for (int i = 0; i < n; ++i) count[lens[i]]++;
  count[0] = 0;
  uint16_t next[16] = {};
  uint32_t code = 0;
  for (int l = 1; l < 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = static_cast<uint16_t>(code);
  }
  for (int i = 0; i < n; ++i) {
    int l = lens[i];
    if (!l) {
      codes[i] = 0;
      continue;
    }
    uint32_t c = next[l]++;
    uint32_t r = 0;
    for (int b = 0; b < l; ++b) {
      r = (r << 1) | (c & 1);
      c >>= 1;
    }
    codes[i] = static_cast<uint16_t>(r);
  }
}

// Run-codes one tree's lengths with the repeat codes 16, 17 and 18.
void DynamicBlock::runCode(const uint8_t* lens, int n) {
  int prev = -1;
  int nextLen = lens[0];
  int count = 0;
  int maxCount = nextLen == 0 ? 138 : 7;
  int minCount = nextLen == 0 ? 3 : 4;
  auto emit = [&](int sym, int extra) {
    rleSym[rleCount] = static_cast<uint8_t>(sym);
    rleExtra[rleCount++] = static_cast<uint8_t>(extra);
  };
  for (int i = 0; i < n; ++i) {
    int cur = nextLen;
    // The -1 matches no length, so the last run is flushed.
    nextLen = i + 1 < n ? lens[i + 1] : -1;
    if (++count < maxCount && cur == nextLen) continue;
    if (count < minCount) {
      while (count--) emit(cur, 0);
    } else if (cur != 0) {
      // Code 16 repeats the previous length, so a new length is first sent once itself. Eight 5s
      // become 5, 16 with extra 3 (six repeats), and 5.
      if (cur != prev) {
        emit(cur, 0);
        --count;
      }
      emit(16, count - 3);
    } else if (count <= 10) {
      emit(17, count - 3);
    } else {
      emit(18, count - 11);
    }
    count = 0;
    prev = cur;
    if (nextLen == 0) {
      maxCount = 138;
      minCount = 3;
    } else if (cur == nextLen) {
      maxCount = 6;
      minCount = 3;
    } else {
      maxCount = 7;
      minCount = 4;
    }
  }
}

// litFreq[256] must be nonzero, since every block needs its end-of-block code.
void DynamicBlock::build(const uint32_t* litFreq, const uint32_t* distFreq) {
  buildLengths(litFreq, 286, 15, litLen);
  buildLengths(distFreq, 30, 15, distLen);
  assignCodes(litLen, 286, litCode);
  assignCodes(distLen, 30, distCode);
  hlit = 286;
  while (hlit > 257 && litLen[hlit - 1] == 0) --hlit;
  hdist = 30;
  while (hdist > 1 && distLen[hdist - 1] == 0) --hdist;
  rleCount = 0;
  runCode(litLen, hlit);
  runCode(distLen, hdist);
  uint32_t clFreq[19] = {};
  for (int i = 0; i < rleCount; ++i) clFreq[rleSym[i]]++;
  // These lengths are sent in 3 bits each, hence the limit of 7.
  buildLengths(clFreq, 19, 7, clLen);
  assignCodes(clLen, 19, clCode);
  hclen = 19;
  while (hclen > 4 && clLen[deflate::kCodeLenOrder[hclen - 1]] == 0) --hclen;
}

namespace {
constexpr uint8_t kRepeatExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
}

uint64_t DynamicBlock::totalBits(const uint32_t* litFreq, const uint32_t* distFreq) const {
  // The 14 bits are the three counts of sendHeader, 5 + 5 + 4; the block's own 3-bit header is not
  // included.
  uint64_t bits = 14 + 3 * static_cast<uint64_t>(hclen);
  for (int i = 0; i < rleCount; ++i) bits += clLen[rleSym[i]] + kRepeatExtra[rleSym[i]];
  for (int s = 0; s < 286; ++s) bits += uint64_t{litFreq[s]} * litLen[s];
  for (int c = 0; c < 29; ++c) bits += uint64_t{litFreq[257 + c]} * deflate::kLengthExtra[c];
  for (int c = 0; c < 30; ++c)
    bits += uint64_t{distFreq[c]} * (distLen[c] + deflate::kDistExtra[c]);
  return bits;
}

void DynamicBlock::sendHeader(BitWriter& w) const {
  w.put(hlit - 257, 5);
  w.put(hdist - 1, 5);
  w.put(hclen - 4, 4);
  w.store();
  for (int i = 0; i < hclen; ++i) {
    w.put(clLen[deflate::kCodeLenOrder[i]], 3);
    w.store();
  }
  for (int i = 0; i < rleCount; ++i) {
    int s = rleSym[i];
    w.put(clCode[s], clLen[s]);
    // Plain lengths 0 to 15 have no extra bits, so this puts zero bits for them.
    w.put(rleExtra[i], kRepeatExtra[s]);
    w.store();
  }
}

}  // namespace varnok::huffman
