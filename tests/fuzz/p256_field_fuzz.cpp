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

// v mod p for v below 2^256 (at most one subtraction is needed, as 2^256 < 2p).
void belowP(uint64_t v[4]) {
  uint64_t d[4], borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned __int128 x = (unsigned __int128)v[i] - kP[i] - borrow;
    d[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  if (!borrow) std::memcpy(v, d, sizeof d);
}

// The value below 2p in five words reduced below p.
void reduce(uint64_t t[5]) {
  uint64_t v[4] = {t[0], t[1], t[2], t[3]};
  if (t[4]) {
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned __int128 x = (unsigned __int128)v[i] - kP[i] - borrow;
      v[i] = static_cast<uint64_t>(x);
      borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
  } else {
    belowP(v);
  }
  std::memcpy(t, v, sizeof v);
  t[4] = 0;
}

const uint64_t kN[4] = {0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, ~0ULL, 0xffffffff00000000ULL};

// a - b (+ m when negative) or a + b (- m when not below m), words by hand.
void refAddSub(const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t* sum, uint64_t* diff) {
  unsigned __int128 c = 0;
  uint64_t s[5];
  for (int i = 0; i < 4; ++i) {
    c += (unsigned __int128)a[i] + b[i];
    s[i] = static_cast<uint64_t>(c);
    c >>= 64;
  }
  s[4] = static_cast<uint64_t>(c);
  uint64_t d[4], borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned __int128 x = (unsigned __int128)s[i] - m[i] - borrow;
    d[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  const bool below = s[4] < borrow;
  for (int i = 0; i < 4; ++i) sum[i] = below ? s[i] : d[i];
  borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned __int128 x = (unsigned __int128)a[i] - b[i] - borrow;
    diff[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  if (borrow) {
    c = 0;
    for (int i = 0; i < 4; ++i) {
      c += (unsigned __int128)diff[i] + m[i];
      diff[i] = static_cast<uint64_t>(c);
      c >>= 64;
    }
  }
}

// v mod n for v below p (below 2n, so one subtraction).
void belowN(uint64_t v[4]) {
  uint64_t d[4], borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned __int128 x = (unsigned __int128)v[i] - kN[i] - borrow;
    d[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  if (!borrow) std::memcpy(v, d, sizeof d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t a[4] = {}, b[4] = {};
  uint8_t buf[64] = {};
  std::memcpy(buf, data, size < 64 ? size : 64);
  std::memcpy(a, buf, 32);
  std::memcpy(b, buf + 32, 32);
  belowP(a);
  belowP(b);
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
      belowN(a);
      belowN(b);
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
