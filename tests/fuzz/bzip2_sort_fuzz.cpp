// The block sort against its prefix-doubling reference on blocks built from
// the input: as given, repeated whole (equal rotations), repeated with one
// byte changed (long repeats that are not periodic), or with each byte
// stretched into a run. Both must give the same order, so the same BWT and
// origin pointer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compress/bzip2_block_sort.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned mode = data[0] & 3, times = 1 + data[1] % 64;
  std::vector<unsigned char> unit(data + 2, data + size);
  std::vector<unsigned char> block;
  switch (mode) {
    case 0:
      block = unit;
      break;
    case 1:
    case 2:
      for (unsigned k = 0; k < times; ++k) block.insert(block.end(), unit.begin(), unit.end());
      if (mode == 2 && !block.empty()) block[(block.size() / 2 + times % 3) % block.size()] ^= 1;
      break;
    default:
      for (unsigned char c : unit) block.insert(block.end(), 1 + (c & 15) * times % 97, c >> 4);
      break;
  }
  if (block.size() > 30000) block.resize(30000);
  const uint32_t n = static_cast<uint32_t>(block.size());
  std::vector<uint32_t> fast(n + 1, 0), reference(n + 1, 0);
  bzip2::sortRotations(block.data(), n, fast.data());
  bzip2::sortRotationsByDoubling(block.data(), n, reference.data());
  if (fast != reference) abort();
  return 0;
}
