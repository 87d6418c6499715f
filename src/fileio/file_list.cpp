/*
 * Lists directories by running searches from a queue and turning the hits that pass the filters
 * into owned entries. The base directory is queued first; in each directory a search for the
 * pattern finds its matches, and with recursion on a second search for "*" finds the
 * subdirectories to queue. Both hand hits to addEntry, where true also covers a filtered-out hit
 * and false ends the walk. Pattern and options must be set before the walk; the entries are then
 * read through one cursor that the getters share. The free functions wrap a one-level walk and
 * sort its paths.
 */
#include "fileio/file_list.h"

#include <new>
#include <string>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "fileio/dir_walk_queue.h"
#include "fileio/file_sys.h"
#include "fileio/find_file.h"
#include "fileio/log_util.h"
#include "fileio/path_text.h"
#include "platform/win_error.h"

namespace varnok {

namespace {

constexpr uint32_t kOffline = 0x1000;

bool isDotName(const char* name) {
  return std::string(name) == "." || std::string(name) == "..";
}

// The text from the last "." on, or empty.
std::string extensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

// The current directory becomes the base, but m_baseDirSet stays false: addFilesMax then reads the
// current directory afresh, and addEntry cuts nothing off, so relativePath holds the full path.
_vnFileList2::_vnFileList2() {
  FileSys::getCurrentDir(m_baseDir);
}

void _vnFileList2::setBaseDir(const XString& dir) {
  m_baseDir.setFromUtf8(pathtext::toNative(const_cast<XString&>(dir).getUtf8()).c_str());
  m_baseDirSet = true;
}

// The cursor stops at m_entries.size(), so further calls at the end keep returning false. If
// another addFiles call appends entries after that, the cursor stands on the first of them.
bool _vnFileList2::next() {
  if (m_current < m_entries.size()) ++m_current;
  return hasCurrent();
}

// With no current entry the getters give an empty string, false or 0 instead of failing;
// hasCurrent tells that apart from an entry that has such a value.
void _vnFileList2::getFileName(XString& out) const {
  out.clear();
  if (const WindowsFile* f = current()) out.copyFromX(f->name);
}

void _vnFileList2::getRelativePath(XString& out) const {
  out.clear();
  if (const WindowsFile* f = current()) out.copyFromX(f->relativePath);
}

void _vnFileList2::getFullPath(XString& out) const {
  out.clear();
  if (const WindowsFile* f = current()) out.copyFromX(f->fullPath);
}

bool _vnFileList2::isDirectory() const {
  const WindowsFile* f = current();
  return f && (f->attributes & platform::FILE_ATTRIBUTE_DIRECTORY);
}

uint64_t _vnFileList2::getSize64() const {
  const WindowsFile* f = current();
  return f ? f->size : 0;
}

bool _vnFileList2::addFiles(const FileMatchingSpec& matchSpec, const ExtPtrArray* excludedDirs,
                            ProgressMonitor* pm, LogBase& log) {
  return addFilesMax(matchSpec, excludedDirs, pm, log);
}

bool _vnFileList2::addFilesMax(const FileMatchingSpec& matchSpec, const ExtPtrArray* excludedDirs,
                               ProgressMonitor* pm, LogBase& log) {
  LogContextExitor ctx(log, "addFilesMax");
  if (pattern.isEmpty()) pattern.setFromUtf8("*.*");
  // The extension check is on only when the pattern's extension has no wildcard. "*.txt" gives
  // ".txt"; "*.*" gives ".*" and "data*" gives nothing, and both leave m_extension empty, which
  // turns the check off.
  std::string ext = extensionOf(pattern.getUtf8());
  m_extension.setFromUtf8(ext.find_first_of("*?") == std::string::npos ? ext.c_str() : "");
  if (!m_baseDirSet) FileSys::getCurrentDir(m_baseDir);
  return addDirNonRecursive(matchSpec, excludedDirs, pm, log);
}

// Either source is enough to exclude a directory. The walk and addEntry both ask here, so an
// excluded directory is neither entered nor listed.
bool _vnFileList2::isExcludedDir(const char* name, const FileMatchingSpec& matchSpec,
                                 const ExtPtrArray* excludedDirs) const {
  if (matchSpec.skipDir(name)) return true;
  if (!excludedDirs) return false;
  XString n(name);
  return excludedDirs->containsXs(n, true);
}

bool _vnFileList2::addDirNonRecursive(const FileMatchingSpec& matchSpec,
                                      const ExtPtrArray* excludedDirs, ProgressMonitor* pm,
                                      LogBase& log) {
  LogContextExitor ctx(log, "addDirNonRecursive");
  DirWalkQueue queue;
  queue.push(m_baseDir.getUtf8());
  const std::string pat = pattern.getUtf8();
  for (std::string next; queue.next(next, log);) {
    XString dir(next.c_str());
    bool ok = true;
    _vnFindFile own;
    XString spec;
    findSpec(dir, pat.c_str(), spec);
    // A search that cannot start counts as "no match here" and stays out of the log. In a
    // recursive walk, a directory that cannot be read comes to light in the second search, which
    // does log.
    LogNull quiet;
    if (own.startSearch(spec, quiet)) {
      do {
        if (own.isDirectory() == m_wantDirectories) {
          ok = addEntry(dir, own, matchSpec, excludedDirs, pm, log);
        }
      } while (ok && own.nextEntry(quiet));
    }
    if (ok && m_recurse) {
      _vnFindFile subs;
      // Searched with "*" and not the caller's pattern: under "*.txt" a folder named "docs" would
      // not match, and the files below it would be missed.
      findSpec(dir, "*", spec);
      if (!subs.startSearch(spec, log)) {
        uint32_t err = subs.lastError();
        bool denied = err == platform::ERROR_ACCESS_DENIED ||
                      err == platform::ERROR_SHARING_VIOLATION || err == 33;
        // With ignoreAccessDenied a refused directory is skipped and the walk goes on;
        // ERROR_NO_MORE_FILES is passed over either way. Other errors end the walk with false, but
        // the entries already appended stay in the list.
        if (!(ignoreAccessDenied && denied) && err != platform::ERROR_NO_MORE_FILES) {
          log.logError("FindFirst on sub-directory failed.");
          log.logDataX("dir", spec);
          log.logData("winError", platform::windowsErrorText(err));
          return false;
        }
      } else {
        do {
          const char* name = subs.nameUtf8();
          if (!subs.isDirectory() || isDotName(name) ||
              isExcludedDir(name, matchSpec, excludedDirs)) {
            // In a do-while, continue jumps to the condition, so nextEntry still moves the search
            // on.
            continue;
          }
          ok = addEntry(dir, subs, matchSpec, excludedDirs, pm, log);
          XString sub;
          FileSys::combinePaths(dir, XString(name), sub);
          // Queued even when addEntry kept the directory out of the list: a hidden folder dropped
          // by m_includeHidden, or one without the wanted extension, still has its contents
          // searched.
          queue.push(sub.getUtf8());
        } while (ok && subs.nextEntry(log));
      }
    }
    // ok is false after an abort or when an entry could not be allocated; only the abort gets this
    // message.
    if (!ok) {
      if (pm && pm->isAborted(log)) log.logError("Aborted by application callback.");
      return false;
    }
  }
  return true;
}

bool _vnFileList2::addEntry(const XString& dir, const _vnFindFile& search,
                            const FileMatchingSpec& matchSpec, const ExtPtrArray* excludedDirs,
                            ProgressMonitor* pm, LogBase& log) {
  // Asked before the filters, so that a long run of names that are all filtered out can still be
  // aborted.
  if (pm && pm->abortCheck(log)) return false;
  const char* name = search.nameUtf8();
  if (isDotName(name)) return true;
  // With m_extension ".txt", "Notes.TXT" passes and "notes.txt.bak" does not, because extensionOf
  // starts at the last dot.
  if (!m_extension.isEmpty() &&
      !strEqualsNoCase(extensionOf(name).c_str(), m_extension.getUtf8())) {
    return true;
  }
  const bool isDir = search.isDirectory();
  if (isDir ? isExcludedDir(name, matchSpec, excludedDirs) : matchSpec.skipFile(name)) return true;
  const uint32_t attrs = search.attributes();
  // The archive test applies to files alone, so directories pass it even in an archive-only
  // listing. The kOffline bit drops an entry whatever the options say.
  if ((!m_includeHidden && (attrs & platform::FILE_ATTRIBUTE_HIDDEN)) ||
      (!m_includeSystem && (attrs & platform::FILE_ATTRIBUTE_SYSTEM)) ||
      (!isDir && m_archiveOnly && !(attrs & platform::FILE_ATTRIBUTE_ARCHIVE)) ||
      (attrs & kOffline)) {
    return true;
  }
  auto entry = std::unique_ptr<WindowsFile>(new (std::nothrow) WindowsFile());
  if (!entry) return false;
  entry->name.setFromUtf8(name);
  FileSys::combineDirAndFilename(dir, entry->name, entry->fullPath);
  std::string full = entry->fullPath.getUtf8();
  std::string base = m_baseDir.getUtf8();
  // Only the leading base directory is removed: the same text deeper in the
  // path belongs to the relative path.
  if (m_baseDirSet && !base.empty() && full.compare(0, base.size(), base) == 0) {
    full.erase(0, base.size());
    if (!full.empty() && pathtext::isSep(full[0])) full.erase(0, 1);
  }
  entry->relativePath.setFromUtf8(full.c_str());
  entry->attributes = attrs;
  search.getCreateTime(entry->createTime);
  search.getLastWriteTime(entry->lastModTime);
  entry->size = search.getSize64();
  m_entries.push_back(std::move(entry));
  return true;
}

// ---------------------------------------------------------------- sorted path lists

namespace {

bool pathsInDirectory(const char* context, bool directories, const XString& dir,
                      const XString& pattern, const FileMatchingSpec& matchSpec, ExtPtrArray& out,
                      LogBase& log) {
  LogContextExitor ctx(log, context);
  _vnFileList2 list;
  list.setBaseDir(dir);
  list.pattern.copyFromX(pattern);
  list.setWantDirectories(directories);
  if (!list.addFiles(matchSpec, nullptr, nullptr, log)) {
    if (!directories) log.logError("Failed to add files.");
    return false;
  }
  for (list.first(); list.hasCurrent(); list.next()) {
    const WindowsFile* f = list.current();
    if (list.isDirectory() != directories || f->fullPath.isEmpty()) continue;
    if (isDotName(const_cast<XString&>(f->name).getUtf8())) continue;
    if (!out.appendString(const_cast<XString&>(f->fullPath).getUtf8())) return false;
  }
  // The sort covers the whole of out, so paths the caller already had there end up mixed with the
  // new ones.
  if (out.getSize() > 0) out.sortSbs(true);
  return true;
}

}  // namespace

bool getFilesInDirectory(const XString& dir, const XString& pattern,
                         const FileMatchingSpec& matchSpec, ExtPtrArray& out, LogBase& log) {
  return pathsInDirectory("getFilesInDirectory", false, dir, pattern, matchSpec, out, log);
}

bool getDirsInDirectory(const XString& dir, const XString& pattern,
                        const FileMatchingSpec& matchSpec, ExtPtrArray& out, LogBase& log) {
  return pathsInDirectory("getDirsInDirectory", true, dir, pattern, matchSpec, out, log);
}

_vnFileList::_vnFileList() {
  m_baseDir.setFromUtf8(".");
}

bool _vnFileList::getFiles(const XString& pattern, ExtPtrArray& out, LogBase& log) {
  matchSpec.rebuildLists();
  return getFilesInDirectory(m_baseDir, pattern, matchSpec, out, log);
}

bool _vnFileList::getDirs(const XString& pattern, ExtPtrArray& out, LogBase& log) {
  return getDirsInDirectory(m_baseDir, pattern, matchSpec, out, log);
}

}  // namespace varnok
