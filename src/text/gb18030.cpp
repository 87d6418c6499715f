/*
 * Converts between GB18030 bytes and UTF-16 units, in both directions stopping with pos on the
 * first input it can't convert. Two-byte codes are looked up directly, while four-byte codes are
 * first turned into a linear index, which falls either in the BMP runs or in the supplementary
 * range that is computed without a table. Encoding uses a reverse table derived from the same
 * decoding data, so the two directions share one source.
 */
#include "text/gb18030.h"

#include <cstring>
#include <vector>

#include "core/data_buffer.h"
#include "text/byte_stage.h"

namespace varnok {

namespace {

#include "text/tables/gb18030.inc"

constexpr uint32_t kTrails = 190;                // 0x40-0x7E and 0x80-0xFE
constexpr uint32_t kBmpFourCount = 39420;        // 81 30 81 30 to 84 31 A4 39
constexpr uint32_t kSupplementaryBase = 189000;  // linear index of 90 30 81 30
constexpr uint32_t kRunPairs = sizeof(kGb18030FourRuns) / sizeof(kGb18030FourRuns[0]) / 2;

// 0x7F is not a trail byte, so the upper range subtracts one more to keep the index contiguous:
// 0x7E gives 62 and 0x80 gives 63.
int trailIndex(unsigned char b) {
  if (b >= 0x40 && b <= 0x7E) return b - 0x40;
  if (b >= 0x80 && b <= 0xFE) return b - 0x41;
  return -1;
}

bool isDigit(unsigned char b) {
  return b >= 0x30 && b <= 0x39;
}

bool isLeadOrThird(unsigned char b) {
  return b >= 0x81 && b <= 0xFE;
}

// The BMP unit of a four-byte linear index: the run holding it, by bisection.
uint16_t bmpOfLinear(uint32_t linear) {
  uint32_t lo = 0, hi = kRunPairs - 1;  // the last pair is the sentinel
  // Run lo starts at or below linear and run hi starts above it. This relies on ascending runs and
  // on a sentinel start greater than any index passed in; the caller checks against kBmpFourCount
  // first.
  while (hi - lo > 1) {
    uint32_t mid = (lo + hi) / 2;
    if (kGb18030FourRuns[2 * mid] <= linear)
      lo = mid;
    else
      hi = mid;
  }
  return static_cast<uint16_t>(kGb18030FourRuns[2 * lo + 1] + (linear - kGb18030FourRuns[2 * lo]));
}

// Splits the index into mixed-radix digits of 10, 126 and 10, with the lead byte taking the rest.
// For 39419 the digits are 9, 35, 1 and 3 from last to first, giving 84 31 A4 39.
uint32_t fourBytes(uint32_t linear) {
  uint32_t b4 = linear % 10;
  linear /= 10;
  uint32_t b3 = linear % 126;
  linear /= 126;
  return (linear / 10 + 0x81) << 24 | (linear % 10 + 0x30) << 16 | (b3 + 0x81) << 8 | (b4 + 0x30);
}

// Every BMP unit's code: below 0x10000 a two-byte code (or the byte itself
// below 0x80), otherwise the four bytes. Built once from the decoding tables.
struct EncodeTable {
  std::vector<uint32_t> code = std::vector<uint32_t>(0x10000);
  EncodeTable() {
    for (uint32_t u = 0; u < 0x80; ++u) code[u] = u;
    for (uint32_t i = 0; i < 126 * kTrails; ++i) {
      uint16_t u = kGb18030Two[i];
      if (!u) continue;
      uint32_t t = i % kTrails;
      // Undoes trailIndex, stepping over 0x7F: i = 253 is lead row 1 and t = 63, hence code
      // 0x8280.
      code[u] = (0x81 + i / kTrails) << 8 | (t < 0x3F ? t + 0x40 : t + 0x41);
    }
    for (uint32_t r = 0; r + 1 < kRunPairs; ++r)
      for (uint32_t l = kGb18030FourRuns[2 * r]; l < kGb18030FourRuns[2 * r + 2]; ++l)
        code[kGb18030FourRuns[2 * r + 1] + (l - kGb18030FourRuns[2 * r])] = fourBytes(l);
  }
};

const EncodeTable& encodeTable() {
  // Built on the first call; the language makes concurrent first callers wait until it is
  // complete.
  static const EncodeTable table;
  return table;
}

}  // namespace

uint32_t gb18030Decode(const unsigned char* data, uint32_t length, uint32_t& pos,
                       DataBuffer& utf16) {
  ByteStage<512> st(utf16);
  auto put = [&st](uint32_t u) { st.put2(static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)); };
  while (pos < length) {
    const unsigned char* p = data + pos;
    const uint32_t left = length - pos;
    if (p[0] < 0x80) {
      put(p[0]);
      ++pos;
      continue;
    }
    if (!isLeadOrThird(p[0])) return 1;
    if (left < 2) return left;
    const int t = trailIndex(p[1]);
    if (t >= 0) {
      const uint16_t u = kGb18030Two[(p[0] - 0x81) * kTrails + static_cast<uint32_t>(t)];
      if (!u) return 2;
      put(u);
      pos += 2;
      continue;
    }
    // a sequence cut short by the end of the data is one bad sequence
    if (isDigit(p[1]) && (left == 2 || (left == 3 && isLeadOrThird(p[2])))) return left;
    // The order of these tests keeps the reads inside the data: with two or three bytes left, the
    // check above has returned or an earlier test here succeeds before a missing byte is read.
    // Only the lead byte is reported bad, so the bytes after it can be decoded afresh.
    if (!isDigit(p[1]) || !isLeadOrThird(p[2]) || !isDigit(p[3])) return 1;
    const uint32_t linear =
        (((p[0] - 0x81u) * 10 + (p[1] - 0x30u)) * 126 + (p[2] - 0x81u)) * 10 + (p[3] - 0x30u);
    if (linear < kBmpFourCount) {
      put(bmpOfLinear(linear));
    } else if (linear >= kSupplementaryBase && linear - kSupplementaryBase < 0x100000) {
      const uint32_t c = linear - kSupplementaryBase;
      // c is the code point less 0x10000: 90 30 81 30 gives c = 0 and the pair D800 DC00.
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      return 1;  // a four-byte code outside Unicode; its lead byte is the bad one
    }
    pos += 4;
  }
  return 0;
}

