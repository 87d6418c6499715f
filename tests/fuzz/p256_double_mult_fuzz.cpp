// The P-256 multiplications two ways each, for any scalars from the input:
// - k G by the signing comb (mixed Jacobian additions, masked special cases)
//   against the windowed multiplication of the generator as a point, with k
//   taken as given or as n - k (so the top windows near n are reached);
// - u1 G + u2 Q by the interleaved double multiplication of verification
//   (the generator first) against two windowed multiplications and a
//   complete addition (Q first), Q = q G;
// - a signature made with a given nonce verifies, and fails for another
//   digest.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_util.h"
#include "pubkey/ec_engine.h"

namespace {

using varnok::ec::CurveOps;

const CurveOps& curve() {
  static const CurveOps* const ops = varnok::ec::curveOps(varnok::ec::curveByName("secp256r1"));
  return *ops;
}

// n - k modulo 2^256 (big-endian).
void orderMinus(uint8_t k[32]) {
  static const uint8_t n[32] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                                0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                                0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const int v = n[i] - k[i] - borrow;
    k[i] = static_cast<uint8_t>(v);
    borrow = v < 0;
  }
}

void take32(fuzz::Input& in, uint8_t out[32]) {
  for (int i = 0; i < 32; ++i) out[i] = in.take();
}

bool samePoint(bool okA, const uint8_t* a, bool okB, const uint8_t* b) {
  return okA == okB && (!okA || std::memcmp(a, b, 64) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t mode = in.take();
  uint8_t k[32], u1[32], u2[32], q[32];
  take32(in, k);
  take32(in, u1);
  take32(in, u2);
  take32(in, q);
  if (mode & 1) orderMinus(k);
  if (mode & 2) orderMinus(u1);
  if (mode & 4) orderMinus(u2);
  const CurveOps& ops = curve();
  uint8_t one[32] = {};
  one[31] = 1;
  uint8_t g[64], a[64], b[64];
  ops.mulBase(one, g);

  const bool combOk = ops.mulBase(k, a);
  const bool windowOk = ops.mul(g, k, b);
  if (!samePoint(combOk, a, windowOk, b)) fuzz::fail("the comb and the windowed multiplication differ");

  uint8_t qxy[64];
  if (!ops.mulBase(q, qxy)) return 0;
  const bool doubleOk = ops.mulAdd(g, u1, qxy, u2, a);
  const bool separateOk = ops.mulAdd(qxy, u2, g, u1, b);
  if (!samePoint(doubleOk, a, separateOk, b)) fuzz::fail("the double multiplication differs");

  // q as the private key, k as the nonce, u1 as the digest.
  uint8_t r[32], s[32];
  if (ops.scalarInRange(q) && ops.signWithNonce(q, u1, 32, k, false, r, s)) {
    if (!ops.verify(qxy, u1, 32, r, s)) fuzz::fail("a signature does not verify");
    u1[mode % 32] ^= 0x40;
    if (ops.verify(qxy, u1, 32, r, s)) fuzz::fail("a signature verifies for another digest");
  }
  return 0;
}
