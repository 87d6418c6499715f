// The Python-facing methods and properties of ClsStream. Reads log into the
// read log and writes into the write log, each moved into the object's log
// when the call ends, so that a reader and a writer on two threads never
// share a log tree while they work.
#include <new>

#include "core/cls_task.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_stream.h"
#include "text/cls_encode.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

const unsigned char kCrLf[] = {'\r', '\n'};

// The encoding named, base64 for a name the encoding table does not know.
int encodingIdOf(XString& name) {
  int id = _clsEncode::encodingNameToId(name.getUtf8());
  return id != 0 ? id : static_cast<int>(_clsEncode::kBase64);
}

}  // namespace

// The frame of a read or write method: its side log cleared and opened on a
// context named after the method, the call's progress monitor and I/O
// parameters; at the end the side log becomes the object's log.
class ClsStream::SideCall {
 public:
  SideCall(ClsStream& stream, bool read, const char* name)
      : m_stream(stream),
        m_read(read),
        m_log(read ? stream.m_readLog : stream.m_writeLog),
        m_pm(nullptr, static_cast<uint32_t>(stream.m_heartbeatMs),
             static_cast<uint32_t>(stream.m_percentDoneScale), 0),
        io(m_pm.getPm()) {
    m_log.clearLog();
    m_log.enterContext(name, true);
    logVersion(m_log);
  }
  ~SideCall() {
    m_log.leaveContext();
    if (m_read)
      m_stream.takeReadLog();
    else
      m_stream.takeWriteLog();
  }
  SideCall(const SideCall&) = delete;
  SideCall& operator=(const SideCall&) = delete;

  LogBase& log() { return m_log; }
  bool finish(bool ok) {
    logSuccessFailureToLog(ok, m_log);
    return ok;
  }

 private:
  ClsStream& m_stream;
  bool m_read;
  _vnLogger& m_log;
  ProgressMonitorPtr m_pm;

 public:
  _vnIoParams io;
};

bool ClsStream::decodeText(const DataBuffer& bytes, XString& out, LogBase& log) {
  return bytesToStringByCodePage(m_charsetCodePage, bytes, out, log);
}

bool ClsStream::encodeResult(DataBuffer& bytes, XString& encoding, XString& out, LogBase& log) {
  StringBuffer text;
  if (!_clsEncode::encodeById(encodingIdOf(encoding), bytes.getData(), bytes.getSize(), text,
                              EncodeOptions(), log)) {
    return false;
  }
  return out.appendSbUtf8(text);
}

// ---------------------------------------------------------------- reads

// The Bd and Sb reads wait for the stream with no lock on their argument
// and give what they read over under its lock alone; the writes copy their
// argument first the same way.
bool ClsStream::ReadBd(ClsBinData* bd) {
  SideCall call(*this, true, "ReadBd");
  if (!bd) return call.finish(false);
  DataBuffer bytes;
  bool ok = readAvailable(bytes, readTimeout(), call.io, call.log());
  giveBytesTo(bd, bytes, true);
  return call.finish(ok);
}

bool ClsStream::ReadBytes(DataBuffer& out) {
  SideCall call(*this, true, "ReadBytes");
  out.clear();
  return call.finish(readAvailable(out, readTimeout(), call.io, call.log()));
}

bool ClsStream::ReadBytesENC(XString& encoding, XString& out) {
  SideCall call(*this, true, "ReadBytesENC");
  out.clear();
  DataBuffer bytes;
  bool ok = readAvailable(bytes, readTimeout(), call.io, call.log());
  if (!encodeResult(bytes, encoding, out, call.log())) ok = false;
  return call.finish(ok);
}

bool ClsStream::ReadNBytes(int n, DataBuffer& out) {
  SideCall call(*this, true, "ReadNBytes");
  out.clear();
  if (n < 0) return call.finish(false);
  return call.finish(rumReceiveN(*this, static_cast<uint32_t>(n), out, chunkSize(), readTimeout(),
                                 call.io, call.log()));
}

bool ClsStream::ReadNBytesENC(int n, XString& encoding, XString& out) {
  SideCall call(*this, true, "ReadNBytesENC");
  out.clear();
  if (n < 0) return call.finish(false);
  DataBuffer bytes;
  bool ok = rumReceiveN(*this, static_cast<uint32_t>(n), bytes, chunkSize(), readTimeout(), call.io,
                        call.log());
  if (!encodeResult(bytes, encoding, out, call.log())) ok = false;
  return call.finish(ok);
}

bool ClsStream::ReadSb(ClsStringBuilder* sb) {
  SideCall call(*this, true, "ReadSb");
  if (!sb) return call.finish(false);
  DataBuffer bytes;
  bool ok = readAvailable(bytes, readTimeout(), call.io, call.log());
  XString text;
  if (!decodeText(bytes, text, call.log())) ok = false;
  giveTextTo(sb, text, true);
  return call.finish(ok);
}

