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

void AppendedBytes::takeBack(VarnokHandle& h, const XString& path, LogBase* log) {
  if (!m_regular) return;
  VarnokHandle& file = h.isHandleOpen() ? h : m_held;
  if (!file.isHandleOpen()) {
    fio::logError(log,
                  "The file cannot be reached again after its failed close: the bytes this "
                  "call appended stay.");
    return;
  }
  const int64_t size = file.getFileSize64(log);
  if (m_split || (m_start >= 0 && size != m_end)) {
    fio::logInfo(log,
                 "Another writer appended to the file meanwhile: the bytes this call "
                 "appended stay, as cutting them would cut the other writer's too.");
    fio::logDataInt64(log, "fileSize", size);
  } else if (m_start >= 0 && !file.truncateAt(m_start, log)) {
    fio::logError(log, "Failed to cut the file back to its length before the append.");
  } else if (!m_existed) {
    removeOwnFile(file, path, log);
  }
  h.closeHandle();
  m_held.closeHandle();
}

// The file this call made goes only while its name still names it and it
// holds nothing: a file rotated in under the name meanwhile, or one another
// writer has opened and written to, stays.
void AppendedBytes::removeOwnFile(VarnokHandle& file, const XString& path, LogBase* log) {
  switch (platform::RemoveNameOfEmptyFile(openedName(path).c_str(), file.nativeHandle())) {
    case platform::kNameRemoved:
    case platform::kNameFree:
      return;
    case platform::kNameOfOtherFile:
      fio::logInfo(log,
                   "The file this call created is not removed: another file now stands at "
                   "its name.");
      return;
    case platform::kFileNotEmpty:
      fio::logInfo(log,
                   "The file this call created is not removed: it holds another writer's "
                   "bytes.");
      return;
    case platform::kFileInUse:
      fio::logInfo(log,
                   "The file this call created is not removed, empty: another writer has it "
                   "open.");
      return;
    default:
      fio::logError(log, "Failed to remove the empty file this call created.");
      fio::logLastWindowsError(log);
  }
}

}  // namespace varnok
