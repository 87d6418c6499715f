#include "fileio/beside_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "core/log_base.h"
#include "fileio/log_util.h"
#include "fileio/open_wait.h"
#include "fileio/output_file.h"
#include "fileio/path_text.h"
#include "fileio/tree_folders.h"
#include "fileio/varnok_handle.h"
#include "platform/win_file.h"

namespace varnok {

using namespace platform;

namespace {

// Names are made unpredictable (a seed drawn once) and distinct within the
// process (a counter); an exclusive create that still meets a taken name
// draws the next one.
uint64_t nextTempNumber() {
  static const uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::atomic<uint64_t> counter{0};
  uint64_t x = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 29);
}

// A temporary file's name: a hidden name that keeps the target's (cut to
// leave room within the 255 bytes a name may have, at a character boundary).
std::string tempNameFor(std::string base) {
  size_t keep = base.size() < 200 ? base.size() : 200;
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
    --keep;
  base.resize(keep);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.part",
                static_cast<unsigned long long>(nextTempNumber()));
  return "." + base + suffix;
}

void logFailure(LogBase* log, const char* text, const std::string& path) {
  fio::logError(log, text);
  fio::logData(log, "path", path);
  fio::logLastWindowsError(log);
}

// What stands at `name` in `folder`, and a regular file's attributes, read
// through a descriptor of that same file.
void lookAtNode(VarnokHandle& folder, const char* name, TargetStart& out) {
  out = TargetStart();
  VarnokHandle node;
  node.adoptNative(OpenToLookIn(folder.nativeHandle(), name, &out.node, &out.readError));
  // No descriptor left to look with says nothing of the name: the look
  // failed, and nothing is taken to stand there or not.
  if (!node.isHandleOpen() && OutOfDescriptors(lastErrno())) out.readError = lastErrno();
  if (node.isHandleOpen() && out.node.kind == kKindFile) {
    int unread = 0;
    ReadNodeAttributes(node.nativeHandle(), &out.attributes, &unread);
    if (unread) out.readError = unread;
  }
}

}  // namespace

TargetStart BesideTarget::lookAtStart(const char* target, Mode mode) {
  TargetStart start;
  std::string final = target ? target : "";
  if (final.empty()) return start;
  start.looked = true;
  if (mode == Mode::kReplace && !ResolveWriteTarget(target, final)) {
    start.unresolved = true;
    start.linkRefused = lastErrno() == EACCES;
    start.error = GetLastError();
    start.cause = lastErrno();
    start.final = std::move(final);
    return start;
  }
  const size_t slash = final.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : final.substr(0, slash);
  start = lookAtFolderStart(folder.c_str());
  return lookAtNameIn(start, final.c_str() + (slash == std::string::npos ? 0 : slash + 1), mode);
}

TargetStart BesideTarget::lookAtFolderStart(const char* folder) {
  TargetStart start;
  start.looked = true;
  start.final = folder ? folder : "";
  PathFacts named;
  start.folderWasLink =
      GetPathFacts(start.final.c_str(), false, &named) && named.kind == kKindLink;
  auto dir = std::make_shared<VarnokHandle>();
  dir->adoptNative(OpenFolder(start.final.c_str()));
  if (!dir->isHandleOpen()) {
    start.error = GetLastError();
    start.cause = lastErrno();
    return start;
  }
  const bool wasLink = start.folderWasLink;
  start = lookAtHeldFolder(std::move(dir), std::move(start.final));
  start.folderWasLink = wasLink;
  return start;
}

TargetStart BesideTarget::lookAtHeldFolder(std::shared_ptr<VarnokHandle> folder, std::string shown) {
  TargetStart start;
  start.looked = true;
  start.final = std::move(shown);
  if (!folder || !folder->isHandleOpen()) return start;
  GetHandleFacts(folder->nativeHandle(), &start.folder);
  GetFinalPathNameByHandle(folder->nativeHandle(), start.heldAt);
  start.held = std::move(folder);
  return start;
}

TargetStart BesideTarget::lookAtNameIn(const TargetStart& folder, const char* name, Mode mode) {
  TargetStart start;
  if (folder.held && mode != Mode::kNoReplace) lookAtNode(*folder.held, name, start);
  const bool free = folder.held && start.node.kind == 0;
  // A file an open would be refused (another user's in a sticky folder) lends
  // nothing, even when it is gone by the time the write opens the name.
  if (folder.held && start.node.kind == kKindFile &&
      CreatingOpenRefused(folder.held->nativeHandle(), start.node)) {
    start.node = NodeFacts();
    start.attributes = NodeAttributes();
    start.readError = 0;
  }
  start.looked = true;
  start.nameFree = free;
  start.folder = folder.folder;
  start.held = folder.held;
  start.heldAt = folder.heldAt;
  start.folderWasLink = folder.folderWasLink;
  start.error = folder.error;
  start.cause = folder.cause;
  start.name = name ? name : "";
  const std::string& dir = folder.final;
  start.final = dir == "." ? start.name : dir + (dir.empty() || dir.back() == '/' ? "" : "/") + start.name;
  return start;
}

void BesideTarget::lookedAtLate(TargetStart& start, bool whole) {
  const NodeFacts& n = start.node;
  // (A file the look refused as another user's in a sticky folder stands
  // as no node, but the name was not free: it is taken as free here.)
  if (!whole && (start.nameFree ||
                 (n.kind == kKindFile && n.owner == geteuid() && n.links == 1)))
    return;
  start.node = NodeFacts();
  start.attributes = NodeAttributes();
  start.readError = 0;
  start.nameFree = start.held != nullptr;
}

