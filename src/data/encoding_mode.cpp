#include "data/encoding_mode.h"

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "text/cls_encode.h"

namespace varnok {

EncodingMode::EncodingMode(XString& name) {
  int id = _clsEncode::encodingNameToId(name.getUtf8());
  m_id = id != 0 && _clsEncode::isEncodingId(id) ? id : _clsEncode::kBase64;
}

// Encoded straight into the text's UTF-8 form; a failure leaves the text as
// it was (empty without append).
bool EncodingMode::encode(const void* data, uint32_t n, XString& out, bool append,
                          LogBase& log) const {
  if (!append) out.clear();
  StringBuffer& utf8 = out.getUtf8SbRw();
  const uint32_t before = utf8.getSize();
  if (_clsEncode::encodeById(m_id, data, n, utf8, EncodeOptions(), log)) return true;
  utf8.truncateTo(before);
  return false;
}

bool EncodingMode::decode(XString& text, DataBuffer& out, LogBase& log) const {
  return _clsEncode::decodeById(m_id, text.getUtf8Sb(), out, true, log);
}

bool EncodingMode::encodeString(XString& text, XString& charset, XString& out, LogBase& log) const {
  DataBuffer bytes;
  text.getConvertedByName(charset.getUtf8(), false, bytes);
  return encode(bytes.getData(), bytes.getSize(), out, false, log);
}

}  // namespace varnok
