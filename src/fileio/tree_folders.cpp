#include "fileio/tree_folders.h"

#include <algorithm>
#include <vector>

#include "fileio/path_text.h"
#include "platform/win_error.h"
#include "platform/win_file.h"

namespace varnok {

using namespace platform;

namespace {

// A sixteenth of the descriptors the process may still open when the run
// begins, between 1 and 256: about 64 under the usual limit of 1024, room
// for a chain 24 folders deep and its neighbours. Counted from what is left,
// not from the limit, so that descriptors held elsewhere in the process
// leave the run's own opens their room.
size_t keptFolders() {
  constexpr size_t kMost = 256;
  const size_t share = DescriptorsLeft(kMost * 16) / 16;
  return share < 1 ? 1 : share > kMost ? kMost : share;
}

}  // namespace

const TreeFolders::Folder* TreeFolders::inPlace(const std::string& key) {
  auto it = m_folders.find(key);
  if (it == m_folders.end()) return nullptr;
  std::string now;
  if (GetFinalPathNameByHandle(it->second.handle.nativeHandle(), now) && now == it->second.at) {
    it->second.used = ++m_clock;
    return &it->second;
  }
  m_folders.erase(it);
  return nullptr;
}

// Keeps a copy of `h`, a folder just entered that the system names `at`
// (read here when empty); when as many are kept as may be, the one reached
// longest ago goes first.
const TreeFolders::Folder* TreeFolders::keep(const std::string& key, const VarnokHandle& h,
                                             std::string at) {
  VarnokHandle copy;
  if ((at.empty() && !GetFinalPathNameByHandle(h.nativeHandle(), at)) || !h.duplicateInto(copy))
    return nullptr;
  if (m_folders.size() >= m_most && !m_folders.count(key)) {
    auto oldest = m_folders.begin();
    for (auto it = m_folders.begin(); it != m_folders.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    if (oldest != m_folders.end()) m_folders.erase(oldest);
  }
  Folder& f = m_folders[key];
  f.facts = NodeFacts();
  GetHandleFacts(copy.nativeHandle(), &f.facts);
  f.handle.takeHandle(copy);
  f.at = std::move(at);
  f.used = ++m_clock;
  return &f;
}

bool TreeFolders::open(const std::string& root, const std::string& below, VarnokHandle& into,
                       std::string* at, NodeFacts* facts) {
  into.closeHandle();
  if (at) at->clear();
  if (facts) *facts = NodeFacts();
  // A ".." would leave the folders walked: no tree writer's name has one.
  const std::vector<std::string> names = pathtext::pathNames(below);
  if (std::find(names.begin(), names.end(), "..") != names.end()) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_most) m_most = keptFolders();
  // A held root is the run's root whatever text names it now.
  if (root != m_root && !m_heldRoot.isHandleOpen()) {
    m_folders.clear();
    m_root = root;
  }
  // The keys of the folders on the way: keys[i] names the first i names.
  std::vector<std::string> keys(names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) keys[i + 1] = keys[i] + (i ? "/" : "") + names[i];
  // A folder moved while the walk went through it is walked again from where
  // it now stands; one that keeps moving is not entered.
  for (int walks = 0; walks < 3; ++walks) {
    const Walk w = walk(root, names, keys, into, at, facts);
    if (w != Walk::kMoved) return w == Walk::kEntered;
  }
  SetLastError(ERROR_DIRECTORY);
  return false;
}

// Whether the folder `h` holds is one the run refused (m_lock held); the
// last error then says so.
bool TreeFolders::refusedHere(const VarnokHandle& h) {
  if (m_refused.empty()) return false;
  NodeFacts facts;
  if (!GetHandleFacts(h.nativeHandle(), &facts) ||
      !m_refused.count(std::make_pair(facts.device, facts.fileNumber)))
    return false;
  SetLastError(ERROR_ACCESS_DENIED);
  return true;
}

// Each folder entered is kept only where the system names it inside the
// folder it was entered from, as that one is named: a folder moved out of
// the tree between two steps of the walk (its descriptor then leads outside
// the root) is never kept, nor anything entered through it.
TreeFolders::Walk TreeFolders::walk(const std::string& root, const std::vector<std::string>& names,
                                    const std::vector<std::string>& keys, VarnokHandle& into,
                                    std::string* at, NodeFacts* facts) {
  // A held root is the run's root wherever it stands now: a file of its own
  // needs no look at where the system names it.
  if (names.empty() && m_heldRoot.isHandleOpen()) {
    if (!m_heldRoot.duplicateInto(into)) return Walk::kRefused;
    auto kept = m_folders.find(keys[0]);
    if (at && kept != m_folders.end()) *at = kept->second.at;
    if (facts) *facts = m_heldRootFacts;
    return Walk::kEntered;
  }
  size_t depth = names.size() + 1;
  const Folder* from = nullptr;
  while (depth > 0 && !(from = inPlace(keys[depth - 1]))) --depth;
  VarnokHandle cur;
  std::string curAt;  // where the system names `cur`; empty when unknown (nothing kept below)
  if (from) {
    if (!from->handle.duplicateInto(cur)) return Walk::kRefused;
    curAt = from->at;
  } else {
    if (m_heldRoot.isHandleOpen()) {
      if (!m_heldRoot.duplicateInto(cur)) return Walk::kRefused;
    } else {
      cur.adoptNative(OpenFolder(root.c_str()));
      // A root the run made after its start is held from its first open on.
      if (cur.isHandleOpen() && m_holdRoot) {
        if (!cur.duplicateInto(m_heldRoot)) return Walk::kRefused;
        GetHandleFacts(m_heldRoot.nativeHandle(), &m_heldRootFacts);
      }
    }
    if (!cur.isHandleOpen() || refusedHere(cur)) return Walk::kRefused;
    from = keep(keys[0], cur);
    if (from) curAt = from->at;
    depth = 1;
  }
  for (size_t i = depth - 1; i < names.size(); ++i) {
    VarnokHandle next;
    next.adoptNative(OpenFolderIn(cur.nativeHandle(), names[i].c_str(), false));
    if (next.isHandleOpen() && refusedHere(next)) next.closeHandle();
    if (!next.isHandleOpen()) {
      // The refusal's error outlives the close.
      const uint32_t err = GetLastError();
      const int cause = lastErrno();
      cur.closeHandle();
      SetLastErrorFromErrno(err, cause);
      return Walk::kRefused;
    }
    std::string nextAt;
    from = nullptr;
    if (!curAt.empty() && GetFinalPathNameByHandle(next.nativeHandle(), nextAt)) {
      const size_t slash = nextAt.rfind('/');
      const std::string inside = slash == std::string::npos ? std::string()
                                 : slash == 0               ? std::string("/")
                                                            : nextAt.substr(0, slash);
      if (inside != curAt) return Walk::kMoved;
      from = keep(keys[i + 1], next, nextAt);
    }
    curAt = from ? from->at : std::string();
    cur.takeHandle(next);
  }
  if (at && from) *at = from->at;
  if (facts && from) *facts = from->facts;
  into.takeHandle(cur);
  return Walk::kEntered;
}

bool TreeFolders::holdRoot(const std::string& root) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_folders.clear();
  m_madeHeld.clear();
  m_heldRoot.closeHandle();
  m_root = root;
  m_holdRoot = true;
  m_heldRoot.adoptNative(OpenFolder(root.empty() ? "." : root.c_str()));
  m_heldRootFacts = NodeFacts();
  if (m_heldRoot.isHandleOpen()) GetHandleFacts(m_heldRoot.nativeHandle(), &m_heldRootFacts);
  return m_heldRoot.isHandleOpen();
}

