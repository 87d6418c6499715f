#include "data/cls_bin_data.h"

#include <new>
#include <string>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "data/cls_frame.h"
#include "data/cls_string_builder.h"
#include "data/encoding_mode.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "fileio/text_files.h"
#include "platform/code_pages.h"
#include "text/codec_loops.h"
#include "text/content_coding.h"
#include "text/hex_simd.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

ClsBinData* ClsBinData::createNewCls() {
  return new (std::nothrow) ClsBinData();
}

bool ClsBinData::getSerialized(XString& out) {
  CritSecExitor lock(this);
  StringBuffer b64;
  out.clear();
  if (!encodeBase64NoCrLf(data.getData(), data.getSize(), b64)) return false;
  return out.setFromUtf8(b64.getString());
}

// A plain read: the log of this type is not shown to programs, so the
// property leaves it alone.
int ClsBinData::get_NumBytes() {
  CritSecExitor lock(this);
  return static_cast<int>(data.getSize());
}

bool ClsBinData::AppendBd(ClsBinData* other) {
  ClsShortFrame f(this, other, "AppendBd");
  if (!other) return false;
  if (other == this) return data.appendDb(data);
  return data.appendDb(other->data);
}

bool ClsBinData::AppendBinary(DataBuffer& bytes) {
  ClsShortFrame f(this, "AppendBinary");
  return data.appendDb(bytes);
}

bool ClsBinData::AppendBom(XString& charset) {
  ClsShortFrame f(this, "AppendBom");
  _vnCharset cs;
  if (!cs.setByName(charset.getUtf8())) return false;
  switch (cs.getCodePage()) {
    case kCodePageUtf8:
      return data.append("\xEF\xBB\xBF", 3);
    case kCodePageUtf16Le:
      return data.append("\xFF\xFE", 2);
    case kCodePageUtf16Be:
      return data.append("\xFE\xFF", 2);
    default:
      return true;
  }
}

bool ClsBinData::AppendByte(int value) {
  ClsShortFrame f(this, "AppendByte");
  unsigned char b = (value < 0 || value > 255) ? 255 : static_cast<unsigned char>(value);
  return data.appendChar(b);
}

bool ClsBinData::AppendInt2(int value, bool littleEndian) {
  ClsShortFrame f(this, "AppendInt2");
  uint16_t v = static_cast<uint16_t>(value);
  return littleEndian ? data.appendUint16Le(v) : data.appendUint16Be(v);
}

bool ClsBinData::AppendInt4(int value, bool littleEndian) {
  ClsShortFrame f(this, "AppendInt4");
  uint32_t v = static_cast<uint32_t>(value);
  return littleEndian ? data.appendUint32Le(v) : data.appendUint32Be(v);
}

bool ClsBinData::AppendPadded(XString& text, XString& charset, bool padWithSpace, int fieldLength) {
  ClsShortFrame f(this, "AppendPadded");
  _vnCharset cs;
  if (fieldLength <= 0 || !cs.setByName(charset.getUtf8())) return false;
  DataBuffer bytes;
  if (!getConvertedByCharset(text, cs, bytes)) {
    m_log.logData("charset", charset.getUtf8());
    m_log.logError("Failed to get input string in indicated charset");
    return false;
  }
  if (bytes.getSize() > static_cast<uint32_t>(fieldLength)) {
    m_log.logDataInt("fieldLen", fieldLength);
    m_log.logDataInt("inputStrLen", static_cast<int>(bytes.getSize()));
    m_log.logError("Input string longer than fieldLen");
    return false;
  }
  return data.appendDb(bytes) &&
         data.appendCharN(padWithSpace ? ' ' : 0, fieldLength - bytes.getSize());
}

bool ClsBinData::appendInCharset(XString& text, XString& charset) {
  _vnCharset cs;
  if (!cs.setByName(charset.getUtf8())) return false;
  return getConvertedByCharset(text, cs, data);
}

bool ClsBinData::AppendSb(ClsStringBuilder* sb, XString& charset) {
  ClsShortFrame f(this, sb, "AppendSb");
  if (!sb) return false;
  return appendInCharset(sb->text, charset);
}

bool ClsBinData::AppendString(XString& text, XString& charset) {
  ClsShortFrame f(this, "AppendString");
  return appendInCharset(text, charset);
}

bool ClsBinData::Clear() {
  ClsShortFrame f(this, "Clear");
  data.clear();
  return true;
}

bool ClsBinData::ContentsEqual(ClsBinData* other) {
  ClsShortFrame f(this, other, "Equals");
  if (!other) return false;
  if (other == this) return true;
  return data.equals(other->data);
}

bool ClsBinData::GetBinary(DataBuffer& out) {
  ClsShortFrame f(this, "GetBinary");
  return out.appendDb(data);
}

bool ClsBinData::chunkRange(int offset, int count, uint32_t& start, uint32_t& n) {
  start = static_cast<uint32_t>(offset);
  if (start >= data.getSize()) return false;
  uint32_t avail = data.getSize() - start;
  uint32_t want = static_cast<uint32_t>(count);
  n = want > avail ? avail : want;
  return true;
}

