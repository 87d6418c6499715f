#include "core/cls_base.h"

#include <atomic>
#include <cstring>
#include <forward_list>
#include <mutex>
#include <string>

#include "core/crit_sec.h"
#include "core/last_json_copier.h"
#include "core/os_helpers.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "core/xstring.h"

namespace varnok {

namespace {

const char kNoLanguageLine[] = "C++ (varnok2 library)";

// The Language line kept by module initialisation. Log entries refer to the
// text instead of copying it, so every text ever set stays alive.
std::atomic<const char*> g_languageLine{kNoLanguageLine};

// The JSON object engine behind LastJsonData (core/last_json_copier.h).
std::atomic<LastJsonCopier*> g_lastJsonCopier{nullptr};

const char* languageLine() {
  return g_languageLine.load(std::memory_order_acquire);
}

const char* architectureText() {
  static const std::string text = [] {
    const uint16_t probe = 1;
    const bool little = *reinterpret_cast<const uint8_t*>(&probe) == 1;
    return std::string(little ? "Little Endian; " : "Big Endian; ") +
           (sizeof(void*) == 8 ? "64-bit" : "32-bit");
  }();
  return text.c_str();
}

// The header lines after the method's context, in order.
constexpr size_t kHeaderLines = 5;
void methodHeaderData(const LogBase& log, LogFixedDatum (&out)[kHeaderLines]) {
  out[0] = {"DllDate", varnokBuildDate()};
  out[1] = {"VarnokVersion", varnokVersionText()};
  out[2] = {"Architecture", architectureText()};
  out[3] = {"Language", languageLine()};
  out[4] = {"VerboseLogging", log.verbose() ? "1" : "0"};
}

// The steps after the header lines.
void finishMethodHeader(LogBase& log) {
  log.clearLastJsonData();
  log.setAbortCurrent(false);
}

}  // namespace

const char* varnokVersionText() {
  return "1.0.0";
}
const char* varnokBuildDate() {
  return __DATE__;
}

void ClsBase::setLanguageLine(const char* text) {
  if (!text || std::strlen(text) >= 256) return;
  static std::mutex guard;
  static std::forward_list<std::string> kept;
  std::lock_guard<std::mutex> lock(guard);
  kept.emplace_front(text);
  g_languageLine.store(kept.front().c_str(), std::memory_order_release);
}

ClsBase::ClsBase() {
  incRefCount();
}

ClsBase::~ClsBase() {
  m_objMagic = 0;
}

int ClsBase::decRefCount() {
  if (!isValidObject()) {
    doNothing();
    return 0;
  }
  return RefCountedObject::decRefCount();
}

bool ClsBase::checkObjectArg(ClsBase* obj, LogBase& log) {
  if (obj && obj->isValidObject()) return true;
  log.logError("Invalid Varnok object arg.");
  log.leaveContext();
  return false;
}

bool ClsBase::getSerialized(XString& out) {
  out.clear();
  return false;
}

void ClsBase::logResultInContext(const char* name, bool success) {
  LogContextExitor ctx(this, name);
  logSuccessFailure(success);
}

void ClsBase::logErrorInContext(const char* name, const char* text) {
  LogContextExitor ctx(this, name);
  m_log.logError(text);
}

void ClsBase::resetContent() {}

void setLastJsonCopier(LastJsonCopier* copier) {
  g_lastJsonCopier.store(copier, std::memory_order_release);
}

LastJsonCopier* lastJsonCopier() {
  return g_lastJsonCopier.load(std::memory_order_acquire);
}

ClsJsonObject* ClsBase::LastJsonData() {
  CritSecExitor lock(this);
  LastJsonCopier* copier = lastJsonCopier();
  return copier ? copier->copyOf(m_log) : nullptr;
}

void ClsBase::put_LastMethodSuccess(bool b) {
  if (isValidObject()) m_lastMethodSuccess = b;
}

namespace {

template <void (_vnLogger::*Render)(StringBuffer&)>
void renderLog(ClsBase& obj, _vnLogger& log, XString& out) {
  out.clear();
  if (!obj.isValidObject()) return;
  CritSecExitor lock(&obj);
  StringBuffer sb;
  (log.*Render)(sb);
  out.setFromUtf8(sb.getString());
}

}  // namespace

void ClsBase::get_LastErrorText(XString& out) {
  renderLog<&_vnLogger::getText>(*this, m_log, out);
}
void ClsBase::get_LastErrorXml(XString& out) {
  renderLog<&_vnLogger::getXml>(*this, m_log, out);
}
void ClsBase::get_LastErrorHtml(XString& out) {
  renderLog<&_vnLogger::getHtml>(*this, m_log, out);
}

bool ClsBase::SaveLastError(XString& path) {
  if (!isValidObject()) return false;
  CritSecExitor lock(this);
  StringBuffer p;
  appendTrimmedText(path.getUtf8(), p);
  if (p.getSize() == 0) return false;
  return m_log.saveLastError(nullptr, p.getString());
}

void ClsBase::get_DebugLogFilePath(XString& out) {
  out.clear();
  if (!isValidObject()) return;
  CritSecExitor lock(this);
  m_log.getDebugLogFilePath(out);
}

void ClsBase::put_DebugLogFilePath(XString& path) {
  if (!isValidObject()) return;
  CritSecExitor lock(this);
  m_log.setDebugLogFilePath(path.getUtf8());
}

bool ClsBase::get_VerboseLogging() {
  if (!isValidObject()) return false;
  CritSecExitor lock(this);
  return m_log.verbose();
}

void ClsBase::put_VerboseLogging(bool b) {
  if (!isValidObject()) return;
  CritSecExitor lock(this);
  m_log.setVerbose(b);
}

bool ClsBase::get_AbortCurrent() {
  return isValidObject() && m_log.abortCurrent();
}

void ClsBase::put_AbortCurrent(bool b) {
  if (isValidObject()) m_log.setAbortCurrent(b);
}

int ClsBase::get_HeartbeatMs() {
  return isValidObject() ? m_heartbeatMs : 0;
}

void ClsBase::put_HeartbeatMs(int ms) {
  if (isValidObject()) m_heartbeatMs = ms;
}

int ClsBase::get_PercentDoneScale() {
  return isValidObject() ? m_percentDoneScale : 100;
}

void ClsBase::put_PercentDoneScale(int scale) {
  if (!isValidObject()) return;
  if (scale <= 9) scale = 100;
  if (scale > 100000) scale = 100000;
  m_percentDoneScale = scale;
}

void ClsBase::get_UncommonOptions(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_log.uncommonOptions().getString());
}

