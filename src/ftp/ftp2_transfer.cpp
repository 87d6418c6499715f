// _vnFtp2: one file moved. Uploads from a data source (STOR, APPE, resume,
// ALLO, MODE Z, ASCII line ends, XCRC), downloads into an output (REST, the
// size of the 150 reply, MODE Z, ASCII line ends, partial transfers), and
// downloads into local files written beside the target and renamed on
// success.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "compress/varnok_deflate.h"
#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/string_buffer.h"
#include "fileio/data_source.h"
#include "fileio/file_data_source.h"
#include "fileio/memory_data_source.h"
#include "fileio/no_follow_dirs.h"
#include "fileio/output.h"
#include "fileio/output_pipe_crlf.h"
#include "fileio/target_read.h"
#include "ftp/ftp2.h"
#include "ftp/ftp_local.h"
#include "ftp/ftp_text.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"
#include "platform/ticks.h"

namespace varnok {

using namespace ftp;

namespace {

// The largest request made of the data socket in one read, 1048576 bytes. It also bounds how much
// is inflated or written to an output in one pass, and how far receiveDirect has to grow its
// target for one read.
constexpr uint32_t kRecvChunk = 1024 * 1024;
// Size of one read from an upload's source, 262144 bytes. The block that goes out can be longer,
// since toNetAscii may add a character to a line end: a block made up of bare LFs doubles to
// 524288 bytes.
constexpr uint32_t kSendChunk = 256 * 1024;

// Cuts line ends from the end of a name, so that "a.txt\r\n" becomes "a.txt". A string made of
// line ends alone comes back empty, which the RETR, STOR and APPE paths refuse before anything is
// sent.
std::string noCrlf(const std::string& s) {
  std::string r = s;
  while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.pop_back();
  return r;
}

// Bare LF and bare CR become CR LF (RFC 959 3.1.1.1); a CR that ends one
// chunk and an LF that starts the next stay one pair.
void toNetAscii(const unsigned char* p, uint32_t n, bool& lastWasCr, DataBuffer& out) {
  // The caller owns lastWasCr and passes the same variable for each block of a stream, starting
  // from false. The output buffer is emptied on entry, so the block before must have been sent by
  // then.
  out.clear();
  // A first guess that leaves room for one added character in eight, plus a little: 1000 input
  // bytes reserve 1141.
  out.ensureBuffer(n + n / 8 + 16);
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    // An LF gets a CR in front unless the last byte was one: "a\nb" becomes a, CR, LF, b. When a
    // block ended in CR and this one starts with LF, the CR has already gone out and just the LF
    // follows.
    if (c == '\n') {
      if (!lastWasCr) out.appendChar('\r');
      out.appendChar('\n');
      lastWasCr = false;
    } else if (c == '\r') {
      // The CR before this one turned out to stand alone, so its LF is added now. CR CR LF
      // therefore becomes two line ends, CR LF CR LF.
      if (lastWasCr) out.appendChar('\n');
      out.appendChar('\r');
      lastWasCr = true;
    } else {
      if (lastWasCr) out.appendChar('\n');
      out.appendChar(c);
      lastWasCr = false;
    }
  }
}

}  // namespace

void _vnFtp2::resetPerfMons() {
  m_downloadPerf.resetPerformanceMon();
  m_uploadPerf.resetPerformanceMon();
}

// Brings the server's transfer type in line with m_binaryWanted. m_typeIsBinary records what the
// server last accepted, so it changes after a 2xx reply and not before, and a transfer of the same
// kind as the last costs no extra round trip.
bool _vnFtp2::ensureCorrectMode(LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "ensureCorrectMode", log.verbose());
  // While MODE Z is on no TYPE is sent, and the upload loop likewise leaves line ends alone, so
  // the server's type and m_typeIsBinary stay as they were.
  if (m_modeZActive) return true;
  int status = 0;
  std::string reply;
  if (m_binaryWanted && !m_typeIsBinary) {
    if (!simpleCommand("TYPE", "I", false, 200, 299, status, reply, sp, log)) return false;
    m_typeIsBinary = true;
  } else if (!m_binaryWanted && m_typeIsBinary) {
    if (!simpleCommand("TYPE", "A", false, 200, 299, status, reply, sp, log)) return false;
    m_typeIsBinary = false;
  }
  return true;
}

// A null letter means stream mode, "S". The flag follows the server: a refused MODE leaves
// m_modeZActive as it was, because the data on the next connection would still be in the old
// format. The comparison is exact, so just "Z" turns compression on.
bool _vnFtp2::setMode(const char* letter, LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "setMode");
  const char* l = letter ? letter : "S";
  int status = 0;
  std::string reply;
  if (!simpleCommand("MODE", l, false, 200, 299, status, reply, sp, log)) return false;
  m_modeZActive = std::strcmp(l, "Z") == 0;
  return true;
}

// Sends REST with an offset given as text. The server answers 3xx, since REST is half of a pair
// and waits for the transfer command, so a 2xx reply counts as a failure here. It has to be the
// last command before RETR.
bool _vnFtp2::restart(const std::string& offset, LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "restart");
  std::string t = trimmed(offset);
  if (t.empty()) {
    log.logError("Restart size is zero-length");
    return false;
  }
  int status = 0;
  std::string reply;
  return simpleCommand("REST", t.c_str(), false, 300, 399, status, reply, sp, log);
}

bool _vnFtp2::allo(bool quiet, LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "allo", routine(quiet, log));
  int status = 0;
  std::string reply;
  bool ok = simpleCommand("ALLO", nullptr, quiet, 200, 299, status, reply, sp, log);
  // Cleared whether or not the server agreed, so one requested size covers one upload and the next
  // does not send ALLO again.
  m_allocateSize = 0;
  return ok;
}

// Asks the server for the CRC of a file and returns it as text, as the server wrote it. True means
// the command succeeded; crc can still be empty if the last reply line has no space in it, and the
// upload's comparison then fails.
bool _vnFtp2::xcrc(const std::string& path, std::string& crc, LogBase& log, SocketParams& sp) {
  LogContextExitor ctx(log, "xcrc");
  crc.clear();
  std::string arg = path;
  // A space or comma in the name could be read as the start of another argument, so such a path
  // goes out in double quotes.
  if (arg.find(' ') != std::string::npos || arg.find(',') != std::string::npos)
    arg = "\"" + arg + "\"";
  int status = 0;
  std::string reply;
  if (!simpleCommand("XCRC", arg.c_str(), false, 200, 299, status, reply, sp, log)) return false;
  // A multi-line reply ("250-Computing CRC32 digest") carries the CRC on its last line.
  size_t lf = reply.rfind('\n');
  if (lf != std::string::npos) reply = reply.substr(lf + 1);
  // Takes what follows the first run of spaces, which drops the status code: "250  1A2B3C4D" gives
  // "1A2B3C4D".
  size_t b = reply.find(' ');
  if (b != std::string::npos) {
    while (b < reply.size() && reply[b] == ' ') ++b;
    crc = trimmed(reply.substr(b));
  }
  log.logData("remoteFileCrc", crc.c_str());
  return true;
}

