/*
 * Runs the client side of a POP3 session over one connection: it connects, turns on TLS where
 * asked, sends commands, reads replies and ends with QUIT. ensureTransactionState reuses a
 * logged-in session or opens and authenticates a new one. Each reply is read by receiveUntil,
 * which closes the connection when a reply is cut or too large, so that its rest cannot pass for
 * the next reply. Message numbers, sizes and delete marks belong to one session, and
 * resetSessionTables drops them when it ends. Only QUIT makes deletions take effect, so marks that
 * miss it are recorded.
 */
#include "smtppop/pop3.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "certs/system_certs.h"
#include "core/data_buffer_view.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "net/reply_deadline.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"
#include "smtppop/mail_connection.h"
#include "smtppop/pop3_parse.h"

namespace varnok {

namespace {

void trimmedCopy(const char* in, StringBuffer& out) {
  out.clear();
  out.append(in ? in : "");
  out.trimWhitespace();
}

// A zero line length or line count turns that check off in receiveUntil; the byte limit has no
// such value.
const Pop3Bounds kOneLine{kPop3MaxLine, kPop3MaxLine, 0};

// Lines end at CRLF only: a dot line after a bare LF is message data.
const char kMultiLineEnd[] = "\r\n.\r\n";

// One marked message as the logs name it: "n (uidl)", comma-separated.
void appendMarkName(StringBuffer& out, int num, const std::string& uidl) {
  if (out.length()) out.append(", ");
  out.appendInt(num);
  if (!uidl.empty()) out.append3(" (", uidl.c_str(), ")");
}

// The bytes of a reply line as the method log shows them.
void logCut(const StringBuffer& text, StringBuffer& out) {
  if (text.length() <= 500) {
    out.appendSb(text);
    return;
  }
  out.appendN(text.getString(), 500);
  out.append("...\r\n");
}

}  // namespace

Pop3::Pop3() = default;

Pop3::~Pop3() {
  m_uidlMap.clear();
  m_uidls.clear();
  m_conn.releaseSocket();
  m_password.secureClear();
}

void Pop3::setHostname(const char* host) {
  StringBuffer v;
  trimmedCopy(host, v);
  // Host names are compared without case, so another spelling of the same name does not end the
  // session. A real change only sets the flag; ensureTransactionState acts on it at the next call.
  if (v.equalsSbNoCase(m_host)) return;
  m_host.setSb(v);
  m_settingsChanged = true;
}

void Pop3::setUsername(const char* user) {
  StringBuffer v;
  trimmedCopy(user, v);
  if (v.equalsSbNoCase(m_userName)) return;
  m_userName.setSb(v);
  m_settingsChanged = true;
}

void Pop3::setPassword(XString& pw) {
  LogNull quiet;
  pw.setSecureX(true);
  m_password.setSecStringUtf8(m_secureKey, pw.getUtf8(), quiet);
}

void Pop3::getPassword(XString& out) {
  LogNull quiet;
  m_password.getSecStringUtf8(m_secureKey, out, quiet);
}

void Pop3::setTrafficLogPath(XString& path) {
  StringBuffer p;
  trimmedCopy(path.getUtf8(), p);
  m_trafficLogPath.setFromSbUtf8(p);
  m_conn.setSessionLogFilename(m_trafficLogPath);
}

bool Pop3::isSshTunnel() {
  Socket2* s = m_conn.getSocket2();
  return s && s->sshTransport();
}

CertPtr Pop3::getServerCert(SystemCerts* sources, LogBase& log) {
  return serverCertOf(m_conn.getSocket2(), sources, log);
}

bool Pop3::isServerCertVerified(LogBase& log) {
  Socket2* s = m_conn.getSocket2();
  // m_tlsVerified says that the handshake succeeded with certificate checking required, so the
  // answer is false for TLS set up without that requirement.
  return s && s->isTls() && s->isConnected(log) && m_tlsVerified;
}

void Pop3::applySoSndBuf(int size, LogBase& log) {
  if (Socket2* s = m_conn.getSocket2(); s && size) s->setSoSndBuf(size, log);
}

void Pop3::applySoRcvBuf(int size, LogBase& log) {
  if (Socket2* s = m_conn.getSocket2(); s && size) s->setSoRcvBuf(size, log);
}

void Pop3::resetSessionTables(LogBase& log) {
  // Comes first, because the note names the marks by their UIDLs, which are cleared below.
  if (!m_deleteMarks.empty()) noteLostMarks(log);
  m_sizes.clear();
  m_deleteMarks.clear();
  m_uidlMap.clear();
  // Message numbers belong to one session: the next one lists its own.
  m_uidls.clear();
  m_statCount = 0;
  m_statSize = 0;
  m_transaction = false;
}

// Turns the marks still held into a record before the session goes. If QUIT was not sent, the
// messages are still on the server and go to m_lostMarks; if it was sent, their fate is unknown
// and they go only to m_quitUnknown, for quit to hand out.
void Pop3::noteLostMarks(LogBase& log) {
  StringBuffer shown;
  for (int n : m_deleteMarks) {
    auto it = m_uidls.find(n);
    // The UIDL is kept because the number alone means nothing in a later session.
    LostMark lm{m_sessionCounter, n, it != m_uidls.end() ? it->second : std::string()};
    appendMarkName(shown, n, lm.uidl);
    if (!m_quitSent) m_lostMarks.push_back(std::move(lm));
  }
  if (m_quitSent) {
    m_quitUnknown.appendSb(shown);
    log.logError(
        "QUIT got no +OK: the server may or may not have removed the messages marked for "
        "deletion in this session.");
  } else {
    log.logError(
        "The POP3 session ended without QUIT: the messages marked for deletion in it stay on "
        "the server.");
  }
  log.logDataSb(m_quitSent ? "deleteMarksMaybeCommitted" : "deleteMarksNotCommitted", shown);
  m_deleteMarks.clear();
}

// Hands the record over once: marks 3 with UIDL abc and 7 without one give "3 (abc), 7", and the
// next call gives an empty text.
void Pop3::takeLostMarks(StringBuffer& out) {
  out.clear();
  for (const LostMark& m : m_lostMarks) appendMarkName(out, m.num, m.uidl);
  m_lostMarks.clear();
}

// Removes the given numbers from the marks and from the losses of the current session. Losses of
// earlier sessions stay, since the same number there may mean another message.
void Pop3::disownMarks(const std::vector<int>& nums) {
  auto mine = [&](int n) { return std::find(nums.begin(), nums.end(), n) != nums.end(); };
  std::erase_if(m_deleteMarks, mine);
  std::erase_if(m_lostMarks,
                [&](const LostMark& m) { return m.session == m_sessionCounter && mine(m.num); });
}

uint32_t Pop3::readTimeout() const {
  // Zero or a negative setting stands for 21600000 ms, which is six hours, not for an endless
  // wait.
  return m_readTimeoutMs > 0 ? static_cast<uint32_t>(m_readTimeoutMs.load()) : 21600000u;
}

void Pop3::dropSocket() {
  LogNull quiet;
  m_conn.sockClose(readTimeout(), quiet);
}

// False only when the application aborts; with no monitor or a step of 0 nothing is counted.
bool Pop3::consumeStep(int step, SocketParams& sp, LogBase& log) {
  ProgressMonitor* pm = sp.progressMonitor;
  if (!pm || !step) return true;
  if (pm->consumeProgressUnpaused(step, log)) {
    log.logError("POP3 command aborted by application");
    return false;
  }
  return true;
}

// ---- Reading ----

bool Pop3::receiveUntil(const char* term, bool atLineStart, const Pop3Bounds& bounds,
                        DataBuffer& out, bool& overBound, SocketParams& sp, LogBase& log,
                        ReplyDeadline* deadline) {
  // Used when the caller passes no deadline. A shared one makes the status line and the body of a
  // reply count against the same total time.
  ReplyDeadline own(readTimeout());
  ReplyDeadline& dl = deadline ? *deadline : own;
  overBound = false;
  out.clear();
  sp.initFlags();
  if (!m_conn.getSocket2()) return false;
  m_conn.markReceiving();
  const uint32_t tlen = static_cast<uint32_t>(std::strlen(term));
  // With atLineStart the terminator's line may open the data: the search
  // runs over a virtual line end before the first byte.
  const uint32_t skipLead = (atLineStart && tlen > 3) ? tlen - 3 : 0;
  uint32_t searched = 0;   // terminator search has covered up to here
  uint32_t lineStart = 0;  // start of the line being counted
  uint32_t lineScan = 0;
  uint64_t lines = 0;
  uint32_t recvSize = 65536;
  bool first = true;
  for (;;) {
    // Bytes already buffered, such as those put back after the previous reply, come first, before
    // any wait on the network.
    DataBufferView* view = m_conn.rumGetBuffered();
    if (view) {
      CritSecExitor viewLock(view);
      uint32_t k = view->getViewSize();
      if (k) {
        out.append(view->getViewData(), k);
        view->clear();
      }
    }
    const unsigned char* d = out.getData();
    uint32_t size = out.getSize();
    // The terminator.
    uint32_t found = 0;
    bool hit = false;
    // An empty listing is just ".\r\n" with no line end before it, which the five-byte search
    // cannot find. The first three bytes are compared once, as soon as they are there.
    if (first && skipLead && size >= 3) {
      first = false;
      if (std::memcmp(d, term + skipLead, 3) == 0) {
        hit = true;
        found = 3;
      }
    }
    if (!hit && size >= tlen) {
      uint32_t from = searched;
      const void* at = memmem(d + from, size - from, term, tlen);
      if (at) {
        hit = true;
        found = static_cast<uint32_t>(static_cast<const unsigned char*>(at) - d) + tlen;
      } else {
        // The last tlen - 1 bytes are searched again next time, as the terminator may be split
        // between reads: with 10 bytes held and a terminator of 5, the search resumes at 6.
        searched = size - tlen + 1;
      }
    }
    // What follows the terminator belongs to the next reply and must not count against the limits
    // of this one.
    uint32_t limit = hit ? found : size;
    // Lines and their lengths up to the terminator (or all received).
    bool lineTooLong = false;
    while (lineScan < limit) {
      const void* nl = std::memchr(d + lineScan, '\n', limit - lineScan);
      if (!nl) {
        // lineStart stays where it is, so the unfinished line goes on growing in the length check
        // below.
        lineScan = limit;
        break;
      }
      uint32_t e = static_cast<uint32_t>(static_cast<const unsigned char*>(nl) - d) + 1;
      if (bounds.maxLine && e - lineStart > bounds.maxLine) {
        lineTooLong = true;
        break;
      }
      ++lines;
      lineStart = e;
      lineScan = e;
    }
    // The unfinished line is measured too; otherwise a line that never ends would be stopped only
    // by the byte limit. The limits include line ends and the terminator.
    bool tooLong = lineTooLong || (bounds.maxLine && lineScan - lineStart > bounds.maxLine) ||
                   (bounds.maxLines && lines > bounds.maxLines) || limit > bounds.maxBytes;
    if (tooLong) {
      log.logError("The reply is larger than listed or allowed; the connection is closed.");
      log.logDataInt64("bytesReceived", size);
      // Lets the caller tell an oversized reply from one that was cut; both return false.
      overBound = true;
      out.clear();
      dropSocket();
      resetSessionTables(log);
      return false;
    }
    if (hit) {
      if (found < size) {
        // Bytes past the terminator go back to the buffer for the next read, and out ends with the
        // terminator.
        if (DataBufferView* v = m_conn.rumGetBuffered()) v->append(d + found, size - found);
        out.shorten(size - found);
      }
      return true;
    }
    // Checked after the search, so a reply that is complete is returned even if its time has just
    // run out.
    if (dl.passed()) {
      log.logError("The reply took longer than the read time-out in total.");
      sp.m_timedOut = true;
      closeAfterCut(log);
      return false;
    }
    bool eos = false;
    uint32_t before = out.getSize();
    bool ok = m_conn.rumReceiveBytes(out, recvSize, dl.leftMs(), eos, sp, log);
    dl.credit(out.getSize() - before);
    // Reads grow with the reply: once more than 262144 bytes are held, the size goes from 65536 to
    // 131072, and it stops doubling at 1048576.
    if (out.getSize() > 4 * recvSize && recvSize < 1048576) recvSize *= 2;
    if (!ok || eos || sp.hasAnyError()) {
      if (eos) sp.setConnectionClosed();
      // The last wait ends with the time: that is the reason then.
      if (sp.m_timedOut && dl.passed())
        log.logError("The reply took longer than the read time-out in total.");
      closeAfterCut(log);
      return false;
    }
  }
}

void Pop3::closeAfterCut(LogBase& log) {
  if (!m_conn.getSocket2()) return;
  log.logError(
      "The reply was cut; the connection is closed so that its rest is not read as the next "
      "reply.");
  if (m_transaction) log.logInfo("The POP3 session has ended; the next call starts a new one.");
  closePopConnection(log);
}

bool Pop3::receiveMultiLine(const Pop3Bounds& bounds, DataBuffer& out, bool& overBound,
                            SocketParams& sp, LogBase& log, ReplyDeadline* deadline) {
  return receiveUntil(kMultiLineEnd, true, bounds, out, overBound, sp, log, deadline);
}

bool Pop3::readStatusLine(StringBuffer& line, const char* step, SocketParams& sp, LogBase& log,
                          ReplyDeadline* deadline) {
  line.clear();
  DataBuffer db;
  bool over = false;
  bool ok = receiveUntil("\r\n", false, kOneLine, db, over, sp, log, deadline);
  if (sp.hasAnyError()) sp.logSocketResults(step, log);
  line.appendN(db.getData(), db.getSize());
  return ok;
}

void Pop3::logReply(const StringBuffer& text, SocketParams& sp, LogBase& log) {
  StringBuffer shown;
  logCut(text, shown);
  log.logDataSb("PopCmdResp", shown);
  if (sp.progressMonitor) sp.progressMonitor->reportInfo("PopCmdResp", shown.getString());
}

bool Pop3::getOneLineResponse(StringBuffer& out, bool checkStatus, SocketParams& sp, LogBase& log) {
  out.clear();
  // Stays false on each early return below; true means that the server's reply was accepted.
  m_lastReplyOk = false;
  if (!m_conn.getSocket2()) {
    log.logError("no connection.");
    return false;
  }
  if (!readStatusLine(out, "pop3_getResponseN2", sp, log)) {
    log.logError("Failed to received remainder of POP3 multi-line response.");
    log.logData("matchStr", "\r\n");
    m_sessionLog.append("< ");
    m_sessionLog.appendSb(out);
    return false;
  }
  // The reply has been read whole by now, so an abort here fails the call but leaves the
  // connection in step.
  if (!consumeStep(m_replyProgressStep, sp, log)) {
    m_sessionLog.append2("< ", out.getString());
    return false;
  }
  m_sessionLog.append2("< ", out.getString());
  logReply(out, sp, log);
  if (!checkStatus) {
    m_lastReplyOk = true;
    return true;
  }
  // A bare "+ " line is the server's empty prompt during an AUTH exchange, not an error.
  if (out.beginsWithNoCase("+OK") || out.equals("+ \r\n")) {
    m_lastReplyOk = true;
    return true;
  }
  if (out.beginsWithNoCase("* OK"))
    log.logError("This seems to be an IMAP server, and not a POP3 server...");
  else
    log.logError("POP3 response indicates failure.");
  return false;
}

bool Pop3::getMultiLineResponse(StringBuffer& out, const Pop3Bounds& bounds, SocketParams& sp,
                                LogBase& log) {
  out.clear();
  m_lastReplyOk = false;
  if (!m_conn.getSocket2()) {
    log.logError("no connection.");
    return false;
  }
  ReplyDeadline deadline(readTimeout());
  if (!readStatusLine(out, "pop3_getResponse1", sp, log, &deadline)) {
    log.logError("Failed to receive 1st line of response from POP3 server");
    return false;
  }
  logReply(out, sp, log);
  // An error reply has no body, so waiting for the closing dot would last until the time-out.
  if (!out.beginsWithNoCase("+OK")) {
    log.logError("Non-success POP3 response status line.");
    m_sessionLog.append2("< ", out.getString());
    return false;
  }
  m_lastReplyOk = true;
  DataBuffer rest;
  bool over = false;
  bool ok = receiveMultiLine(bounds, rest, over, sp, log, &deadline);
  if (sp.hasAnyError()) sp.logSocketResults("pop3_getResponseN", log);
  // out then holds the status line, the body and the closing dot line together.
  out.appendN(rest.getData(), rest.getSize());
  if (!ok) {
    if (!over) {
      log.logError("Failed to received remainder of POP3 multi-line response.");
      log.logData("matchStr", kMultiLineEnd);
    }
    m_sessionLog.append("< ");
    m_sessionLog.appendSb(out);
    m_lastReplyOk = false;
    return false;
  }
  if (!consumeStep(m_replyProgressStep, sp, log)) {
    m_sessionLog.append("< ");
    m_sessionLog.appendSb(out);
    return false;
  }
  m_sessionLog.append("< ");
  m_sessionLog.appendSb(out);
  logReply(out, sp, log);
  return true;
}

// Keeps the status line apart from the message and writes only the former to the session log. The
// body is returned as received, with its closing dot line and with leading dots still doubled.
bool Pop3::getRetrResponse(StringBuffer& status, DataBuffer& body, uint64_t maxBody,
                           SocketParams& sp, LogBase& log) {
  status.clear();
  body.clear();
  m_lastReplyOk = false;
  if (!m_conn.getSocket2()) {
    log.logError("no connection.");
    return false;
  }
  ReplyDeadline deadline(readTimeout());
  if (!readStatusLine(status, "pop3_getRetrResponse1", sp, log, &deadline)) {
    log.logError("Failed to receive 1st line of response from POP3 server");
    return false;
  }
  m_sessionLog.append2("< ", status.getString());
  logReply(status, sp, log);
  if (!status.beginsWithNoCase("+OK")) {
    log.logError("Non-success POP3 response status line");
    return false;
  }
  m_lastReplyOk = true;
  // Message text has no limit on line length or count here, only on its size.
  Pop3Bounds b{maxBody, 0, 0};
  bool over = false;
  bool ok = receiveMultiLine(b, body, over, sp, log, &deadline);
  if (sp.hasAnyError()) sp.logSocketResults("pop3_getRetrResponse2", log);
  if (!consumeStep(m_replyProgressStep, sp, log)) return false;
  if (ok) return true;
  if (over) {
    log.logError("The message is larger than listed.");
    body.clear();
    return false;
  }
  // A body cut by the time-out is never taken for whole, whatever its last
  // bytes: a line ending in ">." is text, not the end of the reply.
  log.logError("Receive until matching . failed");
  return false;
}

// ---- Sending ----

bool Pop3::sendCommand(const StringBuffer& cmd, const char* logText, SocketParams& sp,
                       LogBase& log) {
  if (!m_conn.getSocket2()) {
    log.logError("no connection.");
    return false;
  }
  bool sent = m_conn.sendBytes(reinterpret_cast<const unsigned char*>(cmd.getString()),
                               cmd.length(), readTimeout(), log, sp);
  // The command is already out, so an abort here leaves its reply unread. quit sets the steps to 0
  // for this reason.
  if (sent && !consumeStep(m_commandProgressStep, sp, log)) return false;
  StringBuffer shown;
  // logText replaces the command in the logs, for commands that must not be shown; PASS is masked
  // even without it.
  if (logText) {
    shown.append2(logText, "\r\n");
  } else if (cmd.beginsWith("PASS ")) {
    shown.append("PASS ****\r\n");
  } else {
    shown.appendSb(cmd);
  }
  m_sessionLog.append("> ");
  m_sessionLog.appendSb(shown);
  // Trimmed only now: the session log above needs the line end, the method log does not.
  shown.trimWhitespace();
  if (!sent) {
    log.logError("Failed to send command");
    log.logDataSb("command", shown);
    return false;
  }
  log.logDataSb("PopCmdSent", shown);
  if (sp.progressMonitor) sp.progressMonitor->reportInfo("PopCmdSent", shown.getString());
  return true;
}

bool Pop3::cmdOneLineResponse(const char* cmd, StringBuffer& out, SocketParams& sp, LogBase& log) {
  out.clear();
  // cmd must bring its own CRLF; nothing is added here or in sendCommand.
  StringBuffer c(cmd);
  if (!sendCommand(c, nullptr, sp, log)) return false;
  return getOneLineResponse(out, true, sp, log);
}

bool Pop3::cmdMultiLineResponse(const char* cmd, StringBuffer& out, const Pop3Bounds& bounds,
                                SocketParams& sp, LogBase& log) {
  out.clear();
  StringBuffer c(cmd);
  if (!sendCommand(c, nullptr, sp, log)) return false;
  return getMultiLineResponse(out, bounds, sp, log);
}

// ---- Connecting ----

bool Pop3::connectSocket(_clsTls& settings, SocketParams& sp, LogBase& log) {
  Socket2* s = m_conn.getSocket2();
  bool ok;
  // An SSH transport lives in the existing socket, so the connection is opened inside it;
  // m_conn.connect serves the case without one.
  if (s && s->sshTransport()) {
    ok = s->socket2Connect(m_host.getString(), m_port, m_implicitTls, settings, readTimeout(), sp,
                           log);
  } else {
    ok =
        m_conn.connect(m_host.getString(), m_port, m_implicitTls, settings, readTimeout(), sp, log);
  }
  return ok;
}

bool Pop3::pop3OpenConnection(_clsTls& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "pop3OpenConnection");
  {
    PercentPause quiet(sp);
    closePopConnection(log);
    m_greeting.clear();
    m_uidlUnsupported = false;
    // The settings used from here on are the current ones, so ensureTransactionState need not
    // reconnect for them again.
    m_settingsChanged = false;
    m_tlsVerified = false;
    if (m_host.length() == 0) {
      log.logError("No POP3 hostname specified for connect.");
      return false;
    }
    log.logInfo("Connecting to POP3 server");
    log.logDataSb("hostname", m_host);
    log.logDataInt("port", m_port);
    log.logDataBool("tls", m_implicitTls);
    log.logDataInt("connectTimeoutMs", settings.get_ConnectTimeoutMs());
    log.logDataInt("isInSshTunnel", isSshTunnel() ? 1 : 0);
    if (!connectSocket(settings, sp, log)) {
      Socket2* s = m_conn.getSocket2();
      // A socket with an SSH tunnel is kept, so a later attempt can use the tunnel again.
      if (s && !s->sshTransport()) m_conn.releaseSocket();
      return false;
    }
    log.logInfo("Connected to POP3 server");
    Socket2* s = m_conn.getSocket2();
    m_tlsVerified = m_implicitTls && settings.get_RequireSslCertVerify();
    s->setTcpNoDelay(true, log);
    s->setKeepAlive(true);
    if (int n = settings.rcvBufToApply()) s->setSoRcvBuf(n, log);
    if (int n = settings.sndBufToApply()) s->setSoSndBuf(n, log);
    if (log.verbose()) s->tcp().logSocketOptions(log);
    m_sessionLog.clear();
    m_sessionLog.append("**** Connected to ");
    m_sessionLog.appendSb(m_host);
    m_sessionLog.appendChar(':');
    m_sessionLog.appendInt(m_port);
    m_sessionLog.append("\r\n");
    if (!getOneLineResponse(m_greeting, true, sp, log)) {
      // A server that does not greet is not spoken to further.
      closePopConnection(log);
      return false;
    }
    m_greeting.trimWhitespace();
    log.logDataSb("greeting", m_greeting);
    m_transaction = false;
    m_uidlsLoaded = false;
    m_sizesLoaded = false;
    m_statLoaded = false;
    logConnectionTypeOf(m_conn.getSocket2(), log);
  }
  if (!m_stls) return true;
  log.logInfo("Fetching POP3 capabilities...");
  StringBuffer caps;
  // The answer is only logged. A server that refuses CAPA is still asked for STLS, as long as the
  // connection is alive.
  if (capa(caps, sp, log)) {
    log.logDataSb("Pop3Capabilities", caps);
  } else if (!m_conn.getSocket2() || !m_conn.isConnected(log)) {
    return false;
  }
  log.logInfo("Converting to TLS secure connection...");
  if (stls(settings, sp, log)) return true;
  // Without TLS the connection is not kept, so no login can go out on it in the clear.
  if (m_conn.getSocket2()) closePopConnection(log);
  return false;
}

