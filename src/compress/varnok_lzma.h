// VarnokLzma: LZMA for ZIP entries of method 14. encode writes the five
// property bytes (lc 3, lp 0, pb 2, a 16 MB dictionary) and a raw LZMA stream
// without end marker; decode reads such properties and stream back. The ZIP
// entry form puts the four bytes 17 01 05 00 (coder version 23.1, property
// size 5) in front of them.
#pragma once

#include <cstdint>

namespace varnok {

class LogBase;
class _vnDataSource;
class _vnIoParams;
class _vnOutput;

class VarnokLzma {
 public:
  // The uncompressed size when it is not known: the stream must then end
  // with an end marker.
  static constexpr uint64_t kUnknownSize = ~static_cast<uint64_t>(0);

  // Result codes logged as "LzmaError".
  static constexpr int kOk = 0;
  static constexpr int kErrData = 1;
  static constexpr int kErrMem = 2;
  static constexpr int kErrUnsupported = 4;
  static constexpr int kErrParam = 5;
  static constexpr int kErrRead = 8;
  static constexpr int kErrWrite = 9;
  static constexpr int kErrAborted = 13;

  // Compresses the source, from its current position to its end, into the
  // output: the five property bytes, then the stream. Logs nothing; false
  // when reading, writing or allocating fails.
  static bool encode(_vnDataSource& src, _vnOutput& out, LogBase& log);

  // Decompresses from a source positioned at the five property bytes. With a
  // known size, decoding stops after that many bytes (no end marker needed);
  // with kUnknownSize the stream must end with an end marker.
  static bool decode(_vnOutput& out, _vnDataSource& src, uint64_t uncompressedSize, _vnIoParams& io,
                     LogBase& log);

  // ZIP method 14 entry data: the four header bytes, then encode.
  static bool writeZipEntry(_vnDataSource& src, _vnOutput& out, _vnIoParams& io, LogBase& log);
  // Reads the four header bytes (not examined), then decode.
  static bool readZipEntry(_vnOutput& out, _vnDataSource& src, uint64_t uncompressedSize,
                           _vnIoParams& io, LogBase& log);
};

}  // namespace varnok
