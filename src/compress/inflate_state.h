// InflateState: the resumable inflate decoder of raw deflate (RFC 1951),
// zlib (RFC 1950) and Deflate64 streams. Input comes in chunks of any size;
// decoded bytes go to a _vnOutput through a window that keeps the history
// the distances refer to. A driver reads a data source chunk by chunk.
#pragma once

#include <cstdint>
#include <memory>

namespace varnok {

class DataBuffer;
class LogBase;
class ProgressMonitor;
class _vnDataSource;
class _vnIoParams;
class _vnOutput;

class InflateState {
 public:
  InflateState();
  virtual ~InflateState();
  InflateState(const InflateState&) = delete;
  InflateState& operator=(const InflateState&) = delete;

  // Chosen before the first chunk: no zlib header expected, and the 64 KB
  // window of Deflate64.
  void setRawDeflate();
  void setDeflate64();

  // Decodes one chunk and writes its bytes to the output before returning.
  // When the stream has ended, `unconsumed` counts the bytes of this chunk
  // that belong to no part of the deflate data (the zlib trailer included).
  bool inflateBlock(const unsigned char* data, uint32_t length, uint32_t& unconsumed,
                    _vnOutput& out, ProgressMonitor* pm, LogBase& log);
  // The same, decoding straight into a buffer that then also holds the
  // history: every chunk of the stream must go to the same buffer.
  bool inflateIntoDb(const unsigned char* data, uint32_t length, uint32_t& unconsumed,
                     DataBuffer& out, LogBase& log);
  // Reads the source chunk by chunk until the stream, the source or the
  // caller's patience ends; leaves the source just after the deflate data.
  // With `rest`, the bytes read past the stream's end go there instead of
  // back to the source, which need not be able to move back (a pipe).
  bool inflateSource(_vnDataSource& src, uint32_t chunkSize, _vnOutput& out, _vnIoParams& io,
                     uint32_t readTimeoutMs, LogBase& log, DataBuffer* rest = nullptr);

  bool isDone() const { return m_done; }
  bool isZlib() const { return m_zlibMode; }
  uint32_t receivedAdler() const { return m_receivedAdler; }
  // The Adler-32 of every byte written to the output (kept in zlib mode).
  uint32_t outputAdler() const { return m_outAdler; }
  uint64_t totalOut() const { return m_totalOut; }
  // Keeps the CRC-32 of the output as well (gzip members).
  void enableCrc32() { m_crcOn = true; }
  uint32_t outputCrc32() const { return m_outCrc; }

  struct Tables;

 private:
  struct Chunk;
  enum Result { kNeedMore, kContinue, kFailed };

  bool allocWindow();
  bool growDirect(uint32_t need);
  bool decodeChunk(const unsigned char* data, uint32_t length, uint32_t& unconsumed, _vnOutput* out,
                   ProgressMonitor* pm, LogBase& log);
  Result runStep(Chunk& c, LogBase& log);
  Result stepZlibHeader(Chunk& c, LogBase& log);
  Result stepBlockHeader(Chunk& c, LogBase& log);
  Result stepDynamicHeader(Chunk& c);
  Result stepCodeLenCodes(Chunk& c, LogBase& log);
  Result stepCodeLens(Chunk& c, LogBase& log);
  Result stepRepeat(Chunk& c);
  Result buildBlockTables(LogBase& log);
  Result stepSymbols(Chunk& c, LogBase& log);
  Result stepDistance(Chunk& c, LogBase& log);
  Result stepCopy(LogBase& log);
  Result stepStoredLen(Chunk& c);
  Result stepStoredNlen(Chunk& c, LogBase& log);
  Result stepStoredBytes(Chunk& c, LogBase& log);
  Result stepZlibTrailer(Chunk& c);
  // The decode loop of a block while input and window space are plentiful.
  Result fastSymbols(Chunk& c, LogBase& log);

  bool haveRoom(uint32_t n, LogBase& log);
  void takeFlushed();
  bool flushWindow(_vnOutput* out, ProgressMonitor* pm, LogBase& log);
  // Writes out what was decoded, logs the error number and fails.
  Result fail(int num, LogBase& log);

  const uint32_t* m_litTable = nullptr;
  const uint32_t* m_distTable = nullptr;
  std::unique_ptr<Tables> m_own;
  // The output of the chunk being decoded, for the error path.
  _vnOutput* m_curOut = nullptr;
  ProgressMonitor* m_curPm = nullptr;

  bool m_zlibMode = false;
  bool m_lastBlock = false;
  bool m_done = false;
  bool m_failed = false;
  uint32_t m_receivedAdler = 0;
  uint32_t m_outAdler = 1;
  bool m_crcOn = false;
  uint32_t m_outCrc = 0;
  uint64_t m_totalOut = 0;
  int m_windowSize = 32768;
  int m_step = 0;
  int m_hlit = 0, m_hdist = 0, m_hclen = 0;
  int m_lengthIndex = 0;
  int m_repeatExtra = 0, m_repeatBase = 0, m_repeatValue = 0;
  uint32_t m_matchLength = 0;
  uint32_t m_distance = 0;
  uint32_t m_storedLength = 0;
  uint8_t m_codeLenLens[19] = {};
  uint8_t m_codeLens[320] = {};

  uint64_t m_bitBuf = 0;
  uint32_t m_bitCount = 0;

  // The window: history of windowSize bytes followed by room for new output;
  // when the room is used up the new bytes are written out and the last
  // windowSize bytes move to the front.
  std::unique_ptr<unsigned char[]> m_window;
  unsigned char* m_win = nullptr;
  // In direct mode the window is the caller's buffer from this offset on.
  DataBuffer* m_direct = nullptr;
  uint32_t m_directBase = 0;
  uint32_t m_windowLimit = 0;
  uint32_t m_pos = 0;
  uint32_t m_flushed = 0;
};

}  // namespace varnok
