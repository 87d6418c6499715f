// The stream engine: sources, sinks, linking, lengths and end tests.
#include "fileio/cls_stream.h"

#include <algorithm>
#include <new>

#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/progress_monitor.h"
#include "fileio/file_data_source.h"
#include "fileio/open_wait.h"
#include "fileio/output_file.h"
#include "fileio/view_ops.h"
#include "platform/code_pages.h"
#include "platform/win_error.h"
#include "platform/ticks.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

constexpr uint32_t kSourcePollMs = 2;
constexpr uint32_t kMinSourceWaitMs = 250;
constexpr int kSinkWaitPasses = 2500;

}  // namespace

ClsStream::ClsStream() {
  m_classId = kClassId;
  m_stringCharset.setFromUtf8("utf-8");
}

ClsStream::~ClsStream() {
  CritSecExitor lock(this);
  releaseSource();
  releaseSink();
}

ClsStream* ClsStream::createNewCls() {
  return new (std::nothrow) ClsStream();
}

uint32_t ClsStream::chunkSize() const {
  const int n = m_defaultChunkSize;
  return n > 0 ? static_cast<uint32_t>(n) : kDefaultChunk;
}

void ClsStream::setSideLogsVerbose(bool b) {
  m_readLog.setVerbose(b);
  m_writeLog.setVerbose(b);
  m_runLog.setVerbose(b);
}

void ClsStream::put_VerboseLogging(bool b) {
  ClsBase::put_VerboseLogging(b);
  setSideLogsVerbose(b);
}

void ClsStream::put_DebugLogFilePath(XString& path) {
  CritSecExitor lock(this);
  ClsBase::put_DebugLogFilePath(path);
  m_readLog.setDebugLogFilePath(path.getUtf8());
  m_writeLog.setDebugLogFilePath(path.getUtf8());
  m_runLog.setDebugLogFilePath(path.getUtf8());
}

void ClsStream::countRead(uint32_t n) {
  m_numReceived += n;
  if (!m_running) m_numSent += n;
}

void ClsStream::countSinkWrite(uint32_t n) {
  if (!m_running) m_numReceived += n;
  m_numSent += n;
}

_vnStreamBuf* ClsStream::getOrCreate(_vnStreamBufHolder& holder, LogBase& log) {
  CritSecExitor lock(&holder);
  _vnStreamBuf* buf = holder.get();
  if (!buf) buf = holder.create();
  if (buf && !buf->createSemaphore(log)) {
    holder.release(buf);
    return nullptr;
  }
  return buf;
}

// ---------------------------------------------------------------- reading

void ClsStream::endOfFileSource() {
  m_endOfStream = true;
  m_sourceRemaining = 0;
  m_sourceReader.reset();
  m_readFailReason = 3;
}

bool ClsStream::openSourceFile(LogBase& log, bool& empty) {
  empty = false;
  auto reader = std::make_unique<_vnFileDataSource>();
  if (!reader->openDataSourceFile(m_sourceFile, &log)) return false;
  m_sourceReader = std::move(reader);
  int64_t size = m_sourceReader->getFileSize64(&log);
  if (size <= 0) {
    empty = true;
    return true;
  }
  int64_t offset = 0;
  if (m_sourceFilePart >= 1 && m_sourceFilePartSize >= 1) {
    offset = static_cast<int64_t>(m_sourceFilePart) * m_sourceFilePartSize;
    if (offset >= size) {
      empty = true;
      return true;
    }
    if (!m_sourceReader->seekAbsolute(offset, &log)) {
      log.logError("Failed to skip forward to source file part.");
      empty = true;
      return true;
    }
  }
  m_sourceRemaining =
      m_sourceFilePartSize >= 1 ? std::min<int64_t>(m_sourceFilePartSize, size - offset) : size;
  return true;
}

