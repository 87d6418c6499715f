// The bzip2 encoder: the first run-length stage, the block sort of the
// rotations (bzip2_block_sort.cpp), move-to-front with zero runs, and two to
// six Huffman tables chosen per group of 50 symbols.
#include <algorithm>
#include <cstring>
#include <vector>

#include "compress/bzip2_block_sort.h"
#include "compress/bzip2_stream.h"
#include "compress/huffman_builder.h"

namespace varnok {

namespace {

constexpr int kGroupSize = 50;
constexpr int kMaxGroups = 6;
// At most 256 byte values give two run symbols, 255 list positions and the end symbol, 258 in all.
constexpr int kMaxAlpha = 258;
// The packed cost sums in encodeSymbols depend on this limit: 50 * 17 = 850 fits a 10-bit field,
// while a limit of 21 would give 1050 and carry into the next table's field.
constexpr int kCodeLimit = 17;

}  // namespace

// Holds one stream's encoder between calls. Input passes through takeInput into the block,
// writeBlock turns a full block into bits in m_out, and step drains m_out to the caller before it
// takes more input.
class Bzip2EncodeState {
 public:
  Bzip2EncodeState(Bzip2Stream& s, int level) : m_strm(s), m_level(level) {
    // The last run can start at m_capacity - 1 and add 5 bytes, so at level 9 a block holds at
    // most 899985 bytes, still under 900000.
    m_capacity = 100000u * static_cast<uint32_t>(level) - 19;
  }
  bool init() {
    m_block.reset(new (std::nothrow) unsigned char[m_capacity + 32]);
    m_sa.reset(new (std::nothrow) uint32_t[m_capacity + 32]);
    startBlock();
    return m_block && m_sa;
  }
  int step(bool finish);