bool ClsStream::ReadString(XString& out) {
  SideCall call(*this, true, "ReadString");
  out.clear();
  DataBuffer bytes;
  bool ok = readAvailable(bytes, readTimeout(), call.io, call.log());
  if (!decodeText(bytes, out, call.log())) ok = false;
  return call.finish(ok);
}

// Receives up to and including the match. Without a match, the text of a
// stream that ended is its last line (success when not empty).
bool ClsStream::readUntil(const unsigned char* match, uint32_t len, XString& out, _vnIoParams& io,
                          LogBase& log) {
  DataBuffer got;
  bool ended = false;
  if (rumReceiveUntilMatchDb(*this, match, len, nullptr, 0, got, chunkSize(), readTimeout(), ended,
                             io, log)) {
    return decodeText(got, out, log);
  }
  bool isEnded;
  {
    CritSecExitor lock(this);
    isEnded = sourceEnded() || get_EndOfStream();
  }
  if (!isEnded) return false;
  // A receive that failed on the end kept the bytes for the next call too;
  // they are delivered now.
  if (!ended) m_lookAhead.clear();
  decodeText(got, out, log);
  return got.getSize() > 0;
}

bool ClsStream::ReadToCRLF(XString& out) {
  SideCall call(*this, true, "ReadToCRLF");
  out.clear();
  return call.finish(readUntil(kCrLf, sizeof kCrLf, out, call.io, call.log()));
}

bool ClsStream::ReadUntilMatch(XString& match, XString& out) {
  SideCall call(*this, true, "ReadUntilMatch");
  out.clear();
  if (match.isEmpty()) {
    call.log().logError("Match string is zero length.");
    return false;
  }
  DataBuffer matchBytes;
  match.getConvertedCp(m_charsetCodePage, matchBytes);
  if (matchBytes.getSize() == 0) {
    call.log().logDataX("charset", m_stringCharset);
    call.log().logDataX("matchString", match);
    call.log().logError("Match string is zero length after converting to charset.");
    return false;
  }
  return call.finish(
      readUntil(matchBytes.getData(), matchBytes.getSize(), out, call.io, call.log()));
}

// ---------------------------------------------------------------- writes

bool ClsStream::WriteBd(ClsBinData* bd) {
  SideCall call(*this, false, "WriteBd");
  if (!bd) return call.finish(false);
  DataBuffer bytes;
  copyBytesOf(bd, bytes);
  return call.finish(
      writeStreamBytes(bytes.getData(), bytes.getSize(), call.io, call.log(), &bytes));
}

bool ClsStream::WriteByte(int value) {
  SideCall call(*this, false, "WriteByte");
  unsigned char b = static_cast<unsigned char>(value & 0xFF);
  return call.finish(writeStreamBytes(&b, 1, call.io, call.log()));
}

bool ClsStream::WriteBytes(DataBuffer& bytes) {
  SideCall call(*this, false, "WriteBytes");
  // The argument's bytes are the call's own copy, free to hand over.
  return call.finish(
      writeStreamBytes(bytes.getData(), bytes.getSize(), call.io, call.log(), &bytes));
}

bool ClsStream::WriteBytesENC(XString& encoded, XString& encoding) {
  SideCall call(*this, false, "WriteBytesENC");
  DataBuffer bytes;
  if (!_clsEncode::decodeById(encodingIdOf(encoding), encoded.getUtf8Sb(), bytes, false,
                              call.log())) {
    call.log().logError("Decoding failed.");
    call.log().logDataX("encoding", encoding);
    return call.finish(false);
  }
  return call.finish(
      writeStreamBytes(bytes.getData(), bytes.getSize(), call.io, call.log(), &bytes));
}

bool ClsStream::WriteString(XString& text) {
  SideCall call(*this, false, "WriteString");
  return call.finish(writeStringInCharset(text, call.io, call.log()));
}

bool ClsStream::WriteSb(ClsStringBuilder* sb) {
  {
    CritSecExitor lock(this);
    logMethodHeader("WriteSb");
  }
  SideCall call(*this, false, "WriteSb");
  if (!sb) return call.finish(false);
  XString text;
  copyTextOf(sb, text);
  return call.finish(writeStringInCharset(text, call.io, call.log()));
}

