// ClsFtp2: whole trees and file sets. Local trees are walked without
// following directory links; remote trees with an explicit stack, entering
// only names that stay inside their directory and checking PWD on the way
// down and back up; upload plans; the connection diagnostics.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_set>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "fileio/appended_bytes.h"
#include "fileio/file_sys.h"
#include "fileio/no_follow_dirs.h"
#include "fileio/open_wait.h"
#include "fileio/target_read.h"
#include "fileio/tree_folders.h"
#include "fileio/tree_start.h"
#include "fileio/varnok_handle.h"
#include "ftp/cls_ftp2.h"
#include "ftp/cls_ftp2_frame.h"
#include "ftp/ftp_local.h"
#include "ftp/ftp_text.h"
#include "net/socket_params.h"
#include "platform/system_time.h"
#include "platform/ticks.h"
#include "platform/win_file.h"
#include "text/file_time64.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

namespace varnok {

using namespace ftp;

namespace {

// What a sync mode asks of one file; uploads and downloads number their modes
// apart. The time and size tests run only when the rule needs them.
enum class SyncRule { Always, Missing, MissingOrNewer, ExistingNewer, MissingOrResized, Any };

SyncRule uploadRule(int mode) {
  switch (mode) {
    case 1:
      return SyncRule::Missing;
    case 2:
      return SyncRule::MissingOrNewer;
    case 3:
      return SyncRule::ExistingNewer;
    case 4:
      return SyncRule::MissingOrResized;
    case 5:
      return SyncRule::Any;
    default:
      return SyncRule::Always;
  }
}

SyncRule downloadRule(int mode) {
  switch (mode) {
    case 1:
    case 99:
      return SyncRule::Missing;
    case 2:
      return SyncRule::MissingOrNewer;
    case 3:
      return SyncRule::ExistingNewer;
    case 5:
      return SyncRule::MissingOrResized;
    case 6:
      return SyncRule::Any;
    default:
      return SyncRule::Always;
  }
}

template <class Newer, class Resized>
bool syncWants(SyncRule rule, bool exists, Newer newer, Resized resized) {
  switch (rule) {
    case SyncRule::Missing:
      return !exists;
    case SyncRule::MissingOrNewer:
      return !exists || newer();
    case SyncRule::ExistingNewer:
      return exists && newer();
    case SyncRule::MissingOrResized:
      return !exists || resized();
    case SyncRule::Any:
      return !exists || resized() || newer();
    default:
      return true;
  }
}

constexpr size_t kMaxDepth = 1000;

// One local directory's entries: regular files (and links to regular
// files), and real subdirectories; directory links are reported and skipped.
struct LocalDir {
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  std::vector<std::string> skippedLinks;
};

// False when the folder cannot be read, errno saying why; a listing cut
// short by a failed read or look (platform::lookFailedShort) is false too,
// as the names it lacks would pass for names not there.
bool readLocalDir(const std::string& dir, LocalDir& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  int err = 0;
  for (errno = 0; struct dirent* e = ::readdir(d); errno = 0) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (!platform::lookFailedShort(errno)) continue;  // gone since the read, or refused
      err = errno;
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat t {};
      const bool reached = ::stat(path.c_str(), &t) == 0;
      if (!reached && platform::lookFailedShort(errno)) {
        err = errno;
        break;
      }
      if (reached && S_ISREG(t.st_mode))
        out.files.push_back(name);
      else
        out.skippedLinks.push_back(name);
    } else if (S_ISDIR(st.st_mode)) {
      out.dirs.push_back(name);
    } else if (S_ISREG(st.st_mode)) {
      out.files.push_back(name);
    }
  }
  if (err == 0) err = errno;
  ::closedir(d);
  if (err != 0) {
    errno = err;
    return false;
  }
  std::sort(out.files.begin(), out.files.end());
  std::sort(out.dirs.begin(), out.dirs.end());
  return true;
}

// A local step of a tree run that failed (platform::lookFailedShort): what
// failed, where, and the errno.
void logLocalFailure(LogBase& log, const char* what, const char* where, const std::string& path,
                     int err) {
  log.logError(what);
  log.logData(where, path.c_str());
  log.logData("errno", platform::errnoText(err).c_str());
}

bool matchesList(const std::string& list, const std::string& name) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t semi = list.find(';', start);
    std::string p =
        trimmed(list.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (!p.empty() && wildMatch(p, name, true)) return true;
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return false;
}

std::string joinRemote(const std::string& base, const std::string& rel) {
  std::string b = base;
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  if (rel.empty()) return b;
  return b == "/" ? "/" + rel : b + "/" + rel;
}

int64_t localFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

std::string escapeComma(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == ',')
      r += "\\,";
    else
      r.push_back(c);
  }
  return r;
}

}  // namespace

bool ClsFtp2::fileSelected(const std::string& name) const {
  if (!m_syncMustMatch.empty() && !matchesList(m_syncMustMatch, name)) return false;
  if (!m_syncMustNotMatch.empty() && matchesList(m_syncMustNotMatch, name)) return false;
  return true;
}

bool ClsFtp2::dirSelected(const std::string& name) const {
  if (!m_syncMustMatchDir.empty() && !matchesList(m_syncMustMatchDir, name)) return false;
  if (!m_syncMustNotMatchDir.empty() && matchesList(m_syncMustNotMatchDir, name)) return false;
  return true;
}

bool ClsFtp2::passesOldest(int64_t t) const {
  return m_oldestDate == 0 || t >= m_oldestDate;
}

// ---------------------------------------------------------------- uploads