bool Pop3::stls(_clsTls& settings, SocketParams& sp, LogBase& log) {
  PercentPause quiet(sp);
  StringBuffer reply;
  if (!cmdOneLineResponse("STLS\r\n", reply, sp, log)) {
    log.logError("Failed to get STLS response");
    return false;
  }
  if (!reply.beginsWith("+OK")) {
    log.logError("Did not receive OK response to STLS command");
    log.logDataSb("response", reply);
    return false;
  }
  Socket2* s = m_conn.getSocket2();
  if (!s) return false;
  // Nothing may come between the reply and the handshake: such bytes would
  // otherwise be read later as if they came over TLS.
  if (s->readAhead().getViewSize()) {
    log.logError("The server sent data after its reply to STLS.");
    return false;
  }
  DataBuffer none;
  if (!s->startTls(m_host.getString(), m_port, settings, none, sp, log)) return false;
  m_tlsVerified = settings.get_RequireSslCertVerify();
  logConnectionTypeOf(s, log);
  return true;
}

// With messages 2 and 5 marked and no UIDLs known, +OK forgets the marks; a lost or negative reply
// reports "2, 5" through maybeRemoved, as the server may have deleted them; and a QUIT that could
// not be sent leaves them to m_lostMarks. The connection is closed in each case.
bool Pop3::quit(SocketParams& sp, LogBase& log, bool* sent, StringBuffer* maybeRemoved) {
  bool ok;
  {
    PercentPause quiet(sp);
    // QUIT is the commit: no progress step of a loop around it may fail the
    // command once it is out, or the reply once +OK came.
    const int steps[2] = {m_commandProgressStep, m_replyProgressStep};
    setProgressSteps(0);
    StringBuffer reply;
    StringBuffer cmd("QUIT\r\n");
    // Once QUIT is out, marks a cut reply leaves behind may have been
    // deleted: they are noted as uncertain, for this call to report.
    m_quitUnknown.clear();
    m_quitSent = sendCommand(cmd, nullptr, sp, log);
    ok = m_quitSent && getOneLineResponse(reply, true, sp, log);
    m_commandProgressStep = steps[0];
    m_replyProgressStep = steps[1];
  }
  if (sent) *sent = m_quitSent;
  // +OK: the server has removed what was marked.
  if (ok) m_deleteMarks.clear();
  // A cut reply has already moved the marks to m_quitUnknown while closing; this catches those
  // left by an error reply.
  if (m_quitSent && hasDeleteMarks()) noteLostMarks(log);
  if (maybeRemoved) maybeRemoved->appendSb(m_quitUnknown);
  m_quitUnknown.clear();
  // Reset, or a connection lost later would have its marks noted as uncertain.
  m_quitSent = false;
  m_transaction = false;
  log.logInfo("Closing POP3 connection.  If an SSH tunnel exists, it remains open.");
  closePopConnection(log);
  return ok;
}

