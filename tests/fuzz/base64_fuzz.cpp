// The base64 forms (standard, MIME lines, modified, URL-safe): arbitrary text decoded, and
// arbitrary bytes encoded and decoded back unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"

using varnok::_clsEncode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kIds[] = {_clsEncode::kBase64, _clsEncode::kBase64Mime, _clsEncode::kModBase64,
                             _clsEncode::kBase64Url};
  return fuzz::codecTarget(kIds, sizeof kIds / sizeof kIds[0], data, size);
}
