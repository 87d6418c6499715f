/*
 * Converts between bytes and base64 or hexadecimal text through lookup tables built at compile
 * time. The encoders store two characters per lookup; the base64 decoder ORs four lookups into a
 * 24-bit group and drops to a byte-at-a-time path when a character outside the alphabet turns up.
 * The functions allocate nothing, keep no state between calls and write no terminating NUL, so the
 * caller must supply a large enough output buffer. The byte swaps and 16-bit stores rely on a
 * little-endian machine.
 */
#include "text/codec_loops.h"

#include <array>
#include <cstring>

namespace varnok {

namespace {

// Two output characters for every 12-bit value, in memory order.
using PairTable = std::array<uint16_t, 4096>;

// The upper six bits of the index select the first character and the lower six the second: with
// the standard alphabet, 0x4D6 gives "T" (19) followed by "W" (22).
constexpr PairTable makePairTable(const char* alphabet) {
  PairTable t{};
  for (unsigned v = 0; v < 4096; ++v) {
    auto hi = static_cast<unsigned char>(alphabet[v >> 6]);
    auto lo = static_cast<unsigned char>(alphabet[v & 63]);
    t[v] = static_cast<uint16_t>(hi | (lo << 8));  // little-endian store order
  }
  return t;
}

constexpr PairTable kStdPairs = makePairTable(kBase64Alphabet);
constexpr PairTable kUrlPairs = makePairTable(kBase64UrlAlphabet);

inline uint64_t load64be(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// memcpy allows p to have any alignment, which a 16-bit write through a cast pointer would not.
inline void store16(char* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

// Decoding tables: each valid character contributes its 6 bits at the place
// of its position in a group of four; anything else sets bit 24.
constexpr uint32_t kBad = 0x01000000;
using DecTable = std::array<uint32_t, 256>;

// With the shifts used below, valid entries stay within bits 0 to 23, so ORing four of them cannot
// set kBad by accident.
constexpr DecTable makeDecTable(int shift) {
  DecTable t{};
  for (auto& e : t) e = kBad;
  for (unsigned i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<uint32_t>(i) << shift;
  return t;
}

constexpr DecTable kDec0 = makeDecTable(18);
constexpr DecTable kDec1 = makeDecTable(12);
constexpr DecTable kDec2 = makeDecTable(6);
constexpr DecTable kDec3 = makeDecTable(0);

inline uint32_t decodeQuad(const unsigned char* p) {
  return kDec0[p[0]] | kDec1[p[1]] | kDec2[p[2]] | kDec3[p[3]];
}

constexpr std::array<int8_t, 256> makeHexValues() {
  std::array<int8_t, 256> t{};
  for (auto& e : t) e = -1;
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    t['A' + i] = static_cast<int8_t>(10 + i);
    t['a' + i] = static_cast<int8_t>(10 + i);
  }
  return t;
}

constexpr std::array<int8_t, 256> kHexValues = makeHexValues();

// Nibble values for decoding: unchecked bytes read as 0.
constexpr std::array<uint8_t, 256> makeNibbles() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = kHexValues[i] < 0 ? 0 : static_cast<uint8_t>(kHexValues[i]);
  return t;
}

// Kept apart from kHexValues because a -1 from there would fill both nibbles with set bits once
// shifted and ORed.
constexpr std::array<uint8_t, 256> kNibbles = makeNibbles();

using HexTable = std::array<uint16_t, 256>;

constexpr HexTable makeHexTable(const char* digits) {
  HexTable t{};
  for (unsigned b = 0; b < 256; ++b)
    t[b] = static_cast<uint16_t>(static_cast<unsigned char>(digits[b >> 4]) |
                                 (static_cast<unsigned char>(digits[b & 15]) << 8));
  return t;
}

constexpr HexTable kHexUpper = makeHexTable("0123456789ABCDEF");
constexpr HexTable kHexLower = makeHexTable("0123456789abcdef");

}  // namespace

size_t base64EncodeRaw(const unsigned char* in, size_t n, char* out, bool url, bool pad) {
  const PairTable& t = url ? kUrlPairs : kStdPairs;
  char* o = out;
  // Eight bytes are loaded to encode six, so the fast loop keeps two in reserve.
  while (n >= 8) {
    // Only the top 48 bits are encoded, as four 12-bit indexes; the low 16 are loaded again in the
    // next round.
    uint64_t x = load64be(in);
    store16(o, t[(x >> 52) & 0xFFF]);
    store16(o + 2, t[(x >> 40) & 0xFFF]);
    store16(o + 4, t[(x >> 28) & 0xFFF]);
    store16(o + 6, t[(x >> 16) & 0xFFF]);
    in += 6;
    n -= 6;
    o += 8;
  }
  // At most 7 bytes are left here, so this runs twice at most. Bytes 4D 61 6E make v = 0x4D616E,
  // whose halves 0x4D6 and 0x16E give "TWFu".
  while (n >= 3) {
    uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    store16(o, t[v >> 12]);
    store16(o + 2, t[v & 0xFFF]);
    in += 3;
    n -= 3;
    o += 4;
  }
  const char* a = url ? kBase64UrlAlphabet : kBase64Alphabet;
  if (n == 1) {
    *o++ = a[in[0] >> 2];
    *o++ = a[(in[0] & 3) << 4];
    if (pad) {
      *o++ = '=';
      *o++ = '=';
    }
  } else if (n == 2) {
    *o++ = a[in[0] >> 2];
    *o++ = a[((in[0] & 3) << 4) | (in[1] >> 4)];
    *o++ = a[(in[1] & 15) << 2];
    if (pad) *o++ = '=';
  }
  return static_cast<size_t>(o - out);
}

size_t base64DecodeRaw(const char* text, size_t n, unsigned char* out) {
  auto p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + n;
  unsigned char* o = out;
  uint32_t acc = 0;
  int count = 0;
  for (;;) {
    // Fast path: whole groups of clean characters, two at a time.
    if (count == 0) {
      while (end - p >= 8) {
        uint32_t x = decodeQuad(p);
        uint32_t y = decodeQuad(p + 4);
        // Nothing has been stored or consumed yet, so the slow path can reread these characters
        // and handle a line break, "=" or NUL singly.
        if ((x | y) & kBad) break;
        // Moves the 48 decoded bits to the top, so that after the swap the first byte lies lowest
        // in memory and the two zero bytes come last.
        uint64_t z = ((uint64_t{x} << 24) | y) << 16;
        z = __builtin_bswap64(z);
        std::memcpy(o, &z, 8);  // six bytes used; the bound leaves slack
        o += 6;
        p += 8;
      }
    }
    if (p >= end) break;
    unsigned char c = *p++;
    if (c == '=' || c == 0) break;
    uint32_t v = kDec3[c];
    // A skipped byte leaves count alone, so a group may span a line break; the fast path resumes
    // once count is back at 0.
    if (v & kBad) continue;
    acc = (acc << 6) | v;
    if (++count == 4) {
      o[0] = static_cast<unsigned char>(acc >> 16);
      o[1] = static_cast<unsigned char>(acc >> 8);
      o[2] = static_cast<unsigned char>(acc);
      o += 3;
      count = 0;
      acc = 0;
    }
  }
  // Two characters hold 12 bits, of which the top 8 form a byte: "TQ" gives 0x4D0, then 0x4D.
  // Three hold 18 bits and give two bytes. The spare low bits are dropped unchecked.
  if (count == 2) {
    *o++ = static_cast<unsigned char>(acc >> 4);
  } else if (count == 3) {
    *o++ = static_cast<unsigned char>(acc >> 10);
    *o++ = static_cast<unsigned char>(acc >> 2);
  }
  return static_cast<size_t>(o - out);
}

size_t hexEncodeRaw(const unsigned char* in, size_t n, char* out, bool lower) {
  const HexTable& t = lower ? kHexLower : kHexUpper;
  for (size_t i = 0; i < n; ++i) store16(out + 2 * i, t[in[i]]);
  return 2 * n;
}

size_t hexDecodeRaw(const char* text, size_t n, unsigned char* out) {
  auto p = reinterpret_cast<const unsigned char*>(text);
  if (n < 2) return 0;
  unsigned char* o = out;
  // "ABC" becomes 0A BC. From here on n is even, which keeps p[i + 1] inside the text.
  if (n & 1) {
    *o++ = kNibbles[*p++];
    --n;
  }
  for (size_t i = 0; i < n; i += 2)
    *o++ = static_cast<unsigned char>((kNibbles[p[i]] << 4) | kNibbles[p[i + 1]]);
  return static_cast<size_t>(o - out);
}

int hexDigitValue(unsigned char c) {
  return kHexValues[c];
}

}  // namespace varnok
