// The control channel of _vnFtp2: command lines built, guarded, logged
// (secrets masked), encoded and sent; replies read line by line and judged;
// the session log, LastReply, the keep-alive and the one-command operations.
#include <cstring>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "core/string_buffer.h"
#include "ftp/ftp2.h"
#include "ftp/ftp_text.h"
#include "net/reply_deadline.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "platform/ticks.h"
#include "text/text_ops.h"

namespace varnok {

using namespace ftp;

namespace ftp {

bool routine(bool quiet, LogBase& log) {
  return !quiet || log.verbose();
}

}  // namespace ftp

namespace {

const char* kNotConnected =
    "Not connected to an FTP server.  The connection was previously lost, or it was never "
    "established.";

// A command line whose text is a secret: PASS or ACCT, any case, also when
// it comes raw through QUOTE.
bool isSecretWord(std::string_view w) {
  std::string u = uppered(w);
  return u == "PASS" || u == "ACCT";
}

std::string firstWord(std::string_view line) {
  size_t b = 0;
  while (b < line.size() && line[b] == ' ') ++b;
  size_t e = b;
  while (e < line.size() && line[e] != ' ') ++e;
  return std::string(line.substr(b, e - b));
}

void logQp(const char* name, const std::string& bytes, LogBase& log) {
  size_t n = bytes.size();
  while (n && isBlank(bytes[n - 1])) --n;
  logDataQPBytes(log, name, bytes.data(), static_cast<uint32_t>(n));
}

}  // namespace

FtpDataConn::~FtpDataConn() {
  reset();
}

void FtpDataConn::reset(Socket2* s) {
  if (m_s) m_s->decRefCount();
  m_s = s;
}

void FtpDataConn::close(uint32_t maxWaitMs, LogBase& log) {
  if (!m_s) return;
  LogNull quiet;
  m_s->sockClose(maxWaitMs, quiet);
  reset();
  (void)log;
}

_vnFtp2::_vnFtp2() {
  m_listPattern.setString("*");
  LogNull quiet;
  m_password.setSecStringUtf8(m_passwordKey, "wqzt", quiet);
}

_vnFtp2::~_vnFtp2() {
  LogNull quiet;
  if (m_controlSocket) {
    m_controlSocket->sockClose(m_idleTimeoutMs, quiet);
    m_controlSocket->decRefCount();
    m_controlSocket = nullptr;
  }
  if (m_dataListenSocket) {
    m_dataListenSocket->sockClose(100, quiet);
    m_dataListenSocket->decRefCount();
    m_dataListenSocket = nullptr;
  }
}

std::string _vnFtp2::passwordText(LogBase& log) {
  StringBuffer sb;
  m_password.getSecStringSb(m_passwordKey, sb, log);
  std::string s(sb.getString(), sb.length());
  sb.secureClear();
  return s;
}

void _vnFtp2::setPassword(const char* utf8, LogBase& log) {
  m_password.setSecStringUtf8(m_passwordKey, utf8 ? utf8 : "", log);
  m_loginVerified = false;
}

void _vnFtp2::logReplyText(const char* name, const std::string& reply, LogBase& log) {
  if (reply.size() <= kLoggedReplyBytes) {
    log.logData(name, reply.c_str());
    return;
  }
  log.logData(name, reply.substr(0, kLoggedReplyBytes).c_str());
  log.logDataInt64("replyLength", static_cast<int64_t>(reply.size()));
}

void _vnFtp2::setControlSocket(Socket2* s) {
  Socket2* old;
  {
    std::lock_guard<std::mutex> g(m_socketPtrLock);
    old = m_controlSocket;
    m_controlSocket = s;
  }
  if (old) old->decRefCount();
}

void _vnFtp2::releaseControl() {
  setControlSocket(nullptr);
}

bool _vnFtp2::controlSocketAlive() {
  Socket2* s;
  {
    std::lock_guard<std::mutex> g(m_socketPtrLock);
    s = m_controlSocket;
    if (s) s->incRefCount();
  }
  if (!s) return false;
  LogNull q;
  bool up = s->peekConnected(q);
  s->decRefCount();
  return up;
}

bool _vnFtp2::checkConnected(LogBase& log) {
  if (m_controlSocket) {
    LogNull quiet;
    if (m_controlSocket->isConnected(quiet)) return true;
    releaseControl();
  }
  log.logError(kNotConnected);
  return false;
}

void _vnFtp2::toCommandCharset(const std::string& utf8, std::string& out) {
  if (m_commandCharset == "utf-8") {
    out = utf8;
    return;
  }
  XString x;
  x.setFromUtf8N(utf8.data(), static_cast<uint32_t>(utf8.size()));
  if (m_commandCharset == "ansi") {
    out.assign(x.getAnsi(), x.getSizeAnsi());
    return;
  }
  DataBuffer db;
  const char* name = m_commandCharset.c_str();
  if (!x.getConvertedByName(name, false, db) || (db.getSize() == 0 && !utf8.empty())) {
    out = utf8;
    return;
  }
  out.assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

void _vnFtp2::fromCommandCharset(const std::string& bytes, std::string& utf8) {
  if (m_commandCharset == "utf-8") {
    utf8 = bytes;
    return;
  }
  XString x;
  if (m_commandCharset == "ansi") {
    x.appendAnsiN(bytes.data(), static_cast<uint32_t>(bytes.size()));
    utf8 = x.getUtf8();
    return;
  }
  DataBuffer db;
  db.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const char* name = m_commandCharset.c_str();
  if (!setFromBytesInCharset(x, name, db, nullptr)) {
    utf8 = bytes;
    return;
  }
  utf8 = x.getUtf8();
}

void _vnFtp2::logControlSocketOptions(LogBase& log) {
  if (m_controlSocket) m_controlSocket->tcp().logSocketOptions(log);
}

namespace {

// Input that no command asked for, discarded before a command: counted, and
// only its first lines kept for the log.
class UnrequestedInput {
 public:
  void add(const unsigned char* p, size_t n) {
    m_bytes += n;
    for (size_t i = 0; i < n && m_lines < kShownLines && m_head.size() < kShownBytes; ++i) {
      m_head += static_cast<char>(p[i]);
      if (p[i] == '\n') ++m_lines;
    }
  }
  bool any() const { return m_bytes != 0; }
  void log(const char* name, LogBase& log) const {
    if (!m_bytes) return;
    logQp(name, m_head, log);
    log.logDataInt64("discardedBytes", static_cast<int64_t>(m_bytes));
  }

 private:
  static constexpr int kShownLines = 2;
  static constexpr size_t kShownBytes = 1024;
  uint64_t m_bytes = 0;
  int m_lines = 0;
  std::string m_head;
};

}  // namespace

bool _vnFtp2::prepControlChannel(bool quiet, ReplyDeadline& deadline, SocketParams& sp,
                                 LogBase& log) {
  LogContextExitor ctx(log, "prepControlChannel", routine(quiet, log));
  // Flags left by an earlier operation (a data connection's end) are not this one's.
  sp.initFlags();
  if (!m_controlSocket) {
    log.logError(m_notConnectedMsg);
    return false;
  }
  UnrequestedInput buffered, dropped;
  DataBufferView& ahead = m_controlSocket->readAhead();
  buffered.add(ahead.getViewData(), ahead.getViewSize());
  buffered.log("unexpectedBufferedResponse", log);
  ahead.clear();
  LogNull quietLog;
  // The discard may spend half of the reply's total: the command goes out
  // only with the other half left to read its reply. Once something was
  // discarded the channel counts as clear only after a whole quiet spell
  // (a stream of lines must not look clear between two writes), so a spell
  // that would not end within the discard's half is not begun.
  const bool limited = deadline.limited();
  const uint32_t reserveMs = deadline.timeoutMs() / 2;
  uint32_t quietMs = deadline.timeoutMs() / 4;
  if (!limited || quietMs > kQuietSpellMs) quietMs = kQuietSpellMs;
  if (quietMs == 0) quietMs = 1;
  while (buffered.any() || dropped.any() || m_controlSocket->streamReadable(quietLog)) {
    if (sp.checkAbort(&log)) {
      dropped.log("unexpectedResponse", log);
      log.logError("aborted by app.");
      return false;
    }
    const bool needQuiet = buffered.any() || dropped.any();
    uint32_t avail = 0;
    if (limited && !deadline.passed() && deadline.leftMs() > reserveMs)
      avail = deadline.leftMs() - reserveMs;
    // A server that keeps sending must not hold the call, nor have a
    // command sent that its reply cannot be waited for: the channel that
    // does not clear in time is closed and the command is not sent.
    if (limited && (avail == 0 || (needQuiet && avail < quietMs))) {
      dropped.log("unexpectedResponse", log);
      log.logError(
          "Unrequested input on the control channel did not stop within IdleTimeoutMs; the "
          "connection is closed.");
      log.logInfo("Half of IdleTimeoutMs is kept for the reply: the command was not sent.");
      log.logDataUint32("idleTimeoutMs", m_idleTimeoutMs);
      closeControlNoQuit(kFailedCloseMs);
      return false;
    }
    DataBuffer got;
    sp.initFlags();
    uint32_t wait = needQuiet ? quietMs : avail;
    m_controlSocket->receiveBytes(got, 16384, wait, sp, quietLog);
    dropped.add(got.getData(), got.getSize());
    if (sp.hasAnyError() || got.getSize() == 0) break;
  }
  dropped.log("unexpectedResponse", log);
  if (sp.hasNonTimeoutError()) {
    sp.logSocketResults("socketError", log);
    return false;
  }
  return true;
}

bool _vnFtp2::sendCommand(const char* cmd, const char* arg, bool quiet, SocketParams& sp,
                          LogBase& log, ReplyDeadline* deadline) {
  LogContextExitor ctx(log, "sendCommand", routine(quiet, log));
  if (!cmd) {
    log.logError("Cannot send a null FTP command.");
    return false;
  }
  if (!checkConnected(log)) return false;
  std::string line;
  bool quoted = std::strcmp(cmd, "QUOTE") == 0;
  if (quoted) {
    line = trimmed(arg ? arg : "");
  } else {
    line = cmd;
    if (arg && *arg) {
      line += ' ';
      line += arg;
    }
  }
  // RFC 959: a line ends at CR LF; CR, LF or NUL inside it would end the
  // command early and smuggle another one.
  if (hasLineBreakOrNul(line) || (arg && hasLineBreakOrNul(arg) && !quoted)) {
    log.logError("The command or its argument holds CR, LF or NUL; nothing was sent.");
    return false;
  }
  std::string word = quoted ? firstWord(line) : std::string(cmd);
  bool secret = isSecretWord(word);
  std::string masked = secret ? uppered(word) + " *" : line;
  if (routine(quiet, log)) log.logData("sendingCommand", masked.c_str());
  ReplyDeadline own(m_idleTimeoutMs);
  if (!prepControlChannel(quiet, deadline ? *deadline : own, sp, log)) {
    log.logError("Failed to ensure that the FTP control channel is clear and ready.");
    return false;
  }
  line += "\r\n";
  std::string shown = secret ? word + " ****\r\n" : line;
  if (m_keepSessionLog) sessionLogAppend(shown);
  std::string bytes;
  if (arg)
    toCommandCharset(line, bytes);
  else
    bytes = line;
  if (bytes != line && log.verbose() && !secret) logQp("sendingCommandQP", bytes, log);
  uint32_t sent = 0;
  bool ok = m_controlSocket->sendBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<uint32_t>(bytes.size()), m_sendChunkSize,
                                       m_idleTimeoutMs, sent, sp, log);
  if (!bytes.empty()) {
    volatile char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  }
  if (secret) {
    volatile char* p = line.data();
    for (size_t i = 0; i < line.size(); ++i) p[i] = 0;
  }
  if (!ok) {
    log.logError("Failed to send command on FTP control connection.");
    return false;
  }
  if (sp.progressMonitor) sp.progressMonitor->reportInfo("FtpCmdSent", shown.c_str());
  return true;
}

bool _vnFtp2::readFtpReply(bool quiet, bool record, bool firstLine, int& status, std::string& line,
                           bool& done, ReplyDeadline& deadline, SocketParams& sp, LogBase& log) {
  line.clear();
  done = false;
  if (firstLine) status = 0;
  if (!m_controlSocket) {
    log.logError(m_notConnectedMsg);
    return false;
  }
  DataBufferView& view = m_controlSocket->readAhead();
  uint32_t searched = 0;
  for (;;) {
    const unsigned char* p = view.getViewData();
    uint32_t n = view.getViewSize();
    const void* lf = n > searched ? std::memchr(p + searched, '\n', n - searched) : nullptr;
    if (lf) {
      uint32_t len = static_cast<uint32_t>(static_cast<const unsigned char*>(lf) - p) + 1;
      line.assign(reinterpret_cast<const char*>(p), len);
      view.addToViewIdx(len);
      break;
    }
    searched = n;
    if (n > 65536) {
      log.logError("Failed to read FTP control channel reply.");
      log.logError("A reply line is longer than 65536 bytes.");
      line = "(a line longer than 65536 bytes)";
      view.clear();
      return false;
    }
    DataBuffer chunk;
    sp.initFlags();
    // A server that sends a byte now and then must not hold the call: the
    // whole reply shares one total, each receive waits only what is left.
    const bool late = deadline.passed();
    if (late) sp.m_timedOut = true;
    if (late || !m_controlSocket->receiveBytes(chunk, 16384, deadline.leftMs(), sp, log)) {
      log.logError("Failed to read FTP control channel reply.");
      if (sp.m_timedOut && deadline.passed()) {
        log.logError("The reply took longer than IdleTimeoutMs in total.");
        log.logDataUint32("idleTimeoutMs", m_idleTimeoutMs);
      }
      sp.logSocketResults("readFtpReply", log);
      if (view.getViewSize()) {
        line.assign(reinterpret_cast<const char*>(view.getViewData()), view.getViewSize());
        logQp("receivedStrQP", line, log);
        if (m_keepSessionLog) sessionLogAppend(line);
        view.clear();
      }
      return false;
    }
    deadline.credit(chunk.getSize());
    view.append(chunk.getData(), chunk.getSize());
  }
  if (record && m_keepSessionLog) sessionLogAppend(line);
  if (record && routine(quiet, log)) logQp("replyLineQP", line, log);
  if (line.find("Illegal PORT command") != std::string::npos) {
    log.logError("Try using Passive mode instead.");
  }
  int code = 0;
  std::string_view body(line);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  int kind = classifyReplyLine(line, firstLine, status, code);
  switch (kind) {
    case -1:
      log.logError("Invalid 1st response line -- too short.");
      log.logData("responseLine", line.c_str());
      return false;
    case -2:
      log.logError("Invalid 1st response line -- no status code.");
      return false;
    case -3:
      log.logError("Status code in final response line does not match the 1st response line.");
      return false;
    case 1:
      if (firstLine) {
        status = code;
        m_lastStatusCode = code;
      }
      done = true;
      return true;
    case 2:
      status = code;
      m_lastStatusCode = code;
      return true;
    default:
      return true;
  }
}

bool _vnFtp2::readCommandResponse(bool quiet, int& status, std::string& reply, SocketParams& sp,
                                  LogBase& log, ReplyDeadline* deadline) {
  // Every line of the reply counts against one total of IdleTimeoutMs (the
  // control channel's time-out; ReadTimeout is the data channel's).
  ReplyDeadline own(m_idleTimeoutMs);
  return readReply(quiet, false, status, reply, deadline ? *deadline : own, sp, log);
}

bool _vnFtp2::readReplyIfAny(bool quiet, int& status, std::string& reply, SocketParams& sp,
                             LogBase& log) {
  ReplyDeadline deadline(m_idleTimeoutMs);
  return readReply(quiet, true, status, reply, deadline, sp, log);
}

bool _vnFtp2::readReply(bool quiet, bool silenceKeepsOpen, int& status, std::string& reply,
                        ReplyDeadline& deadline, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "readCommandResponse", routine(quiet, log));
  reply.clear();
  status = 0;
  bool first = true;
  std::string line;
  for (;;) {
    bool done = false;
    // A huge reply is kept once (in reply): the logs take only its start.
    const bool record = reply.size() < kLoggedReplyBytes;
    if (!readFtpReply(quiet, record, first, status, line, done, deadline, sp, log)) {
      // FTP cannot match a reply to its command once one is lost: what is
      // left of this one (or all of it, late) must not answer the next.
      const bool nothingCame = reply.empty() && line.empty();
      if (silenceKeepsOpen && nothingCame && sp.m_timedOut && !sp.m_aborted) return false;
      if (m_controlSocket) {
        log.logError(
            "The reply was not read to its end; the control connection is closed so that no "
            "later command reads the rest of it as its own.");
        closeControlNoQuit(kFailedCloseMs);
      }
      return false;
    }
    if (record && reply.size() + line.size() >= kLoggedReplyBytes) {
      log.logInfo("The reply is long: its further lines are not logged.");
      if (m_keepSessionLog) sessionLogAppend("(reply too long for the session log...)\r\n");
    }
    reply += line;
    std::string t = trimmed(line);
    if (!t.empty()) {
      m_lastReply.setString(t.c_str());
      first = false;
    }
    if (reply.size() > kMaxReplyBytes) {
      log.logError("The reply is larger than 64 MiB; the connection is closed.");
      closeControlNoQuit();
      return false;
    }
    if (done) break;
  }
  if (sp.progressMonitor) sp.progressMonitor->reportInfo("FtpCmdResp", reply.c_str());
  trimInPlace(reply);
  if (!quiet && log.verbose()) {
    logReplyText("commandResponse", reply, log);
    log.logDataInt("statusCode", status);
  }
  return true;
}

