// The deflate compressor: hash chains over a 32 KB window, the fast path at
// levels 1-3, lazy matching at 4-9, stored blocks at 0, and per-block
// Huffman trees with the cheapest of stored, fixed and dynamic coding.
#include <algorithm>
#include <cstring>

#include "compress/adler32.h"
#include "compress/deflate_consts.h"
#include "compress/huffman_builder.h"
#include "compress/zee_stream.h"
#include "core/log_base.h"

namespace varnok {

using namespace deflate;

namespace {

constexpr uint32_t kWSize = 32768;
constexpr uint32_t kWMask = kWSize - 1;
constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;  // 262
constexpr uint32_t kMaxDist = kWSize - kMinLookahead;          // 32506
constexpr uint32_t kHashBits = 15;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kSymCap = 16384;
constexpr uint32_t kWindowSlack = 272;  // word reads past the data
constexpr uint32_t kTooFar = 4096;
// Room for one block's output: a stored stretch or 16,383 coded symbols.
constexpr uint32_t kPendingSize = 160 * 1024;

// Search limits of a level. From a previous match of length good on, the chain budget is
// quartered; a match of length nice ends the search. In the lazy path, lazy is the length from
// which no better match is looked for; the fast path uses it as the longest match whose inner
// positions are hashed.
struct LevelConfig {
  uint16_t good, lazy, nice, chain;
  uint8_t path;  // 0 stored, 1 fast, 2 lazy
};
constexpr LevelConfig kLevels[10] = {
    {0, 0, 0, 0, 0},         {4, 4, 8, 4, 1},        {4, 5, 16, 8, 1},     {4, 6, 32, 32, 1},
    {4, 4, 16, 16, 2},       {8, 16, 32, 32, 2},     {8, 16, 128, 128, 2}, {8, 32, 128, 256, 2},
    {32, 128, 258, 1024, 2}, {32, 258, 258, 4096, 2}};

inline uint32_t load32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline uint16_t load16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
// Hash of the three bytes at p.
inline uint32_t hash3(const unsigned char* p) {
  // On a little-endian load the shift drops the fourth byte, so only three take part. The
  // product's top 15 bits are the bucket.
  return ((load32(p) << 8) * 0x9E3779B1u) >> (32 - kHashBits);
}

inline uint32_t matchLength(const unsigned char* a, const unsigned char* b, uint32_t max) {
  uint32_t n = 0;
  while (n + 8 <= max) {
    uint64_t x = load64(a + n) ^ load64(b + n);
    // The lowest set bit of the XOR lies in the first differing byte: bit 19 means that two more
    // bytes agree. This too depends on little-endian loads.
    if (x) return n + (static_cast<uint32_t>(__builtin_ctzll(x)) >> 3);
    n += 8;
  }
  while (n < max && a[n] == b[n]) ++n;
  return n;
}

struct StaticTables {
  uint8_t lengthCode[256];  // match length - 3 -> length code 0..28
  // Indexed by distance - 1 below 256, and by 256 + ((distance - 1) >> 7) above, where each code
  // spans whole runs of 128. Distance 1000 gives index 256 + 7 = 263, which holds code 19.
  uint8_t distCode[512];
  uint16_t fixedLitCode[288];
  uint8_t fixedLitLen[288];
  uint16_t fixedDistCode[30];
  uint8_t fixedDistLen[30];
};

StaticTables makeStatic() {
  StaticTables t{};
  for (int code = 0; code < 28; ++code)
    for (int i = 0; i < (1 << kLengthExtra[code]); ++i)
      t.lengthCode[kLengthBase[code] - 3 + i] = code;
  // The loop gave length 258 to code 27 as its last value; it has a code of its own without extra
  // bits.
  t.lengthCode[255] = 28;
  for (int code = 0; code < 30; ++code) {
    for (int i = 0; i < (1 << kDistExtra[code]); ++i) {
      uint32_t d = kDistBase[code] - 1 + i;
      if (d < 256)
        t.distCode[d] = code;
      else
        t.distCode[256 + (d >> 7)] = code;
    }
  }
  uint8_t lens[288];
  for (int s = 0; s < 288; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  huffman::assignCodes(lens, 288, t.fixedLitCode);
  memcpy(t.fixedLitLen, lens, 288);
  uint8_t dl[30];
  memset(dl, 5, sizeof dl);
  huffman::assignCodes(dl, 30, t.fixedDistCode);
  memcpy(t.fixedDistLen, dl, 30);
  return t;
}

const StaticTables& statics() {
  static const StaticTables t = makeStatic();
  return t;
}

inline uint32_t distCodeOf(uint32_t distMinus1) {
  const StaticTables& t = statics();
  return distMinus1 < 256 ? t.distCode[distMinus1] : t.distCode[256 + (distMinus1 >> 7)];
}

}  // namespace

// Holds the window, hash chains, recorded symbols and undrained output of one stream. A path takes
// input through fillWindow, records literals and matches, and calls emitBlock, which writes into
// m_pending; drainTo hands that on. ZeeStream drains everything before it runs a path again.
class ZeeDeflateState {
 public:
  explicit ZeeDeflateState(ZeeStream& strm) : m_strm(strm) {}
  bool initState(int level);

