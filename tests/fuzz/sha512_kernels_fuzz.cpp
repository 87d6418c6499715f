// SHA-512's block compression: the SSSE3 and AVX2 message-schedule paths
// against the portable code, from a state taken from the input, over the
// input's whole blocks (odd and even counts, so the AVX2 pairs and a lone
// last block both run), in pieces whose block counts the input chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/cpu_ext.h"
#include "crypto/sha512.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using varnok::Sha512Blocks;
  namespace cpu = varnok::cpu;
  if (!cpu::hasBmi2()) return 0;
  fuzz::Input in(data, size);
  const size_t piece = 1 + in.take() % 9;
  if (in.size() < 64) return 0;
  uint64_t start[8];
  std::memcpy(start, in.data(), 64);
  const uint8_t* p = in.data() + 64;
  const size_t blocks = (in.size() - 64) / 128;
  uint64_t want[8], sse[8], avx[8];
  std::memcpy(want, start, 64);
  std::memcpy(sse, start, 64);
  std::memcpy(avx, start, 64);
  Sha512Blocks::compressPortable(want, p, blocks);
  const bool haveSse = __builtin_cpu_supports("ssse3");
  const bool haveAvx2 = cpu::hasAvx2();
  for (size_t off = 0; off < blocks; off += piece) {
    const size_t n = blocks - off < piece ? blocks - off : piece;
    if (haveSse) Sha512Blocks::compressVector(sse, p + 128 * off, n);
    if (haveAvx2) Sha512Blocks::compressAvx2(avx, p + 128 * off, n);
  }
  if (haveSse && std::memcmp(sse, want, 64) != 0) fuzz::fail("SHA-512 SSSE3 path differs");
  if (haveAvx2 && std::memcmp(avx, want, 64) != 0) fuzz::fail("SHA-512 AVX2 path differs");
  return 0;
}