bool _vnFtp2::readUnformattedResponse(std::string& out, SocketParams& sp, LogBase& log) {
  out.clear();
  if (!m_controlSocket) {
    log.logError(m_notConnectedMsg);
    return false;
  }
  DataBuffer db;
  if (!m_controlSocket->streamReceive(db, 2048, m_idleTimeoutMs, sp, log)) {
    log.logError("Failed to read unformatted FTP control channel response.");
    sp.logSocketResults("readUnformattedResponse", log);
    return false;
  }
  out.assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
  if (m_keepSessionLog) sessionLogAppend(out);
  return true;
}

bool _vnFtp2::lastWasIntermediate(bool quiet, SocketParams& sp, LogBase& log) {
  if (m_lastStatusCode < 100 || m_lastStatusCode > 199) return true;
  LogContextExitor ctx(log, "lastWasIntermediate");
  uint32_t saved = m_idleTimeoutMs;
  m_idleTimeoutMs = saved < 5000 ? 2000 : 5000;
  int status = 0;
  std::string reply;
  bool ok = readCommandResponse(quiet, status, reply, sp, log);
  m_idleTimeoutMs = saved;
  return ok && (status < 100 || status > 199);
}

bool _vnFtp2::simpleCommand(const char* cmd, const char* arg, bool quiet, int lo, int hi,
                            int& status, std::string& reply, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "simpleCommand", routine(quiet, log));
  reply.clear();
  status = 0;
  if (!lastWasIntermediate(quiet, sp, log)) return false;
  ReplyDeadline deadline(m_idleTimeoutMs);
  if (!sendCommand(cmd, arg, quiet, sp, log, &deadline)) return false;
  if (std::strstr(cmd, "INFO FLASH")) {
    if (!readUnformattedResponse(reply, sp, log)) return false;
    status = 200;
    return true;
  }
  if (!readCommandResponse(quiet, status, reply, sp, log, &deadline)) return false;
  return status >= lo && status <= hi;
}

