#include "fileio/staged_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/log_base.h"
#include "fileio/log_util.h"
#include "platform/win_error.h"
#include "platform/win_file.h"

namespace varnok {

StagedFiles::~StagedFiles() {
  discardAll();
  closeFileSystems();
}

bool StagedFiles::add(std::unique_ptr<BesideTarget> target, VarnokHandle& h, LogBase* log,
                      AfterRename after) {
  if (!target) return false;
  if (!target->ready(h, log)) {
    target->discard(h);
    return false;
  }
  const int fd = platform::handleFd(h.nativeHandle());
  // A file made at its name has nothing to sync and no folder to reach again.
  if (fd >= 0 && target->isActive() && !target->inPlace() && !target->madeAtName()) {
    noteFileSystem(fd, target->replacesNode());
    holdFolder(*target);
  }
  if (!target->park(h, log)) {
    target->discard(h);
    return false;
  }
  Entry e;
  e.target = std::move(target);
  e.after = std::move(after);
  m_files.push_back(std::move(e));
  return true;
}

// The first file seen on a file system lends a duplicate of its descriptor
// (a syncfs needs an open file there); what it names does not matter.
void StagedFiles::noteFileSystem(int fd, bool replaces) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  for (FileSystem& fs : m_fileSystems) {
    if (fs.dev != st.st_dev) continue;
    fs.needed = fs.needed || replaces;
    return;
  }
  FileSystem fs;
  fs.dev = st.st_dev;
  fs.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  fs.needed = replaces;
  if (fs.fd >= 0) m_fileSystems.push_back(fs);
}

void StagedFiles::holdFolder(const BesideTarget& target) {
  const platform::NodeFacts& facts = target.folderFacts();
  // An eighth of the descriptors left when the run's first file came, at
  // most kHeldFolders: the run's own opens and the folder walk's cache keep
  // their room whatever the process holds elsewhere.
  if (!m_foldersSized) {
    m_mostFolders = std::min(kHeldFolders, platform::DescriptorsLeft(kHeldFolders * 8) / 8);
    m_foldersSized = true;
  }
  if (facts.kind == 0 || m_folders.size() >= m_mostFolders) return;
  // Files of one folder come together: the last one held is looked at first.
  for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
    if (platform::SameNode(it->facts, facts)) return;
  HeldFolder held;
  held.facts = facts;
  held.handle = std::make_unique<VarnokHandle>();
  held.handle->adoptNative(platform::DuplicateFileHandle(target.folderHandle()));
  if (held.handle->isHandleOpen()) m_folders.push_back(std::move(held));
}

void StagedFiles::reachForRemoval(BesideTarget& target) {
  if (target.resume(false)) return;
  for (HeldFolder& held : m_folders) {
    if (!platform::SameNode(held.facts, target.folderFacts())) continue;
    VarnokHandle again;
    again.adoptNative(platform::DuplicateFileHandle(held.handle->nativeHandle()));
    target.resume(again);
    return;
  }
}

void StagedFiles::closeFileSystems() {
  for (FileSystem& fs : m_fileSystems) ::close(fs.fd);
  m_fileSystems.clear();
}

bool StagedFiles::sync(LogBase* log) {
  bool ok = true;
  for (FileSystem& fs : m_fileSystems) {
    if (!fs.needed || ::syncfs(fs.fd) == 0) continue;
    const int err = errno;
    fio::logError(log, "Failed to write the extracted files to disk.");
    fio::logData(log, "errno", platform::errnoText(err));
    ok = false;
  }
  closeFileSystems();
  return ok;
}

bool StagedFiles::commitOne(size_t i, VarnokHandle* folder, LogBase* log) {
  if (i >= m_files.size()) return false;
  Entry& e = m_files[i];
  if (e.target->madeAtName()) {
    // Already at its name: no folder is reached again for it.
  } else if (folder) {
    e.target->resume(*folder);
  } else if (!e.target->resume()) {
    // A folder the run could not reach again (no descriptor left, an I/O
    // error) is no folder gone: the reason is the failed call's.
    const int err = platform::lastErrno();
    if (platform::lookFailed(err)) {
      fio::logError(log, "Failed to reach the folder of the extracted file again.");
      fio::logData(log, "errno", platform::errnoText(err));
    } else {
      fio::logError(log, "The folder of the extracted file is gone or was moved.");
    }
    fio::logData(log, "path", e.target->finalPath());
    reachForRemoval(*e.target);  // its temporary file goes where the folder now is
    e.target->discard(m_parked);
    return false;
  }
  if (!e.target->commit(m_parked, log)) return false;
  return !e.after || e.after(log);
}

void StagedFiles::discardOne(size_t i, VarnokHandle* folder) {
  if (i >= m_files.size()) return;
  Entry& e = m_files[i];
  if (e.target->isActive()) {
    if (folder)
      e.target->resume(*folder);
    else
      reachForRemoval(*e.target);
  }
  e.target->discard(m_parked);
}

bool StagedFiles::commitEach(LogBase* log) {
  const bool synced = sync(log);
  bool ok = synced;
  for (size_t i = 0; i < m_files.size(); ++i) {
    if (!synced && m_files[i].target->replacesNode()) {
      fio::logData(log, "keptOldFile", m_files[i].target->finalPath());
      discardOne(i, nullptr);
      continue;
    }
    if (!commitOne(i, nullptr, log)) ok = false;
  }
  m_files.clear();
  m_folders.clear();
  return ok;
}

void StagedFiles::discardAll() {
  for (size_t i = 0; i < m_files.size(); ++i) discardOne(i, nullptr);
  m_files.clear();
  m_folders.clear();
}

}  // namespace varnok
