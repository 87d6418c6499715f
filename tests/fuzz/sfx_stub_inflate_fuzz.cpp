// The self-extractor stub's own inflate, compiled for the host, on any
// input into a bounded output buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include "../../tools/sfx_stub/inflate.c"
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<unsigned char> out(1 << 20);
  sfx_inflate(data, size, out.data(), out.size());
  return 0;
}
