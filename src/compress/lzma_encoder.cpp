/*
 * Compresses a data source into a raw LZMA stream: five property bytes, then range-coded packets
 * with no end marker and no size field. MatchFinder buffers the input and reports earlier
 * occurrences, getOptimum() weighs literals, repeats and matches by estimated bit cost, and
 * encodePacket() sends the chosen steps through RangeEncoder while the adaptive model learns from
 * them. The match finder runs ahead of the coder, and m_additionalOffset holds that lead in bytes,
 * so each byte taken from the finder must later be covered by a packet. run() ties this together:
 * it checks settings, sizes tables, codes the first byte by hand, loops in encodeRest() and
 * flushes.
 */
#include "compress/lzma_encoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "compress/lzma_model.h"
#include "compress/varnok_lzma.h"
#include "core/log_base.h"
#include "fileio/data_source.h"
#include "fileio/io_params.h"
#include "fileio/output.h"

namespace varnok {

using namespace lzma;

namespace {

// ---------------------------------------------------------------- prices

// Prices are in 1/16 bit; a probability is looked up by its top 7 bits.
constexpr int kNumMoveReducingBits = 4;
constexpr int kNumBitPriceShiftBits = 4;
constexpr uint32_t kInfinityPrice = 1u << 30;

// Cost of coding a bit whose probability falls in each of the 128 buckets. The parser adds these
// up instead of computing logarithms, so a price is an estimate and does not affect whether the
// stream decodes.
struct PriceTable {
  uint32_t v[kBitModelTotal >> kNumMoveReducingBits];
  PriceTable() {
    for (uint32_t i = 0; i < (kBitModelTotal >> kNumMoveReducingBits); ++i) {
      // Taking the middle of the bucket keeps p above zero, so the logarithm is finite even for i
      // = 0, where p = 8/2048 and the price is 8 bits, or 128 units. For i = 64, p is about 0.504
      // and the price rounds to 16, one bit.
      double p = ((i << kNumMoveReducingBits) + (1u << (kNumMoveReducingBits - 1))) /
                 static_cast<double>(kBitModelTotal);
      v[i] = static_cast<uint32_t>(std::lround(-std::log2(p) * (1 << kNumBitPriceShiftBits)));
    }
  }
};

const PriceTable g_priceTable;

// ------------------------------------------------------------ CRC hashing

struct CrcTable {
  uint32_t v[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i;
      for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1u)));
      v[i] = r;
    }
  }
};

const CrcTable g_crcTable;

