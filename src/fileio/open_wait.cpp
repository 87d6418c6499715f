#include "fileio/open_wait.h"

#include <algorithm>
#include <thread>

#include "core/log_base.h"
#include "fileio/io_params.h"
#include "fileio/log_util.h"
#include "fileio/progress_glue.h"
#include "platform/win_error.h"

namespace varnok {

namespace {

// Steps grow from a few milliseconds (a reader that is about to come) to a
// tenth of a second, which also bounds how late an abort is seen.
constexpr uint32_t kFirstStepMs = 5;
constexpr uint32_t kLongestStepMs = 100;

constexpr WaitTexts kFifoTexts = {"Waiting for a reader to open the FIFO.",
                                  "The wait for a reader of the FIFO was aborted.",
                                  "No reader opened the FIFO within the time-out.", "fifo"};

}  // namespace

ReaderWait::ReaderWait(const OpenWait* wait, LogBase* log) : ReaderWait(wait, log, kFifoTexts) {}

ReaderWait::ReaderWait(const OpenWait* wait, LogBase* log, const WaitTexts& texts)
    : m_wait(wait ? *wait : OpenWait()), m_log(log), m_texts(texts) {}

void ReaderWait::restart() {
  if (m_stepMs != 0) m_start = std::chrono::steady_clock::now();
}

bool ReaderWait::aborted() {
  if (!m_wait.io) {
    _vnIoParams own(nullptr);
    return own.checkAbort(m_log);
  }
  if (m_wait.io->checkAbort(m_log)) return true;
  LogNull nullLog;
  return fio::pmAbortCheck(m_wait.io->progressMonitor, m_log ? *m_log : nullLog);
}

bool ReaderWait::pause(const std::string& fifo) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  if (m_stepMs == 0) {
    m_start = now;
    m_stepMs = kFirstStepMs;
    fio::logInfo(m_log, m_texts.waiting);
    fio::logData(m_log, m_texts.name, fifo);
  }
  if (aborted()) {
    platform::SetLastError(platform::ERROR_OPERATION_ABORTED);
    fio::logError(m_log, m_texts.aborted);
    fio::logData(m_log, m_texts.name, fifo);
    return false;
  }
  const auto waited = duration_cast<milliseconds>(now - m_start).count();
  if (waited >= m_wait.timeoutMs) {
    platform::SetLastError(platform::ERROR_TIMEOUT);
    fio::logError(m_log, m_texts.timedOut);
    fio::logData(m_log, m_texts.name, fifo);
    fio::logDataInt64(m_log, "timeoutMs", m_wait.timeoutMs);
    return false;
  }
  const uint32_t left = m_wait.timeoutMs - static_cast<uint32_t>(waited);
  std::this_thread::sleep_for(milliseconds(std::min(m_stepMs, left)));
  m_stepMs = std::min(m_stepMs * 2, kLongestStepMs);
  return true;
}

}  // namespace varnok