bool ClsBinData::GetBinaryChunk(int offset, int count, DataBuffer& out) {
  ClsShortFrame f(this, "GetBinaryChunk");
  uint32_t start = 0, n = 0;
  if (!chunkRange(offset, count, start, n)) return false;
  return out.append(data.getData() + start, n);
}

bool ClsBinData::GetString(XString& charset, XString& out) {
  ClsShortFrame f(this, "GetString");
  return fio::takeTextFromEncodedBytes(data, charset.getUtf8(), out, &m_log);
}

bool ClsBinData::LoadBinary(DataBuffer& bytes) {
  ClsShortFrame f(this, "LoadBinary");
  data.clear();
  return data.appendDb(bytes);
}

bool ClsBinData::LoadFile(XString& path) {
  ClsShortFrame f(this, "LoadFile");
  return loadFileUtf8(data, path.getUtf8(), &m_log);
}

bool ClsBinData::RemoveChunk(int offset, int count) {
  ClsShortFrame f(this, "RemoveChunk");
  if (offset < 0) return false;
  uint32_t size = data.getSize();
  if (count <= 0 || static_cast<uint32_t>(offset) >= size) return true;
  if (static_cast<uint64_t>(offset) + static_cast<uint32_t>(count) >= size) {
    data.setSize(static_cast<uint32_t>(offset));
    return true;
  }
  return data.removeChunk(offset, count);
}

bool ClsBinData::SecureClear() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SecureClear");
  data.secureClear();
  return true;
}

bool ClsBinData::WriteFile(XString& path) {
  ClsShortFrame f(this, "WriteFile");
  return FileSys::writeEntireFileUtf8(path.getUtf8(), data, &m_log);
}

bool ClsBinData::AppendEncoded(std::string_view encoded, std::string_view encoding) {
  ClsShortFrame f(this, "AppendEncoded");
  return EncodingMode(encoding).decode(encoded, data, m_log);
}

bool ClsBinData::AppendEncodedSb(ClsStringBuilder* sb, std::string_view encoding) {
  ClsShortFrame f(this, sb, "AppendEncodedSb");
  if (!sb) return false;
  return EncodingMode(encoding).decode(sb->text, data, m_log);
}

bool ClsBinData::GetEncoded(std::string_view encoding, XString& out) {
  ClsShortFrame f(this, "GetEncoded");
  return EncodingMode(encoding).encode(data.getData(), data.getSize(), out, false, m_log);
}

bool ClsBinData::getEncodedInto(const EncodingMode& mode, char* out, uint32_t room, uint32_t& n) {
  ClsShortFrame f(this, "GetEncoded");
  const uint32_t size = data.getSize();
  if (mode.isBase64()) {
    if (size > room / 4 * 3) return false;
    n = static_cast<uint32_t>(base64EncodeRaw(data.getData(), size, out, false, true));
    return true;
  }
  if (size > room / 2) return false;
  if (size) hexEncodeFast(data.getData(), size, out, false);
  n = size * 2;
  return true;
}

bool ClsBinData::GetEncodedChunk(int offset, int count, XString& encoding, XString& out) {
  ClsShortFrame f(this, "GetEncodedChunk");
  out.clear();
  uint32_t start = 0, n = 0;
  if (!chunkRange(offset, count, start, n)) return false;
  StringBuffer sb;
  if (!encodeBytesByName(encoding.getUtf8(), data.getData() + start, n, sb)) return false;
  return out.setFromUtf8(sb.getString());
}

bool ClsBinData::GetEncodedSb(std::string_view encoding, ClsStringBuilder* sb) {
  ClsShortFrame f(this, sb, "GetEncodedSb");
  if (!sb) return false;
  return EncodingMode(encoding).encode(data.getData(), data.getSize(), sb->text, true, m_log);
}

bool ClsBinData::LoadEncoded(std::string_view encoded, std::string_view encoding) {
  ClsShortFrame f(this, "LoadEncoded");
  data.clear();
  return EncodingMode(encoding).decode(encoded, data, m_log);
}

void copyBytesOf(ClsBinData* bd, DataBuffer& out) {
  if (!bd) return;
  CritSecExitor lock(bd);
  out.appendDb(bd->data);
}

void giveBytesTo(ClsBinData* bd, DataBuffer& bytes, bool append) {
  if (!bd) return;
  CritSecExitor lock(bd);
  if (append && bd->data.getSize()) {
    bd->data.appendDb(bytes);
  } else {
    bd->data.clear();
    bd->data.takeData(bytes);
  }
}

bool giveBytesAfter(ClsBinData* bd, DataBuffer& bytes, uint32_t at, uint32_t& now) {
  if (!bd) return true;
  CritSecExitor lock(bd);
  now = bd->data.getSize();
  if (now != at) return false;
  if (now)
    bd->data.appendDb(bytes);
  else
    bd->data.takeData(bytes);
  return true;
}

}  // namespace varnok