// Uploads a file from disk as a new remote file. When the local file cannot be opened, the method
// returns before peerReset and finalStatus are written, so the caller must have given both a
// starting value.
bool _vnFtp2::uploadFromLocalFile(const std::string& remote, const std::string& local, _clsTls& tls,
                                  bool quiet, bool& peerReset, int& finalStatus, SocketParams& sp,
                                  LogBase& log) {
  LogContextExitor ctx(log, "uploadFromLocalFile");
  // A file that cannot be read is this upload's failure, never taken for an
  // earlier upload's refusal.
  m_lastUploadTlsAbort = false;
  _vnFileDataSource src;
  if (!src.openDataSourceFileUtf8(local.c_str(), &log)) return false;
  int64_t size = src.getFileSize64(&log);
  if (!quiet) log.logDataInt64("localFileSize", size);
  bool ok =
      uploadFromDataSource(false, remote, src, size, tls, quiet, peerReset, finalStatus, sp, log);
  if (!ok) log.logError("Failed.");
  return ok;
}

bool _vnFtp2::uploadFromMemory(const std::string& remote, const DataBuffer& data, _clsTls& tls,
                               bool quiet, bool& peerReset, int& finalStatus, SocketParams& sp,
                               LogBase& log) {
  LogContextExitor ctx(log, "uploadFromMemory");
  log.logDataUint32("numBytesToUpload", data.getSize());
  _vnMemoryDataSource src;
  src.borrowData(data.getData(), data.getSize());
  return uploadFromDataSource(false, remote, src, data.getSize(), tls, quiet, peerReset,
                              finalStatus, sp, log);
}

bool _vnFtp2::appendFromLocalFile(const std::string& remote, const std::string& local, _clsTls& tls,
                                  bool quiet, int& finalStatus, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "appendFromLocalFile");
  _vnFileDataSource src;
  if (!src.openDataSourceFileUtf8(local.c_str(), &log)) return false;
  int64_t size = src.getFileSize64(&log);
  if (!quiet) log.logDataInt64("localFileSize2", size);
  // Appends do not report a connection reset separately: the flag ends here and the caller sees
  // false along with finalStatus.
  bool reset = false;
  return uploadFromDataSource(true, remote, src, size, tls, quiet, reset, finalStatus, sp, log);
}

bool _vnFtp2::appendFromMemory(const std::string& remote, const DataBuffer& data, _clsTls& tls,
                               bool quiet, int& finalStatus, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "appendFromMemory");
  _vnMemoryDataSource src;
  src.borrowData(data.getData(), data.getSize());
  bool reset = false;
  return uploadFromDataSource(true, remote, src, data.getSize(), tls, quiet, reset, finalStatus, sp,
                              log);
}

// Finds where an interrupted upload left off by asking for the remote size, then skips that many
// bytes of the source. With 1000 bytes on the server and 1500 in the source, 1000 are discarded
// and 500 remain to send. An unknown or unreadable size is no error: m_restartOffset becomes 0,
// resumeOffset stays -1 and nothing is skipped.
bool _vnFtp2::setupResumeUpload(const std::string& remote, _vnDataSource* src,
                                int64_t& resumeOffset, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "setupResumeUpload", log.verbose());
  // The request to resume serves one upload, so it is taken back before the first step that can
  // fail.
  m_restartNext = false;
  resumeOffset = -1;
  std::string size;
  if (!sizeCmd(true, false, remote, size, sp, log)) {
    if (log.verbose())
      log.logInfo("Unable to get remote file size.  Setting resume position to 0.");
    m_restartOffset = 0;
    return true;
  }
  if (size.empty()) {
    m_restartOffset = 0;
    return true;
  }
  int64_t n = 0;
  if (!readInt64(size, n) || n < 0) {
    m_restartOffset = 0;
    return true;
  }
  resumeOffset = n;
  m_restartOffset = n;
  if (n > 0 && src) {
    if (!src->discard(static_cast<uint64_t>(n), sp, &log)) {
      log.logError("Failed to discard 1st N bytes.");
      log.logDataInt64("discardSize", n);
      return false;
    }
    // Nothing is left once the remote part is skipped, for instance when both sides hold 1000
    // bytes. This is reported as a failure, so a caller that resumes a finished upload gets false
    // and no STOR or APPE is sent.
    if (src->endOfStream()) {
      log.logError("Already at end-of-file");
      return false;
    }
  }
  return true;
}

bool _vnFtp2::sendUploadCommand(bool append, const std::string& remote, bool quiet,
                                SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "sendUploadCommand");
  std::string p = noCrlf(remote);
  if (p.empty()) {
    log.logError("Filename name is empty or NULL");
    return false;
  }
  return sendCommand(append ? "APPE" : "STOR", p.c_str(), quiet, sp, log);
}

