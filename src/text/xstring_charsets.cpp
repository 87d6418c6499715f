// XString's conversions named by a charset object, which belongs to the
// charset engine.
#include "core/xstring.h"
#include "text/vn_charset.h"

namespace varnok {

bool XString::getConvertedByCharset(const _vnCharset& charset, DataBuffer& out) {
  return getConvertedCp(charset.getCodePage(), out);
}

bool XString::getConvertedWithPreambleByCharset(const _vnCharset& charset, DataBuffer& out) {
  return getConvertedWithPreambleCp(charset.getCodePage(), out);
}

}  // namespace varnok
