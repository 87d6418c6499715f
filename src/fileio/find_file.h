// _vnFindFile: one directory search (the Windows FindFirstFile/FindNextFile
// pair) and its current entry. _vnFileIterator opens a search over every
// entry of a directory.
#pragma once

#include <cstdint>

#include "core/varnok_object.h"
#include "platform/win_file.h"

namespace varnok {

class FileTime64;
class LogBase;
class XString;

class _vnFindFile : public NonRefCountedObj {
 public:
  _vnFindFile() = default;
  ~_vnFindFile() override { close(); }
  _vnFindFile(const _vnFindFile&) = delete;
  _vnFindFile& operator=(const _vnFindFile&) = delete;

  // Closes any open search and opens one on the search pattern (a directory,
  // a separator and a wildcard); its first entry becomes current.
  bool startSearch(const XString& spec, LogBase& log);
  // The next entry; false when there is none (or no search is open).
  bool nextEntry(LogBase& log);
  void close();

  bool hasCurrent() const { return m_hasCurrent; }
  bool isSearchOpen() const { return m_handle != platform::INVALID_HANDLE_VALUE; }
  // The Windows error recorded right after the search was started.
  uint32_t lastError() const { return m_lastError; }

  // ---- The current entry (empty, false or 0 when there is none) ----
  void getName(XString& out) const;
  const char* nameUtf8() const;
  bool isDirectory() const;
  uint32_t attributes() const { return m_hasCurrent ? m_data.dwFileAttributes : 0; }
  uint64_t getSize64() const { return m_hasCurrent ? m_data.nFileSize : 0; }
  void getCreateTime(FileTime64& out) const;
  void getLastWriteTime(FileTime64& out) const;

 private:
  platform::HANDLE openSearch(const XString& spec, LogBase& log);

  platform::HANDLE m_handle = platform::INVALID_HANDLE_VALUE;
  platform::WIN32_FIND_DATA m_data;
  uint32_t m_lastError = 0;
  bool m_hasCurrent = false;
};

class _vnFileIterator : public _vnFindFile {
 public:
  static _vnFileIterator* createNewObject();
  // A search over every entry of the directory.
  bool openDir(const XString& dir, LogBase& log);
  bool next(LogBase& log) { return nextEntry(log); }
};

// The search pattern for a directory and a file pattern: a separator goes
// between them unless the directory ends with one or the pattern starts
// with one.
void findSpec(const XString& dir, const char* pattern, XString& out);

}  // namespace varnok