bool _vnFtp2::isConnected(bool sendNoop, bool async, SocketParams& sp, LogBase& log) {
  if (!m_controlSocket) return false;
  LogNull quiet;
  if (!m_controlSocket->isConnected(quiet)) {
    releaseControl();
    return false;
  }
  if (!sendNoop) return true;
  if (async) {
    log.logInfo("Asynchronous operation in progress...");
    return true;
  }
  return noop(sp, log);
}

bool _vnFtp2::_sendOnSock_cb(SocketParams& sp, LogBase& log) {
  if (!m_controlSocket) return false;
  uint32_t now = platform::GetTickCount();
  if (now <= m_lastActivityTick || now - m_lastActivityTick <= 59999) return true;
  uint32_t sent = 0;
  static const char kNoop[] = "NOOP\r\n";
  if (!m_controlSocket->sendBytes(reinterpret_cast<const unsigned char*>(kNoop), 6, m_sendChunkSize,
                                  m_idleTimeoutMs, sent, sp, log))
    return false;
  if (m_keepSessionLog) sessionLogAppend(kNoop);
  ++m_noopCount;
  m_lastActivityTick = now;
  return true;
}

bool _vnFtp2::noop(SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "noop");
  if (!checkConnected(log)) return false;
  int status = 0;
  std::string reply;
  return simpleCommand("NOOP", nullptr, false, 200, 299, status, reply, sp, log);
}

