// UTF-7 (RFC 2152): arbitrary text decoded to UTF-16, and arbitrary UTF-16 encoded and
// decoded back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/data_buffer.h"
#include "fuzz_util.h"
#include "text/utf7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  varnok::DataBuffer input;
  input.append(in.data(), in.size());
  if ((sel & 1) == 0) {
    varnok::DataBuffer utf16;
    varnok::utf7Decode(input, utf16);
    return 0;
  }
  if (input.getSize() % 2 != 0) input.shorten(1);
  varnok::DataBuffer text, back;
  if (!varnok::utf7Encode(input, text)) return 0;
  if (!varnok::utf7Decode(text, back)) fuzz::fail("decoding own output");
  if (back.getSize() != input.getSize() ||
      (input.getSize() && std::memcmp(back.getData(), input.getData(), input.getSize()) != 0))
    fuzz::fail("round trip changed the text");
  return 0;
}
