// DataBuffer file I/O: whole files, chunks at a 64-bit offset, writing, and
// the two-part cache file (a 4-byte little-endian header length, counting
// itself, then the header block, then the body).
#include <cstring>
#include <string>

#include "core/corruption_hook.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/xstring.h"
#include "fileio/beside_file.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "fileio/log_util.h"
#include "fileio/varnok_handle.h"

namespace varnok {

namespace {

// A file opened for reading through the file layer, closed at scope exit.
class ReadFile {
 public:
  // A null path is never opened: it is logged as a failed open and ok() stays false. Callers must
  // check ok() before they use the other methods.
  ReadFile(const char* path, LogBase& log) : m_log(log) {
    XString p(path ? path : "");
    int error = 0;
    m_ok = path && FileSys::openForRead(m_handle, p, &error, &log);
    if (!m_ok) {
      log.logError("Failed to open for read.");
      log.logData("path", path ? path : "");
    }
  }

  bool ok() const { return m_ok; }
  int64_t size() { return m_handle.getFileSize64(&m_log); }
  bool seek(int64_t pos) { return m_handle.seekAbsolute(pos, &m_log); }
  // Reads up to n bytes (stopping at the end of the file); false on an error.
  bool read(void* buf, uint32_t n, uint32_t& got) {
    got = 0;
    bool eof = false;
    return m_handle.readBytes(buf, n, &got, &eof, &m_log);
  }