TargetStart BesideTarget::lookAtFolderBelow(const TargetStart& folder,
                                            const std::vector<std::string>& names, bool make) {
  TargetStart start;
  start.looked = true;
  start.final = folder.final;
  start.folderWasLink = folder.folderWasLink;
  if (!folder.held || !folder.held->isHandleOpen()) {
    start.error = folder.error ? folder.error : ERROR_PATH_NOT_FOUND;
    start.cause = folder.cause;
    return start;
  }
  std::shared_ptr<VarnokHandle> dir = folder.held;
  for (const std::string& name : names) {
    if (!start.final.empty() && start.final.back() != '/') start.final += '/';
    start.final += name;
    auto next = std::make_shared<VarnokHandle>();
    next->adoptNative(OpenFolderIn(dir->nativeHandle(), name.c_str(), make));
    if (!next->isHandleOpen()) {
      start.error = GetLastError();
      start.cause = lastErrno();
      return start;
    }
    dir = std::move(next);
  }
  GetHandleFacts(dir->nativeHandle(), &start.folder);
  GetFinalPathNameByHandle(dir->nativeHandle(), start.heldAt);
  start.held = std::move(dir);
  return start;
}

BesideTarget::~BesideTarget() {
  removeTemp();
}

// Cleaning up keeps the last error: it is the failure's.
void BesideTarget::removeTemp() {
  const uint32_t err = GetLastError();
  const int cause = lastErrno();
  // Only this call's own file goes: never one put at its name meanwhile.
  NodeFacts at;
  const bool own = !m_tempName.empty() &&
                   GetNodeFactsIn(m_folder.nativeHandle(), m_tempName.c_str(), &at) &&
                   SameNode(at, m_own);
  if (own && !RemoveNameIn(m_folder.nativeHandle(), m_tempName.c_str()) &&
      (lastErrno() == EPERM || lastErrno() == EACCES)) {
    // A name the folder keeps (append-only) holds no copy of the content.
    VarnokHandle left;
    left.adoptNative(OpenFileIn(m_folder.nativeHandle(), m_tempName.c_str(), GENERIC_WRITE, 0));
    if (left.isHandleOpen()) left.truncateAt(0, nullptr);
  }
  m_temp.clear();
  m_tempName.clear();
  m_own = NodeFacts();
  m_folder.closeHandle();
  SetLastErrorFromErrno(err, cause);
}

void BesideTarget::logLinkRefused(LogBase* log, const std::string& link, const std::string& path) {
  fio::logError(log,
                "The link at the output path is another user's in a sticky folder anyone "
                "may write: the system does not follow it for this process "
                "(fs.protected_symlinks).");
  fio::logData(log, "link", link);
  fio::logData(log, "path", path);
}

bool BesideTarget::open(const char* target, Mode mode, VarnokHandle& h, LogBase* log,
                        const OpenWait* wait) {
  removeTemp();
  m_mode = mode;
  m_inPlace = false;
  m_direct = false;
  m_given = false;
  m_heldFolder.reset();
  m_freeAtStart = false;
  std::string path = target ? target : "";
  if (path.empty()) {
    fio::logError(log, "The output file path is empty.");
    return false;
  }
  // A tree writer's file is reached by its walk below the root, which enters
  // no link; its start holds only while it names the folder the walk reaches.
  if (m_hasStart && m_start.looked && m_root.empty()) {
    const bool opened = openAtStart(h, log, wait);
    m_hasStart = false;
    if (!opened) removeTemp();
    return opened;
  }
  // Only kReplace follows a link at the name to the file it names.
  std::string final = path;
  if (mode == Mode::kReplace && !ResolveWriteTarget(path.c_str(), final)) {
    if (lastErrno() == EACCES) {
      logLinkRefused(log, final, path);
      return false;
    }
    logFailure(log, "Failed to resolve the output file's links.", path);
    return false;
  }
  setFinal(std::move(final));
  m_finalName = m_final.substr(m_dir.size());
  // Whether the folder's own name is a link matters only to a folder reached
  // again by its path (resume()), never to one a held root's walk reaches.
  m_folderWasLink = false;
  if (!(m_folders && m_folders->holdsRoot())) {
    PathFacts named;
    m_folderWasLink = GetPathFacts(folderPath().c_str(), false, &named) && named.kind == kKindLink;
  }
  std::string at;
  NodeFacts known;
  openFolder(m_folder, true, &at, &known);
  if (!m_folder.isHandleOpen()) {
    if (GetLastError() == ERROR_DIRECTORY && !m_root.empty()) {
      fio::logError(log, "A directory of the path is a link or not a directory: not entered.");
      fio::logData(log, "path", m_final);
      return false;
    }
    logFailure(log, "Failed to create the output file.", m_final);
    return false;
  }
  // What resume() finds again by the path.
  m_folderFacts = known;
  if (known.kind == 0) GetHandleFacts(m_folder.nativeHandle(), &m_folderFacts);
  m_folderPath = at;
  if (at.empty()) GetFinalPathNameByHandle(m_folder.nativeHandle(), m_folderPath);
  // A look made when the call began holds only for the name it looked at: a
  // path whose links lead elsewhere now is looked at where it leads (the
  // node this open writes over), never given what stood at the other name.
  if (m_hasStart && (m_start.final != m_final ||
                     (m_start.folder.kind != 0 && !SameNode(m_start.folder, m_folderFacts))))
    m_hasStart = false;
  m_freeAtStart = m_hasStart && m_start.looked && m_start.nameFree;
  const bool opened = openByKind(h, log, wait);
  m_hasStart = false;
  // The start's folder served its look: the file is reached again by the
  // path's walk, and a staged file keeps no descriptor of it.
  m_start.held.reset();
  if (!opened) removeTemp();
  return opened;
}

