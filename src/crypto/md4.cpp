#include "crypto/md4.h"

#include <bit>
#include <cstring>

#include "core/data_buffer.h"
#include "core/xstring.h"

namespace varnok {
namespace {

using hashdetail::load32le;
using hashdetail::rotl32;

#define MD4_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD4_G(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD4_STEP(f, a, b, c, d, w, k, s) a = rotl32(a + f(b, c, d) + (w) + (uint32_t)(k), s);

#define MD4_R1(a, b, c, d, i)                  \
  MD4_STEP(MD4_F, a, b, c, d, x[i], 0, 3)      \
  MD4_STEP(MD4_F, d, a, b, c, x[i + 1], 0, 7)  \
  MD4_STEP(MD4_F, c, d, a, b, x[i + 2], 0, 11) \
  MD4_STEP(MD4_F, b, c, d, a, x[i + 3], 0, 19)
#define MD4_R2(a, b, c, d, i)                          \
  MD4_STEP(MD4_G, a, b, c, d, x[i], 0x5a827999, 3)     \
  MD4_STEP(MD4_G, d, a, b, c, x[i + 4], 0x5a827999, 5) \
  MD4_STEP(MD4_G, c, d, a, b, x[i + 8], 0x5a827999, 9) \
  MD4_STEP(MD4_G, b, c, d, a, x[i + 12], 0x5a827999, 13)
#define MD4_R3(a, b, c, d, i)                           \
  MD4_STEP(MD4_H, a, b, c, d, x[i], 0x6ed9eba1, 3)      \
  MD4_STEP(MD4_H, d, a, b, c, x[i + 8], 0x6ed9eba1, 9)  \
  MD4_STEP(MD4_H, c, d, a, b, x[i + 4], 0x6ed9eba1, 11) \
  MD4_STEP(MD4_H, b, c, d, a, x[i + 12], 0x6ed9eba1, 15)

}  // namespace

void _vnMd4::initState(uint32_t state[4]) {
  std::memcpy(state, hashdetail::kMdIv, 16);
}

void _vnMd4::compressBlocks(uint32_t state[4], const uint8_t* p, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32le(p + 4 * i);
    MD4_R1(a, b, c, d, 0)
    MD4_R1(a, b, c, d, 4)
    MD4_R1(a, b, c, d, 8)
    MD4_R1(a, b, c, d, 12)
    MD4_R2(a, b, c, d, 0)
    MD4_R2(a, b, c, d, 1)
    MD4_R2(a, b, c, d, 2)
    MD4_R2(a, b, c, d, 3)
    MD4_R3(a, b, c, d, 0)
    MD4_R3(a, b, c, d, 2)
    MD4_R3(a, b, c, d, 1)
    MD4_R3(a, b, c, d, 3)
    hashdetail::feedForward(state, a, b, c, d);
  }
}

void _vnMd4::finalFold(uint8_t out[8]) {
  uint8_t d[kDigestLen];
  final(d);
  hashdetail::foldHalves(d, out);
}

bool _vnMd4::digestUtf16Le(XString& text, DataBuffer& out) {
  const uint16_t* units = text.getUtf16();
  const uint32_t bytes = text.getSizeUtf16();
  initialize();
  if constexpr (std::endian::native == std::endian::little) {
    update(units, bytes);
  } else {
    for (uint32_t i = 0; i < bytes / 2; ++i) {
      const uint8_t le[2] = {static_cast<uint8_t>(units[i]), static_cast<uint8_t>(units[i] >> 8)};
      update(le, 2);
    }
  }
  uint8_t digest[kDigestLen];
  final(digest);
  return out.append(digest, kDigestLen);
}

}  // namespace varnok
