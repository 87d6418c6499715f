// mp_int to and from bytes, radix text, SSH mpint bodies and base64.
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "pubkey/mp_core.h"
#include "pubkey/mp_int.h"
#include "text/codec_loops.h"

namespace varnok {

using mpcore::limb;
using SecureBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

namespace {

// A digit's value is its index here, up to radix 64. Capitals come before lower case, so hex
// output is in capitals, and above radix 36 'a' is 36 while 'A' is 10.
const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";

// Returns -1 for a character that is no digit of the radix, such as '9' in radix 8. Up to radix 36
// both letter cases mean the same digit; above that, case matters.
int digitValue(unsigned char c, int radix) {
  int v = -1;
  if (radix <= 36) {
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
  } else {
    // strchr also finds the terminating zero, which would give c == 0 the value 64, so zero is
    // ruled out first.
    const char* p = c ? std::strchr(kDigits, c) : nullptr;
    if (p) v = static_cast<int>(p - kDigits);
  }
  return v >= 0 && v < radix ? v : -1;
}

// Minimal big-endian bytes of the magnitude.
SecureBytes toBytes(const mp_int& a) {
  // Zero has a byte count of 0 and so gives an empty vector; callers that index b[0] must test for
  // that first.
  uint32_t n = mpIntByteCount(a);
  SecureBytes out(n);
  for (uint32_t i = 0; i < n; ++i) out[n - 1 - i] = static_cast<unsigned char>(a.limbAt(i / 8) >> (8 * (i % 8)));
  return out;
}

bool appendBase64(const unsigned char* p, size_t n, bool url, bool pad, StringBuffer& out) {
  std::string text(base64RawEncodedLen(n), '\0');
  size_t k = base64EncodeRaw(p, n, text.data(), url, pad);
  return out.appendN(text.data(), static_cast<uint32_t>(k));
}

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Expects text that is already trimmed; empty text is refused rather than read as zero.
bool fromBase64Text(mp_int& a, const std::string& s) {
  if (s.empty()) return false;
  SecureBytes buf(base64DecodeBound(s.size()));
  size_t n = base64DecodeRaw(s.data(), s.size(), buf.data());
  return mpIntFromUnsignedBytes(a, buf.data(), static_cast<uint32_t>(n));
}

}  // namespace

bool mpIntFromUnsignedBytes(mp_int& a, const unsigned char* bytes, uint32_t n) {
  mp_int::Limbs d((n + 7) / 8, 0);
  for (uint32_t i = 0; i < n; ++i) {
    // With n = 9, bytes[0] has significance 8 and lands in the low byte of d[1], while bytes[8]
    // has significance 0 and lands in the low byte of d[0].
    uint32_t k = n - 1 - i;  // byte significance
    d[k / 8] |= static_cast<limb>(bytes[i]) << (8 * (k % 8));
  }
  // The old limbs are wiped before the swap, because d takes over their storage and releases it on
  // return.
  a.wipe();
  a.limbs().swap(d);
  a.clamp();
  return true;
}

bool mpIntToUnsignedBytes(const mp_int& a, DataBuffer& out) {
  SecureBytes b = toBytes(a);
  return b.empty() || out.append(b.data(), static_cast<uint32_t>(b.size()));
}

bool mpIntToFixedBytes(const mp_int& a, uint32_t len, unsigned char* out) {
  uint32_t n = mpIntByteCount(a);
  // A value that does not fit is refused before out is touched. A shorter one gets leading zeros,
  // as the loop writes all len bytes.
  if (n > len) return false;
  for (uint32_t i = 0; i < len; ++i) out[len - 1 - i] = static_cast<unsigned char>(a.limbAt(i / 8) >> (8 * (i % 8)));
  return true;
}

uint32_t mpIntBitCount(const mp_int& a) {
  if (a.isZero()) return 0;
  // The top limb must be nonzero, since __builtin_clzll(0) is undefined; clamped limbs ensure
  // that. For 0x1FF, one limb with 55 leading zeros gives 0 + 64 - 55 = 9 bits, hence 2 bytes.
  return static_cast<uint32_t>(64 * (a.used() - 1) + 64 - __builtin_clzll(a.limbs().back()));
}

uint32_t mpIntByteCount(const mp_int& a) {
  return (mpIntBitCount(a) + 7) / 8;
}

// Builds the result in v and moves it to a at the end, so a bad radix leaves a unchanged. Reading
// stops at the first character that is not a digit, and the value read so far is kept.
bool mpIntFromString(mp_int& a, const char* text, int radix) {
  if (radix < 2 || radix > 64) return false;
  mp_int v;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  }
  // Digits are gathered into chunks that fit one limb, then folded in.
  while (*p) {
    limb chunk = 0, scale = 1;
    int d;
    // The scale test comes before the digit is consumed, so neither scale nor chunk can overflow;
    // a digit that no longer fits starts the next chunk.
    while (*p && (d = digitValue(*p, radix)) >= 0 && scale <= UINT64_MAX / static_cast<limb>(radix)) {
      chunk = chunk * radix + static_cast<limb>(d);
      scale *= radix;
      ++p;
    }
    // A scale still at 1 means no digit was taken. Without this exit the outer loop would never
    // move past that character.
    if (scale == 1) break;
    mpIntMulDigit(v, scale, v);
    mpIntAddDigit(v, chunk, v);
  }
  v.setNegative(neg);
  a = std::move(v);
  return true;
}

