// Writing files below one directory and nowhere else: every directory of a
// relative path is made and entered without following links (a link on the
// way refuses the file), "." and ".." names are refused, and each file is
// written by the file layer in the folder the walk reached (fileio/
// beside_file.h, kReplaceEntry), so that a link planted at the target is
// replaced, never written through.
//
// The files of one run take their names together: each is written beside
// its name and held there until commit(). A run that is not committed
// removes what it made (the files written beside, and the folders it
// created, the unpack directory's own among them) and leaves every file and
// folder that stood there before as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileio/no_follow_dirs.h"
#include "fileio/staged_files.h"
#include "fileio/varnok_handle.h"
#include "platform/win_file.h"

namespace varnok {

class LogBase;

class UnpackDir {
 public:
  // Opens `root`, making it and the folders above it that are missing.
  explicit UnpackDir(const std::string& root);
  ~UnpackDir();
  UnpackDir(const UnpackDir&) = delete;
  UnpackDir& operator=(const UnpackDir&) = delete;

  bool isOpen() const { return m_root.isHandleOpen(); }
  // True when `rel` is a path the writer accepts (no "." or ".." segment,
  // no NUL, not empty).
  static bool acceptable(const std::string& rel);
  // Makes the directories of `rel` (the last segment is the file when
  // `isFile`); false when a segment is a link or not a directory.
  bool makeDirs(const std::string& rel, bool isFile, LogBase& log);
  // Writes the file beside its name; it takes the name at commit().
  bool writeFile(const std::string& rel, const void* data, size_t n, LogBase& log);
  // Moves every file written to its name, in the order written. When one
  // cannot be moved the run is taken back as far as it can be (the files
  // still beside are removed, and so are those already moved to a name that
  // was free) and the result is false.
  bool commit(LogBase& log);
  // Removes what the run made and did not commit; done by the destructor.
  void discard(LogBase* log);

 private:
  struct Staged;
  // The folder of `rel` into `folder`, its directories made on the way
  // when `create`.
  bool openDirOf(const std::string& rel, bool isFile, bool create, std::string& leaf,
                 VarnokHandle& folder, LogBase* log);
  bool reach(const Staged& s, VarnokHandle& folder, LogBase* log);
  void removeCommitted(size_t count);
  void removeMadeFolders();

  std::string m_path;
  VarnokHandle m_root;
  StagedFiles m_files;
  std::vector<Staged> m_staged;             // what m_files holds, in the same order
  struct MadeDir {
    std::string rel;
    platform::NodeFacts facts;
  };
  std::vector<MadeDir> m_madeDirs;          // below the root, in the order made
  MadeRootDirs m_madeRootDirs;              // the root and folders above it it made
};

}  // namespace varnok