bool ClsStream::WriteClose() {
  m_writeLog.clearLog();
  m_writeLog.enterContext("WriteClose", true);
  logVersion(m_writeLog);
  bool ok = true;
  {
    // Under the lock under which a run starts and ends.
    CritSecExitor lock(this);
    if (m_running) {
      // The pump reaches the end of its source, also one no write has
      // made yet: the source buffer it waits for is made, closed.
      StreamBufRef source(m_sourceBuf, getOrCreate(m_sourceBuf, m_writeLog));
      if (source) source->writeClose(m_writeLog);
    } else {
      // A sink file that did not get its bytes makes the close fail.
      ok = closeSink(m_writeLog);
    }
    m_writeClosed = true;
  }
  logSuccessFailureToLog(ok, m_writeLog);
  m_writeLog.leaveContext();
  takeWriteLog();
  return ok;
}

// ---------------------------------------------------------------- reset and pump

void ClsStream::Reset() {
  CritSecExitor lock(this);
  m_log.clearLog();
  LogContextExitor ctx(m_log, "Reset");
  logVersion(m_log);
  releaseSource();
  releaseSink();
  m_readFailReason = 0;
  m_writeFailReason = 0;
  m_sinkClosed = false;
  m_writeClosed = false;
  m_endOfStream = false;
  m_running = false;
  m_sourceRemaining = 0;
  m_numReceived = 0;
  m_numSent = 0;
}

bool ClsStream::RunStream(ProgressEvent* progress) {
  // The run logs into a log of its own: reads and writes made on other
  // threads during the run replace the object's log when they end.
  _vnLogger& log = m_runLog;
  {
    CritSecExitor lock(this);
    logMethodHeaderTo("RunStream", log);
  }
  auto finishLog = [this, &log] {
    log.leaveContext();
    CritSecExitor lock(this);
    m_log.takeLogTree(log);
  };
  if (!beginRunning()) {
    log.logError("Stream is already running.");
    finishLog();
    return false;
  }
  int64_t total = get_Length();
  ProgressMonitorPtr pmPtr(progress, static_cast<uint32_t>(m_heartbeatMs),
                           static_cast<uint32_t>(m_percentDoneScale), total < 0 ? 0 : total);
  ProgressMonitor* pm = pmPtr.getPm();
  _vnIoParams io(pm);
  if (pm) pm->reportInfo("stream", "starting");

  bool ok = true;
  DataBuffer chunk;
  for (;;) {
    if (!m_endOfStream && !readFromSource(chunk, chunkSize(), readTimeout(), io, log) &&
        !m_endOfStream) {
      int reason = m_readFailReason;
      if (reason == 2 || reason == 4 || reason == 5) {
        ok = false;
        break;
      }
    }
    if (chunk.getSize() > 0) {
      uint32_t n = chunk.getSize();
      if (!writeSinkBytes(chunk.getData(), n, io, log, &chunk)) {
        ok = false;
        break;
      }
      if (pm) pm->consumeProgress(n, log);
      chunk.clear();
    }
    if (m_endOfStream) break;
    if (m_log.abortCurrent()) {
      m_log.setAbortCurrent(false);
      log.logError("Aborted by application.");
      ok = false;
      break;
    }
  }
  if (ok && log.verbose()) log.logInfo("endOfStream..");
  if (!endRunning(log, ok)) ok = false;
  if (pm) {
    pm->reportInfo("stream", "finished");
    pm->reportInfoInt("success", ok ? 1 : 0);
  }
  logSuccessFailureToLog(ok, log);
  finishLog();
  return ok;
}

ClsStream* ClsStream::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsStream*>(caller);
}

// ---------------------------------------------------------------- properties

bool ClsStream::get_CanRead() {
  CritSecExitor lock(this);
  return true;
}

bool ClsStream::get_CanWrite() {
  CritSecExitor lock(this);
  return true;
}

void ClsStream::get_SinkFile(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_sinkFile);
}

void ClsStream::put_SinkFile(XString& path) {
  CritSecExitor lock(this);
  releaseLookedSink();
  m_sinkFile.copyFromX(path);
  m_sinkStart.reset();
  m_sinkLookFailed = false;
}

void ClsStream::get_SourceFile(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_sourceFile);
}

void ClsStream::put_SourceFile(XString& path) {
  CritSecExitor lock(this);
  m_sourceFile.copyFromX(path);
}

void ClsStream::put_SourceFilePart(int n) {
  if (n >= 0) m_sourceFilePart = n;
}

void ClsStream::put_SourceFilePartSize(int n) {
  if (n >= 0) m_sourceFilePartSize = n;
}

void ClsStream::get_StringCharset(XString& out) {
  CritSecExitor lock(this);
  out.copyFromX(m_stringCharset);
}

void ClsStream::put_StringCharset(XString& charset) {
  CritSecExitor lock(this);
  m_stringCharset.copyFromX(charset);
  _vnCharset cs;
  cs.setByName(charset.getUtf8());
  m_charsetCodePage = cs.getCodePage();
}

}  // namespace varnok
