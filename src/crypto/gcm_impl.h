// Internal entry point of the one-pass AES-NI + PCLMULQDQ GCM code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/ghash.h"

namespace varnok::gcm_detail {

// Encrypts or decrypts the whole groups of eight blocks among `blocks` in
// counter mode (32-bit counter) and folds their ciphertext into the GHASH
// value y. Returns the number of blocks done (a multiple of eight); the
// counter block is left at the next unused value. Call only when the CPU has
// AES-NI and PCLMULQDQ; rk are the AES round keys, powers H^1 .. H^8.
size_t aesniClmulGroups(const uint8_t* rk, int rounds, const ghash_detail::U128 powers[8],
                        ghash_detail::U128& y, uint8_t counter[16], const uint8_t* in, uint8_t* out,
                        size_t blocks, bool encrypting);
// The same in the legacy SSE encodings, which aesniClmulGroups uses when the
// CPU has no AVX (callable directly, for the tests).
size_t aesniClmulGroupsSse(const uint8_t* rk, int rounds, const ghash_detail::U128 powers[8],
                           ghash_detail::U128& y, uint8_t counter[16], const uint8_t* in,
                           uint8_t* out, size_t blocks, bool encrypting);

}  // namespace varnok::gcm_detail
