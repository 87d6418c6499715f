// The local side of SFTP and SCP transfers, through the platform and file
// layers: what is at a path, directories and their names, and a file read
// for an upload (what stands in a tree download's local root:
// fileio/tree_start.h). Paths are used as given (no name rewriting).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileio/tree_start.h"
#include "fileio/varnok_handle.h"

namespace varnok {

class LogBase;

// The names in a directory in name order, "." and ".." left out; false
// (none) when it cannot be read, platform::lastErrno() then saying why.
bool localDirNames(const std::string& dir, std::vector<std::string>& out);
// A local folder a tree upload could not list (platform::lookFailedShort).
void logListFailed(LogBase& log, const std::string& dir, int err);
// True when the file can be opened for reading.
bool localReadable(const std::string& path);

// A local file read from an offset to its end.
class LocalSource {
 public:
  // False with the platform's last error set.
  bool open(const std::string& path);
  bool seek(uint64_t offset);
  // Fills up to n bytes; got is short only at the end of the file.
  bool read(char* p, size_t n, size_t& got);
  // After a failed open or read: the errno (if any) logged as "errno".
  void logReason(LogBase& log) const;

 private:
  VarnokHandle m_file;
  int m_error = 0;
};

}  // namespace varnok