// Pumps the source into the data socket until the source ends: read a block, convert line ends or
// deflate it, send it, then look for an abort. The data connection stays open on return; the
// caller closes it and reads the final reply. peerReset is set on a reset and otherwise left
// alone.
bool _vnFtp2::sendUploadFileData(bool quiet, Socket2* data, _vnDataSource& src, int64_t total,
                                 bool& peerReset, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "sendUploadFileData");
  uint32_t start = platform::GetTickCount();
  m_lastActivityTick = start;
  // Counts the replies still owed on the control connection. The transfer starts from zero, and
  // uploadFromDataSource reads that many after the final reply.
  m_noopCount = 0;
  if (!quiet) log.logDataUint32("sendBufferSize", m_sendChunkSize);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kSendChunk]);
  DataBuffer conv, packed;
  // Line ends are converted in plain stream transfers alone. Under MODE Z the source's bytes are
  // deflated as they are.
  bool ascii = !m_binaryWanted && !m_modeZActive;
  bool lastCr = false;
  VarnokDeflate deflater;
  bool deflating = m_modeZActive;
  if (deflating) {
    if (!quiet) log.logInfo("Sending compressed...");
    // Cleared before the stream begins and then not until a block has been sent, so whatever
    // beginZlibCompress puts here goes out ahead of the first compressed bytes.
    packed.clear();
    if (!deflater.beginZlibCompress(packed, log)) return false;
  } else if (!quiet) {
    log.logInfo("Sending uncompressed...");
  }
  m_uploadPerf.beginPerformanceChunk();
  bool ok = true;
  (void)total;
  for (;;) {
    uint32_t got = 0;
    bool eos = false;
    if (!src.readSource(buf.get(), kSendChunk, &got, &eos, sp, 0, &log)) {
      log.logError("Failed to read the upload's data source.");
      ok = false;
      break;
    }
    const unsigned char* p = buf.get();
    uint32_t n = got;
    if (ascii && n) {
      toNetAscii(p, n, lastCr, conv);
      p = conv.getData();
      n = conv.getSize();
    }
    if (deflating) {
      if (n && !deflater.moreCompress(p, n, packed, log, nullptr)) {
        ok = false;
        break;
      }
      // The test matches the one that ends the loop, so the stream is closed in the last pass. The
      // deflate data must end before the Adler-32 checksum, which is the last part of a zlib
      // stream. An empty source passes through here too and still yields a complete stream.
      if (eos || src.endOfStream()) {
        if (!deflater.endCompress(packed, log, nullptr) ||
            !deflater.appendAdler(packed, log, nullptr)) {
          ok = false;
          break;
        }
      }
      p = packed.getData();
      n = packed.getSize();
    }
    // A block can be empty when the source had nothing to give yet or the deflater is holding its
    // input back; the loop then simply reads on.
    if (n) {
      uint32_t sent = 0;
      if (!data->sendBytes(p, n, kSendChunk, m_idleTimeoutMs, sent, sp, log)) {
        ok = false;
        break;
      }
      // Progress counts bytes of the source and not of the wire: 100 bytes holding 4 bare LFs go
      // out as 104 in ASCII mode but add 100 here.
      m_bytesSent += got;
      m_uploadPerf.updatePerformance(got, nullptr, log);
    }
    if (deflating) packed.clear();
    if (m_largeFileMeasures && !_sendOnSock_cb(sp, log)) {
      ok = false;
      break;
    }
    if (sp.checkAbort(&log)) {
      ok = false;
      break;
    }
    if (eos || src.endOfStream()) break;
  }
  if (!ok) {
    // Tells a reset by the server apart from other send failures, so that the caller can treat it
    // differently.
    if (sp.m_socketErrorKind == kSockErrReset) {
      log.logError("Peer reset connection.");
      peerReset = true;
    }
    log.logError("Failed to upload data.");
  }
  if (routine(quiet, log)) log.logElapsedMs("UploadData", start);
  return ok;
}

// Reads one control reply with its own time limit. readCommandResponse takes its limit from
// m_idleTimeoutMs, so the member is swapped for the call and put back on success and failure
// alike. The flags left by the data transfer are cleared first, or an old time-out would be taken
// for one on this read; callers that still need those flags must copy them beforehand.
bool _vnFtp2::readFinalAfterTransfer(uint32_t closeMs, int& status, std::string& reply,
                                     SocketParams& sp, LogBase& log) {
  uint32_t saved = m_idleTimeoutMs;
  m_idleTimeoutMs = closeMs;
  sp.initFlags();
  bool ok = readCommandResponse(false, status, reply, sp, log);
  m_idleTimeoutMs = saved;
  return ok;
}

