// ClsStream: the public class of the Python type Stream. A stream joins one
// source (a file, or a stream buffer filled by SetSourceBytes, by a linked
// stream, by a producer through OutputStream, or by the application's own
// writes while a pump runs) and one sink (a file, or a stream buffer read by
// a linked stream or by the application while a pump runs), and moves bytes
// between them on request or by a pump (RunStream). It is also a read-until-
// match source and a data source, so the receive functions and every reader
// of the library can read from it.
//
// The read and write methods do not hold the object lock while they work:
// one thread can feed a stream while another reads it; the two meet in a
// stream buffer. Flags and counters read by both sides are atomic. The
// running state changes only under the object lock, and the reads and writes
// whose path depends on it choose that path under the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/cls_base.h"
#include "core/data_buffer_view.h"
#include "core/logger.h"
#include "core/xstring.h"
#include "fileio/data_source.h"
#include "fileio/output.h"
#include "fileio/read_until_match.h"
#include "fileio/stream_buffer.h"
#include "platform/code_pages.h"

namespace varnok {

class ClsBinData;
class ClsStringBuilder;
class ClsTask;
class ProgressEvent;
class _vnFileDataSource;
struct TargetStart;

class ClsStream : public ClsBase, public ReadUntilMatchSrc, public _vnDataSource {
 public:
  static constexpr int kClassId = 35;
  static constexpr uint32_t kDefaultChunk = 65536;

  ClsStream();
  ~ClsStream() override;

  static ClsStream* createNewCls();

  // ---- ClsBase face ----
  void put_VerboseLogging(bool b) override;
  void put_DebugLogFilePath(XString& path) override;

  // ---- Python methods ----
  bool ReadBd(ClsBinData* bd);
  bool ReadBytes(DataBuffer& out);
  bool ReadBytesENC(XString& encoding, XString& out);
  bool ReadNBytes(int n, DataBuffer& out);
  bool ReadNBytesENC(int n, XString& encoding, XString& out);
  bool ReadSb(ClsStringBuilder* sb);
  bool ReadString(XString& out);
  bool ReadToCRLF(XString& out);
  bool ReadUntilMatch(XString& match, XString& out);
  void Reset();
  bool RunStream(ProgressEvent* progress);
  bool SetSinkStream(ClsStream* other);
  bool SetSourceBytes(DataBuffer& bytes);
  bool SetSourceStream(ClsStream* other);
  bool SetSourceString(XString& text, XString& charset);
  bool WriteBd(ClsBinData* bd);
  bool WriteByte(int value);
  bool WriteBytes(DataBuffer& bytes);
  bool WriteBytesENC(XString& encoded, XString& encoding);
  bool WriteClose();
  bool WriteSb(ClsStringBuilder* sb);
  bool WriteString(XString& text);
  ClsStream* LoadTaskCaller(ClsTask* task);

  // ---- Properties ----
  bool get_CanRead();
  bool get_CanWrite();
  bool get_DataAvailable();
  int get_DefaultChunkSize() { return m_defaultChunkSize; }
  void put_DefaultChunkSize(int n) { m_defaultChunkSize = n; }
  bool get_EndOfStream();
  bool get_IsWriteClosed() { return m_writeClosed; }
  int64_t get_Length();
  void put_Length(int64_t n);
  int get_Length32();
  void put_Length32(int n);
  int64_t get_NumReceived() { return m_numReceived; }
  int64_t get_NumSent() { return m_numSent; }
  int get_ReadFailReason() { return m_readFailReason; }
  int get_ReadTimeoutMs() { return m_readTimeoutMs; }
  void put_ReadTimeoutMs(int ms) { m_readTimeoutMs = ms; }
  void get_SinkFile(XString& out);
  void put_SinkFile(XString& path);
  bool get_SinkFileAppend() { return m_sinkFileAppend; }
  void put_SinkFileAppend(bool b);
  void get_SourceFile(XString& out);
  void put_SourceFile(XString& path);
  int get_SourceFilePart() { return m_sourceFilePart; }
  void put_SourceFilePart(int n);
  int get_SourceFilePartSize() { return m_sourceFilePartSize; }
  void put_SourceFilePartSize(int n);
  bool get_StringBom() { return m_stringBom; }
  void put_StringBom(bool b) { m_stringBom = b; }
  void get_StringCharset(XString& out);
  void put_StringCharset(XString& charset);
  int get_WriteFailReason() { return m_writeFailReason; }
  int get_WriteTimeoutMs() { return m_writeTimeoutMs; }
  void put_WriteTimeoutMs(int ms) { m_writeTimeoutMs = ms; }

