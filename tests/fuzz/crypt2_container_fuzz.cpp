// Inflates arbitrary bytes as the sized bzip2 container (magic, length,
// bzip2 stream) and checks the container of the input inflates back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "compress/varnok_bzip2.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  DataBuffer in, out;
  in.append(data, static_cast<uint32_t>(size));
  VarnokBzip2::decompressWithHeader(in, out, log);
  if (size >= 8 && data[4] == 0 && data[5] == 0 && data[6] == 0 && data[7] == 0 &&
      out.getSize() != 0)
    fuzz::fail("a zero stored length gave bytes");
  DataBuffer packed, back;
  if (!VarnokBzip2::compressWithHeader(in, packed, log)) fuzz::fail("compression failed");
  if (!VarnokBzip2::decompressWithHeader(packed, back, log) || !back.equals(in))
    fuzz::fail("the container does not inflate back");
  return 0;
}