// Length of the common run of a and b from `len` up to `limit`.
VN_LZMA_INLINE uint32_t extendMatch(const unsigned char* a, const unsigned char* b, uint32_t len,
                                    uint32_t limit) {
  // The caller vouches for the first len bytes; they are not compared again. Words are read only
  // while all eight bytes lie below limit, so neither pointer is read at or past it.
  while (len + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    uint64_t diff = x ^ y;
    // The lowest differing bit belongs to the first differing byte, given little-endian loads. If
    // the words first differ in byte 3, the bit index is 24 to 31 and the shift by 3 adds 3 to
    // len.
    if (diff) return len + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

// ------------------------------------------------------- match finder

// Binary trees over the last dictSize positions, entered through hash heads
// of 2, 3 and 4 bytes. Positions are absolute counters that start past the
// tree's size, so a zero entry is always out of reach.
class MatchFinder {
 public:
  static constexpr uint32_t kHash2Size = 1u << 10;
  static constexpr uint32_t kHash3Size = 1u << 16;
  // One array holds all the heads: 2-byte heads from index 0, 3-byte heads from kFix3 and 4-byte
  // heads from kFix4. Only the 4-byte heads lead into trees; the other two remember just the
  // latest position.
  static constexpr uint32_t kFix3 = kHash2Size;
  static constexpr uint32_t kFix4 = kHash2Size + kHash3Size;

  bool create(uint32_t dictSize, uint32_t keepBefore, uint32_t keepAfter, uint32_t fastBytes,
              uint32_t cutValue);
  void attach(_vnDataSource* src) { m_src = src; }
  // Reads until the look-ahead is full or the source ends.
  void fill();

  // Bytes from the finder's own position to the end of the buffered input. This position is ahead
  // of the coding position whenever the parser has looked ahead.
  uint32_t available() const { return m_streamEnd - m_bufPos; }
  const unsigned char* cur() const { return m_buf.get() + m_bufPos; }
  bool readFailed() const { return m_readFailed; }

  // Writes (length, distance - 1) pairs of strictly growing length into out
  // and moves on by one byte; returns the end of the pairs.
  uint32_t* getMatches(uint32_t* out);
  void skip(uint32_t n);

 private:
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };
  uint32_t* walkTree(const unsigned char* cur, uint32_t curMatch, uint32_t lenLimit,
                     uint32_t maxLen, uint32_t* out);
  // Steps the buffer, cyclic and absolute positions together; the tree slot of a position is found
  // from their agreement. The refill can slide the window, so a pointer taken from cur() earlier
  // must not be used after this call.
  void advance() {
    ++m_bufPos;
    if (++m_cyclicPos == m_cyclicSize) m_cyclicPos = 0;
    if (++m_pos == kNormalizeAt) normalize();
    if (m_streamEnd - m_bufPos < m_keepAfter && !m_srcEnded) fill();
  }
  void normalize();
  void moveWindow();

  static constexpr uint32_t kNormalizeAt = 0xFFFFFFF0u;

  std::unique_ptr<unsigned char[]> m_buf;
  uint32_t m_bufSize = 0;
  uint32_t m_bufPos = 0;
  uint32_t m_streamEnd = 0;
  // Bytes kept behind m_bufPos when the window slides, for match distances and for packets not
  // coded yet.
  uint32_t m_keepBefore = 0;
  uint32_t m_keepAfter = 0;

  std::unique_ptr<uint32_t, FreeDeleter> m_hashMem;
  std::unique_ptr<uint32_t, FreeDeleter> m_sonMem;
  // Plain pointers into the two allocations above. m_son holds two links for each cyclic position:
  // the even slot leads to smaller strings, the odd slot to greater ones.
  uint32_t* m_hash = nullptr;
  uint32_t* m_son = nullptr;
  uint32_t m_hashMask = 0;
  uint32_t m_hashCount = 0;
  uint32_t m_cyclicSize = 0;
  uint32_t m_cyclicPos = 0;
  uint32_t m_pos = 0;
  uint32_t m_fastBytes = 0;
  uint32_t m_cutValue = 0;

  _vnDataSource* m_src = nullptr;
  bool m_srcEnded = false;
  bool m_readFailed = false;
  LogNull m_nullLog;
};

bool MatchFinder::create(uint32_t dictSize, uint32_t keepBefore, uint32_t keepAfter,
                         uint32_t fastBytes, uint32_t cutValue) {
  m_fastBytes = fastBytes;
  m_cutValue = cutValue;
  m_keepBefore = keepBefore;
  m_keepAfter = keepAfter;
  // The slack decides how often the window moves. A slide happens when the buffer is full and the
  // look-ahead is short, so m_bufPos is by then past keepBefore + reserve and each slide frees
  // more than reserve bytes.
  uint64_t reserve = dictSize / 2 + (4096 + 32 + 273) / 2 + (1u << 19);
  uint64_t size = static_cast<uint64_t>(keepBefore) + keepAfter + reserve;
  if (size > 0xFFFF0000u) return false;
  m_bufSize = static_cast<uint32_t>(size);
  // Eight spare bytes let the match extension read whole words at the end.
  m_buf.reset(new (std::nothrow) unsigned char[m_bufSize + 8]);
  if (!m_buf) return false;
  std::memset(m_buf.get() + m_bufSize, 0, 8);

  // Builds an all-ones mask of roughly half the dictionary size, at least 0xFFFF, halved once more
  // when it exceeds 1 << 24. A dictionary of 1 << 16 gives 0xFFFF, 1 << 24 gives 0x7FFFFF and 1 <<
  // 27 gives 0x1FFFFFF. The later & needs the ones to be unbroken to reach every head.
  uint32_t hs = dictSize - 1;
  hs |= hs >> 1;
  hs |= hs >> 2;
  hs |= hs >> 4;
  hs |= hs >> 8;
  hs >>= 1;
  hs |= 0xFFFF;
  if (hs > (1u << 24)) hs >>= 1;
  m_hashMask = hs;
  m_hashCount = kFix4 + hs + 1;
  // One slot more than the dictionary, so that the test delta < m_cyclicSize admits distances up
  // to and including dictSize.
  m_cyclicSize = dictSize + 1;
  // Zeroed memory marks every head and link as empty: with m_pos starting at m_cyclicSize, the
  // distance to entry 0 is already too large.
  m_hashMem.reset(static_cast<uint32_t*>(std::calloc(m_hashCount, sizeof(uint32_t))));
  m_sonMem.reset(
      static_cast<uint32_t*>(std::calloc(static_cast<size_t>(m_cyclicSize) * 2, sizeof(uint32_t))));
  if (!m_hashMem || !m_sonMem) return false;
  m_hash = m_hashMem.get();
  m_son = m_sonMem.get();
  m_pos = m_cyclicSize;
  m_cyclicPos = 0;
  m_bufPos = m_streamEnd = 0;
  return true;
}

// Slides the kept history and look-ahead to the front of the buffer. Trees and hash heads store
// absolute positions, not buffer offsets, so they need no change; only m_bufPos and m_streamEnd
// move.
void MatchFinder::moveWindow() {
  if (m_bufPos <= m_keepBefore) return;
  uint32_t from = m_bufPos - m_keepBefore;
  std::memmove(m_buf.get(), m_buf.get() + from, m_streamEnd - from);
  m_bufPos -= from;
  m_streamEnd -= from;
}

// Tops the look-ahead up to m_keepAfter bytes. A short read just goes round again, while an end
// flag or a read of zero bytes stops further reading for good.
void MatchFinder::fill() {
  _vnIoParams io(nullptr);
  while (!m_srcEnded && m_streamEnd - m_bufPos < m_keepAfter) {
    if (m_streamEnd == m_bufSize) moveWindow();
    uint32_t n = 0;
    bool end = false;
    if (!m_src->readSource(m_buf.get() + m_streamEnd, m_bufSize - m_streamEnd, &n, &end, io, 30000,
                           &m_nullLog)) {
      // A failed read is treated like the end of input so that the coding loops drain what is
      // buffered and stop. run() looks at readFailed() afterwards and reports the error.
      m_readFailed = true;
      m_srcEnded = true;
      break;
    }
    m_streamEnd += n;
    if (end || n == 0) m_srcEnded = true;
  }
}

// Keeps 32-bit positions from wrapping on long inputs by lowering them all by the same amount,
// which leaves distances unchanged. With m_cyclicSize 0x1001, sub is 0xFFFFEFEF, so entry
// 0xFFFFFFE0 becomes 0xFF1 and is still 0x10 behind the new m_pos of 0x1001. Entries at or below
// sub were out of reach and become empty.
void MatchFinder::normalize() {
  uint32_t sub = m_pos - m_cyclicSize;
  auto lower = [sub](uint32_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = p[i] <= sub ? 0 : p[i] - sub;
  };
  lower(m_hash, m_hashCount);
  lower(m_son, static_cast<size_t>(m_cyclicSize) * 2);
  m_pos -= sub;
}

// Searches the tree for strings like the one at cur and, in the same pass, makes the current
// position its new root. The old tree is split on the way down: ptr1 is the open link for smaller
// strings, ptr0 for greater ones. With a null out nothing is reported but the insertion still
// happens.
uint32_t* MatchFinder::walkTree(const unsigned char* cur, uint32_t curMatch, uint32_t lenLimit,
                                uint32_t maxLen, uint32_t* out) {
  // Locals: the tree stores below could alias the members.
  uint32_t* const son = m_son;
  const uint32_t pos = m_pos;
  const uint32_t cyclicPos = m_cyclicPos;
  const uint32_t cyclicSize = m_cyclicSize;
  uint32_t* ptr0 = son + (static_cast<size_t>(cyclicPos) << 1) + 1;
  uint32_t* ptr1 = son + (static_cast<size_t>(cyclicPos) << 1);
  uint32_t len0 = 0, len1 = 0;
  uint32_t cut = m_cutValue;
  while (true) {
    uint32_t delta = pos - curMatch;
    // Ends the walk after m_cutValue candidates or at the first one outside the dictionary.
    // Zeroing both open links drops the rest of the old tree, so a low cut value also loses older
    // candidates for later searches.
    if (cut-- == 0 || delta >= cyclicSize) {
      *ptr0 = *ptr1 = 0;
      return out;
    }
    // Turns a distance into a slot of the circular array. With cyclicSize 10, cyclicPos 3 and
    // delta 5, the slot is 3 - 5 + 10 = 8.
    uint32_t* pair =
        son + (static_cast<size_t>(cyclicPos - delta + (delta > cyclicPos ? cyclicSize : 0)) << 1);
    const unsigned char* pb = cur - delta;
    // Every string below this point lies between the nearest smaller and the nearest greater
    // string seen, so it shares at least the shorter of their two prefixes with cur. Those bytes
    // need no new comparison.
    uint32_t len = len0 < len1 ? len0 : len1;
    if (pb[len] == cur[len]) {
      len = extendMatch(cur, pb, len + 1, lenLimit);
      if (out && maxLen < len) {
        maxLen = len;
        *out++ = len;
        *out++ = delta - 1;
      }
      // The candidate equals cur over the whole compared length and cannot be ordered against it.
      // The new node takes over its two subtrees and replaces it, as it is the nearer of the two.
      if (len == lenLimit) {
        *ptr1 = pair[0];
        *ptr0 = pair[1];
        return out;
      }
    }
    // len is below lenLimit here, so both bytes are inside the look-ahead. A smaller candidate
    // goes under ptr1 with its own smaller subtree, and the walk goes on in its greater side, the
    // only part still undecided.
    if (pb[len] < cur[len]) {
      *ptr1 = curMatch;
      ptr1 = pair + 1;
      curMatch = *ptr1;
      len1 = len;
    } else {
      *ptr0 = curMatch;
      ptr0 = pair;
      curMatch = *ptr0;
      len0 = len;
    }
  }
}

// Looks up the 2-byte and 3-byte heads first, then the tree, which yields the longer matches. A
// distance is reported less one, the form in which the stream codes it.
uint32_t* MatchFinder::getMatches(uint32_t* out) {
  uint32_t lenLimit = m_fastBytes;
  if (available() < lenLimit) lenLimit = available();
  // Four bytes are needed for the hash. The look-ahead falls this low only once the source has
  // ended, so positions left out of the trees here cannot be wanted by a later search.
  if (lenLimit < 4) {
    advance();
    return out;
  }
  const unsigned char* cur = this->cur();
  const uint32_t* crc = g_crcTable.v;
  uint32_t temp = crc[cur[0]] ^ cur[1];
  uint32_t h2 = temp & (kHash2Size - 1);
  temp ^= static_cast<uint32_t>(cur[2]) << 8;
  uint32_t h3 = temp & (kHash3Size - 1);
  uint32_t h4 = (temp ^ (crc[cur[3]] << 5)) & m_hashMask;
  uint32_t* const hash = m_hash;
  const uint32_t pos = m_pos;
  const uint32_t cyclicSize = m_cyclicSize;
  // The old heads must be read before pos is stored over them; otherwise each distance would come
  // out as 0.
  uint32_t d2 = pos - hash[h2];
  uint32_t d3 = pos - hash[kFix3 + h3];
  uint32_t curMatch = hash[kFix4 + h4];
  hash[h2] = pos;
  hash[kFix3 + h3] = pos;
  hash[kFix4 + h4] = pos;

  uint32_t best = 1;
  // A head can belong to other bytes with the same hash, so the bytes are compared. The distance
  // test comes first, which keeps the pointer inside the retained history.
  if (d2 < cyclicSize && cur[-static_cast<ptrdiff_t>(d2)] == cur[0] &&
      cur[1 - static_cast<ptrdiff_t>(d2)] == cur[1]) {
    best = extendMatch(cur, cur - d2, 2, lenLimit);
    *out++ = best;
    *out++ = d2 - 1;
  }
  // An equal distance names the position just tried and would give nothing new. A full-length
  // 2-byte hit also makes this step pointless.
  if (d3 != d2 && d3 < cyclicSize && best < lenLimit) {
    const unsigned char* p = cur - d3;
    if (p[0] == cur[0] && p[1] == cur[1] && p[2] == cur[2]) {
      uint32_t len = extendMatch(cur, p, 3, lenLimit);
      if (len > best) {
        best = len;
        *out++ = len;
        *out++ = d3 - 1;
      }
    }
  }
  // Nothing longer can be reported, yet the position still has to enter the tree for later
  // searches.
  if (best == lenLimit) {
    walkTree(cur, curMatch, lenLimit, 0, nullptr);
  } else {
    // A starting length of at least 3 makes the tree report 4 bytes or more, which keeps the
    // lengths strictly growing after the pairs written above.
    out = walkTree(cur, curMatch, lenLimit, best < 3 ? 3 : best, out);
  }
  advance();
  return out;
}

// Enters n positions into heads and trees without reporting matches. The hash must be computed
// exactly as in getMatches(), since both share the same heads.
void MatchFinder::skip(uint32_t n) {
  const uint32_t* crc = g_crcTable.v;
  while (n--) {
    uint32_t lenLimit = m_fastBytes;
    if (available() < lenLimit) lenLimit = available();
    if (lenLimit < 4) {
      advance();
      continue;
    }
    const unsigned char* cur = this->cur();
    uint32_t temp = crc[cur[0]] ^ cur[1];
    uint32_t h2 = temp & (kHash2Size - 1);
    temp ^= static_cast<uint32_t>(cur[2]) << 8;
    uint32_t h3 = temp & (kHash3Size - 1);
    uint32_t h4 = (temp ^ (crc[cur[3]] << 5)) & m_hashMask;
    uint32_t curMatch = m_hash[kFix4 + h4];
    m_hash[h2] = m_pos;
    m_hash[kFix3 + h3] = m_pos;
    m_hash[kFix4 + h4] = m_pos;
    walkTree(cur, curMatch, lenLimit, 0, nullptr);
    advance();
  }
}

// -------------------------------------------------------- range encoder

class RangeEncoder {
 public:
  static constexpr size_t kBufSize = 1u << 16;

  bool create() {
    m_buf.reset(new (std::nothrow) unsigned char[kBufSize]);
    return m_buf != nullptr;
  }
  void attach(_vnOutput* out) { m_out = out; }
  bool failed() const { return m_failed; }

  VN_LZMA_INLINE void bit(uint16_t& p, uint32_t b) {
    // p is the estimated chance of a 0 bit in units of 1/kBitModelTotal. The lower part of the
    // range stands for 0 and the upper part for 1, so the likelier value keeps the larger share
    // and costs less output.
    uint32_t bound = (m_range >> kNumBitModelTotalBits) * p;
    if (b == 0) {
      m_range = bound;
      // The estimate moves a fixed fraction towards the bit just seen. A decoder has to make the
      // same update after the same bit, so this arithmetic is part of the format.
      p = static_cast<uint16_t>(p + ((kBitModelTotal - p) >> kNumMoveBits));
    } else {
      m_low += bound;
      m_range -= bound;
      p = static_cast<uint16_t>(p - (p >> kNumMoveBits));
    }
    if (m_range < kTopValue) {
      m_range <<= 8;
      shiftLow();
    }
  }
  // Codes sym from its highest bit down, each bit with the probability chosen by the bits before
  // it. For bits = 3 and sym = 5 the entries used are probs[1], probs[3] and probs[6].
  void tree(uint16_t* probs, int bits, uint32_t sym) {
    uint32_t m = 1;
    for (int i = bits - 1; i >= 0; --i) {
      uint32_t b = (sym >> i) & 1u;
      bit(probs[m], b);
      m = (m << 1) | b;
    }
  }
  // Same idea from the lowest bit up. The index starts at offset + 1, so an offset of -1 is valid
  // and lands on the first entry.
  void reverseTree(uint16_t* probs, int offset, int bits, uint32_t sym) {
    uint32_t m = 1;
    for (int i = 0; i < bits; ++i) {
      uint32_t b = sym & 1u;
      sym >>= 1;
      bit(probs[offset + static_cast<int>(m)], b);
      m = (m << 1) | b;
    }
  }
  // Codes bits at even odds, each halving the range, without touching the model. At least one bit
  // is required, because the loop body runs before the count is tested.
  void direct(uint32_t value, int bits) {
    do {
      m_range >>= 1;
      m_low += m_range & (0u - ((value >> --bits) & 1u));
      if (m_range < kTopValue) {
        m_range <<= 8;
        shiftLow();
      }
    } while (bits);
  }
  // Five shifts push out the held-back byte and the four bytes of m_low, so a decoder has all it
  // needs to finish. This must be the last coding call.
  void flush() {
    for (int i = 0; i < 5; ++i) shiftLow();
    writeBuffer();
  }

 private:
  void shiftLow() {
    // A byte can go out only when later additions to m_low can no longer change it. While the top
    // byte is 0xFF and no carry has come, a carry is still possible, so that byte is just counted
    // in m_cacheSize.
    if (static_cast<uint32_t>(m_low) < 0xFF000000u || (m_low >> 32) != 0) {
      unsigned char carry = static_cast<unsigned char>(m_low >> 32);
      unsigned char temp = m_cache;
      do {
        // With m_cache 0x12, two pending 0xFF bytes and a carry, this writes 0x13, 0x00, 0x00.
        // Without the carry it writes 0x12, 0xFF, 0xFF.
        putByte(static_cast<unsigned char>(temp + carry));
        temp = 0xFF;
      } while (--m_cacheSize != 0);
      m_cache = static_cast<unsigned char>(m_low >> 24);
    }
    ++m_cacheSize;
    m_low = (m_low & 0x00FFFFFFu) << 8;
  }
  void putByte(unsigned char b) {
    m_buf[m_bufPos++] = b;
    if (m_bufPos == kBufSize) writeBuffer();
  }
  void writeBuffer() {
    // After a failed write the output is no longer called, but the buffer is still emptied, so
    // putByte() stays in bounds until encodeRest() notices failed().
    if (m_bufPos && !m_failed) {
      _vnIoParams io(nullptr);
      if (!m_out->writeBytes(m_buf.get(), static_cast<uint32_t>(m_bufPos), io, &m_nullLog))
        m_failed = true;
    }
    m_bufPos = 0;
  }

  // Holds 32 bits plus one carry bit, which is why it is wider than m_range.
  uint64_t m_low = 0;
  uint32_t m_range = 0xFFFFFFFFu;
  unsigned char m_cache = 0;
  // Counts m_cache itself plus the 0xFF bytes waiting behind it. It starts at 1, so the first byte
  // written is the initial zero in m_cache.
  uint64_t m_cacheSize = 1;
  std::unique_ptr<unsigned char[]> m_buf;
  size_t m_bufPos = 0;
  _vnOutput* m_out = nullptr;
  bool m_failed = false;
  LogNull m_nullLog;
};

}  // namespace

