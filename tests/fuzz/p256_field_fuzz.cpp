// The P-256 field product and square in assembly against the C forms (the
// portable path), on operands below p from the input: the same five words
// (below 2p), and the square equal to the product of a value with itself
// once reduced. The four-word sum and difference modulo p and modulo n
// against plain 128-bit arithmetic.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_util.h"
#include "pubkey/p256_field.h"

namespace {

const uint64_t kP[4] = {~0ULL, 0xffffffffULL, 0, 0xffffffff00000001ULL};
const uint64_t kN[4] = {0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, ~0ULL, 0xffffffff00000000ULL};

// d = a - b on four words; the borrow out.
uint64_t subWords(const uint64_t* a, const uint64_t* b, uint64_t* d) {
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned __int128 x = (unsigned __int128)a[i] - b[i] - borrow;
    d[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  return borrow;
}

// d = a + b on four words; the carry out.
uint64_t addWords(const uint64_t* a, const uint64_t* b, uint64_t* d) {
  unsigned __int128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += (unsigned __int128)a[i] + b[i];
    d[i] = static_cast<uint64_t>(c);
    c >>= 64;
  }
  return static_cast<uint64_t>(c);
}

// v mod m for v below 2m (one subtraction at most).
void reduceBelow(uint64_t v[4], const uint64_t m[4]) {
  uint64_t d[4];
  if (!subWords(v, m, d)) std::memcpy(v, d, sizeof d);
}

// The value below 2p in five words reduced below p (with t[4] set, t - p
// drops the top word's 2^256 in the borrow).
void reduce(uint64_t t[5]) {
  uint64_t d[4];
  const uint64_t borrow = subWords(t, kP, d);
  if (t[4] || !borrow) std::memcpy(t, d, sizeof d);
  t[4] = 0;
}

// a + b and a - b modulo m, word by word.
void refAddSub(const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t* sum, uint64_t* diff) {
  uint64_t s[4], d[4];
  const uint64_t top = addWords(a, b, s);
  const uint64_t borrow = subWords(s, m, d);
  std::memcpy(sum, top || !borrow ? d : s, sizeof s);
  if (subWords(a, b, diff)) addWords(diff, m, diff);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t a[4] = {}, b[4] = {};
  uint8_t buf[64] = {};
  std::memcpy(buf, data, size < 64 ? size : 64);
  std::memcpy(a, buf, 32);
  std::memcpy(b, buf + 32, 32);
  reduceBelow(a, kP);  // 2^256 < 2p
  reduceBelow(b, kP);
  uint64_t x[5], y[5];
  varnok::ec::p256f::mulPortable(x, a, b);
  varnok::ec::p256f::mul(y, a, b);
  if (std::memcmp(x, y, sizeof x) != 0) fuzz::fail("P-256 product forms differ");
  varnok::ec::p256f::sqrPortable(x, a);
  varnok::ec::p256f::sqr(y, a);
  if (std::memcmp(x, y, sizeof x) != 0) fuzz::fail("P-256 square forms differ");
  varnok::ec::p256f::mul(x, a, a);
  reduce(x);
  reduce(y);
  if (std::memcmp(x, y, sizeof x) != 0) fuzz::fail("P-256 square differs from the product");
#if VN_P256F_HAVE_MOD_ASM
  for (const uint64_t* m : {kP, kN}) {
    if (m == kN) {
      reduceBelow(a, kN);  // p < 2n
      reduceBelow(b, kN);
    }
    uint64_t s1[4], d1[4], s2[4], d2[4];
    refAddSub(a, b, m, s1, d1);
    varnok::ec::p256f::addMod(s2, a, b, m);
    varnok::ec::p256f::subMod(d2, a, b, m);
    if (std::memcmp(s1, s2, sizeof s1) != 0) fuzz::fail("four-word sum differs");
    if (std::memcmp(d1, d2, sizeof d1) != 0) fuzz::fail("four-word difference differs");
  }
#endif
  return 0;
}