// Runs one upload from start to end, and the order matters: TYPE, the resume offset, ALLO and
// protection level, then the data connection, the STOR or APPE, the preliminary reply, the TLS
// handshake, the data, the close, the final reply and last the CRC check. Returns true when the
// data went out, the final status is below 400 and a requested CRC agreed.
bool _vnFtp2::uploadFromDataSource(bool append, const std::string& remote, _vnDataSource& src,
                                   int64_t total, _clsTls& tls, bool quiet, bool& peerReset,
                                   int& finalStatus, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "uploadFromDataSource");
  peerReset = false;
  finalStatus = 0;
  m_lastUploadTlsAbort = false;
  if (!checkConnected(log)) return false;
  bool useXcrc = m_autoXcrc && m_featXcrc;
  if (useXcrc) {
    if (!quiet) log.logInfo("XCRC enabled for this upload.");
    // The source works out its CRC while it is read, so this has to be set before the first byte
    // is taken from it.
    src.computeCrc = true;
  }
  if (!quiet) {
    log.logData("initialGreeting", m_greeting.c_str());
    log.logDataBool("restartNext", m_restartNext);
    log.logDataBool("modeZ", m_modeZActive);
    log.logDataBool("binaryMode", m_binaryWanted);
  }
  if (!ensureCorrectMode(log, sp)) return false;
  if (m_restartNext) {
    int64_t off = 0;
    if (!setupResumeUpload(remote, &src, off, sp, log)) return false;
    // A resumed upload goes out as APPE: the server adds the bytes at the end of its file, and no
    // REST is needed.
    append = true;
  }
  if (m_allocateSize) {
    uint32_t t = platform::GetTickCount();
    bool ok = allo(quiet, log, sp);
    if (!quiet) log.logElapsedMs("ALLO", t);
    if (!ok) {
      log.logError("ALLO command failed");
      return false;
    }
  }
  bool dataTls = false;
  if (!pbsz_protp(quiet, sp, log, dataTls)) return false;
  FtpDataConn data;
  FtpAcceptReplies acc;
  // The loop has no bound of its own, but it runs twice at most: a second pass either breaks out
  // or returns. Each pass sets up a new data connection, since the one from a refused attempt
  // cannot be used again.
  for (int attempt = 0;; ++attempt) {
    bool portRejected = false;
    if (!setupDataConnection(quiet, tls, data, portRejected, sp, log)) {
      log.logError("Failed to setup data connection for upload.");
      // The server may have answered commands that were already sent. Those replies are read now
      // so that the next command does not take them for its own; after an abort the wait is
      // skipped.
      if (!sp.m_aborted) readRepliesAfterFailedDataConn(quiet, sp, log);
      return false;
    }
    if (!sendUploadCommand(append, remote, quiet, sp, log)) {
      log.logError("Failed to send upload command.");
      return false;
    }
    if (completeDataConnection(quiet, tls, data, acc, sp, log)) break;
    // A final error reply gets one silent second try after 20 ms, for quiet uploads alone.
    // Otherwise the failure is logged and the server's status, if there is one, goes to the
    // caller.
    if (quiet && acc.errorFinal && attempt == 0) {
      sleepMs(20);
      continue;
    }
    log.logError("Failed to complete data connection.");
    if (acc.status) finalStatus = acc.status;
    return false;
  }
  if (!data.get() || !data.get()->isValid()) {
    log.logError("Socket exists assertion failed.");
    return false;
  }
  int status = acc.status;
  std::string reply = acc.reply;
  // Completing the data connection may already have read the reply to STOR. Reading again in that
  // case would wait for a line that is not coming, or swallow the final reply.
  if (!acc.sawIntermediate && !acc.sawFinal) {
    if (routine(quiet, log)) log.logInfo("Reading intermediate response for upload...");
    if (!readCommandResponse(quiet, status, reply, sp, log)) {
      log.logError("Failed to read command response.");
      data.close(m_idleTimeoutMs, log);
      return false;
    }
  }
  if (log.verbose()) {
    log.logDataInt("intermediateResponseStatusCode", status);
    log.logData("intermediateReply", reply.c_str());
  }
  // A code of 200 or more is final, so there is no transfer to start: the data connection is
  // closed and the source is not read. A 550, for example, returns false with finalStatus 550.
  if (status >= 200) {
    finalStatus = status;
    data.close(m_idleTimeoutMs, log);
    return status < 300;
  }
  bool tlsAbort = false;
  if (dataTls && !convertDataConnToSsl(quiet, 1, tls, data.get(), sp, log)) {
    // This one failure reason does not end the method. No data is sent, but the final reply is
    // still read, so the control connection stays in step for the next command. Other handshake
    // failures return at once.
    if (sp.m_connectFailReason == 103) {
      tlsAbort = true;
      data.close(m_idleTimeoutMs, log);
    } else {
      data.close(m_idleTimeoutMs, log);
      return false;
    }
  }
  bool sentOk = false;
  if (data.get()) {
    if (int bps = tls.get_BandwidthThrottleUp()) data.get()->setSendRateLimit(bps);
    sentOk = sendUploadFileData(quiet, data.get(), src, total, peerReset, sp, log);
  }
  uint32_t closeMs = m_idleTimeoutMs;
  bool aborted = sp.m_aborted;
  if (aborted) {
    log.logError("The FTP upload was aborted in an event callback.");
    // An aborted upload should end quickly, so its waits are held to 3 seconds: 0 and 60000 both
    // become 3000, while 500 stays 500.
    if (closeMs == 0 || closeMs > 3000) closeMs = 3000;
  }
  if (!sentOk && m_keepSessionLog)
    sessionLogAppend("Failed to send data, closing data connection.\r\n");
  {
    // In stream mode the close is what marks the end of the file. It must come before the final
    // reply is read, because the server does not send that reply while it is still waiting for
    // data.
    LogContextExitor c(log, "closingDataConnection");
    data.close(closeMs, log);
  }
  if (sentOk) m_uploadPerf.endPerformanceChunk(nullptr, log);
  if (!acc.sawFinal) {
    if (routine(quiet, log)) log.logInfo("Reading final response...");
    uint32_t t = platform::GetTickCount();
    if (!readFinalAfterTransfer(closeMs ? closeMs : 60000, status, reply, sp, log)) {
      // A reply that comes after the time-out would be read as the answer to the next command. The
      // control connection is out of step from here on, so it is closed without a QUIT.
      if (sp.m_timedOut) {
        log.logError("Closing the control connection...");
        closeControlNoQuit();
      }
      return false;
    }
    if (routine(quiet, log)) log.logElapsedMs("FinalReply", t);
  } else {
    status = acc.status;
  }
  // Each counted NOOP has its own reply queued behind the final one. All are read here, or later
  // commands would be matched with the wrong answers.
  if (m_largeFileMeasures && m_noopCount) {
    for (uint32_t i = 0; i < m_noopCount; ++i) {
      int s2 = 0;
      std::string r2;
      if (!readFinalAfterTransfer(closeMs ? closeMs : 60000, s2, r2, sp, log)) {
        log.logError("Filed to get large file measure NOOP reply for upload.");
        return false;
      }
    }
    m_noopCount = 0;
  }
  finalStatus = status;
  if (tlsAbort) {
    // The server refused the file during the handshake: counted like a 550.
    m_lastUploadTlsAbort = true;
    // A success code does not fit an upload that sent nothing, so 226 is turned into 550. A 4xx or
    // 5xx from the server is kept as it is.
    if (finalStatus < 400) finalStatus = 550;
    return false;
  }
  // Both sides must agree: a 226 after a failed send is still a failure, as the server takes any
  // close for the end of the file.
  if (status > 399 || !sentOk) return false;
  m_uploadRate = static_cast<uint32_t>(m_uploadPerf.bytesPerSec());
  if (!m_modeZActive && !quiet) {
    log.logDataUint32("uploadRate", m_uploadRate);
    log.logDataInt64("cumulativeNumBytesSent", static_cast<int64_t>(m_bytesSent.load()));
  }
  if (useXcrc && !aborted) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", src.getFinalCrc());
    log.logData("localFileCrc", hex);
    std::string remoteCrc;
    uint32_t t = platform::GetTickCount();
    bool ok = xcrc(remote, remoteCrc, log, sp);
    log.logElapsedMs("Xcrc", t);
    if (!ok) {
      log.logError("XCRC failed");
      return false;
    }
    // Servers differ in letter case and may drop leading zeros, while the local value has eight
    // upper-case digits. "1a2b3c" becomes "001A2B3C" before the two are compared. An empty answer
    // is not padded, so it cannot pass for a CRC of zero.
    std::string r = uppered(trimmed(remoteCrc));
    while (r.size() < 8 && !r.empty()) r = "0" + r;
    if (r != hex) {
      log.logError("Local and remote CRCs do not match.");
      return false;
    }
  }
  return true;
}

