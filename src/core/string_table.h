// _vnStringTable: a locked list of byte strings kept back to back in one
// text buffer, with the start offset and length of each string; it splits
// delimited text and reads and writes line files in any charset.
#pragma once

#include <cstdint>

#include "core/crit_sec.h"
#include "core/int_array.h"
#include "core/string_buffer.h"
#include "core/varnok_object.h"

namespace varnok {

class LogBase;
class XString;
class DataBuffer;

class _vnStringTable : public VarnokObject, public VarnokCritSec {
 public:
  _vnStringTable() = default;
  ~_vnStringTable() override = default;

  static _vnStringTable* createNew();

  void clear();
  // An empty buffer is refused unless allowEmpty is set.
  bool appendSb(bool allowEmpty, const StringBuffer& sb);
  // Index of the first string at or after start that contains text; -1 when none.
  int findSubstring(int start, const char* text, bool caseSensitive);
  bool getStringSb(int index, StringBuffer& out);
  bool appendAllCrLf(StringBuffer& out);
  // Every string in the charset, each followed by CR LF (the file's form);
  // false for an unknown charset name.
  bool renderLines(const char* charsetName, DataBuffer& out, LogBase& log);
  // Pieces of a delimited text; quotes and backslash escapes protect delimiters when asked.
  bool splitAndAppend(const char* text, char delimiter, bool quoteAware, bool backslashEscape);
  bool appendLines(const char* text);
  bool loadFromFile(int maxLineLength, const char* charsetName, const XString& path, LogBase& log);
  int numStrings();

 private:
  bool appendBytes(const char* p, uint32_t n);

  int m_count = 0;
  StringBuffer m_text;
  ExtIntArray m_offsets;
  ExtIntArray m_lengths;
};

}  // namespace varnok
