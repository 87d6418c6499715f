#include "data/csv_grid.h"

#include <vector>

#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/xstring.h"
#include "platform/code_pages.h"
#include "text/encoding_convert.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

// Wraps a value in double quotes (doubling the inner ones) when it holds
// the delimiter, CR, LF or a double quote.
void quoteIfNeeded(const StringBuffer& value, char delimiter, StringBuffer& out) {
  const char* s = value.getString();
  bool needs = false;
  for (uint32_t i = 0; i < value.length() && !needs; ++i)
    needs = s[i] == delimiter || s[i] == '\r' || s[i] == '\n' || s[i] == '"';
  if (!needs) {
    out.appendSb(value);
    return;
  }
  out.appendChar('"');
  for (uint32_t i = 0; i < value.length(); ++i) {
    if (s[i] == '"') out.appendChar('"');
    out.appendChar(s[i]);
  }
  out.appendChar('"');
}

bool isBlankLine(const StringBuffer* sb) {
  return !sb || sb->length() == 0 || sb->isAllWhitespace();
}

}  // namespace

_vnGrid::_vnGrid() {
  m_rows.setOwnsItems(true);
}

void _vnGrid::clear() {
  m_rows.removeAllObjects();
  m_header.clear();
  m_rowColumnCounts.clear();
  m_columnMap.removeAll();
}

int _vnGrid::numHeaderColumns() const {
  return m_header.countFields(m_delimiter, m_enableQuotes, m_escapeBackslash);
}

int _vnGrid::numColumnsInRow(int row) {
  StringBuffer* sb = m_rows.sbAt(row);
  if (row < 0 || !sb) return 0;
  int known = m_rowColumnCounts.elementAt(row);
  if (known > 0) return known;
  int n = sb->countFields(m_delimiter, m_enableQuotes, m_escapeBackslash);
  m_rowColumnCounts.setAt(row, n);
  return n;
}

bool _vnGrid::getCell(int row, int column, StringBuffer& out) {
  out.clear();
  StringBuffer* sb = row < 0 || column < 0 ? nullptr : m_rows.sbAt(row);
  if (!sb) return false;
  sb->getField(column, m_delimiter, m_enableQuotes, m_escapeBackslash, out);
  if (m_autoTrim) out.trimWhitespace();
  return true;
}

bool _vnGrid::setCellSb(int row, int column, const StringBuffer& value) {
  if (row < 0 || column < 0) return false;
  while (m_rows.getSize() <= row) {
    if (!m_rows.appendString("") || !m_rowColumnCounts.append(-1)) return false;
  }
  StringBuffer quoted;
  quoteIfNeeded(value, m_delimiter, quoted);
  StringBuffer* line = m_rows.sbAt(row);
  // An empty first cell of an empty row is written as "" so that the row
  // keeps one column instead of gaining a delimiter.
  if (line && line->length() == 0 && column == 0 && quoted.length() == 0 && m_enableQuotes)
    return line->append("\"\"");
  if (!line || !line->setField(column, m_delimiter, m_enableQuotes, m_escapeBackslash, quoted))
    return false;
  int known = m_rowColumnCounts.elementAt(row);
  if (known > 0 && column >= known) m_rowColumnCounts.setAt(row, column + 1);
  return true;
}

bool _vnGrid::setCell(int row, int column, XString& value) {
  return setCellSb(row, column, value.getUtf8Sb());
}

bool _vnGrid::deleteCell(int row, int column) {
  StringBuffer* line = row < 0 || column < 0 ? nullptr : m_rows.sbAt(row);
  if (!line || column >= numColumnsInRow(row)) return false;
  if (!line->removeField(column, m_delimiter, m_enableQuotes, m_escapeBackslash)) return false;
  int known = m_rowColumnCounts.elementAt(row);
  if (known > 0) m_rowColumnCounts.setAt(row, known - 1);
  return true;
}

bool _vnGrid::getColumnName(int index, StringBuffer& out) const {
  out.clear();
  if (index < 0 || index > 1000000) return false;
  m_header.getField(index, m_delimiter, m_enableQuotes, m_escapeBackslash, out);
  return true;
}

