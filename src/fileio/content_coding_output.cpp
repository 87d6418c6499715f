// The ContentCoding encoders that write to an output instead of a buffer.
#include "core/log_base.h"
#include "fileio/output.h"
#include "text/byte_sink.h"
#include "text/content_coding.h"
#include "text/quoted_printable.h"

namespace varnok {

namespace {

// Hands each staged piece to the output; the first failed write stops the codec.
class OutputSink : public ByteSink {
 public:
  OutputSink(_vnOutput& out, ProgressMonitor* pm, LogBase& log)
      : m_out(out), m_pm(pm), m_log(log) {}
  bool write(const char* p, size_t n) override {
    return n <= 0xFFFFFFFFu && m_out.writeBytesPM(p, static_cast<uint32_t>(n), m_pm, &m_log);
  }

 private:
  _vnOutput& m_out;
  ProgressMonitor* m_pm;
  LogBase& m_log;
};

}  // namespace

bool ContentCoding::encodeBase64ToOutput(const void* data, uint32_t n, _vnOutput& out,
                                         ProgressMonitor* pm, LogBase& log) {
  if (!data || n == 0) return true;
  OutputSink sink(out, pm, log);
  return encodeBase64Lines(data, n, m_maxLineLength, sink);
}

bool ContentCoding::encodeQuotedPrintableToOutput(const void* data, uint32_t n, _vnOutput& out,
                                                  ProgressMonitor* pm, LogBase& log) {
  if (!data || n == 0) return true;
  OutputSink sink(out, pm, log);
  return qpEncode(static_cast<const unsigned char*>(data), n, m_maxLineLength, sink);
}

}  // namespace varnok
