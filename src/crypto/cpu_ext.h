// Run-time choice of CPU-specific code paths (SHA-NI, PCLMUL, AES-NI, AVX2, BMI).
// Setting the environment variable VARNOK_NO_CPU_EXT to anything but "" or "0"
// forces the portable paths; it is read once, at the first query.
#pragma once

namespace varnok::cpu {

// False when VARNOK_NO_CPU_EXT asks for the portable paths.
bool extensionsAllowed();

// Each is true only when the CPU has the feature and extensions are allowed.
bool hasShaNi();   // SHA extensions with SSSE3 and SSE4.1
bool hasPclmul();  // carry-less multiply with SSE4.1
bool hasAesNi();   // AES round instructions with SSSE3 and SSE4.1
bool hasAvx();
bool hasAvx2();
bool hasBmi1();
bool hasBmi2();
bool hasAdx();

}  // namespace varnok::cpu
