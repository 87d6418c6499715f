#include <string>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/random.h"
#include "fileio/file_sys.h"
#include "fileio/log_util.h"
#include "fileio/path_text.h"
#include "fileio/xstr_util.h"
#include "platform/win_file.h"

namespace varnok {

using fio::setUtf8;
using fio::utf8Of;

namespace {

// Four characters drawn uniformly from A-Z and 0-9.
std::string randomSuffix() {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    int v = randomIntInRange(0, 35);
    s += static_cast<char>(v < 26 ? 'A' + v : '0' + (v - 26));
  }
  return s;
}

bool tempFilename(const std::string& baseIn, const std::string& dir, std::string& out,
                  LogBase& log) {
  fio::LogScope ctx(&log, "getTempFilename");
  std::string base = baseIn.empty() ? "x" : baseIn;
  std::string d = dir;
  if (d.empty() || !pathtext::isSep(d.back())) d += pathtext::kSep;
  if (base.find('.') == std::string::npos) base += ".tmp";
  size_t dot = base.rfind('.');
  std::string stem = base.substr(0, dot);
  std::string ext = base.substr(dot);
  auto makeName = [&] { return stem + "_" + randomSuffix() + ext; };

  std::string candidate = pathtext::combineDirAndFilename(d, makeName());
  for (int index = 1; FileSys::fileExistsUtf8(candidate.c_str(), nullptr); ++index) {
    if (index >= 12) fio::logData(&log, "targetAlreadyExists", candidate);
    if (index > 200) {
      out.clear();
      return false;
    }
    candidate = pathtext::toNative(d) + makeName();
  }
  out = candidate;
  return true;
}

}  // namespace

void FileSys::buildLongPath(const XString& path, XString& out, LogBase* log) {
  std::string p = utf8Of(path);
  if (p == "NUL") {
    setUtf8(out, p);
    return;
  }
  fio::logData(log, "buildLongPath_xFilePath", p);
  setUtf8(out, pathtext::longPath(p));
}

bool FileSys::getFullPath(const XString& path, XString& out) {
  std::string full;
  bool ok = pathtext::fullPath(utf8Of(path), full);
  setUtf8(out, full);
  return ok;
}

void FileSys::getPathFromCurrentDir(const XString& path, XString& out) {
  setUtf8(out, pathtext::fromCurrentDir(utf8Of(path)));
}

void FileSys::getFinalPathPart(const XString& path, XString& out) {
  setUtf8(out, pathtext::finalPathPart(utf8Of(path)));
}

void FileSys::stripFilename(XString& path) {
  std::string p = utf8Of(path);
  std::string part = pathtext::finalPathPart(p);
  if (part.empty() || part.size() > p.size()) return;
  setUtf8(path, p.substr(0, p.size() - part.size()));
}

void FileSys::combineDirAndFilename(const XString& dir, const XString& name, XString& out) {
  setUtf8(out, pathtext::combineDirAndFilename(utf8Of(dir), utf8Of(name)));
}

void FileSys::combinePaths(const XString& base, const XString& rel, XString& out) {
  setUtf8(out, pathtext::combinePaths(utf8Of(base), utf8Of(rel)));
}

void FileSys::resolvePath(const XString& base, const XString& path, XString& out) {
  std::string p = utf8Of(path);
  if (pathtext::isAbsolutePath(p.c_str())) {
    setUtf8(out, p);
    return;
  }
  setUtf8(out, pathtext::combinePaths(utf8Of(base), p));
}

bool FileSys::isAbsolutePath(const char* path) {
  return pathtext::isAbsolutePath(path);
}

void FileSys::removePathRoot(XString& path) {
  setUtf8(path, pathtext::removePathRoot(utf8Of(path)));
}

bool FileSys::removeLastPathPart(XString& path) {
  setUtf8(path, pathtext::removeLastPathPart(utf8Of(path)));
  return true;
}

bool FileSys::canonicalizePath(XString& path) {
  setUtf8(path, pathtext::canonicalizePath(utf8Of(path)));
  return true;
}

void FileSys::sanitizeWindowsPath(XString& path, bool deviceNames) {
  setUtf8(path, pathtext::sanitizeWindowsPath(utf8Of(path), deviceNames));
}

bool FileSys::getTempFilename(const XString& baseName, const XString& dir, XString& out,
                              LogBase& log) {
  std::string result;
  bool ok = tempFilename(utf8Of(baseName), utf8Of(dir), result, log);
  setUtf8(out, result);
  return ok;
}

bool FileSys::getTempFilenameInTempDir(const XString& baseName, XString& out, LogBase* log) {
  LogNull nullLog;
  std::string tmp;
  platform::GetTempPath(tmp);
  std::string result;
  bool ok = tempFilename(utf8Of(baseName), tmp, result, log ? *log : nullLog);
  setUtf8(out, result);
  return ok;
}

bool FileSys::getTempFilenameInTempDir(const char* baseName, StringBuffer& out, LogBase* log) {
  LogNull nullLog;
  std::string tmp;
  platform::GetTempPath(tmp);
  std::string result;
  bool ok = tempFilename(baseName ? baseName : "", tmp, result, log ? *log : nullLog);
  out.append(result.c_str());
  return ok;
}

bool FileSys::getTempFilenameUtf8(const char* baseName, const char* dir, StringBuffer& out,
                                  LogBase* log) {
  LogNull nullLog;
  std::string result;
  bool ok = tempFilename(baseName ? baseName : "", dir ? dir : "", result, log ? *log : nullLog);
  out.append(pathtext::toNative(result).c_str());
  return ok;
}

bool FileSys::getTempFilenameUtf8(const XString& dir, const XString& baseName, XString& out,
                                  LogBase* log) {
  LogNull nullLog;
  std::string result;
  bool ok = tempFilename(utf8Of(baseName), utf8Of(dir), result, log ? *log : nullLog);
  setUtf8(out, ok ? result : std::string());
  return ok;
}

void FileSys::getCurrentDir(XString& out) {
  std::string dir;
  platform::GetCurrentDirectory(dir);
  setUtf8(out, dir);
}

void FileSys::getTempDir(XString& out) {
  std::string dir;
  platform::GetTempPath(dir);
  setUtf8(out, dir);
}

void FileSys::getExePath(XString& out) {
  std::string exe;
  platform::GetModuleFileName(exe);
  setUtf8(out, exe);
}

}  // namespace varnok
