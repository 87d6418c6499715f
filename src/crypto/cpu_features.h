// Run-time CPU feature detection for the accelerated crypto paths.
// Setting VARNOK_NO_CPU_EXT=1 in the environment forces every portable path;
// the variable is read once, on first use, so tests can run both sides.
#pragma once

namespace varnok::cpu {

bool extensionsDisabled();  // VARNOK_NO_CPU_EXT=1 was set at first use
bool hasAesNi();            // AES-NI (and SSE4.1/SSSE3, which its code uses)
bool hasPclmul();           // PCLMULQDQ (and SSSE3 for byte swaps)
bool hasAvx2();             // AVX2

}  // namespace varnok::cpu