bool ClsStream::readFromFile(DataBuffer& out, uint32_t maxBytes, _vnIoParams& io, LogBase& log) {
  // Under the object lock: a reset or a length query may touch the reader.
  CritSecExitor lock(this);
  if (!m_sourceReader) {
    bool empty = false;
    if (!openSourceFile(log, empty)) {
      m_readFailReason = 4;
      return false;
    }
    if (empty) {
      endOfFileSource();
      return false;
    }
  }
  uint32_t n = maxBytes;
  if (m_sourceRemaining <= static_cast<int64_t>(maxBytes)) {
    n = static_cast<uint32_t>(m_sourceRemaining);
    m_endOfStream = true;
  }
  if (n == 0) {
    endOfFileSource();
    return false;
  }
  unsigned char* dst = out.getAppendPtr(n);
  if (!dst) {
    m_readFailReason = 5;
    return false;
  }
  uint32_t got = 0;
  bool eof = false;
  bool ok = m_sourceReader->_readSource(dst, n, &got, &eof, io, 0, &log);
  if (eof) m_endOfStream = true;
  m_sourceRemaining -= got;
  out.addToSize(got);
  countRead(got);
  if (!ok) {
    m_readFailReason = io.checkAbort(&log) ? 2 : (eof ? 3 : 4);
    return false;
  }
  return true;
}

bool ClsStream::readFromSourceBuf(DataBuffer& out, uint32_t maxBytes, uint32_t timeoutMs,
                                  _vnIoParams& io, LogBase& log) {
  _vnStreamBuf* buf = m_sourceBuf.get();
  if (!buf) {
    uint32_t limit = std::max(timeoutMs, kMinSourceWaitMs);
    uint32_t start = platform::GetTickCount();
    while (!buf && platform::GetTickCount() - start <= limit) {
      sleepMs(kSourcePollMs);
      buf = m_sourceBuf.get();
    }
  }
  if (!buf) {
    m_readFailReason = 5;
    log.logError("No stream source.");
    return false;
  }
  StreamBufRef ref(m_sourceBuf, buf);
  uint32_t before = out.getSize();
  bool timedOut = false;
  bool ok = buf->readWait(timeoutMs, timedOut, maxBytes, out, log);
  if (buf->isEndOfStream()) m_endOfStream = true;
  countRead(out.getSize() - before);
  if (!ok) {
    if (timedOut) io.setTimedOut();
    m_readFailReason = m_endOfStream ? 3 : (timedOut ? 1 : 4);
  }
  return ok;
}

bool ClsStream::readFromSource(DataBuffer& out, uint32_t maxBytes, uint32_t timeoutMs,
                               _vnIoParams& io, LogBase& log) {
  m_readFailReason = 0;
  if (m_endOfStream) {
    m_readFailReason = 3;
    log.logError("Already at end of stream");
    return false;
  }
  if (!m_sourceFile.isEmpty()) return readFromFile(out, maxBytes, io, log);
  return readFromSourceBuf(out, maxBytes, timeoutMs, io, log);
}

bool ClsStream::readChunk(DataBuffer& out, bool useGivenTimeout, uint32_t timeoutMs,
                          bool& endOfStream, _vnIoParams& io, LogBase& log) {
  endOfStream = m_endOfStream;
  if (endOfStream) return true;
  m_readFailReason = 0;
  uint32_t timeout = useGivenTimeout ? timeoutMs : readTimeout();
  bool ok = readFromSource(out, chunkSize(), timeout, io, log);
  endOfStream = m_endOfStream;
  return ok || endOfStream;
}

bool ClsStream::takeSinkRest(DataBuffer& out) {
  StreamBufRef sink(m_sinkBuf);
  if (!sink) return false;
  uint32_t before = out.getSize();
  sink->takeAllUnread(out);
  return out.getSize() > before;
}

void ClsStream::keepRunOutput() {
  if (!m_runOutputLeft) return;
  m_runOutputLeft = false;
  DataBuffer rest;
  if (takeSinkRest(rest)) m_lookAhead.appendDb(rest);
}

