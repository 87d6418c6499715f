// Raw deflate for compressed XML content. The library's deflate codec is
// not part of this build yet, so both directions fail with a logged reason
// (the content is left as it was).
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "xml/xml_codecs.h"

namespace varnok {

bool xmlDeflateRaw(const DataBuffer&, DataBuffer& out, LogBase& log) {
  out.clear();
  log.logError("Deflate is not available in this build.");
  return false;
}

bool xmlInflateRaw(const DataBuffer&, DataBuffer& out, LogBase& log) {
  out.clear();
  log.logError("Inflate is not available in this build.");
  return false;
}

}  // namespace varnok
