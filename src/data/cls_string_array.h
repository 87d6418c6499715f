// ClsStringArray: the public class of the Python type StringArray, the
// library's ordered list of strings, with Unique, Trim and Crlf applied as
// strings are stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cls_base.h"
#include "core/ptr_array.h"
#include "core/xstring.h"
#include "data/string_list.h"
#include "data/string_seen.h"

namespace varnok {

class ClsTask;
class LogBase;
class StringBuffer;

// The empty consumer interface that the list also presents.
class StringConsumer {
 public:
  virtual ~StringConsumer() = default;
  virtual void consume(const char*) {}
};

class ClsStringArray : public StringConsumer, public ClsBase {
 public:
  static constexpr int kClassId = 23;
  static ClsStringArray* createNewCls();
  ClsStringArray();
  ~ClsStringArray() override;

  bool getSerialized(XString& out) override;

  // ---- Engine operations ----
  int get_Count();
  void put_Unique(bool b);
  bool get_Unique();
  void put_Trim(bool b);
  bool get_Trim();
  void put_Crlf(bool b);
  bool get_Crlf();
  bool appendUtf8(const char* text);
  bool appendUtf8N(const char* bytes, uint32_t n);
  bool appendAnsi(const char* text);
  bool appendSbArray(const ExtPtrArraySb& items);
  bool appendSbRaw(StringBuffer* sb);
  bool appendLines(const StringBuffer& text, LogBase& log);
  const char* stringAt(int index);
  StringBuffer* sbAt(int index);
  bool getStringSb(int index, StringBuffer& out);
  bool getStringX(int index, XString& out);
  int findUtf8(const char* text, int start);
  bool buildText(XString& out, LogBase& log);
  bool loadFromFilePath(const char* path, LogBase& log);
  bool insertSb(int index, StringBuffer* sb);
  bool removeAtIndex(int index);
  bool removeUtf8(const char* text);
  bool containsUtf8(const char* text);
  void removeAll();

  // ---- Python members ----
  bool Append(XString& str);
  bool AppendSerialized(XString& encoded);
  void Clear();
  bool Contains(XString& str);
  int Find(XString& str, int firstIndex);
  int FindFirstMatch(XString& pattern, int firstIndex);
  bool GetString(int index, XString& out);
  int GetStringLen(int index);
  void InsertAt(int index, XString& str);
  bool LastString(XString& out);
  bool LoadFromFile(XString& path);
  bool LoadFromFile2(XString& path, XString& charset);
  // The array a finished task produced, or null.
  ClsStringArray* LoadTaskResult(ClsTask* task);
  void LoadFromText(XString& str);
  bool Pop(XString& out);
  void Prepend(XString& str);
  void Remove(XString& str);
  bool RemoveAt(int index);
  void ReplaceAt(int index, XString& str);
  bool SaveNthToFile(int index, XString& path);
  bool SaveToFile(XString& path);
  bool SaveToFile2(XString& path, XString& charset);
  bool SaveToText(XString& out);
  bool Serialize(XString& out);
  void Sort(bool ascending);
  void SplitAndAppend(XString& str, XString& boundary);
  void Subtract(ClsStringArray* other);
  void Union(ClsStringArray* other);

 private:
  void normalizeSb(StringBuffer& sb) const;
  // Normalises a stored string in place, keeping the seen-set in step.
  void normalizeStored(StringBuffer* sb);
  bool fillLine(StringBuffer& sb, const char* p, const char* stop, bool hasCr) const;
  // The line loader's two forms: lines kept as text (no Unique, Trim or
  // seen-set to apply) or made into buffers at once.
  enum class Split { done, failed, hasNul };
  Split appendLinesAsText(const char* s, const char* end);
  bool appendLinesAsBuffers(const char* s, const char* end, bool hasCr, LogBase& log);
  // insertSb with the object's lock already held.
  bool insertSbLocked(int index, StringBuffer* sb);
  void normalizeAll();
  // The seen-set, made from the stored strings when there is none yet; null
  // when memory runs out.
  StringSeen* seenSet(uint32_t buckets = 521);
  // Records a stored string in the seen-set when there is one; a seen-set
  // that cannot take it is dropped (it is made again when next needed).
  void recordSeen(const StringBuffer* sb, const StringSeen::HashPair& hp);
  // Destroys a string that left the array (or never entered it).
  void disposeSb(StringBuffer* sb) { m_strings.disposeSb(sb); }
  bool appendNormalized(const char* bytes, uint32_t n, int index);

  bool m_raw = false;
  bool m_unique = false;
  bool m_trim = false;
  bool m_crlf = true;
  StringList m_strings;
  // Made when a lookup first needs it (Unique, Contains, Subtract), then
  // kept in step with every change. While it exists every item has its
  // buffer (it is made from them), so loaded lines are then made at once.
  StringSeen* m_seen = nullptr;
};

// The strings of a list as UTF-8, read under its lock alone: another object's
// method reads them before it takes its own lock. Nothing for null.
std::vector<std::string> copyStringsOf(ClsStringArray* list);

}  // namespace varnok
