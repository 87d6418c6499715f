// The FileAccess methods that read into and write from BinData and StringBuilder objects.
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_file_access.h"
#include "platform/code_pages.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

bool ClsFileAccess::FileReadBd(int count, ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "FileReadBd");
  if (!bd) return false;
  if (!m_handle.isHandleOpen()) {
    m_log.logError("No file is open.");
    return false;
  }
  return readAppend(count, bd->data);
}

bool ClsFileAccess::FileWriteBd(ClsBinData* bd, int offset, int count) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "FileWriteBd");
  if (!bd) return false;
  uint32_t size = bd->data.getSize();
  uint32_t off = offset < 0 ? 0 : static_cast<uint32_t>(offset);
  uint32_t n = count < 0 ? 0 : static_cast<uint32_t>(count);
  if (off >= size) return false;
  if (n == 0 || n > size - off) n = size - off;
  if (!m_handle.isHandleOpen()) {
    m_log.logError("File not open");
    return false;
  }
  return writeBytes(bd->data.getData() + off, n);
}

bool ClsFileAccess::AppendSb(ClsStringBuilder* sb, XString& charset) {
  CritSecPairExitor lock(this, sb);
  ShortFrame frame(*this, "AppendSb");
  if (!sb) return false;
  _vnCharset cs;
  cs.setByName(charset.getAnsi());
  if (cs.getCodePage() == kCodePageUtf8) {
    const StringBuffer& utf8 = sb->text.getUtf8Sb();
    return writeBytes(utf8.getString(), utf8.getSize());
  }
  DataBuffer bytes;
  getConvertedByCharset(sb->text, cs, bytes);
  return writeBytes(bytes.getData(), bytes.getSize());
}

bool ClsFileAccess::AppendBd(ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  ShortFrame frame(*this, "AppendBd");
  if (!bd) return false;
  return writeBytes(bd->data.getData(), bd->data.getSize());
}

}  // namespace varnok
