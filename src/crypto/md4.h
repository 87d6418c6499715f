// MD4 (RFC 1320).
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash_block.h"

namespace varnok {

class DataBuffer;
class XString;

class _vnMd4 : public hashdetail::MdHash<_vnMd4, uint32_t, 4, 64, 16, false, 8> {
 public:
  // RFC 2289 fold: the two 8-byte halves of the digest XORed.
  void finalFold(uint8_t out[8]);
  // Appends the MD4 of the text's UTF-16LE bytes (the NT password hash);
  // false when the output cannot grow.
  bool digestUtf16Le(XString& text, DataBuffer& out);

  static void initState(uint32_t state[4]);
  static void compressBlocks(uint32_t state[4], const uint8_t* p, size_t blocks);
};

}  // namespace varnok
