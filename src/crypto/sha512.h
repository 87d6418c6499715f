// SHA-384 and SHA-512 (FIPS 180-4).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash_block.h"

namespace varnok {

struct Sha512Blocks {
  // Compression of whole 128-byte blocks by the fastest path the CPU allows.
  static void compressBlocks(uint64_t state[8], const uint8_t* p, size_t blocks);
  static void compressPortable(uint64_t state[8], const uint8_t* p, size_t blocks);
  // The message schedule in SSE registers apart from the rounds, which use
  // the BMI2 rotate; for CPUs with SSSE3 and BMI2.
  static void compressVector(uint64_t state[8], const uint8_t* p, size_t blocks);
  // The same with one AVX2 schedule for two blocks; for CPUs with AVX2 and BMI2.
  static void compressAvx2(uint64_t state[8], const uint8_t* p, size_t blocks);
};

class Sha512Hash : public hashdetail::MdHash<Sha512Hash, uint64_t, 8, 128, 64, true, 16>,
                   public Sha512Blocks {
 public:
  static void initState(uint64_t state[8]);
};

class Sha384Hash : public hashdetail::MdHash<Sha384Hash, uint64_t, 8, 128, 48, true, 16>,
                   public Sha512Blocks {
 public:
  static void initState(uint64_t state[8]);
};

}  // namespace varnok
