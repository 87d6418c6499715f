// Decodes arbitrary bytes as a .Z stream, and checks that the input
// compressed as .Z decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "compress/varnok_lzw.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/io_params.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  _vnIoParams io(nullptr);
  DataBuffer in, out, packed, back;
  in.append(data, static_cast<uint32_t>(size));
  VarnokLzw::decompressDb(in, out, io, log);
  if (!VarnokLzw::compressDb(in, packed, io, log)) abort();
  if (!VarnokLzw::decompressDb(packed, back, io, log) || !back.equals(in)) abort();
  return 0;
}
