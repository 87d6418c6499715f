// Expands arbitrary bytes as shrunk data, with and without an output limit (the
// limited output must be the start of the whole one), and round-trips the input
// through the test encoder.
#include <cstddef>
#include <cstdint>

#include "../unit/compress/legacy_zip_encoders.h"
#include "compress/unshrink.h"
#include "core/data_buffer.h"
#include "fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t mode = in.take();
  const uint32_t limit = static_cast<uint32_t>(in.take()) << 4 | in.take();
  DataBuffer whole, capped;
  Unshrink a;
  if (!a.expand(in.data(), in.size(), whole)) fuzz::fail("expand refused");
  Unshrink b;
  b.setOutputLimit(limit);
  if (!b.expand(in.data(), in.size(), capped)) fuzz::fail("expand refused");
  const uint32_t expect = whole.getSize() < limit ? whole.getSize() : limit;
  if (capped.getSize() != expect || (expect && !whole.beginsWith(capped.getData(), expect)))
    fuzz::fail("limited output is not the start of the whole");
  if ((mode & 1) == 0) return 0;
  // Forced partial clears now and then (each one scans the whole table).
  const int clearEvery = (mode >> 1) ? 16 + 8 * (mode >> 1) : 0;
  const testenc::Bytes plain(in.data(), in.data() + in.size());
  const testenc::Bytes packed = testenc::ShrinkEncoder(clearEvery).encode(plain);
  DataBuffer back;
  Unshrink c;
  if (!c.expand(packed.data(), static_cast<uint32_t>(packed.size()), back) ||
      !back.equalsBytes(plain.data(), static_cast<uint32_t>(plain.size())))
    fuzz::fail("round trip changed the bytes");
  return 0;
}