bool ClsStream::readAvailable(DataBuffer& out, uint32_t timeoutMs, _vnIoParams& io, LogBase& log) {
  bool running;
  {
    CritSecExitor lock(this);
    running = m_running;
    if (running) {
      m_readFailReason = 0;
      // Once the sink has closed, what it still holds is taken at once.
      DataBuffer rest;
      if (m_sinkClosed && takeSinkRest(rest)) m_lookAhead.appendDb(rest);
    } else {
      // Output a finished run left behind comes first.
      keepRunOutput();
    }
    if (m_lookAhead.getViewSize() > 0) {
      if (fio::viewTakeAll(m_lookAhead, out)) return true;
      if (running) m_readFailReason = 5;
      return false;
    }
  }
  bool end = false;
  if (!running) return readChunk(out, true, timeoutMs, end, io, log);
  return rumReceiveBytes(out, 0, timeoutMs, end, io, log);
}

bool ClsStream::rumReceiveBytes(DataBuffer& out, uint32_t maxBytes, uint32_t timeoutMs,
                                bool& endOfStream, _vnIoParams& io, LogBase& log) {
  endOfStream = false;
  _vnStreamBuf* sink = nullptr;
  {
    CritSecExitor lock(this);
    if (!m_running) {
      // Output a finished run left behind comes before the source.
      if (m_runOutputLeft && takeSinkRest(out)) {
        endOfStream = m_endOfStream;
        return true;
      }
    } else {
      m_readFailReason = 0;
      sink = getOrCreate(m_sinkBuf, log);
      if (!sink) {
        m_writeFailReason = 5;
        log.logError("No stream sink..");
        return false;
      }
    }
  }
  if (!sink) return readChunk(out, true, timeoutMs, endOfStream, io, log);
  return receiveFromSink(sink, out, maxBytes, timeoutMs, endOfStream, io, log);
}

// The sink closes when a run ends (endRunning) and keeps what was not read,
// so a waiting read wakes to the rest. A read that finds the sink ended and
// drained after the run has ended reads as one made after the run: the end.
bool ClsStream::receiveFromSink(_vnStreamBuf* sink, DataBuffer& out, uint32_t maxBytes,
                                uint32_t timeoutMs, bool& endOfStream, _vnIoParams& io,
                                LogBase& log) {
  StreamBufRef ref(m_sinkBuf, sink);
  bool timedOut = false;
  bool ok = sink->readWait(timeoutMs, timedOut, maxBytes, out, log);
  if (sink->isEndOfStream()) {
    endOfStream = true;
    m_endOfStream = true;
    if (!ok) {
      CritSecExitor lock(this);
      ok = !m_running;
    }
  }
  if (!ok) {
    if (timedOut) io.setTimedOut();
    m_readFailReason = m_endOfStream ? 3 : (timedOut ? 1 : 4);
  }
  return ok;
}

bool ClsStream::_readSource(void* dst, uint32_t len, uint32_t* numRead, bool* endOfStream,
                            _vnIoParams& io, uint32_t /*reserved*/, LogBase* /*log*/) {
  CritSecExitor lock(this);
  if (numRead) *numRead = 0;
  if (!dst || len == 0) {
    if (endOfStream) *endOfStream = get_EndOfStream();
    return false;
  }
  if (m_lookAhead.getViewSize() > 0) {
    uint32_t k = fio::viewTakeUpTo(m_lookAhead, len, static_cast<unsigned char*>(dst));
    if (numRead) *numRead = k;
    if (endOfStream) *endOfStream = get_EndOfStream();
    return true;
  }
  DataBuffer chunk;
  if (!rumReceiveMore(*this, chunk, chunkSize(), readTimeout(), io, m_readLog) ||
      chunk.getSize() == 0) {
    if (endOfStream) *endOfStream = get_EndOfStream();
    return false;
  }
  uint32_t k = std::min(len, chunk.getSize());
  std::copy(chunk.getData(), chunk.getData() + k, static_cast<unsigned char*>(dst));
  if (k < chunk.getSize()) m_lookAhead.append(chunk.getData() + k, chunk.getSize() - k);
  if (numRead) *numRead = k;
  return true;
}

bool ClsStream::_readSourceDb(DataBuffer& out, bool* endOfStream, _vnIoParams& io,
                              uint32_t /*maxBytes*/, uint32_t /*reserved*/, LogBase* /*log*/) {
  CritSecExitor lock(this);
  bool ok = rumReceiveMore(*this, out, chunkSize(), readTimeout(), io, m_readLog);
  if (endOfStream) *endOfStream = get_EndOfStream();
  return ok;
}