bool _vnFtp2::site(const char* arg, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "site");
  if (!checkConnected(log)) return false;
  int status = 0;
  std::string reply;
  return simpleCommand("SITE", arg, false, 200, 299, status, reply, sp, log);
}

bool _vnFtp2::quote(const char* line, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "quote");
  if (!checkConnected(log)) return false;
  int status = 0;
  std::string reply;
  return simpleCommand("QUOTE", line, false, 200, 299, status, reply, sp, log);
}

bool _vnFtp2::stat(std::string& out, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "stat");
  out.clear();
  if (!checkConnected(log)) return false;
  int status = 0;
  return simpleCommand("STAT", nullptr, false, 200, 299, status, out, sp, log);
}

bool _vnFtp2::pwd(bool quiet, std::string& dir, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "pwd", routine(quiet, log));
  dir.clear();
  if (!checkConnected(log)) return false;
  int status = 0;
  std::string reply;
  if (!simpleCommand("PWD", nullptr, quiet, 200, 299, status, reply, sp, log)) return false;
  std::string raw;
  if (!parsePwdReply(reply, raw)) {
    log.logError("Failed to parse response");
    return true;
  }
  fromCommandCharset(raw, dir);
  return true;
}

namespace {

// The reply after its code and any further blanks, trimmed.
std::string afterCode(const std::string& reply) {
  size_t sp = reply.find(' ');
  if (sp == std::string::npos) return std::string();
  while (sp < reply.size() && reply[sp] == ' ') ++sp;
  return trimmed(reply.substr(sp));
}

std::string withoutTrailingCrlf(const std::string& s) {
  std::string r = s;
  while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.pop_back();
  return r;
}

}  // namespace

