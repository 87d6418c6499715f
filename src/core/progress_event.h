// Event sinks: the interface through which long operations report progress
// and ask whether to stop, and the asynchronous sink that every progress
// monitor and task carries inside itself.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/crit_sec.h"
#include "core/relaxed.h"
#include "core/varnok_object.h"

namespace varnok {

class ClsBase;
class XString;

// The sink interface: forty virtual operations (the destructor and
// getAllocatedSize of VarnokObject first) whose defaults do nothing except
// answer that no abort is wanted. Engines fire the slots by position, so
// their order and argument shapes are fixed; a "word" is a 32-bit value.
class ProgressEvent : public NonRefCountedObj {
 public:
  static constexpr uint32_t kStamp = 0x77109acd;

  ProgressEvent() = default;
  ~ProgressEvent() override;
  ProgressEvent(const ProgressEvent&) = delete;
  ProgressEvent& operator=(const ProgressEvent&) = delete;

  bool isValidSink() const { return m_sinkMagic == kStamp; }

  virtual void percentDone(int percent, bool* abort);                         // 2
  virtual void abortPoll(bool* abort);                                        // 3
  virtual void info(const char* name, const char* value);                     // 4
  virtual void taskCompleted(ClsBase* task);                                  // 5
  virtual void textEvent(const char* text);                                   // 6
  virtual void event07(uint32_t a, uint32_t b);                               // 7
  virtual void sendProgress(int64_t bytesSent, uint32_t bytesPerSec);         // 8
  virtual void receiveProgress(int64_t bytesReceived, uint32_t bytesPerSec);  // 9
  virtual void event10(uint32_t a, bool* abort);
  virtual void event11(uint32_t a, uint32_t b, uint32_t c);
  virtual void event12(uint32_t a, bool* abort);
  virtual void event13(uint32_t a, bool* abort);
  virtual void event14(uint32_t a, uint32_t b, uint32_t c);
  virtual void event15(uint32_t a, bool* abort);
  virtual void event16(uint32_t a, bool* abort);
  virtual void event17(uint32_t a, bool* abort);
  virtual void event18();
  virtual void event19();
  virtual void event20(uint32_t a);
  virtual void event21();
  virtual void event22(uint32_t a);
  // Fired by the HTTP engine when it follows a redirect.
  virtual void event23(const char* a, const char* b, bool* abort);
  virtual void event24(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
  virtual void event25(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                       uint32_t g);
  virtual void event26(uint32_t a, uint32_t b, uint32_t c, bool* abort);
  virtual void event27(uint32_t a, bool* abort);
  virtual void event28(uint32_t a, uint32_t b, uint32_t c, bool* abort);
  virtual void event29(uint32_t a, uint32_t b, uint32_t c, bool* abort);
  virtual void event30(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, bool* abort);
  virtual void event31(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                       bool* abort);
  virtual void event32(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f);
  virtual void event33(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                       bool* abort);
  virtual void event34();
  virtual void event35();
  virtual void event36();
  virtual void event37();
  virtual void event38();
  virtual void event39();

  // `info` with a number in decimal.
  void infoUint32(const char* name, uint32_t value);
  void infoInt64(const char* name, int64_t value);

  uint32_t m_sinkMagic = kStamp;
  bool m_isAsync = false;
  bool m_abortRequested = false;
};

// The sink inside every monitor and task: remembers the last percentage,
// answers abort polls from its own flag, can record informational events,
// and passes every event on to a target sink when it has one.
class AsyncProgressEvent : public ProgressEvent, public VarnokCritSec {
 public:
  AsyncProgressEvent();
  ~AsyncProgressEvent() override;

  void percentDone(int percent, bool* abort) override;
  void abortPoll(bool* abort) override;
  void info(const char* name, const char* value) override;
  void taskCompleted(ClsBase* task) override;
  void textEvent(const char* text) override;
  void event07(uint32_t a, uint32_t b) override;
  void sendProgress(int64_t bytesSent, uint32_t bytesPerSec) override;
  void receiveProgress(int64_t bytesReceived, uint32_t bytesPerSec) override;
  void event10(uint32_t a, bool* abort) override;
  void event11(uint32_t a, uint32_t b, uint32_t c) override;
  void event12(uint32_t a, bool* abort) override;
  void event13(uint32_t a, bool* abort) override;
  void event14(uint32_t a, uint32_t b, uint32_t c) override;
  void event15(uint32_t a, bool* abort) override;
  void event16(uint32_t a, bool* abort) override;
  void event17(uint32_t a, bool* abort) override;
  void event18() override;
  void event19() override;
  void event20(uint32_t a) override;
  void event21() override;
  void event22(uint32_t a) override;
  void event23(const char* a, const char* b, bool* abort) override;
  void event24(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override;
  void event25(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
               uint32_t g) override;
  void event26(uint32_t a, uint32_t b, uint32_t c, bool* abort) override;
  void event27(uint32_t a, bool* abort) override;
  void event28(uint32_t a, uint32_t b, uint32_t c, bool* abort) override;
  void event29(uint32_t a, uint32_t b, uint32_t c, bool* abort) override;
  void event30(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, bool* abort) override;
  void event31(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
               bool* abort) override;
  void event32(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) override;
  void event33(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
               bool* abort) override;
  void event34() override;
  void event35() override;
  void event36() override;
  void event37() override;
  void event38() override;
  void event39() override;

  // The recorded informational events, each under the event's lock.
  int getProgressLogSize();
  bool getProgressInfoName(int index, XString& out);
  bool getProgressInfoValue(int index, XString& out);
  void removeProgressInfo(int index);
  void clearProgressLog();

  // Takes ownership of the sink that events are passed on to.
  void setTarget(ProgressEvent* target);

  // Set and read by the owner's properties while its task runs.
  Relaxed<bool> m_recordInfo{false};
  Relaxed<int> m_lastPercent{0};

 private:
  ProgressEvent* liveTarget() const;

  std::vector<std::pair<std::string, std::string>> m_infoRecords;
  ProgressEvent* m_target = nullptr;
};

// Fires `info` on a sink held without a monitor.
void fireInfoEvent(ProgressEvent* sink, const char* name, const char* value);

}  // namespace varnok
