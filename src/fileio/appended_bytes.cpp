#include "fileio/appended_bytes.h"

#include <memory>
#include <string>

#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/file_sys.h"
#include "fileio/log_util.h"
#include "fileio/path_text.h"
#include "fileio/varnok_handle.h"
#include "fileio/xstr_util.h"
#include "platform/win_file.h"

namespace varnok {

bool AppendedBytes::open(VarnokHandle& h, const XString& path, LogBase* log, const OpenWait* wait) {
  const std::string p = pathtext::sanitizeWindowsPath(pathtext::toNative(fio::utf8Of(path)), true);
  const bool existed = platform::GetPathFacts(p.c_str(), true, nullptr);
  if (!FileSys::openHandleForAppend(h, path, nullptr, log, wait)) return false;
  begin(h, existed);
  return true;
}

void AppendedBytes::begin(VarnokHandle& h, bool existed) {
  m_regular = platform::HandleKind(h.nativeHandle()) == platform::kKindFile;
  m_existed = existed;
  m_split = false;
  m_start = m_end = -1;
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

void AppendedBytes::takeBack(VarnokHandle& h, const XString& path, LogBase* log) {
  if (!m_regular) return;
  if (!h.isHandleOpen()) {
    std::unique_ptr<VarnokHandle> again(
        FileSys::openForReadWriteWin32(path, false, true, nullptr, log));
    if (again) h.takeHandle(*again);
  }
  if (!h.isHandleOpen()) {
    fio::logError(log, "Failed to cut the file back to its length before the append.");
    return;
  }
  const int64_t size = h.getFileSize64(log);
  if (m_split || (m_start >= 0 && size != m_end)) {
    h.closeHandle();
    fio::logInfo(log,
                 "Another writer appended to the file meanwhile: the bytes this call "
                 "appended stay, as cutting them would cut the other writer's too.");
    fio::logDataInt64(log, "fileSize", size);
    return;
  }
  const bool cut = m_start < 0 || h.truncateAt(m_start, log);
  h.closeHandle();
  if (!cut) {
    fio::logError(log, "Failed to cut the file back to its length before the append.");
    return;
  }
  if (!m_existed && (m_start < 0 ? size == 0 : m_start == 0)) FileSys::deleteFile(path, log);
}

}  // namespace varnok