 private:
  VarnokHandle m_handle;
  LogBase& m_log;
  bool m_ok = false;
};

std::string currentDir() {
  XString dir;
  FileSys::getCurrentDir(dir);
  return dir.getUtf8();
}

// Reads exactly n bytes into a new block; logs and fails on a short read.
unsigned char* readBlock(ReadFile& f, uint32_t n, uint32_t extra, const char* shortMsg,
                         const char* pathName, const char* path, LogBase& log) {
  // The block is zeroed and has extra bytes beyond n, so those stay zero after the read. On
  // success the caller owns it and must release it with freeBytes or give it to a DataBuffer; on
  // failure it is freed here.
  auto* block = static_cast<unsigned char*>(allocZeroed(n + extra));
  if (!block) return nullptr;
  uint32_t got = 0;
  if (!f.read(block, n, got) || got != n) {
    if (got != n && shortMsg) log.logError(shortMsg);
    log.logData(pathName, path);
    freeBytes(block);
    return nullptr;
  }
  return block;
}

// Reads the 4-byte header length of a cache file and checks it; 0 when
// the file is too small (logged, not a failure), -1 on failure.
int64_t cacheHeaderLength(ReadFile& f, int64_t size, uint32_t maxHeader, const char* pathName,
                          const char* path, LogBase& log) {
  // Callers pass a result of 0 on as success with nothing loaded, so a file too short to hold the
  // length field isn't an error to them.
  if (size < 4) {
    log.logError("File is empty or too small");
    return 0;
  }
  unsigned char len4[4];
  uint32_t got = 0;
  if (!f.read(len4, 4, got) || got != 4) return -1;
  // The bytes 0A 00 00 00 give 10: the 4 length bytes plus a header block of 6. The top byte is
  // widened to unsigned first, since shifting a value of 128 or more left by 24 would overflow
  // int.
  uint32_t n = len4[0] | (len4[1] << 8) | (len4[2] << 16) | (uint32_t{len4[3]} << 24);
  // The smallest valid length is 5, the field itself and one header byte, and the header can't
  // reach past the end of the file. This check is what lets callers subtract 4 from n, and n from
  // the file size, without wrapping.
  if (n < 5 || n > maxHeader || n > size) {
    log.logError("Invalid header size");
    log.logData(pathName, path);
    return -1;
  }
  return n;
}

}  // namespace

bool loadFileX(DataBuffer& db, const XString& path, LogBase& log) {
  LogContextExitor ctx(log, "loadFileX");
  if (!db.checkCanary()) {
    doNothing();
    return false;
  }
  // The old contents go before the file is opened, so a path that can't be opened also leaves the
  // buffer empty.
  db.clearWithDeallocate();
  XString p;
  p.copyFromX(path);
  ReadFile f(p.getUtf8(), log);
  if (!f.ok()) return false;
  int64_t size = f.size();
  if (size < 0) {
    log.logError("Failed to get file size.");
    return false;
  }
  if (size == 0) return true;
  // The limit keeps n + 32 within 32 bits: the largest size let through is 4294967263, and adding
  // 32 gives exactly 4294967295.
  if (size > 0xFFFFFFFFll - 32) {
    log.logError("Out of memory for data buffer");
    log.logDataInt64("fileSize", size);
    return false;
  }
  const auto n = static_cast<uint32_t>(size);
  auto* block = static_cast<unsigned char*>(allocZeroed(n + 32));
  if (!block) {
    log.logError("Out of memory");
    log.logDataInt64("fileSize", size);
    return false;
  }
  // The buffer owns the block before it is filled, so the failure paths below only have to clear
  // db. Until the read succeeds, db already reports n bytes that aren't loaded yet.
  db.takeOwnershipSizeCap(block, n, n + 32);
  uint32_t got = 0;
  // A failed load leaves the buffer empty, never a part-read file padded with zeros.
  if (!f.read(block, n, got)) {
    db.clearWithDeallocate();
    log.logData("path", p.getUtf8());
    log.logData("current_dir", currentDir().c_str());
    return false;
  }
  // This happens, for example, when the file shrinks between the size query and the read.
  if (got < n) {
    db.clearWithDeallocate();
    log.logDataInt64("fileSize", size);
    log.logDataUint32("numBytesRead", got);
    log.logError("Failed to read the entire file (2)");
    return false;
  }
  return true;
}

bool loadFileUtf8(DataBuffer& db, const char* path, LogBase* log) {
  if (!db.checkCanary()) {
    doNothing();
    return false;
  }
  LogNull quiet;
  XString p(path ? path : "");
  return loadFileX(db, p, log ? *log : quiet);
}

bool loadFileChunk(DataBuffer& db, const char* path, int64_t offset, uint32_t n, LogBase& log) {
  LogContextExitor ctx(log, "loadFileChunk");
  // Bad arguments are refused before db is cleared, so it keeps its contents then. Any later
  // failure leaves it empty.
  if (!path || offset < 0 || n == 0) return false;
  db.clearWithDeallocate();
  ReadFile f(path, log);
  if (!f.ok()) return false;
  int64_t size = f.size();
  // An offset at or past the end is a failure, not an empty chunk.
  if (size < 0 || offset >= size) return false;
  // A chunk is cut at the end of the file: with size 1000, offset 900 and n 200, count is 100.
  uint32_t count = size - offset < n ? static_cast<uint32_t>(size - offset) : n;
  if (offset && !f.seek(offset)) {
    return false;  // the file layer logged the position
  }
  unsigned char* block = readBlock(f, count, 0, nullptr, "path", path, log);
  if (!block) return false;
  db.takeOwnershipSizeCap(block, count, count);
  return true;
}

bool saveToFileUtf8(const DataBuffer& db, const char* path, LogBase* log, const TargetStart* start) {
  if (!db.checkCanary()) {
    doNothing();
    return false;
  }
  // Without a start the plain whole-file write is used. A given start is passed to the beside-file
  // writer, which gets the contents in one call.
  if (!start) return FileSys::writeEntireFileUtf8(path, db.getData(), db.getSize(), log);
  if (writeWholeFileBeside(path, nullptr, 0, db.getData(), db.getSize(),
                           BesideTarget::Mode::kReplace, log, nullptr, 0, start))
    return true;
  fio::logData(log, "filename", path ? path : "");
  fio::logError(log, "Failed to write complete file (7)");
  return false;
}

bool loadCacheFile(DataBuffer& db, const char* path, DataBuffer& header, uint32_t maxHeader,
                   LogBase* log) {
  LogNull quiet;
  LogBase& l = log ? *log : quiet;
  db.clearWithDeallocate();
  ReadFile f(path, l);
  if (!f.ok()) return false;
  int64_t size = f.size();
  if (size < 0 || size > 0xFFFFFFFFll) return false;
  int64_t header64 = cacheHeaderLength(f, size, maxHeader, "path", path, l);
  // Zero, a file too short for a header, returns true with db empty and header untouched; -1
  // returns false.
  if (header64 <= 0) return header64 == 0;
  const auto n = static_cast<uint32_t>(header64);
  // cacheHeaderLength has already consumed the 4 length bytes, so the file stands at the header
  // block, and n - 4 bytes of it remain. The reads must stay in this order because nothing here
  // seeks.
  unsigned char* head = readBlock(f, n - 4, 0, "Failed to read the entire header", "path", path, l);
  if (!head) return false;
  header.clear();
  bool ok = header.append(head, n - 4);
  freeBytes(head);
  if (!ok) {
    l.logError("Out of memory for header.");
    return false;
  }
  // For a file of 1000 bytes with a stored length of 100, the header block is 96 bytes and the
  // body 900. As n is at least 5 and size fits in 32 bits, body + 4 can't wrap.
  const auto body = static_cast<uint32_t>(size - n);
  unsigned char* block =
      readBlock(f, body, 4, "Failed to read the entire file (1)", "path", path, l);
  if (!block) return false;
  db.takeOwnershipSizeCap(block, body, body + 4);
  return true;
}

bool loadCacheFileHeader(DataBuffer& db, const char* path, uint32_t maxHeader, LogBase* log) {
  LogNull quiet;
  LogBase& l = log ? *log : quiet;
  ReadFile f(path, l);
  if (!f.ok()) return false;
  int64_t size = f.size();
  int64_t header64 = cacheHeaderLength(f, size, maxHeader, "filePath", path, l);
  if (header64 <= 0) return header64 == 0;
  const auto n = static_cast<uint32_t>(header64);
  unsigned char* head =
      readBlock(f, n - 4, 0, "Failed to read the entire header", "filePath", path, l);
  if (!head) return false;
  // The header block is appended to what db already holds, unlike loadCacheFile, which replaces
  // its buffers. The body isn't read.
  bool ok = db.append(head, n - 4);
  freeBytes(head);
  return ok;
}

}  // namespace varnok
