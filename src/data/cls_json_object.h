// ClsJsonObject: the public class of the Python type JsonObject, a view of
// one object node of a shared JSON document, and the JSON face that the
// other subsystems build and read JSON through.
#pragma once

#include <cstdint>

#include "core/cls_base.h"
#include "core/xstring.h"
#include "data/cls_frame.h"
#include "data/json_mixin.h"

namespace varnok {

class ClsBinData;
class ClsDateTime;
class ClsDtObj;
class ClsHashtable;
class ClsJsonArray;
class ClsStringBuilder;
class ClsStringTable;
class DataBuffer;
class LogBase;
class StringBuffer;
class _vnHashMap;
class _vnJsonBase;
class _vnJsonObject;
class _vnJsonValue;

class ClsJsonObject : public ClsBase, public _clsJsonMixin {
 public:
  static ClsJsonObject* createNewCls();
  ClsJsonObject() = default;
  ~ClsJsonObject() override;
  // The lock of the document this view shares with the others.
  DocumentLock* documentLock() override { return m_docRef; }

  // ---- Engine operations for the other subsystems ----
  bool ensureDocument();
  bool loadJsonDb(DataBuffer& text, LogBase& log);
  // As loadJsonDb; the document may take the text's bytes over.
  bool loadJsonDbTake(DataBuffer& text, LogBase& log);
  bool loadJson(const char* text, uint32_t n);
  bool emitToSb(StringBuffer& out, LogBase& log);
  bool emitBase64Url(StringBuffer& out, LogBase& log);
  bool emitWithSubs(StringBuffer& out, _vnHashMap* subs, bool omitEmpty, LogBase& log);
  void clearToEmpty(LogBase& log);
  bool addTextAt(int index, const StringBuffer& name, const StringBuffer& text, bool quoted,
                 LogBase& log);
  ClsJsonArray* arrayAt(int index);
  ClsJsonObject* objectAt(int index);
  ClsJsonArray* appendArray(XString& name, LogBase& log);
  ClsJsonArray* appendArrayUtf8(const char* name);
  ClsJsonObject* appendObject(XString& name, LogBase& log);
  bool copyMembersFrom(ClsJsonObject* source, LogBase& log);
  int findMemberIndex(const char* name);
  bool valueTextAt(int index, StringBuffer& out);
  // A view sharing this document of a node reached through its cell (the
  // cell's reference passes to the view).
  ClsJsonObject* viewOfCell(_vnWeakPtr* cell);
  ClsJsonArray* arrayViewOfCell(_vnWeakPtr* cell);

  // Paths (no PathPrefix unless said otherwise).
  bool hasMember(const char* path, LogBase& log);
  bool sbOfPath(const char* path, StringBuffer& out, LogBase& log);
  bool valueTextOfPath(const char* path, StringBuffer& out, LogBase& log);
  bool stringOfPath(const char* path, StringBuffer& out, LogBase& log);  // with PathPrefix
  bool updateString(const char* path, const char* value, LogBase& log);  // with PathPrefix
  bool updateInt(const char* path, int value, LogBase& log);
  bool updateBool(const char* path, bool value, LogBase& log);
  bool updateAtPath(const char* path, const char* text, bool quoted, LogBase& log);
  int intOf(const char* path, LogBase& log);
  bool boolOf(const char* path, LogBase& log);
  int sizeOfArray(const char* path, LogBase& log);
  ClsJsonObject* objectOf(const char* path, LogBase& log);
  void setPathPrefix(const char* prefix);
  void get_PathPrefix(XString& out);
  void put_PathPrefix(XString& prefix);

  // ---- Properties ----
  bool get_EmitCompact() { return m_emitCompact; }
  void put_EmitCompact(bool b) { m_emitCompact = b; }
  bool get_EmitCrLf() { return m_emitCrLf; }
  void put_EmitCrLf(bool b) { m_emitCrLf = b; }
  int get_Size();
  int get_I() { return m_i; }
  void put_I(int v) { m_i = v; }
  int get_J() { return m_j; }
  void put_J(int v) { m_j = v; }
  int get_K() { return m_k; }
  void put_K(int v) { m_k = v; }
  void get_DelimiterChar(XString& out);
  void put_DelimiterChar(XString& text);

  // ---- Loading, emitting, templates ----
  bool Load(XString& json);
  bool LoadBd(ClsBinData* bd);
  bool LoadFile(XString& path);
  bool LoadSb(ClsStringBuilder* sb);
  bool LoadPredefined(XString& name);
  bool Predefine(XString& name);
  bool Emit(XString& out);
  bool EmitBd(ClsBinData* bd);
  bool EmitSb(ClsStringBuilder* sb);
  bool EmitWithSubs(ClsHashtable* subs, bool omitEmpty, XString& out);
  bool WriteFile(XString& path);
  void Clear();
  ClsJsonObject* Clone();
  ClsJsonObject* GetDocRoot();