// Works out how many bytes a download should bring. The size in the reply comes first, then the
// progress monitor's size, then a remote size known beforehand. expected is 0 when nothing usable
// is found; knownZero means that the file is empty and need not be read. With ignoreSize set,
// expected may still hold a value, but it serves as a hint and not as the point to stop at.
void _vnFtp2::parseIntermediateRetrReply(const std::string& reply, bool restartSent, bool progress,
                                         SocketParams& sp, LogBase& log, bool& knownZero,
                                         int64_t& expected, bool& ignoreSize) {
  LogContextExitor ctx(log, "parseIntermediateRetrReply", log.verbose());
  if (log.verbose()) log.logData("RETR_reply", reply.c_str());
  knownZero = false;
  expected = 0;
  // Under MODE Z the socket delivers compressed bytes, so a file size says nothing about how many
  // will arrive.
  ignoreSize = m_quirkNoSizeInfo || m_modeZActive;
  RetrSizeInfo info;
  if (!ignoreSize) {
    parseRetrSize(reply, info);
    // These servers' size figures are dropped altogether, including a known zero, and the download
    // then reads until the connection closes.
    if (!info.ignoreSize && (containsNoCase(m_greeting, "One Communications FTP Server") ||
                             containsNoCase(m_greeting, "EdiBasic FTP Server") ||
                             containsNoCase(m_greeting, "Oracle Internet") ||
                             containsNoCase(m_greeting, " EC/FTP server") ||
                             containsNoCase(m_systReply, "UNIX TCPware"))) {
      if (log.verbose()) log.logInfo("Ignoring size information from this particular server.");
      info = RetrSizeInfo();
      info.ignoreSize = true;
    }
    ignoreSize = info.ignoreSize;
  }
  bool found = info.found;
  int64_t size = info.size;
  knownZero = info.knownZero;
  if (m_listFormat == kFmtOpenVms || reply.find("IMAGE retrieve of") != std::string::npos)
    ignoreSize = true;
  // A "0 bytes" that cannot be relied on must be cleared from knownZero too, because
  // downloadToOutput2 does not read the data connection at all when that flag is set.
  if (m_systReply.find("UNIX Cway") != std::string::npos ||
      (m_progressMonSize != 0 && found && size == 0 &&
       m_systReply.find("UNKNOWN") != std::string::npos)) {
    if (log.verbose()) log.logInfo("Ignoring \"0 bytes\" in intermediate reply.");
    found = false;
    knownZero = false;
  }
  if (!found) {
    if (progress && sp.progressMonitor && m_progressMonSize != 0) {
      size = m_progressMonSize;
      found = true;
    } else if (m_knownRemoteSize >= 0) {
      // A negative m_knownRemoteSize means that no size is known. Zero is a real value here and
      // marks the file as empty.
      size = m_knownRemoteSize;
      found = true;
      if (size == 0) knownZero = true;
    }
  }
  if (found && size > 0) {
    int64_t off = m_nextDownloadStart ? m_nextDownloadStart : m_restartOffset;
    expected = size;
    // After a REST the server sends just the rest of the file: size 1000 with offset 400 leaves
    // 600 to expect. The quirk flag leaves the size in the reply unreduced. An offset at or past
    // the size gives 0, which the caller handles as unknown and reads to the close.
    if (restartSent && off && !m_quirkProFtpd) {
      expected = size > off ? size - off : 0;
      if (log.verbose()) log.logDataInt64("adjustedExpectedNumDownloadBytes", expected);
    }
  }
  if (log.verbose() && knownZero) log.logInfo("This file is known to be 0 bytes in length.");
}

// Moves the data connection's bytes into the output, inflating them under MODE Z. It returns true
// when the expected count has arrived. A transfer that runs to the close ends in a read that fails
// with no data, so false is also the normal end there; the caller has to judge by the flags in sp
// and by outputFailed.
bool _vnFtp2::receiveToOutput(Socket2* data, _vnOutput& out, int64_t expected, bool toClose,
                              SocketParams& sp, LogBase& log, bool& outputFailed,
                              DataBuffer* direct) {
  outputFailed = false;
  if (direct && !m_modeZActive) return receiveDirect(data, *direct, expected, toClose, sp, log);
  DataBuffer buf;
  buf.ensureBuffer(kRecvChunk + 1024);
  uint64_t got = 0;
  VarnokDeflate inflater;
  bool inflating = m_modeZActive;
  bool started = false;
  DataBuffer plain;
  for (;;) {
    // With a size to go by, the loop stops at that count and does not wait for the close. Requests
    // are trimmed to match: for 1500000 expected bytes and a full first read of 1048576, the
    // second asks for 451424.
    if (!toClose && expected > 0 && got >= static_cast<uint64_t>(expected)) break;
    buf.clear();
    uint32_t want = kRecvChunk;
    if (!toClose && expected > 0) {
      uint64_t left = static_cast<uint64_t>(expected) - got;
      if (left < want) want = static_cast<uint32_t>(left);
    }
    // Cleared before each read so that, after the loop, the flags describe the last read.
    // downloadToOutput2 tells a normal close from a time-out or an error by them.
    sp.initFlags();
    if (!data->streamReceive(buf, want, m_readTimeoutMs, sp, log)) {
      // A read can fail after it has delivered some bytes. Those are processed first, and the next
      // read then reports the failure with an empty buffer.
      if (buf.getSize() == 0) return false;
    }
    uint32_t n = buf.getSize();
    if (!n) continue;
    got += n;
    m_bytesReceived += n;
    m_downloadPerf.updatePerformance(n, nullptr, log);
    if (inflating) {
      plain.clear();
      // The first block opens the zlib stream and later ones continue it, so the inflater has to
      // live as long as the loop. A block may yield no output yet, in which case nothing is
      // written.
      bool ok = started ? inflater.moreDecompress(buf, plain, log, nullptr)
                        : inflater.beginDecompressDb(true, buf, plain, log, nullptr);
      started = true;
      if (!ok) {
        log.logError("Failed to inflate the MODE Z data.");
        outputFailed = true;
        return false;
      }
      if (plain.getSize() && !out.writeDb(plain, sp, &log)) {
        outputFailed = true;
        return false;
      }
    } else if (!out.writeBytes(buf.getData(), n, sp, &log)) {
      outputFailed = true;
      return false;
    }
    if (sp.checkAbort(&log)) {
      sp.m_aborted = true;
      return false;
    }
  }
  return true;
}

bool _vnFtp2::receiveDirect(Socket2* data, DataBuffer& target, int64_t expected, bool toClose,
                            SocketParams& sp, LogBase& log) {
  // Straight into the caller's buffer: no copy between the socket and it.
  uint64_t got = 0;
  // The target may already hold bytes. They are counted apart, so that the limits on growth apply
  // to what this download adds.
  const uint64_t start = target.getSize();
  for (;;) {
    if (!toClose && expected > 0 && got >= static_cast<uint64_t>(expected)) break;
    uint32_t want = kRecvChunk;
    if (!toClose && expected > 0) {
      uint64_t left = static_cast<uint64_t>(expected) - got;
      if (left < want) want = static_cast<uint32_t>(left);
    }
    uint32_t before = target.getSize();
    // Buffer sizes are 32 bits wide. Stopping here keeps the sum of the present size and the next
    // request from wrapping around.
    if (before > 0xF0000000u - want) {
      log.logError("The download does not fit in memory.");
      return false;
    }
    // The buffer grows geometrically with what arrives (never more than twice
    // the bytes received, or the announced size), so appends stay linear.
    uint64_t need = static_cast<uint64_t>(before) + want;
    if (need > target.getCapacity()) {
      uint64_t grown = static_cast<uint64_t>(target.getCapacity()) * 2;
      if (grown < need) grown = need;
      // Doubling is cut back to the announced size plus a small margin. With an empty start,
      // 3000000 expected bytes, 2000000 received and a capacity of 2097152, doubling would give
      // 4194304, but 3000128 is reserved.
      if (!toClose && expected > 0 && grown > start + static_cast<uint64_t>(expected) + 128)
        grown = need > start + static_cast<uint64_t>(expected) + 128
                    ? need
                    : start + static_cast<uint64_t>(expected) + 128;
      if (grown > 0xF0000000ull) grown = 0xF0000000ull;
      if (!target.ensureBuffer(static_cast<uint32_t>(grown))) {
        log.logError("Unable to allocate memory to receive FTP file download");
        return false;
      }
    }
    sp.initFlags();
    bool ok = data->streamReceive(target, want, m_readTimeoutMs, sp, log);
    uint32_t n = target.getSize() - before;
    if (!ok && n == 0) return false;
    got += n;
    m_bytesReceived += n;
    m_downloadPerf.updatePerformance(n, nullptr, log);
    if (sp.checkAbort(&log)) {
      sp.m_aborted = true;
      return false;
    }
  }
  return true;
}