 private:
  void startBlock() {
    m_nblock = 0;
    memset(m_inUse, 0, sizeof m_inUse);
    m_blockCrc = 0xffffffffu;
  }
  // Commits the pending run: its bytes to the block CRC, and up to four copies
  // plus a count to the block. Four bytes are always stored (the block keeps
  // slack past its capacity); only the run's own count is kept.
  void writeRun() {
    // Callers make sure that a run is pending; m_runByte is then a real byte and no longer the
    // starting -1.
    const unsigned char c = static_cast<unsigned char>(m_runByte);
    uint32_t crc = m_blockCrc;
    // The CRC covers the original bytes, so it takes the whole run and not its shortened form in
    // the block.
    for (uint32_t k = 0; k < m_runLen; ++k) crc = (crc << 8) ^ m_crcTable[(crc >> 24) ^ c];
    m_blockCrc = crc;
    m_inUse[c] = true;
    unsigned char* p = m_block.get() + m_nblock;
    p[0] = p[1] = p[2] = p[3] = c;
    if (m_runLen < 4) {
      m_nblock += m_runLen;
    } else {
      // A run of 4 is stored as four bytes and the count 0, a run of 255 as four bytes and 251.
      // The count is a block byte like the others, so it must be marked as in use too.
      p[4] = static_cast<unsigned char>(m_runLen - 4);
      m_inUse[m_runLen - 4] = true;
      m_nblock += 5;
    }
    m_runLen = 0;
  }
  void takeInput();
  // v must fit in n bits, since higher bits would spoil those already held. With fewer than 32
  // bits held, up to 32 more fit the 64-bit word. Bits already written stay above m_bitCount and
  // are cut off by the casts.
  void putBits(uint32_t v, uint32_t n) {
    m_bits = (m_bits << n) | v;
    m_bitCount += n;
    if (m_bitCount < 32) return;
    // Four whole bytes at a time; fewer than 32 bits stay held.
    m_bitCount -= 32;
    const uint32_t w = static_cast<uint32_t>(m_bits >> m_bitCount);
    const unsigned char b[4] = {static_cast<unsigned char>(w >> 24),
                                static_cast<unsigned char>(w >> 16),
                                static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
    m_out.insert(m_out.end(), b, b + 4);
  }
  void putByte(unsigned char c) { putBits(c, 8); }
  void putU32(uint32_t v) {
    putBits(v >> 16, 16);
    putBits(v & 0xffff, 16);
  }
  void writeBlock(bool last);
  void encodeSymbols(const std::vector<uint16_t>& syms, int alpha);

  // The encoder keeps a reference, so the stream record must outlive it and stay at the same
  // address.
  Bzip2Stream& m_strm;
  int m_level;
  uint32_t m_capacity;
  std::unique_ptr<unsigned char[]> m_block;
  std::unique_ptr<uint32_t[]> m_sa;
  uint32_t m_nblock = 0;
  bool m_inUse[256];
  const uint32_t* m_crcTable = bzip2::crcByteTable();
  // m_blockCrc starts afresh with each block, while m_combined gathers the block values for the
  // trailer.
  uint32_t m_blockCrc = 0, m_combined = 0;
  // -1 equals no byte value, so the first input byte always starts a new run.
  int m_runByte = -1;
  uint32_t m_runLen = 0;
  bool m_headerWritten = false;
  bool m_finished = false;
  bool m_idle = false;
  std::vector<unsigned char> m_out;
  size_t m_outPos = 0;
  uint64_t m_bits = 0;
  uint32_t m_bitCount = 0;
};

// Collects input into runs until the input or the block's room ends. A run is written only when a
// later byte ends it, so the newest run stays pending across calls and across blocks.
void Bzip2EncodeState::takeInput() {
  Bzip2Stream& s = m_strm;
  const unsigned char* p = s.nextIn;
  const unsigned char* end = p + s.availIn;
  while (p < end && m_nblock < m_capacity) {
    unsigned char c = *p++;
    // The limit of 255 splits longer runs: 300 equal bytes become runs of 255 and 45.
    if (static_cast<int>(c) == m_runByte && m_runLen < 255) {
      ++m_runLen;
      continue;
    }
    if (m_runLen) writeRun();
    m_runByte = c;
    m_runLen = 1;
  }
  s.availIn -= static_cast<uint32_t>(p - s.nextIn);
  s.nextIn = p;
}

void Bzip2EncodeState::writeBlock(bool last) {
  // The header goes out even when no block does, so empty input yields just the header and the
  // trailer.
  if (!m_headerWritten) {
    putByte('B');
    putByte('Z');
    putByte('h');
    putByte(static_cast<unsigned char>('0' + m_level));
    m_headerWritten = true;
  }
  if (m_nblock > 0) {
    uint32_t crc = ~m_blockCrc;
    m_combined = ((m_combined << 1) | (m_combined >> 31)) ^ crc;
    const uint32_t n = m_nblock;
    uint32_t* sa = m_sa.get();
    bzip2::sortRotations(m_block.get(), n, sa);
    // Records the sorted row of the rotation that starts at byte 0; the decoder needs it to know
    // where the text begins.
    uint32_t origPtr = 0;
    for (uint32_t i = 0; i < n; ++i)
      if (sa[i] == 0) origPtr = i;
    static const unsigned char magic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    for (unsigned char c : magic) putByte(c);
    putU32(crc);
    putBits(0, 1);
    putBits(origPtr, 24);

    // Move-to-front over the bytes in use, with bijective base-2 zero runs.
    uint8_t unseqToSeq[256];
    int nInUse = 0;
    for (int i = 0; i < 256; ++i)
      if (m_inUse[i]) unseqToSeq[i] = static_cast<uint8_t>(nInUse++);
    // Two run symbols, nInUse - 1 nonzero list positions and the end symbol make nInUse + 2.
    const int alpha = nInUse + 2;
    std::vector<uint16_t> syms;
    syms.reserve(n + 16);
    uint8_t mtf[256];
    for (int i = 0; i < 256; ++i) mtf[i] = static_cast<uint8_t>(i);
    uint32_t zeros = 0;
    // Writes the count as digits worth 1 or 2 times rising powers of two, lowest first. Five zeros
    // give z = 4, which pushes 0, then z = 1, which pushes 1: 1 * 1 + 2 * 2 = 5.
    auto flushZeros = [&]() {
      if (!zeros) return;
      uint32_t z = zeros - 1;
      for (;;) {
        syms.push_back(static_cast<uint16_t>(z & 1));
        if (z < 2) break;
        z = (z - 2) / 2;
      }
      zeros = 0;
    };
    const unsigned char* blk = m_block.get();
    for (uint32_t i = 0; i < n; ++i) {
      // The output is the last column of the sorted rotations, the byte before each start; the
      // rotation at 0 wraps round to the last byte.
      uint32_t j = sa[i] == 0 ? n - 1 : sa[i] - 1;
      uint8_t v = unseqToSeq[blk[j]];
      if (mtf[0] == v) {
        ++zeros;
        continue;
      }
      flushZeros();
      // Position 0 was ruled out above, and the list holds all 256 values, so the search ends.
      int pos = 1;
      while (mtf[pos] != v) ++pos;
      memmove(mtf + 1, mtf, static_cast<size_t>(pos));
      mtf[0] = v;
      // Symbols 0 and 1 belong to the zero runs, so position 1 becomes symbol 2.
      syms.push_back(static_cast<uint16_t>(pos + 1));
    }
    // A run that reaches the end of the block would be lost without this flush.
    flushZeros();
    syms.push_back(static_cast<uint16_t>(alpha - 1));

    // The map of used bytes has two levels, and only ranges with a used byte send their own 16
    // bits. Byte 0x41 sets 0x0800 in the first word and 0x4000 in the word of range 4.
    uint16_t ranges = 0;
    for (int r = 0; r < 16; ++r)
      for (int k = 0; k < 16; ++k)
        if (m_inUse[r * 16 + k]) ranges |= static_cast<uint16_t>(0x8000 >> r);
    putBits(ranges, 16);
    for (int r = 0; r < 16; ++r) {
      if (!(ranges & (0x8000 >> r))) continue;
      uint32_t bits = 0;
      for (int k = 0; k < 16; ++k)
        if (m_inUse[r * 16 + k]) bits |= 0x8000u >> k;
      putBits(bits, 16);
    }
    encodeSymbols(syms, alpha);
  }
  if (last) {
    static const unsigned char trailer[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    for (unsigned char c : trailer) putByte(c);
    putU32(m_combined);
    // Blocks follow each other without alignment, so only the end of the stream is padded to a
    // byte. putBits releases four bytes at a time, and the loop below sends the rest.
    if (m_bitCount & 7) putBits(0, 8 - (m_bitCount & 7));
    while (m_bitCount >= 8) {
      m_bitCount -= 8;
      m_out.push_back(static_cast<unsigned char>(m_bits >> m_bitCount));
    }
  }
  // The pending run is left alone here, as it belongs to the next block and is not yet in any CRC.
  startBlock();
}

void Bzip2EncodeState::encodeSymbols(const std::vector<uint16_t>& syms, int alpha) {
  const size_t nSyms = syms.size();
  const int nGroups = nSyms < 200 ? 2 : nSyms < 600 ? 3 : nSyms < 1200 ? 4 : nSyms < 2400 ? 5 : 6;
  uint32_t freq[kMaxAlpha] = {};
  for (uint16_t s : syms) freq[s]++;

  // Starting tables: consecutive ranges of the alphabet of about equal weight.
  uint8_t len[kMaxGroups][kMaxAlpha];
  {
    int64_t remaining = static_cast<int64_t>(nSyms);
    int gs = 0;
    for (int partsLeft = nGroups; partsLeft > 0; --partsLeft) {
      // The target is worked out again from what is left, so a heavy symbol in one range does not
      // starve the last ones.
      int64_t target = remaining / partsLeft;
      int ge = gs - 1;
      int64_t acc = 0;
      while (acc < target && ge < alpha - 1) acc += freq[++ge];
      // Every second middle range gives its last symbol back to the next one; with six tables
      // these are the second and fourth ranges.
      if (ge > gs && partsLeft != nGroups && partsLeft != 1 && ((nGroups - partsLeft) % 2 == 1))
        acc -= freq[ge--];
      // These are only costs for the first choice of tables, and the first pass replaces them with
      // real lengths.
      for (int v = 0; v < alpha; ++v) len[partsLeft - 1][v] = (v >= gs && v <= ge) ? 0 : 15;
      gs = ge + 1;
      remaining -= acc;
    }
  }
  const size_t nSelectors = (nSyms + kGroupSize - 1) / kGroupSize;
  std::vector<uint8_t> selector(nSelectors);
  // Each pass assigns the groups by the current lengths, then rebuilds the lengths from the groups
  // each table received.
  for (int pass = 0; pass < 4; ++pass) {
    uint32_t tfreq[kMaxGroups][kMaxAlpha] = {};
    // The lengths of a symbol under all tables in one word, 10 bits each: a
    // group's costs (at most 50 * 17) then add up in one sum per symbol.
    uint64_t packed[kMaxAlpha];
    for (int v = 0; v < alpha; ++v) {
      packed[v] = 0;
      for (int t = 0; t < nGroups; ++t) packed[v] |= uint64_t{len[t][v]} << (10 * t);
    }
    for (size_t g = 0; g < nSelectors; ++g) {
      size_t lo = g * kGroupSize, hi = std::min(nSyms, lo + kGroupSize);
      uint64_t sum = 0;
      for (size_t i = lo; i < hi; ++i) sum += packed[syms[i]];
      uint32_t cost[kMaxGroups];
      for (int t = 0; t < nGroups; ++t) cost[t] = static_cast<uint32_t>(sum >> (10 * t)) & 1023;
      int best = 0;
      for (int t = 1; t < nGroups; ++t)
        if (cost[t] < cost[best]) best = t;
      selector[g] = static_cast<uint8_t>(best);
      for (size_t i = lo; i < hi; ++i) tfreq[best][syms[i]]++;
    }
    for (int t = 0; t < nGroups; ++t) {
      uint32_t f[kMaxAlpha];
      // A symbol that a table has not met counts as 1, so it too enters the table with a weight,
      // and a later group may use it there.
      for (int v = 0; v < alpha; ++v) f[v] = tfreq[t][v] ? tfreq[t][v] : 1;
      huffman::buildLengths(f, alpha, kCodeLimit, len[t]);
    }
  }
  // Canonical codes per table.
  uint32_t code[kMaxGroups][kMaxAlpha];
  for (int t = 0; t < nGroups; ++t) {
    uint32_t next = 0;
    // Codes rise by length, then by symbol: lengths 1, 2, 2 give 0, 10, 11.
    for (int l = 1; l <= kCodeLimit; ++l) {
      for (int v = 0; v < alpha; ++v)
        if (len[t][v] == l) code[t][v] = next++;
      next <<= 1;
    }
  }
  putBits(static_cast<uint32_t>(nGroups), 3);
  // The largest block needs about 18000 selectors, which fits 15 bits.
  putBits(static_cast<uint32_t>(nSelectors), 15);
  uint8_t mtf[kMaxGroups] = {0, 1, 2, 3, 4, 5};
  for (size_t g = 0; g < nSelectors; ++g) {
    int j = 0;
    while (mtf[j] != selector[g]) ++j;
    uint8_t v = mtf[j];
    for (int k = j; k > 0; --k) mtf[k] = mtf[k - 1];
    mtf[0] = v;
    // A selector is sent as its list position in unary: table 2 chosen first is written 110, and
    // the list becomes 2, 0, 1 and so on.
    for (int k = 0; k < j; ++k) putBits(1, 1);
    putBits(0, 1);
  }
  for (int t = 0; t < nGroups; ++t) {
    int cur = len[t][0];
    putBits(static_cast<uint32_t>(cur), 5);
    // Lengths are sent as steps from the previous one: 10 adds one, 11 takes one away, 0 ends the
    // symbol. Going from 3 to 5 writes 10 10 0.
    for (int v = 0; v < alpha; ++v) {
      while (cur < len[t][v]) {
        putBits(2, 2);
        ++cur;
      }
      while (cur > len[t][v]) {
        putBits(3, 2);
        --cur;
      }
      putBits(0, 1);
    }
  }
  for (size_t g = 0; g < nSelectors; ++g) {
    const int t = selector[g];
    size_t lo = g * kGroupSize, hi = std::min(nSyms, lo + kGroupSize);
    for (size_t i = lo; i < hi; ++i) putBits(code[t][syms[i]], len[t][syms[i]]);
  }
}

int Bzip2EncodeState::step(bool finish) {
  if (m_idle) return bzip2::kSequenceError;
  Bzip2Stream& s = m_strm;
  bool moved = false;
  for (;;) {
    if (m_outPos < m_out.size()) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(m_out.size() - m_outPos, s.availOut));
      memcpy(s.nextOut, m_out.data() + m_outPos, n);
      s.nextOut += n;
      s.availOut -= n;
      m_outPos += n;
      moved |= n > 0;
      if (m_outPos < m_out.size()) return finish ? bzip2::kFinishOk : bzip2::kRunOk;
      m_out.clear();
      m_outPos = 0;
    }
    if (m_finished) {
      m_idle = true;
      return bzip2::kStreamEnd;
    }
    uint32_t before = s.availIn;
    takeInput();
    moved |= s.availIn != before;
    if (m_nblock >= m_capacity) {
      // Going round again drains the block before more input is taken, so m_out holds one block at
      // most.
      writeBlock(false);
      continue;
    }
    if (s.availIn == 0 && finish) {
      if (m_runLen) writeRun();
      writeBlock(true);
      m_finished = true;
      continue;
    }
    // Reached only without finish. A call that neither took input nor gave output is an error, so
    // a caller cannot spin without progress.
    return moved ? bzip2::kRunOk : bzip2::kParamError;
  }
}

// Defined here because the delete needs the complete class, which other files see only as a
// declaration.
void Bzip2EncodeStateDeleter::operator()(Bzip2EncodeState* p) const {
  delete p;
}

namespace bzip2 {

int encoderInit(Bzip2Stream& s, int level, int workFactor) {
  if (level < 1 || level > 9 || workFactor < 0 || workFactor > 250) return kParamError;
  s.encoder.reset(new (std::nothrow) Bzip2EncodeState(s, level));
  if (!s.encoder || !s.encoder->init()) {
    // Removes the half-built encoder, so a later encoderStep reports a parameter error instead of
    // using null buffers.
    s.encoder.reset();
    return kMemError;
  }
  return kOk;
}

int encoderStep(Bzip2Stream& s, bool finish) {
  if (!s.encoder) return kParamError;
  return s.encoder->step(finish);
}

int encoderEnd(Bzip2Stream& s) {
  if (!s.encoder) return kParamError;
  s.encoder.reset();
  return kOk;
}

}  // namespace bzip2

}  // namespace varnok
