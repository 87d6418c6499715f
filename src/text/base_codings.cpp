/*
 * Converts bytes to and from base32, base58, ascii85 and a 43-character code. Apart from base58, a
 * coder gathers one group into an integer, splits it into digits or bytes and stores them in a
 * StagedWriter after room() has reserved the space. Base58 digits do not line up with bytes, so
 * that pair treats the input as one large number and writes it once the whole input is read. Each
 * coder ends with flush(), which delivers the last partial block; a false result can therefore
 * follow output the sink already has.
 */
#include "text/base_codings.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace varnok {

const char kBase32Alphabet[33] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const char kBase32HexAlphabet[33] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
const char kBase58Alphabet[59] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
const char kEdaAlphabet[44] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ(),-./=";

namespace {

// Value of each character in an alphabet (either case for letters); -1 else.
std::array<int8_t, 256> reverseTable(const char* alphabet, bool foldCase) {
  std::array<int8_t, 256> t{};
  // Zero is a valid digit value, so unused entries need -1 to be told apart from the alphabet's
  // first character.
  t.fill(-1);
  for (int i = 0; alphabet[i]; ++i) {
    auto c = static_cast<unsigned char>(alphabet[i]);
    t[c] = static_cast<int8_t>(i);
    if (foldCase && c >= 'A' && c <= 'Z') t[c + 32] = static_cast<int8_t>(i);
  }
  return t;
}

bool isAsciiBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool base32Encode(const unsigned char* in, size_t n, const char* a, ByteSink& sink) {
  StagedWriter out(sink);
  // Characters that carry data for a short last group, indexed by its byte count: one byte is 8
  // bits and needs 2 characters of 5 bits, four bytes are 32 bits and need 7.
  static constexpr int kChars[5] = {0, 2, 4, 5, 7};
  for (size_t i = 0; i < n; i += 5) {
    if (!out.room(8)) return false;
    size_t k = n - i < 5 ? n - i : 5;
    uint64_t v = 0;
    // The group is always a 40-bit value, with missing bytes as zero. The single byte 0x66 gives
    // digits 12 and 24, so "MY" and six "=".
    for (size_t j = 0; j < 5; ++j) v = (v << 8) | (j < k ? in[i + j] : 0);
    int chars = k == 5 ? 8 : kChars[k];
    char* o = out.cursor();
    for (int j = 0; j < 8; ++j) o[j] = j < chars ? a[(v >> (35 - 5 * j)) & 31] : '=';
    out.advance(8);
  }
  return out.flush();
}

bool base32Decode(const char* text, size_t n, const char* alphabet, ByteSink& sink) {
  const auto table = reverseTable(alphabet, true);
  StagedWriter out(sink);
  auto p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    if (!out.room(8)) return false;
    const unsigned char* g = p + i;
    uint64_t v = 0;
    for (int j = 0; j < 8; ++j) {
      int d = g[j] == '=' ? 0 : table[g[j]];
      v = (v << 5) | static_cast<unsigned>(d < 0 ? 31 : d);
    }
    // The position of the first padding character tells the byte count, tested from the end: 7, 5,
    // 4 or 2 data characters hold 4, 3, 2 or 1 bytes. The leftover low bits are dropped.
    int bytes = g[7] != '=' ? 5 : g[5] != '=' ? 4 : g[4] != '=' ? 3 : g[2] != '=' ? 2 : 1;
    if (g[0] == '=' || g[1] == '=') bytes = 0;  // padding alone carries no data
    char* o = out.cursor();
    for (int j = 0; j < bytes; ++j) o[j] = static_cast<char>(v >> (32 - 8 * j));
    out.advance(bytes);
  }
  return out.flush();
}

// Base 58 works in limbs of 58^5, which fit 32 bits and keep the quadratic
// conversion five times shorter than digit by digit.
namespace {
constexpr uint32_t kLimb58 = 58u * 58u * 58u * 58u * 58u;  // 656356768
}

bool base58Encode(const unsigned char* in, size_t n, ByteSink& sink, CodingError* err) {
  if (err) *err = nullptr;
  StagedWriter out(sink);
  size_t zeros = 0;
  while (zeros < n && in[zeros] == 0) ++zeros;
  for (size_t i = 0; i < zeros; ++i)
    if (!out.putN("1", 1)) return false;
  std::vector<uint32_t> limbs;  // little-endian limbs of the value
  // A byte needs about 1.366 base58 digits, or 0.273 limbs; 138/500 is just above that, so the
  // vector does not have to grow during the conversion.
  limbs.reserve((n - zeros) * 138 / 500 + 2);
  for (size_t i = zeros; i < n; ++i) {
    uint64_t carry = in[i];
    // Multiplies the whole number by 256 and adds the next byte. As each limb is below kLimb58 and
    // the incoming carry at most 255, the outgoing carry is at most 255 as well.
    for (auto& l : limbs) {
      uint64_t x = (uint64_t{l} << 8) | carry;
      l = static_cast<uint32_t>(x % kLimb58);
      carry = x / kLimb58;
    }
    while (carry) {
      limbs.push_back(static_cast<uint32_t>(carry % kLimb58));
      carry /= kLimb58;
    }
  }
  // Most significant limb without leading zero digits, the others with five.
  for (size_t k = limbs.size(); k-- > 0;) {
    char d[5];
    uint32_t v = limbs[k];
    for (int j = 4; j >= 0; --j) {
      d[j] = kBase58Alphabet[v % 58];
      v /= 58;
    }
    // Inner limbs must keep their leading "1" digits, which are zeros inside the number. The top
    // limb drops them: the value 58 splits into "11121" and is written as "21".
    int start = 0;
    if (k == limbs.size() - 1)
      while (start < 4 && d[start] == '1') ++start;
    if (!out.putN(d + start, 5 - start)) return false;
  }
  return out.flush();
}

