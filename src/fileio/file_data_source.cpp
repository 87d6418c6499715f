/*
 * Reads a file through one owned handle that opening installs and closing drops. Reads, seeks, the
 * marker scan and the direct copy share that handle's single position, so each starts where the
 * last one stopped. endReached is kept beside the position: reads set it from the handle's result,
 * and successful seeks clear it. Members that hold the lock call others that take it again, so the
 * lock has to be reentrant.
 */
#include "fileio/file_data_source.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "fileio/file_sys.h"
#include "fileio/log_util.h"
#include "fileio/output.h"
#include "fileio/varnok_handle.h"
#include "platform/win_file.h"

namespace varnok {

namespace {

constexpr uint32_t kScratchSize = 65536;
constexpr uint32_t kScanSize = 20000;

uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

_vnFileDataSource::_vnFileDataSource() = default;

_vnFileDataSource::~_vnFileDataSource() {
  closeFileDataSource();
}

VarnokHandle* _vnFileDataSource::openHandle(int* reason, LogBase* log) {
  XString p;
  p.setFromUtf8(m_path.getString());
  return FileSys::openForReadWin32(p, false, true, reason, log);
}

// Closes the old file first, which also empties m_path, so the append below stores just the new
// path. A failed open leaves the source closed, with accessDenied set for reason 1 and notFound
// for reason 2.
bool _vnFileDataSource::openDataSourceFile(const XString& path, LogBase* log) {
  CritSecExitor lock(this);
  closeFileDataSource();
  notFound = false;
  accessDenied = false;
  int reason = 0;
  std::unique_ptr<VarnokHandle> h(FileSys::openForReadWin32(path, false, true, &reason, log));
  if (!h) {
    accessDenied = reason == 1;
    notFound = reason == 2;
    fio::logError(log, "Failed to open file data source.");
    return false;
  }
  m_handle = std::move(h);
  m_path.append(const_cast<XString&>(path).getUtf8());
  endReached = false;
  return true;
}

bool _vnFileDataSource::openDataSourceFileUtf8(const char* path, LogBase* log) {
  XString p;
  p.setFromUtf8(path ? path : "");
  return openDataSourceFile(p, log);
}

// m_path stays empty here, and _seekRelative takes an empty path as the sign to keep the handle on
// a backward move.
void _vnFileDataSource::openDataSourceHandle(VarnokHandle& h) {
  CritSecExitor lock(this);
  closeFileDataSource();
  notFound = accessDenied = false;
  m_handle = std::make_unique<VarnokHandle>();
  m_handle->takeHandle(h);
  endReached = false;
}

void _vnFileDataSource::closeFileDataSource() {
  CritSecExitor lock(this);
  m_path.clear();
  m_handle.reset();
}

int64_t _vnFileDataSource::getFileSize64(LogBase* log) {
  CritSecExitor lock(this);
  return m_handle ? m_handle->getFileSize64(log) : -1;
}

bool _vnFileDataSource::getLastModSysTime(VarnokSysTime& out, LogBase* log) {
  CritSecExitor lock(this);
  return m_handle && m_handle->getLastModSysTime(out, log);
}

bool _vnFileDataSource::getFileTimes(FileTime64& creation, FileTime64& lastAccess,
                                     FileTime64& lastWrite) {
  CritSecExitor lock(this);
  return m_handle && m_handle->getFileTimes(creation, lastAccess, lastWrite);
}

// Derives the mode from the read-only attribute alone: 0444 when it is set or the attributes
// cannot be read, otherwise 0644.
bool _vnFileDataSource::getUnixMode(int* mode) {
  CritSecExitor lock(this);
  uint32_t attrs = platform::GetFileAttributes(m_path.getString());
  bool ro =
      attrs == platform::INVALID_FILE_ATTRIBUTES || (attrs & platform::FILE_ATTRIBUTE_READONLY);
  if (mode) *mode = ro ? 0444 : 0644;
  return true;
}

bool _vnFileDataSource::_readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream,
                                    _vnIoParams&, uint32_t, LogBase* log) {
  CritSecExitor lock(this);
  if (numRead) *numRead = 0;
  if (!buf || n == 0 || !m_handle) return false;
  bool eof = false;
  bool ok = m_handle->readBytesChunked(buf, n, numRead, &eof, log);
  // A failed read also counts as the end, so a loop that tests _endOfStream stops after an error.
  endReached = ok ? eof : true;
  if (endOfStream) *endOfStream = endReached;
  return ok;
}

bool _vnFileDataSource::_readSourceDb(DataBuffer& out, bool* endOfStream, _vnIoParams&,
                                      uint32_t maxBytes, uint32_t, LogBase* log) {
  CritSecExitor lock(this);
  if (endOfStream) *endOfStream = false;
  if (!m_handle) return false;
  // A request is clamped to 1..65536 bytes: 0 reads one byte, 100000 reads at most 65536. For
  // more, the caller has to loop until the end flag is set.
  uint32_t want = maxBytes == 0 ? 1 : (maxBytes > kScratchSize ? kScratchSize : maxBytes);
  if (!m_scratch) {
    m_scratch.reset(new (std::nothrow) unsigned char[kScratchSize]);
    if (!m_scratch) return false;
  }
  uint32_t got = 0;
  bool eof = false;
  if (!m_handle->readBytesChunked(m_scratch.get(), want, &got, &eof, log)) {
    endReached = true;
    return false;
  }
  endReached = eof;
  if (endOfStream) *endOfStream = eof;
  return got == 0 || out.append(m_scratch.get(), got);
}

bool _vnFileDataSource::_endOfStream() {
  CritSecExitor lock(this);
  return !m_handle || endReached;
}

bool _vnFileDataSource::_seekAbsolute(int64_t position, LogBase* log) {
  CritSecExitor lock(this);
  if (!m_handle || !m_handle->setFilePointerAbsolute(position, log)) return false;
  endReached = false;
  return true;
}

bool _vnFileDataSource::_seekRelative(int64_t distance, LogBase* log) {
  CritSecExitor lock(this);
  if (!m_handle) {
    fio::logError(log, "Cannot fseek relative, file already closed.");
    return false;
  }
  if (!m_handle->setFilePointerRelative(distance, log, false)) {
    fio::logError(log, "Failed to seek to relative offset in file");
    return false;
  }
  // Read after the move, because a reopened handle needs an absolute target: from 500, a distance
  // of -100 gives 400, and the new handle is set to 400.
  int64_t pos = m_handle->getFilePointer64(log);
  if (pos < 0) return false;
  if (distance >= 0 || m_path.getSize() == 0) {
    endReached = false;
    return true;
  }
  // A backward move reopens the file and goes to the new position.
  m_handle.reset(openHandle(nullptr, log));
  if (!m_handle || !m_handle->setFilePointerAbsolute(pos, log)) return false;
  endReached = false;
  return true;
}

int64_t _vnFileDataSource::_getPosition() {
  CritSecExitor lock(this);
  return m_handle ? m_handle->getFilePointer64(nullptr) : -1;
}

void _vnFileDataSource::_rewind() {
  CritSecExitor lock(this);
  LogNull nullLog;
  _seekAbsolute(0, &nullLog);
  endReached = false;
}

// Searches forward for the four bytes of marker in little-endian order and leaves the position
// just after them, so the next read starts with what follows. Returns false when the file ends, or
// a read fails, before a match.
bool _vnFileDataSource::_scanForMarker(uint32_t marker, LogBase* log) {
  CritSecExitor lock(this);
  if (!m_handle) return false;
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kScanSize]);
  if (!buf) return false;
  uint32_t got = 0;
  bool eof = false;
  if (!m_handle->readBytesChunked(buf.get(), kScanSize, &got, &eof, log) || got < 4) return false;
  uint32_t have = got;
  for (;;) {
    for (uint32_t i = 0; i + 4 <= have; ++i) {
      if (le32(buf.get() + i) == marker) {
        // With 20000 bytes read and a match at i = 100, the handle stands 19896 bytes past the
        // marker's end and moves back by that much.
        int64_t back = static_cast<int64_t>(have - (i + 4));
        return back == 0 || m_handle->setFilePointerRelative(-back, log, false);
      }
    }
    // The last three bytes are carried to the front, so a marker split between two blocks is found
    // at i = 0, 1 or 2. have is at least 4 here, which keeps have - 3 in range.
    std::memmove(buf.get(), buf.get() + have - 3, 3);
    if (!m_handle->readBytesChunked(buf.get() + 3, kScanSize - 3, &got, &eof, log) || got == 0) {
      return false;
    }
    have = 3 + got;
  }
}

