#include "data/cls_json_object.h"

#include <cstring>
#include <new>

#include "core/data_buffer.h"
#include "core/hash_map.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_bin_data.h"
#include "data/cls_frame.h"
#include "data/cls_hashtable.h"
#include "data/cls_json_array.h"
#include "data/cls_string_builder.h"
#include "data/cls_string_table.h"
#include "data/json_copy.h"
#include "data/json_emit.h"
#include "data/json_node.h"
#include "data/json_templates.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

constexpr const char* kLockFailed = "Internal Error: Failed to lock JSON object.";

}  // namespace

ClsJsonObject* ClsJsonObject::createNewCls() {
  return new (std::nothrow) ClsJsonObject();
}

ClsJsonObject::~ClsJsonObject() {
  {
    CritSecExitor lock(this);
    StringBuffer::deleteSb(m_pathPrefix);
    m_pathPrefix = nullptr;
  }
  releaseRefs();
}

// ------------------------------------------------------------------ binding

bool ClsJsonObject::ensureDocument() {
  CritSecExitor lock(this);
  if (m_docRef) return true;
  _vnJsonDoc* doc = _vnJsonDoc::createNewObject();
  if (!doc) return false;
  if (!doc->resetRoot()) {
    delete doc;
    return false;
  }
  m_docRef = JsonDocRef::createNewObject(doc);
  if (!m_docRef) {
    delete doc;
    return false;
  }
  if (m_nodeRef) m_nodeRef->decRefCount();
  // A new document no other view reaches yet.
  m_nodeRef = doc->m_root->getWeakPtr();
  if (!m_nodeRef) {
    releaseRefs();
    return false;
  }
  return true;
}

ClsJsonObject* ClsJsonObject::viewOfCell(_vnWeakPtr* cell) {
  if (!cell) return nullptr;
  ClsJsonObject* view = createNewCls();
  if (!view) {
    cell->decRefCount();
    return nullptr;
  }
  view->m_nodeRef = cell;
  view->shareDocOf(*this);
  return view;
}

ClsJsonArray* ClsJsonObject::arrayViewOfCell(_vnWeakPtr* cell) {
  if (!cell) return nullptr;
  ClsJsonArray* view = ClsJsonArray::createNewCls();
  if (!view) {
    cell->decRefCount();
    return nullptr;
  }
  view->m_nodeRef = cell;
  view->shareDocOf(*this);
  view->m_emitCompact = m_emitCompact;
  view->m_emitCrlf = m_emitCrLf;
  return view;
}

// ------------------------------------------------------------------ loading

bool ClsJsonObject::loadCore(DataBuffer& text, bool take, LogBase& log) {
  CritSecExitor lock(this);
  if (!m_docRef) {
    _vnJsonDoc* doc = _vnJsonDoc::createNewObject();
    if (!doc) return false;
    m_docRef = JsonDocRef::createNewObject(doc);
    if (!m_docRef) {
      delete doc;
      return false;
    }
  }
  DocumentExitor docLock(m_docRef);
  _vnJsonDoc* doc = m_docRef->doc();
  if (!doc) return false;
  bool parsed;
  bool rebind;
  {
    JsonNodeLock<_vnJsonObject> node(*this);
    rebind = !node;
    if (node) {
      node->resetMembers();
      parsed = doc->parseJsonDoc(text, false, node.get(), log);
    } else {
      parsed = doc->parseJsonDoc(text, take, nullptr, log);
    }
  }
  if (parsed && rebind) {
    if (m_nodeRef) m_nodeRef->decRefCount();
    m_nodeRef = doc->m_root ? doc->m_root->getWeakPtr() : nullptr;
    parsed = m_nodeRef != nullptr;
  }
  if (parsed) return true;
  docLock.leave();
  releaseRefs();
  return false;
}

bool ClsJsonObject::loadJsonDb(DataBuffer& text, LogBase& log) {
  return loadCore(text, false, log);
}

