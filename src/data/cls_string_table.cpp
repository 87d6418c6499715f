#include "data/cls_string_table.h"

#include <new>

#include "core/data_buffer.h"
#include "core/hash_map.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_frame.h"
#include "data/cls_string_builder.h"
#include "fileio/file_sys.h"
#include "text/vn_charset.h"

namespace varnok {

ClsStringTable* ClsStringTable::createNewCls() {
  return new (std::nothrow) ClsStringTable();
}

bool ClsStringTable::getSerialized(XString& out) {
  CritSecExitor lock(this);
  StringBuffer sb;
  table.appendAllCrLf(sb);
  return out.takeUtf8Sb(sb);
}

bool ClsStringTable::appendHashMapKeys(const _vnHashMap& map, LogBase& log) {
  CritSecExitor lock(this);
  LogContextExitor ctx(log, "appendHashMapKeys");
  return map.appendKeysToStringTable(table);
}

bool ClsStringTable::stringAt(int index, StringBuffer& out) {
  CritSecExitor lock(this);
  return table.getStringSb(index, out);
}

bool ClsStringTable::appendUtf8(const char* text) {
  StringBuffer sb(text ? text : "");
  return table.appendSb(true, sb);
}

int ClsStringTable::get_Count() {
  return table.numStrings();
}

bool ClsStringTable::Append(XString& text) {
  CritSecExitor lock(this);
  return table.appendSb(true, text.getUtf8Sb());
}

bool ClsStringTable::AppendFromFile(int maxLineLength, XString& charset, XString& path) {
  ClsShortFrame frame(this, "AppendFromFile");
  _vnCharset cs;
  if (!cs.setByName(charset.getUtf8())) {
    m_log.logData("invalidCharsetName", charset.getUtf8());
    return false;
  }
  if (maxLineLength < 2) return false;
  return table.loadFromFile(maxLineLength, charset.getUtf8(), path, m_log);
}

bool ClsStringTable::AppendFromSb(ClsStringBuilder* sb) {
  ClsShortFrame frame(this, sb, "AppendFromSb");
  return table.appendLines(sb->text.getUtf8());
}

void ClsStringTable::Clear() {
  CritSecExitor lock(this);
  table.clear();
}

int ClsStringTable::FindSubstring(int startIndex, XString& substr, bool caseSensitive) {
  CritSecExitor lock(this);
  return table.findSubstring(startIndex, substr.getUtf8(), caseSensitive);
}

int ClsStringTable::IntAt(int index) {
  CritSecExitor lock(this);
  StringBuffer sb;
  if (!table.getStringSb(index, sb)) return -1;
  return sb.intValue();
}

bool ClsStringTable::SaveToFile(XString& charset, bool, XString& path) {
  ClsShortFrame frame(this, "SaveToFile");
  DataBuffer bytes;
  if (!table.renderLines(charset.getUtf8(), bytes, m_log)) return false;
  if (FileSys::writeEntireFileUtf8(path.getUtf8(), bytes, &m_log)) return true;
  m_log.logError("Failed to write the string table file.");
  return false;
}

bool ClsStringTable::SplitAndAppend(XString& text, XString& delimiter, bool exceptDoubleQuoted,
                                    bool exceptEscaped) {
  ClsShortFrame frame(this, "SplitAndAppend");
  const char* ansi = delimiter.getAnsi();
  char d = ansi ? ansi[0] : 0;
  return table.splitAndAppend(text.getUtf8(), d, exceptDoubleQuoted, exceptEscaped);
}

bool ClsStringTable::StringAt(int index, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  StringBuffer sb;
  return table.getStringSb(index, sb) && out.takeUtf8Sb(sb);
}

}  // namespace varnok
