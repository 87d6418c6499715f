// How long opening a target for writing may wait for a FIFO's reader, and
// what ends that wait early. The platform opens a FIFO without waiting
// (platform/win_file.h); while no reader has it open, the opener tries again
// in short steps until a reader comes, the call's time-out passes or the call
// is aborted, so that a FIFO nobody reads never holds a call for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace varnok {

class LogBase;
class _vnIoParams;

struct OpenWait {
  // The wait of a call that has no time-out of its own.
  static constexpr uint32_t kDefaultMs = 30000;

  OpenWait() = default;
  // The call's time-out in milliseconds (0 or less: none set, so the
  // default) and its parameter block, whose abort check (and its progress
  // monitor's) ends the wait.
  OpenWait(int64_t ms, _vnIoParams* params)
      : timeoutMs(ms <= 0           ? kDefaultMs
                  : ms > 0x7FFFFFFF ? 0x7FFFFFFFu
                                    : static_cast<uint32_t>(ms)),
        io(params) {}

  uint32_t timeoutMs = kDefaultMs;
  // Null: the abort asked for on the call's log (AbortCurrent).
  _vnIoParams* io = nullptr;
};

// What a wait says in the log: that it began, was aborted, or timed out;
// `name` labels the path it logs.
struct WaitTexts {
  const char* waiting;
  const char* aborted;
  const char* timedOut;
  const char* name;
};

// One open's wait for a FIFO's reader (null `wait`: the default one), or
// any other wait the call's time-out and abort bound (`texts`).
class ReaderWait {
 public:
  ReaderWait(const OpenWait* wait, LogBase* log);
  ReaderWait(const OpenWait* wait, LogBase* log, const WaitTexts& texts);

  // What is waited for moved on: the time-out counts from now.
  void restart();

  // Sleeps one short step before the next try. False when the time is up or
  // the call was aborted: the last error is then ERROR_TIMEOUT or
  // ERROR_OPERATION_ABORTED and the log names the FIFO.
  bool pause(const std::string& fifo);

 private:
  bool aborted();

  OpenWait m_wait;
  LogBase* m_log;
  WaitTexts m_texts;
  std::chrono::steady_clock::time_point m_start;
  uint32_t m_stepMs = 0;
};

}  // namespace varnok