bool _vnFtp2::mdtm(bool quiet, const std::string& path, std::string& out, SocketParams& sp,
                   LogBase& log) {
  LogContextExitor ctx(log, "mdtm", routine(quiet, log));
  out.clear();
  if (!checkConnected(log)) return false;
  int status = 0;
  std::string reply;
  if (!simpleCommand("MDTM", path.c_str(), quiet, 200, 299, status, reply, sp, log)) return false;
  out = afterCode(reply);
  if (!quiet) log.logData("mdtm", out.c_str());
  return true;
}

bool _vnFtp2::getMdtm(const std::string& path, int parts[6], SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "getMdtm");
  if (!checkConnected(log)) return false;
  int status = 0;
  std::string reply;
  if (!simpleCommand("MDTM", path.c_str(), true, 200, 299, status, reply, sp, log)) return false;
  int n = reply.size() > 4
              ? scanText(std::string_view(reply).substr(4), "%4d%2d%2d%2d%2d%2d", parts)
              : 0;
  log.logDataInt("n", n);
  if (n != 6) {
    log.logError("Failed to parse MDTM successful response.");
    return false;
  }
  return true;
}

bool _vnFtp2::sizeCmd(bool quiet, bool allowRetry, const std::string& path, std::string& out,
                      SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "sizeCmd", routine(quiet, log));
  out.clear();
  std::string p = withoutTrailingCrlf(path);
  if (p.empty()) {
    log.logError("Remote path (filename or directory) is empty or NULL");
    return false;
  }
  auto once = [&]() {
    LogContextExitor inner(log, "sizeCmdInner", routine(quiet, log));
    if (!checkConnected(log)) return false;
    int status = 0;
    std::string reply;
    if (!simpleCommand("SIZE", p.c_str(), quiet, 200, 299, status, reply, sp, log)) return false;
    out = afterCode(reply);
    if (log.verbose()) log.logData("size", out.c_str());
    return true;
  };
  if (once()) return true;
  bool ascii = true;
  for (unsigned char c : p) ascii = ascii && c < 0x80;
  if (!allowRetry || ascii || !m_controlSocket) return false;
  std::string saved = m_commandCharset;
  if (saved == "utf-8") {
    log.logError("Retry with ANSI charset..");
    m_commandCharset = "ansi";
  } else {
    log.logError("Retry with utf-8 charset..");
    m_commandCharset = "utf-8";
  }
  bool ok = once();
  m_commandCharset = saved;
  return ok;
}

