/*
 * Decodes an LZMA stream from a data source to an output through a dictionary buffer that starts
 * small, grows to its final size and is then reused as a circle. init must succeed first: it
 * decodes the five property bytes and sets up buffers, probabilities and state. run then repeats
 * one round: top up the input, make room in the dictionary, decode a piece up to a limit, write
 * that piece out. RangeDec turns input bytes into decisions; its range, code and input position
 * return to the members after each piece, so a piece may stop between packets or inside a match.
 */
#include "compress/lzma_decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "compress/varnok_lzma.h"
#include "core/log_base.h"
#include "fileio/data_source.h"
#include "fileio/io_params.h"
#include "fileio/output.h"

namespace varnok {

using namespace lzma;

namespace {

constexpr size_t kInSize = 1u << 16;
// One packet reads at most about 26 bytes; the decoder runs only while this
// many are buffered, and the end of the input is padded with zeros so the
// last packets can be decoded the same way.
constexpr size_t kInMargin = 32;
// A packet may still start when the last real byte has been used, so its reads must land in memory
// that belongs to the buffer.
constexpr size_t kInPad = 64;
constexpr size_t kOutPiece = 1u << 16;
// Bytes kept beyond the circle so matches may be copied 8 bytes at a time.
constexpr size_t kDicSlack = 64;
constexpr size_t kFirstDicSize = 1u << 20;

// The range decoder over the buffered input, kept in locals by the compiler.
struct RangeDec {
  uint32_t range;
  uint32_t code;
  const unsigned char* in;

