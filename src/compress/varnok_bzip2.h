// VarnokBzip2: the bzip2 codec over data sources, buffers and files, in one
// call or in begin/more/end pieces, and the length-prefixed bzip2 buffer
// (E1 A7 94 B3, the uncompressed length, then a bzip2 stream at level 3).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compress/bzip2_stream.h"

namespace varnok {

class DataBuffer;
class LogBase;
class ProgressMonitor;
class XString;
class _vnDataSource;
class _vnOutput;

class VarnokBzip2 {
 public:
  static constexpr int kLevel = 3;
  static constexpr int kWorkFactor = 30;

  VarnokBzip2();
  virtual ~VarnokBzip2();
  VarnokBzip2(const VarnokBzip2&) = delete;
  VarnokBzip2& operator=(const VarnokBzip2&) = delete;

  bool compressSource(_vnDataSource& src, _vnOutput& out, LogBase& log, ProgressMonitor* pm);
  bool decompressSource(_vnDataSource& src, _vnOutput& out, LogBase& log, ProgressMonitor* pm);
  bool compressDb(const DataBuffer& in, DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  bool decompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  bool compressFile(XString& inPath, XString& outPath, LogBase& log, ProgressMonitor* pm);
  bool decompressFile(XString& inPath, XString& outPath, LogBase& log, ProgressMonitor* pm);

  bool beginCompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  bool moreCompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  bool endCompressDb(DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  bool beginDecompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  bool moreDecompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  bool endDecompressDb(DataBuffer& out, LogBase& log, ProgressMonitor* pm);

  static bool compressWithHeader(const DataBuffer& in, DataBuffer& out, LogBase& log);
  static bool decompressWithHeader(const DataBuffer& in, DataBuffer& out, LogBase& log);

 private:
  enum class Mode { kNone, kCompressing, kDecompressing };
  // Runs the open stream over the bytes into the buffer.
  bool pumpCompress(const unsigned char* p, uint32_t n, bool finish, DataBuffer& out, LogBase& log);
  // Decodes every stream that follows the first; with `inputEnded`, data that
  // stops inside a stream fails.
  bool pumpDecompress(const unsigned char* p, uint32_t n, bool inputEnded, DataBuffer& out,
                      LogBase& log);
  bool pumpStreams(const unsigned char* p, uint32_t n, bool inputEnded, DataBuffer& out,
                   LogBase& log);
  bool restartAfterStream(LogBase& log);
  bool startEncoder(LogBase& log);
  void endStream();
  // An abort asked for through the call's monitor or the log (AbortCurrent),
  // logged with its reason.
  bool abortRequested(LogBase& log);
  // With a sink, decoded bytes are written to it as they build up.
  bool drainToSink(DataBuffer& out, LogBase& log);

  // The call's monitor, consulted for aborts between codec steps.
  ProgressMonitor* m_pm = nullptr;
  _vnOutput* m_sink = nullptr;
  // Decoded bytes beyond this many fail the call (0: no limit).
  uint64_t m_outLimit = 0;
  Mode m_mode = Mode::kNone;
  std::unique_ptr<Bzip2Stream> m_strm;
  bool m_streamEnded = false;
  // Bytes that begin no stream came after the last one: the rest is ignored.
  bool m_trailing = false;
  bool m_sawInput = false;
  // Piecewise input kept for the next piece: bytes the decoder did not take,
  // or the start of a following stream's magic cut by a piece's end.
  std::vector<unsigned char> m_carry;
  // The bytes after a stream's end, while the next one is decoded from them.
  std::vector<unsigned char> m_rest;
};

}  // namespace varnok