void ClsBase::put_UncommonOptions(XString& text) {
  CritSecExitor lock(this);
  StringBuffer& options = m_log.uncommonOptions();
  options.setString(text.getUtf8());
  if (strStrNoCase(options.getString(), "SingleThreaded"))
    setNoLockingSwitch(true);
  else if (strStrNoCase(options.getString(), "MultiThreaded"))
    setNoLockingSwitch(false);
}

void ClsBase::get_Version(XString& out) {
  out.setFromUtf8(varnokVersionText());
}

void ClsBase::SleepMs(int ms) {
  sleepMs(ms < 0 ? 0u : static_cast<unsigned>(ms));
}

// The object's own log takes the header under one lock, without copying the
// fixed texts; the lines are those of logMethodHeaderTo.
void ClsBase::logMethodHeader(const char* methodName) {
  LogFixedDatum data[kHeaderLines];
  methodHeaderData(m_log, data);
  m_log.clearAndEnterMethod(methodName, data, kHeaderLines);
  finishMethodHeader(m_log);
}

void ClsBase::logMethodHeaderTo(const char* methodName, LogBase& log) {
  log.clearLog();
  log.enterContext(methodName, true);
  LogFixedDatum data[kHeaderLines];
  methodHeaderData(log, data);
  for (const LogFixedDatum& d : data) log.logData(d.name, d.value);
  finishMethodHeader(log);
}

void ClsBase::logArchitecture(LogBase& log) {
  log.logData("Architecture", architectureText());
  log.logData("Language", languageLine());
}

void ClsBase::logVersion(LogBase& log) {
  log.logData("VarnokVersion", varnokVersionText());
}

void ClsBase::logShortHeader(const char* name) {
  const LogFixedDatum version{"VarnokVersion", varnokVersionText()};
  m_log.clearAndEnterMethod(name, &version, 1);
}

// Every public method opens its context through this constructor.
LogContextExitor::LogContextExitor(ClsBase* obj, const char* name) {
  if (!obj) return;
  m_log = &obj->getLog();
  obj->logMethodHeader(name);
}

void ClsBase::logSuccessFailure(bool success) {
  logSuccessFailureToLog(success, m_log);
}

void logSuccessFailureToLog(bool success, LogBase& log) {
  if (success)
    log.logInfo(kLogSuccessLine);
  else
    log.logError(kLogFailedLine);
}

// ---- _clsBaseHolder ----

_clsBaseHolder::~_clsBaseHolder() {
  release();
}

void _clsBaseHolder::release() {
  if (!m_obj) return;
  if (m_obj->isValidObject())
    m_obj->decRefCount();
  else
    doNothing();
  m_obj = nullptr;
}

void _clsBaseHolder::holdReference(ClsBase* obj) {
  if (!obj || obj == m_obj) return;
  release();
  m_obj = obj;
}

}  // namespace varnok