// The path was resolved when the call began: the file is opened in the
// folder reached then, by the name found then, whatever the path's text
// reaches now; a start that reached no folder fails as open(2) failed then.
bool BesideTarget::openAtStart(VarnokHandle& h, LogBase* log, const OpenWait* wait) {
  setFinal(m_start.final);
  if (!m_start.held || !m_start.held->isHandleOpen()) {
    SetLastErrorFromErrno(m_start.error ? m_start.error : ERROR_PATH_NOT_FOUND, m_start.cause);
    if (m_start.linkRefused)
      logLinkRefused(log, m_start.final, m_final);
    else if (m_start.unresolved)
      logFailure(log, "Failed to resolve the output file's links.", m_final);
    else
      logFailure(log, "Failed to create the output file.", m_final);
    return false;
  }
  if (!m_start.held->duplicateInto(m_folder)) {
    logFailure(log, "Failed to create the output file.", m_final);
    return false;
  }
  m_heldFolder = m_start.held;
  m_freeAtStart = m_start.nameFree;
  m_finalName = m_start.name;
  m_folderWasLink = m_start.folderWasLink;
  m_folderFacts = m_start.folder;
  m_folderPath = m_start.heldAt;
  return openByKind(h, log, wait);
}

// The folder held since the call began is where the file went, as an open
// file follows its folder: one moved or renamed meanwhile is named.
void BesideTarget::logFolderMoved(LogBase* log) {
  std::string now;
  if (m_folderPath.empty() || !GetFinalPathNameByHandle(m_folder.nativeHandle(), now) ||
      now == m_folderPath)
    return;
  fio::logInfo(log,
               "The output file's folder was moved during the call: the file is in that "
               "folder where it stands now.");
  fio::logData(log, "folderAtStart", m_folderPath);
  fio::logData(log, "folderNow", now);
}

bool BesideTarget::cameSinceStart(const NodeFacts& at, LogBase* log) {
  if (!m_hasStart || !m_start.looked || SameNode(at, m_start.node)) return false;
  SetLastErrorFromErrno(ERROR_FILE_INVALID, EEXIST);
  fio::logError(log,
                "A FIFO or device came to the output path after the call began: it is not "
                "written.");
  fio::logData(log, "path", m_final);
  return true;
}

bool BesideTarget::openStaging(const char* target, VarnokHandle& h, LogBase* log) {
  m_staging = true;
  const bool opened = open(target, Mode::kReplace, h, log);
  m_staging = false;
  return opened;
}

std::string BesideTarget::folderPath() const {
  return m_dir.empty() ? "." : m_dir.size() == 1 ? m_dir : m_dir.substr(0, m_dir.size() - 1);
}

// Below the root each folder is entered by its name in the one above, so a
// folder swapped for a link since the walk began is refused, not entered.
bool BesideTarget::folderKeepsEveryName() {
  if (!m_folders) return FolderKeepsEveryName(m_folder.nativeHandle());
  return m_folders->keepsEveryName(m_folder, m_folderFacts);
}

void BesideTarget::openFolder(VarnokHandle& into, bool noLinks, std::string* at,
                              NodeFacts* facts) const {
  if (facts) *facts = NodeFacts();
  std::string root = m_root;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const bool below = noLinks && !root.empty() && m_dir.size() > root.size() &&
                     m_dir.compare(0, root.size(), root) == 0 &&
                     (root.back() == '/' || m_dir[root.size()] == '/');
  if (!below) return into.adoptNative(OpenFolder(folderPath().c_str()));
  if (m_folders) {
    m_folders->open(root, m_dir.substr(root.size()), into, at, facts);
    return;
  }
  into.adoptNative(OpenFolder(root.c_str()));
  size_t pos = root.size();
  while (into.isHandleOpen() && pos < m_dir.size()) {
    const size_t slash = m_dir.find('/', pos);
    const size_t end = slash == std::string::npos ? m_dir.size() : slash;
    const std::string name = m_dir.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    VarnokHandle next;
    if (name == "..")  // would leave the folder walked: no tree writer's name has it
      SetLastError(ERROR_DIRECTORY);
    else
      next.adoptNative(OpenFolderIn(into.nativeHandle(), name.c_str(), false));
    if (!next.isHandleOpen()) {
      const uint32_t err = GetLastError();
      const int cause = lastErrno();
      into.closeHandle();
      SetLastErrorFromErrno(err, cause);
      return;
    }
    into.takeHandle(next);
  }
}

void BesideTarget::setFinal(std::string path) {
  m_final = std::move(path);
  const size_t slash = m_final.rfind('/');
  m_dir = slash == std::string::npos ? std::string() : m_final.substr(0, slash + 1);
}

bool BesideTarget::openIn(VarnokHandle& folder, const char* name, const char* shown, Mode mode,
                          VarnokHandle& h, LogBase* log, const OpenWait* wait) {
  removeTemp();
  m_mode = mode;
  m_inPlace = false;
  m_given = true;
  m_freeAtStart = false;
  setFinal(shown ? shown : "");
  m_finalName = name ? name : "";
  m_folder.takeHandle(folder);
  GetHandleFacts(m_folder.nativeHandle(), &m_folderFacts);
  if (!m_folder.isHandleOpen() || m_finalName.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    logFailure(log, "Failed to create the output file.", m_final);
    removeTemp();
    return false;
  }
  const bool opened = openByKind(h, log, wait);
  m_hasStart = false;
  m_start.held.reset();  // as in open(): the folder given is the one written in
  if (!opened) removeTemp();
  return opened;
}

bool BesideTarget::protectedNode(const NodeFacts& node, LogBase* log) {
  if (!CreatingOpenRefused(m_folder.nativeHandle(), node)) return false;
  SetLastErrorFromErrno(ERROR_ACCESS_DENIED, EACCES);
  fio::logError(log,
                "The output path is another user's file or FIFO in a sticky folder: the system "
                "refuses this process an open for writing there (fs.protected_regular, "
                "fs.protected_fifos).");
  fio::logData(log, "path", m_final);
  fio::logLastWindowsError(log);
  return true;
}

