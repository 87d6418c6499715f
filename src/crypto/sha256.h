// SHA-224 and SHA-256 (FIPS 180-4), with an SHA-NI path chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash_block.h"

namespace varnok {

struct Sha256Blocks {
  // Compression of whole blocks by the fastest path the CPU allows.
  static void compressBlocks(uint32_t state[8], const uint8_t* p, size_t blocks);
  // The two paths, for tests that compare them.
  static void compressPortable(uint32_t state[8], const uint8_t* p, size_t blocks);
  static void compressShaNi(uint32_t state[8], const uint8_t* p, size_t blocks);
  static bool shaNiAvailable();
};

class Sha256Hash : public hashdetail::MdHash<Sha256Hash, uint32_t, 8, 64, 32, true, 8>,
                   public Sha256Blocks {
 public:
  static void initState(uint32_t state[8]);
};

class Sha224Hash : public hashdetail::MdHash<Sha224Hash, uint32_t, 8, 64, 28, true, 8>,
                   public Sha256Blocks {
 public:
  static void initState(uint32_t state[8]);
};

// SHA-256 of n bytes into 32 bytes.
void sha256OfBytes(const void* data, size_t n, uint8_t out[32]);

}  // namespace varnok