// ------------------------------------------------------------ the encoder

class LzmaEncoder::Impl {
 public:
  explicit Impl(const Settings& s) : m_s(s) {}
  int run(_vnDataSource& src, _vnOutput& out);

 private:
  static constexpr uint32_t kNumOpts = 1u << 12;
  // A back value names a step: 0 to 3 is a repeat of that recent distance, kNumReps or more is a
  // new match with distance - 1 added to kNumReps, and this value is a literal. Length 1 with back
  // 0 is a short repeat.
  static constexpr uint32_t kLiteral = 0xFFFFFFFFu;

  // Node of the parser: the cheapest way found to get to a byte offset from the parse start.
  // posPrev and backPrev give the last step. With prev1IsChar a literal sits just before that
  // step, and with prev2 another step from posPrev2 precedes the literal. backward() later reuses
  // posPrev as a link to the next node.
  struct Optimal {
    uint32_t price;
    uint32_t state;
    bool prev1IsChar;
    bool prev2;
    uint32_t posPrev2;
    uint32_t backPrev2;
    uint32_t posPrev;
    uint32_t backPrev;
    uint32_t backs[kNumReps];

    void makeAsChar() {
      backPrev = kLiteral;
      prev1IsChar = false;
    }
    void makeAsShortRep() {
      backPrev = 0;
      prev1IsChar = false;
    }
    // Meaningful only when the step covers one byte, since back 0 over more bytes is an ordinary
    // repeat.
    bool isShortRep() const { return backPrev == 0; }
  };

  // Cached length prices by position state, indexed by length - kMatchMinLen. counters[] tells how
  // many more lengths may be coded in that state before its row is computed afresh.
  struct LenPrices {
    uint32_t prices[1 << kNumPosBitsMax][kLenSymbolsTotal];
    uint32_t counters[1 << kNumPosBitsMax];
  };

