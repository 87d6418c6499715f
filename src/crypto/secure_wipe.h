// Wiping of key material in a way the optimiser cannot drop.
#pragma once

#include <cstddef>

namespace varnok {

inline void secureWipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

}  // namespace varnok
