#include "fileio/cls_dir_tree.h"

#include <new>

#include "core/log_base.h"
#include "fileio/file_sys.h"
#include "fileio/path_text.h"

namespace varnok {

namespace {

bool isDotName(const char* name) {
  return (name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && name[2] == 0);
}

}  // namespace

class ClsDirTree::PathFrame {
 public:
  PathFrame(ClsDirTree& tree, const char* name) : m_ctx(&tree, name) {}

 private:
  LogContextExitor m_ctx;
};

ClsDirTree::ClsDirTree() {
  FileSys::getFullPath(XString("."), m_baseDir);
}

ClsDirTree::~ClsDirTree() {
  if (!isValidObject()) return;
  m_search.close();
  m_queue.clear();
}

ClsDirTree* ClsDirTree::createNewCls() {
  return new (std::nothrow) ClsDirTree();
}

void ClsDirTree::get_BaseDir(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_baseDir);
}

void ClsDirTree::put_BaseDir(XString& dir) {
  CritSecExitor lock(this);
  // The folder the kernel reaches by the path: ".." after a link goes up
  // from where the link leads.
  XString full;
  FileSys::getPathFromCurrentDir(dir, full);
  m_baseDir.copyFromX(full);
}

bool ClsDirTree::BeginIterate() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "BeginIterate");
  m_log.logDataX("baseDir", m_baseDir);
  bool ok = beginIterate(m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsDirTree::AdvancePosition() {
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "AdvancePosition");
  logVersion(m_log);
  return advancePosition(m_log);
}

bool ClsDirTree::beginIterate(LogBase& log) {
  m_doneIterating = true;
  if (m_baseDir.isEmpty()) FileSys::getFullPath(XString("."), m_baseDir);
  m_search.close();
  m_searchOpen = false;
  m_queue.clear();
  m_queue.push(m_baseDir.getUtf8());
  m_doneIterating = false;
  return advancePosition(log);
}

bool ClsDirTree::takeCurrentEntry() {
  const char* name = m_search.nameUtf8();
  if (isDotName(name)) return false;
  if (m_search.isDirectory() && m_recurse) {
    XString sub;
    FileSys::combinePaths(m_currentDir, XString(name), sub);
    m_queue.push(sub.getUtf8());
  }
  return true;
}

bool ClsDirTree::advancePosition(LogBase& log) {
  for (;;) {
    if (m_doneIterating) return false;
    if (m_searchOpen) {
      while (m_search.nextEntry(log)) {
        if (takeCurrentEntry()) return true;
      }
      m_search.close();
      m_searchOpen = false;
      continue;
    }
    std::string dir;
    if (!m_queue.next(dir, log)) {
      m_doneIterating = true;
      return false;
    }
    m_currentDir.setFromUtf8(dir.c_str());
    XString spec;
    findSpec(m_currentDir, "*.*", spec);
    // A directory that cannot be searched is passed over; the search logged why.
    if (!m_search.startSearch(spec, log)) continue;
    m_searchOpen = true;
    if (takeCurrentEntry()) return true;
  }
}

bool ClsDirTree::get_IsDirectory() {
  CritSecExitor lock(this);
  return !m_doneIterating && m_search.isDirectory();
}

int64_t ClsDirTree::get_FileSize64() {
  CritSecExitor lock(this);
  return m_doneIterating ? 0 : static_cast<int64_t>(m_search.getSize64());
}

int ClsDirTree::get_FileSize32() {
  int64_t n = get_FileSize64();
  return n > 0x7FFFFFFF ? 0 : static_cast<int>(n);
}

void ClsDirTree::currentFullPath(XString& out) {
  XString name;
  m_search.getName(name);
  FileSys::combinePaths(m_currentDir, name, out);
}

void ClsDirTree::get_FullPath(XString& out) {
  CritSecExitor lock(this);
  PathFrame frame(*this, "FullPath");
  out.clear();
  if (!m_doneIterating) currentFullPath(out);
}

void ClsDirTree::get_FullUncPath(XString& out) {
  CritSecExitor lock(this);
  PathFrame frame(*this, "FullUncPath");
  out.clear();
  if (m_doneIterating) return;
  XString full;
  currentFullPath(full);
  FileSys::buildLongPath(full, out, nullptr);
}

void ClsDirTree::get_RelativePath(XString& out) {
  CritSecExitor lock(this);
  PathFrame frame(*this, "RelativePath");
  out.clear();
  if (m_doneIterating) return;
  std::string dir = m_currentDir.getUtf8();
  const std::string base = m_baseDir.getUtf8();
  // The walk's directories all begin with BaseDir; only that leading part
  // is removed.
  if (!base.empty() && dir.compare(0, base.size(), base) == 0) dir.erase(0, base.size());
  if (!dir.empty() && pathtext::isSep(dir[0])) dir.erase(0, 1);
  XString name;
  m_search.getName(name);
  FileSys::combineDirAndFilename(XString(dir.c_str()), name, out);
}

}  // namespace varnok