  // ---- prices of the model's current state ----
  static VN_LZMA_INLINE uint32_t price0(uint16_t p) {
    return g_priceTable.v[p >> kNumMoveReducingBits];
  }
  static VN_LZMA_INLINE uint32_t price1(uint16_t p) {
    return g_priceTable.v[(p ^ (kBitModelTotal - 1)) >> kNumMoveReducingBits];
  }
  static VN_LZMA_INLINE uint32_t priceBit(uint16_t p, uint32_t b) {
    // The XOR gives the complement of p when b is 1 and p itself when b is 0, without a branch.
    // For p = 1536, a 0 costs 7 units and a 1 costs 32.
    return g_priceTable.v[(p ^ ((0u - b) & (kBitModelTotal - 1))) >> kNumMoveReducingBits];
  }
  static uint32_t treePrice(const uint16_t* probs, int bits, uint32_t sym);
  static uint32_t reverseTreePrice(const uint16_t* probs, int offset, int bits, uint32_t sym);
  uint32_t literalPrice(const uint16_t* probs, uint32_t sym) const;
  uint32_t matchedLiteralPrice(const uint16_t* probs, uint32_t sym, uint32_t matchByte) const;
  void fillDistancesPrices();
  void fillAlignPrices();
  void updateLenTable(const LenProbs& lp, LenPrices& t, uint32_t posState);
  uint32_t repLen1Price(uint32_t state, uint32_t posState) const;
  uint32_t pureRepPrice(uint32_t repIndex, uint32_t state, uint32_t posState) const;
  // Full price of a repeat, apart from the isMatch and isRep decisions, which the callers add.
  uint32_t repPrice(uint32_t repIndex, uint32_t len, uint32_t state, uint32_t posState) const {
    return m_repLenPrices.prices[posState][len - kMatchMinLen] +
           pureRepPrice(repIndex, state, posState);
  }
  uint32_t matchDistPrice(uint32_t dist, uint32_t len) const;

  // The first step of a two-step path tried by the optimal parser: what it
  // cost, the state after it and the back value that names it.
  struct FirstStep {
    uint32_t price;
    uint32_t state;
    uint32_t back;
  };
  // Prices "first step of `len` bytes, a literal, then a repeat of the last
  // distance over `len2` bytes" from `cur` and keeps it where it is cheapest.
  VN_LZMA_INLINE void priceCharThenRep0(FirstStep first, uint32_t position, uint32_t cur,
                                        uint32_t len, uint32_t len2, const unsigned char* data,
                                        const unsigned char* data2, Optimal* opt,
                                        uint32_t& lenEnd) {
    // The literal follows a repeat or match, so its price is that of a matched literal, judged
    // against data2[len], the byte the finished copy would have continued with.
    uint32_t posStateNext = (position + len) & m_pbMask;
    uint32_t charPrice = first.price + price0(m_model.isMatch[first.state][posStateNext]) +
                         matchedLiteralPrice(literalProbs(position + len, data[len - 1]),
                                             data[len], data2[len]);
    uint32_t state2 = kLiteralNextStates[first.state];
    posStateNext = (position + len + 1) & m_pbMask;
    uint32_t total = charPrice + price1(m_model.isMatch[state2][posStateNext]) +
                     price1(m_model.isRep[state2]) + repPrice(0, len2, state2, posStateNext);
    // With cur = 10, len = 4 and len2 = 3 the path goes 10 to 14, literal to 15, repeat to 18.
    // Node 18 stores posPrev 15 and posPrev2 10. Nodes past the old lenEnd still hold values from
    // earlier parses, so they are set to infinity before being compared.
    uint32_t offset = cur + len + 1 + len2;
    while (lenEnd < offset) opt[++lenEnd].price = kInfinityPrice;
    Optimal& o = opt[offset];
    if (total >= o.price) return;
    o.price = total;
    o.posPrev = cur + len + 1;
    o.backPrev = 0;
    o.prev1IsChar = true;
    o.prev2 = true;
    o.posPrev2 = cur;
    o.backPrev2 = first.back;
  }

  // ---- coding ----
  uint16_t* literalProbs(uint32_t pos, uint32_t prevByte) {
    return m_literal.data() +
           kLiteralCoderSize * (((pos & m_lpMask) << m_s.lc) + (prevByte >> (8 - m_s.lc)));
  }
  void encodeLiteral(uint16_t* probs, uint32_t sym);
  void encodeMatchedLiteral(uint16_t* probs, uint32_t sym, uint32_t matchByte);
  void encodeLength(LenProbs& lp, LenPrices& t, uint32_t len, uint32_t posState);
  void encodePacket(uint32_t len, uint32_t back);
  void encodeRest();

  // ---- parsing ----
  uint32_t readMatchDistances(uint32_t& numPairs);
  // Skips input already covered by a chosen step, keeping m_additionalOffset in line with the
  // finder's lead.
  void movePos(uint32_t n) {
    if (n) {
      m_additionalOffset += n;
      m_mf.skip(n);
    }
  }
  uint32_t getOptimum(uint32_t position, uint32_t& backRes);
  uint32_t backward(uint32_t& backRes, uint32_t cur);

  Settings m_s;
  uint32_t m_pbMask = 0;
  uint32_t m_lpMask = 0;
  uint32_t m_distTableSize = 0;
  uint32_t m_lenTableSize = 0;

  MatchFinder m_mf;
  RangeEncoder m_rc;
  Model m_model;
  std::vector<uint16_t> m_literal;

  uint32_t m_state = 0;
  uint32_t m_reps[kNumReps] = {0, 0, 0, 0};
  // Bytes by which the match finder is ahead of the next packet to code. m_mf.cur() -
  // m_additionalOffset is therefore the coding position.
  uint32_t m_additionalOffset = 0;
  // May wrap on long inputs without harm, as only its low pb and lp bits are used.
  uint32_t m_nowPos32 = 0;  // low bits of the coding position
  uint32_t m_numAvail = 0;
  // Result of a search the last parse made but did not use; getOptimum() picks it up instead of
  // searching the same position twice.
  uint32_t m_longestMatchLength = 0;
  uint32_t m_numPairs = 0;
  uint32_t m_matches[kMatchMaxLen * 2 + 2];
  // A finished path is handed out one step per call. Steps remain while these two indexes differ.
  uint32_t m_optimumEndIndex = 0;
  uint32_t m_optimumCurrentIndex = 0;
  std::vector<Optimal> m_opt;

  uint32_t m_matchPriceCount = 0;
  uint32_t m_alignPriceCount = 0;
  uint32_t m_posSlotPrices[kNumLenToPosStates][64];
  uint32_t m_distancesPrices[kNumLenToPosStates][kNumFullDistances];
  uint32_t m_alignPrices[kAlignTableSize];
  LenPrices m_lenPrices;
  LenPrices m_repLenPrices;
};

uint32_t LzmaEncoder::Impl::treePrice(const uint16_t* probs, int bits, uint32_t sym) {
  uint32_t price = 0;
  // Climbs from the leaf to the root and so visits the same entries as RangeEncoder::tree(), in
  // the opposite order. The sum does not depend on the order.
  sym |= 1u << bits;
  while (sym != 1) {
    price += priceBit(probs[sym >> 1], sym & 1u);
    sym >>= 1;
  }
  return price;
}

uint32_t LzmaEncoder::Impl::reverseTreePrice(const uint16_t* probs, int offset, int bits,
                                             uint32_t sym) {
  uint32_t price = 0, m = 1;
  for (int i = 0; i < bits; ++i) {
    uint32_t b = sym & 1u;
    sym >>= 1;
    price += priceBit(probs[offset + static_cast<int>(m)], b);
    m = (m << 1) | b;
  }
  return price;
}

uint32_t LzmaEncoder::Impl::literalPrice(const uint16_t* probs, uint32_t sym) const {
  return treePrice(probs, 8, sym);
}

uint32_t LzmaEncoder::Impl::matchedLiteralPrice(const uint16_t* probs, uint32_t sym,
                                                uint32_t matchByte) const {
  // offs stays 0x100 while the coded bits agree with matchByte and drops to 0 at the first
  // difference, after which the plain tree is used. For sym 0x41 against 0x61 the first three bits
  // use the matched entries, the third being the one that differs, and the last five the plain
  // ones. encodeMatchedLiteral() must walk the same way.
  uint32_t price = 0, offs = 0x100;
  sym |= 0x100;
  do {
    matchByte <<= 1;
    price += priceBit(probs[offs + (matchByte & offs) + (sym >> 8)], (sym >> 7) & 1u);
    sym <<= 1;
    offs &= ~(matchByte ^ sym);
  } while (sym < 0x10000);
  return price;
}

