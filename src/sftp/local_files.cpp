#include "sftp/local_files.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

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
  if (!m_taken || now.accessError || now.refused) return now;
  if (!m_unread.empty()) {
    if (m_unread.count("")) return now;
    for (size_t cut = rel.find('/'); cut != std::string::npos; cut = rel.find('/', cut + 1))
      if (m_unread.count(rel.substr(0, cut))) return now;
  }
  const auto it = m_stood.find(rel);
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
  // nothing already, and the open refuses it.
  if (start.node.kind == 0 && !start.nameFree) return start;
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

bool makeLocalDir(const std::string& path) {
  return platform::CreateDirectory(path.c_str()) || platform::lastErrno() == EEXIST;
}

bool makeLocalDirs(const std::string& path) {
  if (path.empty()) return true;
  const LocalFacts f = localFacts(path);
  if (f.exists) return f.isDir;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeLocalDirs(path.substr(0, slash)))
    return false;
  return makeLocalDir(path);
}

bool localDirNames(const std::string& dir, std::vector<std::string>& out) {
  out.clear();
  platform::WIN32_FIND_DATA d;
  // The directory part of the search is taken as it stands; "*" names all.
  platform::HANDLE h = platform::FindFirstFile((dir + "/*").c_str(), &d);
  if (h == platform::INVALID_HANDLE_VALUE)
    return platform::GetLastError() == platform::ERROR_FILE_NOT_FOUND;
  do {
    if (d.cFileName != "." && d.cFileName != "..") out.push_back(d.cFileName);
  } while (platform::FindNextFile(h, &d));
  platform::FindClose(h);
  std::sort(out.begin(), out.end());
  return true;
}

void logListFailed(LogBase& log, const std::string& dir, int err) {
  log.logError("Failed to open directory");
  log.logData("curLocalPath", dir.c_str());
  log.logData("errno", platform::errnoText(err).c_str());
}

bool localReadable(const std::string& path) {
  LocalSource s;
  return s.open(path);
}

bool LocalSource::open(const std::string& path) {
  uint32_t err = 0;
  std::unique_ptr<VarnokHandle> h(createFileHandleWin32(
      path.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
      platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL, &err, nullptr));
  if (!h) {
    m_error = platform::lastErrno();
    return false;
  }
  m_file.takeHandle(*h);
  return true;
}

bool LocalSource::seek(uint64_t offset) {
  return m_file.setFilePointerAbsolute(int64_t(offset), nullptr);
}

bool LocalSource::read(char* p, size_t n, size_t& got) {
  got = 0;
  while (got < n) {
    uint32_t k = 0;
    bool eof = false;
    const uint32_t want = uint32_t(std::min<size_t>(n - got, 1u << 30));
    if (!m_file.readBytes(p + got, want, &k, &eof, nullptr)) {
      m_error = platform::lastErrno();
      return false;
    }
    got += k;
    if (eof || k == 0) break;
  }
  return true;
}

void LocalSource::logReason(LogBase& log) const {
  if (m_error != 0) log.logData("errno", platform::errnoText(m_error).c_str());
}

}  // namespace varnok
