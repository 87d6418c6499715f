#include "fileio/no_follow_dirs.h"

#include <vector>

#include "core/log_base.h"
#include "fileio/path_text.h"
#include "fileio/tree_folders.h"
#include "fileio/varnok_handle.h"
#include "platform/win_error.h"
#include "platform/win_file.h"

namespace varnok {

namespace {

// A folder that could not be made or entered: the reason is the failed
// call's errno, taken before anything else runs.
void logMakeFailed(const std::string& dir, int err, LogBase& log) {
  log.logError("Failed to create directory");
  log.logData("dir", dir.c_str());
  log.logData("errno", platform::errnoText(err).c_str());
}

void logLinkRefused(const std::string& dir, LogBase& log) {
  log.logError("A directory on the local path is a symbolic link; it is not followed.");
  log.logData("dir", dir.c_str());
}

// A folder the call made whose name, before it was opened, held another's:
// the run never enters what stands there now.
bool refuseTaken(const VarnokHandle& parent, const std::string& name, const std::string& dir,
                 TreeFolders* folders, LogBase& log) {
  platform::NodeFacts facts;
  if (folders && platform::GetNodeFactsIn(parent.nativeHandle(), name.c_str(), &facts))
    folders->refuseNode(facts);
  log.logError("Another user's folder took the place of the directory just made.");
  log.logData("dir", dir.c_str());
  return false;
}

// The part `name` of the folder `parent` holds, refused as judged (a link
// below the root, a node that is not a directory); false, logged.
bool refusePart(const VarnokHandle& parent, const std::string& name, const std::string& shown,
                bool checked, bool* throughLink, int err, LogBase& log) {
  platform::NodeFacts facts;
  if (platform::GetNodeFactsIn(parent.nativeHandle(), name.c_str(), &facts)) {
    if (checked && facts.kind == platform::kKindLink) {
      if (throughLink) *throughLink = true;
      logLinkRefused(shown, log);
      return false;
    }
    if (facts.kind != platform::kKindLink && facts.kind != platform::kKindDirectory) {
      log.logError("A part of the local path is not a directory.");
      log.logData("dir", shown.c_str());
      return false;
    }
  }
  logMakeFailed(shown, err, log);
  return false;
}

// The parts of `below` made in the run's held root, each in the folder above
// it as the run's walk reaches it.
bool makeDirsBelowHeldRoot(TreeFolders& folders, const std::string& dirPath,
                           const std::string& below, bool* throughLink, LogBase& log) {
  std::string root = dirPath.substr(0, dirPath.size() - below.size());
  if (root.empty() || root.back() != '/') root += '/';
  std::string done;
  for (const std::string& name : pathtext::pathNames(below)) {
    VarnokHandle parent;
    platform::NodeFacts facts;
    const std::string shown = root + done + name;
    if (!folders.open(std::string(), done, parent)) {
      logMakeFailed(shown, platform::lastErrno(), log);
      return false;
    }
    if (!platform::GetNodeFactsIn(parent.nativeHandle(), name.c_str(), &facts)) {
      VarnokHandle made;
      bool mine = false;
      made.adoptNative(platform::OpenFolderIn(parent.nativeHandle(), name.c_str(), true, &mine));
      const int err = made.isHandleOpen() ? 0 : platform::lastErrno();
      // Made, then not reached: another user's folder taken its place, or a
      // failure of its own (no descriptor left, an I/O error), named so; a
      // folder made but not looked at is never walked on.
      if (!made.isHandleOpen() && mine) {
        if (!platform::lookFailedShort(err)) return refuseTaken(parent, name, shown, &folders, log);
        logMakeFailed(shown, err, log);
        return false;
      }
      if (!made.isHandleOpen() && !platform::GetNodeFactsIn(parent.nativeHandle(), name.c_str(), &facts)) {
        logMakeFailed(shown, err, log);
        return false;
      }
      // A folder this run made (OpenFolderIn took it only as the process's
      // own): no name in it was taken when the call began.
      platform::NodeFacts own;
      if (mine && made.isHandleOpen() && platform::GetHandleFacts(made.nativeHandle(), &own))
        folders.noteMade(own);
    }
    if (folders.refused(facts)) return refuseTaken(parent, name, shown, nullptr, log);
    if (facts.kind == platform::kKindLink) {
      if (throughLink) *throughLink = true;
      logLinkRefused(shown, log);
      return false;
    }
    if (facts.kind != 0 && facts.kind != platform::kKindDirectory) {
      log.logError("A part of the local path is not a directory.");
      log.logData("dir", shown.c_str());
      return false;
    }
    done += name + "/";
  }
  return true;
}

}  // namespace

bool refuseDirLinkIn(const VarnokHandle& folder, const std::string& name, const std::string& shown,
                     LogBase& log) {
  platform::NodeFacts facts;
  if (!platform::GetNodeFactsIn(folder.nativeHandle(), name.c_str(), &facts) ||
      facts.kind != platform::kKindLink)
    return false;
  logLinkRefused(shown, log);
  return true;
}

namespace {

// Whether the text after a part of the root leads nowhere else: separators
// and "." parts only (a ".." goes on to the folder above).
bool endsTheRoot(const std::string& rest) {
  for (size_t i = 0; i < rest.size();) {
    size_t slash = rest.find('/', i);
    if (slash == std::string::npos) slash = rest.size();
    const size_t n = slash - i;
    if (n && !(n == 1 && rest[i] == '.')) return false;
    i = slash + 1;
  }
  return true;
}

// Each part is entered (or made) in the folder above it, held from the
// walk's start: no name is resolved from the path text again. `reached`
// gets the last folder, `madeDirs` those made.
bool walkMakingDirs(const std::string& dirPath, LogBase& log, size_t trusted, bool* throughLink,
                    TreeFolders* folders, VarnokHandle* reached, MadeRootDirs* madeDirs) {
  std::string cur;
  size_t i = 0;
  if (dirPath[0] == '/') {
    cur.push_back('/');
    i = 1;
  }
  VarnokHandle parent;
  parent.adoptNative(platform::OpenFolder(cur.empty() ? "." : "/"));
  if (!parent.isHandleOpen()) {
    logMakeFailed(dirPath, platform::lastErrno(), log);
    return false;
  }
  while (i <= dirPath.size()) {
    size_t slash = dirPath.find('/', i);
    if (slash == std::string::npos) slash = dirPath.size();
    std::string part = dirPath.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (!cur.empty() && cur.back() != '/') cur += '/';
    cur += part;
    // Where the part ends in the caller's text decides whether it is still
    // the root (repeated separators there do not shift the boundary): the
    // root's links are followed, as mkdir -p follows them.
    const bool checked = slash > trusted;
    VarnokHandle next;
    bool made = false;
    // A directory made meanwhile by another writer is judged as found.
    const platform::HANDLE above = parent.nativeHandle();
    next.adoptNative(platform::OpenFolderIn(above, part.c_str(), false, nullptr, !checked));
    if (!next.isHandleOpen() && platform::GetLastError() == platform::ERROR_PATH_NOT_FOUND)
      next.adoptNative(platform::OpenFolderIn(above, part.c_str(), true, &made, !checked));
    if (!next.isHandleOpen()) {
      const int err = platform::lastErrno();
      if (made && !platform::lookFailedShort(err)) return refuseTaken(parent, part, cur, folders, log);
      if (made) {
        logMakeFailed(cur, err, log);
        return false;
      }
      return refusePart(parent, part, cur, checked, throughLink, err, log);
    }
    platform::NodeFacts facts;
    if ((folders || madeDirs) && platform::GetHandleFacts(next.nativeHandle(), &facts) && !made &&
        folders && folders->refused(facts))
      return refuseTaken(parent, part, cur, nullptr, log);
    if (made && folders) {
      folders->noteMade(facts);
      // A run's root made now is held from here on, as it was made.
      if (!checked && endsTheRoot(dirPath.substr(slash, trusted - slash)))
        folders->holdMadeRoot(next);
    }
    if (madeDirs && (made || !madeDirs->dirs.empty())) {
      if (madeDirs->dirs.empty() && !parent.duplicateInto(madeDirs->above)) madeDirs = nullptr;
      if (madeDirs) madeDirs->dirs.push_back({part, facts.device, facts.fileNumber, made});
    }
    parent.takeHandle(next);
  }
  if (reached) reached->takeHandle(parent);
  return true;
}

}  // namespace

bool makeDirsNoFollow(const std::string& dirPath, LogBase& log, size_t trusted, bool* throughLink,
                      TreeFolders* folders) {
  if (throughLink) *throughLink = false;
  if (dirPath.empty()) return true;
  if (folders && trusted <= dirPath.size() && folders->holdsRoot())
    return makeDirsBelowHeldRoot(*folders, dirPath, dirPath.substr(trusted), throughLink, log);
  return walkMakingDirs(dirPath, log, trusted, throughLink, folders, nullptr, nullptr);
}

bool makeRootDirs(const std::string& dirPath, LogBase& log, VarnokHandle& root,
                  MadeRootDirs* madeDirs) {
  root.closeHandle();
  if (madeDirs) madeDirs->clear();
  return walkMakingDirs(dirPath.empty() ? std::string(".") : dirPath, log, dirPath.size(),
                        nullptr, nullptr, &root, madeDirs);
}

bool makeParentDirsNoFollow(const std::string& filePath, LogBase& log, size_t trusted,
                            bool* throughLink, TreeFolders* folders) {
  if (throughLink) *throughLink = false;
  size_t slash = filePath.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  return makeDirsNoFollow(filePath.substr(0, slash), log, trusted, throughLink, folders);
}

}  // namespace varnok