// Makes a single download attempt: TYPE, protection level, data connection, REST, RETR,
// preliminary reply, TLS, data, close and final reply. addrInUse is set just when the server
// refused before any data was read, so the output has received nothing and callers can try again.
// presize, if given, must be the buffer that outTarget itself writes to.
bool _vnFtp2::downloadToOutput2(const std::string& remote, _clsTls& tls, bool quiet,
                                SocketParams& sp, bool progress, _vnOutput& outTarget, LogBase& log,
                                DataBuffer* presize, bool& portRejected, bool& addrInUse) {
  LogContextExitor ctx(log, "downloadToOutput2", routine(quiet, log));
  m_lastRetrReply.clear();
  m_lastRetrStatus = 0;
  m_partialTransfer = false;
  portRejected = addrInUse = false;
  if (!ensureCorrectMode(log, sp)) return false;
  bool ascii = !m_binaryWanted;
  if (!quiet) {
    log.logDataBool("modeZ", m_modeZActive);
    log.logDataBool("binaryMode", m_binaryWanted);
    if (ascii) log.logDataInt("crlfMode", m_crlfMode);
  }
  OutputPipeCrlf pipe;
  _vnOutput* out = &outTarget;
  // Text downloads pass through a converter that sits in front of the real output. Mode 0 writes
  // the line ends just as the server sent them.
  if (ascii && m_crlfMode != 0) {
    pipe.target = &outTarget;
    pipe.mode = m_crlfMode;
    out = &pipe;
  }
  bool dataTls = false;
  if (!pbsz_protp(quiet, sp, log, dataTls)) return false;
  FtpDataConn data;
  if (!setupDataConnection(quiet, tls, data, portRejected, sp, log)) {
    log.logError("Failed to setup data connection for download.");
    if (!sp.m_aborted) readRepliesAfterFailedDataConn(quiet, sp, log);
    return false;
  }
  bool restartSent = false;
  int64_t offset = 0;
  // Both kinds of start offset are used up here, before RETR is sent. A caller that repeats the
  // attempt has to set its restart again, as downloadToFile does, or the second try would fetch
  // the file from its beginning.
  if (m_restartNext) {
    m_restartNext = false;
    offset = m_restartOffset;
  } else if (m_nextDownloadStartSet) {
    m_nextDownloadStartSet = false;
    offset = m_nextDownloadStart;
  }
  if (offset) {
    log.logDataInt64("RestartPosition", offset);
    // REST goes out after the data connection's commands because it must come directly before
    // RETR. An offset of 0 sends none.
    if (!restart(std::to_string(offset), log, sp)) return false;
    restartSent = true;
  }
  std::string p = noCrlf(remote);
  if (p.empty()) {
    log.logError("Filename name is empty or NULL");
    return false;
  }
  if (!sendCommand("RETR", p.c_str(), quiet, sp, log)) return false;
  m_nextDownloadStartSet = false;
  FtpAcceptReplies acc;
  if (!completeDataConnection(quiet, tls, data, acc, sp, log)) {
    log.logError("Failed to complete data connection.");
    if (acc.status) {
      m_lastRetrStatus = acc.status;
      m_lastRetrReply = acc.reply;
    }
    return false;
  }
  int status = acc.status;
  std::string reply = acc.reply;
  if (!acc.sawIntermediate && !acc.sawFinal) {
    if (!readCommandResponse(quiet, status, reply, sp, log)) {
      log.logError("Failed to read RETR intermediate reply");
      return false;
    }
  }
  m_lastRetrStatus = status;
  m_lastRetrReply = reply;
  // A final code with no preliminary one before it means that no data is coming, so even a 2xx is
  // a failure here. A 425 that names an address in use is singled out, since that condition may
  // pass by itself.
  if (status >= 200 && !acc.sawIntermediate) {
    if (startsWith(reply, "425") && containsNoCase(reply, "Address already in use"))
      addrInUse = true;
    data.close(50, log);
    log.logError("Failed due to status code.");
    log.logDataInt("statusCode", status);
    log.logData("statusReply", reply.c_str());
    return false;
  }
  bool knownZero = false, ignoreSize = false;
  int64_t expected = 0;
  parseIntermediateRetrReply(reply, restartSent, progress, sp, log, knownZero, expected,
                             ignoreSize);
  if (m_greeting.find("Serv-U FTP Server v15") != std::string::npos) ignoreSize = true;
  // A server may change line ends as it sends text, so the byte count on the wire need not match
  // the file size.
  if (ascii) ignoreSize = true;
  if (expected > 0 && presize) {
    // The size a server announces is not trusted for more than the bound ahead.
    uint64_t want = presize->getSize() + static_cast<uint64_t>(expected) + 128;
    uint64_t cap = presize->getSize() + kMaxAheadBytes;
    if (want > cap) want = cap;
    // Keeps the request within the 32 bits that ensureBuffer takes. Reserving less than the file
    // needs is no error, as receiveDirect grows the buffer when it fills up.
    if (want > 0xFFFF0000ull) want = 0xFFFF0000ull;
    if (!presize->ensureBuffer(static_cast<uint32_t>(want))) {
      log.logError("Unable to allocate memory to receive FTP file download");
      log.logDataInt64("numBytesRequired", static_cast<int64_t>(want));
      return false;
    }
  }
  if (int bps = tls.get_BandwidthThrottleDown()) {
    if (log.verbose()) log.logDataInt("BandwidthThrottleDown", bps);
    data.get()->setRecvRateLimit(bps);
  }
  if (dataTls && !convertDataConnToSsl(quiet, 2, tls, data.get(), sp, log)) {
    data.close(m_idleTimeoutMs, log);
    return false;
  }
  uint32_t start = platform::GetTickCount();
  // The counters start again for each attempt, so a retry does not add to the bytes or the rate of
  // the one before it.
  m_bytesReceived = 0;
  m_downloadRate = 0;
  m_downloadPerf.beginPerformanceChunk();
  bool problem = false, outputFailed = false;
  // Reading goes on until the server closes unless there is a count that can be relied on: binary,
  // not compressed, and with a size above zero.
  bool toClose = ascii || ignoreSize || expected <= 0 || m_modeZActive;
  if (!knownZero) {
    LogContextExitor rc(log, "receiveDataToOutput");
    if (log.verbose()) log.logDataBool("tlsDataConnection", dataTls);
    // The in-memory downloads pre-size their output's own buffer: receive into it.
    DataBuffer* direct = (presize && out == &outTarget) ? presize : nullptr;
    // The result is dropped on purpose: a transfer that ends with the server's close returns false
    // as well. The flags, outputFailed and the byte count decide below. Receiving directly is
    // ruled out when the line-end converter is in use, because the bytes would then bypass it.
    bool ok = receiveToOutput(data.get(), *out, expected, toClose, sp, log, outputFailed, direct);
    (void)ok;
  }
  if (routine(quiet, log)) {
    log.logDataInt64("totalNumBytesReceived", static_cast<int64_t>(m_bytesReceived.load()));
    log.logElapsedMs("receiveTimeMs", start);
  }
  m_downloadPerf.endPerformanceChunk(nullptr, log);
  m_downloadRate = static_cast<uint32_t>(m_downloadPerf.bytesPerSec());
  if (routine(quiet, log)) log.logDataUint32("downloadRate", m_downloadRate);
  uint32_t closeMs = m_idleTimeoutMs;
  bool aborted = sp.m_aborted;
  if (aborted && (closeMs == 0 || closeMs > 3000)) closeMs = 3000;
  uint64_t received = m_bytesReceived;
  // The receive's outcome, before the final reply's read resets the flags.
  const bool closed = sp.m_connectionClosed || sp.m_tlsCloseNotify;
  const bool fatal = sp.m_fatalError;
  const bool timedOut = sp.m_timedOut;
  // A server that stopped sending has had its read time-out already: the
  // data connection is not drained and its final reply gets a short wait.
  if (timedOut && !closed && (closeMs == 0 || closeMs > kStalledReplyMs)) closeMs = kStalledReplyMs;
  if (!knownZero) {
    // A close is tested first because it is the normal end of a stream, so the causes below it do
    // not apply. Whether the close came too early is decided by the byte count afterwards.
    if (closed) {
      if (!quiet) log.logInfo("Data connection closed.");
    } else if (fatal) {
      log.logInfo("Data read fatal error.");
      problem = true;
    } else if (timedOut) {
      log.logInfo("Timeout while receiving data to output.");
      log.logDataUint32("readTimeoutMs", m_readTimeoutMs);
      problem = true;
    } else if (aborted) {
      log.logError("Data read aborted by application");
      m_partialTransfer = true;
      problem = true;
    } else if (outputFailed) {
      log.logError("Failed to send received data to output.");
      m_partialTransfer = true;
      problem = true;
    }
    // This holds however the reading ended: a clean close after 600 of 1000 expected bytes is
    // still a partial transfer. Where the size is ignored there is nothing to compare with.
    if (!ignoreSize && expected > 0 && received < static_cast<uint64_t>(expected) &&
        !m_modeZActive) {
      log.logError("Partial transfer received.");
      log.logDataInt64("numBytesDownloaded", static_cast<int64_t>(received));
      log.logDataInt64("expectedNumBytesToDownload", expected);
      m_partialTransfer = true;
      problem = true;
    }
  }
  data.close(timedOut && !closed ? 1 : closeMs, log);  // 0 would wait the default
  int finalStatus = status;
  std::string finalReply;
  if (!acc.sawFinal) {
    if (aborted)
      log.logInfo(
          "Note: The final response from the FTP server may indicate success, but this download "
          "was aborted and likely did not actually receive the entire file.");
    // This call resets the flags in sp, so the tests further down use the copies taken above;
    // sp.m_timedOut after it speaks of the control reply alone.
    if (!readFinalAfterTransfer(closeMs ? closeMs : 60000, finalStatus, finalReply, sp, log)) {
      log.logError("No final status reply.");
      // Out of step (or stalled): the control connection goes at once.
      if (sp.m_timedOut) closeControlNoQuit(timedOut && !closed ? 1 : 2000);
      return false;
    }
  }
  if (m_largeFileMeasures && m_noopCount) {
    for (uint32_t i = 0; i < m_noopCount; ++i) {
      int s2 = 0;
      std::string r2;
      if (!readFinalAfterTransfer(closeMs ? closeMs : 60000, s2, r2, sp, log)) {
        log.logError("Filed to get large file measure NOOP reply.");
        return false;
      }
    }
    m_noopCount = 0;
  }
  // A 2xx from the server is not enough. A short count, a socket error, an abort or a stall seen
  // on this side still makes the download fail.
  if (finalStatus >= 200 && finalStatus <= 299) {
    if (problem && m_partialTransfer) {
      log.logError("Downloaded byte count less than expected byte count.");
      log.logDataInt64("downloadedByteCount", static_cast<int64_t>(received));
      log.logDataInt64("expectedByteCount", expected);
      return false;
    }
    if (fatal) {
      log.logError("Returning false because of fatal error on data socket.");
      return false;
    }
    if (aborted) {
      log.logError("Returning false because application aborted the download.");
      return false;
    }
    if (problem && !ignoreSize) return false;
    // Reached when the size was ignored: with no count to check and no close from the server, a
    // stall may have cut the file short, so it is recorded as partial.
    if (timedOut && !closed) {
      m_partialTransfer = true;
      return false;
    }
    return true;
  }
  log.logError("Reply status code indicates an error.");
  log.logData("ftpServerGreeting", m_greeting.c_str());
  log.logError("Failed.");
  // An error reply after some data, such as a 426 with 5000 bytes received, marks the transfer as
  // partial; one with no bytes leaves the mark as it was.
  if (finalStatus >= 400) m_partialTransfer = received > 0 || m_partialTransfer;
  return false;
}

