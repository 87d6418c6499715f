// What stands below a tree download's local root, looked at in the folders
// the run's walk from its held root reaches (fileio/tree_folders.h), never
// by the path, and what stood there when the call began: the one record
// every tree writer whose names come from a peer judges a name by.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "fileio/beside_file.h"
#include "fileio/varnok_handle.h"

namespace varnok {

class LogBase;
class TreeFolders;

// What is at a local path, links followed (isLink tells the name itself).
struct LocalFacts {
  bool exists = false;
  bool isDir = false;
  bool isFile = false;       // a regular file
  bool isLink = false;       // the name itself is a symbolic link
  bool accessError = false;  // the look failed for another reason than "nothing there"
  int error = 0;             // with accessError: the look's errno
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
  int64_t atime = 0;
  uint32_t mode = 0;  // permission bits
  uint64_t device = 0;
  uint64_t fileNumber = 0;
  bool refused = false;  // localFactsIn: a folder on the way is a link or no folder
  platform::NodeFacts node;  // localFactsIn: the name's node, as a replacement judges it
};
LocalFacts localFacts(const std::string& path);
// A tree transfer whose look at a local name failed (accessError) cannot
// tell what stands there: it logs why, and the call fails rather than
// take the name for free or pass it over.
void logLookFailed(LogBase& log, const std::string& path, const LocalFacts& f);
// What stands at `name` in the folder `below` of a tree download's local
// root, looked at in that folder as the run's walk from its held root
// reaches it (fileio/tree_folders.h), never by the path: the facts of the
// file the name leads to, as localFacts gives them, and in `node` the name's
// own node (a link itself), the one the download replaces. A folder
// not made yet leaves the name missing; one on the way that is a link or
// no folder now is not entered (`refused`). `folder`, when given, receives
// the folder reached.
LocalFacts localFactsIn(TreeFolders& folders, const std::string& root, const std::string& below,
                        const std::string& name, std::shared_ptr<VarnokHandle>* folder = nullptr);
// The same in two steps, for every name of a folder's listing: the folder
// (null, with `why` refused or accessError, when it is not reached; null
// and `why` clear when it is not made yet), then each name in it.
std::shared_ptr<VarnokHandle> treeFolder(TreeFolders& folders, const std::string& root,
                                         const std::string& below, LocalFacts& why);
LocalFacts localFactsIn(const std::shared_ptr<VarnokHandle>& folder, const std::string& name);
// What stood below a tree download's local root when the call began, as the
// run's walk from its held root reached it then (never through a link): the
// node at every name. A name the download looks at later counts only with
// the node that stood there at the start, as open(2) at the start would
// have met it: a node put at a name free then, or put in the place of the
// node that stood there, decides nothing and lends nothing.
class TreeStartRecord {
 public:
  // Looks at every name below `root` now (with `recurse` false, the
  // root's own names).
  void take(TreeFolders& folders, const std::string& root, bool recurse);
  // `now`, the look at the name `rel` (below the root) during the run, as
  // the start saw it: `now` itself while it is the node that stood there,
  // else the start's node (nothing, when the name was free). A run that
  // took no record judges by `now`.
  LocalFacts judge(const std::string& rel, const LocalFacts& now) const;

 private:
  bool m_taken = false;
  std::unordered_map<std::string, LocalFacts> m_stood;  // by the names below the root
  std::unordered_set<std::string> m_unread;  // folders that stood but could not be read
};

// The start a tree download's file is written from: the look at `name` in
// `folder` (shown as `folderShown`), the folder localFactsIn reached for the
// run's decision about it. A node other than the one the decision saw
// (`seen`), come to the name since, lends nothing: the file takes the owner
// and mode of the file the decision saw (written as to a free name where
// the decision saw none, or no file).
TargetStart treeFileStart(const LocalFacts& seen, std::shared_ptr<VarnokHandle> folder,
                          const std::string& folderShown, const std::string& name);

}  // namespace varnok
