// The bzip2 decoder. A block is parsed once all of its bits are at hand:
// input that ends inside a block is kept until more arrives, so the engine
// can be fed in pieces of any size. Decoded bytes leave through the output
// area as space allows.
#include <algorithm>
#include <cstring>
#include <vector>

#include "compress/bzip2_stream.h"

namespace varnok {

namespace {

constexpr int kMaxGroups = 6;
constexpr int kMaxAlpha = 258;
// 900000 symbols in groups of 50 need 18000 selectors; the array has room for two more.
constexpr int kMaxSelectors = 18002;
constexpr int kMaxCodeLen = 20;
constexpr int kGroupSize = 50;
constexpr int kLookupBits = 10;

// The format's fixed table of randomised blocks: the gaps between the block
// bytes whose lowest bit the encoder flipped.
constexpr uint16_t kRandNums[512] = {
    619, 720, 127, 481, 931, 816, 813, 233, 566, 247, 985, 724, 205, 454, 863, 491,
    741, 242, 949, 214, 733, 859, 335, 708, 621, 574, 73, 654, 730, 472, 419, 436,
    278, 496, 867, 210, 399, 680, 480, 51, 878, 465, 811, 169, 869, 675, 611, 697,
    867, 561, 862, 687, 507, 283, 482, 129, 807, 591, 733, 623, 150, 238, 59, 379,
    684, 877, 625, 169, 643, 105, 170, 607, 520, 932, 727, 476, 693, 425, 174, 647,
    73, 122, 335, 530, 442, 853, 695, 249, 445, 515, 909, 545, 703, 919, 874, 474,
    882, 500, 594, 612, 641, 801, 220, 162, 819, 984, 589, 513, 495, 799, 161, 604,
    958, 533, 221, 400, 386, 867, 600, 782, 382, 596, 414, 171, 516, 375, 682, 485,
    911, 276, 98, 553, 163, 354, 666, 933, 424, 341, 533, 870, 227, 730, 475, 186,
    263, 647, 537, 686, 600, 224, 469, 68, 770, 919, 190, 373, 294, 822, 808, 206,
    184, 943, 795, 384, 383, 461, 404, 758, 839, 887, 715, 67, 618, 276, 204, 918,
    873, 777, 604, 560, 951, 160, 578, 722, 79, 804, 96, 409, 713, 940, 652, 934,
    970, 447, 318, 353, 859, 672, 112, 785, 645, 863, 803, 350, 139, 93, 354, 99,
    820, 908, 609, 772, 154, 274, 580, 184, 79, 626, 630, 742, 653, 282, 762, 623,
    680, 81, 927, 626, 789, 125, 411, 521, 938, 300, 821, 78, 343, 175, 128, 250,
    170, 774, 972, 275, 999, 639, 495, 78, 352, 126, 857, 956, 358, 619, 580, 124,
    737, 594, 701, 612, 669, 112, 134, 694, 363, 992, 809, 743, 168, 974, 944, 375,
    748, 52, 600, 747, 642, 182, 862, 81, 344, 805, 988, 739, 511, 655, 814, 334,
    249, 515, 897, 955, 664, 981, 649, 113, 974, 459, 893, 228, 433, 837, 553, 268,
    926, 240, 102, 654, 459, 51, 686, 754, 806, 760, 493, 403, 415, 394, 687, 700,
    946, 670, 656, 610, 738, 392, 760, 799, 887, 653, 978, 321, 576, 617, 626, 502,
    894, 679, 243, 440, 680, 879, 194, 572, 640, 724, 926, 56, 204, 700, 707, 151,
    457, 449, 797, 195, 791, 558, 945, 679, 297, 59, 87, 824, 713, 663, 412, 693,
    342, 606, 134, 108, 571, 364, 631, 212, 174, 643, 304, 329, 343, 97, 430, 751,
    497, 314, 983, 374, 822, 928, 140, 206, 73, 263, 980, 736, 876, 478, 430, 305,
    170, 514, 364, 692, 829, 82, 855, 953, 676, 246, 369, 970, 294, 750, 807, 827,
    150, 790, 288, 923, 804, 378, 215, 828, 592, 281, 565, 555, 710, 82, 896, 831,
    547, 261, 524, 462, 293, 465, 502, 56, 661, 821, 976, 991, 658, 869, 905, 758,
    745, 193, 768, 550, 608, 933, 378, 286, 215, 979, 792, 961, 61, 688, 793, 644,
    986, 403, 106, 366, 905, 644, 372, 567, 466, 434, 645, 210, 389, 550, 919, 135,
    780, 773, 635, 389, 707, 100, 626, 958, 165, 504, 920, 176, 193, 713, 857, 265,
    203, 50, 668, 108, 645, 990, 626, 197, 510, 357, 358, 850, 858, 364, 936, 638,
};

// t[0] steps the CRC over one byte; t[k][b] is the effect of byte b after k
// further zero bytes, so four bytes fold in with four independent lookups.
struct CrcTable {
  uint32_t t[4][256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[0][i] = c;
    }
    // Each further table advances the previous one by a zero byte: the top byte is shifted out and
    // its effect folded back in through t[0].
    for (int k = 1; k < 4; ++k)
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  }
};
const CrcTable& crcTable() {
  static const CrcTable t;
  return t;
}

// Reads bits most significant first from a byte range; reading past its end
// yields zeros and sets `overrun`.
class BitReader {
 public:
  BitReader(const unsigned char* p, size_t len, size_t bitPos)
      : m_p(p), m_len(len), m_pos(bitPos) {}
  // Returns the next 24 bits without moving. Four bytes are loaded because up to 7 bits of the
  // first may be used already, and 7 + 24 still fits in 32. At bit 13 it loads from byte 1, shifts
  // out 5 used bits and drops the lowest 8.
  uint32_t peek24() const {
    size_t byte = m_pos >> 3;
    uint32_t v;
    if (byte + 4 <= m_len) {
      v = (uint32_t{m_p[byte]} << 24) | (uint32_t{m_p[byte + 1]} << 16) |
          (uint32_t{m_p[byte + 2]} << 8) | m_p[byte + 3];
    } else {
      v = 0;
      for (size_t k = 0; k < 4; ++k) v = (v << 8) | (byte + k < m_len ? m_p[byte + k] : 0);
    }
    return (v << (m_pos & 7)) >> 8;
  }
  void skip(uint32_t n) { m_pos += n; }
  uint32_t get(uint32_t n) {  // n <= 24
    uint32_t v = peek24() >> (24 - n);
    m_pos += n;
    return v;
  }
  bool bit() { return get(1) != 0; }
  // Reading exactly to the last bit is no overrun. The position only grows, so one check after
  // several reads covers them all.
  bool overrun() const { return m_pos > m_len * 8; }
  size_t pos() const { return m_pos; }