// Rebuilds the distance prices from the current model. Distances below kNumFullDistances get a
// complete price each; larger ones get a slot price, to which matchDistPrice() adds the align
// bits.
void LzmaEncoder::Impl::fillDistancesPrices() {
  uint32_t tempPrices[kNumFullDistances];
  for (uint32_t i = kStartPosModelIndex; i < kNumFullDistances; ++i) {
    uint32_t slot = posSlotOf(i);
    int footerBits = static_cast<int>(slot >> 1) - 1;
    // The slot gives the top two bits of the distance and base is its smallest member. For i = 100
    // the slot is 13, footerBits 5 and base 96, leaving 4 to be coded in the footer.
    uint32_t base = (2u | (slot & 1u)) << footerBits;
    tempPrices[i] =
        reverseTreePrice(m_model.specPos, static_cast<int>(base - slot) - 1, footerBits, i - base);
  }
  for (uint32_t lps = 0; lps < kNumLenToPosStates; ++lps) {
    const uint16_t* probs = m_model.posSlot[lps];
    uint32_t* slotPrices = m_posSlotPrices[lps];
    for (uint32_t slot = 0; slot < m_distTableSize; ++slot)
      slotPrices[slot] = treePrice(probs, kNumPosSlotBits, slot);
    // Bits between the slot and the align field are coded directly at exactly one bit each. Slot
    // 20 has 10 - 1 - 4 = 5 of them, adding 80 units.
    for (uint32_t slot = kEndPosModelIndex; slot < m_distTableSize; ++slot)
      slotPrices[slot] += ((slot >> 1) - 1 - kNumAlignBits) << kNumBitPriceShiftBits;
    uint32_t* dp = m_distancesPrices[lps];
    for (uint32_t i = 0; i < kStartPosModelIndex; ++i) dp[i] = slotPrices[i];
    for (uint32_t i = kStartPosModelIndex; i < kNumFullDistances; ++i)
      dp[i] = slotPrices[posSlotOf(i)] + tempPrices[i];
  }
  m_matchPriceCount = 0;
}

void LzmaEncoder::Impl::fillAlignPrices() {
  for (uint32_t i = 0; i < kAlignTableSize; ++i)
    m_alignPrices[i] = reverseTreePrice(m_model.align, 0, kNumAlignBits, i);
  m_alignPriceCount = 0;
}

void LzmaEncoder::Impl::updateLenTable(const LenProbs& lp, LenPrices& t, uint32_t posState) {
  uint32_t a0 = price0(lp.choice);
  uint32_t a1 = price1(lp.choice);
  uint32_t b0 = a1 + price0(lp.choice2);
  uint32_t b1 = a1 + price1(lp.choice2);
  uint32_t* prices = t.prices[posState];
  for (uint32_t i = 0; i < m_lenTableSize; ++i) {
    if (i < kLenLowSymbols)
      prices[i] = a0 + treePrice(lp.low[posState], kLenLowBits, i);
    else if (i < kLenLowSymbols + kLenMidSymbols)
      prices[i] = b0 + treePrice(lp.mid[posState], kLenMidBits, i - kLenLowSymbols);
    else
      prices[i] = b1 + treePrice(lp.high, kLenHighBits, i - kLenLowSymbols - kLenMidSymbols);
  }
  // The row is refreshed again after this many lengths are coded in the same position state,
  // trading some price accuracy for speed.
  t.counters[posState] = m_lenTableSize;
}

uint32_t LzmaEncoder::Impl::repLen1Price(uint32_t state, uint32_t posState) const {
  return price0(m_model.isRepG0[state]) + price0(m_model.isRep0Long[state][posState]);
}

// Adds up the decisions encodePacket() makes to name a repeat: index 0 with length above 1, index
// 1, or indexes 2 and 3 told apart by isRepG2. A change to one needs the same change in the other.
uint32_t LzmaEncoder::Impl::pureRepPrice(uint32_t repIndex, uint32_t state,
                                         uint32_t posState) const {
  if (repIndex == 0)
    return price0(m_model.isRepG0[state]) + price1(m_model.isRep0Long[state][posState]);
  uint32_t price = price1(m_model.isRepG0[state]);
  if (repIndex == 1) return price + price0(m_model.isRepG1[state]);
  return price + price1(m_model.isRepG1[state]) + priceBit(m_model.isRepG2[state], repIndex - 2);
}

uint32_t LzmaEncoder::Impl::matchDistPrice(uint32_t dist, uint32_t len) const {
  uint32_t lps = lenToPosState(len - kMatchMinLen);
  if (dist < kNumFullDistances) return m_distancesPrices[lps][dist];
  return m_posSlotPrices[lps][posSlotOf(dist)] + m_alignPrices[dist & kAlignMask];
}

void LzmaEncoder::Impl::encodeLiteral(uint16_t* probs, uint32_t sym) {
  m_rc.tree(probs, 8, sym);
}

void LzmaEncoder::Impl::encodeMatchedLiteral(uint16_t* probs, uint32_t sym, uint32_t matchByte) {
  uint32_t offs = 0x100;
  sym |= 0x100;
  do {
    matchByte <<= 1;
    m_rc.bit(probs[offs + (matchByte & offs) + (sym >> 8)], (sym >> 7) & 1u);
    sym <<= 1;
    offs &= ~(matchByte ^ sym);
  } while (sym < 0x10000);
}

// len arrives already reduced by kMatchMinLen. The choice bits select one of three trees; the low
// and mid trees depend on the position state while the high one is shared.
void LzmaEncoder::Impl::encodeLength(LenProbs& lp, LenPrices& t, uint32_t len, uint32_t posState) {
  if (len < kLenLowSymbols) {
    m_rc.bit(lp.choice, 0);
    m_rc.tree(lp.low[posState], kLenLowBits, len);
  } else if (len < kLenLowSymbols + kLenMidSymbols) {
    m_rc.bit(lp.choice, 1);
    m_rc.bit(lp.choice2, 0);
    m_rc.tree(lp.mid[posState], kLenMidBits, len - kLenLowSymbols);
  } else {
    m_rc.bit(lp.choice, 1);
    m_rc.bit(lp.choice2, 1);
    m_rc.tree(lp.high, kLenHighBits, len - kLenLowSymbols - kLenMidSymbols);
  }
  if (--t.counters[posState] == 0) updateLenTable(lp, t, posState);
}

uint32_t LzmaEncoder::Impl::readMatchDistances(uint32_t& numPairs) {
  ++m_additionalOffset;
  // Must be taken before the search, which consumes one byte; the count thus includes the byte
  // being searched.
  m_numAvail = m_mf.available();
  numPairs = static_cast<uint32_t>(m_mf.getMatches(m_matches) - m_matches);
  if (numPairs == 0) return 0;
  uint32_t len = m_matches[numPairs - 2];
  // The finder compares no more than fastBytes, so a match of that length may really be longer. It
  // is extended here up to kMatchMaxLen. The finder has already moved on, hence cur() - 1.
  if (len == m_s.fastBytes) {
    uint32_t limit = m_numAvail < kMatchMaxLen ? m_numAvail : kMatchMaxLen;
    const unsigned char* cur = m_mf.cur() - 1;
    len = extendMatch(cur, cur - m_matches[numPairs - 1] - 1, len, limit);
  }
  return len;
}

// Turns the chain of previous nodes ending at cur into links that run forward, and returns the
// first step. For a path 0 to 3 to 4, node 0 ends up pointing to 3 with the first step's back, and
// node 3 to 4 with the second's. That first step is returned now and getOptimum() serves the
// other.
uint32_t LzmaEncoder::Impl::backward(uint32_t& backRes, uint32_t cur) {
  Optimal* opt = m_opt.data();
  uint32_t posMem = opt[cur].posPrev;
  uint32_t backMem = opt[cur].backPrev;
  m_optimumEndIndex = cur;
  do {
    // Composite nodes are spread out into single steps on the way: the node at posMem becomes a
    // literal, and the node before it takes the step from posPrev2. Overwriting them is fine
    // because the path is already chosen.
    if (opt[cur].prev1IsChar) {
      opt[posMem].makeAsChar();
      opt[posMem].posPrev = posMem - 1;
      if (opt[cur].prev2) {
        opt[posMem - 1].prev1IsChar = false;
        opt[posMem - 1].posPrev = opt[cur].posPrev2;
        opt[posMem - 1].backPrev = opt[cur].backPrev2;
      }
    }
    uint32_t posPrev = posMem;
    uint32_t backCur = backMem;
    backMem = opt[posPrev].backPrev;
    posMem = opt[posPrev].posPrev;
    opt[posPrev].backPrev = backCur;
    opt[posPrev].posPrev = cur;
    cur = posPrev;
  } while (cur != 0);
  backRes = opt[0].backPrev;
  m_optimumCurrentIndex = opt[0].posPrev;
  return m_optimumCurrentIndex;
}

