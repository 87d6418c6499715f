// Firebase Realtime Database stream events applied to a JsonObject.
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_frame.h"
#include "data/cls_json_object.h"
#include "data/json_node.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Saves DelimiterChar, sets '/', and puts it back.
class SlashDelimiter {
 public:
  explicit SlashDelimiter(char& delimiter) : m_delimiter(delimiter), m_saved(delimiter) {
    delimiter = '/';
  }
  ~SlashDelimiter() { m_delimiter = m_saved; }
  SlashDelimiter(const SlashDelimiter&) = delete;
  SlashDelimiter& operator=(const SlashDelimiter&) = delete;

 private:
  char& m_delimiter;
  char m_saved;
};

bool isNumberText(const StringBuffer& s) {
  if (s.length() == 0) return false;
  for (uint32_t i = 0; i < s.length(); ++i) {
    char c = s.getString()[i];
    if (!(c == '-' || c == '.' || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Stores put data in a value node by its first character.
bool storePutData(_vnJsonValue* v, const StringBuffer& data, LogBase& log) {
  const char* s = data.getString();
  if (data.length() == 0) return v->setText("", 0, true);
  if (s[0] == '{') {
    DataBuffer db;
    db.borrowData(s, data.length());
    return v->loadJsonObject(db, log);
  }
  if (s[0] == '"') {
    const char* close = std::strchr(s + 1, '"');
    if (!close) return v->setTextSb(data, false, log);
    return v->setText(s + 1, static_cast<uint32_t>(close - s - 1), true);
  }
  bool bare = data.equals("true") || data.equals("false") || isNumberText(data);
  return v->setTextSb(data, !bare, log);
}

}  // namespace

bool ClsJsonObject::firebasePut(const char* path, const StringBuffer& data, int dataType,
                                LogBase& log) {
  LogContextExitor ctx(log, "firebasePut");
  if (log.verbose()) {
    log.logData("path", path);
    log.logData("dataType", jsonTypeName(dataType));
  }
  if (!ensureDocument()) return false;
  StringBuffer trimmedPath(path);
  trimmedPath.trimWhitespace();
  if (trimmedPath.length() == 0 ||
      (trimmedPath.length() == 1 && trimmedPath.getString()[0] == m_delimiter)) {
    if (log.verbose()) log.logInfo("Simple load...");
    return loadText(data.getString(), data.length(), log);
  }
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return false;
  StringBuffer trimmed;
  trimmed.appendSb(data);
  trimmed.trimWhitespace();
  if (dataType == -1 && trimmed.equals("null")) dataType = kJsonTypeNull;
  int mode = dataType == kJsonTypeNull ? 2 : 1;
  _vnJsonBase* n = resolve(node.get(), path, true, 0, mode, log);
  if (!n) {
    if (mode == 2) return true;
    m_log.logError("Failed to navigate to path.");
    return false;
  }
  if (n->m_nodeKind != kJsonValue) {
    log.logError("Path did not end at a JSON value (6)");
    return false;
  }
  return storePutData(static_cast<_vnJsonValue*>(n), trimmed, log);
}

bool ClsJsonObject::firebasePatch(const char* path, const StringBuffer& data, LogBase& log) {
  LogContextExitor ctx(log, "firebasePatch");
  if (!ensureDocument()) return false;
  StringBuffer trimmed;
  trimmed.appendSb(data);
  trimmed.trimWhitespace();
  if (trimmed.length() == 0) {
    log.logError("Patch data is empty.");
    return false;
  }
  if (trimmed.getString()[0] != '{') {
    log.logError("Expected JSON data for patch.");
    log.logDataSb("patchData", trimmed);
    return false;
  }
  ClsJsonObject* patch = createNewCls();
  if (!patch) return false;
  _clsOwner ownPatch(patch);
  if (!patch->loadText(data.getString(), data.length(), log)) {
    log.logError("JSON parse error in patch data.");
    log.logDataSb("patchData", data);
    return false;
  }
  JsonNodeLock<_vnJsonObject> node(*this);
  if (!node) return false;
  _vnJsonBase* n = resolve(node.get(), path, true, 0, 0, log);
  if (!n) {
    m_log.logError("Failed to navigate to path.");
    return false;
  }
  if (n->m_nodeKind != kJsonObject) {
    log.logError("Path did not end at a JSON object.");
    return false;
  }
  auto* target = static_cast<_vnJsonObject*>(n);
  JsonNodeLock<_vnJsonObject> src(*patch);
  if (!src) return false;
  int count = src->getNumMembers();
  if (log.verbose()) log.logDataInt("numPatchMembers", count);
  for (int i = 0; i < count; ++i) {
    int type = src->getTypeAt(i);
    StringBuffer name, storedName;
    src->getNameAt(i, name);
    LogContextExitor member(log, "patchMember", log.verbose());
    if (log.verbose()) {
      log.logDataInt("patchMemberType", type);
      log.logDataSb("patchMemberName", name);
    }
    if (type == kJsonTypeArray) continue;
    int idx = target->findMember(name);
    if (log.verbose())
      log.logInfo(idx < 0 ? "patch member does not yet exist, adding new member..."
                          : "patch member already exists, replacing member...");
    StringBuffer text;
    if (type == kJsonTypeObject) {
      _vnJsonValue* pv = src->getValueAt(i);
      if (!pv || !pv->getValueText(text)) {
        log.logError("Failed to get object at index");
        continue;
      }
      if (idx < 0) {
        if (!target->addObjectAt(-1, name, log)) continue;
        idx = target->getNumMembers() - 1;
      }
      _vnJsonValue* tv = target->getValueAt(idx);
      DataBuffer db;
      db.borrowData(text.getString(), text.length());
      if (tv) tv->loadJsonObject(db, log);
      continue;
    }
    if (!src->getValueTextAt(i, text)) continue;
    bool quoted = type == kJsonTypeString;
    if (quoted) jsonEscape(text);
    if (idx < 0) {
      target->addTextAt(-1, name, text, quoted, log);
      continue;
    }
    _vnJsonValue* tv = target->getValueAt(idx);
    if (!tv) {
      log.logError("Failed to get value at index");
      continue;
    }
    tv->setTextSb(text, quoted, log);
  }
  return true;
}

bool ClsJsonObject::applyEvent(XString& name, ClsJsonObject& event) {
  LogNull quiet;
  StringBuffer path;
  event.valueTextOfPath("path", path, quiet);
  if (m_log.verbose()) m_log.logDataSb("path", path);
  int idx = event.findMemberIndex("data");
  if (idx < 0) {
    m_log.logError("No data member found in event.");
    return false;
  }
  int type;
  {
    JsonNodeLock<_vnJsonObject> node(event);
    type = node ? node->getTypeAt(idx) : -1;
  }
  StringBuffer text;
  if (!event.valueTextAt(idx, text) && type == kJsonTypeObject) {
    m_log.logError("No data found in event.");
    return false;
  }
  if (m_log.verbose()) m_log.logDataSb("data", text);
  StringBuffer eventName(name.getUtf8());
  eventName.trimWhitespace();
  if (eventName.equalsNoCase("put")) return firebasePut(path.getString(), text, type, m_log);
  if (eventName.equalsNoCase("patch")) return firebasePatch(path.getString(), text, m_log);
  m_log.logDataSb("badEventName", eventName);
  return false;
}

bool ClsJsonObject::FirebasePut(XString& path, XString& value) {
  ClsShortFrame frame(this, "FirebasePut");
  SlashDelimiter slash(m_delimiter);
  StringBuffer full;
  effectivePath(path.getUtf8(), full);
  return firebasePut(full.getString(), value.getUtf8Sb(), -1, m_log);
}

bool ClsJsonObject::FirebasePatch(XString& path, XString& value) {
  ClsShortFrame frame(this, "FirebasePatch");
  SlashDelimiter slash(m_delimiter);
  StringBuffer full;
  effectivePath(path.getUtf8(), full);
  return firebasePatch(full.getString(), value.getUtf8Sb(), m_log);
}

bool ClsJsonObject::FirebaseApplyEvent(XString& name, XString& data) {
  ClsShortFrame frame(this, "FirebaseApplyEvent");
  if (m_log.verbose()) {
    m_log.logData("name", name.getUtf8());
    m_log.logData("data", data.getUtf8());
  }
  if (name.equalsUtf8("rules_debug") || name.equalsUtf8("keep-alive")) {
    m_log.logInfo("Nothing to do");
    m_log.logData("eventName", name.getUtf8());
    return true;
  }
  ClsJsonObject* event = createNewCls();
  if (!event) return false;
  _clsOwner ownEvent(event);
  bool ok = false;
  {
    SlashDelimiter slash(m_delimiter);
    const StringBuffer& utf8 = data.getUtf8Sb();
    ok = event->loadText(utf8.getString(), utf8.length(), m_log);
    if (ok) ok = applyEvent(name, *event);
  }
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