// A regular file's owner, group, mode and attributes, as the write begins:
// what the replacement takes, whatever comes to the name meanwhile. `seen`
// is the node judged as an open would judge it (another user's file in a
// sticky folder is refused); another file found at the name by the look is
// judged itself, so that a name rewritten meanwhile (an ordinary second
// writer) does not make the open look again. False when the look finds
// another kind, or a file an open would be refused.
bool BesideTarget::lookAtFirst(const NodeFacts& seen) {
  if (m_hasStart) return true;
  m_start = TargetStart();
  if (seen.kind != kKindFile || m_fixed || m_mode == Mode::kNoReplace) return true;
  lookAtNode(m_folder, m_finalName.c_str(), m_start);
  if (SameNode(m_start.node, seen)) return true;
  return m_start.node.kind == kKindFile &&
         !CreatingOpenRefused(m_folder.nativeHandle(), m_start.node);
}

bool BesideTarget::openByKind(VarnokHandle& h, LogBase* log, const OpenWait* wait) {
  m_notKept = false;
  m_synced = false;
  m_replaced = NodeFacts();
  if (m_staging) {
    // Only ever a file of this call's own, whatever stands at the name.
    m_kind = 0;
    m_private = true;
    if (folderKeepsEveryName()) {
      SetLastError(ERROR_ACCESS_DENIED);
      logFailure(log, "The folder is append-only: no temporary file is made in it.", m_final);
      return false;
    }
    // A file with no name where the file system makes one: nobody else can
    // reach it by a name, and nothing of it stays when the process dies.
    HANDLE unnamed = CreateUnnamedFileIn(m_folder.nativeHandle(), 0600);
    if (unnamed != INVALID_HANDLE_VALUE) {
      h.adoptNative(unnamed);
      return true;
    }
    logFailure(log, "The folder makes no unnamed temporary file.", m_final);
    return false;
  }
  // A node that changes while it is opened is looked at again.
  for (int look = 0; look < 4; ++look) {
    NodeFacts at;
    GetNodeFactsIn(m_folder.nativeHandle(), m_finalName.c_str(), &at);
    const int kind = at.kind;
    m_kind = kind;
    if (kind != 0 && kind != kKindDirectory && m_mode == Mode::kNoReplace) {
      SetLastError(ERROR_FILE_EXISTS);
      logFailure(log, "The output file already exists.", m_final);
      return false;
    }
    // Another user's file that came to a name free when the call began is
    // never opened: it is renamed over at the commit, as below.
    const bool cameToFree = m_hasStart && m_start.looked && m_start.nameFree && kind == kKindFile;
    if (!cameToFree && protectedNode(at, log)) return false;
    switch (kind) {
      case 0:
      case kKindFile:
      case kKindLink:
        if (!lookAtFirst(at)) {
          if (!OutOfDescriptors(m_start.readError)) continue;
          SetLastErrorFromErrno(ERROR_TOO_MANY_OPEN_FILES, m_start.readError);
          logFailure(log, "Too many files are open to look at the output file.", m_final);
          return false;
        }
        // Content bound for the file the write began with, or for bits of
        // its own, is the owner's only until the commit gives it its mode.
        m_private = m_fixed || m_hasCommitBits || m_start.node.kind == kKindFile;
        return openBeside(h, log);
      case kKindCharDevice:
      case kKindFifo: {
        if (cameSinceStart(at, log)) return false;
        const int opened = openInPlaceIn(kind, h, log, wait);
        if (opened >= 0) return opened == 1;
        break;
      }
      default:
        SetLastError(ERROR_ACCESS_DENIED);
        logFailure(log, kindRefusal(kind), m_final);
        return false;
    }
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  logFailure(log, "The output path kept changing while it was opened.", m_final);
  return false;
}

bool BesideTarget::openBeside(VarnokHandle& h, LogBase* log) {
  const uint32_t bits = m_private ? 0600 : 0666;
  if ((m_kind == 0 || m_kind == kKindFile) && folderKeepsEveryName()) {
    // A temporary file could be neither renamed nor removed there.
    if (m_kind == kKindFile && m_mode != Mode::kNoReplace) return openFileInPlace(h, log);
    if (m_kind == 0) return openNewInPlace(h, bits, log);
  }
  if (m_kind == 0 && m_folders && (!m_hasStart || m_start.nameFree) &&
      m_folders->madeHere(m_folder, m_folderFacts) && openAtName(h, bits))
    return true;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = tempNameFor(m_finalName);
    HANDLE opened = CreateTempFileIn(m_folder.nativeHandle(), name.c_str(), bits);
    if (opened != INVALID_HANDLE_VALUE) {
      h.adoptNative(opened);
      m_tempName = name;
      m_temp = m_dir + name;
      GetHandleFacts(h.nativeHandle(), &m_own);
      return true;
    }
    const uint32_t err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      if (refusedBeside()) return openFileInPlace(h, log);
      logFailure(log, "Failed to create the output file.", m_dir + name);
      return false;
    }
  }
  logFailure(log, "Failed to find a free temporary name beside the output file.", m_final);
  return false;
}

// A folder a tree run made held no node at any name when the call began: a
// file free there is made at its own name, exclusively and never through a
// link, as a creating open would make it (its owner, its mode under the
// umask, the folder's default ACL), with no rename and no temporary name. It
// is this call's own node, so a failure removes it as it would a temporary
// file (removeTemp(), by its identity); a node put at the name meanwhile
// leaves it to the file beside.
bool BesideTarget::openAtName(VarnokHandle& h, uint32_t bits) {
  HANDLE opened = CreateTempFileIn(m_folder.nativeHandle(), m_finalName.c_str(), bits);
  if (opened == INVALID_HANDLE_VALUE) return false;
  h.adoptNative(opened);
  m_tempName = m_finalName;
  m_temp = m_final;
  m_direct = true;
  GetHandleFacts(h.nativeHandle(), &m_own);
  return true;
}