 private:
  const unsigned char* m_p;
  size_t m_len;
  size_t m_pos;
};

// Decoding table for one Huffman code. Codes of up to 10 bits are found in one step through
// lookup; longer ones compare against first and limit for each length. perm lists the symbols by
// code length and then by value, and permStart says where each length begins in it.
struct Table {
  uint16_t lookup[1 << kLookupBits];  // symbol << 5 | length; 0 for a longer code
  int32_t limit[kMaxCodeLen + 2];
  int32_t first[kMaxCodeLen + 2];
  int32_t permStart[kMaxCodeLen + 2];
  uint16_t perm[kMaxAlpha];
  int minLen, maxLen;
};

// Canonical codes from lengths; an over-subscribed set is refused.
bool buildTable(const uint8_t* lens, int alpha, Table& t) {
  int count[kMaxCodeLen + 2] = {};
  t.minLen = 32;
  t.maxLen = 0;
  for (int s = 0; s < alpha; ++s) {
    count[lens[s]]++;
    t.minLen = std::min<int>(t.minLen, lens[s]);
    t.maxLen = std::max<int>(t.maxLen, lens[s]);
  }
  // Counts the codes still free at each length: three codes of length 1 leave 2 - 3 = -1 and are
  // refused. A set that leaves codes free is accepted, and decodeSymbol returns -1 for those.
  int64_t left = 1;
  for (int n = 1; n <= kMaxCodeLen; ++n) {
    left = left * 2 - count[n];
    if (left < 0) return false;
  }
  int idx = 0;
  int32_t code = 0;
  for (int n = 1; n <= kMaxCodeLen; ++n) {
    t.first[n] = code;
    t.permStart[n] = idx;
    for (int s = 0; s < alpha; ++s)
      if (lens[s] == n) t.perm[idx++] = static_cast<uint16_t>(s);
    code += count[n];
    // A length with no codes gets a limit one below first, so nothing matches it.
    t.limit[n] = code - 1;
    code <<= 1;
  }
  memset(t.lookup, 0, sizeof t.lookup);
  // A code of n bits fills every entry that starts with it. The 3-bit code 110 is 6, so it fills
  // 128 entries from 6 << 7 = 768 to 895.
  for (int n = 1; n <= kLookupBits; ++n) {
    for (int k = 0; k < count[n]; ++k) {
      uint32_t c = static_cast<uint32_t>(t.first[n] + k);
      uint32_t start = c << (kLookupBits - n);
      uint32_t span = 1u << (kLookupBits - n);
      uint16_t e = static_cast<uint16_t>((t.perm[t.permStart[n] + k] << 5) | n);
      for (uint32_t i = 0; i < span; ++i) t.lookup[start + i] = e;
    }
  }
  return true;
}

// -1 for a code longer than 20 bits.
inline int decodeSymbol(BitReader& br, const Table& t) {
  uint32_t v = br.peek24();
  uint16_t e = t.lookup[v >> (24 - kLookupBits)];
  if (e) {
    br.skip(e & 31);
    return e >> 5;
  }
  // Lengths up to kLookupBits were settled by the lookup, so the search starts at 11 bits or
  // later.
  for (int n = std::max(t.minLen, kLookupBits + 1); n <= kMaxCodeLen; ++n) {
    int32_t c = static_cast<int32_t>(v >> (24 - n));
    if (c >= t.first[n] && c <= t.limit[n]) {
      br.skip(n);
      return t.perm[t.permStart[n] + c - t.first[n]];
    }
  }
  return -1;
}

enum class Parse { kDone, kNeedMore, kError };

}  // namespace