  // Runs before a decision, not after it, so the input moves past the last real byte only when a
  // decision needs more.
  VN_LZMA_INLINE void normalize() {
    if (range < kTopValue) {
      range <<= 8;
      code = (code << 8) | *in++;
    }
  }
  // For decisions that usually go one way.
  VN_LZMA_INLINE uint32_t bit(uint16_t& p) {
    normalize();
    // p is the chance of a 0 in units of kBitModelTotal. Codes below bound mean 0, the others 1,
    // and p then moves a fraction of the way towards the outcome.
    uint32_t bound = (range >> kNumBitModelTotalBits) * p;
    if (code < bound) {
      range = bound;
      p = static_cast<uint16_t>(p + ((kBitModelTotal - p) >> kNumMoveBits));
      return 0;
    }
    range -= bound;
    code -= bound;
    p = static_cast<uint16_t>(p - (p >> kNumMoveBits));
    return 1;
  }
  // Without a branch, for the bits of trees, which are hard to predict.
  VN_LZMA_INLINE uint32_t treeBit(uint16_t& p) {
    normalize();
    uint32_t bound = (range >> kNumBitModelTotalBits) * p;
    uint32_t b = code >= bound ? 1u : 0u;
    // All ones for a 1 and zero for a 0, so bound is subtracted only for a 1. The split and the
    // update of p must stay the same as in bit().
    uint32_t mask = 0u - b;
    range = b ? range - bound : bound;
    code -= bound & mask;
    uint32_t up = p + ((kBitModelTotal - p) >> kNumMoveBits);
    uint32_t down = p - (p >> kNumMoveBits);
    p = static_cast<uint16_t>(b ? down : up);
    return b;
  }
  // m is the tree node, with a leading 1 marking the depth. For three bits 1, 0, 1 it goes 1, 3,
  // 6, 13, and 13 - 8 gives 5.
  VN_LZMA_INLINE uint32_t tree(uint16_t* probs, int bits) {
    uint32_t m = 1;
    for (int i = 0; i < bits; ++i) m = (m << 1) | treeBit(probs[m]);
    return m - (1u << bits);
  }
  // Low bit first; probs[offset + m] for the tree node m.
  VN_LZMA_INLINE uint32_t reverseTree(uint16_t* probs, int offset, int bits) {
    uint32_t m = 1, sym = 0;
    for (int i = 0; i < bits; ++i) {
      uint32_t b = treeBit(probs[offset + static_cast<int>(m)]);
      m = (m << 1) | b;
      // Decisions 1, 1, 0 give 1 + 2 = 3 here, where tree() would give 6.
      sym |= b << i;
    }
    return sym;
  }
  // Reads n bits of even odds, high bit first; n must be at least 1. If the subtraction goes below
  // zero, t is all ones: the range is added back and the bit is 0. Otherwise t is 0 and the bit is
  // 1.
  VN_LZMA_INLINE uint32_t direct(int n) {
    uint32_t res = 0;
    do {
      normalize();
      range >>= 1;
      code -= range;
      uint32_t t = 0u - (code >> 31);
      code += range & t;
      res = (res << 1) + (t + 1);
    } while (--n);
    return res;
  }
  // The result is the match length less kMatchMinLen, which the caller adds later; distance()
  // expects it without that addition.
  VN_LZMA_INLINE uint32_t length(LenProbs& lp, uint32_t posState) {
    if (!bit(lp.choice)) return tree(lp.low[posState], kLenLowBits);
    if (!bit(lp.choice2)) return kLenLowSymbols + tree(lp.mid[posState], kLenMidBits);
    return kLenLowSymbols + kLenMidSymbols + tree(lp.high, kLenHighBits);
  }
  VN_LZMA_INLINE uint32_t distance(Model& m, uint32_t len) {
    uint32_t slot = tree(m.posSlot[lenToPosState(len)], kNumPosSlotBits);
    if (slot < kStartPosModelIndex) return slot;
    // The slot gives the top two bits and the count of those below. Slot 10 has 4 lower bits and a
    // base of 2 << 4 = 32, so it covers 32 to 47.
    int footerBits = static_cast<int>(slot >> 1) - 1;
    uint32_t dist = (2u | (slot & 1u)) << footerBits;
    if (slot < kEndPosModelIndex)
      return dist + reverseTree(m.specPos, static_cast<int>(dist - slot) - 1, footerBits);
    dist += direct(footerBits - kNumAlignBits) << kNumAlignBits;
    return dist + reverseTree(m.align, 0, kNumAlignBits);
  }
};

// Copies n bytes from `back` bytes behind pos in the circle of cap bytes;
// returns the new position.
VN_LZMA_INLINE size_t copyMatch(unsigned char* dic, size_t cap, size_t pos, size_t back,
                                uint32_t n) {
  // With cap 4160, pos 100 and back 300 the source is 3960, near the end of the circle. The caller
  // must have checked that back lies within the history.
  size_t src = pos >= back ? pos - back : pos + cap - back;
  unsigned char* d = dic + pos;
  if (src + n <= cap) {
    const unsigned char* s = dic + src;
    // From a distance of 8 on, each word read was complete before this step. A shorter distance
    // overlaps the word being written and needs the byte loop, which repeats the pattern: "abc" at
    // distance 3 becomes "abcabca" for 7 bytes.
    if (back >= 8) {
      // Whole words; the overshoot lands in bytes not yet written or in the
      // slack beyond the dictionary.
      const unsigned char* end = d + n;
      do {
        std::memcpy(d, s, 8);
        d += 8;
        s += 8;
      } while (d < end);
    } else if (back == 1) {
      std::memset(d, *s, n);
    } else {
      for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
    }
    return pos + n;
  }
  // Reached only when the source runs over the end of the circle; the target does not, as the
  // caller cuts n at its limit.
  for (uint32_t i = 0; i < n; ++i) {
    d[i] = dic[src];
    if (++src == cap) src = 0;
  }
  return pos + n;
}

}  // namespace

// The dictionary comes from malloc and realloc, so delete[] would not match.
void LzmaDecoder::FreeDeleter::operator()(unsigned char* p) const {
  std::free(p);
}

LzmaDecoder::LzmaDecoder() = default;
LzmaDecoder::~LzmaDecoder() = default;

int LzmaDecoder::init(const unsigned char props[5], uint64_t uncompressedSize, LogBase& log) {
  if (!m_props.decode(props)) return VarnokLzma::kErrUnsupported;
  uint64_t dict = m_props.dictSize < kMinDictionary ? kMinDictionary : m_props.dictSize;
  bool known = uncompressedSize != kUnknownSize;
  // With a known size the buffer never needs more than that size; without
  // one, a dictionary above the fixed maximum is refused. Either way the
  // buffer grows only as bytes are decoded.
  if (!known && dict > kMaxDictionary) {
    log.logError("The LZMA dictionary is larger than this decoder allows.");
    log.logDataUint32("dictionarySize", m_props.dictSize);
    log.logDataUint32("maxDictionarySize", kMaxDictionary);
    return VarnokLzma::kErrUnsupported;
  }
  m_props.dictSize = static_cast<uint32_t>(dict);
  // A buffer no larger than the whole output never wraps; a circle keeps a
  // little more than the dictionary so that fast copies never touch history.
  m_finalCap = known && uncompressedSize <= dict ? static_cast<size_t>(uncompressedSize)
                                                 : static_cast<size_t>(dict) + kDicSlack;
  // An output of zero bytes still gets a capacity of one; run returns before using it.
  if (m_finalCap == 0) m_finalCap = 1;
  m_remaining = uncompressedSize;

  m_model.reset();
  try {
    // One set of probabilities for each mix of lp position bits and lc bits of the previous byte:
    // lc 3 and lp 0 make 8 sets.
    m_literal.assign(static_cast<size_t>(kLiteralCoderSize) << (m_props.lc + m_props.lp),
                     kProbInit);
  } catch (const std::bad_alloc&) {
    return VarnokLzma::kErrMem;
  }
  m_dicCap = m_finalCap < kFirstDicSize ? m_finalCap : kFirstDicSize;
  m_dic.reset(static_cast<unsigned char*>(std::malloc(m_dicCap + kDicSlack)));
  m_in.reset(new (std::nothrow) unsigned char[kInSize + kInPad]);
  if (!m_dic || !m_in) return VarnokLzma::kErrMem;
  m_dicPos = 0;
  m_wrapped = false;
  m_posBase = 0;
  m_inPos = m_inLen = 0;
  m_srcEnded = false;
  m_state = 0;
  for (uint32_t& r : m_reps) r = 0;
  m_remainLen = 0;
  m_marker = false;
  return VarnokLzma::kOk;
}

int LzmaDecoder::refillInput(_vnDataSource& src, _vnIoParams& io, LogBase& log) {
  // The unread tail moves to the front, so a packet split between two reads becomes contiguous.
  if (m_inPos > 0) {
    std::memmove(m_in.get(), m_in.get() + m_inPos, m_inLen - m_inPos);
    m_inLen -= m_inPos;
    m_inPos = 0;
  }
  while (!m_srcEnded && m_inLen < kInMargin) {
    uint32_t n = 0;
    bool end = false;
    if (!src.readSource(m_in.get() + m_inLen, static_cast<uint32_t>(kInSize - m_inLen), &n, &end,
                        io, 0, &log))
      return VarnokLzma::kErrRead;
    m_inLen += n;
    if (io.checkAbort(&log)) return VarnokLzma::kErrAborted;
    if (end || n == 0) m_srcEnded = true;
  }
  if (m_srcEnded) std::memset(m_in.get() + m_inLen, 0, kInPad);
  return VarnokLzma::kOk;
}

int LzmaDecoder::startRangeCoder() {
  if (m_inLen - m_inPos < 5) return VarnokLzma::kErrRead;
  const unsigned char* p = m_in.get() + m_inPos;
  m_inPos += 5;
  // The encoder's first byte is always 0, and the code is below the range.
  if (p[0] != 0) return VarnokLzma::kErrData;
  m_code = static_cast<uint32_t>(p[1]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 8 | p[4];
  m_range = 0xFFFFFFFFu;
  return m_code == m_range ? VarnokLzma::kErrData : VarnokLzma::kOk;
}

int LzmaDecoder::prepareDictionary(LogBase& log) {
  if (m_dicPos < m_dicCap) return VarnokLzma::kOk;
  if (m_dicCap < m_finalCap) {
    size_t grown = m_dicCap * 2 < m_finalCap ? m_dicCap * 2 : m_finalCap;
    // On failure the old block still belongs to m_dic. On success realloc has already disposed of
    // it, so the old pointer is released, not freed, before the new one is stored.
    auto* p = static_cast<unsigned char*>(std::realloc(m_dic.get(), grown + kDicSlack));
    if (!p) {
      log.logError("Failed to allocate for LZMA decoding.");
      return VarnokLzma::kErrMem;
    }
    (void)m_dic.release();
    m_dic.reset(p);
    m_dicCap = grown;
    return VarnokLzma::kOk;
  }
  // Keeps the stream position running across the wrap. Only its low bits are used, by pbMask and
  // lpMask, so overflow of 32 bits does no harm.
  m_posBase += static_cast<uint32_t>(m_dicCap);
  m_dicPos = 0;
  m_wrapped = true;
  return VarnokLzma::kOk;
}

// Decodes packets until the limit, the input margin, an end marker or bad data; only bad data
// returns false. The limit must not exceed m_dicCap.
bool LzmaDecoder::decodeToLimit(size_t limit) {
  unsigned char* dic = m_dic.get();
  const size_t cap = m_dicCap;
  // Finishes a match the previous limit cut; m_reps[0] still holds its distance. With 30 bytes of
  // room, a match of 100 leaves 70 for here.
  if (m_remainLen) {
    size_t room = limit - m_dicPos;
    uint32_t n = m_remainLen < room ? m_remainLen : static_cast<uint32_t>(room);
    m_dicPos = copyMatch(dic, cap, m_dicPos, static_cast<size_t>(m_reps[0]) + 1, n);
    m_remainLen -= n;
    if (m_remainLen) return true;
  }
  // Before the source ends, a packet starts only with kInMargin bytes buffered. Afterwards it may
  // start even at m_inLen, since the last packet may need no further byte; run detects any use of
  // the padding.
  const unsigned char* inLimit = m_in.get() + (m_srcEnded ? m_inLen + 1 : m_inLen - kInMargin + 1);
  RangeDec rc{m_range, m_code, m_in.get() + m_inPos};
  Model& m = m_model;
  uint16_t* literal = m_literal.data();
  const uint32_t pbMask = (1u << m_props.pb) - 1;
  const uint32_t lpMask = (1u << m_props.lp) - 1;
  const uint32_t lc = m_props.lc;
  const uint32_t dictSize = m_props.dictSize;
  uint32_t state = m_state;
  uint32_t rep0 = m_reps[0], rep1 = m_reps[1], rep2 = m_reps[2], rep3 = m_reps[3];
  const bool wrapped = m_wrapped;
  const uint32_t posBase = m_posBase;
  size_t pos = m_dicPos;
  uint32_t remainLen = 0;
  bool ok = true;

  while (pos < limit && rc.in < inLimit) {
    uint32_t pos32 = posBase + static_cast<uint32_t>(pos);
    uint32_t posState = pos32 & pbMask;
    if (!rc.bit(m.isMatch[state][posState])) {
      // At the buffer's start the previous byte is the circle's last one, or 0 at the start of the
      // stream.
      uint32_t prev = pos ? dic[pos - 1] : (wrapped ? dic[cap - 1] : 0);
      uint16_t* probs =
          literal + kLiteralCoderSize * (((pos32 & lpMask) << lc) + (prev >> (8 - lc)));
      uint32_t sym = 1;
      if (isLiteralState(state)) {
        do sym = (sym << 1) | rc.treeBit(probs[sym]);
        while (sym < 0x100);
      } else {
        size_t back = static_cast<size_t>(rep0) + 1;
        uint32_t matchByte = dic[pos >= back ? pos - back : pos + cap - back];
        // After a match, the byte at distance rep0 helps to choose the probabilities. offs stays
        // 0x100 while the decoded bits agree with that byte and drops to 0 at the first
        // difference, leaving the plain tree.
        uint32_t offs = 0x100;
        do {
          matchByte <<= 1;
          uint32_t mbit = matchByte & offs;
          uint32_t b = rc.treeBit(probs[offs + mbit + sym]);
          sym = (sym << 1) | b;
          offs &= b ? mbit : ~mbit;
        } while (sym < 0x100);
      }
      dic[pos++] = static_cast<unsigned char>(sym);
      state = kLiteralNextStates[state];
      continue;
    }
    // Distances are stored less one, so with 10 bytes of history 9 is the largest allowed.
    uint32_t hist = wrapped ? dictSize : (pos < dictSize ? static_cast<uint32_t>(pos) : dictSize);
    uint32_t len;
    if (!rc.bit(m.isRep[state])) {
      len = rc.length(m.len, posState);
      state = state < kNumLitStates ? 7 : 10;
      uint32_t dist = rc.distance(m, len);
      // Must come before the history check, which would refuse the marker as a bad distance.
      if (dist == kEndMarkerDistance) {
        m_marker = true;
        break;
      }
      if (dist >= hist) {
        ok = false;
        break;
      }
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = dist;
    } else {
      // Needs no further check: the repeat distances start at 0 and others enter only after the
      // test above, while the history never shrinks.
      if (hist == 0) {
        ok = false;
        break;
      }
      if (!rc.bit(m.isRepG0[state])) {
        if (!rc.bit(m.isRep0Long[state][posState])) {
          // A short repeat: a single byte from distance rep0, with no length coded.
          size_t back = static_cast<size_t>(rep0) + 1;
          dic[pos] = dic[pos >= back ? pos - back : pos + cap - back];
          ++pos;
          state = state < kNumLitStates ? 9 : 11;
          continue;
        }
      } else {
        // The chosen distance moves to the front and those before it shift back: 10, 20, 30, 40
        // with the third chosen becomes 30, 10, 20, 40.
        uint32_t d;
        if (!rc.bit(m.isRepG1[state])) {
          d = rep1;
        } else {
          if (!rc.bit(m.isRepG2[state])) {
            d = rep2;
          } else {
            d = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = d;
      }
      len = rc.length(m.repLen, posState);
      state = state < kNumLitStates ? 8 : 11;
    }
    uint32_t total = len + kMatchMinLen;
    size_t room = limit - pos;
    uint32_t n = total < room ? total : static_cast<uint32_t>(room);
    pos = copyMatch(dic, cap, pos, static_cast<size_t>(rep0) + 1, n);
    remainLen = total - n;
  }

  m_range = rc.range;
  m_code = rc.code;
  m_inPos = static_cast<size_t>(rc.in - m_in.get());
  m_state = state;
  m_reps[0] = rep0;
  m_reps[1] = rep1;
  m_reps[2] = rep2;
  m_reps[3] = rep3;
  m_dicPos = pos;
  m_remainLen = remainLen;
  return ok;
}

int LzmaDecoder::run(_vnDataSource& src, _vnOutput& out, _vnIoParams& io, LogBase& log) {
  if (m_remaining == 0) return VarnokLzma::kOk;
  int rc = refillInput(src, io, log);
  if (rc != VarnokLzma::kOk) return rc;
  rc = startRangeCoder();
  if (rc != VarnokLzma::kOk) return rc;

  while (true) {
    if (m_remaining == 0) return VarnokLzma::kOk;
    if (!m_srcEnded && m_inLen - m_inPos < kInMargin) {
      rc = refillInput(src, io, log);
      if (rc != VarnokLzma::kOk) return rc;
    }
    rc = prepareDictionary(log);
    if (rc != VarnokLzma::kOk) return rc;
    size_t start = m_dicPos;
    size_t inStart = m_inPos;
    // A piece never crosses the end of the buffer, so it can be written out in one call.
    size_t limit = m_dicCap - start < kOutPiece ? m_dicCap : start + kOutPiece;
    if (m_remaining != kUnknownSize && m_remaining < limit - start)
      limit = start + static_cast<size_t>(m_remaining);
    bool ok = decodeToLimit(limit);
    size_t produced = m_dicPos - start;
    // Bytes decoded from the zero padding mean the input ran out.
    if (m_srcEnded && m_inPos > m_inLen) return VarnokLzma::kErrRead;
    // Comes before the check of ok, so bytes decoded ahead of bad data still reach the output.
    if (produced) {
      if (!out.writeBytes(m_dic.get() + start, static_cast<uint32_t>(produced), io, &log))
        return VarnokLzma::kErrWrite;
      if (io.checkAbort(&log)) return VarnokLzma::kErrAborted;
      if (m_remaining != kUnknownSize) m_remaining -= produced;
    }
    if (!ok) return VarnokLzma::kErrData;
    if (m_marker) {
      // An end marker before the known size is inconsistent.
      return m_remaining == kUnknownSize || m_remaining == 0 ? VarnokLzma::kOk
                                                             : VarnokLzma::kErrData;
    }
    // A round that neither produced bytes nor consumed input would repeat forever.
    if (produced == 0 && m_inPos == inStart)
      return m_srcEnded ? VarnokLzma::kErrRead : VarnokLzma::kErrData;
  }
}

}  // namespace varnok
