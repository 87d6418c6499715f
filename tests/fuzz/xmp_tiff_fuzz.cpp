// TIFF files: the XMP packets found, parsed and rendered, and the file written back with
// them, one removed and one added.
#include <cstddef>
#include <cstdint>

#include "xmp_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::xmpRoundTrip(data, size, "tif");
  return 0;
}
