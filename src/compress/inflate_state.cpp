#include "compress/inflate_state.h"

#include <cstring>

#include "compress/adler32.h"
#include "compress/deflate_consts.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/cpu_ext.h"
#include "crypto/zip_crc.h"
#include "fileio/data_source.h"
#include "fileio/io_params.h"
#include "fileio/output.h"

namespace varnok {

using namespace deflate;

namespace {

// A decoding-table entry: value (16 bits) | kind (3) | extra bits (5) | bits (8).
// `bits` is what the entry consumes at its level; for a subtable pointer the
// extra field holds the subtable's index width and the value its offset.
// A length or distance entry consumes its code and extra bits together: `bits`
// counts both and the extra field holds the code's length at its level.
// Literals and distance symbols live in different tables and share kind 0;
// the top kind bit marks a subtable pointer or a bad code, the rare cases.
enum Kind : uint32_t { kLit = 0, kDistSym = 0, kLen = 1, kEob = 2, kSkip = 3, kSub = 4, kBad = 5 };
constexpr uint32_t kKindMask = 7u << 13;
constexpr uint32_t kRareKind = 4u << 13;

constexpr uint32_t entry(uint32_t value, uint32_t kind, uint32_t extra, uint32_t bits) {
  return (value << 16) | (kind << 13) | (extra << 8) | bits;
}
inline uint32_t entryBits(uint32_t e) {
  return e & 0xff;
}
inline uint32_t entryExtra(uint32_t e) {
  return (e >> 8) & 0x1f;
}
inline uint32_t entryKind(uint32_t e) {
  return (e >> 13) & 7;
}
inline uint32_t entryValue(uint32_t e) {
  return e >> 16;
}
inline uint64_t lowBits(uint64_t v, uint32_t n) {
  return v & ((uint64_t{1} << n) - 1);
}
// The base plus the extra bits of a length or distance entry, from the bits at
// the entry's own level.
inline uint32_t entryNumber(uint32_t e, uint64_t bits) {
  return entryValue(e) + static_cast<uint32_t>(lowBits(bits, entryBits(e)) >> entryExtra(e));
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with the mask as one BZHI (only where the CPU has BMI2); BZHI
// reads the count from the low byte, which is the entry's bits.
inline uint32_t entryNumberBzhi(uint32_t e, uint64_t bits) {
  uint64_t low;
  asm("bzhi %2, %1, %0" : "=r"(low) : "r"(bits), "r"(uint64_t{e}));
  return entryValue(e) + static_cast<uint32_t>(low >> entryExtra(e));
}
#endif
// A template entry placed under a code of `len` bits (the extra field is only
// read from length and distance entries).
inline uint32_t withCodeLength(uint32_t e, uint32_t len) {
  return e + len + (len << 8);
}

constexpr uint32_t kLitRootBits = 11;
constexpr uint32_t kDistRootBits = 8;
constexpr uint32_t kCodeLenRootBits = 7;
// Root plus the largest possible subtables: every long code its own prefix.
constexpr int kLitCap = (1 << kLitRootBits) + kNumLitLen * (1 << (kMaxBits - kLitRootBits));
constexpr int kDistCap = (1 << kDistRootBits) + kNumDist * (1 << (kMaxBits - kDistRootBits));
constexpr int kCodeLenCap = 1 << kCodeLenRootBits;

// Room for new output after the history; the window is written out when it
// is used up. The slack lets match copies run a word past their end.
constexpr uint32_t kOutRoom = 1u << 17;
constexpr uint32_t kSlack = 320;
// The fast loop runs while this much input and this much window room remain.
constexpr ptrdiff_t kFastInput = 16;
constexpr uint32_t kFastRoom = kMaxMatch + 32;

// Numbers logged as "decodeErrNum".
enum DecodeError {
  kErrZlibHeader = 1,
  kErrCodeLenCode = 2,
  kErrLitLenCode = 3,
  kErrLiteralOutput = 4,
  kErrDistCode = 5,
  kErrMatchOutput = 6,
  kErrStoredLength = 7,
  kErrStoredOutput = 8,
  kErrBlockType = 9,
  kErrDistanceTooFar = 10,
  kErrBadTable = 11,
};

struct SymbolTemplates {
  uint32_t lit32[kNumLitLen];
  uint32_t lit64[kNumLitLen];
  uint32_t dist32[kNumDist];
  uint32_t dist64[kNumDist];
  uint32_t codeLen[kNumCodeLen];
};

SymbolTemplates makeTemplates() {
  SymbolTemplates t{};
  for (int s = 0; s < kNumLitLen; ++s) {
    uint32_t e;
    if (s < 256)
      e = entry(s, kLit, 0, 0);
    else if (s == kEndOfBlock)
      e = entry(0, kEob, 0, 0);
    else if (s <= 285)
      e = entry(kLengthBase[s - 257], kLen, 0, kLengthExtra[s - 257]);
    else
      e = entry(0, kSkip, 0, 0);  // 286 and 287 are read and ignored
    t.lit32[s] = e;
    t.lit64[s] = s == 285 ? entry(3, kLen, 0, 16) : e;
  }
  for (int s = 0; s < kNumDist; ++s) {
    uint32_t e = entry(kDistBase[s], kDistSym, 0, kDistExtra[s]);
    t.dist64[s] = e;
    t.dist32[s] = s < 30 ? e : entry(0, kBad, 0, 0);
  }
  for (int s = 0; s < kNumCodeLen; ++s) t.codeLen[s] = entry(s, kLit, 0, 0);
  return t;
}

const SymbolTemplates& templates() {
  static const SymbolTemplates t = makeTemplates();
  return t;
}

struct ByteReversal {
  uint8_t r[256];
  constexpr ByteReversal() : r() {
    for (int i = 0; i < 256; ++i) {
      int v = 0;
      for (int k = 0; k < 8; ++k) v |= ((i >> k) & 1) << (7 - k);
      r[i] = static_cast<uint8_t>(v);
    }
  }
};
constexpr ByteReversal kByteReversal;

// The low n bits of code in reverse order (n <= 16): codes are sent from
// their top bit, and the tables are indexed by the bits as they arrive.
inline uint32_t reverseBits(uint32_t code, uint32_t n) {
  const uint32_t r =
      uint32_t{kByteReversal.r[code & 0xff]} << 8 | kByteReversal.r[(code >> 8) & 0xff];
  return r >> (16 - n);
}

enum class Build { kOk, kOversubscribed, kIncomplete, kNoRoom };

// Builds a two-level table from code lengths. An over-subscribed set is
// refused, and so is an incomplete one unless it is empty or a single code
// of one bit (a block may use one distance code or none), as decoders of
// the format commonly agree. Codes are placed in their canonical order (by
// length, then symbol), so each code follows from the last by an increment
// and the codes under one root prefix come together.
Build buildTable(const uint8_t* lens, int n, uint32_t rootBits, uint32_t* table, int cap,
                 const uint32_t* symEntries, bool allowIncomplete) {
  uint16_t count[kMaxBits + 1] = {};
  for (int i = 0; i < n; ++i) count[lens[i]]++;
  count[0] = 0;
  int left = 1;
  int used = 0;
  uint32_t maxLen = 0;
  for (uint32_t len = 1; len <= kMaxBits; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return Build::kOversubscribed;
    if (count[len]) maxLen = len;
    used += count[len];
  }
  if (left > 0 && used > 0 && (!allowIncomplete || maxLen != 1)) return Build::kIncomplete;

  const uint32_t rootSize = 1u << rootBits;
  // Only an incomplete set leaves root entries that no code reaches.
  const bool complete = left == 0;
  if (!complete)
    for (uint32_t i = 0; i < rootSize; ++i) table[i] = entry(0, kBad, 0, 1);

  uint16_t start[kMaxBits + 2];
  start[1] = 0;
  for (uint32_t len = 1; len <= kMaxBits; ++len) start[len + 1] = start[len] + count[len];
  uint16_t sorted[kNumLitLen];
  for (int s = 0; s < n; ++s)
    if (lens[s]) sorted[start[lens[s]]++] = static_cast<uint16_t>(s);

  int k = 0;
  uint32_t code = 0;
  uint32_t len = 1;
  if (complete) {
    // The root grows by doubling: the entries of the codes up to len - 1
    // bits fill the first 2^(len-1) places, a copy repeats them above, and
    // each code of len bits then takes its one place. Places left over are
    // the prefixes of longer codes, which get subtable entries below.
    for (; len <= rootBits; ++len) {
      if (len > 1) memcpy(table + (1u << (len - 1)), table, sizeof(uint32_t) << (len - 1));
      if (len > maxLen) continue;
      for (uint32_t c = 0; c < count[len]; ++c, ++k, ++code)
        table[reverseBits(code, len)] = withCodeLength(symEntries[sorted[k]], len);
      code <<= 1;
    }
  } else {
    for (; len <= rootBits && len <= maxLen; ++len) {
      for (uint32_t c = 0; c < count[len]; ++c, ++k, ++code) {
        const uint32_t e = withCodeLength(symEntries[sorted[k]], len);
        for (uint32_t i = reverseBits(code, len); i < rootSize; i += 1u << len) table[i] = e;
      }
      code <<= 1;
    }
  }
  if (k == used) return Build::kOk;

  // Longer codes: a subtable per root prefix, as wide as the longest code
  // under it. A complete set (the only kind with long codes here) fills it.
  int remaining[kMaxBits + 1];
  for (uint32_t l = 0; l <= kMaxBits; ++l) remaining[l] = count[l];
  uint32_t offset = rootSize;
  uint32_t prefix = ~0u;
  uint32_t* sub = table;
  uint32_t sb = 0;
  for (; len <= maxLen; ++len) {
    for (uint32_t c = 0; c < count[len]; ++c, ++k, ++code) {
      if ((code >> (len - rootBits)) != prefix) {
        prefix = code >> (len - rootBits);
        // Room under the prefix counted in codes of length l: what the codes
        // still to come of that length leave, doubled at each longer length.
        sb = len - rootBits;
        int room = 1 << sb;
        for (uint32_t l = len; l < maxLen; ++l, ++sb) {
          room -= remaining[l];
          if (room <= 0) break;
          room <<= 1;
        }
        if (offset + (1u << sb) > static_cast<uint32_t>(cap)) return Build::kNoRoom;
        table[reverseBits(prefix, rootBits)] = entry(offset, kSub, sb, rootBits);
        sub = table + offset;
        offset += 1u << sb;
      }
      const uint32_t e = withCodeLength(symEntries[sorted[k]], len - rootBits);
      for (uint32_t i = reverseBits(code, len) >> rootBits; i < (1u << sb);
           i += 1u << (len - rootBits))
        sub[i] = e;
      --remaining[len];
    }
    code <<= 1;
  }
  return Build::kOk;
}

struct FixedTables {
  uint32_t lit32[1 << kLitRootBits];
  uint32_t lit64[1 << kLitRootBits];
  uint32_t dist32[1 << kDistRootBits];
  uint32_t dist64[1 << kDistRootBits];
};

FixedTables* makeFixedTables() {
  static FixedTables t;
  uint8_t lens[kNumLitLen];
  for (int s = 0; s < kNumLitLen; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  const SymbolTemplates& tp = templates();
  buildTable(lens, kNumLitLen, kLitRootBits, t.lit32, 1 << kLitRootBits, tp.lit32, false);
  buildTable(lens, kNumLitLen, kLitRootBits, t.lit64, 1 << kLitRootBits, tp.lit64, false);
  uint8_t dl[kNumDist];
  memset(dl, 5, sizeof dl);
  buildTable(dl, kNumDist, kDistRootBits, t.dist32, 1 << kDistRootBits, tp.dist32, false);
  buildTable(dl, kNumDist, kDistRootBits, t.dist64, 1 << kDistRootBits, tp.dist64, false);
  return &t;
}

// Built once, on first use; the initialisation of a local static is safe
// when two threads start their first stream together.
const FixedTables& fixedTables() {
  static const FixedTables* t = makeFixedTables();
  return *t;
}

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// For a period of 1 to 7 bytes: the mask of its bytes in a word, the factor
// that repeats them across the word, and the largest multiple of the period
// within a word.
struct ShortPeriod {
  uint64_t mask, repeat;
  uint32_t step;
};
constexpr ShortPeriod kShortPeriod[8] = {
    {0, 0, 8},
    {0xff, 0x0101010101010101ull, 8},
    {0xffff, 0x0001000100010001ull, 8},
    {0xffffff, 0x0001000001000001ull, 6},
    {0xffffffff, 0x0000000100000001ull, 8},
    {0xffffffffffull, 0x0000010000000001ull, 5},
    {0xffffffffffffull, 0x0001000000000001ull, 6},
    {0xffffffffffffffull, 0x0100000000000001ull, 7},
};

// Copies a match of `len` bytes from `dist` back; may write up to 31 bytes
// past the end (the window keeps slack for that). Short matches take no loop
// iteration and no library call.
inline void copyMatch(unsigned char* out, uint32_t dist, uint32_t len) {
  const unsigned char* src = out - dist;
  unsigned char* end = out + len;
  if (dist >= 16) {
    memcpy(out, src, 16);
    memcpy(out + 16, src + 16, 16);
    out += 32;
    src += 32;
    while (out < end) {
      memcpy(out, src, 16);
      out += 16;
      src += 16;
    }
  } else if (dist >= 8) {
    // Each word is read at least 8 bytes behind where it is written.
    memcpy(out, src, 8);
    memcpy(out + 8, src + 8, 8);
    out += 16;
    src += 16;
    while (out < end) {
      memcpy(out, src, 8);
      out += 8;
      src += 8;
    }
  } else {
    // A period shorter than a word: the word of the repeated pattern (the
    // bytes of the word read past the period are masked off), stored at
    // steps that keep the period.
    const ShortPeriod& p = kShortPeriod[dist];
    const uint64_t v = (load64(src) & p.mask) * p.repeat;
    memcpy(out, &v, 8);
    memcpy(out + p.step, &v, 8);
    out += 2 * p.step;
    while (out < end) {
      memcpy(out, &v, 8);
      out += p.step;
    }
  }
}

}  // namespace

struct InflateState::Tables {
  uint32_t lit[kLitCap];
  uint32_t dist[kDistCap];
  uint32_t codeLen[kCodeLenCap];
};

struct InflateState::Chunk {
  const unsigned char* in;
  const unsigned char* end;
};

InflateState::InflateState() {
  fixedTables();
}

InflateState::~InflateState() = default;

void InflateState::setRawDeflate() {
  m_step = 1;
  m_zlibMode = false;
}

void InflateState::setDeflate64() {
  m_windowSize = 65536;
}

bool InflateState::allocWindow() {
  if (m_window) return true;
  m_windowLimit = static_cast<uint32_t>(m_windowSize) + kOutRoom;
  // Left uncleared: no byte is output or copied from before it is written
  // (distances are checked against what was decoded), and clearing 160 KB
  // cost a small stream more than decoding it. Only the copy of a short
  // period reads a few bytes past what it has written, and masks them off.
  m_window.reset(new (std::nothrow) unsigned char[m_windowLimit + kSlack]);
  m_win = m_window.get();
  return m_window != nullptr;
}

// Direct mode: the output buffer itself holds the history and the new bytes.
bool InflateState::growDirect(uint32_t need) {
  uint64_t cap = static_cast<uint64_t>(m_direct->getCapacity());
  uint64_t want = static_cast<uint64_t>(m_directBase) + m_pos + need + kSlack;
  if (want > cap) {
    // The buffer keeps only its counted bytes when it moves.
    takeFlushed();
    uint64_t grown = cap * 2 > want ? cap * 2 : want;
    if (grown < 65536) grown = 65536;
    if (grown > 0xfffff000u) grown = want;
    if (want > 0xfffff000u || !m_direct->ensureBuffer(static_cast<uint32_t>(grown))) return false;
  }
  m_win = m_direct->getData() + m_directBase;
  m_windowLimit = m_direct->getCapacity() - m_directBase - kSlack;
  return true;
}

// Counts the bytes decoded since the last flush; in direct mode they are
// then part of the caller's buffer.
void InflateState::takeFlushed() {
  uint32_t n = m_pos - m_flushed;
  if (m_zlibMode) m_outAdler = adler32Update(m_outAdler, m_win + m_flushed, n);
  if (m_crcOn) m_outCrc = crc32Update(m_outCrc, m_win + m_flushed, n);
  m_totalOut += n;
  m_flushed = m_pos;
  if (m_direct) m_direct->setSize(m_directBase + m_pos);
}

bool InflateState::flushWindow(_vnOutput* out, ProgressMonitor* pm, LogBase& log) {
  if (m_pos == m_flushed) return true;
  const unsigned char* p = m_win + m_flushed;
  uint32_t n = m_pos - m_flushed;
  takeFlushed();
  return m_direct || (out && out->writeBytesPM(p, n, pm, &log));
}

// Makes room for n more bytes: writes the window out and keeps only the
// history at its front.
bool InflateState::haveRoom(uint32_t n, LogBase& log) {
  if (m_pos + n <= m_windowLimit) return true;
  if (m_direct) return growDirect(n);
  if (!flushWindow(m_curOut, m_curPm, log)) return false;
  const uint32_t w = static_cast<uint32_t>(m_windowSize);
  memmove(m_win, m_win + m_pos - w, w);
  m_pos = m_flushed = w;
  return true;
}

InflateState::Result InflateState::fail(int num, LogBase& log) {
  flushWindow(m_curOut, m_curPm, log);
  log.logDataInt("decodeErrNum", num);
  log.logError("inflate decode error.");
  return kFailed;
}

bool InflateState::inflateBlock(const unsigned char* data, uint32_t length, uint32_t& unconsumed,
                                _vnOutput& out, ProgressMonitor* pm, LogBase& log) {
  unconsumed = 0;
  if (!m_direct && !allocWindow()) {
    log.logError("Failed to allocate the inflate window.");
    return false;
  }
  return decodeChunk(data, length, unconsumed, &out, pm, log);
}

bool InflateState::inflateIntoDb(const unsigned char* data, uint32_t length, uint32_t& unconsumed,
                                 DataBuffer& out, LogBase& log) {
  unconsumed = 0;
  if (m_window) {
    log.logError("Inflate state already decodes through its window.");
    return false;
  }
  if (!m_direct) {
    m_direct = &out;
    m_directBase = out.getSize();
  }
  if (m_direct != &out || !growDirect(0)) {
    log.logError("Failed to allocate the inflate output.");
    return false;
  }
  return decodeChunk(data, length, unconsumed, nullptr, nullptr, log);
}

bool InflateState::decodeChunk(const unsigned char* data, uint32_t length, uint32_t& unconsumed,
                               _vnOutput* out, ProgressMonitor* pm, LogBase& log) {
  if (m_failed) {
    log.logError("inflate decode error.");
    return false;
  }
  Chunk c{data, data + (data ? length : 0)};
  m_curOut = out;
  m_curPm = pm;
  // Steps run until one needs more input than there is: a step that reads
  // none (a pending match copy, the tables after the last code length) still
  // runs when the input ends just before it.
  while (!m_done) {
    Result r = runStep(c, log);
    if (r == kFailed) {
      m_curOut = nullptr;
      m_failed = true;
      return false;
    }
    if (r == kNeedMore) break;
  }
  m_curOut = nullptr;
  if (!flushWindow(out, pm, log)) {
    log.logError("Failed to flush to output.");
    m_failed = true;
    return false;
  }
  if (m_done) unconsumed = static_cast<uint32_t>(c.end - c.in) + m_bitCount / 8;
  return true;
}

namespace {

// Loads whole input bytes above the held bits: at least 56 bits unless the
// input ends, never 64 (the fast loop shifts by the count).
inline void fillBits(uint64_t& bb, uint32_t& cnt, const unsigned char*& in,
                     const unsigned char* end) {
  if (end - in >= 8) {
    // One word read; only its whole bytes that fit are kept, so the bits
    // above the count stay clear.
    const uint32_t n = (63 - cnt) >> 3;
    bb |= lowBits(load64(in), 8 * n) << cnt;
    in += n;
    cnt += 8 * n;
    return;
  }
  while (cnt < 56 && in < end) {
    bb |= uint64_t{*in++} << cnt;
    cnt += 8;
  }
}

}  // namespace

InflateState::Result InflateState::runStep(Chunk& c, LogBase& log) {
  switch (m_step) {
    case 0:
      return stepZlibHeader(c, log);
    case 1:
      return stepBlockHeader(c, log);
    case 2:
      return stepDynamicHeader(c);
    case 3:
      return stepCodeLenCodes(c, log);
    case 4:
      return stepCodeLens(c, log);
    case 5:
      return stepRepeat(c);
    case 6:
      return stepSymbols(c, log);
    case 8:
      return stepDistance(c, log);
    case 10:
      return stepStoredLen(c);
    case 11:
      return stepStoredNlen(c, log);
    case 12:
      return stepStoredBytes(c, log);
    case 13:
      return stepZlibTrailer(c);
    case 14:
      return stepCopy(log);
    default:
      return fail(kErrBlockType, log);
  }
}

InflateState::Result InflateState::stepZlibHeader(Chunk& c, LogBase& log) {
  m_zlibMode = true;
  fillBits(m_bitBuf, m_bitCount, c.in, c.end);
  if (m_bitCount < 16) return kNeedMore;
  uint32_t cmf = m_bitBuf & 0xff;
  uint32_t flg = (m_bitBuf >> 8) & 0xff;
  m_bitBuf >>= 16;
  m_bitCount -= 16;
  uint32_t pair = cmf * 256 + flg;
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (flg & 0x20) || pair % 31 != 0) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%04x", pair);
    log.logData("zlib_header", hex);
    return fail(kErrZlibHeader, log);  // logged above
  }
  m_step = 1;
  return kContinue;
}

InflateState::Result InflateState::stepBlockHeader(Chunk& c, LogBase& log) {
  fillBits(m_bitBuf, m_bitCount, c.in, c.end);
  if (m_bitCount < 3) return kNeedMore;
  m_lastBlock = m_bitBuf & 1;
  uint32_t type = (m_bitBuf >> 1) & 3;
  m_bitBuf >>= 3;
  m_bitCount -= 3;
  const FixedTables& ft = fixedTables();
  switch (type) {
    case 0: {
      uint32_t drop = m_bitCount & 7;
      m_bitBuf >>= drop;
      m_bitCount -= drop;
      m_step = 10;
      return kContinue;
    }
    case 1:
      m_litTable = m_windowSize == 65536 ? ft.lit64 : ft.lit32;
      m_distTable = m_windowSize == 65536 ? ft.dist64 : ft.dist32;
      m_step = 6;
      return kContinue;
    case 2:
      m_step = 2;
      return kContinue;
    default:
      log.logError("Invalid deflate block type 3.");
      return fail(kErrBlockType, log);
  }
}

InflateState::Result InflateState::stepDynamicHeader(Chunk& c) {
  fillBits(m_bitBuf, m_bitCount, c.in, c.end);
  if (m_bitCount < 14) return kNeedMore;
  m_hlit = static_cast<int>(m_bitBuf & 31) + 257;
  m_hdist = static_cast<int>((m_bitBuf >> 5) & 31) + 1;
  m_hclen = static_cast<int>((m_bitBuf >> 10) & 15) + 4;
  m_bitBuf >>= 14;
  m_bitCount -= 14;
  memset(m_codeLenLens, 0, sizeof m_codeLenLens);
  m_lengthIndex = 0;
  m_step = 3;
  return kContinue;
}

InflateState::Result InflateState::stepCodeLenCodes(Chunk& c, LogBase& log) {
  while (m_lengthIndex < m_hclen) {
    fillBits(m_bitBuf, m_bitCount, c.in, c.end);
    if (m_bitCount < 3) return kNeedMore;
    m_codeLenLens[kCodeLenOrder[m_lengthIndex++]] = m_bitBuf & 7;
    m_bitBuf >>= 3;
    m_bitCount -= 3;
  }
  if (!m_own) m_own.reset(new (std::nothrow) Tables);
  if (!m_own) {
    log.logError("Failed to allocate inflate tables.");
    return fail(kErrBadTable, log);
  }
  Build b = buildTable(m_codeLenLens, kNumCodeLen, kCodeLenRootBits, m_own->codeLen, kCodeLenCap,
                       templates().codeLen, false);
  if (b != Build::kOk) {
    log.logError("Invalid code-length code in a dynamic block header.");
    return fail(kErrBadTable, log);
  }
  m_lengthIndex = 0;
  m_step = 4;
  return kContinue;
}

InflateState::Result InflateState::stepCodeLens(Chunk& c, LogBase& log) {
  const int total = m_hlit + m_hdist;
  const uint32_t* table = m_own->codeLen;
  while (m_lengthIndex < total) {
    fillBits(m_bitBuf, m_bitCount, c.in, c.end);
    uint32_t e = table[m_bitBuf & (kCodeLenCap - 1)];
    if (entryBits(e) > m_bitCount) return kNeedMore;
    if (entryKind(e) == kBad) return fail(kErrCodeLenCode, log);
    m_bitBuf >>= entryBits(e);
    m_bitCount -= entryBits(e);
    uint32_t sym = entryValue(e);
    if (sym < 16) {
      m_codeLens[m_lengthIndex++] = static_cast<uint8_t>(sym);
      continue;
    }
    if (sym == 16) {
      m_repeatValue = m_lengthIndex > 0 ? m_codeLens[m_lengthIndex - 1] : 0;
      m_repeatExtra = 2;
      m_repeatBase = 3;
    } else {
      m_repeatValue = 0;
      m_repeatExtra = sym == 17 ? 3 : 7;
      m_repeatBase = sym == 17 ? 3 : 11;
    }
    m_step = 5;
    return kContinue;
  }
  if (buildBlockTables(log) == kFailed) return fail(kErrBadTable, log);
  m_step = 6;
  return kContinue;
}

InflateState::Result InflateState::stepRepeat(Chunk& c) {
  fillBits(m_bitBuf, m_bitCount, c.in, c.end);
  if (m_bitCount < static_cast<uint32_t>(m_repeatExtra)) return kNeedMore;
  int count = m_repeatBase + static_cast<int>(lowBits(m_bitBuf, m_repeatExtra));
  m_bitBuf >>= m_repeatExtra;
  m_bitCount -= m_repeatExtra;
  const int total = m_hlit + m_hdist;
  // A run past the last code length is cut.
  while (count-- > 0 && m_lengthIndex < total)
    m_codeLens[m_lengthIndex++] = static_cast<uint8_t>(m_repeatValue);
  m_step = 4;
  return kContinue;
}

InflateState::Result InflateState::buildBlockTables(LogBase& log) {
  if (m_codeLens[kEndOfBlock] == 0) {
    log.logError("Dynamic block has no end-of-block code.");
    return kFailed;  // the caller fails the step
  }
  const SymbolTemplates& tp = templates();
  bool d64 = m_windowSize == 65536;
  Build b = buildTable(m_codeLens, m_hlit, kLitRootBits, m_own->lit, kLitCap,
                       d64 ? tp.lit64 : tp.lit32, true);
  if (b == Build::kOk)
    b = buildTable(m_codeLens + m_hlit, m_hdist, kDistRootBits, m_own->dist, kDistCap,
                   d64 ? tp.dist64 : tp.dist32, true);
  if (b != Build::kOk) {
    log.logError(b == Build::kOversubscribed ? "Over-subscribed Huffman code in a dynamic block."
                                             : "Incomplete Huffman code in a dynamic block.");
    return kFailed;  // the caller fails the step
  }
  m_litTable = m_own->lit;
  m_distTable = m_own->dist;
  return kContinue;
}

namespace {

// What the fast loop works on, and how it ended.
struct FastLoop {
  uint64_t bb;
  uint32_t cnt;
  const unsigned char* in;
  const unsigned char* inLimit;
  unsigned char* win;
  unsigned char* out;
  unsigned char* winEnd;
  unsigned char* outLimit;
  const uint32_t* lt;
  const uint32_t* dt;
  enum End { kRoom, kEndOfBlock, kLongMatch, kBadLitLen, kBadDist, kTooFar } end;
  uint32_t len;
  uint32_t dist;
};

// The decode loop while at least 16 input bytes and a longest match of window
// room remain: one branch-free 56-bit refill per step, up to three literals per
// refill, and whole-word match copies.
// The entry for the next code is looked up before the current step's stores
// and copy, so that its load overlaps them.
// With kWide (Deflate64, whose longest length code takes 31 bits) the bits
// are refilled before the distance code is looked up; otherwise at least 14
// bits remain after a length, so the distance lookup goes ahead of the
// refill and its load does not wait for the input's.
template <bool kWide, bool kBmi2>
__attribute__((always_inline)) inline void runFastLoop(FastLoop& f) {
  uint64_t bb = f.bb;
  uint32_t cnt = f.cnt;
  const unsigned char* in = f.in;
  unsigned char* out = f.out;
  // Limits kept in locals: byte stores may alias the struct, which would
  // otherwise be read again after every store.
  unsigned char* const win = f.win;
  unsigned char* const winEnd = f.winEnd;
  unsigned char* const outLimit = f.outLimit;
  const unsigned char* const inLimit = f.inLimit;
  const uint32_t* const lt = f.lt;
  const uint32_t* const dt = f.dt;
  f.end = FastLoop::kRoom;

// Reads eight bytes and keeps the whole ones that fit above the held bits:
// 56 to 63 bits are then held.
#define VN_REFILL()          \
  do {                       \
    bb |= load64(in) << cnt; \
    in += (63 - cnt) >> 3;   \
    cnt |= 56;               \
  } while (0)
// An entry consumes fewer than 64 bits, so the shift can take the entry as it
// is (its count is the low six bits).
#define VN_CONSUME(e)    \
  do {                   \
    bb >>= (e & 63);     \
    cnt -= entryBits(e); \
  } while (0)
#define VN_LITERAL(e) *out++ = static_cast<unsigned char>(entryValue(e))
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VN_NUMBER(e) (kBmi2 ? entryNumberBzhi(e, bb) : entryNumber(e, bb))
#else
#define VN_NUMBER(e) entryNumber(e, bb)
#endif

  const uint32_t rootMask = (1u << kLitRootBits) - 1;
  const uint32_t distMask = (1u << kDistRootBits) - 1;
  if (in > inLimit || out >= outLimit) {
    f.bb = lowBits(bb, cnt);
    return;
  }
  VN_REFILL();
  // The entry of the next bits; at least a root's bits are held whenever it
  // is looked up.
  uint32_t e = lt[bb & rootMask];
  for (;;) {
    // 56 or more bits held here. A root entry consumes 11 bits at most, so
    // after two literal lookups a length code and its extra bits (31 bits at
    // most, with a subtable's root bits) are still held.
    if ((e & kKindMask) == 0) {
      VN_CONSUME(e);
      VN_LITERAL(e);
      e = lt[bb & rootMask];
      if ((e & kKindMask) == 0) {
        VN_CONSUME(e);
        VN_LITERAL(e);
        e = lt[bb & rootMask];
        if ((e & kKindMask) == 0) {
          VN_CONSUME(e);
          VN_LITERAL(e);
          e = lt[bb & rootMask];
          goto next;
        }
      }
    }
    // Not a literal: a length is the common case and is tested first.
    if ((e & kKindMask) != (kLen << 13)) {
      if (e & kRareKind) {
        if (entryKind(e) != kSub) {
          f.end = FastLoop::kBadLitLen;
          break;
        }
        bb >>= kLitRootBits;
        cnt -= kLitRootBits;
        e = lt[entryValue(e) + (bb & ((1u << entryExtra(e)) - 1))];
        if ((e & kKindMask) == 0) {
          VN_CONSUME(e);
          VN_LITERAL(e);
          e = lt[bb & rootMask];
          goto next;
        }
      }
      const uint32_t kind = entryKind(e);
      if (kind != kLen) {
        if (kind == kSkip) {
          VN_CONSUME(e);
          e = lt[bb & rootMask];
          goto next;
        }
        if (kind == kEob) VN_CONSUME(e);
        f.end = kind == kEob ? FastLoop::kEndOfBlock : FastLoop::kBadLitLen;
        break;
      }
    }
    {
      const uint32_t len = VN_NUMBER(e);
      VN_CONSUME(e);
      uint32_t d;
      if (kWide) {
        VN_REFILL();
        d = dt[bb & distMask];
      } else {
        d = dt[bb & distMask];
        VN_REFILL();
      }
      if (d & kRareKind) {
        if (entryKind(d) != kSub) {
          f.end = FastLoop::kBadDist;
          break;
        }
        bb >>= kDistRootBits;
        cnt -= kDistRootBits;
        d = dt[entryValue(d) + (bb & ((1u << entryExtra(d)) - 1))];
        if (d & kKindMask) {
          f.end = FastLoop::kBadDist;
          break;
        }
      }
      const uint32_t dist = VN_NUMBER(d);
      VN_CONSUME(d);
      // A distance consumes 29 bits at most, so a root's bits remain.
      e = lt[bb & rootMask];
      if (dist > static_cast<uint32_t>(out - win)) {
        f.end = FastLoop::kTooFar;
        break;
      }
      if (kWide && len > static_cast<uint32_t>(winEnd - out)) {
        // A long Deflate64 match (others fit in the room the loop keeps):
        // finished by the copy step around a flush.
        f.len = len;
        f.dist = dist;
        f.end = FastLoop::kLongMatch;
        break;
      }
      copyMatch(out, dist, len);
      out += len;
    }
  next:
    if (in > inLimit || out >= outLimit) break;
    VN_REFILL();
  }
#undef VN_CONSUME
#undef VN_REFILL
#undef VN_LITERAL
#undef VN_NUMBER
  f.bb = lowBits(bb, cnt);
  f.cnt = cnt;
  f.in = in;
  f.out = out;
}

template <bool kWide>
void fastLoopPlain(FastLoop& f) {
  runFastLoop<kWide, false>(f);
}

// The same loop compiled for processors with the BMI2 shifts, which make the
// variable bit-buffer shifts single instructions.
using FastLoopFn = void (*)(FastLoop&);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <bool kWide>
__attribute__((target("bmi2"))) void fastLoopBmi2(FastLoop& f) {
  runFastLoop<kWide, true>(f);
}

FastLoopFn chooseFastLoop(bool wide) {
  if (cpu::hasBmi2()) return wide ? fastLoopBmi2<true> : fastLoopBmi2<false>;
  return wide ? fastLoopPlain<true> : fastLoopPlain<false>;
}
#else
FastLoopFn chooseFastLoop(bool wide) {
  return wide ? fastLoopPlain<true> : fastLoopPlain<false>;
}
#endif

inline void fastLoop(FastLoop& f, bool wide) {
  static const FastLoopFn narrowFn = chooseFastLoop(false);
  static const FastLoopFn wideFn = chooseFastLoop(true);
  (wide ? wideFn : narrowFn)(f);
}

}  // namespace

InflateState::Result InflateState::fastSymbols(Chunk& c, LogBase& log) {
  FastLoop f;
  f.bb = m_bitBuf;
  f.cnt = m_bitCount;
  f.in = c.in;
  f.inLimit = c.end - kFastInput;
  f.win = m_win;
  f.out = m_win + m_pos;
  f.winEnd = m_win + m_windowLimit;
  f.outLimit = f.winEnd - kFastRoom;
  f.lt = m_litTable;
  f.dt = m_distTable;
  fastLoop(f, m_windowSize == 65536);
  m_bitBuf = f.bb;
  m_bitCount = f.cnt;
  c.in = f.in;
  m_pos = static_cast<uint32_t>(f.out - m_win);
  switch (f.end) {
    case FastLoop::kRoom:
      return kContinue;
    case FastLoop::kEndOfBlock:
      m_step = m_lastBlock && m_zlibMode ? 13 : 1;
      if (m_lastBlock && !m_zlibMode) m_done = true;
      return kContinue;
    case FastLoop::kLongMatch:
      m_matchLength = f.len;
      m_distance = f.dist;
      m_step = 14;
      return kContinue;
    case FastLoop::kBadLitLen:
      m_step = -kErrLitLenCode;
      return kFailed;
    case FastLoop::kBadDist:
      m_step = -kErrDistCode;
      return kFailed;
    case FastLoop::kTooFar:
      log.logError("Match distance reaches before the start of the data.");
      m_step = -kErrDistanceTooFar;
      return kFailed;
  }
  return kContinue;
}

InflateState::Result InflateState::stepSymbols(Chunk& c, LogBase& log) {
  for (;;) {
    if (c.end - c.in >= kFastInput) {
      if (!haveRoom(kFastRoom + 1, log)) return fail(kErrLiteralOutput, log);
      Result r = fastSymbols(c, log);
      if (r == kFailed) return fail(-m_step, log);
      if (m_step != 6 || m_done) return kContinue;
      continue;
    }
    fillBits(m_bitBuf, m_bitCount, c.in, c.end);
    uint32_t e = m_litTable[m_bitBuf & ((1u << kLitRootBits) - 1)];
    uint32_t total = entryBits(e);
    if (entryKind(e) == kSub) {
      if (m_bitCount < kLitRootBits) return kNeedMore;
      e = m_litTable[entryValue(e) + ((m_bitBuf >> kLitRootBits) & ((1u << entryExtra(e)) - 1))];
      total = kLitRootBits + entryBits(e);
    }
    if (total > m_bitCount) return kNeedMore;
    // The bits at the entry's own level (after a subtable's root bits).
    const uint64_t own = m_bitBuf >> (total - entryBits(e));
    m_bitBuf >>= total;
    m_bitCount -= total;
    switch (entryKind(e)) {
      case kLit:
        if (!haveRoom(1, log)) return fail(kErrLiteralOutput, log);
        m_win[m_pos++] = static_cast<unsigned char>(entryValue(e));
        break;
      case kEob:
        if (!m_lastBlock) {
          m_step = 1;
        } else if (m_zlibMode) {
          m_step = 13;
        } else {
          m_step = 1;
          m_done = true;
        }
        return kContinue;
      case kLen:
        m_matchLength = entryNumber(e, own);
        m_step = 8;
        return kContinue;
      case kSkip:
        break;
      default:
        return fail(kErrLitLenCode, log);
    }
  }
}

InflateState::Result InflateState::stepDistance(Chunk& c, LogBase& log) {
  fillBits(m_bitBuf, m_bitCount, c.in, c.end);
  uint32_t e = m_distTable[m_bitBuf & ((1u << kDistRootBits) - 1)];
  uint32_t total = entryBits(e);
  if (entryKind(e) == kSub) {
    if (m_bitCount < kDistRootBits) return kNeedMore;
    e = m_distTable[entryValue(e) + ((m_bitBuf >> kDistRootBits) & ((1u << entryExtra(e)) - 1))];
    total = kDistRootBits + entryBits(e);
  }
  if (total > m_bitCount) return kNeedMore;
  if (entryKind(e) != kDistSym) {
    log.logError("Invalid distance code.");
    return fail(kErrDistCode, log);
  }
  m_distance = entryNumber(e, m_bitBuf >> (total - entryBits(e)));
  m_bitBuf >>= total;
  m_bitCount -= total;
  if (m_distance > m_pos) {
    log.logError("Match distance reaches before the start of the data.");
    return fail(kErrDistanceTooFar, log);
  }
  m_step = 14;
  return kContinue;
}

InflateState::Result InflateState::stepCopy(LogBase& log) {
  while (m_matchLength > 0) {
    if (m_pos == m_windowLimit && !haveRoom(1, log)) return fail(kErrMatchOutput, log);
    uint32_t n = m_windowLimit - m_pos;
    if (n > m_matchLength) n = m_matchLength;
    unsigned char* dst = m_win + m_pos;
    const unsigned char* src = dst - m_distance;
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
    m_pos += n;
    m_matchLength -= n;
  }
  m_step = 6;
  return kContinue;
}

InflateState::Result InflateState::stepStoredLen(Chunk& c) {
  fillBits(m_bitBuf, m_bitCount, c.in, c.end);
  if (m_bitCount < 16) return kNeedMore;
  m_storedLength = m_bitBuf & 0xffff;
  m_bitBuf >>= 16;
  m_bitCount -= 16;
  m_step = 11;
  return kContinue;
}

InflateState::Result InflateState::stepStoredNlen(Chunk& c, LogBase& log) {
  fillBits(m_bitBuf, m_bitCount, c.in, c.end);
  if (m_bitCount < 16) return kNeedMore;
  uint32_t nlen = m_bitBuf & 0xffff;
  m_bitBuf >>= 16;
  m_bitCount -= 16;
  if (nlen != (~m_storedLength & 0xffff)) {
    log.logError("Stored block length does not match its complement.");
    return fail(kErrStoredLength, log);
  }
  m_step = m_storedLength ? 12 : 1;
  if (!m_storedLength && m_lastBlock) {
    if (m_zlibMode) {
      m_step = 13;
    } else {
      m_done = true;
    }
  }
  return kContinue;
}

InflateState::Result InflateState::stepStoredBytes(Chunk& c, LogBase& log) {
  while (m_storedLength > 0) {
    if (!haveRoom(1, log)) return fail(kErrStoredOutput, log);
    if (m_bitCount >= 8) {
      m_win[m_pos++] = static_cast<unsigned char>(m_bitBuf);
      m_bitBuf >>= 8;
      m_bitCount -= 8;
      --m_storedLength;
      continue;
    }
    uint32_t n = static_cast<uint32_t>(c.end - c.in);
    if (n == 0) return kNeedMore;
    if (n > m_storedLength) n = m_storedLength;
    if (n > m_windowLimit - m_pos) n = m_windowLimit - m_pos;
    memcpy(m_win + m_pos, c.in, n);
    c.in += n;
    m_pos += n;
    m_storedLength -= n;
  }
  if (m_lastBlock) {
    if (m_zlibMode) {
      m_step = 13;
    } else {
      m_step = 1;
      m_done = true;
    }
  } else {
    m_step = 1;
  }
  return kContinue;
}

InflateState::Result InflateState::stepZlibTrailer(Chunk& c) {
  uint32_t drop = m_bitCount & 7;
  m_bitBuf >>= drop;
  m_bitCount -= drop;
  fillBits(m_bitBuf, m_bitCount, c.in, c.end);
  if (m_bitCount < 32) return kNeedMore;
  uint32_t b = static_cast<uint32_t>(m_bitBuf);
  m_receivedAdler = ((b & 0xff) << 24) | ((b & 0xff00) << 8) | ((b >> 8) & 0xff00) | (b >> 24);
  // The trailer bits stay held, so they count as unconsumed.
  m_done = true;
  return kContinue;
}

bool InflateState::inflateSource(_vnDataSource& src, uint32_t chunkSize, _vnOutput& out,
                                 _vnIoParams& io, uint32_t readTimeoutMs, LogBase& log,
                                 DataBuffer* rest) {
  LogContextExitor ctx(log, "inflateSource");
  if (chunkSize == 0) chunkSize = 32768;
  if (chunkSize > 262144) chunkSize = 262144;
  if (chunkSize < 256) chunkSize = 256;
  std::unique_ptr<unsigned char[]> buf;
  for (int attempt = 0; attempt < 3 && !buf; ++attempt) {
    buf.reset(new (std::nothrow) unsigned char[chunkSize]);
    if (!buf) chunkSize /= 2;
  }
  if (!buf) return false;
  ProgressMonitor* pm = io.progressMonitor;
  out.beginTransfer(pm, &log);
  bool ok = true;
  for (;;) {
    uint32_t n = 0;
    bool end = false;
    if (!src.readSource(buf.get(), chunkSize, &n, &end, io, readTimeoutMs, &log)) {
      log.logError("Data source read failed.");
      ok = false;
      break;
    }
    if (n == 0) break;
    if (io.checkAbort(&log)) break;
    uint32_t unconsumed = 0;
    if (!inflateBlock(buf.get(), n, unconsumed, out, pm, log)) {
      log.logError("inflateBlock failed.");
      ok = false;
      break;
    }
    if (m_done) {
      if (unconsumed && rest) {
        ok = rest->append(buf.get() + (n - unconsumed), unconsumed);
      } else if (unconsumed) {
        src.seekRelative(-static_cast<int64_t>(unconsumed), &log);
      }
      break;
    }
    if (end) break;
  }
  out.endTransfer(pm, &log);
  return ok;
}

}  // namespace varnok
