// CRC-32 of ZIP, gzip, PNG and IEEE 802.3 (reflected polynomial 0xEDB88320,
// register started at 0xFFFFFFFF and complemented at the end).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class LogBase;
class ProgressMonitor;
class XString;

// Continues a CRC-32 the way zlib's crc32() does: pass 0 to start, the
// previous result to continue.
uint32_t crc32Update(uint32_t crc, const void* data, size_t n);

class ZipCRC {
 public:
  void beginStream() { reg_ = 0xffffffffu; }
  void moreData(const void* data, size_t n);
  // The CRC-32 of every byte added since beginStream (0 when none were).
  uint32_t endStream() const { return ~reg_; }

  // CRC-32 of a byte range; 0 for no bytes.
  static uint32_t crc32Bytes(const void* data, size_t n) { return crc32Update(0, data, n); }
  static uint32_t crc32(const void* data, size_t n) { return crc32Bytes(data, n); }

  // The CRC-32 of a whole file, read as a data source (log context "fileCRC");
  // 0 when the file cannot be opened or read, or the monitor aborts; `ok`, when
  // given, tells those apart from a file whose CRC is 0.
  static uint32_t fileCRC(const XString& path, ProgressMonitor* pm, LogBase& log,
                          bool* ok = nullptr);
  static uint32_t fileCrc(const XString& path, ProgressMonitor* pm, LogBase& log) {
    return fileCRC(path, pm, log);
  }

  // The two register-level paths, for tests that compare them. They take and
  // return the raw register (no complement).
  static uint32_t updatePortable(uint32_t reg, const uint8_t* p, size_t n);
  static uint32_t updatePclmul(uint32_t reg, const uint8_t* p, size_t n);
  static bool pclmulAvailable();

 private:
  uint32_t reg_ = 0xffffffffu;
};

}  // namespace varnok