// Decoder state kept between calls. A parse that runs short of bits leaves the position where it
// was and is repeated from there later, while the output walk saves its place and resumes. The
// stream owns this object and is referenced by it, so it has to stay at the same address while the
// decoder exists.
class Bzip2DecodeState {
 public:
  explicit Bzip2DecodeState(Bzip2Stream& s) : m_strm(s) {}
  int step(bool inputEnded);

 private:
  // kHeader leads to kBlock, which alternates with kOutput for each block until the trailer gives
  // kEnd. kFailed is final.
  enum Phase { kHeader, kBlock, kOutput, kEnd, kFailed };
  // Parses from the kept bytes, or straight from the input when none are kept.
  int parseNext(bool inputEnded);
  Parse parseHeader(BitReader& br);
  Parse parseBlockOrTrailer(BitReader& br);
  int writeOut();
  // Walks the block into the output; `Randomised` undoes the bit flips of an
  // old encoder's randomised block.
  template <bool Randomised>
  void walkOut(unsigned char*& out, unsigned char* end);
  // Stores the code so that later steps return it again. The parsers use it in a comma expression:
  // the error is recorded here and Parse::kError goes back to parseNext, which returns m_error.
  int fail(int code) {
    m_phase = kFailed;
    m_error = code;
    return code;
  }