  // ---- Operations of the pumps and other subsystems ----
  // Appends the next chunk of the source; true also when the end was
  // reached (endOfStream then true).
  bool readChunk(DataBuffer& out, bool useGivenTimeout, uint32_t timeoutMs, bool& endOfStream,
                 _vnIoParams& io, LogBase& log);
  // `spare` (optional) holds the same bytes and may be given up: a stream
  // buffer that is drained takes its block instead of copying.
  bool writeSinkBytes(const unsigned char* bytes, uint32_t n, _vnIoParams& io, LogBase& log,
                      DataBuffer* spare = nullptr);
  int64_t getStreamLength() { return get_Length(); }
  // Closes the sink; `completed` false (its producer failed) drops a sink
  // file being written, as dropSinkFile does. False when a sink file's bytes
  // did not reach it (a write, the commit or the close failed, or the
  // producer did not complete); WriteFailReason is then 4.
  bool closeSink(LogBase& log, bool completed = true);
  // The producer of the sink's bytes failed: a sink file being created is
  // removed and a file that stood at its name kept (a later write starts a
  // new one). A file appended to, or a FIFO or device, keeps what it got.
  void dropSinkFile(LogBase& log);
  bool ensureBuffers(LogBase& log);
  bool hasSink();
  bool hasSource();
  void closeSourceFile();
  // A producer that feeds the stream from a peer begins (beginFeed does it
  // too): the sink file's path is resolved now, as open(2) would then. A
  // file replaced later, once the peer's bytes come, is written in the
  // folder reached now and takes its owner and mode from what stands at its
  // path now; an appended one is opened now (a free name made now).
  void lookAtSinkFile();
  bool beginFeed(bool flowControl, LogBase& log);
  void endFeed(LogBase& log);
  // A pump claims the stream (false when one already runs).
  bool beginRunning();
  // The end of a RunStream run, one step under the object lock: the sink
  // closes (`completed` as closeSink takes it) and the running state ends. Output not read yet
  // stays in the sink buffer, where the reading side takes it (reads, then the look-ahead). False
  // as closeSink says.
  bool endRunning(LogBase& log, bool completed);
  bool isRunning() const { return m_running; }

  // ---- Operations of the Python layer ----
  bool readFromSource(DataBuffer& out, uint32_t maxBytes, uint32_t timeoutMs, _vnIoParams& io,
                      LogBase& log);
  bool readAvailable(DataBuffer& out, uint32_t timeoutMs, _vnIoParams& io, LogBase& log);
  bool writeStreamBytes(const unsigned char* bytes, uint32_t n, _vnIoParams& io, LogBase& log,
                        DataBuffer* spare = nullptr);
  bool writeStringInCharset(XString& text, _vnIoParams& io, LogBase& log);
  bool sourceEnded();
  void releaseSource();
  void releaseSink();
  // Ends a sink file: true when there was none or its bytes reached it.
  bool finishSinkOutput(LogBase* log);
  void takeReadLog();
  void takeWriteLog();

  // ---- ReadUntilMatchSrc face ----
  DataBufferView* rumGetBuffered() override { return &m_lookAhead; }
  bool rumReceiveBytes(DataBuffer& out, uint32_t maxBytes, uint32_t timeoutMs, bool& endOfStream,
                       _vnIoParams& io, LogBase& log) override;
  bool rumIsConnected(LogBase& /*log*/) override { return true; }

  // ---- _vnDataSource face ----
  void _closeSource() override {}
  bool _readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream, _vnIoParams& io,
                   uint32_t reserved, LogBase* log) override;
  bool _readSourceDb(DataBuffer& out, bool* endOfStream, _vnIoParams& io, uint32_t maxBytes,
                     uint32_t reserved, LogBase* log) override;
  bool _endOfStream() override { return get_EndOfStream(); }
  bool _seekAbsolute(int64_t, LogBase*) override { return false; }
  bool _seekRelative(int64_t, LogBase*) override { return false; }
  int64_t _getPosition() override { return 0; }
  void _rewind() override {}
  bool _scanForMarker(uint32_t, LogBase*) override { return false; }

 private:
  // The side-log frame of the read and write methods.
  class SideCall;