bool BesideTarget::giveOwnBits(VarnokHandle& h, LogBase* log) {
  const bool set = m_fixed           ? SetPermissionBits(h.nativeHandle(), m_fixedBits)
                   : m_hasCommitBits ? SetPermissionBitsAs(h.nativeHandle(), m_commitBits,
                                                           m_bitsOwner, m_bitsGroup)
                                     : true;
  if (!set) logFailure(log, "Failed to give the output file its mode.", m_final);
  return set;
}

// A free name in a folder that keeps every name is created and written where
// it is, as a creating open would.
bool BesideTarget::openNewInPlace(VarnokHandle& h, uint32_t bits, LogBase* log) {
  fio::logInfo(log, "The folder is append-only: the new file is written in place.");
  fio::logData(log, "path", m_final);
  VarnokHandle node;
  node.adoptNative(CreateNewFileIn(m_folder.nativeHandle(), m_finalName.c_str(),
                                   GENERIC_READ | GENERIC_WRITE, 0, bits));
  if (!node.isHandleOpen()) {
    logFailure(log, "Failed to create the output file.", m_final);
    return false;
  }
  if (!giveOwnBits(node, log)) return false;
  h.takeHandle(node);
  m_inPlace = true;
  return true;
}

// What was opened must still be that node, never a file put there since,
// and one the kernel would open for this process.
int BesideTarget::keepInPlace(int kind, VarnokHandle& opened, VarnokHandle& h, LogBase* log) {
  NodeFacts facts;
  if (!GetHandleFacts(opened.nativeHandle(), &facts) || facts.kind != kind) {
    opened.closeHandle();
    return -1;
  }
  if (protectedNode(facts, log)) {
    opened.closeHandle();
    return 0;
  }
  fio::logInfo(log, kind == kKindFifo ? "Writing to the FIFO in place."
                                      : "Writing to the character device in place.");
  fio::logData(log, "path", m_final);
  h.takeHandle(opened);
  m_inPlace = true;
  return 1;
}

// A FIFO or character device is written where it is, as an open for
// writing does (a FIFO once its reader has it open, within the wait),
// never through a link: it cannot be replaced by a file. 1 opened, 0
// failed, -1 the node changed meanwhile.
int BesideTarget::openInPlaceIn(int kind, VarnokHandle& h, LogBase* log, const OpenWait* wait) {
  ReaderWait readerWait(wait, log);
  for (;;) {
    HANDLE opened = OpenNodeIn(m_folder.nativeHandle(), m_finalName.c_str(), GENERIC_WRITE);
    if (opened != INVALID_HANDLE_VALUE) {
      VarnokHandle node;
      node.adoptNative(opened);
      return keepInPlace(kind, node, h, log);
    }
    const uint32_t err = GetLastError();
    if (err == ERROR_PIPE_NOT_CONNECTED && readerWait.pause(m_final)) continue;
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_FILE_NOT_FOUND ||
        err == ERROR_PATH_NOT_FOUND)
      return -1;
    logFailure(log, "Failed to open the output device or FIFO.", m_final);
    return 0;
  }
}

// A file that came to a name free when the call began is never written in
// place: the name was the call's then.
bool BesideTarget::refusedBeside() const {
  const int err = lastErrno();
  return (err == EACCES || err == EPERM) && m_kind == kKindFile && m_mode != Mode::kNoReplace &&
         !m_freeAtStart;
}

namespace {

void logRefusalInPlace(LogBase* log, const char* text, const std::string& path) {
  fio::logInfo(log, text);
  fio::logData(log, "path", path);
  fio::logLastWindowsError(log);
  fio::logInfo(log, "The file is written in place: a failure now cannot keep the old file.");
}

// The file opened in place for writing, shared with nobody: a reader of it
// in this library (a copy onto itself, an archive written over its source)
// refuses the open rather than see it cut.
HANDLE openForWritingInPlace(VarnokHandle& folder, const std::string& name) {
  HANDLE h = OpenFileIn(folder.nativeHandle(), name.c_str(), GENERIC_READ | GENERIC_WRITE, 0);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = OpenFileIn(folder.nativeHandle(), name.c_str(), GENERIC_WRITE, 0);
  return h;
}

}  // namespace

// As an open for writing would: the existing file, cut to nothing. A file of
// fixed bits (a private key) is written in place only once it has them.
bool BesideTarget::openFileInPlace(VarnokHandle& h, LogBase* log) {
  logRefusalInPlace(log, "The folder refuses a new file beside the output file.", m_final);
  VarnokHandle node;
  node.adoptNative(openForWritingInPlace(m_folder, m_finalName));
  if (!node.isHandleOpen()) {
    logFailure(log, "Failed to open the output file in place.", m_final);
    return false;
  }
  NodeFacts facts;
  GetHandleFacts(node.nativeHandle(), &facts);
  if (protectedNode(facts, log)) return false;
  if (m_fixed && !SetPermissionBits(node.nativeHandle(), m_fixedBits)) {
    logFailure(log, "Failed to give the output file its own mode.", m_final);
    return false;
  }
  if (!node.truncateAt(0, log)) return false;
  h.takeHandle(node);
  m_inPlace = true;
  return true;
}

// The rename was refused (another user's file in a sticky folder): the
// complete temporary file's bytes are copied over the file where it is.
bool BesideTarget::copyTempInPlace(LogBase* log) {
  logRefusalInPlace(log, "The folder refuses to replace the output file.", m_final);
  VarnokHandle from, to;
  from.adoptNative(OpenFileIn(m_folder.nativeHandle(), m_tempName.c_str(), GENERIC_READ, 0));
  to.adoptNative(openForWritingInPlace(m_folder, m_finalName));
  if (!from.isHandleOpen() || !to.isHandleOpen()) {
    logFailure(log, "Failed to open the output file in place.", m_final);
    return false;
  }
  NodeFacts facts;
  GetHandleFacts(to.nativeHandle(), &facts);
  if (protectedNode(facts, log)) return false;
  if (m_fixed && !SetPermissionBits(to.nativeHandle(), m_fixedBits)) {
    logFailure(log, "Failed to give the output file its own mode.", m_final);
    return false;
  }
  if (to.truncateAt(0, log) && copyFileBytes(from, to, log) && to.closeHandle()) return true;
  logFailure(log, "Failed to write the output file.", m_final);
  return false;
}

