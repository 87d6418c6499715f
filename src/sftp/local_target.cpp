#include "sftp/local_target.h"

#include <utility>

#include "core/log_base.h"
#include "core/xstring.h"
#include "platform/system_time.h"
#include "platform/win_error.h"
#include "platform/win_file.h"

namespace varnok {

namespace {

// Seconds since 1970 as the file layer's 100-ns ticks since 1601.
uint64_t fileTicks(int64_t unixSeconds) {
  return uint64_t(int64_t(platform::kFileTimeUnixEpoch) + unixSeconds * 10000000);
}

void logCause(LogBase& log) {
  if (const int err = platform::lastErrno()) log.logData("errno", platform::errnoText(err).c_str());
}

}  // namespace

LocalTarget::~LocalTarget() {
  if (m_appended) {
    LogNull quiet;
    keepPartial(quiet);
  }
  if (m_beside) m_beside->discard(m_file);
}

bool LocalTarget::open(const std::string& path, bool append, LogBase& log, const OpenWait& wait,
                       const TargetStart* start) {
  m_log = &log;
  m_path = path;
  bool ok;
  if (append) {
    // O_APPEND: the rest goes after whatever the file holds when it arrives.
    m_appended = std::make_unique<AppendedBytes>();
    XString p;
    p.setFromUtf8(path.c_str());
    ok = m_appended->open(m_file, p, &log, &wait);
    if (!ok) m_appended.reset();
  } else {
    // The name itself is replaced (a link at it too), as a rename does.
    if (start) m_beside->setStart(*start);
    ok = m_beside->open(path.c_str(), BesideTarget::Mode::kReplaceEntry, m_file, &log, &wait);
  }
  if (!ok) {
    log.logError("Failed to open the local file for writing.");
    log.logData("localPath", path.c_str());
    logCause(log);
    return false;
  }
  return true;
}

bool LocalTarget::write(std::string_view d) {
  if (d.empty()) return true;
  uint64_t written = 0;
  const bool all =
      m_file.writeFileBytes(d.data(), d.size(), &written, nullptr) && written == d.size();
  if (written) m_wroteAny = true;
  return all || failedWrite();
}

int64_t LocalTarget::size() {
  return m_file.isHandleOpen() ? m_file.getFileSize64(nullptr) : -1;
}

void LocalTarget::setTimes(int64_t atime, int64_t mtime) {
  if (!m_file.isHandleOpen()) return;
  const uint64_t a = fileTicks(atime), m = fileTicks(mtime);
  platform::SetFileTime(m_file.nativeHandle(), nullptr, &a, &m);
}

void LocalTarget::setMode(uint32_t bits) {
  if (m_beside) m_beside->setCommitBits(bits & 07777);
}

bool LocalTarget::commit(LogBase& log) {
  if (!m_file.isHandleOpen() || !m_beside) return false;
  if (m_appended) {
    const bool closed = m_appended->close(m_file);
    m_appended.reset();
    return closed || failedWrite();
  }
  if (!m_beside->isActive()) {
    // A full disk or a lost network file system can first show at close.
    return m_file.closeHandle() || failedWrite();
  }
  // The file layer logs why (a late write error, the rename).
  return m_beside->commit(m_file, &log);
}

bool LocalTarget::stage(StagedFiles& staged, LogBase& log) {
  if (!m_file.isHandleOpen() || !m_beside || !m_beside->isActive()) return commit(log);
  return staged.add(std::move(m_beside), m_file, &log);
}

void LocalTarget::keepPartial(LogBase& log) {
  if (m_appended) {
    XString p;
    p.setFromUtf8(m_path.c_str());
    if (m_wroteAny) m_appended->keep();
    m_appended->takeBack(m_file, p, &log);
    m_file.closeHandle();
    m_appended.reset();
    return;
  }
  if (!m_beside || !m_beside->isActive()) {
    m_file.closeHandle();
    return;
  }
  if (m_beside->keepUnlessTargetExists(m_file)) {
    log.logInfo("The partly downloaded file is kept under its name for a resume.");
    log.logData("localPath", m_path.c_str());
  } else {
    log.logInfo("The partly downloaded file is removed: a file exists at the target.");
  }
}

bool LocalTarget::failedWrite() {
  if (!m_log) return false;
  m_log->logError("Failed to write to the local file.");
  m_log->logData("localPath", m_path.c_str());
  logCause(*m_log);
  return false;
}

}  // namespace varnok
