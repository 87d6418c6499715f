// Expands arbitrary bytes as imploded data under each flag combination, with and
// without an output limit (the limited output must be the start of the whole
// one), and round-trips the input through the test encoder.
#include <cstddef>
#include <cstdint>

#include "../unit/compress/legacy_zip_encoders.h"
#include "compress/implode.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fuzz_util.h"

using namespace varnok;

namespace {

bool explode(const unsigned char* p, uint32_t n, bool dict8k, bool lit, uint64_t limit,
             DataBuffer& out) {
  Implode imp;
  imp.setInput(p, n);
  imp.setOutputLimit(limit);
  LogNull log;
  return imp.expand(dict8k, lit, log, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t mode = in.take();
  const uint32_t limit = static_cast<uint32_t>(in.take()) << 4 | in.take();
  const bool dict8k = mode & 1, lit = mode & 2;
  DataBuffer whole, capped;
  const bool ok = explode(in.data(), in.size(), dict8k, lit, Implode::kNoLimit, whole);
  explode(in.data(), in.size(), dict8k, lit, limit, capped);
  const uint32_t expect = whole.getSize() < limit ? whole.getSize() : limit;
  if (ok && capped.getSize() != expect) fuzz::fail("limited output has the wrong size");
  if (capped.getSize() > whole.getSize() ||
      (capped.getSize() && !whole.beginsWith(capped.getData(), capped.getSize())))
    fuzz::fail("limited output is not the start of the whole");
  if ((mode & 4) == 0) return 0;
  const testenc::Bytes plain(in.data(), in.data() + in.size());
  const testenc::Bytes packed = testenc::ImplodeEncoder(dict8k, lit).encode(plain);
  DataBuffer back;
  if (!explode(packed.data(), static_cast<uint32_t>(packed.size()), dict8k, lit, Implode::kNoLimit,
               back) ||
      !back.equalsBytes(plain.data(), static_cast<uint32_t>(plain.size())))
    fuzz::fail("round trip changed the bytes");
  return 0;
}