  Bzip2Stream& m_strm;
  Phase m_phase = kHeader;
  int m_error = 0;
  int m_level = 0;
  // Input taken from the caller but not yet parsed; when empty, parsing reads the caller's buffer
  // directly.
  std::vector<unsigned char> m_kept;
  size_t m_bitPos = 0;  // in the kept bytes, or in the first input byte
  // Size of the kept bytes when the last parse ran short, or 0 after a successful one.
  size_t m_lastAttempt = 0;
  // One entry per block byte: the byte in the low 8 bits and the index of the next entry in the
  // upper 24. Indexes stay below 900000, so they fit.
  std::unique_ptr<uint32_t[]> m_tt;
  uint32_t m_capacity = 0;

  // Block being written out.
  uint32_t m_storedCrc = 0, m_blockCrc = 0, m_storedCombined = 0, m_combined = 0;
  // Place in the walk: next entry, entries left, copies of the last byte still owed, and length of
  // the current run of equal bytes.
  uint32_t m_tPos = 0, m_walkLeft = 0, m_repeat = 0, m_runCount = 0;
  int m_lastByte = -1;
  bool m_sawTrailer = false;
  // A randomised block: the countdown to the next flipped byte and the
  // position in the table.
  bool m_randomised = false;
  uint32_t m_randToGo = 0, m_randPos = 0;
};

Parse Bzip2DecodeState::parseHeader(BitReader& br) {
  uint32_t b = br.get(8), z = br.get(8), h = br.get(8), d = br.get(8);
  if (br.overrun()) return Parse::kNeedMore;
  if (b != 0x42) return fail(-50), Parse::kError;
  if (z != 0x5A) return fail(-51), Parse::kError;
  if (h != 0x68) return fail(-52), Parse::kError;
  if (d < '1' || d > '9') return fail(-53), Parse::kError;
  m_level = static_cast<int>(d - '0');
  m_capacity = 100000u * static_cast<uint32_t>(m_level);
  // The entries start uninitialised; a block writes its first nblock entries before reading them.
  m_tt.reset(new (std::nothrow) uint32_t[m_capacity]);
  if (!m_tt) return fail(bzip2::kMemError), Parse::kError;
  return Parse::kDone;
}

