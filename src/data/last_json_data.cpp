// The LastJsonData record of a log: a JsonObject made on first use, and the copies
// that the public classes' common LastJsonData member returns.
#include "data/last_json_data.h"

#include "core/last_json_copier.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"

namespace varnok {

ClsJsonObject* getLastJsonData(LogBase& self) {
  // The record is made with one reference, which the log keeps.
  if (!self.m_lastJsonData) self.m_lastJsonData = ClsJsonObject::createNewCls();
  return static_cast<ClsJsonObject*>(static_cast<ClsBase*>(self.m_lastJsonData));
}

void emitLastJsonData(LogBase& self, StringBuffer& out) {
  if (!self.m_lastJsonData) return;
  LogNull quiet;
  static_cast<ClsJsonObject*>(static_cast<ClsBase*>(self.m_lastJsonData))->emitToSb(out, quiet);
}

ClsJsonObject* cloneLastJsonData(LogBase& self) {
  ClsJsonObject* record = getLastJsonData(self);
  return record ? record->Clone() : nullptr;
}

bool updateLastJsonString(LogBase& self, const char* path, const char* text) {
  ClsJsonObject* record = getLastJsonData(self);
  LogNull quiet;
  return record && record->updateString(path, text, quiet);
}

bool updateLastJsonInt(LogBase& self, const char* path, int value) {
  ClsJsonObject* record = getLastJsonData(self);
  LogNull quiet;
  return record && record->updateInt(path, value, quiet);
}

bool updateLastJsonBool(LogBase& self, const char* path, bool value) {
  ClsJsonObject* record = getLastJsonData(self);
  LogNull quiet;
  return record && record->updateBool(path, value, quiet);
}

bool updateLastJsonStringAt(LogBase& self, StringBuffer& path, const char* name, const char* text) {
  uint32_t len = path.length();
  path.appendChar('.');
  path.append(name);
  bool ok = updateLastJsonString(self, path.getString(), text);
  path.truncateTo(len);
  return ok;
}

bool updateLastJsonIntAt(LogBase& self, StringBuffer& path, const char* name, int value) {
  uint32_t len = path.length();
  path.appendChar('.');
  path.append(name);
  bool ok = updateLastJsonInt(self, path.getString(), value);
  path.truncateTo(len);
  return ok;
}

void setLastJsonI(LogBase& self, int i) {
  if (ClsJsonObject* record = getLastJsonData(self)) record->put_I(i);
}
void setLastJsonJ(LogBase& self, int j) {
  if (ClsJsonObject* record = getLastJsonData(self)) record->put_J(j);
}
void setLastJsonK(LogBase& self, int k) {
  if (ClsJsonObject* record = getLastJsonData(self)) record->put_K(k);
}

namespace {

class JsonRecordCopier final : public LastJsonCopier {
 public:
  ClsJsonObject* copyOf(LogBase& log) override { return cloneLastJsonData(log); }
};

}  // namespace

void registerLastJsonCopier() {
  static JsonRecordCopier copier;
  setLastJsonCopier(&copier);
}

}  // namespace varnok
