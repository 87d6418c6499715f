#include "sftp/local_files.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/log_base.h"
#include "platform/win_error.h"
#include "platform/win_file.h"

namespace varnok {

bool localDirNames(const std::string& dir, std::vector<std::string>& out) {
  out.clear();
  platform::WIN32_FIND_DATA d;
  // The directory part of the search is taken as it stands; "*" names all.
  platform::HANDLE h = platform::FindFirstFile((dir + "/*").c_str(), &d);
  if (h == platform::INVALID_HANDLE_VALUE)
    return platform::GetLastError() == platform::ERROR_FILE_NOT_FOUND;
  do {
    if (d.cFileName != "." && d.cFileName != "..") out.push_back(d.cFileName);
  } while (platform::FindNextFile(h, &d));
  platform::FindClose(h);
  std::sort(out.begin(), out.end());
  return true;
}

void logListFailed(LogBase& log, const std::string& dir, int err) {
  log.logError("Failed to open directory");
  log.logData("curLocalPath", dir.c_str());
  log.logData("errno", platform::errnoText(err).c_str());
}

bool localReadable(const std::string& path) {
  LocalSource s;
  return s.open(path);
}

bool LocalSource::open(const std::string& path) {
  uint32_t err = 0;
  std::unique_ptr<VarnokHandle> h(createFileHandleWin32(
      path.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
      platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL, &err, nullptr));
  if (!h) {
    m_error = platform::lastErrno();
    return false;
  }
  m_file.takeHandle(*h);
  return true;
}

bool LocalSource::seek(uint64_t offset) {
  return m_file.setFilePointerAbsolute(int64_t(offset), nullptr);
}

bool LocalSource::read(char* p, size_t n, size_t& got) {
  got = 0;
  while (got < n) {
    uint32_t k = 0;
    bool eof = false;
    const uint32_t want = uint32_t(std::min<size_t>(n - got, 1u << 30));
    if (!m_file.readBytes(p + got, want, &k, &eof, nullptr)) {
      m_error = platform::lastErrno();
      return false;
    }
    got += k;
    if (eof || k == 0) break;
  }
  return true;
}

void LocalSource::logReason(LogBase& log) const {
  if (m_error != 0) log.logData("errno", platform::errnoText(m_error).c_str());
}

}  // namespace varnok