Parse Bzip2DecodeState::parseBlockOrTrailer(BitReader& br) {
  uint32_t m1 = br.get(24), m2 = br.get(24);
  if (br.overrun()) return Parse::kNeedMore;
  if (m1 == 0x177245 && m2 == 0x385090) {
    // Read in two halves because get() delivers at most 24 bits.
    uint32_t crc = br.get(16) << 16;
    crc |= br.get(16);
    if (br.overrun()) return Parse::kNeedMore;
    m_storedCombined = crc;
    m_sawTrailer = true;
    return Parse::kDone;
  }
  // The magic bytes one by one, for the code of the first wrong one.
  const uint8_t got[6] = {static_cast<uint8_t>(m1 >> 16), static_cast<uint8_t>(m1 >> 8),
                          static_cast<uint8_t>(m1),       static_cast<uint8_t>(m2 >> 16),
                          static_cast<uint8_t>(m2 >> 8),  static_cast<uint8_t>(m2)};
  // The complete trailer magic has returned above, so at least one of the later bytes differs here
  // and the loop ends in a failure.
  if (got[0] == 0x17) {
    static const uint8_t want[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    static const int codes[6] = {0, -33, -34, -35, -36, -37};
    for (int i = 1; i < 6; ++i)
      if (got[i] != want[i]) return fail(codes[i]), Parse::kError;
  }
  if (got[0] != 0x31) return fail(-15), Parse::kError;
  static const uint8_t want[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static const int codes[6] = {0, -16, -17, -18, -20, -21};
  for (int i = 1; i < 6; ++i)
    if (got[i] != want[i]) return fail(codes[i]), Parse::kError;

  uint32_t crc = br.get(16) << 16;
  crc |= br.get(16);
  bool randomised = br.bit();
  uint32_t origPtr = br.get(24);
  if (br.overrun()) return Parse::kNeedMore;
  // Only a rough bound, since the block's length is not known yet; the exact test against nblock
  // follows the symbols.
  if (origPtr > 10 + m_capacity) return fail(-23), Parse::kError;

  uint16_t ranges = static_cast<uint16_t>(br.get(16));
  uint8_t seqToUnseq[256];
  int nInUse = 0;
  // A two-level bitmap of the bytes in use: the bit for r = 6 announces 16 more bits, of which k =
  // 1 stands for byte 6 * 16 + 1 = 97. seqToUnseq comes out in ascending order.
  for (int r = 0; r < 16; ++r) {
    if (!(ranges & (0x8000 >> r))) continue;
    uint32_t bits = br.get(16);
    for (int k = 0; k < 16; ++k)
      if (bits & (0x8000u >> k)) seqToUnseq[nInUse++] = static_cast<uint8_t>(r * 16 + k);
  }
  if (br.overrun()) return Parse::kNeedMore;
  if (nInUse == 0) return fail(-24), Parse::kError;
  // Two zero-run symbols, nInUse - 1 list positions (position 0 is coded as a run) and the end
  // symbol.
  const int alpha = nInUse + 2;

  // Every check waits until its bits are really there: bits past the end
  // read as zeros.
  int nGroups = static_cast<int>(br.get(3));
  int nSelectors = static_cast<int>(br.get(15));
  if (br.overrun()) return Parse::kNeedMore;
  if (nGroups < 2 || nGroups > kMaxGroups) return fail(-25), Parse::kError;
  if (nSelectors < 1) return fail(-26), Parse::kError;
  std::vector<uint8_t> selectors(std::min(nSelectors, kMaxSelectors));
  uint8_t mtf[kMaxGroups] = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < nSelectors; ++i) {
    int j = 0;
    // Bits past the end read as zero and stop the count, so a count that reaches nGroups was made
    // by real bits and may fail before the overrun check.
    while (br.bit()) {
      if (++j >= nGroups) return fail(-27), Parse::kError;
      if (br.overrun()) return Parse::kNeedMore;
    }
    if (br.overrun()) return Parse::kNeedMore;
    // Selectors past the array's room are read and dropped.
    if (i >= kMaxSelectors) continue;
    // Move to front: with the list 0, 1, 2 and j = 2, table 2 is chosen and the list becomes 2, 0,
    // 1.
    uint8_t v = mtf[j];
    for (; j > 0; --j) mtf[j] = mtf[j - 1];
    mtf[0] = v;
    selectors[i] = v;
  }
  nSelectors = std::min(nSelectors, kMaxSelectors);

  std::unique_ptr<Table[]> tables(new (std::nothrow) Table[nGroups]);
  if (!tables) return fail(bzip2::kMemError), Parse::kError;
  for (int t = 0; t < nGroups; ++t) {
    uint8_t lens[kMaxAlpha];
    int cur = static_cast<int>(br.get(5));
    for (int s = 0; s < alpha; ++s) {
      for (;;) {
        if (br.overrun()) return Parse::kNeedMore;
        // Tested before every use of cur, so the lengths stored in lens meet the range buildTable
        // relies on. A 0 bit accepts the length, 10 raises it and 11 lowers it: from 5, the bits
        // 10 10 0 give 7. The next symbol starts from the length reached.
        if (cur < 1 || cur > kMaxCodeLen) return fail(-28), Parse::kError;
        if (!br.bit()) break;
        cur += br.bit() ? -1 : 1;
      }
      lens[s] = static_cast<uint8_t>(cur);
    }
    if (br.overrun()) return Parse::kNeedMore;
    if (!buildTable(lens, alpha, tables[t])) return fail(-29), Parse::kError;
  }

  // Symbols: move-to-front positions and zero runs, into the block.
  uint8_t mtfList[256];
  for (int i = 0; i < 256; ++i) mtfList[i] = static_cast<uint8_t>(i);
  uint32_t unzftab[256] = {};
  uint32_t* tt = m_tt.get();
  uint32_t nblock = 0;
  const int eob = nInUse + 1;
  int groupLeft = 0, groupNo = -1;
  const Table* table = nullptr;
  uint32_t runLen = 0, runWeight = 1;
  for (;;) {
    // The table changes every 50 symbols, run digits and the end symbol included.
    if (groupLeft == 0) {
      if (++groupNo >= nSelectors) return fail(-12), Parse::kError;
      table = &tables[selectors[groupNo]];
      groupLeft = kGroupSize;
    }
    --groupLeft;
    int sym = decodeSymbol(br, *table);
    if (br.overrun()) return Parse::kNeedMore;
    // The -1 of decodeSymbol is final even when zeros stand in for bits not yet received.
    // Unassigned codes lie above all assigned ones, and the real bits could only make the value
    // larger.
    if (sym < 0) return fail(-13), Parse::kError;
    if (sym <= 1) {
      // Bijective base-2 digits of a zero run; the run may not outgrow the block.
      uint32_t add = runWeight << sym;
      // Testing add first also keeps runWeight within the capacity, so neither the shift nor the
      // sum can overflow. Symbols 1 and then 0 add 2 and 2, a run of 4.
      if (add > m_capacity || runLen + add > m_capacity - nblock) return fail(-30), Parse::kError;
      runLen += add;
      runWeight <<= 1;
      continue;
    }
    // A run ends at the first symbol that is not a run digit. It is written before the end-symbol
    // test, so a run that closes the block is not lost.
    if (runLen) {
      uint8_t b = seqToUnseq[mtfList[0]];
      unzftab[b] += runLen;
      for (uint32_t k = 0; k < runLen; ++k) tt[nblock++] = b;
      runLen = 0;
      runWeight = 1;
    }
    if (sym == eob) break;
    if (nblock >= m_capacity) return fail(-31), Parse::kError;
    // Symbol 2 means list position 1. The largest symbol here is nInUse, so the position stays
    // inside the part of the list that seqToUnseq covers.
    int pos = sym - 1;
    uint8_t v = mtfList[pos];
    memmove(mtfList + 1, mtfList, static_cast<size_t>(pos));
    mtfList[0] = v;
    uint8_t b = seqToUnseq[v];
    unzftab[b]++;
    tt[nblock++] = b;
  }
  // Also refuses an empty block, as no origPtr is below 0.
  if (origPtr >= nblock) return fail(-32), Parse::kError;

  uint32_t cftab[257];
  cftab[0] = 0;
  for (int i = 0; i < 256; ++i) cftab[i + 1] = cftab[i] + unzftab[i];
  // Links the sorted first column to the last column held in the low bytes. For the column b, a, a
  // the links become 1, 2, 0. The mask is needed because earlier rounds may already have set the
  // upper bits of tt[i].
  for (uint32_t i = 0; i < nblock; ++i) {
    uint32_t b = tt[i] & 0xff;
    tt[cftab[b]++] |= i << 8;
  }
  m_storedCrc = crc;
  m_blockCrc = 0xffffffffu;
  // Row origPtr ends with the block's last byte, so its link leads to the first. In the example
  // with origPtr 0 the walk visits entries 1, 2, 0 and yields a, a, b.
  m_tPos = tt[origPtr] >> 8;
  m_walkLeft = nblock;
  m_repeat = 0;
  m_runCount = 0;
  // Matches no byte value, so a run never continues from the previous block.
  m_lastByte = -1;
  m_randomised = randomised;
  m_randToGo = 0;
  m_randPos = 0;
  return Parse::kDone;
}

int Bzip2DecodeState::parseNext(bool inputEnded) {
  Bzip2Stream& s = m_strm;
  const bool fromKept = !m_kept.empty();
  uint32_t taken = 0;
  if (fromKept && s.availIn) {
    // Keep gathering; try again once the kept bytes have grown enough or
    // the input has ended, so a block fed in tiny pieces is not re-parsed
    // for every byte.
    m_kept.insert(m_kept.end(), s.nextIn, s.nextIn + s.availIn);
    taken = s.availIn;
    s.nextIn += s.availIn;
    s.availIn = 0;
    // Waiting for the size to double bounds the repeated work: after an attempt at 1000 bytes the
    // next comes at 2000, or when the input ends.
    if (!inputEnded && m_kept.size() < m_lastAttempt * 2) return bzip2::kOk;
  }
  const unsigned char* p = fromKept ? m_kept.data() : s.nextIn;
  size_t len = fromKept ? m_kept.size() : s.availIn;
  if (len == 0) return bzip2::kOk;
  BitReader br(p, len, m_bitPos);
  Parse r = m_phase == kHeader ? parseHeader(br) : parseBlockOrTrailer(br);
  if (r == Parse::kError) return m_error;
  if (r == Parse::kNeedMore) {
    // The caller's buffer may be gone by the next call, so the bytes are copied. m_bitPos is
    // untouched and the retry starts at the same bit.
    if (!fromKept) {
      m_kept.assign(s.nextIn, s.nextIn + s.availIn);
      s.nextIn += s.availIn;
      s.availIn = 0;
    }
    m_lastAttempt = m_kept.size();
    // A block is never larger than its level allows, however it is coded.
    if (m_kept.size() > size_t{m_capacity ? m_capacity : 900000} * 2 + 65536) return fail(-30);
    return bzip2::kOk;
  }
  m_lastAttempt = 0;
  // Only whole bytes are consumed. At bit 83 that is 10 bytes, and the next parse begins 3 bits
  // into the eleventh.
  size_t used = br.pos() >> 3;
  m_bitPos = br.pos() & 7;
  // The bits that pad the trailer to a full byte are dropped.
  if (m_sawTrailer && m_bitPos) {
    ++used;
    m_bitPos = 0;
  }
  if (fromKept) {
    size_t rest = m_kept.size() - used;
    if (m_sawTrailer) {
      // Bytes after the stream go back to the input when they came with it.
      uint32_t back = static_cast<uint32_t>(std::min<size_t>(rest, taken));
      s.nextIn -= back;
      s.availIn += back;
      auto first = m_kept.begin() + static_cast<ptrdiff_t>(used);
      s.afterEnd.assign(first, first + static_cast<ptrdiff_t>(rest - back));
      m_kept.clear();
    } else {
      m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<ptrdiff_t>(used));
    }
  } else {
    s.nextIn += used;
    s.availIn -= static_cast<uint32_t>(used);
  }
  if (m_phase == kHeader) {
    m_phase = kBlock;
    return bzip2::kOk;
  }
  m_phase = m_sawTrailer ? kEnd : kOutput;
  return bzip2::kOk;
}

