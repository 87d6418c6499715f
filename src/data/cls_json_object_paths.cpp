// The path members of ClsJsonObject: PathPrefix, DelimiterChar, I, J, K,
// reading and writing values at paths, and the record searches.
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "data/cls_bin_data.h"
#include "data/cls_frame.h"
#include "data/cls_json_array.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "data/json_node.h"
#include "text/cls_date_time.h"
#include "text/cls_dt_obj.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

namespace varnok {

// ------------------------------------------------------------------ settings

void ClsJsonObject::setPathPrefix(const char* prefix) {
  CritSecExitor lock(this);
  StringBuffer::deleteSb(m_pathPrefix);
  m_pathPrefix = nullptr;
  StringBuffer* sb = StringBuffer::createNewFromStr(prefix ? prefix : "");
  if (!sb) return;
  sb->trimWhitespace();
  if (sb->length() == 0) {
    StringBuffer::deleteSb(sb);
    return;
  }
  m_pathPrefix = sb;
}

void ClsJsonObject::get_PathPrefix(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_pathPrefix ? m_pathPrefix->getString() : "");
}

void ClsJsonObject::put_PathPrefix(XString& prefix) {
  setPathPrefix(prefix.getUtf8());
}

void ClsJsonObject::get_DelimiterChar(XString& out) {
  char s[2] = {m_delimiter, 0};
  out.setFromUtf8(s);
}

void ClsJsonObject::put_DelimiterChar(XString& text) {
  CritSecExitor lock(this);
  StringBuffer sb(text.getUtf8());
  sb.trimWhitespace();
  if (sb.length()) m_delimiter = sb.getString()[0];
}

void ClsJsonObject::effectivePath(const char* path, StringBuffer& out) {
  if (m_pathPrefix) out.appendSb(*m_pathPrefix);
  out.append(path);
}

// ------------------------------------------------------------------ resolving

_vnJsonBase* ClsJsonObject::resolve(_vnJsonObject* node, const char* path, bool autoCreate,
                                    int createKind, int mode, LogBase& log) {
  return node->navigate(path, m_delimiter, autoCreate, createKind, mode, m_i, m_j, m_k, log);
}

namespace {

_vnJsonValue* asValue(_vnJsonBase* n) {
  return n && n->m_nodeKind == kJsonValue ? static_cast<_vnJsonValue*>(n) : nullptr;
}

}  // namespace

bool ClsJsonObject::readPath(const char* path, bool prefix, StringBuffer& out, LogBase& log) {
  CritSecExitor lock(this);
  StringBuffer full;
  if (prefix)
    effectivePath(path, full);
  else
    full.append(path);
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return false;
  _vnJsonBase* n = resolve(node.get(), full.getString(), false, 0, 0, log);
  if (!n) return false;
  _vnJsonValue* v = asValue(n);
  if (!v) {
    log.logError("Path did not end at a JSON value (3)");
    return false;
  }
  return v->getValueText(out);
}

bool ClsJsonObject::stringOfPath(const char* path, StringBuffer& out, LogBase& log) {
  out.clear();
  return readPath(path, true, out, log);
}

bool ClsJsonObject::valueTextOfPath(const char* path, StringBuffer& out, LogBase& log) {
  return readPath(path, false, out, log);
}

bool ClsJsonObject::sbOfPath(const char* path, StringBuffer& out, LogBase& log) {
  out.clear();
  return readPath(path, false, out, log);
}

int ClsJsonObject::intOf(const char* path, LogBase& log) {
  StringBuffer sb;
  return readPath(path, false, sb, log) ? sb.intValue() : 0;
}

bool ClsJsonObject::boolOf(const char* path, LogBase& log) {
  StringBuffer sb;
  return readPath(path, false, sb, log) && sb.equalsNoCase("true");
}

bool ClsJsonObject::hasMember(const char* path, LogBase& log) {
  CritSecExitor lock(this);
  JsonNodeLock<_vnJsonObject> node(*this);
  return node && resolve(node.get(), path, false, 0, 0, log) != nullptr;
}

int ClsJsonObject::sizeOfArray(const char* path, LogBase& log) {
  CritSecExitor lock(this);
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return -1;
  _vnJsonBase* n = resolve(node.get(), path, false, 0, 0, log);
  if (!n) return -1;
  _vnJsonValue* v = asValue(n);
  if (!v) {
    log.logError("Path did not end at a JSON array.");
    return -1;
  }
  return v->isValid() && v->isArray() ? v->getArraySize() : -1;
}

