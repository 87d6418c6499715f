// Quoted-printable: arbitrary text decoded, and arbitrary bytes encoded and
// decoded back unchanged.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"

using varnok::_clsEncode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kIds[] = {_clsEncode::kQp};
  return fuzz::codecTarget(kIds, sizeof kIds / sizeof kIds[0], data, size);
}
