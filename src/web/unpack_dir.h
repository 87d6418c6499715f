// Writing files below one directory and nowhere else: every directory of a
// relative path is made and entered without following links (a link on the
// way refuses the file), "." and ".." names are refused, and each file is
// written by the file layer in the folder the walk reached (fileio/
// beside_file.h, kReplaceEntry), so that a link planted at the target is
// replaced, never written through.
#pragma once

#include <cstdint>
#include <string>

#include "fileio/varnok_handle.h"

namespace varnok {

class LogBase;

class UnpackDir {
 public:
  explicit UnpackDir(const std::string& root);
  UnpackDir(const UnpackDir&) = delete;
  UnpackDir& operator=(const UnpackDir&) = delete;

  bool isOpen() const { return m_root.isHandleOpen(); }
  // True when `rel` is a path the writer accepts (no "." or ".." segment,
  // no NUL, not empty).
  static bool acceptable(const std::string& rel);
  // Makes the directories of `rel` (the last segment is the file when
  // `isFile`); false when a segment is a link or not a directory.
  bool makeDirs(const std::string& rel, bool isFile, LogBase& log);
  bool writeFile(const std::string& rel, const void* data, size_t n, LogBase& log);

 private:
  // The folder of `rel` into `folder`, its directories made on the way.
  bool openDirOf(const std::string& rel, bool isFile, std::string& leaf, VarnokHandle& folder,
                 LogBase& log);
  std::string m_path;
  VarnokHandle m_root;
};

}  // namespace varnok
