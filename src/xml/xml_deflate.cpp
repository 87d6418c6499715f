// Raw deflate (RFC 1951, level 6, no zlib header) for compressed XML
// content. Inflation is fed in chunks so that output beyond the limit is
// refused before it is all made, and a stream that does not end counts as
// a failure.
#include <algorithm>

#include "compress/inflate_state.h"
#include "compress/varnok_deflate.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/output_data_buffer.h"
#include "xml/xml_codecs.h"

namespace varnok {

bool xmlDeflateRaw(const DataBuffer& in, DataBuffer& out, LogBase& log) {
  out.clear();
  if (VarnokDeflate::deflateDb(false, in, out, 6, nullptr, log)) return true;
  out.clear();
  log.logError("Failed to compress data.");
  return false;
}

bool xmlInflateRaw(const DataBuffer& in, DataBuffer& out, LogBase& log) {
  out.clear();
  InflateState inflater;
  inflater.setRawDeflate();
  OutputDataBuffer sink(out);
  const unsigned char* p = in.getData();
  const uint32_t n = in.getSize();
  const uint32_t chunk = 16384;
  bool ok = n > 0;
  for (uint32_t off = 0; ok && off < n && !inflater.isDone(); off += chunk) {
    uint32_t unconsumed = 0;
    ok = inflater.inflateBlock(p + off, std::min(chunk, n - off), unconsumed, sink, nullptr, log);
    if (ok && out.getSize() > kMaxInflatedContent) {
      out.clear();
      log.logError("Inflated data exceeds the size limit.");
      return false;
    }
  }
  if (ok && inflater.isDone()) return true;
  out.clear();
  log.logError("Inflate from source failed.");
  return false;
}

}  // namespace varnok