// Returns the length of the next step and sets backRes. It serves stored steps first, takes long
// matches at once, and otherwise prices all reachable nodes forward from the current position
// until one path is settled.
uint32_t LzmaEncoder::Impl::getOptimum(uint32_t position, uint32_t& backRes) {
  Optimal* opt = m_opt.data();
  if (m_optimumEndIndex != m_optimumCurrentIndex) {
    const Optimal& o = opt[m_optimumCurrentIndex];
    uint32_t lenRes = o.posPrev - m_optimumCurrentIndex;
    backRes = o.backPrev;
    m_optimumCurrentIndex = o.posPrev;
    return lenRes;
  }
  m_optimumCurrentIndex = m_optimumEndIndex = 0;

  uint32_t mainLen, numPairs;
  // A nonzero lead here means the last parse stopped at a long match: its position was searched,
  // and m_matches, m_numAvail and the saved length and count still describe it.
  if (m_additionalOffset == 0) {
    mainLen = readMatchDistances(numPairs);
  } else {
    mainLen = m_longestMatchLength;
    numPairs = m_numPairs;
  }
  uint32_t numAvail = m_numAvail;
  if (numAvail < 2) {
    backRes = kLiteral;
    return 1;
  }
  if (numAvail > kMatchMaxLen) numAvail = kMatchMaxLen;

  const unsigned char* data = m_mf.cur() - 1;
  uint32_t repLens[kNumReps];
  uint32_t repMaxIndex = 0;
  for (uint32_t i = 0; i < kNumReps; ++i) {
    // A stored distance is one less than the real one. The initial value 0 therefore refers to the
    // previous byte, which exists because run() codes the first byte separately.
    const unsigned char* data2 = data - m_reps[i] - 1;
    if (data[0] != data2[0] || data[1] != data2[1]) {
      repLens[i] = 0;
      continue;
    }
    repLens[i] = extendMatch(data, data2, 2, numAvail);
    if (repLens[i] > repLens[repMaxIndex]) repMaxIndex = i;
  }
  // A long repeat is accepted without pricing. One byte was already consumed by the search, so
  // only len - 1 are skipped.
  if (repLens[repMaxIndex] >= m_s.fastBytes) {
    backRes = repMaxIndex;
    uint32_t len = repLens[repMaxIndex];
    movePos(len - 1);
    return len;
  }
  uint32_t* matches = m_matches;
  if (mainLen >= m_s.fastBytes) {
    backRes = matches[numPairs - 1] + kNumReps;
    movePos(mainLen - 1);
    return mainLen;
  }
  uint32_t curByte = data[0];
  uint32_t matchByte = *(data - m_reps[0] - 1);
  // No match, repeat or short repeat can start here, so a literal is the only choice.
  if (mainLen < 2 && curByte != matchByte && repLens[repMaxIndex] < 2) {
    backRes = kLiteral;
    return 1;
  }

  uint32_t state = m_state;
  opt[0].state = state;
  uint32_t posState = position & m_pbMask;
  const uint16_t* probs = literalProbs(position, data[-1]);
  opt[1].price = price0(m_model.isMatch[state][posState]) +
                 (isLiteralState(state) ? literalPrice(probs, curByte)
                                        : matchedLiteralPrice(probs, curByte, matchByte));
  opt[1].makeAsChar();

  uint32_t matchPrice = price1(m_model.isMatch[state][posState]);
  uint32_t repMatchPrice = matchPrice + price1(m_model.isRep[state]);
  if (matchByte == curByte) {
    uint32_t shortRepPrice = repMatchPrice + repLen1Price(state, posState);
    if (shortRepPrice < opt[1].price) {
      opt[1].price = shortRepPrice;
      opt[1].makeAsShortRep();
    }
  }
  uint32_t lenEnd = mainLen >= repLens[repMaxIndex] ? mainLen : repLens[repMaxIndex];
  if (lenEnd < 2) {
    backRes = opt[1].backPrev;
    return 1;
  }
  opt[1].posPrev = 0;
  for (uint32_t i = 0; i < kNumReps; ++i) opt[0].backs[i] = m_reps[i];
  // Clears leftovers of earlier parses, which would otherwise win comparisons with stale prices.
  for (uint32_t len = lenEnd; len >= 2; --len) opt[len].price = kInfinityPrice;

  for (uint32_t i = 0; i < kNumReps; ++i) {
    uint32_t repLen = repLens[i];
    if (repLen < 2) continue;
    uint32_t price = repMatchPrice + pureRepPrice(i, state, posState);
    // Each shorter length is offered as well, because stopping early may let a cheaper step
    // follow.
    do {
      uint32_t curAndLenPrice = price + m_repLenPrices.prices[posState][repLen - 2];
      Optimal& o = opt[repLen];
      if (curAndLenPrice < o.price) {
        o.price = curAndLenPrice;
        o.posPrev = 0;
        o.backPrev = i;
        o.prev1IsChar = false;
      }
    } while (--repLen >= 2);
  }

  uint32_t normalMatchPrice = matchPrice + price0(m_model.isRep[state]);
  // Lengths that the latest distance already covers are not tried as new matches; a repeat names
  // that distance without coding it again.
  uint32_t len = repLens[0] >= 2 ? repLens[0] + 1 : 2;
  if (len <= mainLen) {
    // Each length uses the first pair that is long enough. With pairs of lengths 3 and 7, lengths
    // 2 and 3 take the first distance and 4 to 7 the second.
    uint32_t offs = 0;
    while (len > matches[offs]) offs += 2;
    for (;; ++len) {
      uint32_t distance = matches[offs + 1];
      uint32_t curAndLenPrice =
          normalMatchPrice + m_lenPrices.prices[posState][len - 2] + matchDistPrice(distance, len);
      Optimal& o = opt[len];
      if (curAndLenPrice < o.price) {
        o.price = curAndLenPrice;
        o.posPrev = 0;
        o.backPrev = distance + kNumReps;
        o.prev1IsChar = false;
      }
      if (len == matches[offs]) {
        offs += 2;
        if (offs == numPairs) break;
      }
    }
  }

  uint32_t cur = 0;
  while (true) {
    ++cur;
    // No step reaches beyond this node, so all paths meet here and the cheapest one is final.
    if (cur == lenEnd) return backward(backRes, cur);
    uint32_t newLen = readMatchDistances(numPairs);
    // A long match ends the parse at this node. The search result is saved, since the next call
    // starts exactly here with a lead of one byte.
    if (newLen >= m_s.fastBytes) {
      m_numPairs = numPairs;
      m_longestMatchLength = newLen;
      return backward(backRes, cur);
    }
    ++position;
    Optimal& curOpt = opt[cur];
    uint32_t posPrev = curOpt.posPrev;
    // The model state is replayed from an earlier node. For a composite step posPrev lies just
    // after the literal, so it is moved back one, and the state passes through the optional first
    // step and then the literal.
    if (curOpt.prev1IsChar) {
      --posPrev;
      if (curOpt.prev2) {
        state = opt[curOpt.posPrev2].state;
        state = curOpt.backPrev2 < kNumReps ? kRepNextStates[state] : kMatchNextStates[state];
      } else {
        state = opt[posPrev].state;
      }
      state = kLiteralNextStates[state];
    } else {
      state = opt[posPrev].state;
    }
    uint32_t reps[kNumReps];
    if (posPrev == cur - 1) {
      state = curOpt.isShortRep() ? kShortRepNextStates[state] : kLiteralNextStates[state];
      for (uint32_t i = 0; i < kNumReps; ++i) reps[i] = opt[posPrev].backs[i];
    } else {
      uint32_t pos;
      // The closing repeat of the latest distance leaves the distance list as it is, so the list
      // follows from the first step taken at posPrev2.
      if (curOpt.prev1IsChar && curOpt.prev2) {
        posPrev = curOpt.posPrev2;
        pos = curOpt.backPrev2;
        state = kRepNextStates[state];
      } else {
        pos = curOpt.backPrev;
        state = pos < kNumReps ? kRepNextStates[state] : kMatchNextStates[state];
      }
      const Optimal& prevOpt = opt[posPrev];
      // The used distance moves to the front and those before it shift down. For pos = 2 the old
      // list r0, r1, r2, r3 becomes r2, r0, r1, r3, the same change encodePacket() makes.
      if (pos < kNumReps) {
        reps[0] = prevOpt.backs[pos];
        uint32_t i = 1;
        for (; i <= pos; ++i) reps[i] = prevOpt.backs[i - 1];
        for (; i < kNumReps; ++i) reps[i] = prevOpt.backs[i];
      } else {
        reps[0] = pos - kNumReps;
        for (uint32_t i = 1; i < kNumReps; ++i) reps[i] = prevOpt.backs[i - 1];
      }
    }
    curOpt.state = state;
    for (uint32_t i = 0; i < kNumReps; ++i) curOpt.backs[i] = reps[i];

    uint32_t curPrice = curOpt.price;
    bool nextIsChar = false;
    // Fetched again after each search, because the search may have moved the window.
    data = m_mf.cur() - 1;
    curByte = data[0];
    matchByte = *(data - reps[0] - 1);
    posState = position & m_pbMask;
    probs = literalProbs(position, data[-1]);
    uint32_t curAnd1Price =
        curPrice + price0(m_model.isMatch[state][posState]) +
        (isLiteralState(state) ? literalPrice(probs, curByte)
                               : matchedLiteralPrice(probs, curByte, matchByte));
    Optimal& nextOpt = opt[cur + 1];
    if (curAnd1Price < nextOpt.price) {
      nextOpt.price = curAnd1Price;
      nextOpt.posPrev = cur;
      nextOpt.makeAsChar();
      nextIsChar = true;
    }
    matchPrice = curPrice + price1(m_model.isMatch[state][posState]);
    repMatchPrice = matchPrice + price1(m_model.isRep[state]);
    // A short repeat is not tried if an earlier node already reaches the next one with the latest
    // distance.
    if (matchByte == curByte && !(nextOpt.posPrev < cur && nextOpt.backPrev == 0)) {
      uint32_t shortRepPrice = repMatchPrice + repLen1Price(state, posState);
      if (shortRepPrice <= nextOpt.price) {
        nextOpt.price = shortRepPrice;
        nextOpt.posPrev = cur;
        nextOpt.makeAsShortRep();
        nextIsChar = true;
      }
    }
    uint32_t numAvailFull = m_numAvail;
    // Keeps every node index used below, cur + numAvailFull at most, inside opt[], whose last
    // index is kNumOpts - 1.
    if (numAvailFull > kNumOpts - 1 - cur) numAvailFull = kNumOpts - 1 - cur;
    if (numAvailFull < 2) continue;
    numAvail = numAvailFull <= m_s.fastBytes ? numAvailFull : m_s.fastBytes;

    // Skipped when the bytes are equal, as a repeat could then start one byte earlier, or when a
    // one-byte step has just become the best way to the next node.
    if (!nextIsChar && matchByte != curByte) {
      // A literal, then a repeat of the last distance.
      const unsigned char* data2 = data - reps[0] - 1;
      // One byte for the literal plus at most fastBytes for the repeat, the longest length that
      // has a price in the table.
      uint32_t limit = m_s.fastBytes + 1;
      if (limit > numAvailFull) limit = numAvailFull;
      uint32_t temp = extendMatch(data, data2, 1, limit);
      uint32_t lenTest2 = temp - 1;
      if (lenTest2 >= 2) {
        uint32_t state2 = kLiteralNextStates[state];
        uint32_t posStateNext = (position + 1) & m_pbMask;
        uint32_t nextRepMatchPrice = curAnd1Price + price1(m_model.isMatch[state2][posStateNext]) +
                                     price1(m_model.isRep[state2]);
        uint32_t offset = cur + 1 + lenTest2;
        while (lenEnd < offset) opt[++lenEnd].price = kInfinityPrice;
        uint32_t curAndLenPrice = nextRepMatchPrice + repPrice(0, lenTest2, state2, posStateNext);
        Optimal& o = opt[offset];
        if (curAndLenPrice < o.price) {
          o.price = curAndLenPrice;
          o.posPrev = cur + 1;
          o.backPrev = 0;
          o.prev1IsChar = true;
          o.prev2 = false;
        }
      }
    }

    uint32_t startLen = 2;
    for (uint32_t repIndex = 0; repIndex < kNumReps; ++repIndex) {
      const unsigned char* data2 = data - reps[repIndex] - 1;
      if (data[0] != data2[0] || data[1] != data2[1]) continue;
      uint32_t lenTest = extendMatch(data, data2, 2, numAvail);
      while (lenEnd < cur + lenTest) opt[++lenEnd].price = kInfinityPrice;
      uint32_t lenTestTemp = lenTest;
      uint32_t price = repMatchPrice + pureRepPrice(repIndex, state, posState);
      do {
        uint32_t curAndLenPrice = price + m_repLenPrices.prices[posState][lenTest - 2];
        Optimal& o = opt[cur + lenTest];
        if (curAndLenPrice < o.price) {
          o.price = curAndLenPrice;
          o.posPrev = cur;
          o.backPrev = repIndex;
          o.prev1IsChar = false;
        }
      } while (--lenTest >= 2);
      lenTest = lenTestTemp;
      // New matches no longer than the latest distance's repeat are left out further down, as at
      // the start of the parse.
      if (repIndex == 0) startLen = lenTest + 1;

      // The repeat, a literal, then a repeat of the same distance.
      uint32_t limit = lenTest + 1 + m_s.fastBytes;
      if (limit > numAvailFull) limit = numAvailFull;
      // If no room is left for a literal and more, the subtraction below gives 0 and the
      // three-part step is not tried.
      uint32_t lenTest2 =
          lenTest + 1 < limit ? extendMatch(data, data2, lenTest + 1, limit) : lenTest + 1;
      lenTest2 -= lenTest + 1;
      if (lenTest2 >= 2) {
        priceCharThenRep0({price + m_repLenPrices.prices[posState][lenTest - 2],
                           kRepNextStates[state], repIndex},
                          position, cur, lenTest, lenTest2, data, data2, opt, lenEnd);
      }
    }

    // Happens only close to the end of opt[], where the room is shorter than the match. With
    // lengths 3 and 8 and room for 5, the list becomes 3 and 5, the latter keeping the distance of
    // the 8.
    if (newLen > numAvail) {
      newLen = numAvail;
      for (numPairs = 0; newLen > matches[numPairs]; numPairs += 2) {
      }
      matches[numPairs] = newLen;
      numPairs += 2;
    }
    if (newLen < startLen) continue;

    uint32_t normalMatchPrice2 = matchPrice + price0(m_model.isRep[state]);
    while (lenEnd < cur + newLen) opt[++lenEnd].price = kInfinityPrice;
    uint32_t offs = 0;
    while (startLen > matches[offs]) offs += 2;
    uint32_t curBack = matches[offs + 1];
    for (uint32_t lenTest = startLen;; ++lenTest) {
      uint32_t curAndLenPrice = normalMatchPrice2 + m_lenPrices.prices[posState][lenTest - 2] +
                                matchDistPrice(curBack, lenTest);
      Optimal& o = opt[cur + lenTest];
      if (curAndLenPrice < o.price) {
        o.price = curAndLenPrice;
        o.posPrev = cur;
        o.backPrev = curBack + kNumReps;
        o.prev1IsChar = false;
      }
      // The three-part step is tried only at a pair's full length, where the match breaks off and
      // a differing byte may be the cause.
      if (lenTest != matches[offs]) continue;

      // The match, a literal, then a repeat of the match's distance.
      const unsigned char* data2 = data - curBack - 1;
      uint32_t limit = lenTest + 1 + m_s.fastBytes;
      if (limit > numAvailFull) limit = numAvailFull;
      uint32_t lenTest2 =
          lenTest + 1 < limit ? extendMatch(data, data2, lenTest + 1, limit) : lenTest + 1;
      lenTest2 -= lenTest + 1;
      if (lenTest2 >= 2) {
        priceCharThenRep0({curAndLenPrice, kMatchNextStates[state], curBack + kNumReps},
                          position, cur, lenTest, lenTest2, data, data2, opt, lenEnd);
      }
      offs += 2;
      if (offs == numPairs) break;
      curBack = matches[offs + 1];
    }
  }
}

