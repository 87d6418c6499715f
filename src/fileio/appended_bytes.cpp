#include "fileio/appended_bytes.h"

#include <string>

#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/file_sys.h"
#include "fileio/log_util.h"
#include "fileio/path_text.h"
#include "fileio/xstr_util.h"
#include "platform/win_file.h"

namespace varnok {

namespace {

// The name the append opens (FileSys::openHandleForAppend repairs it the
// same way).
std::string openedName(const XString& path) {
  return pathtext::sanitizeWindowsPath(pathtext::toNative(fio::utf8Of(path)), true);
}

}  // namespace

bool AppendedBytes::open(VarnokHandle& h, const XString& path, LogBase* log, const OpenWait* wait) {
  const bool existed = platform::GetPathFacts(openedName(path).c_str(), true, nullptr);
  if (!FileSys::openHandleForAppend(h, path, nullptr, log, wait)) return false;
  begin(h, existed);
  return true;
}

void AppendedBytes::begin(VarnokHandle& h, bool existed) {
  m_regular = platform::HandleKind(h.nativeHandle()) == platform::kKindFile;
  m_existed = existed;
  m_split = false;
  m_start = m_end = -1;
  m_held.closeHandle();
}

// An append leaves the position just after the bytes it put.
void AppendedBytes::wrote(VarnokHandle& h, uint64_t n) {
  if (!m_regular || n == 0) return;
  const int64_t end = h.getFilePointer64(nullptr);
  if (end < 0) {
    m_split = true;
    return;
  }
  const int64_t start = end - static_cast<int64_t>(n);
  if (m_start < 0)
    m_start = start;
  else if (start != m_end)
    m_split = true;
  m_end = end;
}

bool AppendedBytes::close(VarnokHandle& h) {
  if (m_regular) h.duplicateInto(m_held);
  if (!h.closeHandle()) return false;
  m_held.closeHandle();
  return true;
}

void AppendedBytes::takeBack(VarnokHandle& h, LogBase* log) {
  if (!m_regular) return;
  VarnokHandle& file = h.isHandleOpen() ? h : m_held;
  if (!file.isHandleOpen()) {
    fio::logError(log,
                  "The file cannot be reached again after its failed close: the bytes this "
                  "call appended stay.");
    logRange(log);
    return;
  }
  if (m_start >= 0) cutBack(file, log);
  if (!m_existed) {
    fio::logInfo(log,
                 "The file this call created stays: another process may have opened it by its "
                 "name meanwhile.");
  }
  h.closeHandle();
  m_held.closeHandle();
}

// Cut only where no other writer can be appending: another writer's bytes
// after ours, or another open of the file (a process that takes no lock),
// leave ours in place.
void AppendedBytes::cutBack(VarnokHandle& file, LogBase* log) {
  const int cut = m_split ? platform::kCutSizeChanged
                          : platform::CutBackWhileOnlyOpen(file.nativeHandle(), m_end, m_start);
  switch (cut) {
    case platform::kCutDone:
      return;
    case platform::kCutSizeChanged:
      fio::logInfo(log,
                   "Another writer appended to the file meanwhile: the bytes this call "
                   "appended stay, as cutting them would cut the other writer's too.");
      fio::logDataInt64(log, "fileSize", file.getFileSize64(log));
      break;
    case platform::kCutNotSure:
      fio::logInfo(log,
                   "The file may be open to another writer: the bytes this call appended "
                   "stay, as cutting them could cut that writer's too.");
      break;
    default:
      fio::logError(log, "Failed to cut the file back to its length before the append.");
      fio::logLastWindowsError(log);
  }
  logRange(log);
}

void AppendedBytes::logRange(LogBase* log) const {
  if (m_start < 0) return;
  fio::logDataInt64(log, "appendedFrom", m_start);
  fio::logDataInt64(log, "appendedTo", m_end);
}

}  // namespace varnok
