// FileAccess: what kind of thing a path names, symbolic links, and where a
// link or a Windows shortcut points.
#include <string>

#include "core/log_base.h"
#include "fileio/cls_file_access.h"
#include "fileio/file_sys.h"
#include "fileio/shell_link.h"

namespace varnok {

namespace {

constexpr int kShortcut = 4;

bool endsWithLnk(XString& path) {
  std::string p = path.getUtf8();
  return p.size() >= 4 &&
         (p.compare(p.size() - 4, 4, ".lnk") == 0 || p.compare(p.size() - 4, 4, ".LNK") == 0);
}

}  // namespace

int ClsFileAccess::getFileType(XString& path, LogBase& log) {
  int t = FileSys::getPathType(path, log);
  if (t == 0) {
    XString withExt;
    withExt.copyFromX(path);
    withExt.appendUtf8(".lnk");
    LogNull quiet;
    if (FileSys::getPathType(withExt, quiet) == 1) {
      log.logInfo("Found shortcut by adding .lnk to path");
      if (isShellLink(withExt, log)) return kShortcut;
    }
    return 0;
  }
  if (t == 1 && endsWithLnk(path) && isShellLink(path, log)) return kShortcut;
  return t;
}

int ClsFileAccess::FileType(XString& path) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "FileType");
  return getFileType(path, m_log);
}

bool ClsFileAccess::SymlinkCreate(XString& targetPath, XString& linkPath) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "SymlinkCreate");
  return FileSys::createSymlink(targetPath, linkPath, m_log);
}

bool ClsFileAccess::SymlinkTarget(XString& path, XString& out) {
  CritSecExitor lock(this);
  ShortFrame frame(*this, "SymlinkTarget");
  out.clear();
  int t = getFileType(path, m_log);
  if (t == 3) return FileSys::getFinalPathName(path, out, m_log);
  if (t == kShortcut) {
    ShellLinkStrings link;
    if (readShellLink(path, link, m_log)) {
      m_log.logDataX("shortcutRelPath", link.relativePath);
      m_log.logDataX("shortcutWorkingDir", link.workingDir);
      FileSys::combinePaths(link.workingDir, link.relativePath, out);
      FileSys::canonicalizePath(out);
      return !out.isEmpty();
    }
  }
  m_log.logError("Not a symbolic link");
  m_log.logDataX("linkPath", path);
  return false;
}

}  // namespace varnok
