// State of one ChaCha20-Poly1305 run (RFC 8439): the Poly1305 authenticator
// and the lengths it closes with.
#pragma once

#include <cstdint>

#include "crypto/poly1305.h"

namespace varnok {

struct AeadState {
  _vnPoly1305 poly;
  uint64_t aadLen = 0;
  uint64_t textLen = 0;
};

}  // namespace varnok