template <bool Randomised>
void Bzip2DecodeState::walkOut(unsigned char*& out, unsigned char* end) {
  const uint32_t* tt = m_tt.get();
  uint32_t tPos = m_tPos, walkLeft = m_walkLeft, repeat = m_repeat, runCount = m_runCount;
  uint32_t randToGo = m_randToGo, randPos = m_randPos;
  int last = m_lastByte;
  while (out < end) {
    // Owed copies come before the test for the end of the walk, because the block's last entry may
    // itself be a repeat count.
    if (repeat) {
      uint32_t n = std::min<uint32_t>(repeat, static_cast<uint32_t>(end - out));
      memset(out, last, n);
      out += n;
      repeat -= n;
      continue;
    }
    if (walkLeft == 0) break;
    uint32_t e = tt[tPos];
    int ch = static_cast<int>(e & 0xff);
    tPos = e >> 8;
    --walkLeft;
    if constexpr (Randomised) {
      // The countdown runs over walked bytes, repeat counts included, before runs are decoded. The
      // first gap, 619, flips the 618th byte, and the next, 720, flips the 1338th.
      if (randToGo == 0) {
        randToGo = kRandNums[randPos];
        randPos = (randPos + 1) & 511;
      }
      --randToGo;
      if (randToGo == 1) ch ^= 1;
    }
    // After four equal bytes the next one is a count of 0 to 255 further copies: seven equal bytes
    // are stored as four and a 3. The run length then restarts at 0, so the same byte can begin a
    // new run.
    if (runCount == 4) {
      repeat = static_cast<uint32_t>(ch);
      runCount = 0;
      continue;
    }
    if (ch == last) {
      ++runCount;
    } else {
      runCount = 1;
      last = ch;
    }
    *out++ = static_cast<unsigned char>(ch);
  }
  // Saved so that the next call continues exactly here when the output area was full.
  m_tPos = tPos;
  m_walkLeft = walkLeft;
  m_repeat = repeat;
  m_runCount = runCount;
  m_randToGo = randToGo;
  m_randPos = randPos;
  m_lastByte = last;
}