// Downloads into an output that the caller owns. restartOffset counts only while m_restartNext is
// set, and 0 cancels the restart so that the file is fetched whole. A refusal for an address in
// use is tried once more after 50 ms; no data has reached the output by then.
bool _vnFtp2::downloadToOutput(const std::string& remote, _clsTls& tls, bool progress,
                               _vnOutput& out, int64_t restartOffset, DataBuffer* presize,
                               SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "downloadToOutput");
  if (!checkConnected(log)) return false;
  m_lastRetrReply.clear();
  m_lastRetrStatus = 0;
  if (m_restartNext) {
    m_restartOffset = restartOffset;
    if (restartOffset == 0) m_restartNext = false;
  }
  bool portRejected = false, addrInUse = false;
  bool ok = downloadToOutput2(remote, tls, false, sp, progress, out, log, presize, portRejected,
                              addrInUse);
  if (!ok && addrInUse) {
    sleepMs(50);
    log.logInfo("Retrying one time because problem may be temporary.");
    ok = downloadToOutput2(remote, tls, false, sp, progress, out, log, presize, portRejected,
                           addrInUse);
  }
  return ok;
}

// Opens the local side of a download in one of two ways: appending to a file that already holds
// bytes, for a restart, or writing a new temporary file beside the target. It also settles
// m_restartNext and m_restartOffset, so it must run before the RETR is prepared.
bool _vnFtp2::openLocalFile(const std::string& local, bool quiet, bool createDirs,
                            SocketParams& sp, ftp::LocalFileOutput& file, LogBase& log) {
  if (!checkConnected(log)) return false;
  if (routine(quiet, log)) log.logData("localFilePath", local.c_str());
  if (createDirs && !makeParentDirsNoFollow(local, log, m_localTrustedPrefix, nullptr,
                                            m_localFolders.get()))
    return false;
  if (m_localTrustedPrefix) file.setRoot(local.substr(0, m_localTrustedPrefix), m_localFolders);
  const TargetStart* start = m_nextLocalStart;
  // The start position belongs to one file and is taken back here, so that a later file does not
  // pick it up.
  m_nextLocalStart = nullptr;
  const OpenWait wait(m_readTimeoutMs.load(), &sp);
  // A restart appends to a file with bytes, opened as open(2) reaches it (a
  // tree's from its held root, never through a link).
  bool found = false;
  // An empty or missing file has nothing to resume, so it takes the path of a new download
  // instead.
  if (m_restartNext && !m_localTrustedPrefix && targetFileSize(local.c_str(), false) > 0) {
    found = true;
    log.logInfo("Resuming transfer to local file");
    if (!file.openAppend(local, log, wait)) return false;
  } else if (m_restartNext && m_localTrustedPrefix) {
    // Two kinds of failure are told apart: a file that is there but cannot be opened ends the
    // method, while one that was not found goes on to a new temporary file.
    if (!file.openAppendBelow(local, found, log, start ? &start->node : nullptr) && found)
      return false;
    if (found) log.logInfo("Resuming transfer to local file");
  }
  if (found) {
    // The resume point is the size of the file the append writes.
    m_restartOffset = file.appendSize();
    log.logDataInt64("RestartSize32", m_restartOffset);
    return true;
  }
  // The new file starts empty, so the server has to send everything. With the restart left on, the
  // temporary file would hold just the tail and then replace the target.
  m_restartNext = false;
  m_restartOffset = 0;
  struct stat st {};
  if (routine(quiet, log) && ::lstat(local.c_str(), &st) == 0)
    log.logInfo("Replacing existing local file");
  if (start && m_localTrustedPrefix) file.setStart(*start);
  return file.openTempBeside(local, log, wait);
}

