/*
 * Each method takes the object's lock and passes its text as UTF-8 to the inherited log, so every
 * entry or context change is one step for other threads. Contexts opened by EnterContext nest
 * later entries until LeaveContext closes them.
 */
#include "core/cls_log.h"

#include <new>

#include "core/data_buffer.h"
#include "core/xstring.h"

namespace varnok {

ClsLog* ClsLog::createNewCls() {
  return new (std::nothrow) ClsLog();
}

// Takes the lock and leaves the entries as they are; emptying the log is Clear's work.
void ClsLog::resetContent() {
  CritSecExitor lock(this);
}

void ClsLog::Clear(XString& rootTag) {
  CritSecExitor lock(this);
  // The new root tag and the clearing share one lock, so no other thread's entry lands between
  // them.
  m_log.setRootTag(rootTag.getUtf8());
  m_log.clearLog();
}

void ClsLog::EnterContext(XString& name) {
  CritSecExitor lock(this);
  m_log.enterContext(name.getUtf8(), true);
}

void ClsLog::LeaveContext() {
  CritSecExitor lock(this);
  m_log.leaveContext();
}

void ClsLog::LogData(XString& name, XString& value) {
  CritSecExitor lock(this);
  m_log.logData(name.getUtf8(), value.getUtf8());
}

void ClsLog::LogDataHex(XString& name, DataBuffer& data) {
  CritSecExitor lock(this);
  m_log.logDataHex(name.getUtf8(), static_cast<const unsigned char*>(data.getData()),
                   data.getSize());
}

void ClsLog::LogDataMax(XString& name, XString& value, int maxBytes) {
  CritSecExitor lock(this);
  // A negative limit becomes 0; a bare cast would turn -1 into 4294967295.
  m_log.logDataMax(name.getUtf8(), value, maxBytes < 0 ? 0u : static_cast<uint32_t>(maxBytes));
}

void ClsLog::LogError(XString& text) {
  CritSecExitor lock(this);
  m_log.logError(text.getUtf8());
}

void ClsLog::LogInfo(XString& text) {
  CritSecExitor lock(this);
  m_log.logInfo(text.getUtf8());
}

void ClsLog::LogInt(XString& name, int value) {
  CritSecExitor lock(this);
  m_log.logDataInt(name.getUtf8(), value);
}

void ClsLog::LogInt64(XString& name, int64_t value) {
  CritSecExitor lock(this);
  m_log.logDataInt64(name.getUtf8(), value);
}

}  // namespace varnok