// Bypasses readSource, so it adds to m_byteCount itself and touches neither m_crc nor the decode
// stage; it suits only copies that need neither.
int _vnFileDataSource::_copyToOutputDirect(_vnOutput& out, uint64_t* count, LogBase* log) {
  CritSecExitor lock(this);
  if (!m_handle || endReached) return -1;
  VarnokHandle* dst = out._fileHandleForCopy();
  if (!dst) return -1;
  constexpr uint64_t kPiece = 16u << 20;
  bool any = false;
  for (;;) {
    uint64_t n = 0;
    if (!platform::CopyFileRange(m_handle->nativeHandle(), dst->nativeHandle(), kPiece, &n)) {
      // Falling back is possible only while nothing has been copied; after the first piece the
      // output already holds data, so the same error returns 0.
      if (!any && platform::GetLastError() == platform::ERROR_NOT_SUPPORTED) return -1;
      fio::logLastWindowsError(log);
      fio::logError(log, "Failed to write data to output.");
      out.failed = true;
      return 0;
    }
    if (n == 0) break;
    any = true;
    m_byteCount += n;
    if (count) *count += n;
    out._noteDirectWrite(n, log);
  }
  endReached = true;
  return 1;
}

bool _vnFileDataSource::_canUnread() {
  CritSecExitor lock(this);
  return m_handle != nullptr;
}

// A move of the handle itself (the source's backward relative move would
// reopen the file).
bool _vnFileDataSource::_unread(uint64_t n, bool atEnd, LogBase* log) {
  CritSecExitor lock(this);
  // The upper bound keeps the negation below within int64_t.
  if (!m_handle || n > static_cast<uint64_t>(INT64_MAX)) return false;
  if (n != 0 && !m_handle->setFilePointerRelative(-static_cast<int64_t>(n), log, false))
    return false;
  endReached = atEnd;
  return true;
}

bool _vnFileDataSource::_discard(uint64_t n, _vnIoParams&, LogBase* log) {
  return _seekRelative(static_cast<int64_t>(n), log);
}

}  // namespace varnok
