// The local file of an SFTP or SCP download: written under a temporary name
// beside the target and renamed over it on success, so that a failed
// download keeps the old file (appending writers write the file itself).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnok {

class LogBase;

class LocalTarget {
 public:
  LocalTarget() = default;
  ~LocalTarget();
  LocalTarget(const LocalTarget&) = delete;
  LocalTarget& operator=(const LocalTarget&) = delete;

  // The temporary file takes the mode of a file at the target, else 0644.
  bool open(const std::string& path, bool append, LogBase& log);
  bool write(std::string_view d);
  // Before commit: access and modification times, and the permission bits.
  void setTimes(int64_t atime, int64_t mtime);
  void setMode(uint32_t bits);
  // Closes the file and renames it over the target.
  bool commit(LogBase& log);
  // A failed or aborted download: with no file at the target, what arrived
  // takes its name, so a resume continues from there; an existing file is
  // never replaced, and the partial one is removed.
  void keepPartial(LogBase& log);

 private:
  int m_fd = -1;
  std::string m_path, m_tmp;
};

}  // namespace varnok
