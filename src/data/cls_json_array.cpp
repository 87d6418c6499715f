#include "data/cls_json_array.h"

#include <new>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "data/cls_frame.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "data/json_copy.h"
#include "data/json_emit.h"
#include "data/json_node.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "text/cls_date_time.h"
#include "text/cls_dt_obj.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

namespace varnok {

ClsJsonArray* ClsJsonArray::createNewCls() {
  return new (std::nothrow) ClsJsonArray();
}

bool ClsJsonArray::get_EmitCompact() {
  CritSecExitor lock(this);
  return m_emitCompact;
}
void ClsJsonArray::put_EmitCompact(bool b) {
  CritSecExitor lock(this);
  m_emitCompact = b;
}
bool ClsJsonArray::get_EmitCrlf() {
  CritSecExitor lock(this);
  return m_emitCrlf;
}
void ClsJsonArray::put_EmitCrlf(bool b) {
  CritSecExitor lock(this);
  m_emitCrlf = b;
}

int ClsJsonArray::get_Size() {
  CritSecExitor lock(this);
  JsonNodeLock<_vnJsonValue> node(*this);
  return node ? node->getArraySize() : 0;
}

// ------------------------------------------------------------------ loading

bool ClsJsonArray::loadArrayText(const char* text, uint32_t n, LogBase& log) {
  CritSecExitor lock(this);
  DataBuffer fileBytes;
  if (n < 200 && !findBytesIn(reinterpret_cast<const unsigned char*>(text), n,
                              reinterpret_cast<const unsigned char*>("["), 1)) {
    log.logInfo(
        "Attention: The contents of the JSON should be passed to this method, NOT the "
        "file path.");
    std::string path(text, n);
    if (FileSys::fileExistsUtf8(path.c_str(), nullptr) &&
        loadFileUtf8(fileBytes, path.c_str(), &log)) {
      log.logData("loadedFile", path.c_str());
      text = reinterpret_cast<const char*>(fileBytes.getData());
      n = fileBytes.getSize();
    }
  }
  DataBuffer wrapped;
  if (!wrapped.appendStr("{ \"array\": ") || !wrapped.append(text, n) || !wrapped.appendChar('}'))
    return false;
  ClsJsonObject* holder = ClsJsonObject::createNewCls();
  if (!holder) return false;
  _clsOwner ownHolder(holder);
  if (!holder->loadJsonDbTake(wrapped, log)) return false;
  ClsJsonArray* fresh = holder->arrayAt(0);
  if (!fresh) {
    log.logError("Unable to get array at index 0.");
    return false;
  }
  swapRefs(*fresh);
  fresh->decRefCount();  // takes this view's former document along when last
  return true;
}

bool ClsJsonArray::ensureDocument(LogBase& log) {
  CritSecExitor lock(this);
  if (m_docRef || m_nodeRef) return true;
  return loadArrayText("[]", 2, log);
}

bool ClsJsonArray::Load(XString& jsonArray) {
  ClsShortFrame frame(this, "Load");
  const StringBuffer& utf8 = jsonArray.getUtf8Sb();
  if (utf8.length() < 512 && !utf8.containsChar('[') &&
      FileSys::fileExistsUtf8(utf8.getString(), nullptr)) {
    DataBuffer file;
    if (!loadFileUtf8(file, utf8.getString(), &m_log)) return false;
    return loadArrayText(reinterpret_cast<const char*>(file.getData()), file.getSize(), m_log);
  }
  return loadArrayText(utf8.getString(), utf8.length(), m_log);
}

bool ClsJsonArray::LoadSb(ClsStringBuilder* sb) {
  ClsShortFrame frame(this, sb, "LoadSb");
  const StringBuffer& utf8 = sb->text.getUtf8Sb();
  return loadArrayText(utf8.getString(), utf8.length(), m_log);
}

// ------------------------------------------------------------------ emitting

bool ClsJsonArray::emitToSb(StringBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  if (!ensureDocument(log)) return false;
  JsonNodeLock<_vnJsonValue> node(*this);
  if (!node) {
    log.logError("Internal Error: Failed to lock JSON object.");
    return false;
  }
  JsonEmitParams params;
  params.compact = m_emitCompact;
  params.crlf = m_emitCrlf;
  bool empty;
  return node->emitValue(out, params, empty);
}

bool ClsJsonArray::Emit(XString& out) {
  ClsShortFrame frame(this, "Emit");
  out.clear();
  StringBuffer sb;
  return emitToSb(sb, m_log) && out.takeUtf8Sb(sb);
}

bool ClsJsonArray::EmitSb(ClsStringBuilder* sb) {
  ClsShortFrame frame(this, sb, "EmitSb");
  StringBuffer text;
  if (!emitToSb(text, m_log)) return false;
  return sb->text.appendSbUtf8(text);
}

// ------------------------------------------------------------------ items

bool ClsJsonArray::addText(ClsShortFrame::Name method, int index, const StringBuffer& text,
                           bool quoted) {
  ClsShortFrame frame(this, method);
  if (!ensureDocument(m_log)) return false;
  JsonNodeLock<_vnJsonValue> node(*this);
  return node && node->addTextAt(index, text, quoted, m_log);
}

bool ClsJsonArray::setText(ClsShortFrame::Name method, int index, const StringBuffer& text,
                           bool quoted) {
  ClsShortFrame frame(this, method);
  if (!ensureDocument(m_log)) return false;
  JsonNodeLock<_vnJsonValue> node(*this);
  return node && node->setTextAt(index, text, quoted, m_log);
}

bool ClsJsonArray::AddArrayAt(int index) {
  ClsShortFrame frame(this, "AddArrayAt");
  if (!ensureDocument(m_log)) return false;
  JsonNodeLock<_vnJsonValue> node(*this);
  if (!node) {
    m_log.logError("Cannot lock JSON value.");
    return false;
  }
  return node->addArrayAt(index, m_log);
}

bool ClsJsonArray::AddBoolAt(int index, bool value) {
  StringBuffer sb(value ? "true" : "false");
  return addText("AddBoolAt", index, sb, false);
}
bool ClsJsonArray::AddIntAt(int index, int value) {
  StringBuffer sb;
  sb.appendInt(value);
  return addText("AddIntAt", index, sb, false);
}
bool ClsJsonArray::AddNullAt(int index) {
  StringBuffer sb("null");
  return addText("AddNullAt", index, sb, false);
}
bool ClsJsonArray::AddNumberAt(int index, XString& numericStr) {
  return addText("AddNumberAt", index, numericStr.getUtf8Sb(), false);
}
bool ClsJsonArray::AddStringAt(int index, XString& value) {
  StringBuffer sb;
  sb.appendSb(value.getUtf8Sb());
  if (!jsonEscape(sb)) return false;
  return addText("AddStringAt", index, sb, true);
}
bool ClsJsonArray::SetBoolAt(int index, bool value) {
  StringBuffer sb(value ? "true" : "false");
  return setText("SetBoolAt", index, sb, false);
}
bool ClsJsonArray::SetIntAt(int index, int value) {
  StringBuffer sb;
  sb.appendInt(value);
  return setText("SetIntAt", index, sb, false);
}
bool ClsJsonArray::SetNullAt(int index) {
  StringBuffer sb("null");
  return setText("SetNullAt", index, sb, false);
}
bool ClsJsonArray::SetNumberAt(int index, XString& value) {
  return setText("SetNumberAt", index, value.getUtf8Sb(), false);
}
bool ClsJsonArray::SetStringAt(int index, XString& value) {
  StringBuffer sb;
  sb.appendSb(value.getUtf8Sb());
  if (!jsonEscape(sb)) return false;
  return setText("SetStringAt", index, sb, true);
}

bool ClsJsonArray::AddObjectAt(int index) {
  ClsShortFrame frame(this, "AddObjectAt");
  if (!ensureDocument(m_log)) return false;
  JsonNodeLock<_vnJsonValue> node(*this);
  return node && node->addObjectAt(index);
}

bool ClsJsonArray::AddObjectCopyAt(int index, ClsJsonObject* jsonObject) {
  ClsShortFrame frame(this, jsonObject, "AddObjectCopyAt");
  if (!ensureDocument(m_log)) return false;
  DocumentPairExitor docs(m_docRef, jsonObject ? jsonObject->m_docRef : nullptr);
  JsonNodeLock<_vnJsonValue> node(*this);
  if (!node) return false;
  int n = node->getArraySize();
  int pos = index >= 0 && index < n ? index : n;
  if (!node->addObjectAt(pos)) return false;
  if (node->getItemTypeAt(pos) != kJsonTypeObject) {
    m_log.logError("Failed to add object at the given index.");
    return false;
  }
  _vnJsonBase* target = node->items()->at(pos);
  if (!jsonObject) return false;
  JsonNodeLock<_vnJsonObject> from(*jsonObject);
  if (from) copyJsonChildren(from.get(), target, m_log);
  return true;
}

bool ClsJsonArray::appendItemsFrom(ClsJsonArray* other, LogBase& log) {
  if (!other) return true;
  CritSecPairExitor both(this, other);
  if (!ensureDocument(log)) return true;
  DocumentPairExitor docs(m_docRef, other->m_docRef);
  JsonNodeLock<_vnJsonValue> to(*this);
  JsonNodeLock<_vnJsonValue> from(*other);
  if (to && from && to->isArray() && from->isArray()) copyJsonChildren(from.get(), to.get(), log);
  return true;
}

bool ClsJsonArray::AppendArrayItems(ClsJsonArray* jarr) {
  ClsShortFrame frame(this, jarr, "AppendArrayItems");
  return appendItemsFrom(jarr, m_log);
}

ClsJsonArray* ClsJsonArray::ArrayAt(int index) {
  ClsShortFrame frame(this, "ArrayAt");
  JsonNodeLock<_vnJsonValue> node(*this);
  _vnWeakPtr* cell = node ? node->getArrayItemAt(index) : nullptr;
  if (!cell) return nullptr;
  ClsJsonArray* view = createNewCls();
  if (!view) {
    cell->decRefCount();
    return nullptr;
  }
  view->m_nodeRef = cell;
  view->shareDocOf(*this);
  view->m_emitCompact = m_emitCompact;
  view->m_emitCrlf = m_emitCrlf;
  return view;
}

ClsJsonObject* ClsJsonArray::ObjectAt(int index) {
  ClsShortFrame frame(this, "ObjectAt");
  JsonNodeLock<_vnJsonValue> node(*this);
  _vnWeakPtr* cell = node ? node->getObjectAt(index) : nullptr;
  if (!cell) return nullptr;
  ClsJsonObject* view = ClsJsonObject::createNewCls();
  if (!view) {
    cell->decRefCount();
    return nullptr;
  }
  view->m_nodeRef = cell;
  view->shareDocOf(*this);
  return view;
}

bool ClsJsonArray::itemText(int index, StringBuffer& out) {
  JsonNodeLock<_vnJsonValue> node(*this);
  return node && node->getItemText(index, out);
}

bool ClsJsonArray::StringAt(int index, XString& out) {
  ClsShortFrame frame(this, "StringAt");
  out.clear();
  StringBuffer sb;
  return itemText(index, sb) && out.takeUtf8Sb(sb);
}

int ClsJsonArray::IntAt(int index) {
  ClsShortFrame frame(this, "IntAt");
  StringBuffer sb;
  return itemText(index, sb) ? sb.intValue() : 0;
}

bool ClsJsonArray::BoolAt(int index) {
  ClsShortFrame frame(this, "BoolAt");
  StringBuffer sb;
  return itemText(index, sb) && sb.equalsNoCase("true");
}

bool ClsJsonArray::IsNullAt(int index) {
  ClsShortFrame frame(this, "IsNullAt");
  StringBuffer sb;
  return itemText(index, sb) && sb.equalsNoCase("null");
}

int ClsJsonArray::TypeAt(int index) {
  ClsShortFrame frame(this, "TypeAt");
  JsonNodeLock<_vnJsonValue> node(*this);
  return node ? node->getItemTypeAt(index) : -1;
}

bool ClsJsonArray::itemDate(int index, bool local, VarnokSysTime& t) {
  StringBuffer sb;
  return itemText(index, sb) && t.setFromTimestampText(local, sb);
}

bool ClsJsonArray::DateAt(int index, ClsDateTime* dateTime) {
  ClsShortFrame frame(this, dateTime, "DateAt");
  StringBuffer sb;
  return itemText(index, sb) && dateTime->setFromTimestampText(true, sb);
}

bool ClsJsonArray::DtAt(int index, bool bLocal, ClsDtObj* dt) {
  ClsShortFrame frame(this, dt, "DtAt");
  VarnokSysTime t;
  if (!itemDate(index, bLocal, t)) return false;
  ClsDateTime::fillDtObj(t, bLocal, *dt);
  return true;
}

void ClsJsonArray::Clear() {
  ClsShortFrame frame(this, "Clear");
  JsonNodeLock<_vnJsonValue> node(*this);
  if (node) node->clearItems();
}

bool ClsJsonArray::DeleteAt(int index) {
  ClsShortFrame frame(this, "DeleteAt");
  JsonNodeLock<_vnJsonValue> node(*this);
  return node && node->deleteItemAt(index);
}

bool ClsJsonArray::Swap(int index1, int index2) {
  ClsShortFrame frame(this, "Swap");
  JsonNodeLock<_vnJsonValue> node(*this);
  return node && node->swapItems(index1, index2);
}

int ClsJsonArray::FindString(XString& value, bool caseSensitive) {
  ClsShortFrame frame(this, "FindString");
  JsonNodeLock<_vnJsonValue> node(*this);
  if (!node) return -1;
  int n = node->getArraySize();
  for (int i = 0; i < n; ++i) {
    StringBuffer sb;
    if (node->getItemText(i, sb) && wildcardMatch(sb.getString(), value.getUtf8(), caseSensitive))
      return i;
  }
  return -1;
}

int ClsJsonArray::FindObject(XString& name, XString& value, bool caseSensitive) {
  ClsShortFrame frame(this, "FindObject");
  JsonNodeLock<_vnJsonValue> node(*this);
  const JsonNodeList* items = node ? node->items() : nullptr;
  for (int i = 0; items && i < items->size(); ++i) {
    _vnJsonBase* item = items->at(i);
    if (!item || item->m_nodeKind != kJsonObject) continue;
    StringBuffer sb;
    if (!static_cast<_vnJsonObject*>(item)->getValueOfName(name.getUtf8(), sb)) continue;
    if (wildcardMatch(sb.getString(), value.getUtf8(), caseSensitive)) return i;
  }
  return -1;
}

}  // namespace varnok
