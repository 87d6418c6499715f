// The NIST P-256 curve in fixed-size byte form over the named-curve engine:
// point decoding, constant-time scalar multiplication, ECDH and ECDSA.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {
namespace p256 {

// An affine point as X || Y (32 big-endian bytes each); not finite for
// the point at infinity.
struct Point {
  uint8_t xy[64];
  bool finite;
};

// SEC 1 encoding, uncompressed (04 X Y) or compressed (02/03 X). Refuses
// coordinates not below p and points not on the curve.
bool decodePoint(Point& out, const uint8_t* in, size_t n);
// 65-byte uncompressed encoding; false for the point at infinity.
bool encodePoint(uint8_t out[65], const Point& p);

// k * P in constant time with respect to k (32 big-endian bytes).
Point scalarMult(const Point& p, const uint8_t k[32]);
Point baseMult(const uint8_t k[32]);

// The x-coordinate of priv * peer. False when the peer point does not
// decode, or the private key is zero or not below n.
bool ecdh(uint8_t secret32[32], const uint8_t priv32[32], const uint8_t* peer, size_t peerLen);

// ECDSA signature r || s (32 big-endian bytes each) over a digest, cut to
// the 256 bits of n when longer, with a uniform random nonce below n.
bool ecdsaSign(uint8_t sig64[64], const uint8_t* digest, size_t digestLen, const uint8_t priv32[32]);

// ECDSA verification of r and s (32 big-endian bytes each) over a digest,
// cut to the 256 bits of n when it is longer.
bool ecdsaVerify(const uint8_t* digest, size_t digestLen, const uint8_t r[32], const uint8_t s[32],
                 const Point& pub);

}  // namespace p256
}  // namespace varnok
