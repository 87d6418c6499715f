#include "fileio/no_follow_dirs.h"

#include <errno.h>
#include <sys/stat.h>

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

// -1 nothing there, 0 a directory, 1 refused (the reason logged).
int judgeDir(const std::string& dir, bool checked, bool* throughLink, LogBase& log) {
  struct stat st {};
  if ((checked ? ::lstat(dir.c_str(), &st) : ::stat(dir.c_str(), &st)) != 0) return -1;
  if (S_ISLNK(st.st_mode)) {
    if (throughLink) *throughLink = true;
    logLinkRefused(dir, log);
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    log.logError("A part of the local path is not a directory.");
    log.logData("dir", dir.c_str());
    return 1;
  }
  return 0;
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
      made.adoptNative(platform::OpenFolderIn(parent.nativeHandle(), name.c_str(), true));
      const int err = made.isHandleOpen() ? 0 : platform::lastErrno();
      if (!made.isHandleOpen() && !platform::GetNodeFactsIn(parent.nativeHandle(), name.c_str(), &facts)) {
        logMakeFailed(shown, err, log);
        return false;
      }
    }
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

bool makeDirsNoFollow(const std::string& dirPath, LogBase& log, size_t trusted, bool* throughLink,
                      TreeFolders* folders) {
  if (throughLink) *throughLink = false;
  if (dirPath.empty()) return true;
  if (folders && trusted <= dirPath.size() && folders->holdsRoot())
    return makeDirsBelowHeldRoot(*folders, dirPath, dirPath.substr(trusted), throughLink, log);
  std::string cur;
  size_t i = 0;
  if (dirPath[0] == '/') {
    cur.push_back('/');
    i = 1;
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
    // the root (repeated separators there do not shift the boundary).
    const bool checked = slash > trusted;
    int judged = judgeDir(cur, checked, throughLink, log);
    // A directory made meanwhile by another writer is judged as found.
    if (judged < 0 && ::mkdir(cur.c_str(), 0777) == 0) {
      struct stat made {};
      if (folders && ::lstat(cur.c_str(), &made) == 0 && S_ISDIR(made.st_mode)) {
        platform::NodeFacts facts;
        facts.kind = platform::kKindDirectory;
        facts.device = static_cast<uint64_t>(made.st_dev);
        facts.fileNumber = static_cast<uint64_t>(made.st_ino);
        folders->noteMade(facts);
      }
    } else if (judged < 0) {
      const int err = errno;
      judged = err == EEXIST ? judgeDir(cur, checked, throughLink, log) : -1;
      if (judged < 0) {
        logMakeFailed(cur, err, log);
        return false;
      }
    }
    if (judged > 0) return false;
  }
  return true;
}

bool makeParentDirsNoFollow(const std::string& filePath, LogBase& log, size_t trusted,
                            bool* throughLink, TreeFolders* folders) {
  if (throughLink) *throughLink = false;
  size_t slash = filePath.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  return makeDirsNoFollow(filePath.substr(0, slash), log, trusted, throughLink, folders);
}

}  // namespace varnok
