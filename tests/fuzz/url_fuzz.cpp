// URL (percent) encoding in each of its forms: arbitrary text decoded, and arbitrary bytes
// encoded and decoded back unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"

using varnok::_clsEncode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kIds[] = {_clsEncode::kUrl, _clsEncode::kUrlRfc1738, _clsEncode::kUrlRfc2396,
                             _clsEncode::kUrlRfc3986, _clsEncode::kUrlOauth};
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  const int id = kIds[(sel >> 1) % 5];
  if ((sel & 1) == 0) {
    fuzz::decodeText(id, in.chars(), in.size());
    return 0;
  }
  fuzz::roundTrip(id, in.data(), in.size());
  return 0;
}
