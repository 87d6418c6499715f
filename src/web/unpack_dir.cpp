#include "web/unpack_dir.h"

#include "core/log_base.h"
#include "fileio/beside_file.h"
#include "fileio/no_follow_dirs.h"
#include "fileio/staged_files.h"
#include "platform/win_file.h"

namespace varnok {

// A file written beside its name, waiting for the commit in `m_files`
// (fileio/staged_files.h): it holds no descriptor meanwhile, and its folder is
// reached again at the end, so a run of any number of files stays within the
// process's limit.
struct UnpackDir::Staged {
  std::string rel;
  bool newName = false;  // no file stood at the name when it was written
  platform::NodeFacts own;  // the file written, which its name takes
};

namespace {

std::vector<std::string> segments(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    std::string seg =
        rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!seg.empty()) out.push_back(seg);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

bool nameExistsIn(VarnokHandle& folder, const std::string& name) {
  uint32_t bits = 0;
  int kind = 0;
  return platform::GetPermissionBitsIn(folder.nativeHandle(), name.c_str(), &bits, &kind);
}

}  // namespace

// The root and the folders above it that are missing are made, and the
// root held as it was reached (a folder made is taken by its descriptor at
// once); which of them this call made is noted.
UnpackDir::UnpackDir(const std::string& root) : m_path(root.empty() ? "." : root) {
  LogNull quiet;
  std::string p = m_path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  makeRootDirs(p, quiet, m_root, &m_madeRootDirs);
}

UnpackDir::~UnpackDir() {
  discard(nullptr);
}

bool UnpackDir::acceptable(const std::string& rel) {
  if (rel.find('\0') != std::string::npos) return false;
  std::vector<std::string> segs = segments(rel);
  if (segs.empty()) return false;
  for (const std::string& s : segs)
    if (s == "." || s == "..") return false;
  return true;
}

bool UnpackDir::openDirOf(const std::string& rel, bool isFile, bool create, std::string& leaf,
                          VarnokHandle& folder, LogBase* log) {
  if (!isOpen() || !acceptable(rel)) {
    if (log) log->logError("The path is not one that can be written below the unpack directory.");
    return false;
  }
  std::vector<std::string> segs = segments(rel);
  if (isFile) {
    leaf = segs.back();
    segs.pop_back();
  }
  folder.adoptNative(platform::OpenFolderIn(m_root.nativeHandle(), ".", false));
  std::string walked;
  for (const std::string& s : segs) {
    walked += walked.empty() ? s : "/" + s;
    VarnokHandle next;
    bool made = false;
    if (folder.isHandleOpen())
      next.adoptNative(platform::OpenFolderIn(folder.nativeHandle(), s.c_str(), create, &made));
    if (!next.isHandleOpen()) {
      const bool refused = platform::GetLastError() == platform::ERROR_DIRECTORY;
      if (log) {
        log->logError(refused ? "A directory of the path is a link or not a directory: not entered."
                              : "Failed to create a directory.");
        log->logData("directory", s.c_str());
      }
      folder.closeHandle();
      return false;
    }
    // Noted by its identity: the cleanup removes it only while it stands.
    platform::NodeFacts facts;
    if (made && platform::GetHandleFacts(next.nativeHandle(), &facts))
      m_madeDirs.push_back({walked, facts});
    folder.takeHandle(next);
  }
  return folder.isHandleOpen();
}

bool UnpackDir::makeDirs(const std::string& rel, bool isFile, LogBase& log) {
  std::string leaf;
  VarnokHandle folder;
  return openDirOf(rel, isFile, true, leaf, folder, &log);
}

bool UnpackDir::writeFile(const std::string& rel, const void* data, size_t n, LogBase& log) {
  std::string leaf;
  VarnokHandle folder;
  if (!openDirOf(rel, true, true, leaf, folder, &log)) return false;
  Staged s;
  s.rel = rel;
  s.newName = !nameExistsIn(folder, leaf);
  const std::string shown = m_path + "/" + rel;
  auto target = std::make_unique<BesideTarget>();
  VarnokHandle h;
  if (!target->openIn(folder, leaf.c_str(), shown.c_str(), BesideTarget::Mode::kReplaceEntry, h,
                      &log))
    return false;
  platform::GetHandleFacts(h.nativeHandle(), &s.own);
  if (n > 0 && !h.writeFileBytes(data, n, nullptr, &log)) {
    target->discard(h);
    log.logError("Failed to write the file.");
    return false;
  }
  if (!m_files.add(std::move(target), h, &log)) {
    log.logError("Failed to write the file.");
    return false;
  }
  m_staged.push_back(std::move(s));
  return true;
}

// The staged file's folder, reached again from the root as it was written.
bool UnpackDir::reach(const Staged& s, VarnokHandle& folder, LogBase* log) {
  std::string leaf;
  return openDirOf(s.rel, true, false, leaf, folder, log);
}

// The replacements' bytes reach the disk together, then every file takes its
// name.
bool UnpackDir::commit(LogBase& log) {
  if (!m_files.sync(&log)) {
    discard(&log);
    return false;
  }
  for (size_t i = 0; i < m_staged.size(); ++i) {
    VarnokHandle folder;
    if (reach(m_staged[i], folder, &log) && m_files.commitOne(i, &folder, &log)) continue;
    log.logError("Failed to write the file.");
    log.logData("path", (m_path + "/" + m_staged[i].rel).c_str());
    removeCommitted(i);
    discard(&log);
    return false;
  }
  m_files.discardAll();
  m_staged.clear();
  m_madeDirs.clear();
  m_madeRootDirs.clear();
  return true;
}

// The first `count` files took their names: those that took a free name are
// removed again while the name still holds the file written (a replaced file
// cannot be given back, and one another writer put at the name since is his).
void UnpackDir::removeCommitted(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Staged& s = m_staged[i];
    std::string leaf;
    VarnokHandle folder;
    platform::NodeFacts now;
    if (s.newName && s.own.kind != 0 && openDirOf(s.rel, true, false, leaf, folder, nullptr) &&
        platform::GetNodeFactsIn(folder.nativeHandle(), leaf.c_str(), &now) &&
        platform::SameNode(now, s.own))
      platform::RemoveNameIn(folder.nativeHandle(), leaf.c_str());
  }
}

