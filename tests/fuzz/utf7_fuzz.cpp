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
  // The encoder skips a leading byte-order mark, so the text is compared without it.
  varnok::DataBuffer expected;
  const bool bom = input.getSize() >= 2 && input.getData()[0] == 0xFF && input.getData()[1] == 0xFE;
  expected.append(input.getData() + (bom ? 2 : 0), input.getSize() - (bom ? 2 : 0));
  varnok::DataBuffer text, back;
  if (!varnok::utf7Encode(input, text)) return 0;
  if (!varnok::utf7Decode(text, back)) fuzz::fail("decoding own output");
  if (back.getSize() != expected.getSize() ||
      (expected.getSize() &&
       std::memcmp(back.getData(), expected.getData(), expected.getSize()) != 0))
    fuzz::fail("round trip changed the text");
  return 0;
}
