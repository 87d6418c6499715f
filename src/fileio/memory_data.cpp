/*
 * Hands out pointers to byte ranges, either straight from a block in memory or, in file mode, from
 * a cache that FileAccess fills. The window fields record the start and length of the last range
 * read, so a repeated request can be answered without touching the file. A block or file has to be
 * set before bytes are asked for. Opening a file replaces the one FileAccess held before.
 */
#include "fileio/memory_data.h"

#include <new>

#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/xstring.h"
#include "fileio/file_sys.h"
#include "fileio/log_util.h"
#include "fileio/target_read.h"

namespace varnok {

// ---- FileAccess ------------------------------------------------------------

bool FileAccess::openFile(const char* path, LogBase* log) {
  if (!path || !*path) return false;
  closeFile();
  XString p(path);
  return FileSys::openHandleForRead(m_file, p, nullptr, log);
}

bool FileAccess::openTarget(const char* path, LogBase* log) {
  closeFile();
  if (openTargetToRead(path, m_file)) return true;
  fio::logError(log,
                "The file is missing or not a regular file that can be read: a FIFO or device at "
                "its name is never opened.");
  fio::logData(log, "path", path ? path : "");
  return false;
}

// The position returns to 0 with the handle, because a newly opened file starts at offset 0 and
// prepare compares requests against this value.
void FileAccess::closeFile() {
  m_file.closeHandle();
  m_position = 0;
}

int64_t FileAccess::getFileSize64() {
  return m_file.getFileSize64(nullptr);
}

// The common first half of readExact and readUpTo: it places the file pointer and leaves out empty
// with room for n bytes. The exact flag only selects which failures are logged here.
bool FileAccess::prepare(uint64_t position, uint32_t n, DataBuffer& out, LogBase* log, bool exact) {
  if (!m_file.isHandleOpen()) {
    if (!exact) fio::logError(log, "File handle is already closed.");
    return false;
  }
  // After 100 bytes read at offset 0, m_position is 100: a request at 100 skips the seek, one at
  // 40 makes it.
  if (position != m_position) {
    if (!m_file.setFilePointerAbsolute(static_cast<int64_t>(position), log)) {
      if (!exact) fio::logError(log, "Failed to set file pointer.");
      return false;
    }
    m_position = position;
  }
  out.clear();
  if (!out.ensureBuffer(n)) {
    if (exact && log) log->logMemoryAllocFailure(1060, static_cast<int>(n));
    return false;
  }
  return true;
}

bool FileAccess::readExact(uint64_t position, uint32_t n, DataBuffer& out, LogBase* log) {
  if (!prepare(position, n, out, log, true)) return false;
  if (!out.getData()) {
    fio::logError(log, "File access error: no data available.");
    return false;
  }
  uint32_t got = 0;
  bool eof = false;
  bool ok = m_file.readBytesChunked(out.getData(), n, &got, &eof, log);
  // Bytes that arrived have moved the file pointer even if the read then failed, so the position
  // is advanced before the result is tested.
  m_position += got;
  if (!ok) return false;
  if (got != n) {
    fio::logError(log, "File access error: did not read full requested amount of data.");
    return false;
  }
  out.setSize(n);
  return true;
}

bool FileAccess::readUpTo(uint64_t position, uint32_t n, DataBuffer& out, LogBase* log) {
  if (!prepare(position, n, out, log, false)) return false;
  uint32_t got = 0;
  bool eof = false;
  // A request for zero bytes succeeds without a read and leaves out empty.
  bool ok = n == 0 || m_file.readBytesChunked(out.getData(), n, &got, &eof, log);
  m_position += got;
  if (!ok) {
    fio::logError(log, "Failed to read file bytes to buffer.");
    return false;
  }
  out.setSize(got);
  return true;
}

// ---- MemoryData ------------------------------------------------------------

MemoryData::~MemoryData() {
  m_access.closeFile();
  freeBlock();
}

MemoryData* MemoryData::createNewObject() {
  return new (std::nothrow) MemoryData();
}

// An owned block is freed and a borrowed one stays with its owner; the pointer is forgotten in
// both cases.
void MemoryData::freeBlock() {
  if (ownsMemory && m_data) freeBytes(const_cast<unsigned char*>(m_data));
  m_data = nullptr;
}

// Passing the block already held does not free it, so its length can be changed this way.
// ownsMemory is not altered here: during the call it decides whether the old block is freed, and
// afterwards it applies to the new one.
void MemoryData::setMemory(const unsigned char* block, uint32_t n) {
  if (block != m_data) freeBlock();
  m_fileMode = false;
  m_data = block;
  m_length = block ? n : 0;
}

bool MemoryData::setDataFromFile(const char* path, LogBase* log) {
  return setDataFrom(path, false, log);
}

bool MemoryData::setDataFromTarget(const char* path, LogBase* log) {
  return setDataFrom(path, true, log);
}

bool MemoryData::setDataFrom(const char* path, bool target, LogBase* log) {
  // The window is reset together with the cache; otherwise a request at the same address could be
  // answered as if the previous file were still open.
  m_cache.clear();
  m_windowAddress = 0;
  m_windowLength = 0;
  if (!(target ? m_access.openTarget(path, log) : m_access.openFile(path, log))) {
    fio::logError(log, "Failed to set MemoryData from file.");
    fio::logData(log, "filePath", path ? path : "");
    return false;
  }
  m_fileMode = true;
  m_path.setString(path);
  return true;
}

uint64_t MemoryData::getDataLength64() {
  if (!m_fileMode) return m_length;
  int64_t size = m_access.getFileSize64();
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

const unsigned char* MemoryData::getBytesAt(uint64_t address, uint32_t n, LogBase* log) {
  if (m_fileMode) {
    // The cache serves only requests with the same start: after 100 bytes at 0, a request for 20
    // at 0 needs no read, while 20 at 10 does.
    if (address != m_windowAddress || m_windowLength < n) {
      if (!m_access.readExact(address, n, m_cache, log)) return nullptr;
      m_windowAddress = address;
      m_windowLength = n;
    }
    return m_cache.getData();
  }
  if (address >= m_length) {
    fio::logError(log, "Address is beyond data length");
    fio::logDataInt64(log, "addr64", static_cast<int64_t>(address));
    fio::logDataInt64(log, "dataLen", m_length);
    return nullptr;
  }
  // The address is known to be below m_length here, so the subtraction cannot wrap. With length 10
  // and address 8, a request for 4 fails because 2 bytes remain.
  if (m_length - address < n) {
    fio::logError(log, "Not enough bytes remaining to fulfill memory-data request.");
    return nullptr;
  }
  return m_data + address;
}

const unsigned char* MemoryData::getBytesUpTo(uint64_t address, uint32_t n, uint32_t* count,
                                              LogBase* log) {
  if (count) *count = 0;
  if (m_fileMode) {
    // A window cut short by the end of the file does not satisfy a repeat of the same request: if
    // 100 bytes were asked for and 30 came, asking for 100 reads again.
    if (address == m_windowAddress && m_windowLength >= n) {
      if (count) *count = n;
      return m_cache.getData();
    }
    if (!m_access.readUpTo(address, n, m_cache, log)) return nullptr;
    m_windowAddress = address;
    m_windowLength = m_cache.getSize();
    if (count) *count = m_windowLength;
    return m_cache.getData();
  }
  if (address >= m_length) return nullptr;
  uint64_t avail = m_length - address;
  if (count) *count = static_cast<uint32_t>(avail < n ? avail : n);
  return m_data + address;
}

void MemoryData::clearData() {
  if (m_fileMode) m_access.closeFile();
  if (ownsMemory && m_data) {
    freeBlock();
    // From here on a block given to setMemory counts as borrowed unless the caller sets the flag
    // again.
    ownsMemory = false;
  }
  m_data = nullptr;
  m_length = 0;
  m_cache.clear();
  m_windowAddress = 0;
  m_windowLength = 0;
}

}  // namespace varnok
