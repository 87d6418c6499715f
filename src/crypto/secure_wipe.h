// Wiping of key material in a way the optimiser cannot drop: the one helper
// for every key, pad, state and scratch buffer of the crypto code.
#pragma once

#include <cstddef>
#include <cstring>

namespace varnok {

// A plain memset (fast, vectorised) followed by a barrier that tells the
// compiler the zeroed memory is read, so the stores are never removed as dead.
// An empty range may come with a null pointer, which memset must not see.
inline void secureWipe(void* p, size_t n) {
  if (n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace varnok
