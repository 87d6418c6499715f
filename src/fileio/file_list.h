// Directory listings. _vnFileList2 builds a filtered list of WindowsFile
// entries for a base directory, optionally through all subdirectories
// (breadth-first: each directory's own matches, then its subdirectories);
// getFilesInDirectory and getDirsInDirectory turn a one-level listing into a
// sorted list of full paths; _vnFileList keeps a base directory and a
// matching spec for them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ptr_array.h"
#include "core/varnok_object.h"
#include "core/xstring.h"
#include "text/file_time64.h"

namespace varnok {

class LogBase;
class ProgressMonitor;
class _vnFindFile;

class WindowsFile : public NonRefCountedObj {
 public:
  XString fullPath;
  XString name;
  XString relativePath;
  uint32_t attributes = 0;
  FileTime64 createTime;
  FileTime64 lastModTime;
  uint64_t size = 0;
};

class _vnFileList2 {
 public:
  _vnFileList2();
  virtual ~_vnFileList2() = default;
  _vnFileList2(const _vnFileList2&) = delete;
  _vnFileList2& operator=(const _vnFileList2&) = delete;

  void setRecurse(bool b) { m_recurse = b; }
  void setArchiveOnly(bool b) { m_archiveOnly = b; }
  void setIncludeHidden(bool b) { m_includeHidden = b; }
  void setIncludeSystem(bool b) { m_includeSystem = b; }
  void setWantDirectories(bool b) { m_wantDirectories = b; }
  void setBaseDir(const XString& dir);

  // Appends the matching entries (a second call adds to the list).
  // excludedDirs (XString items, may be null) names directories never
  // entered; pm may be null.
  bool addFiles(const FileMatchingSpec& matchSpec, const ExtPtrArray* excludedDirs,
                ProgressMonitor* pm, LogBase& log);

  // ---- Reading the list ----
  void first() { m_current = 0; }
  bool hasCurrent() const { return m_current < m_entries.size(); }
  bool next();
  int count() const { return static_cast<int>(m_entries.size()); }
  void getFileName(XString& out) const;
  void getRelativePath(XString& out) const;
  void getFullPath(XString& out) const;
  bool isDirectory() const;
  uint64_t getSize64() const;
  const WindowsFile* current() const { return hasCurrent() ? m_entries[m_current].get() : nullptr; }

  XString pattern;  // searched in each directory; "*.*" when empty
  bool ignoreAccessDenied = false;

 private:
  bool addFilesMax(const FileMatchingSpec& matchSpec, const ExtPtrArray* excludedDirs,
                   ProgressMonitor* pm, LogBase& log);
  bool addDirNonRecursive(const FileMatchingSpec& matchSpec, const ExtPtrArray* excludedDirs,
                          ProgressMonitor* pm, LogBase& log);
  bool addEntry(const XString& dir, const _vnFindFile& search, const FileMatchingSpec& matchSpec,
                const ExtPtrArray* excludedDirs, ProgressMonitor* pm, LogBase& log);
  bool isExcludedDir(const char* name, const FileMatchingSpec& matchSpec,
                     const ExtPtrArray* excludedDirs) const;

  bool m_baseDirSet = false;
  bool m_recurse = false;
  bool m_archiveOnly = false;
  bool m_includeHidden = true;
  bool m_includeSystem = true;
  XString m_baseDir;
  bool m_wantDirectories = false;
  XString m_extension;
  std::vector<std::unique_ptr<WindowsFile>> m_entries;
  size_t m_current = 0;
};

// Full paths (new StringBuffer items appended to out), sorted by byte order,
// of the files (or the directories) of one directory that match the pattern.
bool getFilesInDirectory(const XString& dir, const XString& pattern,
                         const FileMatchingSpec& matchSpec, ExtPtrArray& out, LogBase& log);
bool getDirsInDirectory(const XString& dir, const XString& pattern,
                        const FileMatchingSpec& matchSpec, ExtPtrArray& out, LogBase& log);

class _vnFileList : public VarnokObject {
 public:
  _vnFileList();
  ~_vnFileList() override = default;

  void setBaseDirUtf8(const char* dir) { m_baseDir.setFromUtf8(dir); }
  // Rebuilds the matching rules' lists first.
  bool getFiles(const XString& pattern, ExtPtrArray& out, LogBase& log);
  bool getDirs(const XString& pattern, ExtPtrArray& out, LogBase& log);

  FileMatchingSpec matchSpec;

 private:
  XString m_baseDir;
};

}  // namespace varnok