int Bzip2DecodeState::writeOut() {
  Bzip2Stream& s = m_strm;
  unsigned char* out = s.nextOut;
  unsigned char* end = out + s.availOut;
  if (m_randomised)
    walkOut<true>(out, end);
  else
    walkOut<false>(out, end);
  uint32_t n = static_cast<uint32_t>(out - s.nextOut);
  // The checksum covers the final output after run expansion, so it is taken here and not while
  // parsing.
  m_blockCrc = bzip2::crcUpdate(m_blockCrc, s.nextOut, n);
  s.nextOut = out;
  s.availOut -= n;
  // Anything still owed means the space ran out; the phase stays kOutput and step() returns to its
  // caller.
  if (m_walkLeft || m_repeat) return bzip2::kOk;
  uint32_t crc = ~m_blockCrc;
  if (crc != m_storedCrc) return fail(-10);
  // Rotating by one bit before folding in the block's checksum makes the combined value depend on
  // the order of the blocks.
  m_combined = ((m_combined << 1) | (m_combined >> 31)) ^ crc;
  m_phase = kBlock;
  return bzip2::kOk;
}

int Bzip2DecodeState::step(bool inputEnded) {
  if (m_phase == kFailed) return m_error;
  if (m_phase == kEnd) return bzip2::kSequenceError;
  for (;;) {
    if (m_phase == kOutput) {
      int r = writeOut();
      if (r < 0) return r;
      if (m_phase == kOutput) return bzip2::kOk;  // the output area is full
      continue;
    }
    Phase before = m_phase;
    int r = parseNext(inputEnded);
    if (r < 0) return r;
    // With no blocks m_combined is still 0, so the trailer of an empty stream must store 0.
    if (m_phase == kEnd) return m_combined == m_storedCombined ? bzip2::kStreamEnd : fail(-11);
    // Also reached when inputEnded is set and the data stops early, so kOk does not mean the
    // stream is complete; only kStreamEnd does.
    if (m_phase == before) return bzip2::kOk;  // more input is needed
  }
}

