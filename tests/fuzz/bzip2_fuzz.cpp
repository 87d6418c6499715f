// Decodes arbitrary bytes as a bzip2 stream, whole and in pieces, and checks
// that both agree; also compresses the input and checks it decodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "compress/varnok_bzip2.h"
#include "core/data_buffer.h"
#include "core/log_base.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t piece = 1 + data[0] % 61;
  LogNull log;
  DataBuffer in, whole, pieces;
  in.append(data + 1, static_cast<uint32_t>(size - 1));
  VarnokBzip2 a;
  bool ok1 = a.decompressDb(in, whole, log, nullptr);
  VarnokBzip2 b;
  DataBuffer first;
  first.append(in.getData(), in.getSize() < piece ? in.getSize() : piece);
  bool ok2 = b.beginDecompressDb(first, pieces, log, nullptr);
  for (uint32_t off = first.getSize(); ok2 && off < in.getSize(); off += piece) {
    DataBuffer part;
    part.append(in.getData() + off, in.getSize() - off < piece ? in.getSize() - off : piece);
    ok2 = b.moreDecompressDb(part, pieces, log, nullptr);
  }
  if (ok2) ok2 = b.endDecompressDb(pieces, log, nullptr);
  if (ok1 != ok2 || (ok1 && !whole.equals(pieces))) abort();

  DataBuffer packed, back;
  VarnokBzip2 c;
  if (!c.compressDb(in, packed, log, nullptr)) abort();
  if (!c.decompressDb(packed, back, log, nullptr) || !back.equals(in)) abort();
  return 0;
}