void UnpackDir::discard(LogBase* log) {
  const bool made = !m_staged.empty() || !m_madeDirs.empty() || !m_madeRootDirs.dirs.empty();
  for (size_t i = 0; i < m_staged.size(); ++i) {
    if (!m_files.isPending(i)) continue;
    VarnokHandle folder;
    if (reach(m_staged[i], folder, nullptr)) m_files.discardOne(i, &folder);
  }
  m_files.discardAll();
  m_staged.clear();
  removeMadeFolders();
  if (made && log) log->logInfo("The files and folders this call made are removed.");
}

// Deepest first, and only while empty: what came into them meanwhile stays,
// and a folder put at a made name meanwhile is not the call's.
void UnpackDir::removeMadeFolders() {
  for (auto it = m_madeDirs.rbegin(); it != m_madeDirs.rend(); ++it) {
    std::string leaf;
    VarnokHandle folder;
    platform::NodeFacts now;
    if (openDirOf(it->rel, true, false, leaf, folder, nullptr) &&
        platform::GetNodeFactsIn(folder.nativeHandle(), leaf.c_str(), &now) &&
        now.kind == platform::kKindDirectory && platform::SameNode(now, it->facts))
      platform::RemoveEmptyFolderIn(folder.nativeHandle(), leaf.c_str());
  }
  m_madeDirs.clear();
  // The root's made folders are reached down from the folder held above
  // them, each only while it is the one made: a folder moved away or a link
  // put at a name meanwhile leads nowhere, and nothing is removed through it.
  // Deepest first, each by a walk of its own (two descriptors at a time).
  const auto& dirs = m_madeRootDirs.dirs;
  auto isMade = [&](size_t i, const platform::NodeFacts& f) {
    return f.kind == platform::kKindDirectory && f.device == dirs[i].device &&
           f.fileNumber == dirs[i].fileNumber;
  };
  for (size_t i = dirs.size(); i-- > 0;) {
    if (!dirs[i].made) continue;
    VarnokHandle parent;
    if (!m_madeRootDirs.above.duplicateInto(parent)) break;
    platform::NodeFacts f;
    size_t j = 0;
    for (; j < i; ++j) {
      VarnokHandle next;
      next.adoptNative(platform::OpenFolderIn(parent.nativeHandle(), dirs[j].name.c_str(), false));
      if (!next.isHandleOpen() || !platform::GetHandleFacts(next.nativeHandle(), &f) ||
          !isMade(j, f))
        break;
      parent.takeHandle(next);
    }
    if (j == i && platform::GetNodeFactsIn(parent.nativeHandle(), dirs[i].name.c_str(), &f) &&
        isMade(i, f))
      platform::RemoveEmptyFolderIn(parent.nativeHandle(), dirs[i].name.c_str());
  }
  m_madeRootDirs.clear();
}

}  // namespace varnok
