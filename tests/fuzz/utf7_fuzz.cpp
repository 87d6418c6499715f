// UTF-7 (RFC 2152): arbitrary text decoded to UTF-16, and arbitrary UTF-16 encoded and
// decoded back unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "text/utf7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::utf7Target(&varnok::utf7Encode, &varnok::utf7Decode, data, size);
}