bool gb18030Encode(const unsigned char* utf16, uint32_t count, uint32_t& pos, DataBuffer& out) {
  const EncodeTable& table = encodeTable();
  ByteStage<512> st(out);
  auto unitAt = [utf16](uint32_t i) {
    uint16_t u;
    std::memcpy(&u, utf16 + 2 * i, 2);
    return u;
  };
  while (pos < count) {
    const uint16_t u = unitAt(pos);
    uint32_t code;
    if (u >= 0xD800 && u <= 0xDFFF) {
      // A high surrogate at the end gets 0 as its partner, which fails the range test like any
      // other non-low unit. pos has not moved yet, so it stays on the lone surrogate.
      const uint16_t low = pos + 1 < count ? unitAt(pos + 1) : 0;
      if (u > 0xDBFF || low < 0xDC00 || low > 0xDFFF) return false;
      // For D83D DE00 the index is 189000 + 62976 = 251976, which becomes 94 39 FC 36.
      code = fourBytes(kSupplementaryBase + ((u - 0xD800u) << 10 | (low - 0xDC00u)));
      pos += 2;
    } else {
      code = table.code[u];
      ++pos;
    }
    if (code < 0x80) {
      st.put(static_cast<uint8_t>(code));
    } else if (code < 0x10000) {
      st.put2(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
    } else {
      st.put2(static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16));
      st.put2(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
    }
  }
  return true;
}

}  // namespace varnok
