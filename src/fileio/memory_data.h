// MemoryData: a block of bytes held in memory or read from a file on
// demand, handing out pointers to ranges of it by 64-bit address. In file
// mode it reads through FileAccess, the engine's random-access file reader,
// which remembers where its file pointer stands so that sequential reads
// need no seek.
#pragma once

#include <cstdint>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/varnok_object.h"
#include "fileio/varnok_handle.h"

namespace varnok {

class LogBase;

class FileAccess {
 public:
  FileAccess() = default;
  virtual ~FileAccess() = default;
  FileAccess(const FileAccess&) = delete;
  FileAccess& operator=(const FileAccess&) = delete;

  bool openFile(const char* path, LogBase* log);
  // A writer's own read of its target (fileio/target_read.h): a regular
  // file only, never waiting on a FIFO.
  bool openTarget(const char* path, LogBase* log);
  void closeFile();
  const VarnokHandle& handle() const { return m_file; }
  int64_t getFileSize64();
  // Exactly n bytes at the position, or false.
  bool readExact(uint64_t position, uint32_t n, DataBuffer& out, LogBase* log);
  // Up to n bytes at the position (fewer at the end of the file).
  bool readUpTo(uint64_t position, uint32_t n, DataBuffer& out, LogBase* log);

  // ==== Marker search (memory_data_marker.cpp) ====
  // From the position on, the first four bytes whose little-endian value is
  // the marker: position becomes their offset and they are appended to out.
  bool findMarker(uint64_t& position, uint32_t marker, DataBuffer& out);
  // ==== end of marker search ====

 private:
  bool prepare(uint64_t position, uint32_t n, DataBuffer& out, LogBase* log, bool exact);

  VarnokHandle m_file;
  uint64_t m_position = 0;
};

class MemoryData : public VarnokObject {
 public:
  MemoryData() = default;
  ~MemoryData() override;

  static MemoryData* createNewObject();
  void setMemory(const unsigned char* block, uint32_t n);
  bool setDataFromFile(const char* path, LogBase* log);
  // The same for a file the caller is about to update (FileAccess::openTarget).
  bool setDataFromTarget(const char* path, LogBase* log);
  // The file read in file mode (null otherwise): what a caller checks that
  // a handle it opens later still reaches.
  const VarnokHandle* fileHandle() const { return m_fileMode ? &m_access.handle() : nullptr; }
  uint64_t getDataLength64();
  // A pointer to n bytes at the address (valid until the next call), or null.
  const unsigned char* getBytesAt(uint64_t address, uint32_t n, LogBase* log);
  const unsigned char* getBytesAt32(uint32_t address, uint32_t n, LogBase* log) {
    return getBytesAt(address, n, log);
  }
  // A pointer to up to n bytes at the address; count says how many.
  const unsigned char* getBytesUpTo(uint64_t address, uint32_t n, uint32_t* count, LogBase* log);
  // ==== Marker search (memory_data_marker.cpp) ====
  // From the address on, the four bytes whose little-endian value is the
  // marker (address set to them), or null.
  const unsigned char* findMarker(uint64_t& address, uint32_t marker);
  // ==== end of marker search ====
  void clearData();

  bool ownsMemory = true;

 private:
  void freeBlock();
  bool setDataFrom(const char* path, bool target, LogBase* log);

  bool m_fileMode = false;
  const unsigned char* m_data = nullptr;
  uint32_t m_length = 0;
  uint64_t m_windowAddress = 0;
  uint32_t m_windowLength = 0;
  DataBuffer m_cache;
  StringBuffer m_path;
  FileAccess m_access;
};

}  // namespace varnok