ClsJsonObject* ClsJsonObject::objectOf(const char* path, LogBase& log) {
  LogContextExitor ctx(log, "objectOf");
  CritSecExitor lock(this);
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return nullptr;
  _vnJsonBase* n = resolve(node.get(), path, false, 0, 0, log);
  if (!n) return nullptr;
  if (n->m_nodeKind != kJsonObject) {
    log.logError("Path did not end at a JSON object.");
    return nullptr;
  }
  return viewOfCell(static_cast<_vnJsonObject*>(n)->getWeakPtr());
}

// ------------------------------------------------------------------ writing

bool ClsJsonObject::updateAtPath(const char* path, const char* text, bool quoted, LogBase& log) {
  CritSecExitor lock(this);
  if (!ensureDocument()) return false;
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) {
    log.logError("Unable to lock my JSON object.");
    return false;
  }
  StringBuffer value(text ? text : "");
  if (!jsonEscape(value)) return false;
  _vnJsonBase* n = resolve(node.get(), path, true, 0, 0, log);
  if (!n) return false;
  _vnJsonValue* v = asValue(n);
  if (!v) {
    log.logError("Path did not end at a JSON value (1)");
    return false;
  }
  return v->setTextSb(value, quoted, log);
}

bool ClsJsonObject::updateString(const char* path, const char* value, LogBase& log) {
  StringBuffer full;
  effectivePath(path, full);
  return updateAtPath(full.getString(), value, true, log);
}

bool ClsJsonObject::updateInt(const char* path, int value, LogBase& log) {
  StringBuffer full, text;
  effectivePath(path, full);
  text.appendInt(value);
  return updateAtPath(full.getString(), text.getString(), false, log);
}

bool ClsJsonObject::updateBool(const char* path, bool value, LogBase& log) {
  StringBuffer full;
  effectivePath(path, full);
  return updateAtPath(full.getString(), value ? "true" : "false", false, log);
}

bool ClsJsonObject::writePath(ClsShortFrame::Name method, XString& path, const char* text,
                              bool quoted) {
  ClsShortFrame frame(this, method);
  StringBuffer full;
  effectivePath(path.getUtf8(), full);
  return updateAtPath(full.getString(), text, quoted, m_log);
}

bool ClsJsonObject::UpdateString(XString& path, XString& value) {
  return writePath("UpdateString", path, value.getUtf8(), true);
}
bool ClsJsonObject::UpdateNumber(XString& path, XString& numericStr) {
  return writePath("UpdateNumber", path, numericStr.getUtf8(), false);
}
bool ClsJsonObject::UpdateInt(XString& path, int value) {
  StringBuffer sb;
  sb.appendInt(value);
  return writePath("UpdateInt", path, sb.getString(), false);
}
bool ClsJsonObject::UpdateBool(XString& path, bool value) {
  return writePath("UpdateBool", path, value ? "true" : "false", false);
}
bool ClsJsonObject::UpdateNull(XString& path) {
  return writePath("UpdateNull", path, "null", false);
}
bool ClsJsonObject::SetStringOf(XString& path, XString& value) {
  return writePath("SetStringOf", path, value.getUtf8(), true);
}
bool ClsJsonObject::SetNumberOf(XString& path, XString& numericStr) {
  return writePath("SetNumberOf", path, numericStr.getUtf8(), false);
}
bool ClsJsonObject::SetIntOf(XString& path, int value) {
  StringBuffer sb;
  sb.appendInt(value);
  return writePath("SetIntOf", path, sb.getString(), false);
}
bool ClsJsonObject::SetBoolOf(XString& path, bool value) {
  return writePath("SetBoolOf", path, value ? "true" : "false", false);
}
bool ClsJsonObject::SetNullOf(XString& path) {
  return writePath("SetNullOf", path, "null", false);
}

bool ClsJsonObject::UpdateSb(XString& path, ClsStringBuilder* sb) {
  XString text;
  {
    CritSecExitor other(sb);
    text.setFromSbUtf8(sb->text.getUtf8Sb());
  }
  return writePath("UpdateSb", path, text.getUtf8(), true);
}

bool ClsJsonObject::UpdateBd(XString& path, XString& encoding, ClsBinData* bd) {
  StringBuffer encoded;
  {
    CritSecExitor other(bd);
    if (!encodeDB(bd->data, encoding.getUtf8(), encoded)) return false;
  }
  return writePath("UpdateBd", path, encoded.getString(), true);
}

