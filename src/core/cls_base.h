// The base of every public class: the object lock and reference count, the
// per-object log behind LastErrorText, LastErrorXml and LastErrorHtml, the
// last-success flag, a validity stamp and the members common to the types.
// It also fixes how a public method begins (the method header in the log)
// and ends ("Success." or "Failed.").
#pragma once

#include <cstdint>

#include "core/logger.h"
#include "core/relaxed.h"
#include "core/varnok_object.h"

namespace varnok {

class XString;
class StringBuffer;
class DataBuffer;
class _vnCharset;
class ClsJsonObject;
class DocumentLock;

// An object argument that may be left out: a member taking OptionalObj<C>
// is given null where its caller passes none (None in Python).
template <class C>
struct OptionalObj {
  C* ptr = nullptr;
  C* get() const { return ptr; }
};

class ClsBase : public RefCountedObject {
 public:
  static constexpr uint32_t kStamp = 0x991144aa;

  ClsBase();
  ~ClsBase() override;
  ClsBase(const ClsBase&) = delete;
  ClsBase& operator=(const ClsBase&) = delete;

  // Virtual operations shared by the public classes.
  virtual bool getSerialized(XString& out);
  virtual void logResultInContext(const char* name, bool success);
  virtual void logErrorInContext(const char* name, const char* text);
  virtual void put_UncommonOptions(XString& text);
  virtual bool get_VerboseLogging();
  virtual void put_VerboseLogging(bool b);
  virtual void resetContent();
  virtual void get_DebugLogFilePath(XString& out);
  virtual void put_DebugLogFilePath(XString& path);
  // The lock of the shared document the object's calls reach (a JSON
  // document, a ZIP archive's entries, an XML tree, a MIME message), read
  // under the object's lock; null for an object that reaches none. The
  // binding takes it after the object's lock around a property accessor, so
  // that the accessor never waits for it with the interpreter lock held.
  virtual DocumentLock* documentLock() { return nullptr; }

  // Releases one reference after the stamp check; deletes the object at 0.
  int decRefCount();
  bool isValidObject() const { return m_objMagic == kStamp; }
  // For methods that manage their log context by hand: false (with the error
  // "Invalid Varnok object arg." and the current context left) when the
  // argument's stamp is damaged.
  bool checkObjectArg(ClsBase* obj, LogBase& log);
  _vnLogger& getLog() { return m_log; }

  // Common members.
  bool get_LastMethodSuccess() { return m_lastMethodSuccess; }
  void put_LastMethodSuccess(bool b);
  void get_LastErrorText(XString& out);
  void get_LastErrorXml(XString& out);
  void get_LastErrorHtml(XString& out);
  bool SaveLastError(XString& path);
  // A copy of the log's LastJsonData record (an empty one when nothing was
  // recorded); the caller owns it. Defined with the JSON object (data/).
  ClsJsonObject* LastJsonData();
  bool get_AbortCurrent();
  void put_AbortCurrent(bool b);
  int get_HeartbeatMs();
  void put_HeartbeatMs(int ms);
  int get_PercentDoneScale();
  void put_PercentDoneScale(int scale);
  void get_UncommonOptions(XString& out);
  void get_Version(XString& out);
  // Sleeps with the interpreter lock released; touches nothing of the
  // object. A negative value sleeps 0 ms.
  void SleepMs(int ms);

  // The method frame.
  void logMethodHeader(const char* methodName);
  void logMethodHeaderTo(const char* methodName, LogBase& log);
  static void logArchitecture(LogBase& log);
  static void logVersion(LogBase& log);
  // The short frame's header: the log cleared, a context named after the
  // member and "VarnokVersion"; the caller leaves the context.
  void logShortHeader(const char* name);
  void logSuccessFailure(bool success);

  // Text to and from charset bytes for classes with a Charset property: free
  // functions of the text layer (text/text_ops.h).

  // The "Python <version>, <platform>" text that module initialisation keeps
  // for the "Language" line of every log header.
  static void setLanguageLine(const char* text);

  // Written directly by the Python method wrappers (no stamp check) and by
  // methods under the object lock, read by any thread without it.
  Relaxed<bool> m_lastMethodSuccess{true};
  int m_classId = 0;

 protected:
  _vnLogger m_log;
  Relaxed<int> m_heartbeatMs{0};
  Relaxed<int> m_percentDoneScale{100};
  uint32_t m_objMagic = kStamp;
};

void logSuccessFailureToLog(bool success, LogBase& log);

// The build's version text ("VarnokVersion", `Version`).
const char* varnokVersionText();
// The build's date text ("DllDate").
const char* varnokBuildDate();

// Holds one reference to one public object on behalf of an engine object.
class _clsBaseHolder : public VarnokObject {
 public:
  _clsBaseHolder() = default;
  ~_clsBaseHolder() override;
  _clsBaseHolder(const _clsBaseHolder&) = delete;
  _clsBaseHolder& operator=(const _clsBaseHolder&) = delete;

  // Adopts the caller's reference; null and the object already held are
  // ignored.
  void holdReference(ClsBase* obj);
  ClsBase* held() const { return m_obj; }

 private:
  void release();
  ClsBase* m_obj = nullptr;
};

}  // namespace varnok
