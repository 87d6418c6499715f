// XString's conversions named by a charset object, which belongs to the
// charset engine.
#include "core/xstring.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

bool getConvertedByCharset(XString& self, const _vnCharset& charset, DataBuffer& out) {
  return self.getConvertedCp(charset.getCodePage(), out);
}

bool getConvertedWithPreambleByCharset(XString& self, const _vnCharset& charset, DataBuffer& out) {
  return self.getConvertedWithPreambleCp(charset.getCodePage(), out);
}

}  // namespace varnok
