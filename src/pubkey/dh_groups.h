// The published MODP primes used by Diffie-Hellman.
#pragma once

namespace varnok {

// Upper-case hexadecimal of the MODP prime of 768, 1024, 1536, 2048, 3072,
// 4096, 6144 or 8192 bits; null for any other size.
const char* modpPrimeHex(int bits);

}  // namespace varnok
