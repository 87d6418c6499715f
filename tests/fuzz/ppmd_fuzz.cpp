// Decodes arbitrary bytes as a Compression-type PPMd stream, in one call and
// in pieces whose sizes the first byte chooses (both must agree when both
// succeed), and checks that the input compressed decodes back to itself.
#include <cstddef>
#include <cstdint>

#include "compress/ppmd_driver.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/io_params.h"
#include "fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  uint32_t step = 1 + input.take() % 64;
  LogNull log;
  _vnIoParams io(nullptr);
  DataBuffer in, whole;
  in.append(input.data(), input.size());
  static PpmdDriver oneShot;
  bool wholeOk = oneShot.decompressDb(in, whole, io, log);

  static PpmdDriver pieces;
  DataBuffer joined;
  bool piecesOk = false;
  if (in.getSize() > 0) {
    uint32_t first = step < in.getSize() ? step : in.getSize();
    DataBuffer piece;
    piece.append(in.getData(), first);
    piecesOk = pieces.BeginDecompress(piece, joined, io, log);
    for (uint32_t at = first; piecesOk && at < in.getSize(); at += step) {
      DataBuffer more;
      uint32_t n = in.getSize() - at < step ? in.getSize() - at : step;
      more.append(in.getData() + at, n);
      if (!pieces.MoreDecompress(more, joined, io, log)) break;
    }
    piecesOk = piecesOk && pieces.EndDecompress(joined, io, log);
  }
  if (wholeOk && piecesOk && !whole.equals(joined)) fuzz::fail("pieces differ from one call");

  DataBuffer packed, back;
  static PpmdDriver codec;
  if (!codec.compressDb(in, packed, io, log)) fuzz::fail("compress");
  if (!codec.decompressDb(packed, back, io, log) || !back.equals(in)) fuzz::fail("round trip");
  return 0;
}
