// ISO 8601 timestamps ("2024-02-29T23:59:60.5+05:30" and the shortened forms)
// read into a date, which is then written back in every form it offers.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "text/cls_date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::dateTarget(&varnok::ClsDateTime::SetFromTimestamp, data, size);
}
