// Decodes arbitrary bytes as the data of a method-98 ZIP entry (parameter
// word first; the memory field is narrowed to at most 4 MB so that runs stay
// quick and the model fills, restarts, cuts off and freezes), and checks that
// the rest of the input coded under those parameters decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compress/ppmd_i1_platform.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/io_params.h"
#include "fileio/memory_data_source.h"
#include "fileio/output_data_buffer.h"
#include "fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<uint8_t> entry(data, data + size);
  entry[0] &= 0x3F;
  entry[1] &= 0xF0;
  LogNull log;
  _vnIoParams io(nullptr);
  {
    PpmdI1Platform p;
    p.setOutputLimit(1 << 18);
    _vnMemoryDataSource src;
    src.borrowData(entry.data(), static_cast<uint32_t>(entry.size()));
    DataBuffer out;
    OutputDataBuffer sink(out);
    p.decompressZipEntry(src, sink, io, log);
  }
  unsigned word = entry[0] | (unsigned{entry[1]} << 8);
  int order = static_cast<int>(word & 15) + 1;
  int mb = static_cast<int>((word >> 4) & 255) + 1;
  int method = static_cast<int>(word >> 12);
  if (order < 2 || method > 2) return 0;
  PpmdI1Platform p;
  _vnMemoryDataSource plain;
  plain.borrowData(entry.data() + 2, static_cast<uint32_t>(entry.size() - 2));
  DataBuffer packed;
  packed.appendUint16Le(static_cast<uint16_t>(word));
  {
    OutputDataBuffer sink(packed);
    if (!p.Compress(method, order, mb, plain, sink, io, log)) fuzz::fail("compress");
  }
  _vnMemoryDataSource src;
  src.borrowData(packed.getData(), packed.getSize());
  DataBuffer back;
  OutputDataBuffer sink(back);
  if (!p.decompressZipEntry(src, sink, io, log)) fuzz::fail("decompress");
  if (back.getSize() != entry.size() - 2 ||
      (back.getSize() && std::memcmp(back.getData(), entry.data() + 2, back.getSize()) != 0))
    fuzz::fail("round trip");
  return 0;
}
