// P-256 operations on fixed-size byte values, run by the named-curve
// engine (its P-256 field reduces by shifts).
#include "pubkey/p256.h"

#include <cstring>

#include "crypto/random.h"
#include "pubkey/ec_engine.h"

namespace varnok {
namespace p256 {

namespace {

// The curve is looked up on the first call only; initialising a local static is thread-safe in
// C++, so later calls just reuse the pointer.
const ec::CurveOps& ops() {
  static const ec::CurveOps* const curve = ec::curveOps(ec::curveByName("secp256r1"));
  return *curve;
}

Point fromResult(bool finite, const uint8_t xy[64]) {
  Point p;
  p.finite = finite;
  if (finite) {
    memcpy(p.xy, xy, 64);
  } else {
    // At infinity the engine's buffer may be unset, so the coordinates are zeroed instead of
    // copied.
    memset(p.xy, 0, 64);
  }
  return p;
}

}  // namespace

bool decodePoint(Point& out, const uint8_t* in, size_t n) {
  uint8_t xy[64];
  // out is written only after a successful decode.
  if (!in || !ops().decode(in, n, xy)) return false;
  out = fromResult(true, xy);
  return true;
}

bool encodePoint(uint8_t out[65], const Point& p) {
  if (!p.finite) return false;
  out[0] = 4;
  memcpy(out + 1, p.xy, 64);
  return true;
}

Point scalarMult(const Point& p, const uint8_t k[32]) {
  uint8_t xy[64];
  // Infinity times k is infinity, so the engine is not called for a point without coordinates.
  const bool finite = p.finite && ops().mul(p.xy, k, xy);
  return fromResult(finite, xy);
}

Point baseMult(const uint8_t k[32]) {
  uint8_t xy[64];
  const bool finite = ops().mulBase(k, xy);
  return fromResult(finite, xy);
}

bool ecdh(uint8_t secret32[32], const uint8_t priv32[32], const uint8_t* peer, size_t peerLen) {
  uint8_t q[64], xy[64];
  if (!secret32 || !priv32 || !peer || !ops().decode(peer, peerLen, q)) return false;
  // The range check has to precede the multiplication. A result at infinity also fails, since it
  // has no x-coordinate, and secret32 then stays unwritten.
  if (!ops().scalarInRange(priv32) || !ops().mul(q, priv32, xy)) return false;
  memcpy(secret32, xy, 32);
  return true;
}

bool ecdsaSign(uint8_t sig64[64], const uint8_t* digest, size_t digestLen, const uint8_t priv32[32]) {
  // A null digest is accepted only with length 0.
  if (!sig64 || !priv32 || (!digest && digestLen)) return false;
  const ec::RandomFn rng = [](uint8_t* out, size_t n) { return randomFill(n, out); };
  // r goes to the first 32 bytes of sig64 and s to the last 32. A failure of the random source is
  // passed on through the lambda's result.
  return ops().sign(priv32, digest, digestLen, rng, false, sig64, sig64 + 32);
}

bool ecdsaVerify(const uint8_t* digest, size_t digestLen, const uint8_t r[32], const uint8_t s[32],
                 const Point& pub) {
  if (!r || !s || (!digest && digestLen) || !pub.finite) return false;
  return ops().verify(pub.xy, digest, digestLen, r, s);
}

}  // namespace p256
}  // namespace varnok
