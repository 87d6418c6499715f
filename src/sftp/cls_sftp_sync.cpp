// ClsSFtp: directory-tree synchronisation in both directions. Names that a
// server lists are joined to the local root only when they are plain names
// (sftpSafeLocalName): a listing can never place a file outside the root.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "sftp/cls_sftp.h"
#include "sftp/cls_sftp_dir.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

struct LocalInfo {
  bool exists = false;
  bool isDir = false;
  bool isLink = false;  // the name itself is a symbolic link
  bool accessError = false;
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t atime = 0;
};

LocalInfo localInfo(const std::string& path) {
  LocalInfo i;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    i.accessError = errno != ENOENT && errno != ENOTDIR;
    return i;
  }
  i.exists = true;
  i.isDir = S_ISDIR(st.st_mode);
  struct stat lst;
  i.isLink = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  i.size = int64_t(st.st_size);
  i.mtime = int64_t(st.st_mtime);
  i.atime = int64_t(st.st_atime);
  return i;
}

bool makeDirs(const std::string& path) {
  if (path.empty()) return true;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// Names of a local directory in name order.
std::vector<std::string> localNames(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A name is skipped when must-match patterns exist and none matches, or a
// must-not-match pattern matches.
static bool skipByPatterns(const std::string& name, const std::string& must, const std::string& mustNot) {
  if (!must.empty() && !sftpNameMatches(name, must)) return true;
  return !mustNot.empty() && sftpNameMatches(name, mustNot);
}

bool ClsSFtp::syncUpload(const std::string& localIn, const std::string& remoteIn, int mode, bool recurse) {
  LogContextExitor ctx(m_log, "syncTreeUpload");
  const bool ignoreOpenFailures = [&] {
    std::string d = m_syncDirectives;
    for (char& c : d) c = char(std::tolower(static_cast<unsigned char>(c)));
    return d.find("uploadignorelocalopenfailures") != std::string::npos;
  }();
  std::string remoteBase = remoteIn;
  if (!remoteBase.empty() && remoteBase.back() != '/') remoteBase += '/';
  std::string localBase = localIn;
  std::replace(localBase.begin(), localBase.end(), '\\', '/');
  static const char* const lines[] = {"mode 0: Upload all files.", "mode 1: Upload only missing files.",
                                      "mode 2: Upload missing and newer files.",
                                      "mode 3: Upload only newer (already existing) files.",
                                      "mode 4: Upload missing or files with size differences.",
                                      "mode 5: Upload missing, newer, or files with size differences."};
  if (mode >= 0 && mode <= 5) m_log.logInfo(lines[mode]);
  m_log.logDataBracketed("localBaseDir", localBase.c_str());
  m_log.logDataBracketed("remoteBaseDir", remoteBase.c_str());
  m_log.logDataInt("syncMode", mode);
  m_log.logDataBool("recursiveDescend", recurse);
  if (!localInfo(localBase).isDir) {
    m_log.logError("Local root directory not accessible. Check to make sure the local directory exists.");
    return false;
  }
  {
    std::string reply;
    uint8_t type = 0;
    if (!request(kFxpOpendir, pathBytes(remoteIn), reply, type) || type != kFxpHandle) {
      m_log.logError("The remote base directory does not exist.");
      return false;
    }
    SshReader r(reply.data() + 9, reply.size() - 9);
    const std::string hex = handleHex(r.str());
    if (!closeHandleInner(hex, true)) {
      m_log.logError("Failed to close directory handle after test to determine remote base directory existence.");
      return false;
    }
  }
  int uploaded = 0;
  // Depth first, in name order.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relDir = pending.back();
    pending.pop_back();
    const std::vector<std::string> names = localNames(relDir.empty() ? localBase : localBase + "/" + relDir);
    std::vector<std::string> subdirs;
    for (const std::string& name : names) {
      const std::string rel = relDir.empty() ? name : relDir + "/" + name;
      const std::string full = localBase + "/" + rel;
      const std::string remote = remoteBase + rel;
      const LocalInfo li = localInfo(full);
      // A link to a directory may lead out of the tree or back into it: it
      // is not followed (links to files are sent as the files).
      if (li.isDir && li.isLink) {
        m_log.logInfo("Skipping a symbolic link to a directory.");
        m_log.logData("localPath", full.c_str());
        continue;
      }
      if (li.isDir) {
        if (!recurse) continue;
        if (skipByPatterns(name, m_syncMustMatchDir, m_syncMustNotMatchDir)) continue;
        SshWriter body;
        body.raw(pathBytes(remote));
        SFtpFileAttr none;
        none.write(body, int(m_version));
        if (statusRequest("FXP_MKDIR", kFxpMkdir, body.b, true)) {
          m_log.logData("createdRemoteDir", remote.c_str());
          m_syncedFiles += rel + "/\r\n";
        }
        subdirs.push_back(rel);
        continue;
      }
      if (!li.exists) continue;
      if (skipByPatterns(name, m_syncMustMatch, m_syncMustNotMatch)) continue;
      bool upload = mode == 0;
      SFtpFileAttr ra;
      bool haveRemote = false;
      if (!upload && mode != 4) {
        uint32_t code = 0;
        haveRemote = statPath(pathBytes(remote), true, ra, code, true);
        if (!haveRemote && !m_client) return false;
        if (mode != 3 && !haveRemote) upload = true;
        else if ((mode == 2 || mode == 3 || mode == 5) && haveRemote && ra.mtime < li.mtime) upload = true;
      }
      if (!upload && (mode == 4 || mode == 5)) {
        if (mode == 4) {
          uint32_t code = 0;
          haveRemote = statPath(pathBytes(remote), true, ra, code, true);
          if (!haveRemote && !m_client) return false;
        }
        if (!haveRemote || !(ra.flags & kAttrSize) || int64_t(ra.size) != li.size) upload = true;
      }
      if (mode < 0 || mode > 5) upload = !haveRemote;
      if (!upload) continue;
      XString xr, xl;
      xr.setFromUtf8(remote.c_str());
      xl.setFromUtf8(full.c_str());
      if (!uploadByName(xr, xl, false)) {
        if (ignoreOpenFailures && ::access(full.c_str(), R_OK) != 0) continue;
        m_log.logError("Failed to upload file.");
        m_log.logData("localPath", full.c_str());
        return false;
      }
      ++uploaded;
      m_syncedFiles += rel + "\r\n";
      if (!setBothTimes(xr, li.atime, li.mtime)) return false;
    }
    // Push in reverse so that the first name is visited first.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(*it);
  }
  m_log.logDataInt("numFilesUploaded", uploaded);
  return true;
}

bool ClsSFtp::listRemoteDir(const std::string& utf8Path, std::vector<SFtpName>& out) {
  std::string reply;
  uint8_t type = 0;
  if (!request(kFxpOpendir, pathBytes(utf8Path), reply, type) || type != kFxpHandle) {
    m_log.logData("remoteDir", utf8Path.c_str());
    m_log.logError("Failed to open the remote directory.");
    return false;
  }
  SshReader r(reply.data() + 9, reply.size() - 9);
  const std::string hex = handleHex(r.str());
  if (!readDirAll(hex, out)) {
    m_log.logData("remoteDir", utf8Path.c_str());
    m_log.logError("Failed to read the remote directory.");
    return false;
  }
  if (!closeHandleInner(hex, true)) {
    m_log.logError("Failed to close remote directory handle.");
    return false;
  }
  return true;
}

bool ClsSFtp::syncDownload(const std::string& remoteIn, const std::string& localIn, int mode, bool recurse) {
  LogContextExitor ctx(m_log, "syncTreeDownload");
  std::string options;
  {
    XString uo;
    get_UncommonOptions(uo);
    options = uo.getUtf8();
    for (char& c : options) c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  const bool skipEmpty = options.find("nosyncdownloademptyfiles") != std::string::npos;
  std::string remoteRoot = remoteIn;
  if (!remoteRoot.empty() && remoteRoot.back() != '/') remoteRoot += '/';
  std::string localRoot = localIn;
  std::replace(localRoot.begin(), localRoot.end(), '\\', '/');
  switch (mode) {
    case 0: m_log.logInfo("mode 0: Download all files."); break;
    case 1: m_log.logInfo("mode 1: Download only missing files."); break;
    case 2: m_log.logInfo("mode 2: Download missing and newer files."); break;
    case 3: m_log.logInfo("mode 3: Download only newer (already existing) files."); break;
    case 5: m_log.logInfo("mode 5: Download missing or files with size differences."); break;
    case 6: m_log.logInfo("mode 6: Download missing, newer, or files with size differences."); break;
    case 99:
      m_log.logInfo("mode 99: Do not download files, but instead delete remote files that do not exist locally.");
      break;
    default: m_log.logError("Not a valid mode"); return false;
  }
  m_log.logDataBracketed("localBaseDir", localRoot.c_str());
  m_log.logDataBracketed("remoteBaseDir", remoteRoot.c_str());
  m_log.logDataInt("syncMode", mode);
  m_log.logDataBool("recursiveDescend", recurse);
  if (!makeDirs(localRoot)) {
    m_log.logData("localDir", localRoot.c_str());
    m_log.logError("Failed to create local root directory.");
    return false;
  }
  struct Dir {
    std::string remote, local, rel;
  };
  std::vector<Dir> stack{{remoteRoot, localRoot, ""}};
  while (!stack.empty()) {
    const Dir dir = stack.back();
    stack.pop_back();
    if (m_syncCreateAllLocalDirs && !makeDirs(dir.local)) {
      m_log.logData("localDir", dir.local.c_str());
      m_log.logError("Failed to create local directory.");
      return false;
    }
    std::vector<SFtpName> names;
    if (!listRemoteDir(dir.remote.empty() ? std::string(".") : dir.remote, names)) return false;
    for (const SFtpName& n : names) {
      if (n.filename == "." || n.filename == "..") continue;
      if (!sftpSafeLocalName(n.filename)) {
        m_log.logInfo("Skipping a name from the server that is not a plain file name.");
        logDataQPBytes(m_log, "remoteName", n.filename.data(), uint32_t(n.filename.size()));
        continue;
      }
      const uint8_t t = n.attr.fileType();
      if (t != kSftpTypeDirectory && t != kSftpTypeRegular) continue;
      if ((n.attr.attribBits & 0x80) && m_version >= 5) continue;
      const bool isDir = t == kSftpTypeDirectory;
      if (isDir ? skipByPatterns(n.filename, m_syncMustMatchDir, m_syncMustNotMatchDir)
                : skipByPatterns(n.filename, m_syncMustMatch, m_syncMustNotMatch))
        continue;
      const std::string local = dir.local + "/" + n.filename;
      const std::string remote = dir.remote + n.filename;
      const std::string rel = dir.rel + n.filename;
      const LocalInfo li = localInfo(local);
      if (isDir) {
        if (li.accessError) continue;
        if (recurse) stack.push_back({remote + "/", local, rel + "/"});
        if (!li.exists && m_syncCreateAllLocalDirs) {
          m_log.logData("syncCreateLocalDir", local.c_str());
          if (::mkdir(local.c_str(), 0777) != 0 && errno != EEXIST) {
            m_log.logError("Failed to create local directory.");
            return false;
          }
          m_syncedFiles += rel + "/\r\n";
        }
        continue;
      }
      if (li.accessError) continue;
      XString xr, xl;
      xr.setFromUtf8(remote.c_str());
      xl.setFromUtf8(local.c_str());
      if (mode == 99) {
        if (li.exists) continue;
        m_log.logData("syncDeleteRemoteFile", remote.c_str());
        if (!statusRequest("FXP_REMOVE", kFxpRemove, pathBytes(remote), true)) return false;
        m_syncedFiles += rel + "\r\n";
        continue;
      }
      if (skipEmpty && (n.attr.flags & kAttrSize) && n.attr.size == 0) continue;
      bool download = false;
      if (mode == 0) {
        download = true;
      } else if (!li.exists) {
        download = mode != 3;
      } else if (mode != 1) {
        const bool sizeDiff = (n.attr.flags & kAttrSize) && int64_t(n.attr.size) != li.size;
        if ((mode == 5 || mode == 6) && sizeDiff) download = true;
        else if ((mode == 2 || mode == 3 || mode == 6) && n.attr.mtime > li.mtime) download = true;
      }
      if (!download) continue;
      if (!m_syncCreateAllLocalDirs && !makeDirs(dir.local)) {
        m_log.logError("Failed to create local directory.");
        return false;
      }
      if (!downloadByName(xr, xl, false, &n.attr)) return false;
      m_syncedFiles += rel + "\r\n";
    }
  }
  return true;
}

bool ClsSFtp::SyncTreeUpload(XString& localRoot, XString& remoteRoot, int mode, bool recurse) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SyncTreeUpload");
  m_syncedFiles.clear();
  m_xferCount = 0;
  if (!readyCheck()) return false;
  const bool ok = syncUpload(localRoot.getUtf8(), remoteRoot.getUtf8(), mode, recurse);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::SyncTreeDownload(XString& remoteRoot, XString& localRoot, int mode, bool recurse) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SyncTreeDownload");
  m_syncedFiles.clear();
  m_xferCount = 0;
  if (!readyCheck()) return false;
  const bool ok = syncDownload(remoteRoot.getUtf8(), localRoot.getUtf8(), mode, recurse);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
