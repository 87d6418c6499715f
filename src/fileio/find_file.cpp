#include "fileio/find_file.h"

#include <new>
#include <string>

#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/log_util.h"
#include "fileio/path_text.h"
#include "text/file_time64.h"

namespace varnok {

namespace {

void setTime(uint64_t fileTime, FileTime64& out) {
  out.setFromFileTimeParts(static_cast<uint32_t>(fileTime >> 32),
                           static_cast<uint32_t>(fileTime & 0xFFFFFFFFu));
}

}  // namespace

void findSpec(const XString& dir, const char* pattern, XString& out) {
  std::string d = const_cast<XString&>(dir).getUtf8();
  std::string p = pattern ? pattern : "";
  bool sep = !d.empty() && pathtext::isSep(d.back());
  if (!sep && !(!p.empty() && pathtext::isSep(p[0]))) d += pathtext::kSep;
  out.setFromUtf8((d + p).c_str());
}

platform::HANDLE _vnFindFile::openSearch(const XString& spec, LogBase& log) {
  std::string s = const_cast<XString&>(spec).getUtf8();
  // As the kernel reads the path: ".." after a link goes up from its target.
  std::string longForm = pathtext::toNative(s);
  platform::HANDLE h = platform::FindFirstFile(longForm.c_str(), &m_data);
  m_lastError = platform::GetLastError();
  if (log.verbose()) log.logData("ffWin32OpenDir_fileSpec", s.c_str());
  if (h == platform::INVALID_HANDLE_VALUE) {
    fio::logWindowsError(&log, m_lastError);
    log.logDataBracketed("ffWin32OpenDir_longPath", longForm.c_str());
  }
  return h;
}

bool _vnFindFile::startSearch(const XString& spec, LogBase& log) {
  close();
  m_handle = openSearch(spec, log);
  m_hasCurrent = m_handle != platform::INVALID_HANDLE_VALUE;
  return m_hasCurrent;
}

bool _vnFindFile::nextEntry(LogBase& log) {
  m_hasCurrent = false;
  if (m_handle == platform::INVALID_HANDLE_VALUE) {
    log.logError("Directory handle not yet open.");
    return false;
  }
  m_hasCurrent = platform::FindNextFile(m_handle, &m_data);
  return m_hasCurrent;
}

void _vnFindFile::close() {
  if (m_handle != platform::INVALID_HANDLE_VALUE) platform::FindClose(m_handle);
  m_handle = platform::INVALID_HANDLE_VALUE;
  m_hasCurrent = false;
}

void _vnFindFile::getName(XString& out) const {
  out.setFromUtf8(nameUtf8());
}

const char* _vnFindFile::nameUtf8() const {
  return m_hasCurrent ? m_data.cFileName.c_str() : "";
}

bool _vnFindFile::isDirectory() const {
  return m_hasCurrent && (m_data.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY);
}

void _vnFindFile::getCreateTime(FileTime64& out) const {
  if (m_hasCurrent) setTime(m_data.ftCreationTime, out);
}

void _vnFindFile::getLastWriteTime(FileTime64& out) const {
  if (m_hasCurrent) setTime(m_data.ftLastWriteTime, out);
}

_vnFileIterator* _vnFileIterator::createNewObject() {
  return new (std::nothrow) _vnFileIterator();
}

bool _vnFileIterator::openDir(const XString& dir, LogBase& log) {
  XString spec;
  findSpec(dir, "*.*", spec);
  return startSearch(spec, log);
}

}  // namespace varnok