// ---------------------------------------------------------------- writing

bool ClsStream::writeToBuf(_vnStreamBuf& buf, const unsigned char* bytes, uint32_t n,
                           _vnIoParams& io, LogBase& log, DataBuffer* spare) {
  if (spare && spare->getSize() == n) return buf.writeDb(*spare, true, &io, log);
  return buf.writeBytes(bytes, n, &io, log);
}

_vnStreamBuf* ClsStream::waitForSinkBuf(_vnIoParams& io) {
  LogNull nullLog;
  for (int pass = 0; pass < kSinkWaitPasses; ++pass) {
    if (_vnStreamBuf* buf = m_sinkBuf.get()) return buf;
    sleepMs(kSourcePollMs);
    if (io.progressMonitor && io.progressMonitor->abortCheck(nullLog)) return nullptr;
  }
  return m_sinkBuf.get();
}

bool ClsStream::writeSinkBytes(const unsigned char* bytes, uint32_t n, _vnIoParams& io,
                               LogBase& log, DataBuffer* spare) {
  m_writeFailReason = 0;
  if (m_sinkClosed) {
    m_writeFailReason = 3;
    log.logError("Stream already closed.");
    return false;
  }
  {
    // The file sink is written under the object lock, which closing takes too.
    CritSecExitor lock(this);
    if (!m_sinkFile.isEmpty() && !m_sinkOutput && m_sinkLookFailed) {
      // The appended file could not be opened when the transfer began; the
      // path is not opened again now.
      m_sinkLookFailed = false;
      log.logError("Failed to open the sink file for appending when the transfer began.");
      log.logData("path", m_sinkFile.getUtf8());
      if (m_sinkLookErrno) log.logData("errno", platform::errnoText(m_sinkLookErrno).c_str());
      m_sinkFileFailed = true;
      m_writeFailReason = 4;
      return false;
    }
    if (!m_sinkFile.isEmpty() && !m_sinkOutput) {
      const char* path = m_sinkFile.getUtf8();
      // A FIFO's reader is waited for as long as a write may wait.
      const OpenWait wait(m_writeTimeoutMs, &io);
      m_sinkOutput.reset(m_sinkFileAppend
                             ? OutputFile::openForAppend(path, &log, &wait)
                             : OutputFile::createNewFile(path, &log, BesideTarget::Mode::kReplace,
                                                         &wait, m_sinkStart.get()));
      m_sinkStart.reset();
      if (!m_sinkOutput) {
        // These bytes are lost to the file: a later open that works must
        // not end in a close that says it got them all.
        m_sinkFileFailed = true;
        m_writeFailReason = 4;
        return false;
      }
    }
    if (m_sinkOutput) {
      m_sinkLooked = false;
      if (!m_sinkOutput->writeBytes(bytes, n, io, &log)) {
        m_sinkFileFailed = true;
        m_writeFailReason = io.isTimedOut() ? 1 : (io.checkAbort(&log) ? 2 : 4);
        return false;
      }
      countSinkWrite(n);
      return true;
    }
  }
  _vnStreamBuf* buf = waitForSinkBuf(io);
  if (!buf) {
    m_writeFailReason = 4;
    log.logError("No stream sink.");
    return false;
  }
  StreamBufRef ref(m_sinkBuf, buf);
  if (!writeToBuf(*buf, bytes, n, io, log, spare)) {
    m_writeFailReason = 5;
    return false;
  }
  countSinkWrite(n);
  return true;
}

bool ClsStream::writeStreamBytes(const unsigned char* bytes, uint32_t n, _vnIoParams& io,
                                 LogBase& log, DataBuffer* spare) {
  bool toSink;
  {
    CritSecExitor lock(this);
    toSink = !m_running && (!m_fed || hasSink());
  }
  if (toSink) return writeSinkBytes(bytes, n, io, log, spare);
  if (m_writeClosed) {
    m_writeFailReason = 3;
    log.logError("Stream has already ended.");
    return false;
  }
  m_writeFailReason = 0;
  _vnStreamBuf* buf = getOrCreate(m_sourceBuf, log);
  if (!buf) {
    m_writeFailReason = 5;
    log.logError("Fatal internal error.");
    return false;
  }
  StreamBufRef ref(m_sourceBuf, buf);
  if (!writeToBuf(*buf, bytes, n, io, log, spare)) {
    m_writeFailReason = 5;
    return false;
  }
  m_numReceived += n;
  return true;
}