bool ClsJsonObject::UpdateNewArray(XString& path) {
  ClsShortFrame frame(this, "UpdateNewArray");
  if (!ensureDocument()) return false;
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) {
    m_log.logError("Unable to lock my JSON object.");
    return false;
  }
  StringBuffer full;
  effectivePath(path.getUtf8(), full);
  _vnJsonBase* n = resolve(node.get(), full.getString(), true, 1, 0, m_log);
  if (!n) return false;
  _vnJsonValue* v = asValue(n);
  if (!v) {
    m_log.logError("Path did not end at a JSON value (4)");
    return false;
  }
  return v->becomeEmptyArray();
}

bool ClsJsonObject::UpdateNewObject(XString& path) {
  ClsShortFrame frame(this, "UpdateNewObject");
  if (!ensureDocument()) return false;
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) {
    m_log.logError("Unable to lock my JSON object.");
    return false;
  }
  StringBuffer full;
  effectivePath(path.getUtf8(), full);
  _vnJsonBase* n = resolve(node.get(), full.getString(), true, 2, 0, m_log);
  if (!n) return false;
  if (_vnJsonValue* v = asValue(n)) {
    if (v->becomeEmptyObject())
      n = v->object();
    else
      v->clearValue();
  }
  if (n->m_nodeKind == kJsonObject) return true;
  m_log.logError("Path did not end at a JSON object (5)");
  m_log.logDataInt("jsonObjType", n->m_nodeKind);
  return false;
}

// ------------------------------------------------------------------ reading

bool ClsJsonObject::StringOf(XString& path, XString& out) {
  ClsShortFrame frame(this, "StringOf");
  out.clear();
  StringBuffer sb;
  if (!stringOfPath(path.getUtf8(), sb, m_log)) return false;
  return out.takeUtf8Sb(sb);
}

bool ClsJsonObject::StringOfSb(XString& path, ClsStringBuilder* sb) {
  ClsShortFrame frame(this, sb, "StringOfSb");
  StringBuffer text;
  if (!readPath(path.getUtf8(), true, text, m_log)) return false;
  return sb->text.appendSbUtf8(text);
}

int ClsJsonObject::IntOf(XString& path) {
  ClsShortFrame frame(this, "IntOf");
  StringBuffer sb;
  return readPath(path.getUtf8(), true, sb, m_log) ? sb.intValue() : 0;
}

bool ClsJsonObject::BoolOf(XString& path) {
  ClsShortFrame frame(this, "BoolOf");
  StringBuffer sb;
  return readPath(path.getUtf8(), true, sb, m_log) && sb.equalsNoCase("true");
}

bool ClsJsonObject::IsNullOf(XString& path) {
  ClsShortFrame frame(this, "IsNullOf");
  StringBuffer sb;
  return readPath(path.getUtf8(), true, sb, m_log) && sb.equalsNoCase("null");
}

bool ClsJsonObject::DateOf(XString& path, ClsDateTime* dateTime) {
  ClsShortFrame frame(this, dateTime, "DateOf");
  StringBuffer sb;
  if (!readPath(path.getUtf8(), true, sb, m_log)) {
    m_log.logError("Invalid path.");
    return false;
  }
  return dateTime->setFromTimestampText(true, sb);
}

bool ClsJsonObject::DtOf(XString& path, bool bLocal, ClsDtObj* dt) {
  ClsShortFrame frame(this, dt, "DtOf");
  StringBuffer sb;
  if (!readPath(path.getUtf8(), true, sb, m_log)) return false;
  VarnokSysTime t;
  if (!t.setFromTimestampText(bLocal, sb)) return false;
  ClsDateTime::fillDtObj(t, bLocal, *dt);
  return true;
}

bool ClsJsonObject::BytesOf(XString& path, XString& encoding, ClsBinData* bd) {
  ClsShortFrame frame(this, bd, "BytesOf");
  StringBuffer name(encoding.getUtf8());
  name.trimWhitespace();
  StringBuffer sb;
  if (!readPath(path.getUtf8(), true, sb, m_log)) return false;
  if (name.length() == 0) return bd->data.append(sb.getString(), sb.length());
  return appendEncoded(bd->data, sb.getString(), name.getString());
}

bool ClsJsonObject::HasMember(XString& path) {
  ClsShortFrame frame(this, "HasMember");
  StringBuffer full;
  effectivePath(path.getUtf8(), full);
  return hasMember(full.getString(), m_log);
}

int ClsJsonObject::JsonTypeOf(XString& path) {
  ClsShortFrame frame(this, "JsonTypeOf");
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return 0;
  StringBuffer full;
  effectivePath(path.getUtf8(), full);
  _vnJsonBase* n = resolve(node.get(), full.getString(), false, 0, 0, m_log);
  if (!n) return -1;
  if (n->m_nodeKind == kJsonObject) return kJsonTypeObject;
  if (_vnJsonValue* v = asValue(n)) return v->getType();
  m_log.logError("Path did not end at a JSON value (2)");
  m_log.logDataInt("internalType", n->m_nodeKind);
  return -1;
}