const char* BesideTarget::kindRefusal(int kind) {
  switch (kind) {
    case kKindDirectory:
      return "The output path is a directory.";
    case kKindSocket:
      return "The output path is a socket.";
    case kKindBlockDevice:
      return "The output path is a block device.";
    default:
      return "The output path is not a regular file, FIFO or character device.";
  }
}

// A file made at its name in a folder the run made below its root counts as
// done only while that folder is still the one the run's walk reaches there:
// one moved out of the tree or swapped meanwhile takes none of the run's
// names, and the file goes from it wherever it stands now.
bool BesideTarget::madeFolderStays(LogBase* log) {
  if (!m_folders) return true;
  std::string root = m_root;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string below = m_dir.size() > root.size() ? m_dir.substr(root.size()) : std::string();
  VarnokHandle moved;
  int failed = 0;
  if (m_folders->madeFolderStays(m_folderFacts, below, moved, &failed)) return true;
  if (failed) {
    fio::logError(log, "Failed to reach the folder of the extracted file again.");
    fio::logData(log, "errno", platform::errnoText(failed));
  } else {
    fio::logError(log, "The folder of the extracted file is gone or was moved.");
  }
  fio::logData(log, "path", m_final);
  if (moved.isHandleOpen()) m_folder.takeHandle(moved);
  return false;
}