void _vnGrid::rebuildColumnMap() {
  m_columnMap.removeAll();
  int n = numHeaderColumns();
  for (int i = 0; i < n; ++i) {
    StringBuffer name;
    m_header.getField(i, m_delimiter, m_enableQuotes, m_escapeBackslash, name);
    name.trimWhitespace();
    VarnokInt* boxed = VarnokInt::createNewObject(i);
    if (boxed && !m_columnMap.insertSb(name, boxed)) VarnokObject::deleteObject(boxed);
  }
}

bool _vnGrid::setColumnName(int index, const char* name) {
  if (index < 0 || index > 1000000) return false;
  VarnokInt* boxed = VarnokInt::createNewObject(index);
  if (!boxed) return false;
  StringBuffer newName(name ? name : "");
  m_columnMap.removeSb(newName);
  StringBuffer old;
  m_header.getField(index, m_delimiter, m_enableQuotes, m_escapeBackslash, old);
  if (old.length()) m_columnMap.removeSb(old);
  if (!m_columnMap.insertSb(newName, boxed)) {
    VarnokObject::deleteObject(boxed);
    return false;
  }
  StringBuffer quoted;
  quoteIfNeeded(newName, m_delimiter, quoted);
  m_header.setField(index, m_delimiter, m_enableQuotes, m_escapeBackslash, quoted);
  m_hasColumnNames = true;
  return true;
}

int _vnGrid::columnIndexByName(const StringBuffer& name) const {
  auto* boxed = static_cast<VarnokInt*>(m_columnMap.lookupSb(name));
  return boxed ? boxed->m_value : -1;
}

bool _vnGrid::deleteRow(int index) {
  VarnokObject* row = m_rows.removeAt(index);
  if (!row) return false;
  VarnokObject::deleteObject(row);
  m_rowColumnCounts.removeAt(index);
  return true;
}

bool _vnGrid::deleteColumn(int index) {
  if (index < 0) return false;
  if (m_hasColumnNames) {
    m_header.removeField(index, m_delimiter, m_enableQuotes, m_escapeBackslash);
    rebuildColumnMap();
  }
  for (int r = 0; r < m_rows.getSize(); ++r) deleteCell(r, index);
  return true;
}

bool _vnGrid::rowMatches(int row, const char* pattern, bool caseSensitive) const {
  StringBuffer* line = row < 0 || !pattern ? nullptr : m_rows.sbAt(row);
  return line && wildcardMatch(line->getString(), pattern, caseSensitive);
}

void _vnGrid::chooseDelimiter(const StringBuffer& line, const char* commaInfo, const char* semiInfo,
                              LogBase& log) {
  uint32_t commas = line.countChar(','), semis = line.countChar(';');
  m_delimiter = commas > semis ? ',' : ';';
  log.logInfo(commas > semis ? commaInfo : semiInfo);
}

int _vnGrid::loadCsvSb(const StringBuffer& text, char defaultDelimiter, LogBase& log) {
  LogContextExitor ctx(log, "loadCsvSb");
  if (!m_delimiterSet) m_delimiter = defaultDelimiter;
  char d[2] = {m_delimiter, 0};
  log.logData("delimiter", d);
  log.logDataInt("explicitDelimiter", m_delimiterSet ? 1 : 0);
  m_rows.removeAllObjects();
  m_rowColumnCounts.clear();
  m_columnMap.removeAll();
  text.splitIntoLines(m_rows, m_enableQuotes, m_escapeBackslash);
  log.logDataInt("lineCount", m_rows.getSize());
  bool chosen = false;
  if (m_hasColumnNames && m_rows.getSize() > 0) {
    auto* first = static_cast<StringBuffer*>(m_rows.removeAt(0));
    m_header.clear();
    if (first) m_header.appendSb(*first);
    VarnokObject::deleteObject(first);
    if (!m_delimiterSet) {
      chooseDelimiter(m_header, "Auto-choosing comma for delimiter.",
                      "Auto-choosing semicolon for delimiter.", log);
      chosen = true;
    }
    rebuildColumnMap();
  }
  int dropped = 0;
  while (m_rows.getSize() > 0 && isBlankLine(m_rows.sbAt(m_rows.getSize() - 1))) {
    VarnokObject::deleteObject(m_rows.popLast());
    ++dropped;
  }
  if (dropped) log.logDataInt("numTrailingEmptyRows", dropped);
  log.logDataInt("numRows", m_rows.getSize());
  if (m_rows.getSize() > 0 && !m_delimiterSet && !chosen)
    chooseDelimiter(*m_rows.sbAt(0), "Auto-choosing comma for delimiter",
                    "Auto-choosing semi-colon for delimiter", log);
  m_rowColumnCounts.initCapacity(m_rows.getSize() + 25, m_rows.getSize() + 25);
  for (int i = 0; i < m_rows.getSize(); ++i) m_rowColumnCounts.append(-1);
  return m_rows.getSize();
}

