// ClsDirTree: the public class of the Python type DirTree, a breadth-first
// walk of a local directory tree one entry at a time: the entries of
// BaseDir first, then those of each subdirectory in the order they were
// met, every directory reported as an entry of its parent first.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "core/cls_base.h"
#include "core/xstring.h"
#include "fileio/dir_walk_queue.h"
#include "fileio/find_file.h"

namespace varnok {

class ClsDirTree : public ClsBase {
 public:
  ClsDirTree();
  ~ClsDirTree() override;

  static ClsDirTree* createNewCls();

  bool BeginIterate();
  bool AdvancePosition();

  void get_BaseDir(XString& out);
  void put_BaseDir(XString& dir);
  bool get_Recurse() { return m_recurse; }
  void put_Recurse(bool b) { m_recurse = b; }
  bool get_DoneIterating() { return m_doneIterating; }
  bool get_IsDirectory();
  int get_FileSize32();
  int64_t get_FileSize64();
  void get_FullPath(XString& out);
  void get_FullUncPath(XString& out);
  void get_RelativePath(XString& out);

  // The walk without the public-method frame (for the TAR and SFTP code).
  bool beginIterate(LogBase& log);
  bool advancePosition(LogBase& log);

 private:
  // Opens the log like a method for a path property, without a closing line.
  class PathFrame;
  // The current entry when it is not "." or "..": queues it when it is a
  // directory to descend into.
  bool takeCurrentEntry();
  void currentFullPath(XString& out);

  XString m_baseDir;
  bool m_recurse = true;
  bool m_doneIterating = true;
  DirWalkQueue m_queue;
  _vnFindFile m_search;
  bool m_searchOpen = false;
  XString m_currentDir;
};

}  // namespace varnok