bool BesideTarget::commit(VarnokHandle& h, LogBase* log) {
  if (m_direct && isActive()) {
    if (!madeFolderStays(log)) {
      discard(h);
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    if (h.isHandleOpen() && !(giveOwnBits(h, log) && giveWriteBits(h, log))) {
      discard(h);
      return false;
    }
    if (h.isHandleOpen() && !h.closeHandle()) {
      logFailure(log, "Failed to write the output file.", m_final);
      removeTemp();
      return false;
    }
    // It has its name already: nothing of it is left to remove.
    m_direct = false;
    m_temp.clear();
    m_tempName.clear();
    m_own = NodeFacts();
    m_folder.closeHandle();
    return true;
  }
  if (m_inPlace) {
    const bool marked = !h.isHandleOpen() || giveWriteBits(h, log);
    m_inPlace = false;
    if (h.closeHandle() && marked) return true;
    if (!marked) return false;
    logFailure(log, "Failed to write the output file.", m_final);
    return false;
  }
  if (!isActive()) return false;
  if (h.isHandleOpen() && !prepareReplacement(h, log)) {
    discard(h);
    return false;
  }
  if (!h.closeHandle()) {
    logFailure(log, "Failed to write the output file.", m_temp);
    removeTemp();
    return false;
  }
  return placeTemp(log);
}

bool BesideTarget::placeTemp(LogBase* log) {
  for (int attempt = 0;; ++attempt) {
    if (ReplaceNodeIn(m_folder.nativeHandle(), m_tempName.c_str(), m_finalName.c_str(), m_replaced,
                      m_own)) {
      if (m_notKept) {
        fio::logInfo(log,
                     "The replaced file's owner, group or an extended attribute is not kept "
                     "(the process may not set it).");
        fio::logData(log, "path", m_final);
      }
      if (m_heldFolder) logFolderMoved(log);
      m_tempName.clear();
      removeTemp();
      return true;
    }
    const uint32_t err = GetLastError();
    const bool changed =
        err == ERROR_FILE_INVALID || (err == ERROR_FILE_EXISTS && m_mode != Mode::kNoReplace);
    if (changed && attempt < kLooks && prepareAgain(log)) continue;
    bool copied = false;
    if (changed) {
      SetLastError(ERROR_FILE_INVALID);
      logFailure(log, "The output path changed while the file was written; it is not replaced.",
                 m_final);
    } else {
      copied = refusedBeside() && copyTempInPlace(log);
      if (!copied) logFailure(log, "Failed to move the output file into place.", m_final);
    }
    removeTemp();
    return copied;
  }
}

bool BesideTarget::prepareAgain(LogBase* log) {
  VarnokHandle h;
  h.adoptNative(OpenFileIn(m_folder.nativeHandle(), m_tempName.c_str(), GENERIC_READ, 0));
  NodeFacts facts;
  if (!h.isHandleOpen() || !GetHandleFacts(h.nativeHandle(), &facts) || !SameNode(facts, m_own))
    return false;
  return prepareReplacement(h, log) && h.closeHandle();
}

// The look at what the rename replaces, and what the temporary file takes:
// the owner, group and attributes of the file at the name when the write
// began (not for a file of fixed bits, which stays the writer's own, nor for
// a name that was free then, which keeps what its creating open gave), its
// mode or the newer one of that file or of an honest rewrite of it, with no
// setuid or setgid bit that would change hands; and its bytes go to disk
// before the rename (unless `sync` is false: a tree writer syncs all its
// files at once). A look again, at a node that came meanwhile, sets all of
// it anew.
bool BesideTarget::prepareReplacement(VarnokHandle& h, LogBase* log, bool sync) {
  // A file that replaces one goes to disk first, and what it takes from the
  // name is looked at after the sync, just before the rename: a chmod or
  // chown its owner made during a long sync holds.
  NodeFacts before;
  if (sync && !m_synced && m_mode != Mode::kNoReplace &&
      GetNodeFactsIn(m_folder.nativeHandle(), m_finalName.c_str(), &before) && before.kind != 0) {
    if (!FlushFileBuffers(h.nativeHandle())) {
      logFailure(log, "Failed to write the output file to disk.", m_temp);
      return false;
    }
    m_synced = true;
  }
  m_replaced = NodeFacts();
  if (m_mode != Mode::kNoReplace &&
      !GetNodeFactsIn(m_folder.nativeHandle(), m_finalName.c_str(), &m_replaced) &&
      GetLastError() != ERROR_FILE_NOT_FOUND) {
    logFailure(log, "Failed to look at the file the output replaces.", m_final);
    return false;
  }
  const int kind = m_replaced.kind;
  const bool ownBits = m_fixed || m_hasCommitBits;
  // A link that came to the name is a later node like any other: the rename
  // replaces the link itself, and it gives nothing.
  if (kind != 0 && kind != kKindFile && kind != kKindLink) {
    // A node of another kind came where a file stood.
    SetLastError(ERROR_FILE_INVALID);
    logFailure(log, "The output path changed while the file was written; it is not replaced.",
               m_final);
    return false;
  }
  // A later file at a name that was free when the call began is replaced
  // itself, as the kernel lets this process rename over it: open(2) then
  // would have made the name this call's, and the rename writes nothing
  // into that file.
  const bool freeAtStart = m_freeAtStart;
  if (kind == kKindFile && !freeAtStart && protectedNode(m_replaced, log)) return false;
  const bool takeOver = m_start.node.kind == kKindFile && !m_fixed;
  if ((takeOver || OutOfDescriptors(m_start.readError)) && !giveStartAttributes(h, log))
    return false;
  if (ownBits &&
      !(m_fixed ? SetPermissionBits(h.nativeHandle(), m_fixedBits)
                : SetPermissionBitsAs(h.nativeHandle(), m_commitBits, m_bitsOwner, m_bitsGroup))) {
    logFailure(log, "Failed to give the output file its mode.", m_temp);
    return false;
  }
  if (!giveWriteBits(h, log)) return false;
  // Without the sync a crash soon after the rename can leave the name with
  // neither the old bytes nor the new (a node that came since the look above).
  if (sync && kind != 0 && !m_synced) {
    if (!FlushFileBuffers(h.nativeHandle())) {
      logFailure(log, "Failed to write the output file to disk.", m_temp);
      return false;
    }
    m_synced = true;
  }
  return true;
}

// The owner, group and attributes of the file the write began with, and
// the mode of that file or of an honest rewrite of it now at the name (its
// owner's, with no other name): a node another user put there, or a hard
// link to another file, gives nothing, so that its placer never owns or
// opens the new content. A later file gives only the bits the first one has
// too: the kernel does not say who put it there, and a member of a folder's
// group may rename another of the owner's files (a wider one) over the name.
bool BesideTarget::giveStartAttributes(VarnokHandle& h, LogBase* log) {
  const NodeFacts& start = m_start.node;
  const bool same = m_replaced.kind == kKindFile && SameNode(m_replaced, start);
  const bool later = m_replaced.kind == kKindFile && !same && m_replaced.owner == start.owner &&
                     m_replaced.links <= 1;
  NodeFacts given = same ? m_replaced : start;
  if (later) given.mode = start.mode & (m_replaced.mode | ~07777u);
  // The file itself gives its attributes as they are now, as its mode: an
  // ACL its owner changed meanwhile (an access taken away) holds.
  TargetStart now;
  if (same) lookAtNode(m_folder, m_finalName.c_str(), now);
  const TargetStart& from =
      same && now.node.kind == kKindFile && SameNode(now.node, start) ? now : m_start;
  if (OutOfDescriptors(from.readError)) {
    // A lack of descriptors is no refusal: the replacement would lose the
    // old file's ACL and attributes while the call said done.
    SetLastErrorFromErrno(ERROR_TOO_MANY_OPEN_FILES, from.readError);
    logFailure(log, "Too many files are open to read the replaced file's attributes.", m_final);
    return false;
  }
  bool allKept = true;
  if (!GiveOwnerAndAttributes(given, from.attributes, h.nativeHandle(), &allKept)) {
    logFailure(log, "Failed to give the output file the replaced file's attributes.", m_temp);
    return false;
  }
  m_notKept = !allKept || from.readError != 0;
  if (from.readError) {
    fio::logInfo(log, "The replaced file's extended attributes could not be read.");
    fio::logData(log, "path", m_final);
    fio::logData(log, "errno", errnoText(from.readError));
  }
  // S_ISUID and S_ISGID stay only with the owner and group they belonged to.
  const NodeFacts& bits = same || later ? m_replaced : start;
  if (!m_hasCommitBits &&
      !SetPermissionBitsAs(h.nativeHandle(), given.mode, bits.owner, bits.group)) {
    logFailure(log, "Failed to give the output file its mode.", m_temp);
    return false;
  }
  return true;
}

bool BesideTarget::ready(VarnokHandle& h, LogBase* log) {
  if (m_direct) return !h.isHandleOpen() || (giveOwnBits(h, log) && giveWriteBits(h, log));
  if (m_inPlace) return !h.isHandleOpen() || giveWriteBits(h, log);
  return !isActive() || !h.isHandleOpen() || prepareReplacement(h, log, false);
}

bool BesideTarget::giveWriteBits(VarnokHandle& h, LogBase* log) {
  if (m_writeBits == kAsGiven) return true;
  NodeFacts facts;
  if (!GetHandleFacts(h.nativeHandle(), &facts)) {
    logFailure(log, "Failed to look at the output file.", m_inPlace ? m_final : m_temp);
    return false;
  }
  const uint32_t bits = facts.mode & 07777;
  const uint32_t wanted = m_writeBits == kNoWrite ? bits & ~0222u : bits | 0200u;
  if (facts.kind != kKindFile || wanted == bits || SetPermissionBits(h.nativeHandle(), wanted))
    return true;
  logFailure(log, "Failed to set file attributes", m_inPlace ? m_final : m_temp);
  return false;
}

bool BesideTarget::park(VarnokHandle& h, LogBase* log) {
  if (!h.closeHandle()) {
    logFailure(log, "Failed to write the output file.", m_inPlace ? m_final : m_temp);
    return false;
  }
  m_folder.closeHandle();
  return true;
}

// The folder of a file opened by its path, opened again by that path, and
// only while the path still reaches the folder open() reached: not another
// folder, nor that one moved and reached through a link put in its place
// (the system names it otherwise now, or its name is a link that was none),
// which may still have its temporary file removed.
bool BesideTarget::resume(bool toCommit) {
  if (m_given) return m_folder.isHandleOpen();
  if (m_heldFolder) return m_folder.isHandleOpen() || m_heldFolder->duplicateInto(m_folder);
  // A tree writer holding its root reaches the folder again by its own walk
  // from that root, which refuses links below it: the folder found is the
  // one written in when it is the same node, wherever the root stands now.
  const bool walked = m_folders && m_folders->holdsRoot();
  const std::string folder = folderPath();
  PathFacts named;
  if (toCommit && !walked && !m_folderWasLink && GetPathFacts(folder.c_str(), false, &named) &&
      named.kind == kKindLink)
    return false;
  // A temporary file to remove is found by the path too: only its folder's
  // identity matters then.
  std::string path;
  NodeFacts now;
  openFolder(m_folder, toCommit, &path, &now);
  if (m_folder.isHandleOpen() && (now.kind != 0 || GetHandleFacts(m_folder.nativeHandle(), &now)) &&
      SameNode(now, m_folderFacts) &&
      (!toCommit || walked ||
       (path.empty() && !GetFinalPathNameByHandle(m_folder.nativeHandle(), path)) ||
       path == m_folderPath))
    return true;
  // Another folder stands where the one written in stood: gone, not failed
  // (an open that failed keeps its error).
  const bool reached = m_folder.isHandleOpen();
  m_folder.closeHandle();
  if (reached) SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}

void BesideTarget::discard(VarnokHandle& h) {
  h.closeHandle();
  m_inPlace = false;
  m_direct = false;
  removeTemp();
}

bool BesideTarget::keepUnlessTargetExists(VarnokHandle& h) {
  if (m_direct && isActive()) {
    LogNull quiet;
    return commit(h, &quiet);
  }
  h.closeHandle();
  m_inPlace = false;
  if (!isActive()) return false;
  const bool kept =
      RenameInFolder(m_folder.nativeHandle(), m_tempName.c_str(), m_finalName.c_str(), true);
  if (kept) m_tempName.clear();
  removeTemp();
  return kept;
}

BesideFile::BesideFile(const char* target, LogBase& log, BesideTarget::Mode mode,
                       const OpenWait* wait)
    : m_log(log) {
  m_out.reset(OutputFile::createNewFile(target, &log, mode, wait));
}

BesideFile::~BesideFile() = default;

bool BesideFile::commit(bool ok) {
  if (!m_out) return false;
  return m_out->commitOutputFile(ok, &m_log);
}

bool copyFileBytes(VarnokHandle& from, VarnokHandle& to, LogBase* log) {
  for (;;) {
    uint64_t n = 0;
    if (!CopyFileRange(from.nativeHandle(), to.nativeHandle(), uint64_t{1} << 30, &n)) {
      if (GetLastError() == ERROR_NOT_SUPPORTED) break;
      fio::logError(log, "Failed to copy the file's bytes.");
      fio::logLastWindowsError(log);
      return false;
    }
    if (n == 0) return true;
  }
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    uint32_t got = 0;
    bool eof = false;
    if (!from.readBytes(buf.data(), static_cast<uint32_t>(buf.size()), &got, &eof, log))
      return false;
    if (got == 0) return true;
    if (!to.writeFileBytes(buf.data(), got, nullptr, log)) return false;
  }
}

