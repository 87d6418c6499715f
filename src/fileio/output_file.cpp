#include "fileio/output_file.h"

#include <memory>
#include <new>

#include "core/log_base.h"
#include "fileio/file_sys.h"
#include "fileio/log_util.h"

namespace varnok {

namespace {
XString xs(const char* s) {
  return XString(s ? s : "");
}
}  // namespace

OutputFile::OutputFile() {
  outputKind = 2;
}

OutputFile::OutputFile(const char* path) : OutputFile() {
  m_path.setFromUtf8(path ? path : "");
}

OutputFile::OutputFile(const char* path, VarnokHandle& handle) : OutputFile(path) {
  m_file.takeHandle(handle);
}

OutputFile::OutputFile(const char* path, int mode, bool* success, int* reason, LogBase* log)
    : OutputFile(path) {
  bool ok;
  if (mode == 1 || mode == 4) {
    FileSys::deleteFileUtf8(path, log);
    ok = openReadWrite(mode == 1, reason, log);
  } else {
    ok = FileSys::openHandleForAppend(m_file, m_path, reason, log);
  }
  if (success) *success = ok;
}

OutputFile::~OutputFile() {
  closeOutputFile();
}

bool OutputFile::openReadWrite(bool exclusive, int* reason, LogBase* log) {
  return FileSys::openHandleForReadWrite(m_file, m_path, exclusive, reason, log);
}

OutputFile* OutputFile::createNewObject() {
  return new (std::nothrow) OutputFile();
}

OutputFile* OutputFile::createNewFile(const char* path, LogBase* log) {
  if (FileSys::fileExistsUtf8(path, nullptr) && !FileSys::deleteFileUtf8(path, log)) {
    return nullptr;
  }
  std::unique_ptr<OutputFile> out(new (std::nothrow) OutputFile(path));
  if (!out) {
    fio::logError(log, "OutputFile: out of memory for new object. (1)");
    return nullptr;
  }
  if (!out->openReadWrite(true, nullptr, log)) return nullptr;
  return out.release();
}

OutputFile* OutputFile::createFile(const char* path, bool hidden, int* reason, LogBase* log) {
  FileSys::deleteFileUtf8(path, nullptr);
  XString p = xs(path);
  std::unique_ptr<VarnokHandle> h(hidden
                                      ? FileSys::openForWriteHiddenWin32(p, true, true, reason, log)
                                      : FileSys::openForWriteWin32(p, false, true, reason, log));
  if (!h) return nullptr;
  auto* out = new (std::nothrow) OutputFile(path, *h);
  return out;
}

OutputFile* OutputFile::openForAppend(const char* path, LogBase* log) {
  std::unique_ptr<OutputFile> out(new (std::nothrow) OutputFile(path));
  if (!out) {
    fio::logError(log, "OutputFile: out of memory for new object. (2)");
    return nullptr;
  }
  if (!FileSys::openHandleForAppend(out->m_file, out->m_path, nullptr, log)) return nullptr;
  return out.release();
}

void OutputFile::closeOutputFile() {
  CritSecExitor lock(this);
  m_file.closeHandle();
}

bool OutputFile::isOpen() {
  CritSecExitor lock(this);
  return m_file.isHandleOpen();
}

int64_t OutputFile::getFileSize64(LogBase* log) {
  CritSecExitor lock(this);
  return m_file.getFileSize64(log);
}

bool OutputFile::truncateAt(int64_t position, LogBase* log) {
  CritSecExitor lock(this);
  return m_file.truncateAt(position, log);
}

bool OutputFile::setAllFileTimes(const FileTime64& t, LogBase* log) {
  CritSecExitor lock(this);
  if (m_file.isHandleOpen()) {
    m_file.setAllFileTimes(t, log);
    return true;
  }
  if (m_path.isEmpty()) {
    fio::logError(log, "Cannot set file time because output file path is empty. (1a)");
  }
  return FileSys::setAllFileTimes(m_path, t, log);
}

bool OutputFile::setFileTimes(const FileTime64& creation, const FileTime64& lastAccess,
                              const FileTime64& lastWrite, LogBase* log) {
  CritSecExitor lock(this);
  if (m_file.isHandleOpen()) {
    m_file.setFileTimes(creation, lastAccess, lastWrite, log);
    return true;
  }
  if (m_path.isEmpty()) {
    fio::logError(log, "Cannot set file time because output file path is empty. (2a)");
  }
  return FileSys::setFileTimes(m_path, creation, lastAccess, lastWrite, log);
}

bool OutputFile::_writeRaw(const unsigned char* data, uint32_t n, _vnIoParams&, LogBase* log) {
  if (!data || n == 0) return true;
  CritSecExitor lock(this);
  if (!m_file.writeFileBytes(data, n, nullptr, log)) return false;
  bytesWritten += n;
  return true;
}

VarnokHandle* OutputFile::_fileHandleForCopy() {
  return m_encodeStage || !m_file.isHandleOpen() ? nullptr : &m_file;
}

void OutputFile::_noteDirectWrite(uint64_t n, LogBase* log) {
  _vnOutput::_noteDirectWrite(n, log);
  bytesWritten += n;
}

bool OutputFile::_seekToEnd(LogBase* log) {
  return m_file.setFilePointerToEnd(log);
}

bool OutputFile::_seekAbsolute(int64_t position, LogBase* log) {
  return m_file.setFilePointerAbsolute(position, log);
}

int64_t OutputFile::_getPosition() {
  return m_file.getFilePointer64(nullptr);
}

bool OutputFile::_resetOutput(LogBase* log) {
  if (bytesWritten == 0) return true;
  m_file.closeHandle();
  FileSys::deleteFile(m_path, log);
  bytesWritten = 0;
  return openReadWrite(true, nullptr, log);
}

}  // namespace varnok