  // ---- Members by index ----
  bool AddArrayAt(int index, XString& name);
  bool AddObjectAt(int index, XString& name);
  bool AddStringAt(int index, XString& name, XString& value);
  bool AddNumberAt(int index, XString& name, XString& numberStr);
  bool AddIntAt(int index, XString& name, int value);
  bool AddBoolAt(int index, XString& name, bool value);
  bool AddNullAt(int index, XString& name);
  bool AddArrayCopyAt(int index, XString& name, ClsJsonArray* jarr);
  bool AddObjectCopyAt(int index, XString& name, ClsJsonObject* jsonObj);
  bool AppendString(XString& name, XString& value);
  bool AppendInt(XString& name, int value);
  bool AppendBool(XString& name, bool value);
  ClsJsonArray* AppendArray(XString& name);
  ClsJsonObject* AppendObject(XString& name);
  bool AppendArrayCopy(XString& name, ClsJsonArray* jarr);
  bool AppendObjectCopy(XString& name, ClsJsonObject* jsonObj);
  bool AppendStringArray(XString& name, ClsStringTable* values);
  ClsJsonArray* ArrayAt(int index);
  ClsJsonObject* ObjectAt(int index);
  bool NameAt(int index, XString& out);
  bool StringAt(int index, XString& out);
  int IntAt(int index);
  bool BoolAt(int index);
  bool IsNullAt(int index);
  int TypeAt(int index);
  int IndexOf(XString& name);
  bool SetStringAt(int index, XString& value);
  bool SetNumberAt(int index, XString& numberStr);
  bool SetIntAt(int index, int value);
  bool SetBoolAt(int index, bool value);
  bool SetNullAt(int index);
  bool Delete(XString& name);
  bool DeleteAt(int index);
  bool Rename(XString& oldName, XString& newName);
  bool RenameAt(int index, XString& name);
  bool Swap(int index1, int index2);
  bool MoveMember(int fromIndex, int toIndex);

  // ---- Paths ----
  bool StringOf(XString& path, XString& out);
  bool StringOfSb(XString& path, ClsStringBuilder* sb);
  int IntOf(XString& path);
  bool BoolOf(XString& path);
  bool IsNullOf(XString& path);
  bool DateOf(XString& path, ClsDateTime* dateTime);
  bool DtOf(XString& path, bool bLocal, ClsDtObj* dt);
  bool BytesOf(XString& path, XString& encoding, ClsBinData* bd);
  bool HasMember(XString& path);
  int JsonTypeOf(XString& path);
  int SizeOfArray(XString& path);
  ClsJsonObject* ObjectOf(XString& path);
  ClsJsonArray* ArrayOf(XString& path);
  bool UpdateString(XString& path, XString& value);
  bool UpdateNumber(XString& path, XString& numericStr);
  bool UpdateInt(XString& path, int value);
  bool UpdateBool(XString& path, bool value);
  bool UpdateNull(XString& path);
  bool UpdateSb(XString& path, ClsStringBuilder* sb);
  bool UpdateBd(XString& path, XString& encoding, ClsBinData* bd);
  bool SetStringOf(XString& path, XString& value);
  bool SetNumberOf(XString& path, XString& numericStr);
  bool SetIntOf(XString& path, int value);
  bool SetBoolOf(XString& path, bool value);
  bool SetNullOf(XString& path);
  bool UpdateNewArray(XString& path);
  bool UpdateNewObject(XString& path);
  ClsJsonObject* FindRecord(XString& arrayPath, XString& relPath, XString& value,
                            bool caseSensitive);
  bool FindRecordString(XString& arrayPath, XString& relPath, XString& value, bool caseSensitive,
                        XString& retRelPath, XString& out);
  ClsJsonObject* FindObjectWithMember(XString& name);

  // ---- Firebase events ----
  bool FirebaseApplyEvent(XString& name, XString& data);
  bool FirebasePut(XString& path, XString& value);
  bool FirebasePatch(XString& path, XString& value);

 private:
  bool loadCore(DataBuffer& text, bool take, LogBase& log);
  bool loadText(const char* text, uint32_t n, LogBase& log);
  bool emitCore(StringBuffer& out, bool compact, bool crlf, bool withSubs, _vnHashMap* subs,
                bool omitEmpty, LogBase& log);
  bool insertText(ClsShortFrame::Name method, int index, XString& name, const StringBuffer& text,
                  bool quoted, bool escape);
  bool replaceText(ClsShortFrame::Name method, int index, const StringBuffer& text, bool quoted,
                   bool escape);
  bool insertCopy(ClsShortFrame::Name method, int index, XString& name, ClsBase* src, bool isArray);
  void effectivePath(const char* path, StringBuffer& out);
  _vnJsonBase* resolve(_vnJsonObject* node, const char* path, bool autoCreate, int createKind,
                       int mode, LogBase& log);
  bool readPath(const char* path, bool prefix, StringBuffer& out, LogBase& log);
  bool writePath(ClsShortFrame::Name method, XString& path, const char* text, bool quoted);
  _vnJsonValue* navigateToArray(_vnJsonObject* node, const char* path, LogBase& log);
  bool nodeValueText(_vnJsonBase* item, const char* relPath, StringBuffer& out);
  ClsJsonObject* findRecord(XString& arrayPath, XString& relPath, XString& value,
                            bool caseSensitive, LogBase& log);
  bool firebasePut(const char* path, const StringBuffer& data, int dataType, LogBase& log);
  bool firebasePatch(const char* path, const StringBuffer& data, LogBase& log);
  bool applyEvent(XString& name, ClsJsonObject& event);

  int m_i = 0;
  int m_j = 0;
  int m_k = 0;
  char m_delimiter = '.';
  bool m_emitCompact = true;
  bool m_emitCrLf = true;
  StringBuffer* m_pathPrefix = nullptr;
};

}  // namespace varnok