bool ClsStream::writeStringInCharset(XString& text, _vnIoParams& io, LogBase& log) {
  DataBuffer bytes;
  bool ok;
  if (!m_stringBom && m_charsetCodePage == kCodePageUtf8) {
    const StringBuffer& utf8 = text.getUtf8Sb();
    ok = bytes.append(utf8.getString(), utf8.getSize());
  } else {
    ok = stringToBytesByCodePage(m_charsetCodePage, m_stringBom, text, bytes, log);
  }
  if (!ok) {
    log.logError("Failed to convert to StringCharset");
    log.logDataX("StringCharset", m_stringCharset);
    return false;
  }
  return writeStreamBytes(bytes.getData(), bytes.getSize(), io, log, &bytes);
}

// ---------------------------------------------------------------- linking and loading

// A new sink file is written beside its name (fileio/beside_file.h) and put
// in place when the stream's writing ends (closed, released, relinked),
// unless a write to it failed: then it is dropped and an existing file stays.
bool ClsStream::finishSinkOutput(LogBase* log) {
  bool ok = !m_sinkFileFailed;
  if (auto* file = dynamic_cast<OutputFile*>(m_sinkOutput.get()))
    ok = file->commitOutputFile(!m_sinkFileFailed, log);
  m_sinkOutput.reset();
  m_sinkFileFailed = false;
  m_sinkLooked = false;
  return ok;
}

bool ClsStream::prepareSinkBuffer(LogBase& log) {
  CritSecExitor lock(this);
  finishSinkOutput(&log);
  keepRunOutput();
  m_sinkLinked = true;
  _vnStreamBuf* buf = getOrCreate(m_sinkBuf, log);
  if (!buf) return false;
  m_sinkBuf.release(buf);
  return true;
}

bool ClsStream::prepareSourceBuffer(LogBase& log) {
  CritSecExitor lock(this);
  m_sourceReader.reset();
  _vnStreamBuf* buf = getOrCreate(m_sourceBuf, log);
  if (!buf) return false;
  m_sourceBuf.release(buf);
  return true;
}

// Both streams' locks at once: a.SetSourceStream(b) beside b.SetSinkStream(a)
// (or either crossed with itself) never holds one while waiting for the other.
bool ClsStream::SetSourceStream(ClsStream* other) {
  CritSecPairExitor locks(this, other);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "SetSourceStream");
  logVersion(m_log);
  if (!other || !other->isValidObject()) return false;
  if (!other->prepareSinkBuffer(m_log)) {
    m_log.logError("Failed to create stream buf.");
    return false;
  }
  releaseSource();
  StreamBufRef shared(other->m_sinkBuf);
  return m_sourceBuf.set(shared.get());
}

bool ClsStream::SetSinkStream(ClsStream* other) {
  CritSecPairExitor locks(this, other);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "SetSinkStream");
  logVersion(m_log);
  if (!other || !other->isValidObject()) return false;
  if (!other->prepareSourceBuffer(m_log)) {
    m_log.logError("Failed to create stream buf.");
    return false;
  }
  releaseSink();
  m_sinkLinked = true;
  StreamBufRef shared(other->m_sourceBuf);
  return m_sinkBuf.set(shared.get());
}

bool ClsStream::SetSourceBytes(DataBuffer& bytes) {
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "SetSourceBytes");
  logVersion(m_log);
  if (!prepareSourceBuffer(m_log)) {
    m_log.logError("Failed to create stream buf.");
    return false;
  }
  StreamBufRef buf(m_sourceBuf);
  if (!buf) return false;
  // The queue is closed right after, before any reader can drain it: a
  // flow-control pause would only hold the call up.
  bool ok = buf->writeDb(bytes, false, nullptr, m_log, false);
  buf->writeClose(m_log);
  return ok;
}

