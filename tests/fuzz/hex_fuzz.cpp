// Hexadecimal (upper, lower, fingerprint): arbitrary text decoded, arbitrary bytes encoded
// and decoded back; the wide decoding loop must agree with a digit-by-digit reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "text/hex_simd.h"

using varnok::_clsEncode;

namespace {

// Reads one hexadecimal digit of either case, or gives -1, as the plain reference for both
// checkers. Each checker works out the verdict itself, compares the decoder's answer with it, and
// looks at byte values only for accepted text. The entry point runs them when the selector's top
// two bits ask, then goes on to the shared codec run.
int digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void checkStrictDecoder(const char* text, size_t n) {
  bool expected = n % 2 == 0;
  for (size_t i = 0; expected && i < n; ++i) expected = digit(static_cast<unsigned char>(text[i])) >= 0;
  varnok::DataBuffer out;
  // The extra byte keeps the request above zero for empty text, which is expected to be accepted.
  unsigned char* p = out.getAppendPtr(static_cast<uint32_t>(n / 2 + 1));
  if (!p) return;
  if (varnok::hexDecodeStrict(text, n, p) != expected) fuzz::fail("strict decoder verdict");
  if (!expected) return;
  for (size_t i = 0; i < n / 2; ++i) {
    const int v = digit(static_cast<unsigned char>(text[2 * i])) * 16 +
                  digit(static_cast<unsigned char>(text[2 * i + 1]));
    if (p[i] != v) fuzz::fail("strict decoder value");
  }
}

// The buffer function: white space is skipped, anything else must be digits
// of even count; a refused text appends nothing.
void checkAppend(const char* text, size_t n) {
  std::string digits;
  bool ok = true;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
    if (digit(static_cast<unsigned char>(c)) < 0) ok = false;
    digits += c;
  }
  // Parity counts what is left without white space: "4 f" has two digits, so it is accepted as 4 *
  // 16 + 15 = 79.
  ok = ok && digits.size() % 2 == 0;
  varnok::DataBuffer out;
  out.appendChar('x');
  if (varnok::hexDecodeAppend(text, static_cast<uint32_t>(n), out) != ok)
    fuzz::fail("buffer decoder verdict");
  // The byte put in first must still be counted: "4 f" gives size 2, a refused text 1.
  const size_t want = 1 + (ok ? digits.size() / 2 : 0);
  if (out.getSize() != want) fuzz::fail("buffer decoder size");
  for (size_t i = 0; ok && i < digits.size() / 2; ++i) {
    const int v = digit(static_cast<unsigned char>(digits[2 * i])) * 16 +
                  digit(static_cast<unsigned char>(digits[2 * i + 1]));
    if (out.byteAt(static_cast<uint32_t>(1 + i)) != v) fuzz::fail("buffer decoder value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kIds[] = {_clsEncode::kHex, _clsEncode::kHexLower, _clsEncode::kFingerprint};
  fuzz::Input in(data, size);
  // The selector is skipped by hand, since codecTarget reads it again from data: 0xC1 runs both
  // checks, then a kHex round trip.
  if (size && (data[0] & 0x80)) checkStrictDecoder(in.chars() + 1, in.size() - 1);
  if (size && (data[0] & 0x40)) checkAppend(in.chars() + 1, in.size() - 1);
  return fuzz::codecTarget(kIds, sizeof kIds / sizeof kIds[0], data, size);
}
