#include "fileio/no_follow_dirs.h"

#include <errno.h>
#include <sys/stat.h>

#include "core/log_base.h"

namespace varnok {

namespace {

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

}  // namespace

bool refuseDirLink(const std::string& dirPath, LogBase& log) {
  struct stat st {};
  if (::lstat(dirPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  logLinkRefused(dirPath, log);
  return true;
}

bool makeDirsNoFollow(const std::string& dirPath, LogBase& log, size_t trusted, bool* throughLink) {
  if (throughLink) *throughLink = false;
  if (dirPath.empty()) return true;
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
    if (judged < 0 && ::mkdir(cur.c_str(), 0777) != 0) {
      judged = errno == EEXIST ? judgeDir(cur, checked, throughLink, log) : -1;
      if (judged < 0) {
        log.logError("Failed to create directory");
        log.logData("dir", cur.c_str());
        return false;
      }
    }
    if (judged > 0) return false;
  }
  return true;
}

bool makeParentDirsNoFollow(const std::string& filePath, LogBase& log, size_t trusted,
                            bool* throughLink) {
  if (throughLink) *throughLink = false;
  size_t slash = filePath.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  return makeDirsNoFollow(filePath.substr(0, slash), log, trusted, throughLink);
}

}  // namespace varnok
