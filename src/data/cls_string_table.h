// ClsStringTable: the public class of the Python type StringTable, an
// append-only list of texts kept back to back in one buffer.
#pragma once

#include "core/cls_base.h"
#include "core/string_table.h"
#include "core/xstring.h"

namespace varnok {

class ClsStringBuilder;
class LogBase;
class StringBuffer;
class _vnHashMap;

class ClsStringTable : public ClsBase {
 public:
  static ClsStringTable* createNewCls();
  ClsStringTable() = default;
  ~ClsStringTable() override = default;

  bool getSerialized(XString& out) override;

  // ---- Engine operations ----
  bool appendHashMapKeys(const _vnHashMap& map, LogBase& log);
  bool stringAt(int index, StringBuffer& out);
  bool appendUtf8(const char* text);

  // ---- Python members ----
  int get_Count();
  bool Append(XString& text);
  bool AppendFromFile(int maxLineLength, XString& charset, XString& path);
  bool AppendFromSb(ClsStringBuilder* sb);
  void Clear();
  int FindSubstring(int startIndex, XString& substr, bool caseSensitive);
  int IntAt(int index);
  bool SaveToFile(XString& charset, bool flag, XString& path);
  bool SplitAndAppend(XString& text, XString& delimiter, bool exceptDoubleQuoted,
                      bool exceptEscaped);
  bool StringAt(int index, XString& out);

  _vnStringTable table;
};

}  // namespace varnok
