// RIPEMD-128, RIPEMD-160, RIPEMD-256 and RIPEMD-320 (Dobbertin, Bosselaers, Preneel).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash_block.h"

namespace varnok {

// The class passes itself to its base, which can then reach the two static functions without
// virtual calls. The 4 must match the state arrays below, and 64 the stride of compressBlocks.
class Ripemd128 : public hashdetail::MdHash<Ripemd128, uint32_t, 4, 64, 16, false, 8> {
 public:
  static void initState(uint32_t state[4]);
  // Updates state in place from blocks * 64 bytes at p; zero blocks leave it unchanged.
  static void compressBlocks(uint32_t state[4], const uint8_t* p, size_t blocks);
};

class Ripemd160 : public hashdetail::MdHash<Ripemd160, uint32_t, 5, 64, 20, false, 8> {
 public:
  static void initState(uint32_t state[5]);
  static void compressBlocks(uint32_t state[5], const uint8_t* p, size_t blocks);
};

class Ripemd256 : public hashdetail::MdHash<Ripemd256, uint32_t, 8, 64, 32, false, 8> {
 public:
  static void initState(uint32_t state[8]);
  static void compressBlocks(uint32_t state[8], const uint8_t* p, size_t blocks);
};

// Ten state words, two lines of five, give the 40-byte digest.
class Ripemd320 : public hashdetail::MdHash<Ripemd320, uint32_t, 10, 64, 40, false, 8> {
 public:
  static void initState(uint32_t state[10]);
  static void compressBlocks(uint32_t state[10], const uint8_t* p, size_t blocks);
};

}  // namespace varnok