bool ClsJsonObject::loadJsonDbTake(DataBuffer& text, LogBase& log) {
  return loadCore(text, true, log);
}

bool ClsJsonObject::loadText(const char* text, uint32_t n, LogBase& log) {
  DataBuffer db;
  if (n && !db.append(text, n)) return false;
  return loadCore(db, true, log);
}

bool ClsJsonObject::loadJson(const char* text, uint32_t n) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "loadJson");
  return loadText(text, n, m_log);
}

void ClsJsonObject::clearToEmpty(LogBase& log) {
  CritSecExitor lock(this);
  loadText("{}", 2, log);
}

bool ClsJsonObject::Load(XString& json) {
  const StringBuffer& utf8 = json.getUtf8Sb();
  if (utf8.length() < 512 && !utf8.containsChar('{') &&
      FileSys::fileExistsUtf8(utf8.getString(), nullptr))
    return LoadFile(json);
  ClsShortFrame frame(this, "Load");
  bool ok = loadText(utf8.getString(), utf8.length(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJsonObject::LoadBd(ClsBinData* bd) {
  ClsShortFrame frame(this, bd, "LoadBd");
  bool ok;
  ok = loadJsonDb(bd->data, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJsonObject::LoadFile(XString& path) {
  ClsShortFrame frame(this, "LoadFile");
  DataBuffer db;
  bool ok = loadFileUtf8(db, path.getUtf8(), &m_log) && loadJsonDbTake(db, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJsonObject::LoadSb(ClsStringBuilder* sb) {
  ClsShortFrame frame(this, sb, "LoadSb");
  bool ok;
  {
    const StringBuffer& utf8 = sb->text.getUtf8Sb();
    ok = loadText(utf8.getString(), utf8.length(), m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsJsonObject::LoadPredefined(XString& name) {
  ClsShortFrame frame(this, "LoadPredefined");
  StringBuffer text;
  if (!getJsonTemplate(name.getUtf8(), text)) return false;
  return loadText(text.getString(), text.length(), m_log);
}

bool ClsJsonObject::Predefine(XString& name) {
  ClsShortFrame frame(this, "Predefine");
  StringBuffer text;
  if (!emitCore(text, true, m_emitCrLf, false, nullptr, false, m_log)) return false;
  return putJsonTemplate(name.getUtf8(), text.getString());
}

void ClsJsonObject::Clear() {
  ClsShortFrame frame(this, "Clear");
  clearToEmpty(m_log);
}

// ------------------------------------------------------------------ emitting

bool ClsJsonObject::emitCore(StringBuffer& out, bool compact, bool crlf, bool withSubs,
                             _vnHashMap* subs, bool omitEmpty, LogBase& log) {
  CritSecExitor lock(this);
  if (!ensureDocument()) return false;
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) {
    log.logError(kLockFailed);
    return false;
  }
  JsonEmitParams params;
  params.compact = compact;
  params.crlf = crlf;
  params.substitute = withSubs;
  params.substitutionMap = subs;
  params.omitEmpty = omitEmpty;
  return node->emitObject(out, params);
}

bool ClsJsonObject::emitToSb(StringBuffer& out, LogBase& log) {
  return emitCore(out, m_emitCompact, m_emitCrLf, false, nullptr, false, log);
}

bool ClsJsonObject::emitBase64Url(StringBuffer& out, LogBase& log) {
  StringBuffer text;
  if (!emitToSb(text, log)) return false;
  DataBuffer db;
  db.borrowData(text.getString(), text.length());
  return encodeDB(db, "base64url", out);
}

bool ClsJsonObject::emitWithSubs(StringBuffer& out, _vnHashMap* subs, bool omitEmpty,
                                 LogBase& log) {
  return emitCore(out, m_emitCompact, m_emitCrLf, true, subs, omitEmpty, log);
}

bool ClsJsonObject::Emit(XString& out) {
  ClsShortFrame frame(this, "Emit");
  out.clear();
  StringBuffer sb;
  bool ok = emitToSb(sb, m_log) && out.takeUtf8Sb(sb);
  logSuccessFailure(ok);
  return ok;
}

bool ClsJsonObject::EmitBd(ClsBinData* bd) {
  ClsShortFrame frame(this, bd, "EmitBd");
  StringBuffer sb;
  bool ok = emitToSb(sb, m_log);
  if (ok) {
    ok = bd->data.append(sb.getString(), sb.length());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsJsonObject::EmitSb(ClsStringBuilder* sb) {
  ClsShortFrame frame(this, sb, "EmitSb");
  StringBuffer text;
  bool ok = emitToSb(text, m_log);
  if (ok) {
    ok = sb->text.appendSbUtf8(text);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsJsonObject::EmitWithSubs(ClsHashtable* subs, bool omitEmpty, XString& out) {
  ClsShortFrame frame(this, subs, "EmitWithSubs");
  out.clear();
  StringBuffer sb;
  if (!emitWithSubs(sb, subs->m_map, omitEmpty, m_log)) return false;
  return out.takeUtf8Sb(sb);
}

bool ClsJsonObject::WriteFile(XString& path) {
  ClsShortFrame frame(this, "WriteFile");
  StringBuffer sb;
  return emitToSb(sb, m_log) && saveToFile(sb, path.getUtf8(), &m_log);
}

ClsJsonObject* ClsJsonObject::Clone() {
  ClsShortFrame frame(this, "Clone");
  ClsJsonObject* copy = createNewCls();
  if (!copy) return nullptr;
  StringBuffer sb;
  DataBuffer db;
  if (emitToSb(sb, m_log) && db.takeString(sb) && copy->loadJsonDbTake(db, m_log)) return copy;
  copy->decRefCount();
  return nullptr;
}

ClsJsonObject* ClsJsonObject::GetDocRoot() {
  ClsShortFrame frame(this, "GetDocRoot");
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return nullptr;
  return viewOfCell(node->getRootWeakPtr());
}

// ------------------------------------------------------------------ by index

int ClsJsonObject::get_Size() {
  CritSecExitor lock(this);
  JsonNodeLock<_vnJsonObject> node(*this);
  return node ? node->getNumMembers() : 0;
}

bool ClsJsonObject::addTextAt(int index, const StringBuffer& name, const StringBuffer& text,
                              bool quoted, LogBase& log) {
  CritSecExitor lock(this);
  if (!ensureDocument()) return false;
  JsonNodeLock<_vnJsonObject> node(*this);
  return node && node->addTextAt(index, name, text, quoted, log);
}

bool ClsJsonObject::insertText(ClsShortFrame::Name method, int index, XString& name,
                               const StringBuffer& text, bool quoted, bool escape) {
  ClsShortFrame frame(this, method);
  StringBuffer value;
  if (!value.appendSb(text) || (escape && !jsonEscape(value))) return false;
  return addTextAt(index, name.getUtf8Sb(), value, quoted, m_log);
}

bool ClsJsonObject::replaceText(ClsShortFrame::Name method, int index, const StringBuffer& text,
                                bool quoted, bool escape) {
  ClsShortFrame frame(this, method);
  if (!ensureDocument()) return false;
  StringBuffer value;
  if (!value.appendSb(text) || (escape && !jsonEscape(value))) return false;
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return false;
  _vnJsonMember* m = node->getMemberAt(index);
  if (!m) return false;
  if (!m->m_value) {
    m->m_value = _vnJsonValue::createNewObject(node->m_doc, quoted);
    if (!m->m_value) return false;
  }
  return m->m_value->setTextSb(value, quoted, m_log);
}

namespace {

StringBuffer& textOf(StringBuffer& sb, const char* s) {
  sb.setString(s);
  return sb;
}

StringBuffer& intText(StringBuffer& sb, int v) {
  sb.clear();
  sb.appendInt(v);
  return sb;
}

}  // namespace

bool ClsJsonObject::AddStringAt(int index, XString& name, XString& value) {
  return insertText("AddStringAt", index, name, value.getUtf8Sb(), true, true);
}
bool ClsJsonObject::AddNumberAt(int index, XString& name, XString& numberStr) {
  return insertText("AddNumberAt", index, name, numberStr.getUtf8Sb(), false, false);
}
bool ClsJsonObject::AddIntAt(int index, XString& name, int value) {
  StringBuffer sb;
  return insertText("AddIntAt", index, name, intText(sb, value), false, false);
}
bool ClsJsonObject::AddBoolAt(int index, XString& name, bool value) {
  StringBuffer sb;
  return insertText("AddBoolAt", index, name, textOf(sb, value ? "true" : "false"), false, false);
}
bool ClsJsonObject::AddNullAt(int index, XString& name) {
  StringBuffer sb;
  return insertText("AddNullAt", index, name, textOf(sb, "null"), false, false);
}
bool ClsJsonObject::AppendString(XString& name, XString& value) {
  return insertText("AppendString", -1, name, value.getUtf8Sb(), true, true);
}
bool ClsJsonObject::AppendInt(XString& name, int value) {
  StringBuffer sb;
  return insertText("AppendInt", -1, name, intText(sb, value), false, false);
}
bool ClsJsonObject::AppendBool(XString& name, bool value) {
  StringBuffer sb;
  return insertText("AppendBool", -1, name, textOf(sb, value ? "true" : "false"), false, false);
}
bool ClsJsonObject::SetStringAt(int index, XString& value) {
  return replaceText("SetStringAt", index, value.getUtf8Sb(), true, true);
}
bool ClsJsonObject::SetNumberAt(int index, XString& numberStr) {
  return replaceText("SetNumberAt", index, numberStr.getUtf8Sb(), false, true);
}
bool ClsJsonObject::SetIntAt(int index, int value) {
  StringBuffer sb;
  return replaceText("SetIntAt", index, intText(sb, value), false, false);
}
bool ClsJsonObject::SetBoolAt(int index, bool value) {
  StringBuffer sb;
  return replaceText("SetBoolAt", index, textOf(sb, value ? "true" : "false"), false, false);
}
bool ClsJsonObject::SetNullAt(int index) {
  StringBuffer sb;
  return replaceText("SetNullAt", index, textOf(sb, "null"), false, false);
}

bool ClsJsonObject::AddArrayAt(int index, XString& name) {
  ClsShortFrame frame(this, "AddArrayAt");
  if (!ensureDocument()) return false;
  JsonNodeLock<_vnJsonObject> node(*this);
  return node && node->addArrayAt(index, name.getUtf8Sb());
}

bool ClsJsonObject::AddObjectAt(int index, XString& name) {
  ClsShortFrame frame(this, "AddObjectAt");
  if (!ensureDocument()) return false;
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) {
    m_log.logError("Failed to lock JSON object.");
    return false;
  }
  return node->addObjectAt(index, name.getUtf8Sb(), m_log);
}

ClsJsonArray* ClsJsonObject::appendArray(XString& name, LogBase&) {
  CritSecExitor lock(this);
  if (!ensureDocument()) return nullptr;
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node || !node->addArrayAt(-1, name.getUtf8Sb())) return nullptr;
  return arrayViewOfCell(node->getArrayAt(-1));
}

ClsJsonArray* ClsJsonObject::appendArrayUtf8(const char* name) {
  XString x(name ? name : "");
  return AppendArray(x);
}

ClsJsonObject* ClsJsonObject::appendObject(XString& name, LogBase& log) {
  CritSecExitor lock(this);
  if (!ensureDocument()) return nullptr;
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) {
    log.logError("Failed to lock JSON object.");
    return nullptr;
  }
  if (!node->addObjectAt(-1, name.getUtf8Sb(), log)) return nullptr;
  return viewOfCell(node->getObjectAt(-1));
}

ClsJsonArray* ClsJsonObject::AppendArray(XString& name) {
  ClsShortFrame frame(this, "AppendArray");
  return appendArray(name, m_log);
}

ClsJsonObject* ClsJsonObject::AppendObject(XString& name) {
  ClsShortFrame frame(this, "AppendObject");
  return appendObject(name, m_log);
}

ClsJsonArray* ClsJsonObject::arrayAt(int index) {
  CritSecExitor lock(this);
  JsonNodeLock<_vnJsonObject> node(*this);
  return node ? arrayViewOfCell(node->getArrayAt(index)) : nullptr;
}

ClsJsonObject* ClsJsonObject::objectAt(int index) {
  CritSecExitor lock(this);
  JsonNodeLock<_vnJsonObject> node(*this);
  return node ? viewOfCell(node->getObjectAt(index)) : nullptr;
}

ClsJsonArray* ClsJsonObject::ArrayAt(int index) {
  ClsShortFrame frame(this, "ArrayAt");
  return arrayAt(index);
}

ClsJsonObject* ClsJsonObject::ObjectAt(int index) {
  ClsShortFrame frame(this, "ObjectAt");
  return objectAt(index);
}

bool ClsJsonObject::copyMembersFrom(ClsJsonObject* source, LogBase& log) {
  if (!source) return true;
  CritSecPairExitor both(this, source);
  if (!ensureDocument()) return true;
  DocumentPairExitor docs(m_docRef, source->m_docRef);
  JsonNodeLock<_vnJsonObject> from(*source);
  JsonNodeLock<_vnJsonObject> to(*this);
  if (from && to) copyJsonChildren(from.get(), to.get(), log);
  return true;
}

// Inserts an empty object or array member at the position (appended when
// out of range) and copies the source's content into it.
bool ClsJsonObject::insertCopy(ClsShortFrame::Name method, int index, XString& name, ClsBase* src,
                               bool isArray) {
  ClsShortFrame frame(this, src, method);
  if (!ensureDocument()) return false;
  const _clsJsonMixin* from =
      isArray ? static_cast<const _clsJsonMixin*>(static_cast<ClsJsonArray*>(src))
              : static_cast<ClsJsonObject*>(src);
  DocumentPairExitor docs(m_docRef, src ? from->m_docRef : nullptr);
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return false;
  int n = node->getNumMembers();
  int pos = index >= 0 && index < n ? index : n;
  bool inserted = isArray ? node->addArrayAt(pos, name.getUtf8Sb())
                          : node->addObjectAt(pos, name.getUtf8Sb(), m_log);
  if (!inserted) return false;
  _vnJsonValue* v = node->getValueAt(pos);
  _vnJsonBase* target = isArray ? static_cast<_vnJsonBase*>(v) : v ? v->object() : nullptr;
  if (!target || !src) return false;
  // The locks nest, so a view copied into itself locks its node twice.
  JsonNodeLock<_vnJsonBase> source(*from);
  if (source) copyJsonChildren(source.get(), target, m_log);
  return true;
}

bool ClsJsonObject::AddArrayCopyAt(int index, XString& name, ClsJsonArray* jarr) {
  return insertCopy("AddArrayCopyAt", index, name, jarr, true);
}
bool ClsJsonObject::AddObjectCopyAt(int index, XString& name, ClsJsonObject* jsonObj) {
  return insertCopy("AddObjectCopyAt", index, name, jsonObj, false);
}
bool ClsJsonObject::AppendArrayCopy(XString& name, ClsJsonArray* jarr) {
  return insertCopy("AppendArrayCopy", -1, name, jarr, true);
}
bool ClsJsonObject::AppendObjectCopy(XString& name, ClsJsonObject* jsonObj) {
  return insertCopy("AppendObjectCopy", -1, name, jsonObj, false);
}

bool ClsJsonObject::AppendStringArray(XString& name, ClsStringTable* values) {
  ClsShortFrame frame(this, values, "AppendStringArray");
  if (!ensureDocument()) return false;
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node || !node->addArrayAt(-1, name.getUtf8Sb())) return false;
  _vnJsonValue* arr = node->getValueAt(node->getNumMembers() - 1);
  int n = values->get_Count();
  for (int i = 0; i < n; ++i) {
    StringBuffer s;
    values->stringAt(i, s);
    if (!jsonEscape(s) || !arr->addTextAt(-1, s, true, m_log)) return false;
  }
  return true;
}

bool ClsJsonObject::NameAt(int index, XString& out) {
  ClsShortFrame frame(this, "NameAt");
  out.clear();
  JsonNodeLock<_vnJsonObject> node(*this);
  StringBuffer sb;
  if (!node || !node->getNameAt(index, sb)) return false;
  return out.takeUtf8Sb(sb);
}

bool ClsJsonObject::valueTextAt(int index, StringBuffer& out) {
  CritSecExitor lock(this);
  JsonNodeLock<_vnJsonObject> node(*this);
  return node && node->getValueTextAt(index, out);
}

bool ClsJsonObject::StringAt(int index, XString& out) {
  ClsShortFrame frame(this, "StringAt");
  out.clear();
  StringBuffer sb;
  if (!valueTextAt(index, sb)) return false;
  return out.takeUtf8Sb(sb);
}

int ClsJsonObject::IntAt(int index) {
  ClsShortFrame frame(this, "IntAt");
  StringBuffer sb;
  return valueTextAt(index, sb) ? sb.intValue() : 0;
}

bool ClsJsonObject::BoolAt(int index) {
  ClsShortFrame frame(this, "BoolAt");
  StringBuffer sb;
  return valueTextAt(index, sb) && sb.equalsNoCase("true");
}

bool ClsJsonObject::IsNullAt(int index) {
  ClsShortFrame frame(this, "IsNullAt");
  StringBuffer sb;
  return valueTextAt(index, sb) && sb.equalsNoCase("null");
}

int ClsJsonObject::TypeAt(int index) {
  ClsShortFrame frame(this, "TypeAt");
  JsonNodeLock<_vnJsonObject> node(*this);
  return node ? node->getTypeAt(index) : 0;
}

int ClsJsonObject::findMemberIndex(const char* name) {
  CritSecExitor lock(this);
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node || !name) return -1;
  return node->findMemberN(name, static_cast<uint32_t>(std::strlen(name)));
}

int ClsJsonObject::IndexOf(XString& name) {
  ClsShortFrame frame(this, "IndexOf");
  return findMemberIndex(name.getUtf8());
}

bool ClsJsonObject::Delete(XString& name) {
  ClsShortFrame frame(this, "Delete");
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return false;
  int idx = node->findMember(name.getUtf8Sb());
  return idx >= 0 && node->deleteMemberAt(idx);
}

bool ClsJsonObject::DeleteAt(int index) {
  ClsShortFrame frame(this, "DeleteAt");
  JsonNodeLock<_vnJsonObject> node(*this);
  return node && node->deleteMemberAt(index);
}

bool ClsJsonObject::Rename(XString& oldName, XString& newName) {
  ClsShortFrame frame(this, "Rename");
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return false;
  _vnJsonMember* m = node->getMemberAt(node->findMember(oldName.getUtf8Sb()));
  return m && m->setName(newName.getUtf8Sb());
}

bool ClsJsonObject::RenameAt(int index, XString& name) {
  ClsShortFrame frame(this, "RenameAt");
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return false;
  _vnJsonMember* m = node->getMemberAt(index);
  return m && m->setName(name.getUtf8Sb());
}

bool ClsJsonObject::Swap(int index1, int index2) {
  ClsShortFrame frame(this, "Swap");
  JsonNodeLock<_vnJsonObject> node(*this);
  return node && node->swapMembers(index1, index2);
}

bool ClsJsonObject::MoveMember(int fromIndex, int toIndex) {
  ClsShortFrame frame(this, "MoveMember");
  JsonNodeLock<_vnJsonObject> node(*this);
  return node && node->moveMember(fromIndex, toIndex);
}

}  // namespace varnok