// Defined here because delete needs the complete type.
void Bzip2DecodeStateDeleter::operator()(Bzip2DecodeState* p) const {
  delete p;
}

namespace bzip2 {

const uint32_t* crcByteTable() {
  return crcTable().t[0];
}

// Neither sets the initial value nor inverts the result: the decoder starts each block at
// 0xffffffff and complements at the end. Calls can be chained over consecutive pieces.
uint32_t crcUpdate(uint32_t crc, const unsigned char* p, size_t n) {
  const auto& t = crcTable().t;
  for (; n >= 4; n -= 4, p += 4) {
    crc ^= static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
    // The first of the four bytes is followed by three more, so it uses t[3]; the last uses t[0].
    crc = t[3][crc >> 24] ^ t[2][(crc >> 16) & 0xff] ^ t[1][(crc >> 8) & 0xff] ^ t[0][crc & 0xff];
  }
  for (; n > 0; --n) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
  return crc;
}

// Calling this again replaces the decoder, and any progress is dropped.
int decoderInit(Bzip2Stream& s) {
  s.decoder.reset(new (std::nothrow) Bzip2DecodeState(s));
  return s.decoder ? kOk : kMemError;
}

int decoderStep(Bzip2Stream& s, bool inputEnded) {
  if (!s.decoder) return kParamError;
  return s.decoder->step(inputEnded);
}

// A second call finds no decoder and returns kParamError.
int decoderEnd(Bzip2Stream& s) {
  if (!s.decoder) return kParamError;
  s.decoder.reset();
  return kOk;
}

}  // namespace bzip2

}  // namespace varnok