bool Pop3::ensureTransactionState(_clsTls& settings, SocketParams& sp, LogBase& log) {
  if (m_transaction && !m_settingsChanged) return true;
  auto aborted = [&]() {
    if (!sp.abortCheck(log)) return false;
    log.logInfo("Application aborted POP3 operation.");
    return true;
  };
  // A changed host or user needs a new session, and the marks of the old one count only if it ends
  // with QUIT first.
  if (m_transaction && m_settingsChanged && hasDeleteMarks()) {
    quit(sp, log);
    if (aborted()) return false;
  }
  {
    PercentPause quiet(sp);
    bool ok = pop3OpenConnection(settings, sp, log);
    if (aborted()) return false;
    if (!ok) {
      log.logError("Failed to connect to POP3 server.");
      return false;
    }
  }
  StringBuffer reply;
  if (pop3Authenticate(reply, sp, log)) return true;
  // Only this wording in the reply leads to a second try over TLS; any other refusal is final.
  if (m_stls || !reply.containsNoCase("requires SSL")) {
    log.logError("Authentication failed.");
    return false;
  }
  if (aborted()) return false;
  log.logInfo("Will retry with POP3 STLS...");
  // Stays set after success, so later connections use STLS at once, and is taken back on each
  // failure below.
  m_stls = true;
  bool ok = pop3OpenConnection(settings, sp, log);
  if (aborted()) {
    m_stls = false;
    return false;
  }
  if (!ok) {
    log.logError("Failed to connect to POP3 server.");
    m_stls = false;
    return false;
  }
  if (!pop3Authenticate(reply, sp, log)) {
    log.logError("Authentication failed.");
    m_stls = false;
    return false;
  }
  return true;
}

