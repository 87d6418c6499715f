// _vnGrid: the CSV table behind the Csv type. Every row (and the header) is
// kept as one line of raw CSV text; cells are read and written by scanning
// that line with the field rules (delimiter, quotes, backslash escapes).
#pragma once

#include <cstdint>

#include "core/hash_map.h"
#include "core/int_array.h"
#include "core/ptr_array.h"
#include "core/string_buffer.h"

namespace varnok {

class LogBase;
class XString;

class _vnGrid {
 public:
  _vnGrid();
  _vnGrid(const _vnGrid&) = delete;
  _vnGrid& operator=(const _vnGrid&) = delete;
  virtual ~_vnGrid() = default;

  int loadCsvSb(const StringBuffer& text, char defaultDelimiter, LogBase& log);
  bool saveCsvSb(const char* charset, StringBuffer& out);
  void clear();
  int numRows() const { return m_rows.getSize(); }
  int numHeaderColumns() const;
  int numColumnsInRow(int row);
  bool getCell(int row, int column, StringBuffer& out);
  bool setCellSb(int row, int column, const StringBuffer& value);
  bool setCell(int row, int column, XString& value);
  bool deleteCell(int row, int column);
  bool getColumnName(int index, StringBuffer& out) const;
  bool setColumnName(int index, const char* name);
  int columnIndexByName(const StringBuffer& name) const;
  bool deleteRow(int index);
  bool deleteColumn(int index);
  bool rowMatches(int row, const char* pattern, bool caseSensitive) const;
  bool sortByColumn(int column, bool ascending, bool caseSensitive);
  char getDelimiter() const { return m_delimiter; }
  void setDelimiter(char c) {
    m_delimiter = c;
    m_delimiterSet = true;
  }

  bool m_autoTrim = false;
  bool m_crlf = true;
  bool m_hasColumnNames = false;
  bool m_escapeBackslash = false;
  bool m_enableQuotes = true;

 private:
  void rebuildColumnMap();
  void chooseDelimiter(const StringBuffer& line, const char* commaInfo, const char* semiInfo,
                       LogBase& log);
  int compareRows(int a, const StringBuffer& pivot, bool caseSensitive, bool ascending);
  void swapRows(int a, int b);
  void quickSort(int lo, int hi, int column, bool ascending, bool caseSensitive);

  StringBuffer m_header;
  _vnHashMap m_columnMap{521};
  ExtPtrArraySb m_rows;
  ExtIntArray m_rowColumnCounts;
  bool m_delimiterSet = false;
  char m_delimiter = ',';
  int m_sortColumn = 0;
};

}  // namespace varnok
