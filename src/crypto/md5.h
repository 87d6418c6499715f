// MD5 (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash_block.h"

namespace varnok {

class StringBuffer;

class _vnMd5 : public hashdetail::MdHash<_vnMd5, uint32_t, 4, 64, 16, false, 8> {
 public:
  // RFC 2289 fold: the two 8-byte halves of the digest XORed.
  void finalFold(uint8_t out[8]);
  // MD5 of the bytes of a text.
  void digestString(const StringBuffer& s, uint8_t out[kDigestLen]);
  void digestString(const char* s, uint8_t out[kDigestLen]);

  static void initState(uint32_t state[4]);
  // Compression of whole 64-byte blocks.
  static void compressBlocks(uint32_t state[4], const uint8_t* p, size_t blocks);
};

}  // namespace varnok
