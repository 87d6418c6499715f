// VarnokDeflate: the deflate face of the library. Static one-shot functions
// compress and decompress data sources, buffers and files as raw deflate
// (RFC 1951) or zlib (RFC 1950); a streaming object compresses and
// decompresses piece by piece, including the zlib form with a full flush
// point after every piece that SSH sends per packet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace varnok {

class DataBuffer;
class InflateState;
class LogBase;
class ProgressMonitor;
class XString;
class ZeeStream;
class _vnDataSource;
class _vnIoParams;
class _vnOutput;

class VarnokDeflate {
 public:
  VarnokDeflate();
  virtual ~VarnokDeflate();
  VarnokDeflate(const VarnokDeflate&) = delete;
  VarnokDeflate& operator=(const VarnokDeflate&) = delete;

  // ---- One-shot functions ----
  static bool deflateFromSource(bool zlibWrap, _vnDataSource& src, _vnOutput& out, int level,
                                _vnIoParams& io, LogBase& log);
  static bool deflateDb(bool zlibWrap, const DataBuffer& in, DataBuffer& out, int level,
                        ProgressMonitor* pm, LogBase& log);
  static bool deflateFile(bool zlibWrap, XString& srcPath, XString& dstPath, int level,
                          ProgressMonitor* pm, LogBase& log);
  static bool inflateFromSource(bool zlibWrap, _vnDataSource& src, _vnOutput& out, bool deflate64,
                                _vnIoParams& io, uint32_t readTimeoutMs, LogBase& log);
  static bool inflateDb(bool zlibWrap, const DataBuffer& in, DataBuffer& out, bool deflate64,
                        _vnIoParams& io, uint32_t readTimeoutMs, LogBase& log);
  static bool inflateFromSourcePM(bool zlibWrap, _vnDataSource& src, _vnOutput& out, bool deflate64,
                                  ProgressMonitor* pm, LogBase& log);
  static bool inflateDbPM(bool zlibWrap, const DataBuffer& in, DataBuffer& out, bool deflate64,
                          ProgressMonitor* pm, LogBase& log);
  static bool inflateFile(bool zlibWrap, XString& srcPath, XString& dstPath, bool deflate64,
                          ProgressMonitor* pm, LogBase& log);

  // ---- Streaming compression ----
  bool beginCompress(const void* data, uint32_t n, DataBuffer& out, LogBase& log,
                     ProgressMonitor* pm);
  bool beginCompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  bool moreCompress(const void* data, uint32_t n, DataBuffer& out, LogBase& log,
                    ProgressMonitor* pm);
  bool moreCompressDb(const DataBuffer& in, DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  bool endCompress(DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  bool beginZlibCompress(DataBuffer& out, LogBase& log);
  bool compressFlushChunk(const DataBuffer& in, bool forceStored, DataBuffer& out, LogBase& log,
                          ProgressMonitor* pm);
  bool appendAdler(DataBuffer& out, LogBase& log, ProgressMonitor* pm);

  // ---- Streaming decompression ----
  bool beginDecompress(bool zlibWrap, const void* data, uint32_t n, DataBuffer& out, LogBase& log,
                       ProgressMonitor* pm);
  bool beginDecompressDb(bool zlibWrap, const DataBuffer& in, DataBuffer& out, LogBase& log,
                         ProgressMonitor* pm);
  bool moreDecompress(const DataBuffer& in, DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  bool moreDecompressBytes(const void* data, uint32_t n, DataBuffer& out, LogBase& log,
                           ProgressMonitor* pm);
  // Fails when the data ended before the stream did (and, for zlib, on a
  // wrong Adler-32; with gzip checks, on a missing or wrong trailer).
  bool endDecompress(DataBuffer& out, LogBase& log, ProgressMonitor* pm);
  // Chosen before beginDecompress: the raw deflate data of a gzip member,
  // whose trailer endDecompress checks.
  void setGzipChecks(bool on) { m_gzipCrc = on; }

  int level = 6;

 private:
  bool ready(LogBase& log, bool needDeflater);
  bool newDeflater(bool computeAdler);
  // Steps the deflater over the bytes until they are taken and its output
  // is delivered; `finish` ends the stream.
  bool runDeflater(const void* data, uint32_t n, bool finish, DataBuffer& out, LogBase& log,
                   ProgressMonitor* pm, const char* abortText);

  std::unique_ptr<ZeeStream> m_deflater;
  std::unique_ptr<InflateState> m_inflater;
  std::unique_ptr<unsigned char[]> m_work;
  uint32_t m_workSize = 0;
  static constexpr size_t kTailKept = 8;
  std::string m_tail;
  std::string m_recent;
  bool m_gzipCrc = false;
};

}  // namespace varnok
