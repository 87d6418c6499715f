// ClsJsonArray: the public class of the Python type JsonArray, a view of
// one array value of a shared JSON document.
#pragma once

#include "core/cls_base.h"
#include "core/xstring.h"
#include "data/cls_frame.h"
#include "data/json_mixin.h"

namespace varnok {

class ClsDateTime;
class ClsDtObj;
class ClsJsonObject;
class ClsStringBuilder;
class LogBase;
class StringBuffer;
class _vnJsonValue;

class ClsJsonArray : public ClsBase, public _clsJsonMixin {
 public:
  static ClsJsonArray* createNewCls();
  ClsJsonArray() = default;
  ~ClsJsonArray() override = default;
  // The lock of the document this view shares with the others.
  DocumentLock* documentLock() override { return m_docRef; }

  // ---- Engine operations ----
  bool ensureDocument(LogBase& log);
  bool loadArrayText(const char* text, uint32_t n, LogBase& log);
  bool appendItemsFrom(ClsJsonArray* other, LogBase& log);
  bool emitToSb(StringBuffer& out, LogBase& log);

  // ---- Properties ----
  bool get_EmitCompact();
  void put_EmitCompact(bool b);
  bool get_EmitCrlf();
  void put_EmitCrlf(bool b);
  int get_Size();

  // ---- Python members ----
  bool AddArrayAt(int index);
  bool AddBoolAt(int index, bool value);
  bool AddIntAt(int index, int value);
  bool AddNullAt(int index);
  bool AddNumberAt(int index, XString& numericStr);
  bool AddObjectAt(int index);
  bool AddObjectCopyAt(int index, ClsJsonObject* jsonObject);
  bool AddStringAt(int index, XString& value);
  bool AppendArrayItems(ClsJsonArray* jarr);
  ClsJsonArray* ArrayAt(int index);
  bool BoolAt(int index);
  void Clear();
  bool DateAt(int index, ClsDateTime* dateTime);
  bool DeleteAt(int index);
  bool DtAt(int index, bool bLocal, ClsDtObj* dt);
  bool Emit(XString& out);
  bool EmitSb(ClsStringBuilder* sb);
  int FindObject(XString& name, XString& value, bool caseSensitive);
  int FindString(XString& value, bool caseSensitive);
  int IntAt(int index);
  bool IsNullAt(int index);
  bool Load(XString& jsonArray);
  bool LoadSb(ClsStringBuilder* sb);
  ClsJsonObject* ObjectAt(int index);
  bool SetBoolAt(int index, bool value);
  bool SetIntAt(int index, int value);
  bool SetNullAt(int index);
  bool SetNumberAt(int index, XString& value);
  bool SetStringAt(int index, XString& value);
  bool StringAt(int index, XString& out);
  bool Swap(int index1, int index2);
  int TypeAt(int index);

  bool m_emitCompact = true;
  bool m_emitCrlf = true;

 private:
  bool addText(ClsShortFrame::Name method, int index, const StringBuffer& text, bool quoted);
  bool setText(ClsShortFrame::Name method, int index, const StringBuffer& text, bool quoted);
  bool itemText(int index, StringBuffer& out);
  bool itemDate(int index, bool local, class VarnokSysTime& t);
};

}  // namespace varnok