// Codes one step and brings m_state and m_reps up to date. The order of bits is fixed by the
// format, and each price function above has to count the same decisions.
void LzmaEncoder::Impl::encodePacket(uint32_t len, uint32_t back) {
  const unsigned char* data = m_mf.cur() - m_additionalOffset;
  uint32_t posState = m_nowPos32 & m_pbMask;
  uint32_t state = m_state;
  if (len == 1 && back == kLiteral) {
    m_rc.bit(m_model.isMatch[state][posState], 0);
    uint16_t* probs = literalProbs(m_nowPos32, data[-1]);
    if (isLiteralState(state))
      encodeLiteral(probs, data[0]);
    else
      encodeMatchedLiteral(probs, data[0], *(data - m_reps[0] - 1));
    m_state = kLiteralNextStates[state];
    return;
  }
  m_rc.bit(m_model.isMatch[state][posState], 1);
  if (back < kNumReps) {
    m_rc.bit(m_model.isRep[state], 1);
    if (back == 0) {
      m_rc.bit(m_model.isRepG0[state], 0);
      m_rc.bit(m_model.isRep0Long[state][posState], len == 1 ? 0 : 1);
    } else {
      uint32_t distance = m_reps[back];
      m_rc.bit(m_model.isRepG0[state], 1);
      if (back == 1) {
        m_rc.bit(m_model.isRepG1[state], 0);
      } else {
        m_rc.bit(m_model.isRepG1[state], 1);
        m_rc.bit(m_model.isRepG2[state], back - 2);
        // Shifts run from the back of the list so that no distance is overwritten before it is
        // copied; distance was saved first for the same reason.
        if (back == 3) m_reps[3] = m_reps[2];
        m_reps[2] = m_reps[1];
      }
      m_reps[1] = m_reps[0];
      m_reps[0] = distance;
    }
    if (len == 1) {
      m_state = kShortRepNextStates[state];
    } else {
      encodeLength(m_model.repLen, m_repLenPrices, len - kMatchMinLen, posState);
      m_state = kRepNextStates[state];
    }
    return;
  }
  m_rc.bit(m_model.isRep[state], 0);
  m_state = kMatchNextStates[state];
  encodeLength(m_model.len, m_lenPrices, len - kMatchMinLen, posState);
  uint32_t dist = back - kNumReps;
  uint32_t slot = posSlotOf(dist);
  m_rc.tree(m_model.posSlot[lenToPosState(len - kMatchMinLen)], kNumPosSlotBits, slot);
  // Slots below kStartPosModelIndex are complete distances. Above that the remainder goes through
  // modelled bits, or for large slots through direct bits followed by the modelled lowest ones.
  if (slot >= kStartPosModelIndex) {
    int footerBits = static_cast<int>(slot >> 1) - 1;
    uint32_t base = (2u | (slot & 1u)) << footerBits;
    uint32_t reduced = dist - base;
    if (slot < kEndPosModelIndex) {
      m_rc.reverseTree(m_model.specPos, static_cast<int>(base - slot) - 1, footerBits, reduced);
    } else {
      m_rc.direct(reduced >> kNumAlignBits, footerBits - kNumAlignBits);
      m_rc.reverseTree(m_model.align, 0, kNumAlignBits, reduced & kAlignMask);
      ++m_alignPriceCount;
    }
  }
  m_reps[3] = m_reps[2];
  m_reps[2] = m_reps[1];
  m_reps[1] = m_reps[0];
  m_reps[0] = dist;
  ++m_matchPriceCount;
}

