// ClsSFtp: directory-tree synchronisation in both directions. Names that a
// server lists are joined to the local root only when they are plain names
// (sftpSafeLocalName): a listing can never place a file outside the root.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "fileio/no_follow_dirs.h"
#include "fileio/staged_files.h"
#include "fileio/tree_folders.h"
#include "platform/win_error.h"
#include "sftp/cls_sftp.h"
#include "sftp/cls_sftp_dir.h"
#include "sftp/local_files.h"
#include "text/text_ops.h"

namespace varnok {

// A name is skipped when must-match patterns exist and none matches, or a
// must-not-match pattern matches.
static bool skipByPatterns(const std::string& name, const std::string& must, const std::string& mustNot) {
  if (!must.empty() && !sftpNameMatches(name, must)) return true;
  return !mustNot.empty() && sftpNameMatches(name, mustNot);
}

bool ClsSFtp::syncUpload(SocketParams& sp, const std::string& localIn, const std::string& remoteIn,
                         int mode, bool recurse) {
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
  if (const LocalFacts root = localFacts(localBase); !root.isDir) {
    m_log.logError("Local root directory not accessible. Check to make sure the local directory exists.");
    if (root.accessError) m_log.logData("errno", platform::errnoText(root.error).c_str());
    return false;
  }
  {
    std::string reply;
    uint8_t type = 0;
    if (!request(sp, kFxpOpendir, pathBytes(remoteIn), reply, type) || type != kFxpHandle) {
      m_log.logError("The remote base directory does not exist.");
      return false;
    }
    SshReader r(reply.data() + 9, reply.size() - 9);
    const std::string hex = handleHex(r.str());
    if (!closeHandleInner(sp, hex, true)) {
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
    // An unreadable directory is walked as an empty one; one whose listing
    // failed otherwise (no descriptor left, an I/O error) fails the call.
    std::vector<std::string> names;
    const std::string dirPath = relDir.empty() ? localBase : localBase + "/" + relDir;
    if (!localDirNames(dirPath, names) && platform::lookFailedShort(platform::lastErrno())) {
      logListFailed(m_log, dirPath, platform::lastErrno());
      return false;
    }
    std::vector<std::string> subdirs;
    for (const std::string& name : names) {
      const std::string rel = relDir.empty() ? name : relDir + "/" + name;
      const std::string full = localBase + "/" + rel;
      const std::string remote = remoteBase + rel;
      const LocalFacts li = localFacts(full);
      if (li.accessError && platform::lookFailedShort(li.error)) {
        logLookFailed(m_log, full, li);
        return false;
      }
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
        if (statusRequest(sp, "FXP_MKDIR", kFxpMkdir, body.b, true)) {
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
        haveRemote = statPath(sp, pathBytes(remote), true, ra, code, true);
        if (!haveRemote && !m_client) return false;
        if (mode != 3 && !haveRemote) upload = true;
        else if ((mode == 2 || mode == 3 || mode == 5) && haveRemote && ra.mtime < li.mtime) upload = true;
      }
      if (!upload && (mode == 4 || mode == 5)) {
        if (mode == 4) {
          uint32_t code = 0;
          haveRemote = statPath(sp, pathBytes(remote), true, ra, code, true);
          if (!haveRemote && !m_client) return false;
        }
        if (!haveRemote || !(ra.flags & kAttrSize) || int64_t(ra.size) != li.size) upload = true;
      }
      if (mode < 0 || mode > 5) upload = !haveRemote;
      if (!upload) continue;
      XString xr, xl;
      xr.setFromUtf8(remote.c_str());
      xl.setFromUtf8(full.c_str());
      if (!uploadByName(sp, xr, xl, false)) {
        // Only a file refused or gone is passed over: one that could not be
        // opened for want of a descriptor is no unreadable file.
        if (ignoreOpenFailures && !localReadable(full) && !platform::lookFailedShort(platform::lastErrno()))
          continue;
        m_log.logError("Failed to upload file.");
        m_log.logData("localPath", full.c_str());
        return false;
      }
      ++uploaded;
      m_syncedFiles += rel + "\r\n";
      if (!setBothTimes(sp, xr, li.atime, li.mtime)) return false;
    }
    // Push in reverse so that the first name is visited first.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(*it);
  }
  m_log.logDataInt("numFilesUploaded", uploaded);
  return true;
}

bool ClsSFtp::listRemoteDir(SocketParams& sp, const std::string& utf8Path,
                            std::vector<SFtpName>& out) {
  std::string reply;
  uint8_t type = 0;
  if (!request(sp, kFxpOpendir, pathBytes(utf8Path), reply, type) || type != kFxpHandle) {
    m_log.logData("remoteDir", utf8Path.c_str());
    m_log.logError("Failed to open the remote directory.");
    return false;
  }
  SshReader r(reply.data() + 9, reply.size() - 9);
  const std::string hex = handleHex(r.str());
  if (!readDirAll(sp, hex, out)) {
    m_log.logData("remoteDir", utf8Path.c_str());
    m_log.logError("Failed to read the remote directory.");
    return false;
  }
  if (!closeHandleInner(sp, hex, true)) {
    m_log.logError("Failed to close remote directory handle.");
    return false;
  }
  return true;
}

bool ClsSFtp::syncDownload(SocketParams& sp, const std::string& remoteIn,
                           const std::string& localIn, int mode, bool recurse) {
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
  m_treeRoot = localRoot;
  m_treeFolders = std::make_shared<TreeFolders>();
  m_log.logDataBracketed("remoteBaseDir", remoteRoot.c_str());
  m_log.logDataInt("syncMode", mode);
  m_log.logDataBool("recursiveDescend", recurse);
  // The root is held from the call's start, or from the moment this call
  // makes it.
  m_treeFolders->holdRoot(localRoot);
  if (!makeDirsNoFollow(localRoot, m_log, localRoot.size(), nullptr, m_treeFolders.get())) {
    m_log.logData("localDir", localRoot.c_str());
    m_log.logError("Failed to create local root directory.");
    return false;
  }
  // What stood in the local tree when the call began decides, as open(2)
  // then would have met it. Mode 99 writes nothing here and removes remote
  // files: a local file come since keeps its remote one.
  TreeStartRecord stood;
  if (mode != 99) stood.take(*m_treeFolders, localRoot, recurse);
  struct Dir {
    std::string remote, local, rel;
  };
  // Below the root no directory is walked through a symbolic link (it could
  // lead outside the root): such a directory is passed over, the rest of the
  // tree downloaded, and the call fails.
  const size_t trusted = localRoot.size();
  bool linkRefused = false;
  // The directory a file goes into; false ends the sync, `skip` passes over
  // a directory refused for a link.
  auto makeDirs = [&](const std::string& local, bool& skip) {
    skip = false;
    if (makeDirsNoFollow(local, m_log, trusted, &skip, m_treeFolders.get())) return true;
    linkRefused = linkRefused || skip;
    if (!skip) {
      m_log.logData("localDir", local.c_str());
      m_log.logError("Failed to create local directory.");
    }
    return skip;
  };
  std::vector<Dir> stack{{remoteRoot, localRoot, ""}};
  while (!stack.empty()) {
    const Dir dir = stack.back();
    stack.pop_back();
    bool skipDir = false;
    if (m_syncCreateAllLocalDirs && !makeDirs(dir.local, skipDir)) return false;
    if (skipDir) continue;
    std::vector<SFtpName> names;
    if (!listRemoteDir(sp, dir.remote.empty() ? std::string(".") : dir.remote, names)) return false;
    // Each name of the listing is looked at as soon as the listing came, in
    // the folder the run's walk from the held root reaches then, never by
    // the path: the decision and the write see the same node, a link at a
    // name is not followed, and what comes to a name while earlier files
    // download decides nothing.
    LocalFacts folderWhy;
    const std::shared_ptr<VarnokHandle> folder =
        treeFolder(*m_treeFolders, localRoot, dir.rel, folderWhy);
    if (folderWhy.refused) {
      // The folder became a link or no folder since it was entered: none of
      // its names is looked at or written (makeDirs says why).
      if (!makeDirs(dir.local, skipDir)) return false;
      linkRefused = true;
      continue;
    }
    std::vector<std::pair<const SFtpName*, LocalFacts>> kept;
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
      if (t == kSftpTypeDirectory ? skipByPatterns(n.filename, m_syncMustMatchDir, m_syncMustNotMatchDir)
                                  : skipByPatterns(n.filename, m_syncMustMatch, m_syncMustNotMatch))
        continue;
      kept.emplace_back(&n, stood.judge(dir.rel + n.filename,
                                        folder ? localFactsIn(folder, n.filename) : folderWhy));
    }
    for (const auto& [entry, li] : kept) {
      const SFtpName& n = *entry;
      const bool isDir = n.attr.fileType() == kSftpTypeDirectory;
      const std::string local = dir.local + "/" + n.filename;
      const std::string remote = dir.remote + n.filename;
      const std::string rel = dir.rel + n.filename;
      if (li.accessError) {
        logLookFailed(m_log, local, li);
        return false;
      }
      if (isDir) {
        VarnokHandle there;
        if (m_treeFolders->open(localRoot, dir.rel + n.filename, there)) {
          if (recurse) stack.push_back({remote + "/", local, rel + "/"});
          continue;
        }
        if (recurse && folder && refuseDirLinkIn(*folder, n.filename, local, m_log)) {
          linkRefused = true;
          continue;
        }
        if (recurse) stack.push_back({remote + "/", local, rel + "/"});
        if (m_syncCreateAllLocalDirs) {
          m_log.logData("syncCreateLocalDir", local.c_str());
          bool skip = false;
          if (!makeDirs(local, skip)) return false;
          if (!skip) m_syncedFiles += rel + "/\r\n";
        }
        continue;
      }
      XString xr, xl;
      xr.setFromUtf8(remote.c_str());
      xl.setFromUtf8(local.c_str());
      if (mode == 99) {
        if (li.exists) continue;
        m_log.logData("syncDeleteRemoteFile", remote.c_str());
        if (!statusRequest(sp, "FXP_REMOVE", kFxpRemove, pathBytes(remote), true)) return false;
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
      if (!m_syncCreateAllLocalDirs) {
        if (!makeDirs(dir.local, skipDir)) return false;
        if (skipDir) break;
      }
      // The file is written from the node the decision saw.
      const TargetStart start = treeFileStart(li, folder, dir.local, n.filename);
      if (!downloadByName(sp, xr, xl, false, &n.attr, &start)) return false;
      m_syncedFiles += rel + "\r\n";
    }
  }
  if (linkRefused) m_log.logError("Not every file of the tree could be written locally.");
  return !linkRefused;
}

bool ClsSFtp::SyncTreeUpload(XString& localRoot, XString& remoteRoot, int mode, bool recurse) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SyncTreeUpload");
  SocketParams sp(nullptr);
  m_syncedFiles.clear();
  m_xferCount = 0;
  if (!readyCheck()) return false;
  const bool ok = syncUpload(sp, localRoot.getUtf8(), remoteRoot.getUtf8(), mode, recurse);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::SyncTreeDownload(XString& remoteRoot, XString& localRoot, int mode, bool recurse) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SyncTreeDownload");
  SocketParams sp(nullptr);
  m_syncedFiles.clear();
  m_xferCount = 0;
  if (!readyCheck()) return false;
  // What was downloaded before a failure takes its name all the same.
  StagedFiles staged;
  m_treeFiles = &staged;
  bool ok = syncDownload(sp, remoteRoot.getUtf8(), localRoot.getUtf8(), mode, recurse);
  m_treeFiles = nullptr;
  m_treeRoot.clear();
  m_treeFolders.reset();
  if (!staged.commitEach(&m_log)) ok = false;
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