namespace {

bool writeBeside(const std::string& p, const void* header, uint32_t headerLen, const void* data,
                 uint64_t dataLen, BesideTarget::Mode mode, LogBase* log, const OpenWait* wait,
                 uint32_t fixedBits, const TargetStart* start = nullptr) {
  BesideTarget target;
  if (fixedBits != 0) target.setFixedBits(fixedBits);
  if (start) target.setStart(*start);
  VarnokHandle h;
  if (!target.open(p.c_str(), mode, h, log, wait)) return false;
  bool ok = true;
  if (header && headerLen > 0 && !h.writeFileBytes(header, headerLen, nullptr, log)) {
    fio::logError(log, "Failed to write header");
    ok = false;
  }
  if (ok && data && dataLen > 0 && !h.writeFileBytes(data, dataLen, nullptr, log)) {
    fio::logData(log, "filename", p);
    fio::logError(log, "Failed to write complete file (1)");
    ok = false;
  }
  if (!ok) {
    target.discard(h);
    return false;
  }
  return target.commit(h, log);
}

}  // namespace

bool writeWholeFileBeside(const char* path, const void* header, uint32_t headerLen,
                          const void* data, uint64_t dataLen, BesideTarget::Mode mode, LogBase* log,
                          const OpenWait* wait, uint32_t fixedBits, const TargetStart* start) {
  std::string p = pathtext::sanitizeWindowsPath(pathtext::toNative(path ? path : ""), true);
  return writeBeside(p, header, headerLen, data, dataLen, mode, log, wait, fixedBits, start);
}

bool writeNativeFileBeside(const std::string& path, const void* data, uint64_t n,
                           BesideTarget::Mode mode, LogBase* log, uint32_t fixedBits) {
  return writeBeside(path, nullptr, 0, data, n, mode, log, nullptr, fixedBits);
}

}  // namespace varnok
