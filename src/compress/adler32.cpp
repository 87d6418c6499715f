#include "compress/adler32.h"

namespace varnok {

namespace {
constexpr uint32_t kBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before the reduction.
constexpr size_t kMaxRun = 5552;
}  // namespace

uint32_t adler32Update(uint32_t adler, const unsigned char* p, size_t n) {
  uint32_t a = adler & 0xffff;
  uint32_t b = adler >> 16;
  while (n > 0) {
    size_t run = n < kMaxRun ? n : kMaxRun;
    n -= run;
    // Eight bytes per pass: b gains 8a plus the weighted bytes.
    while (run >= 8) {
      uint32_t s0 = a + p[0];
      uint32_t s1 = s0 + p[1];
      uint32_t s2 = s1 + p[2];
      uint32_t s3 = s2 + p[3];
      uint32_t s4 = s3 + p[4];
      uint32_t s5 = s4 + p[5];
      uint32_t s6 = s5 + p[6];
      uint32_t s7 = s6 + p[7];
      b += s0 + s1 + s2 + s3 + s4 + s5 + s6 + s7;
      a = s7;
      p += 8;
      run -= 8;
    }
    while (run-- > 0) {
      a += *p++;
      b += a;
    }
    a %= kBase;
    b %= kBase;
  }
  return (b << 16) | a;
}

}  // namespace varnok
