#include "fileio/output_file.h"

#include <memory>
#include <new>

#include "core/log_base.h"
#include "fileio/file_sys.h"
#include "fileio/log_util.h"
#include "fileio/path_text.h"
#include "fileio/staged_files.h"
#include "platform/win_error.h"
#include "platform/win_file.h"

namespace varnok {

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
    ok = openBeside(BesideTarget::Mode::kReplace, reason, log);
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

namespace {

std::string nativeTarget(const char* path) {
  return pathtext::sanitizeWindowsPath(pathtext::toNative(path ? path : ""), true);
}

}  // namespace

bool OutputFile::openBeside(BesideTarget::Mode mode, int* reason, LogBase* log,
                            const OpenWait* wait, const char* root, const TargetStart* start,
                            std::shared_ptr<TreeFolders> folders) {
  if (reason) *reason = 0;
  auto beside = std::make_unique<BesideTarget>();
  const std::string p = nativeTarget(m_path.getUtf8());
  if (root)
    beside->setRoot(pathtext::sanitizeWindowsPath(pathtext::toNative(root), false),
                    std::move(folders));
  if (start) beside->setStart(*start);
  if (!beside->open(p.c_str(), mode, m_file, log, wait)) {
    if (reason) {
      const uint32_t err = platform::GetLastError();
      *reason = err == platform::ERROR_ACCESS_DENIED    ? 1
                : err == platform::ERROR_PATH_NOT_FOUND ? 2
                                                        : 3;
    }
    return false;
  }
  m_beside = std::move(beside);
  return true;
}

bool OutputFile::commitOutputFile(bool ok, LogBase* log) {
  CritSecExitor lock(this);
  if (m_appended) return finishAppend(ok, log);
  if (!m_beside) {
    const bool closed = m_file.closeHandle();
    if (ok && !closed) {
      fio::logError(log, "Failed to close the output file.");
      fio::logLastWindowsError(log);
    }
    return ok && closed;
  }
  std::unique_ptr<BesideTarget> beside = std::move(m_beside);
  if (!ok) {
    beside->discard(m_file);
    return false;
  }
  return beside->commit(m_file, log);
}

bool OutputFile::stageOutputFile(StagedFiles& staged, LogBase* log,
                                 std::function<bool(LogBase*)> after) {
  CritSecExitor lock(this);
  if (m_appended || !m_beside) return commitOutputFile(true, log) && (!after || after(log));
  return staged.add(std::move(m_beside), m_file, log, std::move(after));
}

const char* OutputFile::writingPath() {
  CritSecExitor lock(this);
  return m_beside && m_beside->isActive() ? m_beside->tempPath().c_str() : m_path.getUtf8();
}

bool OutputFile::finishAppend(bool ok, LogBase* log) {
  std::unique_ptr<AppendedBytes> appended = std::move(m_appended);
  if (ok && !appended->appendStaged(m_file, m_path, log)) {
    appended->takeBack(m_file, m_path, log);
    return false;
  }
  if (ok && appended->close(m_file)) return true;
  if (ok) {
    fio::logError(log, "Failed to write the output file.");
    fio::logLastWindowsError(log);
  }
  appended->takeBack(m_file, m_path, log);
  m_file.closeHandle();
  return false;
}

bool OutputFile::writesInPlace() {
  CritSecExitor lock(this);
  return !m_beside || m_beside->inPlace();
}

OutputFile* OutputFile::createNewObject() {
  return new (std::nothrow) OutputFile();
}

OutputFile* OutputFile::createNewFile(const char* path, LogBase* log, BesideTarget::Mode mode,
                                      const OpenWait* wait, const TargetStart* start) {
  std::unique_ptr<OutputFile> out(new (std::nothrow) OutputFile(path));
  if (!out) {
    fio::logError(log, "OutputFile: out of memory for new object. (1)");
    return nullptr;
  }
  if (!out->openBeside(mode, nullptr, log, wait, nullptr, start)) return nullptr;
  return out.release();
}

TargetStart OutputFile::lookAtStart(const char* path, BesideTarget::Mode mode) {
  return BesideTarget::lookAtStart(nativeTarget(path).c_str(), mode);
}

TargetStart OutputFile::lookAtNameIn(const TargetStart& folder, const char* path,
                                     BesideTarget::Mode mode) {
  const std::string native = nativeTarget(path);
  const size_t slash = native.rfind('/');
  return BesideTarget::lookAtNameIn(
      folder, native.c_str() + (slash == std::string::npos ? 0 : slash + 1), mode);
}

TargetStart OutputFile::lookAtFolderStart(const char* dir) {
  return BesideTarget::lookAtFolderStart(
      pathtext::sanitizeWindowsPath(pathtext::toNative(dir ? dir : ""), false).c_str());
}

// The hidden attribute is the name's leading ".", which the target's own name
// carries.
OutputFile* OutputFile::createFile(const char* path, bool /*hidden*/, int* reason, LogBase* log,
                                   BesideTarget::Mode mode, const OpenWait* wait, const char* root,
                                   std::shared_ptr<TreeFolders> folders) {
  std::unique_ptr<OutputFile> out(new (std::nothrow) OutputFile(path));
  if (!out) return nullptr;
  if (!out->openBeside(mode, reason, log, wait, root, nullptr, std::move(folders))) return nullptr;
  return out.release();
}

OutputFile* OutputFile::openAppending(const char* path, bool staged, LogBase* log,
                                      const OpenWait* wait) {
  std::unique_ptr<OutputFile> out(new (std::nothrow) OutputFile(path));
  if (!out) {
    fio::logError(log, "OutputFile: out of memory for new object. (2)");
    return nullptr;
  }
  out->m_appended = std::make_unique<AppendedBytes>();
  AppendedBytes& a = *out->m_appended;
  const bool opened = staged ? a.openStaged(out->m_file, out->m_path, log, wait)
                             : a.open(out->m_file, out->m_path, log, wait);
  return opened ? out.release() : nullptr;
}

OutputFile* OutputFile::openForAppend(const char* path, LogBase* log, const OpenWait* wait) {
  return openAppending(path, false, log, wait);
}

OutputFile* OutputFile::openForAppendWhole(const char* path, LogBase* log, const OpenWait* wait) {
  return openAppending(path, true, log, wait);
}

bool OutputFile::stageWrites(LogBase* log) {
  CritSecExitor lock(this);
  return m_appended && m_file.isHandleOpen() && m_appended->stage(m_path, log);
}

bool OutputFile::appendStagedWrites(LogBase* log) {
  CritSecExitor lock(this);
  return m_appended && m_appended->appendStagedTo(m_file, log);
}

void OutputFile::closeOutputFile() {
  CritSecExitor lock(this);
  if (m_appended) {
    finishAppend(false, nullptr);
    return;
  }
  if (m_beside) {
    m_beside->discard(m_file);
    m_beside.reset();
    return;
  }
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

bool OutputFile::setReadOnly(bool readOnly) {
  CritSecExitor lock(this);
  if (!m_beside) return false;
  m_beside->setReadOnly(readOnly);
  return true;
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
  uint64_t put = 0;
  bool staged = false;
  if (m_appended && m_appended->stageBytes(m_file, data, n, staged, log)) {
    if (!staged) return false;
    bytesWritten += n;
    return true;
  }
  const bool wrote = m_file.writeFileBytes(data, n, &put, log);
  if (m_appended) m_appended->wrote(m_file, put);
  if (!wrote) return false;
  bytesWritten += n;
  return true;
}

// An append counts every byte it puts, so it takes the byte road.
VarnokHandle* OutputFile::_fileHandleForCopy() {
  return m_encodeStage || m_appended || !m_file.isHandleOpen() ? nullptr : &m_file;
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
  if (m_appended) {
    fio::logError(log, "What was appended cannot be started over.");
    return false;
  }
  if (m_beside && m_beside->inPlace() &&
      platform::HandleKind(m_file.nativeHandle()) != platform::kKindFile) {
    fio::logError(log, "What was written to a FIFO or device cannot be taken back.");
    return false;
  }
  if (m_beside) {
    bytesWritten = 0;
    return m_file.setFilePointerAbsolute(0, log) && m_file.truncateAt(0, log);
  }
  m_file.closeHandle();
  FileSys::deleteFile(m_path, log);
  bytesWritten = 0;
  return openReadWrite(true, nullptr, log);
}

}  // namespace varnok