bool _vnGrid::saveCsvSb(const char* charset, StringBuffer& out) {
  out.clear();
  const char* eol = m_crlf ? "\r\n" : "\n";
  uint64_t total = m_header.length() + 2;
  for (int i = 0; i < m_rows.getSize(); ++i) total += m_rows.sbAt(i)->length() + 2;
  if (total < 0xFFFFFF00u) out.ensureCapacity(static_cast<uint32_t>(total));
  if (m_hasColumnNames) {
    out.appendSb(m_header);
    out.append(eol);
  }
  for (int i = 0; i < m_rows.getSize(); ++i) {
    out.appendSb(*m_rows.sbAt(i));
    out.append(eol);
  }
  _vnCharset cs;
  if (cs.setByName(charset) && cs.getCodePage() != kCodePageUtf8 && cs.getCodePage() != 0) {
    LogNull quiet;
    DataBuffer converted;
    EncodingConvert conv;
    conv.EncConvert(kCodePageUtf8, cs.getCodePage(),
                    reinterpret_cast<const unsigned char*>(out.getString()), out.length(),
                    converted, quiet);
    out.clear();
    out.appendN(converted.getData(), converted.getSize());
  }
  return true;
}

// ------------------------------------------------------------------ sorting

int _vnGrid::compareRows(int a, const StringBuffer& pivot, bool caseSensitive, bool ascending) {
  StringBuffer cell;
  getCell(a, m_sortColumn, cell);
  const char* x = ascending ? cell.getString() : pivot.getString();
  const char* y = ascending ? pivot.getString() : cell.getString();
  return caseSensitive ? strCmpSafe(x, y) : strICmpSafe(x, y);
}

void _vnGrid::swapRows(int a, int b) {
  m_rows.swap(a, b);
  int ca = m_rowColumnCounts.elementAt(a), cb = m_rowColumnCounts.elementAt(b);
  m_rowColumnCounts.setAt(a, cb);
  m_rowColumnCounts.setAt(b, ca);
}

void _vnGrid::quickSort(int lo, int hi, int column, bool ascending, bool caseSensitive) {
  // Hoare partitioning; the smaller side recurses, the larger one loops, so
  // the depth stays logarithmic.
  while (lo < hi) {
    StringBuffer pivot;
    getCell((lo + hi) / 2, column, pivot);
    int i = lo, j = hi;
    while (i <= j) {
      while (compareRows(i, pivot, caseSensitive, ascending) < 0) ++i;
      while (compareRows(j, pivot, caseSensitive, ascending) > 0) --j;
      if (i <= j) swapRows(i++, j--);
    }
    if (j - lo < hi - i) {
      if (lo < j) quickSort(lo, j, column, ascending, caseSensitive);
      lo = i;
    } else {
      if (i < hi) quickSort(i, hi, column, ascending, caseSensitive);
      hi = j;
    }
  }
}

bool _vnGrid::sortByColumn(int column, bool ascending, bool caseSensitive) {
  if (column < 0 || column > 1000000) return false;
  if (m_rows.getSize() < 2) return true;
  m_sortColumn = column;
  quickSort(0, m_rows.getSize() - 1, column, ascending, caseSensitive);
  return true;
}

}  // namespace varnok
