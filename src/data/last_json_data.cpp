// The LastJsonData record of a log: a JsonObject made on first use, and the
// common LastJsonData member of the public classes, which returns a copy.
#include "core/cls_base.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"

namespace varnok {

ClsJsonObject* LogBase::getLastJsonData() {
  // The record is made with one reference, which the log keeps.
  if (!m_lastJsonData) m_lastJsonData = ClsJsonObject::createNewCls();
  return static_cast<ClsJsonObject*>(static_cast<ClsBase*>(m_lastJsonData));
}

void LogBase::emitLastJsonData(StringBuffer& out) {
  if (!m_lastJsonData) return;
  LogNull quiet;
  static_cast<ClsJsonObject*>(static_cast<ClsBase*>(m_lastJsonData))->emitToSb(out, quiet);
}

ClsJsonObject* LogBase::cloneLastJsonData() {
  ClsJsonObject* record = getLastJsonData();
  return record ? record->Clone() : nullptr;
}

bool LogBase::updateLastJsonString(const char* path, const char* text) {
  ClsJsonObject* record = getLastJsonData();
  LogNull quiet;
  return record && record->updateString(path, text, quiet);
}

bool LogBase::updateLastJsonInt(const char* path, int value) {
  ClsJsonObject* record = getLastJsonData();
  LogNull quiet;
  return record && record->updateInt(path, value, quiet);
}

bool LogBase::updateLastJsonBool(const char* path, bool value) {
  ClsJsonObject* record = getLastJsonData();
  LogNull quiet;
  return record && record->updateBool(path, value, quiet);
}

bool LogBase::updateLastJsonStringAt(StringBuffer& path, const char* name, const char* text) {
  uint32_t len = path.length();
  path.appendChar('.');
  path.append(name);
  bool ok = updateLastJsonString(path.getString(), text);
  path.truncateTo(len);
  return ok;
}

bool LogBase::updateLastJsonIntAt(StringBuffer& path, const char* name, int value) {
  uint32_t len = path.length();
  path.appendChar('.');
  path.append(name);
  bool ok = updateLastJsonInt(path.getString(), value);
  path.truncateTo(len);
  return ok;
}

void LogBase::setLastJsonI(int i) {
  if (ClsJsonObject* record = getLastJsonData()) record->put_I(i);
}
void LogBase::setLastJsonJ(int j) {
  if (ClsJsonObject* record = getLastJsonData()) record->put_J(j);
}
void LogBase::setLastJsonK(int k) {
  if (ClsJsonObject* record = getLastJsonData()) record->put_K(k);
}

ClsJsonObject* ClsBase::LastJsonData() {
  CritSecExitor lock(this);
  return m_log.cloneLastJsonData();
}

}  // namespace varnok
