// RFC 822 dates ("Tue, 15 Nov 1994 08:12:31 GMT" and the variants mail software writes)
// read into a date, which is then written back in every form it offers.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "text/cls_date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::dateTarget(&varnok::ClsDateTime::SetFromRfc822, data, size);
}