int ClsJsonObject::SizeOfArray(XString& path) {
  ClsShortFrame frame(this, "SizeOfArray");
  StringBuffer full;
  effectivePath(path.getUtf8(), full);
  return sizeOfArray(full.getString(), m_log);
}

ClsJsonObject* ClsJsonObject::ObjectOf(XString& path) {
  ClsShortFrame frame(this, "ObjectOf");
  StringBuffer full;
  effectivePath(path.getUtf8(), full);
  return objectOf(full.getString(), m_log);
}

ClsJsonArray* ClsJsonObject::ArrayOf(XString& path) {
  ClsShortFrame frame(this, "ArrayOf");
  ClsJsonArray* view = nullptr;
  {
    JsonNodeLock<_vnJsonObject> node(*this);
    StringBuffer full;
    effectivePath(path.getUtf8(), full);
    _vnJsonBase* n = node ? resolve(node.get(), full.getString(), false, 0, 0, m_log) : nullptr;
    if (n && n->m_nodeKind == kJsonObject) {
      m_log.logError("Path did not end at a JSON array.");
    } else if (_vnJsonValue* v = asValue(n)) {
      view = arrayViewOfCell(v->getArrayWeakPtr());
    }
  }
  logSuccessFailure(view != nullptr);
  return view;
}

// ------------------------------------------------------------------ searching

_vnJsonValue* ClsJsonObject::navigateToArray(_vnJsonObject* node, const char* path, LogBase& log) {
  LogContextExitor ctx(log, "navigateToArray");
  _vnJsonValue* v = asValue(resolve(node, path, false, 0, 0, log));
  if (v && v->isValid() && v->isArray()) return v;
  log.logError("Path did not end at a JSON array.");
  return nullptr;
}

bool ClsJsonObject::nodeValueText(_vnJsonBase* item, const char* relPath, StringBuffer& out) {
  LogNull quiet;
  _vnJsonValue* v =
      asValue(resolve(static_cast<_vnJsonObject*>(item), relPath, false, 0, 0, quiet));
  return v && v->getValueText(out);
}

ClsJsonObject* ClsJsonObject::findRecord(XString& arrayPath, XString& relPath, XString& value,
                                         bool caseSensitive, LogBase& log) {
  if (!ensureDocument()) return nullptr;
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return nullptr;
  StringBuffer full;
  effectivePath(arrayPath.getUtf8(), full);
  _vnJsonValue* arr = navigateToArray(node.get(), full.getString(), log);
  const JsonNodeList* items = arr ? arr->items() : nullptr;
  for (int i = 0; items && i < items->size(); ++i) {
    _vnJsonBase* item = items->at(i);
    if (!item || item->m_nodeKind != kJsonObject) continue;
    StringBuffer text;
    if (!nodeValueText(item, relPath.getUtf8(), text)) continue;
    if (wildcardMatch(text.getString(), value.getUtf8(), caseSensitive))
      return viewOfCell(static_cast<_vnJsonObject*>(item)->getWeakPtr());
  }
  return nullptr;
}

ClsJsonObject* ClsJsonObject::FindRecord(XString& arrayPath, XString& relPath, XString& value,
                                         bool caseSensitive) {
  ClsShortFrame frame(this, "FindRecord");
  ClsJsonObject* found = findRecord(arrayPath, relPath, value, caseSensitive, m_log);
  if (!found) m_log.logError("Failed.");
  return found;
}

bool ClsJsonObject::FindRecordString(XString& arrayPath, XString& relPath, XString& value,
                                     bool caseSensitive, XString& retRelPath, XString& out) {
  ClsShortFrame frame(this, "FindRecordString");
  out.clear();
  ClsJsonObject* found = findRecord(arrayPath, relPath, value, caseSensitive, m_log);
  if (!found) {
    m_log.logError("Failed.");
    return false;
  }
  StringBuffer text;
  bool ok;
  {
    JsonNodeLock<_vnJsonObject> item(*found);
    ok = item && nodeValueText(item.get(), retRelPath.getUtf8(), text);
  }
  found->decRefCount();
  return ok && out.takeUtf8Sb(text);
}

ClsJsonObject* ClsJsonObject::FindObjectWithMember(XString& name) {
  ClsShortFrame frame(this, "FindObjectWithMember");
  if (!ensureDocument()) return nullptr;
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return nullptr;
  return viewOfCell(node->findObjectWithMember(name.getUtf8Sb()));
}

}  // namespace varnok
