#include "fileio/tree_folders.h"

#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "fileio/path_text.h"
#include "platform/win_error.h"
#include "platform/win_file.h"

namespace varnok {

using namespace platform;

namespace {

// A sixteenth of the descriptors the process may open, between 4 and 256:
// 64 under the usual limit of 1024, room for a chain 24 folders deep and its
// neighbours.
size_t keptFolders() {
  struct rlimit limit {};
  const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  const rlim_t share = soft == RLIM_INFINITY ? 256 : soft / 16;
  return share < 4 ? 4 : share > 256 ? 256 : static_cast<size_t>(share);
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

// Keeps a copy of `h`, a folder just entered; when as many are kept as may
// be, the one reached longest ago goes first.
const TreeFolders::Folder* TreeFolders::keep(const std::string& key, const VarnokHandle& h) {
  std::string at;
  VarnokHandle copy;
  if (!GetFinalPathNameByHandle(h.nativeHandle(), at) || !h.duplicateInto(copy)) return nullptr;
  if (m_folders.size() >= m_most && !m_folders.count(key)) {
    auto oldest = m_folders.begin();
    for (auto it = m_folders.begin(); it != m_folders.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    if (oldest != m_folders.end()) m_folders.erase(oldest);
  }
  Folder& f = m_folders[key];
  f.handle.takeHandle(copy);
  f.at = std::move(at);
  f.used = ++m_clock;
  return &f;
}

bool TreeFolders::open(const std::string& root, const std::string& below, VarnokHandle& into,
                       std::string* at) {
  into.closeHandle();
  if (at) at->clear();
  // A ".." would leave the folders walked: no tree writer's name has one.
  const std::vector<std::string> names = pathtext::pathNames(below);
  if (std::find(names.begin(), names.end(), "..") != names.end()) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_most) m_most = keptFolders();
  if (root != m_root) {
    m_folders.clear();
    m_root = root;
  }
  // The keys of the folders on the way: keys[i] names the first i names.
  std::vector<std::string> keys(names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) keys[i + 1] = keys[i] + (i ? "/" : "") + names[i];
  size_t depth = names.size() + 1;
  const Folder* from = nullptr;
  while (depth > 0 && !(from = inPlace(keys[depth - 1]))) --depth;
  VarnokHandle cur;
  if (from) {
    if (!from->handle.duplicateInto(cur)) return false;
  } else {
    cur.adoptNative(OpenFolder(root.c_str()));
    if (!cur.isHandleOpen()) return false;
    from = keep(keys[0], cur);
    depth = 1;
  }
  for (size_t i = depth - 1; i < names.size(); ++i) {
    VarnokHandle next;
    next.adoptNative(OpenFolderIn(cur.nativeHandle(), names[i].c_str(), false));
    if (!next.isHandleOpen()) {
      // The refusal's error outlives the close.
      const uint32_t err = GetLastError();
      const int cause = lastErrno();
      cur.closeHandle();
      SetLastErrorFromErrno(err, cause);
      return false;
    }
    from = keep(keys[i + 1], next);
    cur.takeHandle(next);
  }
  if (at && from) *at = from->at;
  into.takeHandle(cur);
  return true;
}

}  // namespace varnok