  // kBlockDone: a flush completed; kBlockFull: a block filled up and was
  // emitted in the middle of the data.
  enum PathResult { kNeedMore, kBlockDone, kFinishDone, kBlockFull };
  // Runs the level's path until input is needed or a block was emitted.
  PathResult runPath(bool finish, bool fullFlush);
  bool hasPending() const { return m_pendingOut < m_writer.ptr(); }
  uint32_t drainTo(unsigned char* dst, uint32_t n);
  void emitSyncMarker();
  void resetHistory();
  // Selects the path only. The search limits in m_cfg stay those of the level given to initState.
  void setLevel(int level) { m_level = level; }
  int level() const { return m_level; }

 private:
  void fillWindow();
  void slideWindow();
  // Puts pos at the head of its hash chain and returns the head before it, the nearest earlier
  // candidate. Zero means none, so window position 0 is never offered as a match. At least three
  // bytes of data must stand at pos.
  uint32_t insertString(uint32_t pos) {
    uint32_t h = hash3(m_window.get() + pos);
    uint32_t head = m_head[h];
    m_prev[pos & kWMask] = static_cast<uint16_t>(head);
    m_head[h] = static_cast<uint16_t>(pos);
    return head;
  }
  uint32_t longestMatch(uint32_t cur, uint32_t prevLength);

  PathResult compressStored(bool flush, bool finish);
  PathResult compressFast(bool flush, bool finish);
  PathResult compressLazy(bool flush, bool finish);
  PathResult endOfInput(bool flush, bool finish);

  // Distance 0 marks a literal, as a real match has a distance of at least 1. True means that
  // 16,383 symbols are held and the caller must emit the block before recording more.
  bool recordLiteral(unsigned char c) {
    m_lit[m_symCount] = c;
    m_dist[m_symCount++] = 0;
    m_litFreq[c]++;
    return m_symCount == kSymCap - 1;
  }
  bool recordMatch(uint32_t dist, uint32_t len) {
    m_lit[m_symCount] = static_cast<unsigned char>(len - kMinMatch);
    m_dist[m_symCount++] = static_cast<uint16_t>(dist);
    m_litFreq[257 + statics().lengthCode[len - kMinMatch]]++;
    m_distFreq[distCodeOf(dist - 1)]++;
    return m_symCount == kSymCap - 1;
  }
  void emitBlock(bool last);
  void emitStored(const unsigned char* p, uint32_t n, bool last);
  void emitSymbols(const uint16_t* litCode, const uint8_t* litLen, const uint16_t* distCode,
                   const uint8_t* distLen);
  void startBlock();
  void compactPending();

  ZeeStream& m_strm;
  int m_level = 6;
  LevelConfig m_cfg{};
  std::unique_ptr<unsigned char[]> m_window;
  std::unique_ptr<uint16_t[]> m_head;
  std::unique_ptr<uint16_t[]> m_prev;
  std::unique_ptr<unsigned char[]> m_pending;
  std::unique_ptr<unsigned char[]> m_lit;
  std::unique_ptr<uint16_t[]> m_dist;
  unsigned char* m_pendingOut = nullptr;
  huffman::BitWriter m_writer;

