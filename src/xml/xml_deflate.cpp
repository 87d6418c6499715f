// Raw deflate (RFC 1951, level 6, no zlib header) for compressed XML
// content. Inflated output beyond the limit is refused as it is written,
// and a stream that does not end counts as a failure.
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

namespace {

// An output into a buffer that refuses to grow beyond the content limit, so
// that the inflater stops there instead of allocating without bound.
class LimitedOutput : public OutputDataBuffer {
 public:
  explicit LimitedOutput(DataBuffer& target) : OutputDataBuffer(target), m_target(target) {}
  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override {
    if (static_cast<uint64_t>(m_target.getSize()) + n > kMaxInflatedContent) {
      m_overLimit = true;
      return false;
    }
    return OutputDataBuffer::_writeRaw(data, n, io, log);
  }
  bool overLimit() const { return m_overLimit; }

 private:
  DataBuffer& m_target;
  bool m_overLimit = false;
};

}  // namespace

bool xmlInflateRaw(const DataBuffer& in, DataBuffer& out, LogBase& log) {
  out.clear();
  InflateState inflater;
  inflater.setRawDeflate();
  LimitedOutput sink(out);
  uint32_t unconsumed = 0;
  LogNull quiet;
  bool ok = in.getSize() > 0 &&
            inflater.inflateBlock(in.getData(), in.getSize(), unconsumed, sink, nullptr, quiet) &&
            inflater.isDone();
  if (ok) return true;
  out.clear();
  log.logError(sink.overLimit() ? "Inflated data exceeds the size limit."
                                : "Inflate from source failed.");
  return false;
}

}  // namespace varnok