// Returns 0 on success and -1 on failure, unlike the bool functions around it.
int mpIntToString(const mp_int& a, StringBuffer& out, int radix) {
  if (radix < 2 || radix > 64) return -1;
  if (a.isZero()) return out.appendChar('0') ? 0 : -1;
  // Peel off the largest power of the radix that fits a limb at a time.
  limb big = radix;
  int perChunk = 1;
  // For radix 10 this ends with big = 10^19 and perChunk = 19; for radix 16 with 16^15 and 15.
  while (big <= UINT64_MAX / static_cast<limb>(radix)) {
    big *= radix;
    ++perChunk;
  }
  mp_int::Limbs w(a.limbs());
  size_t n = w.size();
  std::string digits;
  while (n > 0) {
    mpcore::u128 rem = 0;
    for (size_t i = n; i-- > 0;) {
      // rem is below big, so each quotient fits in one limb.
      mpcore::u128 cur = (rem << 64) | w[i];
      w[i] = static_cast<limb>(cur / big);
      rem = cur % big;
    }
    while (n > 0 && w[n - 1] == 0) --n;
    limb r = static_cast<limb>(rem);
    // While higher limbs remain, a chunk must yield all perChunk digits, zeros included, or inner
    // zeros would be lost. Only the last chunk stops once r is 0, which avoids leading zeros.
    for (int i = 0; i < perChunk && (n > 0 || r); ++i) {
      digits.push_back(kDigits[r % radix]);
      r /= radix;
    }
  }
  if (a.isNegative()) digits.push_back('-');
  std::string rev(digits.rbegin(), digits.rend());
  return out.append(rev.c_str()) ? 0 : -1;
}

bool mpIntToHex(const mp_int& a, StringBuffer& out) {
  return mpIntToHexPadded(a, 0, out);
}

bool mpIntToHexPadded(const mp_int& a, uint32_t byteCount, StringBuffer& out) {
  StringBuffer h;
  if (mpIntToString(a, h, 16) != 0) return false;
  uint32_t digits = h.length();
  uint32_t pad = digits % 2;
  // 0xABC has 3 digits, so pad is 1 and the text "0ABC". With byteCount 4, 8 > 4 raises pad to 5
  // and gives "00000ABC".
  if (2 * byteCount > digits + pad) pad = 2 * byteCount - digits;
  if (pad && !out.appendCharN('0', pad)) return false;
  return out.appendSb(h);
}

bool mpIntToSshMpint(const mp_int& a, DataBuffer& out) {
  SecureBytes b = toBytes(a);
  if (b.empty()) return true;
  // An mpint is signed, so a set top bit would read as negative: 0x80 is written as 00 80. Zero
  // has an empty body, and the length prefix is left to the caller.
  if (b[0] & 0x80 && !out.appendChar(0)) return false;
  return out.append(b.data(), static_cast<uint32_t>(b.size()));
}

bool mpIntToBase64(const mp_int& a, uint32_t minLen, bool dropOddZero, StringBuffer& out) {
  if (a.isZero()) return false;
  SecureBytes b = toBytes(a);
  if (b.size() < minLen) b.insert(b.begin(), minLen - b.size(), 0);
  // toBytes gives no leading zero, so b[0] == 0 can only come from the minLen padding. A 32-byte
  // value with minLen 33 grows to 33 bytes and is cut back to 32 here.
  size_t skip = dropOddZero && b.size() > 2 && b.size() % 2 == 1 && b[0] == 0 ? 1 : 0;
  return appendBase64(b.data() + skip, b.size() - skip, false, true, out);
}

bool mpIntToBase64Url(const mp_int& a, StringBuffer& out) {
  SecureBytes b = toBytes(a);
  return appendBase64(b.data(), b.size(), true, false, out);
}

bool mpIntFromBase64(mp_int& a, const char* text) {
  return fromBase64Text(a, trimmed(text));
}

bool mpIntFromBase64Url(mp_int& a, const char* text) {
  std::string s = trimmed(text);
  if (s.empty()) return false;
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (s.size() % 4) s.push_back('=');
  return fromBase64Text(a, s);
}

}  // namespace varnok
