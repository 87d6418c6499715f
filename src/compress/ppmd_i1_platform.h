// PpmdI1Platform: the data of ZIP entries with compression method 98, PPMd
// variant I revision 1. An entry's data is a 16-bit little-endian parameter
// word (bits 0-3 model order - 1, bits 4-11 memory in MB - 1, bits 12-15
// restoration method: 0 restart, 1 cut-off, 2 freeze) followed by the
// range-coded symbols, the end mark and four flush bytes.
#pragma once

#include <cstdint>

namespace varnok {

class LogBase;
class _vnDataSource;
class _vnIoParams;
class _vnOutput;

class PpmdI1Platform {
 public:
  // The word the writer always stores: order 8, 16 MB, restart.
  static constexpr uint16_t kZipParams = 0x00F7;
  static constexpr int kZipOrder = 8;
  static constexpr int kZipMegabytes = 16;
  static constexpr int kRestart = 0;
  static constexpr int kCutOff = 1;
  static constexpr int kFreeze = 2;
  // Model memory named by a parameter word above this is refused before
  // anything is allocated.
  static constexpr int kMaxMegabytes = 128;

  PpmdI1Platform();
  virtual ~PpmdI1Platform();
  PpmdI1Platform(const PpmdI1Platform&) = delete;
  PpmdI1Platform& operator=(const PpmdI1Platform&) = delete;

  // Codes every byte of the source and the end mark into the output; the
  // model block (megabytes x 1 MiB) lives for this call only.
  bool Compress(int restoreMethod, int order, int megabytes, _vnDataSource& src, _vnOutput& out,
                _vnIoParams& io, LogBase& log);
  // Decodes from a source positioned after the parameter word until the end
  // mark. Fails (logged) on parameters out of range, and when the decoded
  // bytes would pass the output limit or the input runs out long before an
  // end mark.
  bool Decompress(int restoreMethod, int order, int megabytes, _vnDataSource& src, _vnOutput& out,
                  _vnIoParams& io, LogBase& log);

  // A whole entry's data: the parameter word 0x00F7, then the compressed data.
  bool compressZipEntry(_vnDataSource& src, _vnOutput& out, _vnIoParams& io, LogBase& log);
  // A whole entry's data: reads and checks the parameter word, then decodes.
  bool decompressZipEntry(_vnDataSource& src, _vnOutput& out, _vnIoParams& io, LogBase& log);

  // Decoded bytes beyond this many fail the decoding (the entry's declared
  // size, for instance); 0 means no limit.
  void setOutputLimit(uint64_t maxBytes) { m_outputLimit = maxBytes; }

 private:
  uint64_t m_outputLimit = 0;
};

}  // namespace varnok
