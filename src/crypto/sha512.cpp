/*
 * Runs the SHA-512 compression over whole 128-byte blocks and supplies the starting states of
 * SHA-512 and SHA-384, which share that compression. compressBlocks picks one implementation from
 * the CPU's features on its first call and sends every call through it; compressPortable is the
 * choice that needs no CPU extension.
 */
#include "crypto/sha512.h"

#include <cstring>

#include "crypto/cpu_ext.h"
#include "crypto/sha2_rounds.h"
#include "crypto/sha512_impl.h"

namespace varnok {
namespace {

using hashdetail::load64be;
using hashdetail::rotr64;
using sha512_detail::kK;

constexpr uint64_t kIv512[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

constexpr uint64_t kIv384[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL,
};

}  // namespace

void Sha512Blocks::compressPortable(uint64_t state[8], const uint8_t* p, size_t blocks) {
  // Loaded once, before the loop: a to h carry the chaining value from block to block, so
  // feedForward has to leave the new state in them as well as in state.
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (; blocks != 0; --blocks, p += 128) {
    uint64_t wk[80];
    SHA2_SCHEDULE_BLOCK(wk, 80, S512_LOAD, kK, S512_SSIG0, S512_SSIG1)
    const uint64_t* cur = wk;
    uint64_t bc = b ^ c;
    SHA2_EIGHT(S512_ROUND_WK, SHA2_NO_W, 0)
    SHA2_EIGHT(S512_ROUND_WK, SHA2_NO_W, 8)
    SHA2_EIGHT(S512_ROUND_WK, SHA2_NO_W, 16)
    SHA2_EIGHT(S512_ROUND_WK, SHA2_NO_W, 24)
    SHA2_EIGHT(S512_ROUND_WK, SHA2_NO_W, 32)
    SHA2_EIGHT(S512_ROUND_WK, SHA2_NO_W, 40)
    SHA2_EIGHT(S512_ROUND_WK, SHA2_NO_W, 48)
    SHA2_EIGHT(S512_ROUND_WK, SHA2_NO_W, 56)
    SHA2_EIGHT(S512_ROUND_WK, SHA2_NO_W, 64)
    SHA2_EIGHT(S512_ROUND_WK, SHA2_NO_W, 72)
    hashdetail::feedForward(state, a, b, c, d, e, f, g, h);
  }
}

namespace {

using CompressFn = void (*)(uint64_t*, const uint8_t*, size_t);

// BMI2 is tested first because both vector builds need it: a CPU with SSSE3 but no BMI2 gets the
// portable build.
CompressFn chooseCompress() {
  if (!cpu::hasBmi2()) return &Sha512Blocks::compressPortable;
  if (cpu::hasAvx2()) return &Sha512Blocks::compressAvx2;
  return __builtin_cpu_supports("ssse3") ? &Sha512Blocks::compressVector
                                         : &Sha512Blocks::compressPortable;
}

}  // namespace

void Sha512Blocks::compressBlocks(uint64_t state[8], const uint8_t* p, size_t blocks) {
  // The static is initialised once, even when several threads make the first call together.
  static const CompressFn fn = chooseCompress();
  fn(state, p, blocks);
}

void Sha512Hash::initState(uint64_t state[8]) {
  std::memcpy(state, kIv512, sizeof kIv512);
}
void Sha384Hash::initState(uint64_t state[8]) {
  std::memcpy(state, kIv384, sizeof kIv384);
}

}  // namespace varnok
