#include "data/cls_csv.h"

#include <new>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_frame.h"
#include "fileio/buffer_files.h"
#include "platform/code_pages.h"
#include "text/encoding_convert.h"

namespace varnok {

ClsCsv* ClsCsv::createNewCls() {
  return new (std::nothrow) ClsCsv();
}

bool ClsCsv::getSerialized(XString& out) {
  CritSecExitor lock(this);
  StringBuffer sb;
  m_grid.saveCsvSb("utf-8", sb);
  out.clear();
  return out.takeUtf8Sb(sb);
}

void ClsCsv::get_Delimiter(XString& out) {
  char s[2] = {m_grid.getDelimiter(), 0};
  out.clear();
  out.appendAnsi(s);
}

void ClsCsv::put_Delimiter(XString& text) {
  const char* ansi = text.getAnsi();
  if (ansi && *ansi) m_grid.setDelimiter(ansi[0]);
}

int ClsCsv::get_NumColumns() {
  CritSecExitor lock(this);
  if (m_grid.m_hasColumnNames && m_grid.numHeaderColumns() > 0) return m_grid.numHeaderColumns();
  return m_grid.numColumnsInRow(0);
}

int ClsCsv::get_NumRows() {
  CritSecExitor lock(this);
  return m_grid.numRows();
}

int ClsCsv::columnOf(XString& name) {
  int index = m_grid.columnIndexByName(name.getUtf8Sb());
  if (index < 0) m_log.logError("Column not found.");
  return index;
}

bool ClsCsv::DeleteColumn(int index) {
  ClsShortFrame frame(this, "DeleteColumn");
  return m_grid.deleteColumn(index);
}

bool ClsCsv::DeleteColumnByName(XString& name) {
  ClsShortFrame frame(this, "DeleteColumnByName");
  m_log.logData("columnName", name.getUtf8());
  int index = columnOf(name);
  bool ok = index >= 0;
  if (ok) {
    m_log.logDataInt("columnIndex", index);
    ok = m_grid.deleteColumn(index);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCsv::DeleteRow(int index) {
  ClsShortFrame frame(this, "DeleteRow");
  return m_grid.deleteRow(index);
}

bool ClsCsv::GetCell(int row, int col, XString& out) {
  ClsShortFrame frame(this, "GetCell");
  out.clear();
  StringBuffer sb;
  return m_grid.getCell(row, col, sb) && out.takeUtf8Sb(sb);
}

bool ClsCsv::GetCellByName(int row, XString& name, XString& out) {
  ClsShortFrame frame(this, "GetCellByName");
  out.clear();
  int col = columnOf(name);
  StringBuffer sb;
  bool ok = col >= 0 && m_grid.getCell(row, col, sb) && out.takeUtf8Sb(sb);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCsv::GetColumnName(int index, XString& out) {
  ClsShortFrame frame(this, "GetColumnName");
  out.clear();
  StringBuffer sb;
  m_grid.getColumnName(index, sb);
  out.takeUtf8Sb(sb);
  return true;
}

int ClsCsv::GetIndex(XString& name) {
  ClsShortFrame frame(this, "GetIndex");
  return m_grid.columnIndexByName(name.getUtf8Sb());
}

int ClsCsv::GetNumCols(int row) {
  ClsShortFrame frame(this, "GetNumCols");
  return m_grid.numColumnsInRow(row);
}

bool ClsCsv::loadFileCharset(XString& path, const char* charset) {
  m_grid.clear();
  DataBuffer bytes;
  if (!loadFileX(bytes, path, m_log)) return false;
  int detected = bytes.detectUnicodeEncoding();
  DataBuffer utf8;
  EncodingConvert conv;
  const unsigned char* p = bytes.getData();
  uint32_t n = bytes.getSize();
  if (detected > 0) {
    uint32_t bom = 0;
    if (detected == kCodePageUtf8 && n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
      bom = 3;
    if ((detected == kCodePageUtf16Le || detected == kCodePageUtf16Be) && n >= 2 &&
        ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF)))
      bom = 2;
    bool ok = detected == kCodePageUtf8
                  ? utf8.append(p + bom, n - bom)
                  : conv.EncConvert(detected, kCodePageUtf8, p + bom, n - bom, utf8, m_log);
    if (!ok) {
      m_log.logError("Failed to convert from detected code page.");
      return false;
    }
  } else if (!conv.convertFromCharsetName(charset, kCodePageUtf8, p, n, utf8, m_log)) {
    m_log.logError("Failed to convert from charset.");
    m_log.logData("charset", charset);
    return false;
  }
  StringBuffer text;
  text.appendN(utf8.getData(), utf8.getSize());
  m_grid.loadCsvSb(text, ',', m_log);
  return true;
}

bool ClsCsv::LoadFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadFile");
  bool ok = loadFileCharset(path, "ANSI");
  logSuccessFailure(ok);
  return ok;
}

bool ClsCsv::LoadFile2(XString& path, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadFile2");
  bool ok = loadFileCharset(path, charset.getUtf8());
  logSuccessFailure(ok);
  return ok;
}

bool ClsCsv::LoadFromString(XString& csv) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadFromString");
  if (m_log.verbose()) m_log.logDataBracketed("csvIn", csv.getUtf8());
  m_grid.clear();
  m_grid.loadCsvSb(csv.getUtf8Sb(), ',', m_log);
  logSuccessFailure(true);
  return true;
}

bool ClsCsv::RowMatches(int row, XString& pattern, bool caseSensitive) {
  ClsShortFrame frame(this, "RowMatches");
  return m_grid.rowMatches(row, pattern.getUtf8(), caseSensitive);
}

bool ClsCsv::SaveFile(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveFile");
  StringBuffer sb;
  m_grid.saveCsvSb("ansi", sb);
  bool ok = saveToFile(sb, path.getUtf8(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCsv::SaveFile2(XString& path, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveFile2");
  StringBuffer sb;
  m_grid.saveCsvSb("utf-8", sb);
  DataBuffer bytes;
  StringBuffer name(charset.getUtf8());
  if (name.equalsNoCase("utf-8")) {
    bytes.append(sb.getString(), sb.length());
  } else {
    EncodingConvert conv;
    conv.convertToCharset(kCodePageUtf8, name,
                          reinterpret_cast<const unsigned char*>(sb.getString()), sb.length(),
                          bytes, m_log);
  }
  bool ok = saveToFileUtf8(bytes, path.getUtf8(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCsv::SaveToString(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveToString");
  StringBuffer sb;
  m_grid.saveCsvSb("utf-8", sb);
  out.clear();
  out.takeUtf8Sb(sb);
  logSuccessFailure(true);
  return true;
}

bool ClsCsv::SetCell(int row, int col, XString& text) {
  ClsShortFrame frame(this, "SetCell");
  return m_grid.setCell(row, col, text);
}

bool ClsCsv::SetCellByName(int row, XString& name, XString& text) {
  ClsShortFrame frame(this, "SetCellByName");
  int col = columnOf(name);
  return col >= 0 && m_grid.setCell(row, col, text);
}

bool ClsCsv::SetColumnName(int index, XString& name) {
  ClsShortFrame frame(this, "SetColumnName");
  return m_grid.setColumnName(index, name.getUtf8());
}

bool ClsCsv::SortByColumn(XString& name, bool ascending, bool caseSensitive) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SortByColumn");
  m_log.logData("columnName", name.getUtf8());
  m_log.logDataBool("bAscending", ascending);
  m_log.logDataBool("bCaseSensitive", caseSensitive);
  int col = columnOf(name);
  bool ok = col >= 0;
  if (ok) {
    m_log.logDataInt("columnIndex", col);
    ok = m_grid.sortByColumn(col, ascending, caseSensitive);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCsv::SortByColumnIndex(int index, bool ascending, bool caseSensitive) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SortByColumnIndex");
  m_log.logDataInt("index", index);
  m_log.logDataBool("bAscending", ascending);
  m_log.logDataBool("bCaseSensitive", caseSensitive);
  bool ok = index >= 0 && m_grid.sortByColumn(index, ascending, caseSensitive);
  if (!ok) m_log.logError("Invalid column index.");
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
