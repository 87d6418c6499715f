/*
 * Compresses 64-byte blocks for SHA-256 and SHA-224, in portable C++ or through SHA-NI, as decided
 * on the first call of compressBlocks. Both hash classes inherit that compression and supply their
 * own starting state. The rounds come from the shared SHA-2 macros, to which this code gives the
 * 32-bit word type, sigmas and constants.
 */
#include "crypto/sha256.h"

#include <cstring>

#include "crypto/cpu_ext.h"
#include "crypto/sha256_impl.h"
#include "crypto/sha2_rounds.h"

namespace varnok {
namespace {

using hashdetail::load32be;
using hashdetail::rotr32;
using sha256_detail::kK;

constexpr uint32_t kIv256[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr uint32_t kIv224[8] = {
    0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939, 0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4,
};

#define S256_BSIG0(x) (rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22))
#define S256_BSIG1(x) (rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25))
#define S256_SSIG0(x) (rotr32(x, 7) ^ rotr32(x, 18) ^ ((x) >> 3))
#define S256_SSIG1(x) (rotr32(x, 17) ^ rotr32(x, 19) ^ ((x) >> 10))
#define S256_LOAD(i) load32be(p + 4 * (i))
// wk takes the place of the constant table because its entries already include the constants; the
// separate W argument is then 0.
#define S256_ROUND(a, b, c, d, e, f, g, h, i, W) \
  SHA2_ROUND(uint32_t, S256_BSIG0, S256_BSIG1, wk, a, b, c, d, e, f, g, h, i, W)

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);

CompressFn chooseCompress() {
  return cpu::hasShaNi() ? &Sha256Blocks::compressShaNi : &Sha256Blocks::compressPortable;
}

}  // namespace

void Sha256Blocks::compressPortable(uint32_t state[8], const uint8_t* p, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t wk[64];
    // The constants go in only after all 64 words are expanded, since the recurrence needs the
    // plain words.
    SHA2_SCHEDULE_BLOCK(wk, 64, S256_LOAD, kK, S256_SSIG0, S256_SSIG1)
    uint32_t bc = b ^ c;
    // Each group of eight rounds returns the names a to h to their places, so eight identical
    // groups make the 64 rounds.
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 0)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 8)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 16)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 24)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 32)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 40)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 48)
    SHA2_EIGHT(S256_ROUND, SHA2_NO_W, 56)
    hashdetail::feedForward(state, a, b, c, d, e, f, g, h);
  }
}

bool Sha256Blocks::shaNiAvailable() {
  return cpu::hasShaNi();
}

void Sha256Blocks::compressBlocks(uint32_t state[8], const uint8_t* p, size_t blocks) {
  // The CPU is queried once, on first use; compressShaNi would fault on a processor without the
  // extensions.
  static const CompressFn fn = chooseCompress();
  fn(state, p, blocks);
}

void Sha256Hash::initState(uint32_t state[8]) {
  std::memcpy(state, kIv256, sizeof kIv256);
}
void Sha224Hash::initState(uint32_t state[8]) {
  std::memcpy(state, kIv224, sizeof kIv224);
}

void sha256OfBytes(const void* data, size_t n, uint8_t out[32]) {
  Sha256Hash h;
  // All input is fed before out is written. sha256TreeCombine relies on this order: for the first
  // pair of a level, out is the start of data.
  h.update(data, n);
  h.final(out);
}

}  // namespace varnok
