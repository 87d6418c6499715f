// ClsCsv: the public class of the Python type Csv, one CSV grid with file
// charsets, logging and the object lock.
#pragma once

#include "core/cls_base.h"
#include "core/xstring.h"
#include "data/csv_grid.h"

namespace varnok {

class ClsCsv : public ClsBase {
 public:
  static ClsCsv* createNewCls();
  ClsCsv() = default;
  ~ClsCsv() override = default;

  bool getSerialized(XString& out) override;

  bool get_AutoTrim() { return m_grid.m_autoTrim; }
  void put_AutoTrim(bool b) { m_grid.m_autoTrim = b; }
  bool get_Crlf() { return m_grid.m_crlf; }
  void put_Crlf(bool b) { m_grid.m_crlf = b; }
  void get_Delimiter(XString& out);
  void put_Delimiter(XString& text);
  bool get_EnableQuotes() { return m_grid.m_enableQuotes; }
  void put_EnableQuotes(bool b) { m_grid.m_enableQuotes = b; }
  bool get_EscapeBackslash() { return m_grid.m_escapeBackslash; }
  void put_EscapeBackslash(bool b) { m_grid.m_escapeBackslash = b; }
  bool get_HasColumnNames() { return m_grid.m_hasColumnNames; }
  void put_HasColumnNames(bool b) { m_grid.m_hasColumnNames = b; }
  int get_NumColumns();
  int get_NumRows();

  bool DeleteColumn(int index);
  bool DeleteColumnByName(XString& name);
  bool DeleteRow(int index);
  bool GetCell(int row, int col, XString& out);
  bool GetCellByName(int row, XString& name, XString& out);
  bool GetColumnName(int index, XString& out);
  int GetIndex(XString& name);
  int GetNumCols(int row);
  bool LoadFile(XString& path);
  bool LoadFile2(XString& path, XString& charset);
  bool LoadFromString(XString& csv);
  bool RowMatches(int row, XString& pattern, bool caseSensitive);
  bool SaveFile(XString& path);
  bool SaveFile2(XString& path, XString& charset);
  bool SaveToString(XString& out);
  bool SetCell(int row, int col, XString& text);
  bool SetCellByName(int row, XString& name, XString& text);
  bool SetColumnName(int index, XString& name);
  bool SortByColumn(XString& name, bool ascending, bool caseSensitive);
  bool SortByColumnIndex(int index, bool ascending, bool caseSensitive);

 private:
  bool loadFileCharset(XString& path, const char* charset);
  int columnOf(XString& name);
  _vnGrid m_grid;
};

}  // namespace varnok
