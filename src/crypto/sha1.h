// SHA-1 (FIPS 180-4), with an SHA-NI path chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash_block.h"

namespace varnok {

class DataBuffer;

class _vnSha1 : public hashdetail::MdHash<_vnSha1, uint32_t, 5, 64, 20, true, 8> {
 public:
  // RFC 2289 fold: words 0, 2 and 4 XORed, then words 1 and 3 XORed, each
  // written least significant byte first.
  void finalFold(uint8_t out[8]);

  // Appends the 20-byte SHA-1 of a buffer; false when the output cannot grow.
  static bool hashDbToDb(const DataBuffer& in, DataBuffer& out);
  // The SHA-1 of a buffer's bytes into 20 bytes.
  static void hashDb(const DataBuffer& in, uint8_t out[kDigestLen]);

  static void initState(uint32_t state[5]);
  // Compression of whole blocks by the fastest path the CPU allows.
  static void compressBlocks(uint32_t state[5], const uint8_t* p, size_t blocks);
  // The two paths, for tests that compare them.
  static void compressPortable(uint32_t state[5], const uint8_t* p, size_t blocks);
  static void compressShaNi(uint32_t state[5], const uint8_t* p, size_t blocks);
  static bool shaNiAvailable();
};

}  // namespace varnok
