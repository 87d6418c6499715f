/*
 * Writes the bytes of one entry to a descriptor while a BesideTarget decides when the file gets
 * its name. create() opens both, _writeRaw() and setTimes() work on the descriptor, and one call
 * of close() or stage() ends the entry. Setting m_fd to -1 marks that end, so times must be set
 * before it.
 */
#include "archive/tar_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log_base.h"
#include "platform/win_error.h"
#include "platform/win_file.h"

namespace varnok {

// stage() moves m_target away, which leaves it null here.
TarFileSink::~TarFileSink() {
  if (m_target) m_target->discard(m_file);
}

std::unique_ptr<TarFileSink> TarFileSink::create(const char* path, LogBase& log,
                                                 const std::string& root,
                                                 std::shared_ptr<TreeFolders> folders) {
  std::unique_ptr<TarFileSink> sink(new TarFileSink());
  sink->m_target->setRoot(root, std::move(folders));
  if (!sink->m_target->open(path, BesideTarget::Mode::kReplaceEntry, sink->m_file, &log))
    return nullptr;
  sink->m_fd = platform::handleFd(sink->m_file.nativeHandle());
  return sink;
}

// A short write goes round again with the rest, and EINTR is retried without progress. A return of
// 0 sets no errno, so it is reported as ENOSPC.
bool TarFileSink::_writeRaw(const unsigned char* data, uint32_t n, _vnIoParams&, LogBase* log) {
  while (n > 0) {
    ssize_t w = ::write(m_fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (log) log->logData("writeError", platform::errnoText(w < 0 ? errno : ENOSPC).c_str());
      return false;
    }
    data += w;
    n -= static_cast<uint32_t>(w);
    bytesWritten += static_cast<uint64_t>(w);
  }
  return true;
}

bool TarFileSink::setTimes(int64_t accessed, int64_t modified, LogBase& log) {
  struct timespec ts[2] = {};
  // futimens takes the access time first; the zeroed nanoseconds give whole seconds.
  ts[0].tv_sec = static_cast<time_t>(accessed);
  ts[1].tv_sec = static_cast<time_t>(modified);
  if (::futimens(m_fd, ts) == 0) return true;
  log.logData("setTimesError", strerror(errno));
  return false;
}

bool TarFileSink::close(LogBase& log) {
  if (m_fd < 0) return true;
  // Reset before the commit, so a later close() or stage() does nothing and returns true.
  m_fd = -1;
  return m_target->commit(m_file, &log);
}

bool TarFileSink::stage(StagedFiles& staged, LogBase& log, StagedFiles::AfterRename after) {
  if (m_fd < 0) return true;
  m_fd = -1;
  return staged.add(std::move(m_target), m_file, &log, std::move(after));
}

}  // namespace varnok