bool _vnFtp2::setTransferMode(bool binary, bool remember, bool treat500AsSuccess, SocketParams& sp,
                              LogBase& log) {
  LogContextExitor ctx(log, "setTransferMode");
  m_modeZActive = false;
  if (remember) m_binaryWanted = binary;
  int status = 0;
  std::string reply;
  bool ok = simpleCommand("TYPE", binary ? "I" : "A", false, 200, 299, status, reply, sp, log);
  if (ok) m_typeIsBinary = binary;
  if (status == 500) return treat500AsSuccess;
  return ok;
}

bool _vnFtp2::simplePathCommand(const char* cmd, const std::string& path, bool quiet,
                                SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "simplePathCommand", routine(quiet, log));
  if (!checkConnected(log)) return false;
  std::string p = withoutTrailingCrlf(path);
  if (p.empty()) {
    log.logError("Remote path (filename or directory) is empty or NULL");
    return false;
  }
  for (;;) {
    int status = 0;
    std::string reply;
    if (simpleCommand(cmd, p.c_str(), quiet, 200, 299, status, reply, sp, log)) return true;
    log.logError("Simple path command failed.");
    if (status) log.logDataInt("statusCode", status);
    if (!reply.empty()) log.logData("reply", reply.c_str());
    sp.logSocketResults("socketResults", log);
    if (containsNoCase(reply, "already exists")) return true;
    if (!p.empty() && p[0] == '/' && status == 550 && p.size() > 1) {
      log.logInfo("Do not use the leading forward slash.");
      log.logInfo("Retrying without forward slash.");
      p.erase(0, 1);
      continue;
    }
    return false;
  }
}

