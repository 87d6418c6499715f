/*
 * Loads the attributes, times and size of a file or directory into a record, and creates missing
 * directories. For creation, ensureFile cuts off the file name and passes the directory to
 * ensureDir, which tries the whole path through ensureOneDir and walks it from the root down only
 * if that fails. The optional created list is handed along these calls and gains an entry for each
 * directory that was really made, not for those that existed.
 */
#include "fileio/file_info.h"

#include <new>
#include <string>

#include "core/log_base.h"
#include "core/ptr_array.h"
#include "core/xstring.h"
#include "fileio/file_sys.h"
#include "fileio/path_text.h"
#include "fileio/varnok_handle.h"
#include "fileio/xstr_util.h"
#include "platform/win_file.h"
#include "text/sys_time.h"

namespace varnok {

namespace {

// Entries are the path with a trailing D, so a/b is recorded as a/bD.
void addCreated(ExtPtrArray* created, const std::string& dir) {
  if (created) created->appendString((dir + "D").c_str());
}

bool ensureOne(const std::string& path, ExtPtrArray* created, LogBase& log) {
  bool made = false;
  if (!ensureOneDir(path.c_str(), &made, log)) return false;
  if (made) addCreated(created, path);
  return true;
}

bool startsWith(const std::string& s, const char* p) {
  return s.rfind(p, 0) == 0;
}

// Index of the first component after the root; npos when the path is a share
// root that is handled whole.
size_t walkStart(const std::string& p, bool* shareRoot) {
  *shareRoot = false;
  // i moves past the root to the first component: /a/b gives 1, C:/a gives 3, //?/C:/a gives 7,
  // and //srv/share/a gives 12, since server and share belong to the root.
  size_t i = 0;
  bool unc = false;
  if (startsWith(p, "//?/") || startsWith(p, "//./")) {
    if (p.compare(4, 4, "UNC/") == 0) {
      i = 8;
      unc = true;
    } else {
      i = 4;
      if (p.size() > i + 1 && p[i + 1] == ':') i += 2;
    }
  } else if (startsWith(p, "//")) {
    i = 2;
    unc = true;
  } else if (p.size() > 1 && p[1] == ':') {
    i = 2;
  }
  if (unc) {
    size_t afterServer = p.find('/', i);
    size_t afterShare =
        afterServer == std::string::npos ? afterServer : p.find('/', afterServer + 1);
    // Both //srv/share and //srv/share/ end here, as nothing follows the share name that could be
    // walked.
    if (afterShare == std::string::npos || afterShare + 1 >= p.size()) {
      *shareRoot = true;
      return std::string::npos;
    }
    i = afterShare + 1;
    if (p.size() > i + 1 && p[i + 1] == ':') i += 2;
  }
  while (i < p.size() && p[i] == '/') ++i;
  return i;
}

}  // namespace

vnFileInfo* vnFileInfo::createNewObject() {
  return new (std::nothrow) vnFileInfo();
}

void vnFileInfo::resetLocal() {
  notFound = false;
  accessDenied = false;
  lastModTime = FileTime64();
  createTime = FileTime64();
  lastAccessTime = FileTime64();
  attributes = 0;
  isDirectory = false;
  path.clear();
  isSymlink = false;
}

bool vnFileInfo::loadFileInfo(const XString& p, LogBase* log) {
  resetLocal();
  uint32_t attrs = 0;
  if (!FileSys::GetAttributes(p, &attrs, nullptr, log)) {
    // notFound is set only when the existence check agrees; if the path exists but its attributes
    // cannot be read, the load fails with neither flag set.
    if (FileSys::fileExists(p, nullptr, nullptr)) return false;
    notFound = true;
    if (log) log->logError("File does not exist.");
    return false;
  }
  // Filled in before the open, so a failed open still leaves the attributes, isDirectory and path
  // set.
  attributes = attrs;
  isDirectory = attrs & platform::FILE_ATTRIBUTE_DIRECTORY;
  path.append(fio::utf8Of(p).c_str());
  VarnokHandle h;
  int reason = 0;
  bool opened = isDirectory ? FileSys::openHandleDirForRead(h, p, &reason, log)
                            : FileSys::openHandleForRead(h, p, &reason, log);
  if (!opened) {
    accessDenied = reason == 1;
    return false;
  }
  if (!h.getFileTimes(createTime, lastAccessTime, lastModTime)) return false;
  size = isDirectory ? 0 : h.getFileSize64(nullptr);
  return true;
}

bool vnFileInfo::loadFileInfoUtf8(const char* p, LogBase* log) {
  resetLocal();
  if (!p) return false;
  XString x(p);
  return loadFileInfo(x, log);
}

void vnFileInfo::getDosDateTime(uint16_t& dosDate, uint16_t& dosTime, LogBase*) {
  VarnokSysTime st;
  (isDirectory ? createTime : lastModTime).toSysTime(st);
  st.toDosDateTime(true, dosDate, dosTime);
}

bool ensureOneDir(const char* path, bool* created, LogBase& log) {
  if (created) *created = false;
  std::string p = path ? path : "";
  if (p.empty() || p == ".") return true;
  if (FileSys::fileExistsUtf8(p.c_str(), nullptr)) return true;
  XString x(p.c_str());
  if (!FileSys::createDirWin32(x, &log)) return false;
  if (created) *created = true;
  return true;
}

bool ensureDir(const char* dirPath, ExtPtrArray* created, LogBase& log) {
  LogContextExitor ctx(log, "ensureDir");
  std::string p = pathtext::toNative(pathtext::trimWs(dirPath ? dirPath : ""));
  if (p.empty()) return true;
  bool made = false;
  if (ensureOneDir(p.c_str(), &made, log)) {
    if (made) addCreated(created, p);
    return true;
  }
  bool shareRoot = false;
  size_t start = walkStart(p, &shareRoot);
  if (shareRoot) return ensureOne(p, created, log);
  // start is npos for a share root, which is why that case returns first. Otherwise it is at most
  // p.size(), so substr cannot throw; C:/ gives an empty rest.
  std::string rest = p.substr(start);
  if (rest.find('/') == std::string::npos) {
    log.logError("Cannot ensure directory existence (1)");
    log.logData("path", p.c_str());
    return false;
  }
  // Parents are made before children: for /a/b/c the loop ensures /a and /a/b, and the call after
  // it ensures the full path. On failure, directories already made stay in place and in the
  // created list.
  for (size_t sep = p.find('/', start); sep != std::string::npos; sep = p.find('/', sep + 1)) {
    std::string partial = p.substr(0, sep);
    if (!ensureOne(partial, created, log)) {
      log.logError("Cannot ensure directory existence (2)");
      log.logData("path", partial.c_str());
      return false;
    }
  }
  if (!ensureOne(p, created, log)) {
    log.logError("Cannot ensure directory existence (3)");
    log.logData("path", p.c_str());
    return false;
  }
  return true;
}

bool ensureDirectory(const char* dirPath, LogBase& log) {
  return ensureDir(dirPath, nullptr, log);
}

bool ensureFile(const char* filePath, StringBuffer& dirOut, ExtPtrArray* created, LogBase& log) {
  LogContextExitor ctx(log, "ensureFile");
  if (!filePath) {
    log.logError("No filePath");
    return false;
  }
  std::string p = pathtext::trimWs(pathtext::toNative(filePath));
  dirOut.setString(p.c_str());
  size_t last = p.rfind('/');
  // A bare name, or one directly under the root such as /x, has no directory that would need
  // creating.
  if (last == std::string::npos || last == 0) return true;
  std::string dir = p.substr(0, last);
  dirOut.setString(dir.c_str());
  return dir.empty() || ensureDir(dir.c_str(), created, log);
}

bool ensureFileDirectory(const char* filePath, StringBuffer& dirOut, LogBase& log) {
  return ensureFile(filePath, dirOut, nullptr, log);
}

}  // namespace varnok