void TreeFolders::refuseNode(const NodeFacts& node) {
  if (node.kind == 0) return;
  std::lock_guard<std::mutex> hold(m_lock);
  m_refused.emplace(node.device, node.fileNumber);
}

bool TreeFolders::refused(const NodeFacts& node) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_refused.count(std::make_pair(node.device, node.fileNumber)) != 0;
}

void TreeFolders::holdMadeRoot(const VarnokHandle& made) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_holdRoot || m_heldRoot.isHandleOpen() || !made.duplicateInto(m_heldRoot)) return;
  m_folders.clear();
  m_heldRootFacts = NodeFacts();
  GetHandleFacts(m_heldRoot.nativeHandle(), &m_heldRootFacts);
}

bool TreeFolders::setFolderTimes(const std::string& root, const std::string& below,
                                 uint64_t lastAccess, uint64_t lastWrite) {
  std::vector<std::string> names = pathtext::pathNames(below);
  if (names.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::string name = names.back();
  names.pop_back();
  if (name == "..") {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  std::string above;
  for (const std::string& n : names) above += (above.empty() ? "" : "/") + n;
  VarnokHandle folder;
  return open(root, above, folder) &&
         SetFileTimeIn(folder.nativeHandle(), name.c_str(), &lastAccess, &lastWrite);
}

void TreeFolders::noteMade(const NodeFacts& folder) {
  if (folder.kind != kKindDirectory) return;
  std::lock_guard<std::mutex> hold(m_lock);
  m_made.emplace(folder.device, folder.fileNumber);
}

bool TreeFolders::madeHere(const VarnokHandle& handle, const NodeFacts& folder) {
  if (folder.kind != kKindDirectory) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  const auto key = std::make_pair(folder.device, folder.fileNumber);
  if (!m_heldRoot.isHandleOpen() || !m_made.count(key)) return false;
  ++m_opens;
  if (SameNode(folder, m_heldRootFacts)) return true;
  if (m_madeHeld.count(key)) return true;
  // No floor here: past the share, a made folder's files go beside their
  // names, which needs no descriptor held.
  if (!m_mostMade) m_mostMade = std::min<size_t>(256, DescriptorsLeft(256 * 16) / 16) + 1;
  if (m_madeHeld.size() + 1 >= m_mostMade) return false;
  MadeFolder& made = m_madeHeld[key];
  if (handle.duplicateInto(made.handle)) return true;
  m_madeHeld.erase(key);
  return false;
}

bool TreeFolders::madeFolderStays(const NodeFacts& folder, const std::string& below,
                                  VarnokHandle& moved, int* failed) {
  moved.closeHandle();
  if (failed) *failed = 0;
  const auto key = std::make_pair(folder.device, folder.fileNumber);
  std::string root;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    root = m_root;
    if (m_heldRoot.isHandleOpen() && SameNode(folder, m_heldRootFacts)) return true;
    auto it = m_madeHeld.find(key);
    if (it == m_madeHeld.end()) return true;
    // A file opened since the last look may have been placed after it.
    if (it->second.judgedAt == m_opens + 1) {
      if (!it->second.stays) it->second.handle.duplicateInto(moved);
      return it->second.stays;
    }
  }
  VarnokHandle now;
  NodeFacts nowFacts;
  const bool reached = open(root, below, now, nullptr, &nowFacts) &&
                       (nowFacts.kind != 0 || GetHandleFacts(now.nativeHandle(), &nowFacts));
  if (!reached && lookFailedShort(lastErrno())) {
    if (failed) *failed = lastErrno();
    return false;
  }
  const bool stays = reached && SameNode(nowFacts, folder);
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_madeHeld.find(key);
  if (it == m_madeHeld.end()) return stays;
  it->second.stays = stays;
  it->second.judgedAt = m_opens + 1;
  if (!stays) it->second.handle.duplicateInto(moved);
  return stays;
}

bool TreeFolders::holdsRoot() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_heldRoot.isHandleOpen();
}

bool TreeFolders::keepsEveryName(const VarnokHandle& folder, const NodeFacts& facts) {
  if (facts.kind == 0) return FolderKeepsEveryName(folder.nativeHandle());
  std::lock_guard<std::mutex> hold(m_lock);
  const auto key = std::make_pair(facts.device, facts.fileNumber);
  auto it = m_keepsEveryName.find(key);
  if (it == m_keepsEveryName.end())
    it = m_keepsEveryName.emplace(key, FolderKeepsEveryName(folder.nativeHandle())).first;
  return it->second;
}

}  // namespace varnok
