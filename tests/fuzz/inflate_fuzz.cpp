// Inflates arbitrary bytes as raw deflate, zlib or Deflate64, whole and in
// pieces, and checks that both ways give the same bytes; also compresses
// the input at some level and checks that it inflates back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compress/inflate_state.h"
#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/io_params.h"
#include "fileio/output_data_buffer.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const uint32_t piece = 1 + data[1] % 97;
  data += 2;
  size -= 2;
  LogNull log;
  const bool zlib = mode & 1;
  const bool d64 = (mode & 2) && !zlib;

  InflateState whole;
  if (!zlib) whole.setRawDeflate();
  if (d64) whole.setDeflate64();
  DataBuffer out1;
  uint32_t unconsumed = 0;
  bool ok1 = whole.inflateIntoDb(data, static_cast<uint32_t>(size), unconsumed, out1, log);

  InflateState pieces;
  if (!zlib) pieces.setRawDeflate();
  if (d64) pieces.setDeflate64();
  DataBuffer out2;
  OutputDataBuffer sink(out2);
  bool ok2 = true;
  for (size_t off = 0; off < size && ok2 && !pieces.isDone(); off += piece) {
    uint32_t n = static_cast<uint32_t>(size - off < piece ? size - off : piece);
    ok2 = pieces.inflateBlock(data + off, n, unconsumed, sink, nullptr, log);
  }
  if (ok1 != ok2 || (ok1 && !out1.equals(out2))) abort();

  DataBuffer plain, packed, back;
  plain.append(data, static_cast<uint32_t>(size));
  int level = mode % 10;
  if (!VarnokDeflate::deflateDb(zlib, plain, packed, level, nullptr, log)) abort();
  _vnIoParams io(nullptr);
  if (!VarnokDeflate::inflateDb(zlib, packed, back, false, io, 0, log) || !back.equals(plain))
    abort();
  return 0;
}