bool _vnFtp2::deleteFile(const std::string& path, bool quiet, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "deleteFile", routine(quiet, log));
  return simplePathCommand("DELE", path, quiet, sp, log);
}

bool _vnFtp2::createRemoteDir(const std::string& path, bool quiet, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "createRemoteDir", routine(quiet, log));
  return simplePathCommand("MKD", path, quiet, sp, log);
}

bool _vnFtp2::changeRemoteDir(const std::string& path, bool quiet, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "changeRemoteDir", routine(quiet, log));
  m_dirCacheFresh = false;
  return simplePathCommand("CWD", path, quiet, sp, log);
}

bool _vnFtp2::removeRemoteDir(const std::string& path, bool quiet, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "removeRemoteDir", routine(quiet, log));
  return simplePathCommand("RMD", path, quiet, sp, log);
}

bool _vnFtp2::renameFile(const std::string& from, const std::string& to, SocketParams& sp,
                         LogBase& log) {
  LogContextExitor ctx(log, "renameFile");
  if (!checkConnected(log)) return false;
  std::string f = withoutTrailingCrlf(from);
  if (f.empty()) {
    log.logError("From path (filename or directory) is empty or NULL");
    return false;
  }
  int status = 0;
  std::string reply;
  if (!simpleCommand("RNFR", from.c_str(), false, 300, 399, status, reply, sp, log)) return false;
  return simplePathCommand("RNTO", to, false, sp, log);
}

bool _vnFtp2::setRemoteFileDateTime(const int utc[6], const std::string& path, SocketParams& sp,
                                    LogBase& log) {
  LogContextExitor ctx(log, "setRemoteFileDateTime");
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", utc[0] % 10000, utc[1] % 100,
                utc[2] % 100, utc[3] % 100, utc[4] % 100, utc[5] % 100);
  std::string arg = std::string(stamp) + " " + path;
  int status = 0;
  std::string reply;
  if (m_featMfmt) {
    if (log.verbose()) log.logInfo("Using MFMT...");
    return simpleCommand("MFMT", arg.c_str(), false, 200, 299, status, reply, sp, log);
  }
  if (m_mdtmSetMethod != 2) {
    if (log.verbose()) log.logInfo("Trying MDTM...");
    if (simpleCommand("MDTM", arg.c_str(), false, 200, 299, status, reply, sp, log)) {
      m_mdtmSetMethod = 1;
      return true;
    }
    if (reply.empty()) return false;
  }
  if (m_mdtmSetMethod != 1) {
    std::string siteArg = "UTIME " + arg;
    if (simpleCommand("SITE", siteArg.c_str(), false, 200, 299, status, reply, sp, log)) {
      m_mdtmSetMethod = 2;
      return true;
    }
  }
  return false;
}

}  // namespace varnok