void LzmaEncoder::Impl::encodeRest() {
  while (true) {
    // Zero means every parsed byte has been coded. Only then are distance prices refreshed and the
    // end of input tested, as otherwise steps of a chosen path are still waiting.
    if (m_additionalOffset == 0) {
      // Distance and align prices follow the model every so many packets.
      if (m_matchPriceCount >= kNumFullDistances) fillDistancesPrices();
      if (m_alignPriceCount >= kAlignTableSize) fillAlignPrices();
      if (m_mf.available() == 0 || m_rc.failed()) return;
    }
    uint32_t back;
    uint32_t len = getOptimum(m_nowPos32, back);
    encodePacket(len, back);
    m_additionalOffset -= len;
    m_nowPos32 += len;
  }
}

int LzmaEncoder::Impl::run(_vnDataSource& src, _vnOutput& out) {
  // These bounds carry the code below: getMatches() needs at least four comparable bytes, the
  // price tables end at kMatchMaxLen, the position-state arrays are sized for pb up to 4, and the
  // dictionary limit keeps the buffer size in 32 bits.
  if (m_s.lc > 8 || m_s.lp > 4 || m_s.pb > 4 || m_s.dictSize > (1u << 27) || m_s.fastBytes < 5 ||
      m_s.fastBytes > kMatchMaxLen || m_s.cutValue == 0)
    return VarnokLzma::kErrParam;
  m_s.dictSize = LzmaEncoder::roundDictSize(m_s.dictSize);
  LzmaProps props;
  props.lc = m_s.lc;
  props.lp = m_s.lp;
  props.pb = m_s.pb;
  props.dictSize = m_s.dictSize;
  unsigned char header[5];
  props.encode(header);
  LogNull nullLog;
  _vnIoParams io(nullptr);
  if (!out.writeBytes(header, 5, io, &nullLog)) return VarnokLzma::kErrWrite;

  m_pbMask = (1u << m_s.pb) - 1;
  m_lpMask = (1u << m_s.lp) - 1;
  uint32_t dictLog = 0;
  while (dictLog < 32 && (static_cast<uint64_t>(1) << dictLog) < m_s.dictSize) ++dictLog;
  // The largest distance - 1 is below 1 << dictLog, so higher slots cannot occur. A dictionary of
  // 1 << 20 uses 40 slots.
  m_distTableSize = dictLog * 2;
  // Covers lengths 2 to fastBytes; longer ones are taken without pricing. For fastBytes = 32 that
  // is 31 entries.
  m_lenTableSize = m_s.fastBytes + 1 - kMatchMinLen;

  try {
    m_literal.assign(static_cast<size_t>(kLiteralCoderSize) << (m_s.lc + m_s.lp), kProbInit);
    m_opt.resize(kNumOpts);
  } catch (const std::bad_alloc&) {
    return VarnokLzma::kErrMem;
  }
  // The history behind the finder spans the dictionary plus a whole parse, because packets are
  // coded up to that far behind it. The look-ahead lets a longest match be measured and a repeat
  // after it be tried.
  if (!m_rc.create() || !m_mf.create(m_s.dictSize, m_s.dictSize + kNumOpts + 16,
                                     kMatchMaxLen + m_s.fastBytes, m_s.fastBytes, m_s.cutValue))
    return VarnokLzma::kErrMem;
  m_rc.attach(&out);
  m_mf.attach(&src);
  // Prices are computed from the model, so it must be reset before any table is filled.
  m_model.reset();
  fillDistancesPrices();
  fillAlignPrices();
  for (uint32_t ps = 0; ps < (1u << m_s.pb); ++ps) {
    updateLenTable(m_model.len, m_lenPrices, ps);
    updateLenTable(m_model.repLen, m_repLenPrices, ps);
  }

  m_mf.fill();
  if (m_mf.available() > 0) {
    // The first byte has no history: always a plain literal.
    uint32_t numPairs;
    // Called for its side effect: it enters the first position into the finder and makes the lead
    // 1, which is taken back after the literal is coded.
    readMatchDistances(numPairs);
    m_rc.bit(m_model.isMatch[0][0], 0);
    encodeLiteral(m_literal.data(), *(m_mf.cur() - m_additionalOffset));
    m_state = kLiteralNextStates[0];
    --m_additionalOffset;
    m_nowPos32 = 1;
    encodeRest();
  }
  // A read error takes precedence and skips the flush, since the input was cut short. Output
  // already passed on stays written.
  if (m_mf.readFailed()) return VarnokLzma::kErrRead;
  // Empty input comes straight here and yields five zero bytes after the properties.
  m_rc.flush();
  return m_rc.failed() ? VarnokLzma::kErrWrite : VarnokLzma::kOk;
}

LzmaEncoder::LzmaEncoder() = default;
LzmaEncoder::LzmaEncoder(const Settings& settings) : m_settings(settings) {}
LzmaEncoder::~LzmaEncoder() = default;

int LzmaEncoder::encode(_vnDataSource& src, _vnOutput& out) {
  // Each call works on a new Impl with its own copy of the settings, so no model or window state
  // carries over and m_settings keeps the unrounded dictionary size.
  m_impl.reset(new (std::nothrow) Impl(m_settings));
  if (!m_impl) return VarnokLzma::kErrMem;
  int rc = m_impl->run(src, out);
  m_impl.reset();
  return rc;
}

// Rounds up to a size of the form 2 << n or 3 << n, or to a whole megabyte from 4 MB on. 0 gives
// 4096, 5000 gives 6144, and 10 MB plus one byte gives 11 MB.
uint32_t LzmaEncoder::roundDictSize(uint32_t size) {
  // Adding the mask to a size this large could overflow 32 bits, so it is returned unchanged.
  if (size >= 0xFFF00000u) return size;
  if (size >= (1u << 22)) {
    uint32_t mask = (1u << 20) - 1;
    return (size + mask) & ~mask;
  }
  for (uint32_t n = 11; n <= 30; ++n) {
    if (size <= (2u << n)) return 2u << n;
    if (size <= (3u << n)) return 3u << n;
  }
  return size;
}

}  // namespace varnok
