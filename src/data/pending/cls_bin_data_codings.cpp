#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "text/cls_encode.h"

namespace varnok {

bool ClsBinData::appendDecoded(XString& encoded, XString& encoding) {
  _clsEncode enc;
  enc.put_EncodingMode(encoding);
  return enc.decodeBinary(encoded, data, true, m_log);
}

bool ClsBinData::AppendEncoded(XString& encoded, XString& encoding) {
  Frame f(*this, "AppendEncoded");
  return appendDecoded(encoded, encoding);
}

bool ClsBinData::AppendEncodedSb(ClsStringBuilder* sb, XString& encoding) {
  Frame f(*this, "AppendEncodedSb");
  if (!sb) return false;
  return appendDecoded(sb->text, encoding);
}

bool ClsBinData::GetEncoded(XString& encoding, XString& out) {
  Frame f(*this, "GetEncoded");
  _clsEncode enc;
  enc.put_EncodingMode(encoding);
  return enc.encodeBinary(data, out, false, m_log);
}

bool ClsBinData::GetEncodedChunk(int offset, int count, XString& encoding, XString& out) {
  Frame f(*this, "GetEncodedChunk");
  out.clear();
  uint32_t start = 0, n = 0;
  if (!chunkRange(offset, count, start, n)) return false;
  StringBuffer sb;
  if (!encodeBytesByName(encoding.getUtf8(), data.getData() + start, n, sb)) return false;
  return out.setFromUtf8(sb.getString());
}

bool ClsBinData::GetEncodedSb(XString& encoding, ClsStringBuilder* sb) {
  Frame f(*this, "GetEncodedSb");
  if (!sb) return false;
  _clsEncode enc;
  enc.put_EncodingMode(encoding);
  CritSecExitor lock(sb);
  return enc.encodeBinary(data, sb->text, true, m_log);
}

bool ClsBinData::LoadEncoded(XString& encoded, XString& encoding) {
  Frame f(*this, "LoadEncoded");
  data.clear();
  return appendDecoded(encoded, encoding);
}

}  // namespace varnok
