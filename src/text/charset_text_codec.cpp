// The charset engine as the core's text types reach it: conversions through
// a fresh converter, charset names through the charset object, the
// encoding-mode table's decoders and the UTF-16 case tables.
#include "core/data_buffer.h"
#include "core/text_codec.h"
#include "text/cls_encode.h"
#include "text/encoding_convert.h"
#include "text/text_ops.h"
#include "text/text_seams.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

static_assert(TextCodec::kEncodingIdAnsi == _clsEncode::kAnsi);

class CharsetTextCodec final : public TextCodec {
 public:
  bool convert(int fromCp, int toCp, const unsigned char* p, uint32_t n, DataBuffer& out,
               bool withBom, LogBase& log) override {
    EncodingConvert conv;
    if (withBom) return conv.convertWithBom(fromCp, toCp, p, n, out, log);
    return conv.EncConvert(fromCp, toCp, p, n, out, log);
  }

  bool codePageOfName(const char* name, int& codePage) override {
    _vnCharset cs;
    bool known = cs.setByName(name);
    codePage = cs.getCodePage();
    return known;
  }

  bool decodeById(int id, const StringBuffer& text, DataBuffer& out, LogBase& log) override {
    return _clsEncode::decodeById(id, text, out, true, log);
  }

  void mapCase16(DataBuffer& units, bool upper) override {
    upper ? toUpper16(units) : toLower16(units);
  }
};

}  // namespace

void registerTextCodec() {
  static CharsetTextCodec codec;
  setTextCodec(&codec);
}

}  // namespace varnok
