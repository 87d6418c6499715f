// The files of one tree writer (an archive extracted, a page unpacked, a
// tree downloaded) take their names together. Each complete file waits
// beside its name (fileio/beside_file.h) holding no descriptor, so a run of
// any number of files stays within the process's limit; the bytes of those
// that replace a file are made durable together, by one syncfs of each file
// system they are on; only then are they renamed. After a crash every name
// holds its old bytes or its new ones, at the cost of one flush per run
// rather than one per replaced file. A single file keeps BesideTarget's own
// commit, which syncs that file alone. A file free in a folder the run made
// is made at its name at once (BesideTarget::madeAtName()): nothing stood
// there to keep, and its commit renames nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "fileio/beside_file.h"
#include "fileio/varnok_handle.h"

namespace varnok {

class LogBase;

class StagedFiles {
 public:
  // Runs once the file has its name (attributes set by path); false counts
  // as the file's failure.
  using AfterRename = std::function<bool(LogBase*)>;

  StagedFiles() = default;
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // Takes a complete file `target` opened into `h`, and closes `h`. False
  // (logged) when it could not be readied: it is then removed.
  bool add(std::unique_ptr<BesideTarget> target, VarnokHandle& h, LogBase* log,
           AfterRename after = {});
  size_t size() const { return m_files.size(); }
  // File `i` waits beside its name still.
  bool isPending(size_t i) const { return i < m_files.size() && m_files[i].target->isActive(); }
  // Makes the staged replacements' bytes durable. False (logged) when a file
  // system reports a failed write: no replacement may then take its name.
  bool sync(LogBase* log);
  // File `i` takes its name, in `folder` (reached again by the caller, for
  // a file made by openIn()) or, without one, in its folder reached again by
  // its path.
  bool commitOne(size_t i, VarnokHandle* folder, LogBase* log);
  // Removes file `i`'s temporary file (in `folder`, as above).
  void discardOne(size_t i, VarnokHandle* folder);
  // For writers whose files stand on their own (a failure of one keeps the
  // others): sync(), then every file takes its name in the order added; when
  // the sync failed, only files that replace nothing do. False when any file
  // failed (logged). The list is empty afterwards.
  bool commitEach(LogBase* log);
  // Removes every temporary file still staged (those made by open(); the
  // caller discards those made by openIn() first) and empties the list.
  void discardAll();

 private:
  struct Entry {
    std::unique_ptr<BesideTarget> target;
    AfterRename after;
  };
  // One descriptor per file system the replacements are on, for its syncfs.
  struct FileSystem {
    dev_t dev = 0;
    int fd = -1;
    bool needed = false;  // a replacement is on it
  };
  void noteFileSystem(int fd, bool replaces);
  void closeFileSystems();
  // The folders of the staged files, held so that a temporary file whose
  // folder was moved meanwhile is still removed from it (up to a share of the
  // descriptors the process has left, at most kHeldFolders: past that, the
  // folder is reached by its path alone).
  void holdFolder(const BesideTarget& target);
  // Gives `target` its folder back to remove its temporary file: the one
  // its path reaches, else the held one.
  void reachForRemoval(BesideTarget& target);
  static constexpr size_t kHeldFolders = 256;

  std::vector<Entry> m_files;
  VarnokHandle m_parked;  // stays closed: a parked file's handle
  std::vector<FileSystem> m_fileSystems;
  struct HeldFolder {
    platform::NodeFacts facts;
    std::unique_ptr<VarnokHandle> handle;
  };
  std::vector<HeldFolder> m_folders;
  size_t m_mostFolders = 0;  // how many may be held, set by the first holdFolder()
  bool m_foldersSized = false;
};

}  // namespace varnok