bool base58Decode(const char* text, ByteSink& sink, CodingError* err) {
  static const auto table = reverseTable(kBase58Alphabet, false);
  if (err) *err = nullptr;
  StagedWriter out(sink);
  auto p = reinterpret_cast<const unsigned char*>(text);
  size_t ones = 0;
  while (p[ones] == '1') ++ones;
  const unsigned char* rest = p + ones;
  size_t len = std::strlen(reinterpret_cast<const char*>(rest));
  // A base58 digit holds about 0.7322 bytes, so 733/1000 plus one covers the value; adding 3
  // before dividing by 4 rounds up to whole words.
  size_t words = (len * 733 / 1000 + 1 + 3) / 4;
  std::vector<uint32_t> acc(words, 0);  // little-endian 32-bit words
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = rest[i];
    // Non-ASCII bytes get their own message. Both character checks run before anything is staged,
    // so a rejected text leaves the sink untouched.
    if (c & 0x80) {
      if (err) *err = "base58 decode error 1";
      return false;
    }
    int d = table[c];
    if (d < 0) {
      if (err) *err = "base58 decode error 2";
      return false;
    }
    uint64_t carry = static_cast<unsigned>(d);
    // Multiplies the accumulator by 58 and adds the digit: "21" goes from 1 to 58. A carry out of
    // the highest word means the value outgrew the space reserved for it.
    for (auto& w : acc) {
      uint64_t x = uint64_t{w} * 58 + carry;
      w = static_cast<uint32_t>(x);
      carry = x >> 32;
    }
    if (carry) {
      if (err) *err = "base58 decode error 3";
      return false;
    }
  }
  for (size_t i = 0; i < ones; ++i)
    if (!out.putN("", 1)) return false;
  bool started = false;
  for (size_t k = acc.size(); k-- > 0;) {
    for (int s = 24; s >= 0; s -= 8) {
      auto b = static_cast<unsigned char>(acc[k] >> s);
      // The accumulator may have spare high bytes, and these are not data. Real leading zero bytes
      // were already written from the count of "1" characters.
      if (!started && b == 0) continue;
      started = true;
      if (!out.room(1)) return false;
      out.put(static_cast<char>(b));
    }
  }
  return out.flush();
}

bool edaEncode(const unsigned char* in, size_t n, ByteSink& sink) {
  StagedWriter out(sink);
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    if (!out.room(3)) return false;
    // 1849 is 43 squared. The bytes 01 02 make 258, which is 0, 6, 0 in base 43 and gives "060";
    // the largest pair, 65535, starts with digit 35, so three digits are enough.
    unsigned v = (unsigned{in[i]} << 8) | in[i + 1];
    char* o = out.cursor();
    o[0] = kEdaAlphabet[v / 1849];
    o[1] = kEdaAlphabet[(v % 1849) / 43];
    o[2] = kEdaAlphabet[v % 43];
    out.advance(3);
  }
  if (i < n) {
    if (!out.room(2)) return false;
    out.put2(kEdaAlphabet[in[i] / 43], kEdaAlphabet[in[i] % 43]);
  }
  return out.flush();
}

namespace {

// Digit value of a character of the 43-character code; characters outside
// "(" to "Z" read as "(" and unknown ones inside that range as 0.
std::array<uint8_t, 256> makeEdaValues() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c < '(' || c > 'Z') {
      t[c] = 36;
      continue;
    }
    // The range test above has excluded 0, for which strchr would find the terminator and yield an
    // index past the last digit.
    const char* pos = std::strchr(kEdaAlphabet, c);
    t[c] = pos ? static_cast<uint8_t>(pos - kEdaAlphabet) : 0;
  }
  return t;
}

}  // namespace

