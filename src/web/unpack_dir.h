// Writing files below one directory and nowhere else: every directory of a
// relative path is made and entered without following links (a link on the
// way refuses the file), "." and ".." names are refused, and each file is
// written to a fresh name beside its target and renamed over it, so that a
// link planted at the target is replaced, never written through.
#pragma once

#include <cstdint>
#include <string>

namespace varnok {

class LogBase;

class UnpackDir {
 public:
  explicit UnpackDir(const std::string& root);
  ~UnpackDir();
  UnpackDir(const UnpackDir&) = delete;
  UnpackDir& operator=(const UnpackDir&) = delete;

  bool isOpen() const { return m_fd >= 0; }
  // True when `rel` is a path the writer accepts (no "." or ".." segment,
  // no NUL, not empty).
  static bool acceptable(const std::string& rel);
  // Makes the directories of `rel` (the last segment is the file when
  // `isFile`); false when a segment is a link or not a directory.
  bool makeDirs(const std::string& rel, bool isFile, LogBase& log);
  bool writeFile(const std::string& rel, const void* data, size_t n, LogBase& log);

 private:
  int openDirOf(const std::string& rel, bool isFile, bool create, std::string& leaf, LogBase& log);
  int m_fd = -1;
};

}  // namespace varnok