bool ClsFtp2::putTree2(const std::string& localRootIn, std::string* plan, int mode, bool preview,
                       bool recurse) {
  LogContextExitor ctx(m_log, "putTree2");
  m_log.logData("localRootDir", localRootIn.c_str());
  logProgressMonitoring(m_log);
  static const char* modes[] = {"mode 0: Upload all files.",
                                "mode 1: Upload only missing files.",
                                "mode 2: Upload missing and newer files.",
                                "mode 3: Upload only newer (already existing) files.",
                                "mode 4: Upload missing or files with size differences.",
                                "mode 5: Upload missing, newer, or files with size differences."};
  if (mode >= 0 && mode <= 5) m_log.logInfo(modes[mode]);
  if ((mode == 4 || mode == 5) && !m_ftp.m_binaryWanted) {
    m_log.logInfo("Warning: The current transfer mode is ASCII.");
    m_log.logInfo(
        "Synchronized files may still be different in size because of possible line-ending "
        "changes caused by this transfer mode.");
  }
  m_ftp.resetPerfMons();
  forcePassiveForHttpProxy(m_log);
  m_syncPreview.clear();
  bool planOnly = plan != nullptr;
  m_log.logDataInt("PlanOnly", planOnly);
  m_log.logDataInt("Mode", mode);
  m_log.logDataInt("PreviewOnly", preview);
  m_log.logDataInt("RecursiveDescend", recurse);
  std::string savedPattern = m_ftp.listPattern();
  std::string planText;
  std::string root = trimmed(localRootIn);
  replaceAll(root, "\\", "/");
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  struct stat st {};
  const bool looked = !root.empty() && ::stat(root.c_str(), &st) == 0;
  if (!looked || !S_ISDIR(st.st_mode)) {
    const int err = looked || root.empty() ? 0 : errno;
    m_log.logError("Directory not accessible. Check to make sure the local directory exists.");
    m_log.logDataBracketed("dir", root.c_str());
    if (platform::lookFailedShort(err)) m_log.logData("errno", platform::errnoText(err).c_str());
    return false;
  }
  m_log.logData("rootDir", root.c_str());
  SocketParams sp(nullptr);
  std::string base;
  if (!m_ftp.pwd(true, base, sp, m_log)) return false;
  m_log.logData("remoteBaseDir", base.c_str());
  replaceAll(base, "\\", "/");
  m_log.logData("initialCurrentRemoteDir", base.c_str());
  std::string current = base;
  bool ok = true;
  // Directories to visit, relative to the root ("" is the root), with depth.
  std::vector<std::pair<std::string, size_t>> stack{{"", 0}};
  while (ok && !stack.empty()) {
    auto [rel, depth] = stack.back();
    stack.pop_back();
    std::string localDir = rel.empty() ? root : root + "/" + rel;
    std::string remoteDir = joinRemote(base, rel);
    if (planOnly) {
      planText += "c," + remoteDir + "\r\n";
    } else if (current != remoteDir) {
      if (!m_ftp.changeRemoteDir(remoteDir, true, sp, m_log)) {
        m_log.logError("ChangeRemoteDir failed (2)");
        m_log.logData("dir", remoteDir.c_str());
        std::string now;
        m_ftp.pwd(true, now, sp, m_log);
        m_log.logData("currentRemoteDir", now.c_str());
        ok = false;
        break;
      }
      current = remoteDir;
    }
    if (!planOnly && mode != 0) {
      m_ftp.resetListPattern("*");
      if (getDirCount(true, sp) < 0) {
        ok = false;
        break;
      }
    }
    LocalDir ld;
    // An unreadable folder is walked as empty; one whose listing failed
    // otherwise (no descriptor left, an I/O error) fails the call.
    if (!readLocalDir(localDir, ld) && platform::lookFailedShort(errno)) {
      logLocalFailure(m_log, "Failed to open directory", "curLocalPath", localDir, errno);
      ok = false;
      break;
    }
    for (const std::string& link : ld.skippedLinks) {
      m_log.logInfo("Skipping a symbolic link to a directory (not followed).");
      m_log.logData("localPath", (localDir + "/" + link).c_str());
    }
    for (const std::string& name : ld.files) {
      if (!fileSelected(name)) continue;
      std::string path = localDir + "/" + name;
      if (hasLineBreakOrNul(name)) {
        m_log.logError("A local file name holds CR, LF or NUL; it cannot be sent and is skipped.");
        logDataQP(m_log, "localPath", path.c_str());
        continue;
      }
      if (planOnly) {
        planText += "p," + escapeComma(path) + "," + escapeComma(name) + "\r\n";
        continue;
      }
      if (m_log.verbose()) m_log.logData("remotePath", name.c_str());
      if (mode != 0) {
        // One look at the local file decides: a file gone since the listing
        // has no time or size; a look that failed otherwise leaves the
        // decision unknown and fails the call.
        struct stat here {};
        const bool looked = ::stat(path.c_str(), &here) == 0;
        if (!looked && platform::lookFailedShort(errno)) {
          logLocalFailure(m_log, "Failed to look at what stands at the local path.", "localPath",
                          path, errno);
          ok = false;
          break;
        }
        const int64_t localTime = looked ? int64_t(here.st_mtime) : -1;
        const int64_t localSize = looked ? int64_t(here.st_size) : -1;
        int idx = m_ftp.findFileIndex(name, true);
        bool exists = idx >= 0;
        bool upload = true;
        auto newer = [&]() {
          const FtpEntry* e = m_ftp.entry(idx);
          int64_t lt = localTime;
          if (!e || lt < 0) return false;
          int64_t rt = e->lastModTime;
          if (!e->hasTime) {
            lt -= ((lt % 86400) + 86400) % 86400;
          } else if (!e->hasSeconds) {
            lt -= ((lt % 60) + 60) % 60;
          }
          if (lt <= rt) return false;
          return passesOldest(localTime);
        };
        auto sizesDiffer = [&]() {
          const FtpEntry* e = m_ftp.entry(idx);
          int64_t ls = localSize;
          return !e || ls < 0 || ls != e->size;
        };
        upload = syncWants(uploadRule(mode), exists, newer, sizesDiffer);
        if (!upload) continue;
      }
      LogContextExitor pf(m_log, "putFile");
      m_log.logData("localFilepath", path.c_str());
      m_log.logData("remoteFilepath", name.c_str());
      if (preview) {
        m_syncPreview += path + "\r\n";
        continue;
      }
      if (!m_ftp.ensureCorrectMode(m_log, sp)) {
        ok = false;
        break;
      }
      bool reset = false;
      int status = 0;
      bool up = m_ftp.uploadFromLocalFile(name, path, *this, true, reset, status, sp, m_log);
      if (!up && reset) {
        LogContextExitor r(m_log, "retry_upload");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        up = m_ftp.uploadFromLocalFile(name, path, *this, true, reset, status, sp, m_log);
      }
      if (up) {
        m_syncedFiles += (rel.empty() ? name : rel + "/" + name) + "\r\n";
      } else if (status == 550 || m_ftp.m_lastUploadTlsAbort) {
        continue;
      } else {
        ok = false;
        break;
      }
    }
    if (!ok || !recurse) continue;
    if (depth + 1 > kMaxDepth) {
      m_log.logError("The local tree is deeper than 1000 levels; the walk stops.");
      ok = false;
      break;
    }
    for (const std::string& name : ld.dirs) {
      if (!dirSelected(name)) continue;
      if (hasLineBreakOrNul(name)) {
        m_log.logError("A local directory name holds CR, LF or NUL; it is skipped.");
        continue;
      }
      std::string childRel = rel.empty() ? name : rel + "/" + name;
      stack.emplace_back(childRel, depth + 1);
      std::string remoteChild = joinRemote(base, childRel);
      if (planOnly) {
        planText += "d," + remoteChild + "\r\n";
      } else {
        LogNull q;
        m_ftp.createRemoteDir(remoteChild, true, sp, q);
      }
    }
  }
  if (plan) *plan += planText;
  m_log.logData("originalDir", base.c_str());
  if (!planOnly || current != base) {
    if (current != base) m_ftp.changeRemoteDir(base, true, sp, m_log);
  }
  m_ftp.setListPattern(savedPattern);
  return ok;
}

