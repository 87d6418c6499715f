// X25519 key agreement and Ed25519 signatures over Curve25519.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

// X25519 of 32-byte scalar and u-coordinate; the scalar is clamped on a copy
// and bit 255 of u is ignored.
void x25519ScalarMult(uint8_t out32[32], const uint8_t u32[32], const uint8_t scalar32[32]);

namespace x25519_detail {
// The ladder on an already clamped scalar, in each field form: five 51-bit
// limbs, and four 64-bit limbs (call only on a CPU with BMI2 and ADX).
void scalarMultPortable(uint8_t out32[32], const uint8_t u32[32], const uint8_t k[32]);
void scalarMultAdx(uint8_t out32[32], const uint8_t u32[32], const uint8_t k[32]);
}  // namespace x25519_detail
// Copies the private key to privateCopyOut and writes X25519(private, 9).
bool x25519PublicKey(const uint8_t* private32, uint8_t* public32Out, uint8_t* privateCopyOut);
// X25519(private, peer); false only when a pointer is null.
bool x25519SharedSecret(const uint8_t* private32, const uint8_t* peer32, uint8_t* secret32Out);

// Copies the seed to privateOut and writes the public key derived from it.
bool ed25519PublicFromSeed(const uint8_t* seed32, uint8_t* public32Out, uint8_t* privateOut);
// Signed message R || S || message; signedOut holds messageLength + 64 bytes.
// The 64-byte secret key is the seed and then the public key; the public key
// used is the one derived from the seed.
bool ed25519Sign(uint8_t* signedOut, uint64_t* signedLengthOut, const uint8_t* message, uint64_t messageLength,
                 const uint8_t* secretKey64);
// The 64-byte signature R || S. The public key hashed is the one derived
// from the seed; public32 is accepted for the callers' form and not trusted.
bool ed25519SignDetached(uint8_t* signature64Out, const uint8_t* message, size_t messageLength, const uint8_t* seed32,
                         const uint8_t* public32);
// Verifies a signed message. On success the message goes to messageOut and
// its length to messageLengthOut; on failure the length is -1 and messageOut
// (at least signedLength bytes) is zeroed.
bool ed25519Open(uint8_t* messageOut, int64_t* messageLengthOut, const uint8_t* signedMsg, uint64_t signedLength,
                 const uint8_t* public32);
bool ed25519VerifyDetached(const uint8_t* signature64, const uint8_t* message, size_t messageLength,
                           const uint8_t* public32);

}  // namespace varnok
