// A whole PDF file: the header, the cross-reference tables and streams with their /Prev
// chains and trailers, then every fetch (object streams, FlateDecode under its bounds, the
// PNG predictor) and the JSON rendering of every object.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "docsig/pdf_reader.h"
#include "pdf_fuzz_util.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  _vnPdf pdf;
  DataBuffer bytes;
  bytes.append(data, static_cast<uint32_t>(size));
  if (pdf.initFromBytes(bytes, log)) fuzz::walkPdf(pdf, log);
  return 0;
}