bool _vnFtp2::downloadToFile(const std::string& remote, _clsTls& tls, bool quiet, bool createDirs,
                             SocketParams& sp, bool progress, const std::string& local,
                             LogBase& log, int64_t& bytesWritten, bool& skipHint,
                             bool deleteOnFailure) {
  ftp::LocalFileOutput file;
  bytesWritten = 0;
  if (!checkConnected(log)) return false;
  if (!openLocalFile(local, quiet, createDirs, sp, file, log)) {
    // Set when the local file could not be opened, so that no transfer was tried. It is not
    // cleared on other paths, so the caller must start it at false.
    skipHint = true;
    return false;
  }
  return downloadToFile(remote, tls, quiet, sp, progress, file, log, bytesWritten,
                        deleteOnFailure);
}

// Downloads into a file that is already open and finishes it: on success it gets its times and
// then its name, on failure it is abandoned or its partial data kept. A refusal for an address in
// use is repeated, with six attempts at most; any other failure ends the loop.
bool _vnFtp2::downloadToFile(const std::string& remote, _clsTls& tls, bool quiet,
                             SocketParams& sp, bool progress, ftp::LocalFileOutput& file,
                             LogBase& log, int64_t& bytesWritten, bool deleteOnFailure) {
  LogContextExitor ctx(log, "downloadToFile", routine(quiet, log));
  m_lastRetrReply.clear();
  m_lastRetrStatus = 0;
  bytesWritten = 0;
  if (!checkConnected(log)) {
    file.abandon(log);
    return false;
  }
  // An attempt consumes the restart; a retry restarts at the same offset
  // (rewind() lets one follow only while nothing was written), else it would
  // append the whole file after the part.
  const bool restart = m_restartNext;
  const int64_t restartAt = m_restartOffset;
  bool ok = false;
  for (int attempt = 0; attempt <= 5; ++attempt) {
    bool portRejected = false, addrInUse = false;
    if (attempt > 0 && restart) {
      m_restartNext = true;
      m_restartOffset = restartAt;
    }
    uint32_t t = platform::GetTickCount();
    ok = downloadToOutput2(remote, tls, quiet, sp, progress, file, log, nullptr, portRejected,
                           addrInUse);
    if (routine(quiet, log)) log.logElapsedMs("downloadToOutput", t);
    if (ok || !addrInUse || attempt == 5) break;
    bool aborted = false;
    // Waits up to 5 seconds between attempts, in 100 steps of 50 ms, so that an abort is noticed
    // soon.
    for (int i = 0; i < 100 && !aborted; ++i) {
      sleepMs(50);
      aborted = sp.checkAbort(&log);
    }
    if (aborted) break;
    log.logInfo("Retrying because problem may be temporary.");
    if (!file.rewind(log)) break;
  }
  bytesWritten = file.written();
  if (!ok) {
    // An existing local file stays as it was. Without delete-on-failure the
    // bytes that arrived are kept for a resume when no file stood at the
    // name (an append keeps what it had written).
    if (deleteOnFailure)
      file.abandon(log);
    else
      file.keepPartial(log);
    return false;
  }
  // The file gets its times before it takes its name (a FIFO or device
  // keeps its own).
  const int64_t listed = m_nextLocalTime;
  // The listed time is meant for one file, and -1 stands for none.
  m_nextLocalTime = -1;
  if (!m_featMdtm) {
    if (routine(quiet, log)) {
      log.logInfo("MDTM is not supported by this FTP server.");
      log.logInfo("Cannot maintain the last-modified date/time automatically.");
    }
  } else if (!quiet && !file.inPlace()) {
    std::string text;
    int parts[6];
    // A time that cannot be had does not spoil the download: if MDTM fails or its answer cannot be
    // parsed, the file simply keeps the time it has.
    if (mdtm(true, remote, text, sp, log) && parseMdtmStamp(text, parts) &&
        !file.setTimes(ftp::utcSeconds(parts)))
      log.logError("Unable to set file date/time");
  }
  // Applied last, so a time from the listing replaces the one MDTM gave. Negative means that there
  // is none.
  if (listed >= 0) file.setTimes(listed);
  // In a tree download the finished file is handed over to m_treeFiles; otherwise it is committed
  // at once. Either result is the method's own, so a transfer that succeeded still returns false
  // if this step fails.
  return m_treeFiles ? file.stage(*m_treeFiles, log) : file.commit(log);
}

}  // namespace varnok
