// The frame of the Imap methods: the object lock, the method header (or a
// plain context for the methods that keep the earlier log), the progress
// monitor of the call and its I/O parameters.
#pragma once

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "imap/cls_imap.h"
#include "net/socket_params.h"

namespace varnok {

// A flag name as SetFlag sends it: trimmed, backslashes, "/" and quotes
// removed (the engine puts the backslash of a system flag back).
std::string imapCleanedFlag(const char* flag);
// A message number from Python: unsigned 32-bit, else refused (logged).
bool imapMessageNumber(int64_t n, uint32_t& out, LogBase& log);

class ClsImap::Frame {
 public:
  // `other`: a second object the method works on, locked with this one in
  // address order.
  Frame(ClsImap& m, const char* name, ProgressEvent* pev, bool header = true,
        ClsBase* other = nullptr)
      : m_lock(&m, other),
        m_ctx(header ? LogContextExitor(&m, name) : LogContextExitor(&m.m_log, name)),
        m_pmp(pev, m.get_HeartbeatMs(), m.get_PercentDoneScale(), 0),
        sp(m_pmp.getPm()) {}
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

 private:
  CritSecPairExitor m_lock;
  LogContextExitor m_ctx;
  ProgressMonitorPtr m_pmp;

 public:
  SocketParams sp;
};

// The separator retry: after an answered failure, the other separator and
// the other path form are tried in turn; the first success ends it.
template <class Attempt>
bool ClsImap::withSeparatorRetry(const std::string& name, const std::string& other, Attempt attempt,
                                 LogBase& log) {
  bool answered = false;
  if (attempt(name, other, answered)) return true;
  if (!answered) return false;
  auto has = [&](char c) {
    return name.find(c) != std::string::npos || other.find(c) != std::string::npos;
  };
  auto replaced = [](std::string s, char from, char to) {
    for (char& c : s)
      if (c == from) c = to;
    return s;
  };
  if (m_separatorChar != "/" && has('/')) {
    std::string saved = m_separatorChar;
    m_separatorChar = "/";
    log.logInfo("Retry using / for the separator char...");
    if (attempt(name, other, answered)) return true;
    m_separatorChar = saved;
    if (!answered) return false;
  }
  if (m_separatorChar != "." && has('.')) {
    std::string saved = m_separatorChar;
    m_separatorChar = ".";
    log.logInfo("Retry using . for the separator char...");
    if (attempt(name, other, answered)) return true;
    m_separatorChar = saved;
    if (!answered) return false;
  }
  if (m_separatorChar == "." && has('/')) {
    log.logInfo("Retry using . instead of / in the mailbox path...");
    if (attempt(replaced(name, '/', '.'), replaced(other, '/', '.'), answered)) return true;
    if (!answered) return false;
  }
  if (m_separatorChar == "/" && has('.')) {
    log.logInfo("Retry using / instead of . in the mailbox path...");
    if (attempt(replaced(name, '.', '/'), replaced(other, '.', '/'), answered)) return true;
  }
  return false;
}

}  // namespace varnok