bool ClsStream::SetSourceString(XString& text, XString& charset) {
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "SetSourceString");
  logVersion(m_log);
  if (!prepareSourceBuffer(m_log)) {
    m_log.logError("Failed to create stream buf.");
    return false;
  }
  _vnCharset cs;
  cs.setByName(charset.getUtf8());
  DataBuffer bytes;
  bool converted = m_stringBom ? getConvertedWithPreambleByCharset(text, cs, bytes)
                               : getConvertedByCharset(text, cs, bytes);
  if (!converted) return false;
  StreamBufRef buf(m_sourceBuf);
  if (!buf) return false;
  bool ok = buf->writeDb(bytes, true, nullptr, m_log);
  buf->writeClose(m_log);
  return ok;
}

// ---------------------------------------------------------------- length and end tests

int64_t ClsStream::computeLength() {
  if (m_sourceFile.isEmpty()) return m_length >= 0 ? m_length : -1;
  if (m_sourceReader) return m_sourceRemaining;
  LogNull nullLog;
  bool empty = false;
  if (!openSourceFile(nullLog, empty)) return m_length;
  if (empty) m_sourceRemaining = 0;
  return m_sourceRemaining;
}

int64_t ClsStream::get_Length() {
  CritSecExitor lock(this);
  return computeLength();
}

void ClsStream::put_Length(int64_t n) {
  CritSecExitor lock(this);
  m_length = n < 0 ? -1 : n;
}

int ClsStream::get_Length32() {
  int64_t n = get_Length();
  return (n >= -2147483647 && n <= 2147483647) ? static_cast<int>(n) : 0;
}

void ClsStream::put_Length32(int n) {
  put_Length(n);
}

bool ClsStream::get_EndOfStream() {
  CritSecExitor lock(this);
  if (m_fed) {
    if (hasSink()) return m_sinkClosed;
    StreamBufRef source(m_sourceBuf);
    if (source) return source->isEndOfStream();
    return m_lookAhead.getViewSize() == 0;
  }
  if (m_running) return m_sinkClosed;
  if (!m_endOfStream || m_lookAhead.getViewSize() > 0) return false;
  if (!m_runOutputLeft) return true;
  StreamBufRef sink(m_sinkBuf);
  return !(sink && sink->hasUnread());
}

bool ClsStream::sourceEnded() {
  if (m_fed) return hasSink() ? m_sinkClosed.load() : m_endOfStream.load();
  if (m_running) return m_sinkClosed;
  return m_endOfStream;
}

bool ClsStream::get_DataAvailable() {
  CritSecExitor lock(this);
  if (m_running || (m_fed && hasSink())) {
    if (m_lookAhead.getViewSize() > 0) return true;
    StreamBufRef sink(m_sinkBuf);
    return sink && sink->hasUnread();
  }
  StreamBufRef source(m_sourceBuf);
  return source && source->hasUnread();
}

// Other objects ask these of a stream they were given: under its lock.
bool ClsStream::hasSink() {
  CritSecExitor lock(this);
  return !m_sinkFile.isEmpty() || !m_sinkBuf.isEmpty();
}

bool ClsStream::hasSource() {
  CritSecExitor lock(this);
  return !m_sourceFile.isEmpty() || !m_sourceBuf.isEmpty();
}

// ---------------------------------------------------------------- closing and feeding

void ClsStream::dropSinkFile(LogBase& log) {
  CritSecExitor lock(this);
  if (!m_sinkOutput) return;
  m_sinkFileFailed = true;
  finishSinkOutput(&log);
}

bool ClsStream::closeSink(LogBase& log, bool completed) {
  CritSecExitor lock(this);
  const bool hadFile = m_sinkOutput != nullptr;
  if (!completed) dropSinkFile(log);
  m_sinkClosed = true;
  StreamBufRef sink(m_sinkBuf);
  if (sink) sink->writeClose(log);
  const bool ok = finishSinkOutput(&log) && (completed || !hadFile);
  if (!ok) {
    m_writeFailReason = 4;
    log.logError("The sink file did not get the stream's bytes.");
  }
  return ok;
}