bool edaDecode(const char* text, size_t n, ByteSink& sink) {
  static const auto values = makeEdaValues();
  StagedWriter out(sink);
  auto p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    if (!out.room(2)) return false;
    // Three digits can reach 79506, more than two bytes hold, so the mask wraps larger values to
    // 16 bits.
    unsigned v = (1849u * values[p[i]] + 43u * values[p[i + 1]] + values[p[i + 2]]) & 0xFFFF;
    out.put2(static_cast<char>(v >> 8), static_cast<char>(v));
  }
  // Two leftover characters are the encoder's form of a last single byte; one leftover character
  // yields nothing.
  if (n - i == 2) {
    if (!out.room(1)) return false;
    out.put(static_cast<char>((43u * values[p[i]] + values[p[i + 1]]) & 0xFF));
  }
  return out.flush();
}

bool ascii85Encode(const unsigned char* in, size_t n, ByteSink& sink) {
  StagedWriter out(sink);
  for (size_t i = 0; i < n; i += 4) {
    if (!out.room(5)) return false;
    size_t k = n - i < 4 ? n - i : 4;
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) v = (v << 8) | (j < k ? in[i + j] : 0);
    // The short form stands for four bytes, so a shorter zero tail has to be spelled out: one zero
    // byte becomes "!!".
    if (k == 4 && v == 0) {
      out.put('z');
      continue;
    }
    char d[5];
    for (int j = 4; j >= 0; --j) {
      d[j] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    // A tail of k bytes needs the first k + 1 digits, from which the decoder recovers the byte
    // count.
    std::memcpy(out.cursor(), d, k + 1);
    out.advance(k + 1);
  }
  return out.flush();
}

namespace {

// Writes the first `bytes` bytes of one group of five digits; a value above
// 32 bits is refused (the messages tell whether the last digit caused it).
bool putAscii85Group(const unsigned* digits, int bytes, bool final, StagedWriter& out,
                     CodingError* err) {
  uint64_t v = 0;
  for (int j = 0; j < 4; ++j) v = v * 85 + digits[j];
  const char* early = final ? "Invalid ascii85 input in final chunk: integer overflow."
                            : "Invalid ascii85 input: integer overflow.";
  const char* late = final ? "Invalid ascii85 input in final chunk: integer overflow.."
                           : "Invalid ascii85 input: integer overflow..";
  // Tests the first four digits with a last digit of 0, then line by line the full value, in 64
  // bits so that the product cannot wrap. "s8W-!" is exactly 0xFFFFFFFF; a higher last digit gives
  // the late message, a higher fourth digit the early one.
  if (v * 85 > 0xFFFFFFFFull) {
    if (err) *err = early;
    return false;
  }
  v = v * 85 + digits[4];
  if (v > 0xFFFFFFFFull) {
    if (err) *err = late;
    return false;
  }
  if (!out.room(4)) return false;
  char* o = out.cursor();
  for (int j = 0; j < bytes; ++j) o[j] = static_cast<char>(v >> (24 - 8 * j));
  out.advance(bytes);
  return true;
}

}  // namespace

bool ascii85Decode(const char* text, size_t n, ByteSink& sink, CodingError* err) {
  if (err) *err = nullptr;
  auto p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + n;
  while (p < end && isAsciiBlank(*p)) ++p;
  if (end - p >= 2 && p[0] == '<' && p[1] == '~') p += 2;
  for (const unsigned char* q = p; q + 1 < end; ++q)
    if (q[0] == '~' && q[1] == '>') {
      end = q;
      break;
    }
  // Checks every character before output starts, so a foreign one, including a "~" without ">", is
  // refused with nothing written. A misplaced "z" or an overflow shows up later, when earlier
  // groups may have gone out.
  for (const unsigned char* q = p; q < end; ++q) {
    if ((*q >= '!' && *q <= 'u') || *q == 'z' || isAsciiBlank(*q)) continue;
    if (err) *err = "Invalid ascii85 input: char not in ascii85 alphabet.";
    return false;
  }
  StagedWriter out(sink);
  unsigned digits[5];
  int count = 0;
  for (; p < end; ++p) {
    unsigned char c = *p;
    if (isAsciiBlank(c)) continue;
    if (c == 'z') {
      // Only whole groups may be abbreviated.
      if (count != 0) {
        if (err) *err = "Invalid ascii85 input: char not in ascii85 alphabet.";
        return false;
      }
      if (!out.room(4)) return false;
      std::memset(out.cursor(), 0, 4);
      out.advance(4);
      continue;
    }
    digits[count++] = c - '!';
    if (count < 5) continue;
    if (!putAscii85Group(digits, 4, false, out, err)) return false;
    count = 0;
  }
  if (count >= 2) {
    // Fills with the highest digit, 84, because the encoder's dropped digits were rounded down.
    // The byte 0x4D encodes as digits 24 and 63; filled with 84 they give 0x4D back, filled with 0
    // they would give 0x4C.
    for (int j = count; j < 5; ++j) digits[j] = 'u' - '!';
    if (!putAscii85Group(digits, count - 1, true, out, err)) return false;
  }
  return out.flush();
}

}  // namespace varnok
