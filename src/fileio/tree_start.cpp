#include "fileio/tree_start.h"

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "core/log_base.h"
#include "fileio/tree_folders.h"
#include "platform/win_error.h"
#include "platform/win_file.h"

namespace varnok {

namespace {

void giveFacts(const platform::PathFacts& pf, LocalFacts& f) {
  f.exists = true;
  f.isDir = pf.kind == platform::kKindDirectory;
  f.isFile = pf.kind == platform::kKindFile;
  f.size = int64_t(pf.size);
  f.mtime = pf.mtime;
  f.atime = pf.atime;
  f.mode = pf.mode;
  f.device = pf.device;
  f.fileNumber = pf.fileNumber;
}

// Whether a failed open of a tree's folder says only that no folder stands
// there to enter (none, a link, no folder): the names below it were free.
bool nothingToEnter() {
  const int err = platform::lastErrno();
  return err == ENOENT || err == ENOTDIR || err == ELOOP ||
         platform::GetLastError() == platform::ERROR_DIRECTORY;
}

// What stands at `name` of a held folder: the name's own node (`node`, a
// link itself) and, as localFacts gives them, the facts of the file the name
// leads to: a link at a file's name is judged by the file it names, as the
// local file its user sees there (the download still replaces the link
// itself, never writing through it); a link leading nowhere is a missing file.
LocalFacts factsIn(platform::HANDLE folder, const std::string& name) {
  LocalFacts f;
  platform::PathFacts pf;
  if (!platform::GetPathFactsIn(folder, name.c_str(), &pf, false, &f.node)) {
    f.error = platform::lastErrno();
    f.accessError = f.error != ENOENT;
    f.node = platform::NodeFacts();
    return f;
  }
  giveFacts(pf, f);
  if (pf.kind != platform::kKindLink) return f;
  const platform::NodeFacts own = f.node;
  platform::PathFacts to;
  if (platform::GetPathFactsIn(folder, name.c_str(), &to, true)) {
    giveFacts(to, f);
  } else {
    const int err = platform::lastErrno();
    f = LocalFacts();
    f.accessError = err != ENOENT && err != ENOTDIR;
    f.error = err;
  }
  f.node = own;
  f.isLink = true;
  return f;
}

}  // namespace

LocalFacts localFacts(const std::string& path) {
  LocalFacts f;
  platform::PathFacts pf;
  if (!platform::GetPathFacts(path.c_str(), true, &pf)) {
    const int err = platform::lastErrno();
    f.accessError = err != ENOENT && err != ENOTDIR;
    f.error = err;
    return f;
  }
  giveFacts(pf, f);
  platform::PathFacts own;
  f.isLink = platform::GetPathFacts(path.c_str(), false, &own) && own.kind == platform::kKindLink;
  return f;
}

std::shared_ptr<VarnokHandle> treeFolder(TreeFolders& folders, const std::string& root,
                                         const std::string& below, LocalFacts& why) {
  why = LocalFacts();
  auto dir = std::make_shared<VarnokHandle>();
  if (folders.open(root, below, *dir)) return dir;
  const int err = platform::lastErrno();
  // A folder the run has not made yet holds nothing.
  if (err == ENOENT) return nullptr;
  why.refused = platform::GetLastError() == platform::ERROR_DIRECTORY || err == ENOTDIR ||
                err == ELOOP;
  why.accessError = !why.refused;
  why.error = err;
  return nullptr;
}

void logLookFailed(LogBase& log, const std::string& path, const LocalFacts& f) {
  log.logError("Failed to look at what stands at the local path.");
  log.logData("localPath", path.c_str());
  log.logData("errno", platform::errnoText(f.error).c_str());
}

LocalFacts localFactsIn(const std::shared_ptr<VarnokHandle>& folder, const std::string& name) {
  if (!folder) return LocalFacts();
  return factsIn(folder->nativeHandle(), name);
}

LocalFacts localFactsIn(TreeFolders& folders, const std::string& root, const std::string& below,
                        const std::string& name, std::shared_ptr<VarnokHandle>* folder) {
  LocalFacts why;
  std::shared_ptr<VarnokHandle> dir = treeFolder(folders, root, below, why);
  if (!dir) {
    if (folder) folder->reset();
    return why;
  }
  const LocalFacts f = localFactsIn(dir, name);
  if (folder) *folder = std::move(dir);
  return f;
}

void TreeStartRecord::take(TreeFolders& folders, const std::string& root, bool recurse) {
  m_taken = true;
  m_stood.clear();
  m_unread.clear();
  std::vector<std::string> todo{""};
  while (!todo.empty()) {
    const std::string below = std::move(todo.back());
    todo.pop_back();
    VarnokHandle dir;
    std::vector<std::string> names;
    if (!folders.open(root, below, dir) || !platform::ListNamesIn(dir.nativeHandle(), &names)) {
      // A folder that stands but cannot be read now (no read right, no
      // descriptor left) records nothing: its names are judged as the run
      // finds them.
      if (!dir.isHandleOpen() && nothingToEnter()) continue;
      m_unread.insert(below);
      continue;
    }
    for (const std::string& name : names) {
      const LocalFacts f = factsIn(dir.nativeHandle(), name);
      if (f.node.kind == 0) continue;
      std::string rel = below.empty() ? name : below + "/" + name;
      if (recurse && f.node.kind == platform::kKindDirectory) todo.push_back(rel);
      m_stood.emplace(std::move(rel), f);
    }
  }
}

LocalFacts TreeStartRecord::judge(const std::string& rel, const LocalFacts& now) const {
  if (!m_taken || now.refused) return now;
  if (!m_unread.empty()) {
    if (m_unread.count("")) return now;
    for (size_t cut = rel.find('/'); cut != std::string::npos; cut = rel.find('/', cut + 1))
      if (m_unread.count(rel.substr(0, cut))) return now;
  }
  const auto it = m_stood.find(rel);
  // A node come to the name since decides nothing, also one whose look
  // failed (a link the kernel will not follow): only a failed look at the
  // name itself, or at the node that stood there, is the call's error.
  const bool later = now.node.kind != 0 &&
                     (it == m_stood.end() || !platform::SameNode(now.node, it->second.node));
  if (now.accessError && !later) return now;
  if (it == m_stood.end()) return LocalFacts();
  if (now.node.kind != 0 && platform::SameNode(now.node, it->second.node)) return now;
  return it->second;
}

TargetStart treeFileStart(const LocalFacts& seen, std::shared_ptr<VarnokHandle> folder,
                          const std::string& folderShown, const std::string& name) {
  const bool reached = folder != nullptr;
  TargetStart start = BesideTarget::lookAtNameIn(
      BesideTarget::lookAtHeldFolder(std::move(folder), folderShown), name.c_str(),
      BesideTarget::Mode::kReplaceEntry);
  // A folder the run makes only now held nothing at the name.
  if (!reached) {
    start.nameFree = true;
    return start;
  }
  // A node the kernel's protections would not let this process open lent
  // nothing already, and the open refuses it, when it is the one that stood
  // there at the start; one come to the name since is a later node like any.
  if (start.node.kind == 0 && !start.nameFree && seen.node.kind != 0 &&
      platform::CreatingOpenRefused(start.held->nativeHandle(), seen.node))
    return start;
  const bool same = seen.node.kind != 0 ? platform::SameNode(start.node, seen.node)
                                         : start.nameFree;
  if (!same) {
    // The file the decision saw is the node an open at the start would have
    // written into: the replacement takes its owner and mode, and what
    // stands at the name now is a later node (fileio/beside_file.h).
    const bool file = seen.node.kind == platform::kKindFile;
    start.node = file ? seen.node : platform::NodeFacts();
    start.attributes = platform::NodeAttributes();
    start.readError = 0;
    start.nameFree = !file;
  }
  return start;
}

}  // namespace varnok