bool ClsFtp2::PutTree(XString& localDir, ProgressEvent*) {
  FTP_FRAME("PutTree");
  m_syncedFiles.clear();
  bool ok = putTree2(utf8(localDir), nullptr, 0, false, true);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::SyncRemoteTree(XString& localDir, int mode, ProgressEvent*) {
  FTP_FRAME("SyncRemoteTree");
  m_syncedFiles.clear();
  ftpServerInfo(m_log);
  m_log.logDataX("localDirPath", localDir);
  bool ok = putTree2(utf8(localDir), nullptr, mode, false, true);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::SyncRemoteTree2(XString& localDir, int mode, bool descend, bool previewOnly,
                              ProgressEvent*) {
  FTP_FRAME("SyncRemoteTree2");
  m_syncedFiles.clear();
  ftpServerInfo(m_log);
  bool ok = putTree2(utf8(localDir), nullptr, mode, previewOnly, descend);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::CreatePlan(XString& localDir, XString& out, ProgressEvent*) {
  FTP_FRAME("CreatePlan");
  out.clear();
  std::string plan;
  bool ok = putTree2(utf8(localDir), &plan, 0, false, true);
  if (ok) out.setFromUtf8(plan.c_str());
  logSuccessFailure(ok);
  return ok;
}

namespace {

// Records a completed plan line: it goes into the already-done file whole,
// with its CRLF, or not at all (a failed append is cut back). The call's
// records share one open of the file, made at the first of them; a FIFO
// there with no reader is waited for within the call's time-out.
bool appendDone(AppendedRecords& records, const std::string& path, const std::string& line,
                LogBase& log) {
  std::string l = line;
  replaceAll(l, "\\", "/");
  l += "\r\n";
  if (records.append(l.data(), static_cast<uint32_t>(l.size()), &log)) return true;
  log.logError("Failed to record a completed line in the already-done file.");
  log.logData("alreadyDonePath", path.c_str());
  return false;
}

// A last line without its line end was cut as it was written: it is no
// record, and it is cut off the file so that the next line starts on a line
// of its own. It is cut only while this open is the file's only one (another
// process appending a line meanwhile would lose it). False when the file
// could not be cut.
bool dropCutLine(const std::string& path, int64_t whole, int64_t length, LogBase& log) {
  log.logInfo("The already-done file ends in a cut line; it is dropped.");
  XString p;
  p.setFromUtf8(path.c_str());
  VarnokHandle h;
  const bool cut =
      FileSys::openExistingForUpdate(h, p, nullptr, &log) &&
      platform::CutBackWhileOnlyOpen(h.nativeHandle(), length, whole) == platform::kCutDone &&
      h.closeHandle();
  if (cut) return true;
  log.logError("Failed to cut the cut line off the already-done file.");
  log.logData("alreadyDonePath", path.c_str());
  return false;
}

}  // namespace

bool ClsFtp2::PutPlan(XString& plan, XString& alreadyDonePath, ProgressEvent*) {
  FTP_FRAME("PutPlan");
  logProgressMonitoring(m_log);
  forcePassiveForHttpProxy(m_log);
  m_ftp.resetPerfMons();
  std::string donePath = utf8(alreadyDonePath);
  bool resume = !donePath.empty();
  std::unordered_set<std::string> done;
  if (resume) {
    // The file the records are appended to, reached as the append reaches
    // it (a link followed); a FIFO or device there is never opened to read.
    VarnokHandle in;
    if (openTargetToRead(donePath.c_str(), in)) {
      std::string text;
      char buf[65536];
      uint32_t n = 0;
      bool eof = false;
      while (in.readBytes(buf, sizeof buf, &n, &eof, nullptr) && n > 0) text.append(buf, n);
      in.closeHandle();
      const size_t lastEnd = text.rfind('\n');
      const size_t whole = lastEnd == std::string::npos ? 0 : lastEnd + 1;
      if (whole < text.size()) {
        if (!dropCutLine(donePath, static_cast<int64_t>(whole), static_cast<int64_t>(text.size()),
                         m_log)) {
          logSuccessFailure(false);
          return false;
        }
        text.resize(whole);
      }
      if (startsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
      for (std::string l : splitLines(text)) {
        while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
        replaceAll(l, "\\", "/");
        if (!l.empty()) done.insert(l);
      }
    }
  }
  std::string p = utf8(plan);
  replaceAll(p, "\r", "");
  SocketParams sp(nullptr);
  AppendedRecords records(alreadyDonePath, OpenWait(m_ftp.m_readTimeoutMs.load(), &sp));
  bool ok = true;
  for (const std::string& line : splitLines(p)) {
    std::string key = line;
    replaceAll(key, "\\", "/");
    if (resume && !startsWith(line, "c,") && done.count(key)) continue;
    bool completed = false;
    if (startsWith(line, "c,")) {
      if (!m_ftp.changeRemoteDir(line.substr(2), true, sp, m_log) || sp.m_aborted) {
        ok = false;
        break;
      }
      completed = true;
    } else if (startsWith(line, "d,")) {
      LogNull q;
      m_ftp.createRemoteDir(line.substr(2), true, sp, q);
      if (sp.m_aborted) {
        ok = false;
        break;
      }
      completed = true;
    } else if (startsWith(line, "p,")) {
      std::vector<std::string> f = splitPlanLine(line);
      if (f.size() < 3 || f[1].empty() || f[2].empty()) {
        completed = true;
      } else {
        LogContextExitor u(m_log, "uploadFile");
        m_ftp.m_bytesSent = 0;
        bool reset = false;
        int status = 0;
        bool up = m_ftp.uploadFromLocalFile(f[2], f[1], *this, true, reset, status, sp, m_log);
        if (!up && reset) {
          LogContextExitor r(m_log, "retry_uploadFile");
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          up = m_ftp.uploadFromLocalFile(f[2], f[1], *this, true, reset, status, sp, m_log);
        }
        if (!up && status != 550) {
          ok = false;
          break;
        }
        completed = true;
      }
    }
    if (completed && resume && !appendDone(records, donePath, line, m_log)) {
      ok = false;
      break;
    }
  }
  if (!records.close(&m_log)) {
    m_log.logError("Failed to close the already-done file.");
    m_log.logData("alreadyDonePath", donePath.c_str());
    ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

int ClsFtp2::MPutFiles(XString& pattern, ProgressEvent*) {
  FTP_FRAME("MPutFiles");
  ftpServerInfo(m_log);
  logProgressMonitoring(m_log);
  forcePassiveForHttpProxy(m_log);
  uint32_t start = platform::GetTickCount();
  std::string pat = trimmed(utf8(pattern));
  replaceAll(pat, "\\", "/");
  std::string dir, filePat = "*";
  struct stat st {};
  if (pat.find('*') == std::string::npos && ::stat(pat.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    dir = pat;
  } else {
    size_t slash = pat.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : pat.substr(0, slash));
    filePat = slash == std::string::npos ? pat : pat.substr(slash + 1);
  }
  LocalDir ld;
  if (!readLocalDir(dir, ld)) {
    m_log.logError("Failed to add files, directory may not exist.");
    m_log.logData("sourceFiles", pat.c_str());
    return -1;
  }
  std::vector<std::string> files;
  int64_t total = 0;
  for (const std::string& n : ld.files) {
    if (!wildMatch(filePat, n, false) || !fileSelected(n)) continue;
    files.push_back(n);
    int64_t s = localFileSize(dir + "/" + n);
    if (s > 0) total += s;
  }
  m_log.logDataInt("fileCount", static_cast<int>(files.size()));
  m_log.logDataInt64("totalByteCount", total);
  SocketParams sp(nullptr);
  int count = 0;
  for (const std::string& n : files) {
    std::string path = dir + "/" + n;
    m_log.logData("filename", path.c_str());
    if (hasLineBreakOrNul(n)) {
      m_log.logError("A local file name holds CR, LF or NUL; it cannot be sent and is skipped.");
      continue;
    }
    bool reset = false;
    int status = 0;
    bool up = m_ftp.uploadFromLocalFile(n, path, *this, true, reset, status, sp, m_log);
    if (!up && reset) {
      LogContextExitor r(m_log, "retry_upload");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      up = m_ftp.uploadFromLocalFile(n, path, *this, true, reset, status, sp, m_log);
    }
    if (up) {
      ++count;
    } else if (status != 550) {
      count = -1;
      break;
    }
  }
  m_log.logDataInt("elapsedTimeInSeconds",
                   static_cast<int>((platform::GetTickCount() - start) / 1000));
  if (count < 0) m_log.logError("Not all files transferred");
  return count;
}

// ---------------------------------------------------------------- downloads and deletion

// The files of the tree take their names together at the end, those
// downloaded before a failure too.
bool ClsFtp2::downloadDir(const std::string& localRoot, int mode, bool recurse, std::string* xml,
                          SocketParams& sp) {
  LogContextExitor ctx(m_log, "downloadDir");
  StagedFiles staged;
  m_ftp.m_treeFiles = &staged;
  bool ok = downloadDirFiles(localRoot, mode, recurse, xml, sp);
  m_ftp.m_treeFiles = nullptr;
  return staged.commitEach(&m_log) && ok;
}

bool ClsFtp2::downloadDirFiles(const std::string& localRoot, int mode, bool recurse,
                               std::string* xml, SocketParams& sp) {
  struct Level {
    std::string rel;  // "/" or "/a/b/"
    std::string pwd;
    std::vector<std::pair<std::string, int64_t>> subdirs;
    size_t next = 0;
  };
  std::vector<Level> stack;
  // A file that could not be written locally (a link planted at its name):
  // the rest of the tree is downloaded, and the call fails.
  bool localRefused = false;
  // What stood in the local tree when the call began decides, as open(2)
  // then would have met it. The listing mode writes and judges nothing
  // here; the delete mode removes remote files, and a local file come
  // since keeps its remote one.
  TreeFolders* folders = m_ftp.m_localFolders.get();
  TreeStartRecord stood;
  if (folders && mode != 4 && mode != 99) stood.take(*folders, localRoot, recurse);
  auto processLevel = [&](const std::string& rel, Level& lvl) -> bool {
    lvl.rel = rel;
    m_ftp.clearDirCache();
    m_ftp.resetListPattern("*");
    int n = getDirCount(true, sp);
    if (n < 0) {
      m_log.logError("Failed to download directory listing");
      return false;
    }
    if (m_log.verbose()) {
      m_log.logData("dir", rel.c_str());
      m_log.logDataInt("initialCount", n);
    }
    // Snapshot: the listing may be replaced by later commands.
    std::vector<FtpEntry> entries;
    for (int i = 0; i < n; ++i) {
      m_ftp.probeType(size_t(i), true, sp, m_log);
      if (const FtpEntry* e = m_ftp.entry(i)) entries.push_back(*e);
    }
    // The level's folder, as the run's walk from its held root reaches it
    // once its listing came (null: not made yet, or not entered).
    LocalFacts folderWhy;
    const std::shared_ptr<VarnokHandle> folder =
        folders ? treeFolder(*folders, localRoot, rel.substr(0, rel.size() - 1), folderWhy)
                : nullptr;
    for (const FtpEntry& e : entries) {
      if (mode == 4) {
        if (!e.isDirectory && !e.isSymlink && fileSelected(e.name)) {
          *xml += "<file sz=\"" + std::to_string(e.size) + "\"";
          if (e.hasDate) {
            VarnokSysTime t;
            t.setFromUnixTime64(false, e.lastModTime);
            XString r;
            t.getRfc822String(r);
            *xml += std::string(" dt=\"") + r.getUtf8() + "\"";
          }
          *xml += ">" + xmlEscape(e.name, true) + "</file>";
        }
        continue;
      }
      if (e.isDirectory || e.isSymlink) continue;
      if (sp.m_aborted) return false;
      if (!fileSelected(e.name)) continue;
      if (!safeListedName(e.name, false)) {
        m_log.logError("A listed name would leave its directory; it is not downloaded.");
        logDataQP(m_log, "name", e.name.c_str());
        continue;
      }
      std::string local = localRoot + rel + e.name;
      std::string relName = rel + e.name;
      // What stands there is looked at in the folder the run's walk from its
      // held root reaches, the way its file is written, never by the path,
      // and counts only as the node that stood there at the call's start: a
      // file put at the name since decides nothing and lends nothing. The
      // name itself (a link too) is what exists; its age and size are those
      // of the file it leads to.
      // A run with no held root (SyncDeleteRemote) reads the path as it is.
      struct stat named {};
      const LocalFacts li =
          !folders ? localFacts(local)
                   : stood.judge(relName.substr(1), folder ? localFactsIn(folder, e.name) : folderWhy);
      bool exists = folders && (li.node.kind != 0 || li.exists);
      int lookErr = folders && li.accessError ? (li.error ? li.error : EIO) : 0;
      if (!folders) {
        exists = ::lstat(local.c_str(), &named) == 0;
        if (!exists && platform::lookFailed(errno)) lookErr = errno;
      }
      if (lookErr != 0) {
        // What stands there is not known: neither missing nor to pass over.
        logLocalFailure(m_log, "Failed to look at what stands at the local path.", "localPath",
                        local, lookErr);
        return false;
      }
      auto remoteNewer = [&]() { return !li.exists || e.lastModTime > li.mtime; };
      auto sizesDiffer = [&]() { return (li.exists ? li.size : -1) != e.size; };
      bool get = syncWants(downloadRule(mode), exists, remoteNewer, sizesDiffer);
      if (get && m_oldestDate && !passesOldest(e.lastModTime)) get = false;
      if (!get) continue;
      if (mode == 99) {
        m_log.logData("deleting", e.name.c_str());
        if (!m_ftp.deleteFile(e.name, true, sp, m_log)) {
          m_log.logError("Failed to delete file");
          m_log.logData("failedPath", relName.c_str());
          return false;
        }
        m_syncedFiles += relName.substr(1) + "\r\n";
        continue;
      }
      int64_t bytes = 0;
      bool skip = false;
      m_ftp.m_nextLocalTime = e.hasDate ? e.lastModTime : -1;
      // The file is written from the node the decision saw.
      const TargetStart start =
          treeFileStart(li, folder, local.substr(0, local.size() - e.name.size()), e.name);
      m_ftp.m_nextLocalStart = &start;
      const bool got = getFile2(e.name, local, true, sp, bytes, skip);
      m_ftp.m_nextLocalTime = -1;
      m_ftp.m_nextLocalStart = nullptr;
      if (got) {
        m_syncedFiles += relName.substr(1) + "\r\n";
      } else {
        m_log.logError("Failed to download file");
        m_log.logData("failedPath", relName.c_str());
        if (!skip) return false;
        // No RETR reply: the local file was refused before any was sent.
        if (m_ftp.m_lastRetrStatus == 0) {
          localRefused = true;
          continue;
        }
        m_log.logError("Check access permissions for this file");
      }
    }
    if (!recurse) return true;
    for (const FtpEntry& e : entries) {
      if (!e.isDirectory || e.isSymlink || e.name == "." || e.name == "..") continue;
      if (!dirSelected(e.name)) continue;
      if (!safeListedName(e.name, true)) {
        m_log.logError("A listed directory name would leave its directory; it is not entered.");
        logDataQP(m_log, "name", e.name.c_str());
        continue;
      }
      lvl.subdirs.emplace_back(e.name, e.lastModTime);
    }
    return true;
  };
  Level top;
  if (!m_ftp.pwd(true, top.pwd, sp, m_log)) {
    m_log.logError("Failed to get current remote directory");
    return false;
  }
  if (!processLevel("/", top)) return false;
  stack.push_back(std::move(top));
  while (!stack.empty()) {
    Level& cur = stack.back();
    if (cur.next >= cur.subdirs.size()) {
      std::string childPwd = cur.pwd;
      stack.pop_back();
      if (stack.empty()) break;
      if (xml) *xml += "</dir>";
      const std::string& parentPwd = stack.back().pwd;
      bool back = m_ftp.changeRemoteDir("..", true, sp, m_log);
      std::string now;
      if (back) m_ftp.pwd(true, now, sp, m_log);
      if (!back || now != parentPwd) {
        if (!m_ftp.changeRemoteDir(parentPwd, true, sp, m_log)) {
          m_log.logError("Failed to move back up remote directory");
          return false;
        }
      }
      continue;
    }
    auto [name, mtime] = cur.subdirs[cur.next++];
    std::string rel = cur.rel + name + "/";
    std::string parentPwd = cur.pwd;
    if (xml) *xml += "<dir name=\"" + xmlEscape(name, true) + "\">";
    if (rel.find("lost+found") != std::string::npos) {
      if (xml) *xml += "</dir>";
      continue;
    }
    if (stack.size() >= kMaxDepth) {
      m_log.logError("The remote tree is deeper than 1000 levels; the walk stops.");
      return false;
    }
    std::string localDir = localRoot + rel;
    if (mode != 4 && mode != 99 && m_syncCreateAllLocalDirs) {
      if (!makeDirsNoFollow(localDir, m_log, localRoot.size(), nullptr,
                            m_ftp.m_localFolders.get())) {
        if (xml) *xml += "</dir>";
        m_log.logError("Failed to create directory");
        m_log.logData("dir", localDir.c_str());
        return false;
      }
      // Set where the run made the folder, never through the path.
      FileTime64 when;
      when.unixTime = int64_t(mtime);
      const uint64_t ft = platform::fileTimeToU64(when.toFileTime());
      if (m_ftp.m_localFolders) {
        m_ftp.m_localFolders->setFolderTimes(localRoot, rel, ft, ft);
      } else {
        LogNull q;
        setLocalFileTimeUnix(localDir, mtime, q);
      }
    }
    if (!m_ftp.changeRemoteDir(name, true, sp, m_log)) {
      if (xml) *xml += "</dir>";
      m_log.logError("Failed to set remote directory");
      m_log.logData("dir", name.c_str());
      return false;
    }
    Level child;
    m_ftp.pwd(true, child.pwd, sp, m_log);
    std::string prefix = parentPwd == "/" ? "/" : parentPwd + "/";
    if (!startsWith(child.pwd, prefix) || child.pwd.size() <= prefix.size()) {
      m_log.logError("The server's directory after CWD is not below its parent; it is skipped.");
      m_log.logData("remoteDir", child.pwd.c_str());
      if (xml) *xml += "</dir>";
      if (!m_ftp.changeRemoteDir(parentPwd, true, sp, m_log)) return false;
      continue;
    }
    if (!processLevel(rel, child)) {
      if (xml) *xml += "</dir>";
      return false;
    }
    stack.push_back(std::move(child));
  }
  if (localRefused) m_log.logError("Not every file of the tree could be written locally.");
  return !localRefused;
}

bool ClsFtp2::DownloadTree(XString& localRoot, ProgressEvent*) {
  FTP_FRAME("DownloadTree");
  ftpServerInfo(m_log);
  logProgressMonitoring(m_log);
  m_ftp.resetPerfMons();
  std::string root = utf8(localRoot);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The root is held from the call's start, or from the moment this call
  // makes it: no later step reads its path again.
  m_ftp.m_localFolders = std::make_shared<TreeFolders>();
  m_ftp.m_localFolders->holdRoot(root);
  if (!makeDirsNoFollow(root, m_log, root.size(), nullptr, m_ftp.m_localFolders.get())) {
    m_ftp.m_localFolders.reset();
    m_log.logError("Failed to create local root");
    m_log.logData("localRoot", root.c_str());
    return false;
  }
  std::string saved = m_ftp.listPattern();
  m_ftp.m_localTrustedPrefix = root.size();
  SocketParams sp(nullptr);
  bool ok = downloadDir(root, 0, true, nullptr, sp);
  m_ftp.m_localTrustedPrefix = 0;
  m_ftp.m_localFolders.reset();
  m_ftp.setListPattern(saved);
  return ok;
}

bool ClsFtp2::syncLocalInner(XString& localRoot, int mode, bool recurse, const char* name) {
  FTP_FRAME(name);
  m_syncedFiles.clear();
  ftpServerInfo(m_log);
  m_ftp.resetPerfMons();
  m_log.logData("commandCharset", m_ftp.m_commandCharset.c_str());
  m_log.logData("dirListingCharset", m_ftp.m_dirListingCharset.c_str());
  m_log.logDataX("localDirPath", localRoot);
  m_log.logDataInt("mode", mode);
  logProgressMonitoring(m_log);
  std::string root = utf8(localRoot);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The root is held from the call's start, or from the moment this call
  // makes it: no later step reads its path again.
  m_ftp.m_localFolders = std::make_shared<TreeFolders>();
  m_ftp.m_localFolders->holdRoot(root);
  if (!makeDirsNoFollow(root, m_log, root.size(), nullptr, m_ftp.m_localFolders.get())) {
    m_ftp.m_localFolders.reset();
    m_log.logError("Failed to create local root");
    m_log.logData("localRoot", root.c_str());
    logSuccessFailure(false);
    return false;
  }
  std::string saved = m_ftp.listPattern();
  m_ftp.m_localTrustedPrefix = root.size();
  SocketParams sp(nullptr);
  std::string xml;
  bool ok = downloadDir(root, mode, recurse, mode == 4 ? &xml : nullptr, sp);
  m_ftp.m_localTrustedPrefix = 0;
  m_ftp.m_localFolders.reset();
  m_ftp.setListPattern(saved);
  logSuccessFailure(ok);
  return ok;
}

bool ClsFtp2::SyncLocalTree(XString& localRoot, int mode, ProgressEvent*) {
  return syncLocalInner(localRoot, mode, true, "SyncLocalTree");
}

bool ClsFtp2::SyncLocalDir(XString& localRoot, int mode, ProgressEvent*) {
  return syncLocalInner(localRoot, mode, false, "SyncLocalDir");
}

bool ClsFtp2::SyncDeleteRemote(XString& localRoot, ProgressEvent*) {
  FTP_FRAME("SyncDeleteRemote");
  m_syncedFiles.clear();
  ftpServerInfo(m_log);
  logProgressMonitoring(m_log);
  m_ftp.resetPerfMons();
  std::string root = utf8(localRoot);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string saved = m_ftp.listPattern();
  SocketParams sp(nullptr);
  bool ok = downloadDir(root, 99, true, nullptr, sp);
  m_ftp.setListPattern(saved);
  return ok;
}

bool ClsFtp2::DirTreeXml(XString& out, ProgressEvent*) {
  FTP_FRAME("DirTreeXml");
  out.clear();
  ftpServerInfo(m_log);
  logProgressMonitoring(m_log);
  std::string saved = m_ftp.listPattern();
  SocketParams sp(nullptr);
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<dirTree>";
  bool ok = downloadDir("/tmp", 4, true, &xml, sp);
  m_ftp.setListPattern(saved);
  if (!ok) return false;
  xml += "</dirTree>\n";
  out.setFromUtf8(xml.c_str());
  return true;
}

bool ClsFtp2::deleteTreeInner(SocketParams& sp) {
  struct Level {
    std::string pwd;
    std::vector<std::string> dirs;
    size_t next = 0;
    std::string nameInParent;
  };
  auto processLevel = [&](Level& lvl) -> bool {
    m_ftp.clearDirCache();
    m_ftp.resetListPattern("*");
    int n = getDirCount(true, sp);
    if (n < 0) return false;
    std::vector<FtpEntry> entries;
    for (int i = 0; i < n; ++i) {
      m_ftp.probeType(size_t(i), true, sp, m_log);
      if (const FtpEntry* e = m_ftp.entry(i)) entries.push_back(*e);
    }
    for (const FtpEntry& e : entries) {
      if (e.isDirectory) continue;
      if (!safeListedName(e.name, true)) {
        m_log.logError("A listed name would leave its directory; it is not deleted.");
        logDataQP(m_log, "name", e.name.c_str());
        continue;
      }
      if (!m_ftp.deleteFile(e.name, true, sp, m_log)) {
        m_log.logError("Failed to delete file");
        m_log.logData("filename", e.name.c_str());
        return false;
      }
    }
    for (const FtpEntry& e : entries) {
      if (!e.isDirectory || e.name == "." || e.name == "..") continue;
      if (!safeListedName(e.name, true)) {
        m_log.logError("A listed directory name would leave its directory; it is not entered.");
        logDataQP(m_log, "name", e.name.c_str());
        continue;
      }
      lvl.dirs.push_back(e.name);
    }
    return true;
  };
  std::vector<Level> stack;
  Level top;
  if (!m_ftp.pwd(true, top.pwd, sp, m_log)) {
    m_log.logError("Failed to get current remote directory");
    return false;
  }
  if (!processLevel(top)) return false;
  stack.push_back(std::move(top));
  while (!stack.empty()) {
    Level& cur = stack.back();
    if (cur.next >= cur.dirs.size()) {
      std::string name = cur.nameInParent;
      stack.pop_back();
      if (stack.empty()) break;
      const std::string parentPwd = stack.back().pwd;
      bool back = m_ftp.changeRemoteDir("..", true, sp, m_log);
      std::string now;
      if (back) m_ftp.pwd(true, now, sp, m_log);
      if (!back || now != parentPwd) {
        if (!m_ftp.changeRemoteDir(parentPwd, true, sp, m_log)) {
          m_log.logError("Failed to move back up remote directory");
          return false;
        }
      }
      m_ftp.removeRemoteDir(name, true, sp, m_log);
      continue;
    }
    std::string name = cur.dirs[cur.next++];
    std::string parentPwd = cur.pwd;
    if (stack.size() >= kMaxDepth) {
      m_log.logError("The remote tree is deeper than 1000 levels; the walk stops.");
      return false;
    }
    if (!m_ftp.changeRemoteDir(name, true, sp, m_log)) {
      m_log.logError("Failed to set remote directory");
      m_log.logData("dir", name.c_str());
      return false;
    }
    Level child;
    child.nameInParent = name;
    m_ftp.pwd(true, child.pwd, sp, m_log);
    std::string prefix = parentPwd == "/" ? "/" : parentPwd + "/";
    if (!startsWith(child.pwd, prefix) || child.pwd.size() <= prefix.size()) {
      m_log.logError("The server's directory after CWD is not below its parent; it is skipped.");
      m_log.logData("remoteDir", child.pwd.c_str());
      if (!m_ftp.changeRemoteDir(parentPwd, true, sp, m_log)) return false;
      continue;
    }
    if (!processLevel(child)) return false;
    stack.push_back(std::move(child));
  }
  return true;
}

bool ClsFtp2::DeleteTree(ProgressEvent*) {
  FTP_FRAME("DeleteTree");
  logProgressMonitoring(m_log);
  std::string saved = m_ftp.listPattern();
  m_ftp.resetListPattern("*");
  SocketParams sp(nullptr);
  bool ok = deleteTreeInner(sp);
  m_ftp.setListPattern(saved);
  m_ftp.clearDirCache();
  return ok;
}

int ClsFtp2::DeleteMatching(XString& pattern, ProgressEvent*) {
  FTP_FRAME_FULL("DeleteMatching");
  logProgressMonitoring(m_log);
  forcePassiveForHttpProxy(m_log);
  std::string pat = trimmed(utf8(pattern));
  m_log.logData("pattern", pat.c_str());
  SocketParams sp(nullptr);
  bool allow = m_allowMlsd;
  std::string text;
  bool ok = m_ftp.fetchDirListing(pat, allow, *this, false, m_log, sp, text, false);
  m_allowMlsd = allow;
  if (!ok) {
    m_log.logError("Failed.");
    return -1;
  }
  std::string dirPart;
  size_t slash = pat.rfind('/');
  if (slash != std::string::npos) dirPart = pat.substr(0, slash);
  std::vector<std::string> names;
  for (int i = 0; i < m_ftp.numDirEntries(); ++i) {
    const FtpEntry* e = m_ftp.entry(i);
    if (e && !e->isDirectory) names.push_back(e->name);
  }
  m_log.logDataInt("fileCount", static_cast<int>(names.size()));
  int count = 0;
  for (std::string name : names) {
    // Only names inside the pattern's own directory are deleted.
    std::string target;
    if (name.find('/') == std::string::npos) {
      if (!safeListedName(name, true)) continue;
      target = dirPart.empty() ? name : dirPart + "/" + name;
    } else {
      std::string rest = startsWith(name, dirPart + "/") ? name.substr(dirPart.size() + 1) : "";
      if (dirPart.empty() || !safeListedName(rest, true)) {
        m_log.logError("A listed name lies outside the pattern's directory; it is not deleted.");
        logDataQP(m_log, "name", name.c_str());
        continue;
      }
      target = name;
    }
    if (m_log.verbose()) m_log.logData("filename", target.c_str());
    if (!m_ftp.deleteFile(target, true, sp, m_log)) {
      m_log.logError("Not all files deleted");
      return -1;
    }
    ++count;
  }
  m_ftp.clearDirCache();
  return count;
}

int ClsFtp2::MGetFiles(XString& pattern, XString& localDir, ProgressEvent*) {
  FTP_FRAME("MGetFiles");
  ftpServerInfo(m_log);
  logProgressMonitoring(m_log);
  forcePassiveForHttpProxy(m_log);
  uint32_t start = platform::GetTickCount();
  std::string pat = trimmed(utf8(pattern)), dir = trimmed(utf8(localDir));
  m_log.logData("pattern", pat.c_str());
  m_log.logData("localDir", dir.c_str());
  // The folder is held from the call's start: every file is written in it,
  // wherever it stands then, whatever its path names later.
  std::string root = dir.empty() ? std::string(".") : dir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  m_ftp.m_localTrustedPrefix = root.size();
  m_ftp.m_localFolders = std::make_shared<TreeFolders>();
  m_ftp.m_localFolders->holdRoot(root);
  // What stood in the folder when the call began is what each file is
  // written over, as open(2) then would have met it.
  TreeStartRecord stood;
  stood.take(*m_ftp.m_localFolders, root, false);
  LocalFacts folderWhy;
  const std::shared_ptr<VarnokHandle> folder =
      treeFolder(*m_ftp.m_localFolders, root, "", folderWhy);
  SocketParams sp(nullptr);
  bool allow = m_allowMlsd;
  std::string text;
  m_ftp.fetchDirListing(pat, allow, *this, true, m_log, sp, text, false);
  m_allowMlsd = allow;
  std::vector<std::string> names;
  int64_t total = 0;
  for (int i = 0; i < m_ftp.numDirEntries(); ++i) {
    const FtpEntry* e = m_ftp.entry(i);
    if (!e || e->isDirectory) continue;
    names.push_back(e->name);
    total += e->size;
  }
  m_log.logDataInt("fileCount", static_cast<int>(names.size()));
  m_log.logData("totalByteCount", std::to_string(total).c_str());
  int count = 0;
  bool stopped = false;
  // The files take their names together at the end, those before a failure too.
  StagedFiles staged;
  m_ftp.m_treeFiles = &staged;
  for (const std::string& remoteName : names) {
    m_log.logData("filename", remoteName.c_str());
    std::string last = remoteName;
    size_t slash = last.rfind('/');
    if (slash != std::string::npos) last = last.substr(slash + 1);
    if (!safeListedName(last, true)) {
      m_log.logError("A listed name is not a plain file name; it is skipped.");
      continue;
    }
    for (char& c : last)
      if (std::strchr(":\"|<>?*", c)) c = '_';
    std::string local = root + "/" + last;
    int64_t bytes = 0;
    bool skip = false;
    const TargetStart start = treeFileStart(
        stood.judge(last, folder ? localFactsIn(folder, last) : folderWhy), folder, root + "/", last);
    m_ftp.m_nextLocalStart = &start;
    if (!m_ftp.downloadToFile(remoteName, *this, true, false, sp, true, local, m_log, bytes, skip,
                              false)) {
      m_ftp.m_nextLocalStart = nullptr;
      stopped = true;
      break;
    }
    m_ftp.m_nextLocalStart = nullptr;
    ++count;
    if (sp.m_aborted) {
      stopped = true;
      break;
    }
  }
  m_ftp.m_treeFiles = nullptr;
  m_ftp.m_localTrustedPrefix = 0;
  m_ftp.m_localFolders.reset();
  if (!staged.commitEach(&m_log)) stopped = true;
  m_log.logDataInt("elapsedTimeInSeconds",
                   static_cast<int>((platform::GetTickCount() - start) / 1000));
  if (stopped) {
    m_log.logError("Not all files transferred");
    return -1;
  }
  return count;
}

// ---------------------------------------------------------------- diagnostics

int ClsFtp2::DetermineProxyMethod(ProgressEvent*) {
  FTP_FRAME_FULL("DetermineProxyMethod");
  SocketParams sp(nullptr);
  StringBuffer pp;
  m_proxyPassword.getSecStringSb(m_proxyPasswordKey, pp, m_log);
  std::string ppass(pp.getString(), pp.length());
  pp.secureClear();
  m_ftp.closeControlNoQuit();
  m_logHeaderOnEntry = false;
  int result = 0;
  for (int m : {3, 1, 2, 4, 5, 6, 7, 8}) {
    m_proxyMethod = m;
    std::string ctxName = "ProxyMethod_" + std::to_string(m);
    LogContextExitor c(m_log, ctxName.c_str());
    if (!ConnectOnly(nullptr)) {
      result = -1;
      break;
    }
    bool ok = m_ftp.loginViaProxy(m, m_proxyUsername, ppass, m_log, sp);
    m_ftp.closeControlNoQuit();
    if (ok) {
      result = m;
      break;
    }
    if (sp.m_aborted) {
      result = -1;
      break;
    }
  }
  secureZero(ppass.data(), ppass.size());
  m_logHeaderOnEntry = true;
  return result;
}

bool ClsFtp2::DetermineSettings(XString& out, ProgressEvent*) {
  FTP_FRAME("DetermineSettings");
  out.clear();
  m_ftp.closeControlNoQuit();
  std::string report = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<FtpSettingsReport>\r\n";
  bool passive = m_ftp.m_passive, ssl = m_ftp.m_ssl, authTls = m_ftp.m_authTls,
       authSsl = m_ftp.m_authSsl, useHost = m_ftp.m_passiveUseHostAddr,
       keepLog = m_ftp.m_keepSessionLog, autoFix = m_autoFix;
  int port = m_ftp.m_port;
  uint32_t readMs = m_ftp.m_readTimeoutMs, idle = m_ftp.m_idleTimeoutMs;
  int connectMs = get_ConnectTimeoutMs();
  XString savedLog;
  get_SessionLog(savedLog);
  m_ftp.clearSessionLog();
  m_ftp.m_keepSessionLog = true;
  m_ftp.m_readTimeoutMs = 4000;
  put_ConnectTimeoutMs(4000);
  m_ftp.m_idleTimeoutMs = 4000;
  m_autoFix = false;
  m_ftp.m_passiveUseHostAddr = false;
  m_logHeaderOnEntry = false;
  struct Trial {
    const char* name;
    int port;
    bool passive, authTls, authSsl, implicit, ccc;
    const char* tag;
  };
  static const Trial trials[] = {
      {"NonSecure_Passive", 21, true, false, false, false, false,
       "<result port=\"21\" mode=\"passive\" connectType=\"nonsecure\">"},
      {"NonSecure_Passive_UseHostAddr", 21, true, false, false, false, false,
       "<result port=\"21\" mode=\"passive\" connectType=\"nonsecure\" useHostAddr=\"true\">"},
      {"NonSecure_Active", 21, false, false, false, false, false,
       "<result port=\"21\" mode=\"active\" connectType=\"nonsecure\">"},
      {"AuthTls_Passive", 21, true, true, false, false, false,
       "<result port=\"21\" mode=\"passive\" connectType=\"auth tls\" ccc=\"false\">"},
      {"AuthTls_Active", 21, false, true, false, false, false,
       "<result port=\"21\" mode=\"active\" connectType=\"auth tls\" ccc=\"false\">"},
      {"ImplicitSSL_Passive_Port990", 990, true, false, false, true, false,
       "<result port=\"990\" mode=\"passive\" connectType=\"implicit ssl\">"},
      {"ImplicitSSL_Active_Port990", 990, false, false, false, true, false,
       "<result port=\"990\" mode=\"active\" connectType=\"implicit ssl\">"},
      {"AuthSsl_Passive", 21, true, false, true, false, false,
       "<result port=\"21\" mode=\"passive\" connectType=\"auth ssl\">"},
      {"AuthSsl_Active", 21, false, false, true, false, false,
       "<result port=\"21\" mode=\"active\" connectType=\"auth ssl\">"},
      {"AuthTls_Active_CCC", 21, false, true, false, false, true,
       "<result port=\"21\" mode=\"active\" connectType=\"auth tls\" ccc=\"true\">"},
      {"AuthSsl_Active_CCC", 21, false, false, true, false, true,
       "<result port=\"21\" mode=\"active\" connectType=\"auth ssl\" ccc=\"true\">"},
      {"ImplicitSSL_Passive_Port21", 21, true, false, false, true, false,
       "<result port=\"21\" mode=\"passive\" connectType=\"implicit ssl\">"},
      {"ImplicitSSL_Active_Port21", 21, false, false, false, true, false,
       "<result port=\"21\" mode=\"active\" connectType=\"implicit ssl\">"},
      {"ImplicitSSL_Passive_Port990_NoEpsv", 990, true, false, false, true, false,
       "<result port=\"990\" mode=\"passive\" connectType=\"implicit ssl\" useEpsv=\"0\">"},
  };
  bool results[14] = {};
  int successes = 0;
  for (int i = 0; i < 14; ++i) {
    const Trial& t = trials[i];
    if (i == 1 && results[0]) continue;
    if (i == 11 && results[5]) continue;
    if (i == 12 && results[6]) continue;
    if (i == 13 && successes) continue;
    LogContextExitor c(m_log, t.name);
    m_ftp.m_port = t.port;
    m_ftp.m_passive = t.passive;
    m_ftp.m_authTls = t.authTls;
    m_ftp.m_authSsl = t.authSsl;
    m_ftp.m_ssl = t.implicit;
    m_ftp.m_passiveUseHostAddr = i == 1;
    bool ok = Connect(nullptr);
    if (ok && t.ccc) ok = ClearControlChannel(nullptr);
    if (ok && i == 13) put_UseEpsv(false);
    if (ok) {
      XString pat("*"), listing;
      ok = GetTextDirListing(pat, listing, nullptr);
    }
    Disconnect(nullptr);
    results[i] = ok;
    if (ok) ++successes;
    report += std::string(t.tag) + (ok ? "Success" : "Failed") + "</result>\r\n";
    XString sl;
    get_SessionLog(sl);
    m_log.logDataX("sessionLog", sl);
    m_ftp.clearSessionLog();
    m_log.logData("result", ok ? "Success" : "Failed");
  }
  report += "</FtpSettingsReport>\r\n";
  m_ftp.m_passive = passive;
  m_ftp.m_port = port;
  m_ftp.m_authSsl = authSsl;
  m_ftp.m_authTls = authTls;
  m_ftp.m_ssl = ssl;
  m_ftp.m_passiveUseHostAddr = useHost;
  m_ftp.m_readTimeoutMs = (readMs / 1000) * 1000;
  put_ConnectTimeoutMs(connectMs);
  m_ftp.m_idleTimeoutMs = idle;
  m_ftp.m_keepSessionLog = keepLog;
  m_autoFix = autoFix;
  m_ftp.clearSessionLog();
  m_ftp.sessionLogAppend(utf8(savedLog));
  m_logHeaderOnEntry = true;
  out.setFromUtf8(report.c_str());
  return true;
}

}  // namespace varnok