bool ClsStream::ensureBuffers(LogBase& log) {
  CritSecExitor lock(this);
  if (m_sourceFile.isEmpty() && m_sourceBuf.isEmpty()) {
    StreamBufRef buf(m_sourceBuf, getOrCreate(m_sourceBuf, log));
  }
  if (m_sinkFile.isEmpty() && m_sinkBuf.isEmpty()) {
    StreamBufRef buf(m_sinkBuf, getOrCreate(m_sinkBuf, log));
  }
  return true;
}

void ClsStream::releaseLookedSink() {
  CritSecExitor lock(this);
  if (!m_sinkLooked) return;
  LogNull quiet;
  dropSinkFile(quiet);
}

void ClsStream::put_SinkFileAppend(bool b) {
  CritSecExitor lock(this);
  if (b != m_sinkFileAppend) {
    releaseLookedSink();
    m_sinkLookFailed = false;
  }
  m_sinkFileAppend = b;
}

void ClsStream::lookAtSinkFile() {
  CritSecExitor lock(this);
  // An earlier call's look that no byte reached is that call's alone.
  releaseLookedSink();
  if (m_sinkFile.isEmpty() || m_sinkOutput) return;
  m_sinkLookFailed = false;
  if (m_sinkFileAppend) {
    LogNull quiet;
    const OpenWait wait(m_writeTimeoutMs, nullptr);
    m_sinkOutput.reset(OutputFile::openForAppend(m_sinkFile.getUtf8(), &quiet, &wait));
    m_sinkLooked = m_sinkOutput != nullptr;
    m_sinkLookFailed = !m_sinkOutput;
    m_sinkLookErrno = m_sinkOutput ? 0 : platform::lastErrno();
    return;
  }
  m_sinkStart = std::make_shared<const TargetStart>(OutputFile::lookAtStart(m_sinkFile.getUtf8()));
}

bool ClsStream::beginFeed(bool flowControl, LogBase& log) {
  CritSecExitor lock(this);
  m_fed = true;
  lookAtSinkFile();
  if (!m_sinkFile.isEmpty() || !m_sinkBuf.isEmpty()) return true;
  StreamBufRef buf(m_sourceBuf, getOrCreate(m_sourceBuf, log));
  if (!buf) return false;
  buf->setFlowControl(flowControl);
  return true;
}

void ClsStream::endFeed(LogBase& log) {
  CritSecExitor lock(this);
  if (!m_sinkFile.isEmpty() || !m_sinkBuf.isEmpty()) return;
  StreamBufRef buf(m_sourceBuf);
  if (buf) buf->writeClose(log);
}

bool ClsStream::beginRunning() {
  CritSecExitor lock(this);
  if (m_running) return false;
  m_running = true;
  return true;
}

bool ClsStream::endRunning(LogBase& log, bool completed) {
  CritSecExitor lock(this);
  const bool ok = closeSink(log, completed);
  m_runOutputLeft = !m_sinkLinked && !m_sinkBuf.isEmpty();
  m_running = false;
  return ok;
}

void ClsStream::closeSourceFile() {
  CritSecExitor lock(this);
  m_sourceReader.reset();
}

void ClsStream::releaseSource() {
  CritSecExitor lock(this);
  m_sourceBuf.clear();
  m_sourceReader.reset();
}

void ClsStream::releaseSink() {
  CritSecExitor lock(this);
  keepRunOutput();
  m_sinkBuf.clear();
  m_sinkLinked = false;
  finishSinkOutput(nullptr);
}

void ClsStream::takeReadLog() {
  CritSecExitor lock(this);
  m_log.takeLogTree(m_readLog);
}

void ClsStream::takeWriteLog() {
  CritSecExitor lock(this);
  m_log.takeLogTree(m_writeLog);
}

// ---------------------------------------------------------------- OutputStream

OutputStream::OutputStream(ClsStream* stream) : m_stream(stream) {
  if (m_stream) m_stream->incRefCount();
}

OutputStream::~OutputStream() {
  if (m_stream) m_stream->decRefCount();
}

bool OutputStream::_writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io, LogBase* log) {
  if (!m_stream) return false;
  LogNull nullLog;
  return m_stream->writeStreamBytes(data, n, io, log ? *log : nullLog);
}

}  // namespace varnok