  uint32_t m_strStart = 0;
  // Signed, because slideWindow can move the start of the block out of the window. At levels 1 to
  // 9 the recorded symbols still describe the block then, and only the stored form is ruled out.
  int64_t m_blockStart = 0;
  uint32_t m_lookahead = 0;
  uint32_t m_matchLength = kMinMatch - 1;
  uint32_t m_matchStart = 0;
  uint32_t m_prevLength = kMinMatch - 1;
  uint32_t m_prevMatch = 0;
  // The lazy path has passed the byte before m_strStart without recording it yet.
  bool m_matchAvailable = false;

  uint32_t m_symCount = 0;
  uint32_t m_litFreq[286] = {};
  uint32_t m_distFreq[30] = {};
};

// ---------------------------------------------------------------------------
// Set-up and window

bool ZeeDeflateState::initState(int level) {
  if (level < 0 || level > 9) level = 6;
  m_level = level;
  m_cfg = kLevels[level];
  m_window.reset(new (std::nothrow) unsigned char[2 * kWSize + kWindowSlack]());
  m_head.reset(new (std::nothrow) uint16_t[kHashSize]());
  m_prev.reset(new (std::nothrow) uint16_t[kWSize]());
  m_pending.reset(new (std::nothrow) unsigned char[kPendingSize]);
  m_lit.reset(new (std::nothrow) unsigned char[kSymCap]);
  m_dist.reset(new (std::nothrow) uint16_t[kSymCap]);
  if (!m_window || !m_head || !m_prev || !m_pending || !m_lit || !m_dist) return false;
  statics();
  m_writer.reset(m_pending.get());
  m_pendingOut = m_pending.get();
  startBlock();
  return true;
}

// Clearing the heads is enough: chains are entered only through them, and a string inserted later
// links to 0 or to another new one. Stale m_prev entries become unreachable.
void ZeeDeflateState::resetHistory() {
  memset(m_head.get(), 0, kHashSize * sizeof(uint16_t));
}

void ZeeDeflateState::slideWindow() {
  unsigned char* w = m_window.get();
  // Drops the older half of the window. Every stored position moves down by 32,768 with the data,
  // and chain links into the dropped half become 0, which ends the chain there.
  memcpy(w, w + kWSize, kWSize);
  m_matchStart -= kWSize;
  m_strStart -= kWSize;
  m_blockStart -= kWSize;
  for (uint32_t i = 0; i < kHashSize; ++i) {
    uint32_t v = m_head[i];
    m_head[i] = static_cast<uint16_t>(v >= kWSize ? v - kWSize : 0);
  }
  for (uint32_t i = 0; i < kWSize; ++i) {
    uint32_t v = m_prev[i];
    m_prev[i] = static_cast<uint16_t>(v >= kWSize ? v - kWSize : 0);
  }
}

void ZeeDeflateState::fillWindow() {
  do {
    // The slide comes at 65,274. Below that, with a lookahead under 262, at least 2 bytes are
    // free, so outside the stored path each pass can take input.
    if (m_strStart >= kWSize + kMaxDist) slideWindow();
    if (m_strm.availIn == 0) return;
    uint32_t room = 2 * kWSize - m_lookahead - m_strStart;
    // The stored path sends at most 32,768 bytes per block.
    if (m_level == 0) {
      uint32_t held = static_cast<uint32_t>(m_strStart + m_lookahead - m_blockStart);
      room = std::min(room, kWSize > held ? kWSize - held : 0u);
      if (room == 0) return;
    }
    m_lookahead += m_strm.readInput(m_window.get() + m_strStart + m_lookahead, room);
  } while (m_lookahead < kMinLookahead && m_strm.availIn != 0);
}

uint32_t ZeeDeflateState::longestMatch(uint32_t cur, uint32_t prevLength) {
  uint32_t chain = m_cfg.chain;
  if (prevLength >= m_cfg.good) chain >>= 2;
  // A match that covers all remaining input cannot be bettered, so the target is capped at the
  // lookahead.
  const uint32_t nice = m_cfg.nice < m_lookahead ? m_cfg.nice : m_lookahead;
  const unsigned char* w = m_window.get();
  const unsigned char* scan = w + m_strStart;
  // Candidates at or below this position are too far back: at m_strStart 40,000 the limit is
  // 7,494. With a limit of 0 the test also stops at the empty link.
  const uint32_t limit = m_strStart > kMaxDist ? m_strStart - kMaxDist : 0;
  uint32_t best = prevLength;
  uint16_t scanEnd = load16(scan + best - 1);
  const uint32_t scanHead = load16(scan);
  do {
    const unsigned char* match = w + cur;
    // A longer match must agree at offsets best - 1 and best, so checking those two bytes and the
    // first two rejects most candidates cheaply. The continue goes to the loop condition, which
    // steps to the next link.
    if (load16(match + best - 1) != scanEnd || load16(match) != scanHead) continue;
    uint32_t len = matchLength(scan, match, kMaxMatch);
    if (len > best) {
      m_matchStart = cur;
      best = len;
      if (len >= nice) break;
      scanEnd = load16(scan + best - 1);
    }
  } while ((cur = m_prev[cur & kWMask]) > limit && --chain != 0);
  // The comparison may run on into bytes behind the valid data, so the length is cut to what is
  // really there.
  return best <= m_lookahead ? best : m_lookahead;
}

// ---------------------------------------------------------------------------
// The three paths

ZeeDeflateState::PathResult ZeeDeflateState::endOfInput(bool flush, bool finish) {
  // Without a flush the open block is kept for later input. With one it is closed even if it holds
  // no symbols, so finishing always reaches the block that carries the final bit.
  if (!flush) return kNeedMore;
  emitBlock(finish);
  return finish ? kFinishDone : kBlockDone;
}

ZeeDeflateState::PathResult ZeeDeflateState::compressStored(bool flush, bool finish) {
  for (;;) {
    if (m_lookahead <= 1) {
      fillWindow();
      if (m_lookahead == 0) break;
    }
    // Nothing is searched here, so all bytes read count as consumed at once, and a block is closed
    // when it reaches 32,768 bytes.
    m_strStart += m_lookahead;
    m_lookahead = 0;
    if (m_strStart - m_blockStart >= kWSize) {
      emitBlock(false);
      return kBlockFull;
    }
  }
  return endOfInput(flush, finish);
}

ZeeDeflateState::PathResult ZeeDeflateState::compressFast(bool flush, bool finish) {
  const unsigned char* w = m_window.get();
  for (;;) {
    if (m_lookahead < kMinLookahead) {
      fillWindow();
      // A search wants 262 bytes ahead, enough for a 258-byte match and the string after it. Short
      // of that the path waits for input unless it is told to flush.
      if (m_lookahead < kMinLookahead && !flush) return kNeedMore;
      if (m_lookahead == 0) break;
    }
    uint32_t head = m_lookahead >= kMinMatch ? insertString(m_strStart) : 0;
    if (head != 0 && m_strStart - head <= kMaxDist)
      m_matchLength = longestMatch(head, kMinMatch - 1);
    bool full;
    if (m_matchLength >= kMinMatch) {
      full = recordMatch(m_strStart - m_matchStart, m_matchLength);
      m_lookahead -= m_matchLength;
      // Hashing each position inside a match costs time, so it is done only for short ones. The
      // first position is already in, so a match of 4 inserts three more before the last step
      // forward.
      if (m_matchLength <= m_cfg.lazy && m_lookahead >= kMinMatch) {
        --m_matchLength;
        do {
          ++m_strStart;
          insertString(m_strStart);
        } while (--m_matchLength != 0);
        ++m_strStart;
      } else {
        m_strStart += m_matchLength;
        m_matchLength = 0;
      }
    } else {
      full = recordLiteral(w[m_strStart]);
      --m_lookahead;
      ++m_strStart;
    }
    if (full) {
      emitBlock(false);
      return kBlockFull;
    }
  }
  return endOfInput(flush, finish);
}

ZeeDeflateState::PathResult ZeeDeflateState::compressLazy(bool flush, bool finish) {
  const unsigned char* w = m_window.get();
  for (;;) {
    if (m_lookahead < kMinLookahead) {
      fillWindow();
      if (m_lookahead < kMinLookahead && !flush) return kNeedMore;
      if (m_lookahead == 0) break;
    }
    uint32_t head = m_lookahead >= kMinMatch ? insertString(m_strStart) : 0;
    // The match found one byte earlier is kept while this position is searched, so that the longer
    // of the two can win.
    m_prevLength = m_matchLength;
    m_prevMatch = m_matchStart;
    m_matchLength = kMinMatch - 1;
    if (head != 0 && m_prevLength < m_cfg.lazy && m_strStart - head <= kMaxDist) {
      m_matchLength = longestMatch(head, m_prevLength);
      // Three bytes at more than 4,096 back tend to cost more as a match than as literals.
      if (m_matchLength == kMinMatch && m_strStart - m_matchStart > kTooFar)
        m_matchLength = kMinMatch - 1;
    }
    if (m_prevLength >= kMinMatch && m_matchLength <= m_prevLength) {
      // The last position that still has three bytes of data; hashing beyond it would take in
      // bytes not yet read.
      uint32_t maxInsert = m_strStart + m_lookahead - kMinMatch;
      bool full = recordMatch(m_strStart - 1 - m_prevMatch, m_prevLength);
      // The match began at m_strStart - 1, and that byte has already left the lookahead. With
      // length 5 at position 100, m_strStart is 101: the lookahead drops by 4, positions 102 to
      // 104 are hashed, and coding goes on at 105.
      m_lookahead -= m_prevLength - 1;
      m_prevLength -= 2;
      do {
        if (++m_strStart <= maxInsert) insertString(m_strStart);
      } while (--m_prevLength != 0);
      m_matchAvailable = false;
      m_matchLength = kMinMatch - 1;
      ++m_strStart;
      if (full) {
        emitBlock(false);
        return kBlockFull;
      }
    } else if (m_matchAvailable) {
      bool full = recordLiteral(w[m_strStart - 1]);
      // The block is emitted before m_strStart advances, since its last symbol is the byte before
      // m_strStart. The byte at m_strStart stays held back and belongs to the next block.
      if (full) emitBlock(false);
      ++m_strStart;
      --m_lookahead;
      if (full) return kBlockFull;
    } else {
      m_matchAvailable = true;
      ++m_strStart;
      --m_lookahead;
    }
  }
  if (m_matchAvailable) {
    // The held byte still has to go out. The result can be ignored because the loop is left only
    // when flushing, so endOfInput emits the block right after.
    recordLiteral(w[m_strStart - 1]);
    m_matchAvailable = false;
  }
  return endOfInput(flush, finish);
}

ZeeDeflateState::PathResult ZeeDeflateState::runPath(bool finish, bool fullFlush) {
  bool flush = finish || fullFlush;
  if (m_level == 0) return compressStored(flush, finish);
  if (m_level <= 3) return compressFast(flush, finish);
  return compressLazy(flush, finish);
}

// ---------------------------------------------------------------------------
// Blocks

void ZeeDeflateState::startBlock() {
  memset(m_litFreq, 0, sizeof m_litFreq);
  memset(m_distFreq, 0, sizeof m_distFreq);
  // Each block ends with one end-of-block symbol, which must be counted for the trees and the size
  // estimates.
  m_litFreq[kEndOfBlock] = 1;
  m_symCount = 0;
}

// Moves undrained output to the front so a whole block fits behind it.
void ZeeDeflateState::compactPending() {
  unsigned char* base = m_pending.get();
  if (m_pendingOut == base) return;
  uint32_t held = static_cast<uint32_t>(m_writer.ptr() - m_pendingOut);
  memmove(base, m_pendingOut, held);
  m_pendingOut = base;
  m_writer.moveTo(base + held);
}

void ZeeDeflateState::emitStored(const unsigned char* p, uint32_t n, bool last) {
  // Runs at least once, so n = 0 yields an empty stored block. 70,000 bytes become pieces of
  // 65,535 and 4,465, and only the second can carry the final bit. Each piece has its length and
  // the complement of it in front, low byte first.
  do {
    uint32_t piece = std::min(n, 65535u);
    n -= piece;
    m_writer.put(last && n == 0 ? 1 : 0, 3);
    m_writer.alignToByte();
    unsigned char* o = m_writer.ptr();
    o[0] = static_cast<unsigned char>(piece);
    o[1] = static_cast<unsigned char>(piece >> 8);
    o[2] = static_cast<unsigned char>(~piece);
    o[3] = static_cast<unsigned char>(~piece >> 8);
    if (piece) memcpy(o + 4, p, piece);
    p += piece;
    m_writer.reset(o + 4 + piece);
  } while (n > 0);
}

// Writes an empty stored block, which ends on a byte boundary with 00 00 FF FF, so a reader can
// decode everything before it.
void ZeeDeflateState::emitSyncMarker() {
  compactPending();
  emitStored(nullptr, 0, false);
}

void ZeeDeflateState::emitSymbols(const uint16_t* litCode, const uint8_t* litLen,
                                  const uint16_t* distCode, const uint8_t* distLen) {
  const StaticTables& st = statics();
  // Length symbol code and extra bits merged per match length.
  uint32_t lenBits[256];
  uint8_t lenCount[256];
  for (uint32_t l = 0; l < 256; ++l) {
    uint32_t code = st.lengthCode[l];
    uint32_t sym = 257 + code;
    uint32_t extra = kLengthExtra[code];
    // The extra bits go directly above the symbol's code, so one put writes both. Length 20 (l =
    // 17) has code 12 with base 19, so the value 1 follows in 2 extra bits.
    lenBits[l] = litCode[sym] | ((l + 3 - kLengthBase[code]) << litLen[sym]);
    lenCount[l] = static_cast<uint8_t>(litLen[sym] + extra);
  }
  const unsigned char* lit = m_lit.get();
  const uint16_t* dist = m_dist.get();
  for (uint32_t i = 0; i < m_symCount; ++i) {
    uint32_t d = dist[i];
    uint32_t l = lit[i];
    if (d == 0) {
      m_writer.put(litCode[l], litLen[l]);
    } else {
      m_writer.put(lenBits[l], lenCount[l]);
      uint32_t dc = distCodeOf(d - 1);
      m_writer.put(distCode[dc], distLen[dc]);
      m_writer.put(d - kDistBase[dc], kDistExtra[dc]);
    }
    // Stored after each symbol, as a match alone can take 48 bits: 15 + 5 for the length and 15 +
    // 13 for the distance.
    m_writer.store();
  }
  m_writer.put(litCode[kEndOfBlock], litLen[kEndOfBlock]);
  m_writer.store();
}

void ZeeDeflateState::emitBlock(bool last) {
  compactPending();
  const int64_t storedLen = static_cast<int64_t>(m_strStart) - m_blockStart;
  const bool present = m_blockStart >= 0;
  const unsigned char* bytes = present ? m_window.get() + m_blockStart : nullptr;
  if (m_level == 0) {
    if (present) emitStored(bytes, static_cast<uint32_t>(storedLen), last);
  } else {
    huffman::DynamicBlock dyn;
    dyn.build(m_litFreq, m_distFreq);
    // Fixed-code cost of the same symbols.
    const StaticTables& st = statics();
    // Starts with the 3 header bits, then adds code lengths and the extra bits of lengths and
    // distances. The end-of-block symbol is included through its count of 1.
    uint64_t fixedBits = 3;
    for (int s = 0; s < 286; ++s) fixedBits += uint64_t{m_litFreq[s]} * st.fixedLitLen[s];
    for (int c = 0; c < 29; ++c) fixedBits += uint64_t{m_litFreq[257 + c]} * kLengthExtra[c];
    for (int c = 0; c < 30; ++c) fixedBits += uint64_t{m_distFreq[c]} * (5 + kDistExtra[c]);
    uint64_t dynBits = 3 + dyn.totalBits(m_litFreq, m_distFreq);
    uint64_t fixedBytes = (fixedBits + 7) >> 3;
    uint64_t dynBytes = (dynBits + 7) >> 3;
    uint64_t best = std::min(fixedBytes, dynBytes);
    // The 4 bytes are the stored block's length fields. On equal size stored is preferred, then
    // fixed, the cheaper ones to decode.
    if (present && static_cast<uint64_t>(storedLen) + 4 <= best) {
      emitStored(bytes, static_cast<uint32_t>(storedLen), last);
    } else if (fixedBytes <= dynBytes) {
      // The lowest bit is the final flag and the two above it the block type: 2 is fixed, 4 below
      // is dynamic, and adding 1 makes the block the last.
      m_writer.put(last ? 3 : 2, 3);
      emitSymbols(st.fixedLitCode, st.fixedLitLen, st.fixedDistCode, st.fixedDistLen);
    } else {
      m_writer.put(last ? 5 : 4, 3);
      m_writer.store();
      dyn.sendHeader(m_writer);
      emitSymbols(dyn.litCode, dyn.litLen, dyn.distCode, dyn.distLen);
    }
  }
  // Other blocks may end inside a byte, and the next block continues there; the last one must be
  // padded so that its final bits can be drained.
  if (last) m_writer.alignToByte();
  m_blockStart = m_strStart;
  startBlock();
}

uint32_t ZeeDeflateState::drainTo(unsigned char* dst, uint32_t n) {
  uint32_t held = static_cast<uint32_t>(m_writer.ptr() - m_pendingOut);
  if (n > held) n = held;
  memcpy(dst, m_pendingOut, n);
  m_pendingOut += n;
  return n;
}

// ---------------------------------------------------------------------------
// ZeeStream

ZeeStream::ZeeStream() = default;
ZeeStream::~ZeeStream() = default;

bool ZeeStream::initDeflater(int level, bool adlerOn) {
  computeAdler = adlerOn;
  m_state.reset(new (std::nothrow) ZeeDeflateState(*this));
  // A state that could not get all its buffers is discarded, so later steps see a null m_state and
  // fail.
  if (!m_state || !m_state->initState(level)) {
    m_state.reset();
    return false;
  }
  return true;
}

// Input enters the window only through here, so the checksum covers each byte once and in order.
uint32_t ZeeStream::readInput(unsigned char* dst, uint32_t n) {
  if (n > availIn) n = availIn;
  if (n == 0) return 0;
  memcpy(dst, nextIn, n);
  if (computeAdler) adler = adler32Update(adler, nextIn, n);
  nextIn += n;
  availIn -= n;
  totalIn += n;
  return n;
}

void ZeeStream::drainPending() {
  uint32_t n = m_state->drainTo(nextOut, availOut);
  nextOut += n;
  availOut -= n;
  totalOut += n;
}

// Drains old output, then alternates between running the path and draining until the output is
// full or the input used up. When finishing, the caller repeats the call with fresh output room
// until finished is set, which happens only after the last byte was drained.
bool ZeeStream::deflateStep(bool finish, bool& finished) {
  finished = false;
  if (!m_state || !nextOut || availOut == 0 || (!nextIn && availIn != 0)) return false;
  // After the end of the stream, only further finishing calls without input are accepted; they
  // collect what is still pending.
  if (status == kFinished && !finish) return false;
  if (status == kFinished && availIn != 0) return false;
  for (;;) {
    drainPending();
    if (m_state->hasPending()) return true;
    if (status == kFinished) {
      finished = finish;
      return true;
    }
    auto r = m_state->runPath(finish, false);
    if (r == ZeeDeflateState::kFinishDone) status = kFinished;
    if (r == ZeeDeflateState::kNeedMore && availIn == 0) {
      drainPending();
      return true;
    }
  }
}

// Compresses the given bytes and closes them with a flush point. If the output fills up first it
// returns true with m_flushing still set; the caller gives more room and calls again while
// hasPendingOutput is true.
bool ZeeStream::compressFullFlush(bool forceStored, LogBase& log) {
  if (!m_state || !nextOut || availOut == 0 || (!nextIn && availIn != 0)) return false;
  if (availIn == 0 && !m_state->hasPending() && !m_flushing) return true;
  if (status == kFinished) {
    log.logError("Zlib compression stream error (2).");
    return false;
  }
  if (!m_flushing) {
    // Chosen once per flush, so a call that resumes one keeps its path even though availIn has
    // shrunk. Pieces under 64 bytes are stored.
    m_state->setLevel(forceStored || availIn < 64 ? 0 : 3);
    m_flushing = true;
  }
  for (;;) {
    drainPending();
    // With m_flushing clear, the marker too has been drained and the flush is complete.
    if (m_state->hasPending() || !m_flushing) return true;
    // Everything given is compressed before the block is closed at the
    // flush point; later data starts with an empty history.
    if (m_state->runPath(false, availIn == 0) == ZeeDeflateState::kBlockDone) {
      m_state->emitSyncMarker();
      m_state->resetHistory();
      m_flushing = false;
    }
  }
}

// An unfinished flush counts as pending even when the buffer is empty, because its marker has yet
// to be written.
bool ZeeStream::hasPendingOutput() const {
  return m_state && (m_state->hasPending() || m_flushing);
}

}  // namespace varnok