// Over SSH only the channel is closed and the tunnel stays for the next connection; a plain socket
// is closed altogether.
bool Pop3::closePopConnection(LogBase& log) {
  LogContextExitor ctx(log, "closePopConnection");
  Socket2* s = m_conn.getSocket2();
  if (!s) {
    log.logInfo("No POP3 socket connection exists.");
    // A connection lost on the way (a failed send drops it) ends its
    // session too: nothing of it is carried into the next one.
    resetSessionTables(log);
    return true;
  }
  if (!s->sshTransport()) {
    log.logInfo("Closing the non-SSH tunneled POP3 connection.");
    dropSocket();
  } else {
    if (log.verbose()) log.logInfo("Closing the SSH channel, if it exists.");
    SocketParams sp(nullptr);
    s->sshCloseChannel(sp, log);
    // Read again, since closing the channel may have lost the transport.
    s = m_conn.getSocket2();
    if (!s || !s->sshTransport()) {
      log.logError("Lost SSH tunnel when closing the channel.");
      dropSocket();
    }
  }
  resetSessionTables(log);
  return true;
}

bool Pop3::abandonConnection(LogBase& log) {
  if (!m_conn.isConnected(log)) return true;
  // Comes before resetSessionTables, which would record marks still held as lost. No QUIT is sent
  // on this path.
  dropMarks();
  dropSocket();
  resetSessionTables(log);
  return true;
}

bool Pop3::useSshTransport(SshTransport* t, LogBase& log) {
  if (!t) return false;
  m_conn.setSshTransport(t, -1);
  // The old connection is gone: its session with it.
  resetSessionTables(log);
  return true;
}

bool Pop3::sshCloseTunnel(SocketParams& sp, LogBase& log) {
  Socket2* s = m_conn.getSocket2();
  if (!s) {
    if (log.verbose())
      log.logInfo("No POP3 socket connection exists (no SSH tunnel to be closed).");
    return true;
  }
  // The POP3 session cannot outlive the tunnel that carries it.
  resetSessionTables(log);
  return s->sshCloseTunnel(sp, log);
}

bool Pop3::sshAuthenticatePw(XString& login, XString& password, SocketParams& sp, LogBase& log) {
  return sshAuthenticateOn(m_conn.getSocket2(), login, &password, nullptr, sp, log);
}

bool Pop3::sshAuthenticatePk(XString& login, ClsBase* key, SocketParams& sp, LogBase& log) {
  return sshAuthenticateOn(m_conn.getSocket2(), login, nullptr, key, sp, log);
}

}  // namespace varnok