  uint32_t chunkSize() const;
  uint32_t readTimeout() const { return static_cast<uint32_t>(m_readTimeoutMs); }
  int64_t computeLength();
  // Opens SourceFile and positions it on the part; false when the source
  // has nothing to give (the end flag is left to the caller).
  bool openSourceFile(LogBase& log, bool& empty);
  bool readFromFile(DataBuffer& out, uint32_t maxBytes, _vnIoParams& io, LogBase& log);
  bool readFromSourceBuf(DataBuffer& out, uint32_t maxBytes, uint32_t timeoutMs, _vnIoParams& io,
                         LogBase& log);
  void endOfFileSource();
  // A read of the running stream's output from the sink buffer (its
  // reference is adopted).
  bool receiveFromSink(_vnStreamBuf* sink, DataBuffer& out, uint32_t maxBytes, uint32_t timeoutMs,
                       bool& endOfStream, _vnIoParams& io, LogBase& log);
  // Held: the object lock. Appends the sink buffer's unread bytes to out and
  // empties it; true when there were any.
  bool takeSinkRest(DataBuffer& out);
  // Held: the object lock. Output a finished run left unread in the sink
  // buffer moves to the look-ahead: before a chunk read, and when the sink
  // buffer is given up or handed to another stream.
  void keepRunOutput();
  _vnStreamBuf* waitForSinkBuf(_vnIoParams& io);
  bool writeToBuf(_vnStreamBuf& buf, const unsigned char* bytes, uint32_t n, _vnIoParams& io,
                  LogBase& log, DataBuffer* spare);
  bool prepareSinkBuffer(LogBase& log);
  bool prepareSourceBuffer(LogBase& log);
  // A holder's queue, created with its semaphore when missing; an extra
  // reference for the caller.
  _vnStreamBuf* getOrCreate(_vnStreamBufHolder& holder, LogBase& log);
  bool readUntil(const unsigned char* match, uint32_t len, XString& out, _vnIoParams& io,
                 LogBase& log);
  bool decodeText(const DataBuffer& bytes, XString& out, LogBase& log);
  bool encodeResult(DataBuffer& bytes, XString& encoding, XString& out, LogBase& log);
  void countRead(uint32_t n);
  void countSinkWrite(uint32_t n);
  void setSideLogsVerbose(bool b);

  DataBufferView m_lookAhead;
  std::atomic<int64_t> m_numReceived{0};
  std::atomic<int64_t> m_numSent{0};
  int m_sourceFilePart = 0;
  int m_sourceFilePartSize = 0;
  _vnLogger m_readLog;
  _vnLogger m_writeLog;
  _vnLogger m_runLog;
  _vnStreamBufHolder m_sourceBuf;
  _vnStreamBufHolder m_sinkBuf;
  int64_t m_length = -1;
  std::unique_ptr<_vnFileDataSource> m_sourceReader;
  int64_t m_sourceRemaining = 0;
  std::unique_ptr<_vnOutput> m_sinkOutput;
  // lookAtSinkFile's look, until the sink file is opened.
  std::shared_ptr<const TargetStart> m_sinkStart;
  // lookAtSinkFile could not open the appended sink file (the errno why).
  bool m_sinkLookFailed = false;
  // m_sinkOutput is the file lookAtSinkFile opened to append, and no byte
  // has been written to it: it is let go (a file it made, still empty,
  // removed) once the sink file or its mode changes or another call looks.
  bool m_sinkLooked = false;
  void releaseLookedSink();
  int m_sinkLookErrno = 0;
  // A write to the sink file failed: the file is dropped, not put in place.
  bool m_sinkFileFailed = false;
  // The sink buffer is shared with a linked stream (not the application's
  // own view of a pump's output).
  bool m_sinkLinked = false;
  std::atomic<bool> m_sinkClosed{false};
  std::atomic<bool> m_writeClosed{false};
  std::atomic<bool> m_endOfStream{false};
  std::atomic<int> m_readFailReason{0};
  std::atomic<int> m_writeFailReason{0};
  XString m_stringCharset;
  int m_charsetCodePage = kCodePageUtf8;
  std::atomic<bool> m_running{false};
  // The sink buffer holds the output of a finished run (the reading side's
  // own, not linked); reads take what is unread of it before the source.
  // Guarded by the object lock.
  bool m_runOutputLeft = false;
  std::atomic<bool> m_fed{false};
  bool m_sinkFileAppend = false;
  int m_readTimeoutMs = 30000;
  int m_writeTimeoutMs = 30000;
  bool m_stringBom = false;
  XString m_sourceFile;
  XString m_sinkFile;
  // Read by the reads without the stream's lock (they wait without it).
  Relaxed<int> m_defaultChunkSize{65536};
};

// The output through which producers (ZIP extraction, FTP downloads) write
// into a stream; it holds one reference on the stream.
class OutputStream : public _vnOutput {
 public:
  explicit OutputStream(ClsStream* stream);
  ~OutputStream() override;

  bool _writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) override;

 private:
  ClsStream* m_stream;
};

}  // namespace varnok
