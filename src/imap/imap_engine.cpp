/*
 * Drives the client side of an IMAP connection: connecting, sending tagged commands and collecting
 * replies. A command is built as ImapCommandParts, gets its tag in sendCommand and leaves through
 * sendBytesRaw; replies come back through readEntry, which feeds socket bytes to m_reader, and are
 * gathered into an ImapResultSet up to the tagged line. For most commands a true result means that
 * a reply arrived, and isOK tells whether the server agreed. Read and send failures close the
 * socket but keep m_conn, while closeQuietly also releases it. Text for the logs must reach the
 * log methods already masked.
 */
#include "imap/imap_engine.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "imap/imap_fetch.h"
#include "net/reply_deadline.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"
#include "smtppop/mail_connection.h"

namespace varnok {

namespace {

constexpr const char* kNoConnection = "No connection to IMAP server.";
constexpr size_t kSessionLogCap = 25000000;
// When the log passes 25,000,000 bytes it is cut to its last 20,000,000. The gap of 5,000,000
// spaces out the costly erase at the front, which would otherwise run on almost every append once
// the cap is reached.
constexpr size_t kSessionLogKeep = 20000000;

bool beginsWith(const std::string& s, const char* p) {
  size_t n = std::strlen(p);
  return s.size() >= n && s.compare(0, n, p) == 0;
}

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n'))
    --b;
  return s.substr(a, b - a);
}

// Writes through a volatile pointer so the zeroing is not optimized away before the string is
// emptied.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

// ---------------------------------------------------------------- result sets

const std::string* ImapResultSet::taggedLine() const {
  // The pointer returned below points into lines and is valid only until lines changes.
  for (const std::string& l : lines)
    if (imapIsTagged(l, tag)) return &l;
  return nullptr;
}

// False covers a NO or BAD status as well as a missing tag or tagged line; the last two also leave
// a note in the log.
bool ImapResultSet::isOK(bool logServerResponse, LogBase& log) const {
  if (tag.empty()) {
    log.logError("Internal Error: tag not set for IMAP result set.");
    return false;
  }
  const std::string* t = taggedLine();
  if (!t) {
    log.logDataInt("NoLineAtIndex", -1);
    return false;
  }
  if (logServerResponse) log.logData("serverResponse", trimmed(*t).c_str());
  return imapStatusWord(*t, tag) == "OK";
}

// Finds a warning or partial failure that the server reported in an untagged line, even if the
// tagged line says OK.
bool ImapResultSet::hasUntaggedNo() const {
  for (const std::string& l : lines)
    if (beginsWith(l, "* NO ")) return true;
  return false;
}

void ImapResultSet::concatLines(std::string& out) const {
  for (const std::string& l : lines) out.append(l);
}

// The command name is the one given to setCommand, which carries no UID prefix, so UID SEARCH
// arrives here as SEARCH. For other commands the result is true and out stays as it was.
bool ImapResultSet::getSearchNumbers(std::vector<uint32_t>& out) const {
  const char* kw = command == "SEARCH" ? "SEARCH" : command == "SORT" ? "SORT" : nullptr;
  if (!kw) return true;
  for (const std::string& l : lines)
    if (!l.empty() && l[0] == '*' && !imapParseSearchNumbers(l, kw, out)) return false;
  return true;
}

// Names are compared ignoring case, and the spelling that came first stays: adding \seen after
// \Seen changes nothing.
void ImapFlags::addFlag(const std::string& name) {
  if (!hasFlag(name)) m_names.push_back(name);
}

void ImapFlags::removeFlag(const std::string& name) {
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (strcasecmp(m_names[i].c_str(), name.c_str()) == 0) {
      m_names.erase(m_names.begin() + static_cast<long>(i));
      return;
    }
  }
}

bool ImapFlags::hasFlag(const std::string& name) const {
  for (const std::string& n : m_names)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
  return false;
}

// Splits at each single blank, so "a  b" with two blanks gives "a", an empty name and "b", and
// toText restores the same text from them. An empty text gives no names instead of one empty name.
void ImapFlags::setFromText(const std::string& text) {
  m_names.clear();
  if (text.empty()) return;
  size_t i = 0;
  for (;;) {
    size_t sp = text.find(' ', i);
    m_names.push_back(text.substr(i, sp == std::string::npos ? sp : sp - i));
    if (sp == std::string::npos) return;
    i = sp + 1;
  }
}

void ImapFlags::toText(std::string& out) const {
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (i) out.push_back(' ');
    out.append(m_names[i]);
  }
}

// ---------------------------------------------------------------- engine

_vnImap::_vnImap() = default;

// Gives back this object's reference to the socket; the socket is not closed explicitly here.
_vnImap::~_vnImap() {
  if (m_conn) m_conn->decRefCount();
  m_conn = nullptr;
}

// Guard for the methods that need a socket. Note the sense: true means there is none and the error
// has been logged. A socket closed by closeSocket still passes, because m_conn stays set.
bool _vnImap::noConnection(LogBase& log) {
  if (m_conn) return false;
  log.logError(kNoConnection);
  return true;
}

// Counts the four letters up like an odometer, from the right, before handing the tag out: aaab
// follows aaaa, aaba follows aaaz, and zzzz starts again at aaaa. Replies are matched to commands
// by this tag, so each command needs a new one.
void _vnImap::nextTag(std::string& out) {
  for (int i = 3; i >= 0; --i) {
    if (m_tag[i] < 'z') {
      ++m_tag[i];
      break;
    }
    m_tag[i] = 'a';
    if (i == 0) std::memset(m_tag, 'a', 4);
  }
  out.assign(m_tag, 4);
}

// ---- session log ----

namespace {
void capLog(std::string& log) {
  // Cuts by bytes, so the log may afterwards begin in the middle of a line.
  if (log.size() > kSessionLogCap) log.erase(0, log.size() - kSessionLogKeep);
}
void sectionStart(std::string& log, const char* header) {
  // Puts the header on a line of its own even if the last text had no line end. empty() is tested
  // first because back() needs at least one character.
  if (log.empty() || log.back() != '\n') log.append("\r\n");
  log.append(header);
}
}  // namespace

// The text is stored as given; callers pass a version in which secrets are already replaced.
void _vnImap::logRequest(const std::string& text) {
  if (!m_keepSessionLog) return;
  sectionStart(m_sessionLog, "----IMAP REQUEST----\r\n");
  m_sessionLog.append(text);
  capLog(m_sessionLog);
}

void _vnImap::logInfoSection(const char* text) {
  if (!m_keepSessionLog) return;
  sectionStart(m_sessionLog, "----INFO----\r\n");
  m_sessionLog.append(text);
  capLog(m_sessionLog);
}

void _vnImap::logErrorSection(const char* text) {
  if (!m_keepSessionLog) return;
  sectionStart(m_sessionLog, "----ERROR----\r\n");
  m_sessionLog.append(text);
  capLog(m_sessionLog);
}

void _vnImap::logResponseHeader() {
  if (!m_keepSessionLog) return;
  sectionStart(m_sessionLog, "----IMAP RESPONSE----\r\n");
  capLog(m_sessionLog);
}

// Adds to the section that logResponseHeader opened, so the header has to be written once before
// the first line of a reply.
void _vnImap::logResponseLine(const std::string& line) {
  if (!m_keepSessionLog) return;
  m_sessionLog.append(line);
  capLog(m_sessionLog);
}

// The progress monitor is told of each command, the log only when it is verbose. Both get shown as
// it is, so it must not hold a secret.
void _vnImap::reportSent(SocketParams& sp, LogBase& log, const std::string& shown) {
  if (ProgressMonitor* pm = sp.progressMonitor) pm->reportInfo("ImapCmdSent", shown.c_str());
  if (log.verbose()) log.logData("ImapCmdSent", trimmed(shown).c_str());
}

void _vnImap::reportReceived(SocketParams& sp, LogBase& log, const std::string& line) {
  if (ProgressMonitor* pm = sp.progressMonitor) pm->reportInfo("ImapCmdResp", line.c_str());
  if (log.verbose()) log.logData("ImapCmdResp", trimmed(line).c_str());
}

// ---- connection ----

void _vnImap::closeSocket() {
  // Unlike closeQuietly, this keeps the m_conn object, so callers up the stack can still use the
  // pointer after a failed read or send.
  if (!m_conn) return;
  // After a failure the peer is not waited for: a stalled server would
  // otherwise hold the call for one more read time-out.
  LogNull quiet;
  uint32_t t = m_readTimeoutMs;
  // Waits for the configured time-out or 100 ms, whichever is less: 30000 becomes 100, while 50
  // stays 50.
  m_conn->sockClose(t < 100 ? t : 100, quiet);
  // Bytes left from the closed connection would otherwise be parsed as the start of a reply on the
  // next one.
  m_reader.clear();
}

// Closes with the full time-out, releases the socket and sets m_conn to null. The result is that
// of sockClose, or true if there was nothing to close. Without a log the messages are discarded.
bool _vnImap::closeQuietly(LogBase* log) {
  bool delivered = true;
  if (m_conn) {
    LogNull quiet;
    delivered = m_conn->sockClose(m_readTimeoutMs, log ? *log : quiet);
    m_reader.clear();
  }
  if (m_conn) m_conn->decRefCount();
  m_conn = nullptr;
  return delivered;
}

bool _vnImap::isConnected(LogBase& log) {
  return m_conn && m_conn->isConnected(log);
}

// Without SSH the socket is closed and released. Over SSH only the channel is closed and m_conn
// stays with its transport, so connectToImapServer can open a new channel through it.
bool _vnImap::disconnect(LogBase& log, SocketParams& sp) {
  m_numMessages = 0;
  m_idling = false;
  if (!m_conn) return true;
  logInfoSection("Disconnecting...");
  m_reader.clear();
  if (!m_conn->sshTransport()) {
    log.logInfo("Closing the non-SSH tunneled IMAP connection.");
    return closeQuietly(&log);
  }
  if (log.verbose()) log.logInfo("Closing the SSH channel, if it exists.");
  m_conn->sshCloseChannel(sp, log);
  // Asked again because the transport can go away while the channel is being closed; a socket
  // without it is of no more use and is released. The result is still true, as the connection is
  // gone.
  if (!m_conn->sshTransport()) {
    log.logError("Lost SSH tunnel when closing the channel.");
    closeQuietly();
  }
  return true;
}

void _vnImap::disconnectIfConnected(SocketParams& sp) {
  logInfoSection("Disconnecting if already connected.");
  LogNull quiet;
  disconnect(quiet, sp);
}

CertPtr _vnImap::getServerCerts(SystemCerts* sources, LogBase& log) {
  return serverCertOf(m_conn, sources, log);
}

bool _vnImap::serverCertVerified(LogBase& log) {
  // m_tlsVerified is set only if verification was demanded when TLS was set up, so this is false
  // for a TLS connection made without that demand.
  return m_conn && m_conn->isTls() && m_conn->isConnected(log) && m_tlsVerified;
}

bool _vnImap::isTlsConnection() const {
  return m_conn && m_conn->isTls();
}

void _vnImap::applySoSndBuf(int size, LogBase& log) {
  if (m_conn && size) m_conn->setSoSndBuf(size, log);
}

void _vnImap::applySoRcvBuf(int size, LogBase& log) {
  if (m_conn && size) m_conn->setSoRcvBuf(size, log);
}

void _vnImap::applyReadTimeout() {
  if (m_conn) m_conn->setIdleTimeoutMs(m_readTimeoutMs);
}

void _vnImap::noteCapabilities(const std::string& line) {
  // The list can come in an untagged CAPABILITY line or as a response code inside another line,
  // such as the greeting.
  std::string code = imapResponseCode(line);
  if (beginsWith(code, "CAPABILITY ") || beginsWith(line, "* CAPABILITY "))
    m_loginDisabled = line.find(" LOGINDISABLED") != std::string::npos;
}

// Any old session is ended first. Then the socket is connected, with TLS at once if m_ssl is set,
// the greeting is checked, and STARTTLS is done if m_startTls is set. On success greeting holds
// the server's first line.
bool _vnImap::connectToImapServer(const char* host, int port, StringBuffer& greeting,
                                  _clsTls& settings, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "connectToImapServer");
  sp.initFlags();
  m_numMessages = 0;
  m_idling = false;
  m_loginDisabled = false;
  // 143 is the standard IMAP port.
  if (port == 0) port = 143;
  log.logData("hostname", host);
  log.logDataInt("port", port);
  {
    std::string info =
        std::string("Connecting to IMAP server at ") + host + ":" + std::to_string(port);
    logInfoSection(info.c_str());
  }
  disconnect(log, sp);
  // disconnect leaves m_conn in place when it has an SSH transport. Making a new socket then would
  // lose the tunnel.
  if (!m_conn) {
    m_conn = Socket2::createNewSocket2();
    if (!m_conn) return false;
  }
  m_reader.clear();
  m_tlsVerified = false;
  if (!m_conn->socket2Connect(host, port, m_ssl, settings, m_readTimeoutMs, sp, log)) {
    // A plain socket is dropped after a failed connect, while one on an SSH transport is kept for
    // another attempt.
    if (!m_conn->sshTransport()) {
      m_conn->decRefCount();
      m_conn = nullptr;
    }
    logErrorSection("Connect Failed.");
    return false;
  }
  m_connectedHost = host;
  // The handshake has succeeded at this point, so demanding verification means it was passed. With
  // m_ssl off the flag stays false until STARTTLS is done.
  m_tlsVerified = m_ssl && settings.get_RequireSslCertVerify();
  m_conn->setTcpNoDelay(true, log);
  m_conn->setKeepAlive(true);
  if (int n = settings.rcvBufToApply()) m_conn->setSoRcvBuf(n, log);
  if (int n = settings.sndBufToApply()) m_conn->setSoSndBuf(n, log);
  logResponseHeader();
  std::string line;
  // On failure readEntry has already closed the socket, so this branch does not.
  if (!readEntry(line, sp, log)) {
    log.logError("Failed to get greeting.");
    logErrorSection("Connect Failed (3)");
    return false;
  }
  greeting.clear();
  greeting.appendN(line.data(), static_cast<uint32_t>(line.size()));
  logResponseLine(line);
  reportReceived(sp, log, line);
  noteCapabilities(line);
  if (beginsWith(line, "* BYE")) {
    log.logError("The server refused the connection (BYE greeting).");
    closeSocket();
    return false;
  }
  if (!beginsWith(line, "* OK") && !beginsWith(line, "* PREAUTH")) {
    log.logError("The server's greeting is not an IMAP greeting.");
    closeSocket();
    return false;
  }
  if (!m_startTls) return true;
  if (beginsWith(line, "* PREAUTH")) {
    // A session already authenticated in the clear cannot be secured.
    log.logError("The server sent PREAUTH, so STARTTLS cannot be used.");
    closeSocket();
    return false;
  }
  ImapResultSet set;
  bool ok = sendSimpleCommand("STARTTLS", set, sp, log);
  std::string joined;
  set.concatLines(joined);
  log.logData("startTlsResponse", trimmed(joined).c_str());
  // While STARTTLS is pending greeting carries its reply, so after a refusal the caller sees why.
  // The first line is put back once TLS stands.
  greeting.clear();
  greeting.appendN(joined.data(), static_cast<uint32_t>(joined.size()));
  // An abort while reading the reply goes through disconnect, which may release the socket and set
  // m_conn to null.
  if (!m_conn) return false;
  if (!ok || !set.isOK(false, log)) {
    log.logError("The server did not accept STARTTLS.");
    closeSocket();
    return false;
  }
  // Bytes that came with the OK were sent in the clear: they are dropped,
  // never read as if they had come over TLS.
  std::string rest;
  // Early bytes can sit in two places, the entry reader and the socket's own read-ahead buffer,
  // and both have to be emptied before the handshake.
  m_reader.takeRest(rest);
  uint32_t ahead = m_conn->readAhead().getViewSize();
  if (!rest.empty() || ahead) {
    log.logError("Discarded data the server sent after its STARTTLS reply.");
    log.logDataInt("discardedBytes", static_cast<int>(rest.size() + ahead));
    m_conn->readAhead().clear();
  }
  log.logDataInt("SslProtocol", 0);
  DataBuffer none;
  if (!m_conn->startTls(host, port, settings, none, sp, log)) {
    closeSocket();
    return false;
  }
  m_tlsVerified = settings.get_RequireSslCertVerify();
  // What the server announced in the clear no longer counts after STARTTLS; a new capability list
  // sets the flag again if need be.
  m_loginDisabled = false;
  greeting.clear();
  greeting.appendN(line.data(), static_cast<uint32_t>(line.size()));
  return true;
}

// Reads a single entry after the command, usually the untagged BYE, and returns it as the reply
// without waiting for the tagged line. The socket stays open; closing it is left to disconnect.
bool _vnImap::logout(StringBuffer& reply, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "logout");
  m_numMessages = 0;
  m_idling = false;
  if (noConnection(log)) return false;
  logInfoSection("Logout...");
  std::string tag;
  nextTag(tag);
  m_lastCommand = tag + " LOGOUT";
  if (!sendText(m_lastCommand + "\r\n", sp, log)) return false;
  logResponseHeader();
  std::string line;
  if (!readEntry(line, sp, log)) return false;
  logResponseLine(line);
  reportReceived(sp, log, line);
  reply.clear();
  reply.appendN(line.data(), static_cast<uint32_t>(line.size()));
  return true;
}

// ---- SSH ----

bool _vnImap::useSshTransport(SshTransport* t) {
  // A null transport is refused before the current connection is touched.
  if (!t) return false;
  closeQuietly();
  m_conn = Socket2::createNewSocket2();
  if (!m_conn) return false;
  m_conn->setSshTransport(t, -1);
  return true;
}

bool _vnImap::sshOpenTunnel(const char* host, int port, _clsTls& settings, LogBase& log,
                            SocketParams& sp) {
  // The present connection is given up before the tunnel is tried, so a failure does not bring it
  // back.
  closeQuietly();
  m_conn = Socket2::createNewSocket2();
  if (!m_conn) return false;
  m_conn->setIdleTimeoutMs(m_readTimeoutMs);
  return m_conn->sshTunnel(host, port, settings, log, sp);
}

bool _vnImap::sshCloseTunnel(SocketParams& sp, LogBase& log) {
  // Nothing to close counts as success.
  if (!m_conn) {
    if (log.verbose())
      log.logInfo("No IMAP socket connection exists (no SSH tunnel to be closed).");
    return true;
  }
  m_reader.clear();
  return m_conn->sshCloseTunnel(sp, log);
}

bool _vnImap::sshAuthenticatePw(XString& user, XString& password, LogBase& log, SocketParams& sp) {
  return m_conn && sshAuthenticateOn(m_conn, user, &password, nullptr, sp, log);
}

bool _vnImap::sshAuthenticatePk(XString& user, ClsBase* key, LogBase& log, SocketParams& sp) {
  return m_conn && sshAuthenticateOn(m_conn, user, nullptr, key, sp, log);
}

// ---- bytes ----

bool _vnImap::sendBytesRaw(const void* p, size_t n, SocketParams& sp, LogBase& log) {
  if (noConnection(log)) return false;
  uint32_t sent = 0;
  bool ok = m_conn->sendBytes(static_cast<const unsigned char*>(p), static_cast<uint32_t>(n), 2048,
                              m_readTimeoutMs, sent, sp, log);
  // After a failed send part of a command may be on the wire and the two sides no longer agree on
  // where commands begin, so the connection cannot be used further.
  if (!ok) {
    logErrorSection("Failed to send to IMAP server.");
    closeSocket();
  }
  return ok;
}

bool _vnImap::sendText(const std::string& text, SocketParams& sp, LogBase& log) {
  return sendBytesRaw(text.data(), text.size(), sp, log);
}

// Returns the next complete entry, a line together with the literals it announces, from buffered
// bytes if possible and from the socket otherwise. On each failure after the first check the
// socket is closed. Callers reading a whole reply pass a shared deadline; without one the entry
// gets its own.
bool _vnImap::readEntry(std::string& entry, SocketParams& sp, LogBase& log,
                        ReplyDeadline* deadline) {
  if (noConnection(log)) return false;
  ReplyDeadline own(m_readTimeoutMs);
  ReplyDeadline& dl = deadline ? *deadline : own;
  DataBufferView& ahead = m_conn->readAhead();
  // Bytes the socket had read ahead are older than anything received below, so they must reach the
  // reader first to keep the stream in order.
  if (ahead.getViewSize()) {
    m_reader.feed(reinterpret_cast<const char*>(ahead.getViewData()), ahead.getViewSize());
    ahead.clear();
  }
  int empties = 0;
  for (;;) {
    std::string reason;
    // Tried before the deadline and the socket are looked at: an entry that is already buffered is
    // returned without a wait, even when the time is up.
    ImapEntryReader::Result r = m_reader.next(entry, reason);
    if (r == ImapEntryReader::kEntry) return true;
    if (r == ImapEntryReader::kError) {
      log.logError(reason.c_str());
      log.logError("Closing the connection: the server's response passes a bound.");
      logErrorSection(reason.c_str());
      closeSocket();
      return false;
    }
    if (dl.passed()) {
      log.logError("The reply took longer than the read time-out in total.");
      logErrorSection("Failed to get command response on socket");
      sp.m_timedOut = true;
      closeSocket();
      return false;
    }
    DataBuffer& chunk = m_chunk;
    chunk.clear();
    // Clears the flags of the previous receive, which the hasAnyError test below would otherwise
    // take for a new failure.
    sp.initFlags();
    // Inside a large literal, larger receives cut the number of calls.
    uint64_t left = m_reader.literalLeft();
    // With 1000 bytes of a literal left 65536 are asked for, with 300000 left 300000, and with
    // 5,000,000 left the upper limit of 1048576.
    uint32_t want =
        left > 65536 ? static_cast<uint32_t>(std::min<uint64_t>(left, 1u << 20)) : 65536;
    bool ok = m_conn->receiveBytes(chunk, want, dl.leftMs(), sp, log);
    dl.credit(chunk.getSize());
    if (ok && chunk.getSize() == 0) {
      LogNull quiet;
      // A successful receive without data is tolerated twice in a row while the socket still
      // reports a connection; the third counts as a closed connection. This keeps the loop from
      // spinning on a dead socket.
      if (++empties < 3 && m_conn->isConnected(quiet)) continue;
      sp.m_connectionClosed = true;
      ok = false;
    }
    if (!ok || sp.hasAnyError()) {
      // The last wait ends with the time: that is the reason then.
      if (sp.m_timedOut && dl.passed())
        log.logError("The reply took longer than the read time-out in total.");
      sp.logSocketResults("getImapResponseLine", log);
      logErrorSection("Failed to get command response on socket");
      closeSocket();
      return false;
    }
    // Data arrived, so the count of empty receives starts over.
    empties = 0;
    m_reader.feed(reinterpret_cast<const char*>(chunk.getData()), chunk.getSize());
  }
}

bool _vnImap::getCompleteResponse(const std::string& tag, std::vector<std::string>& lines,
                                  SocketParams& sp, LogBase& log, bool elide) {
  return readReply(tag, sp, log, elide, [&](std::string& entry) {
    lines.push_back(std::move(entry));
    // entry has just been moved from, so the test must use lines.back().
    return imapIsTagged(lines.back(), tag);
  });
}

// Hands each entry of a reply to take and stops at the tagged line, or sooner if take returns
// true. elide affects only what is logged; take gets the full entry with its literals.
bool _vnImap::readReply(const std::string& tag, SocketParams& sp, LogBase& log, bool elide,
                        const std::function<bool(std::string&)>& take) {
  LogContextExitor ctx(log, "getCompleteResponse");
  logResponseHeader();
  // The whole reply of one command shares one deadline.
  ReplyDeadline deadline(m_readTimeoutMs);
  for (;;) {
    if (ProgressMonitor* pm = sp.progressMonitor; pm && pm->isAborted(log)) {
      log.logError("Aborted when getting response lines from IMAP server.");
      logErrorSection("Aborted when getting response lines from IMAP server.");
      // The rest of the reply may still arrive and would be read as the answer to the next
      // command, so an abort gives up the connection.
      disconnect(log, sp);
      return false;
    }
    std::string line;
    if (!readEntry(line, sp, log, &deadline)) {
      // A pure time-out is passed over in silence while m_logTimeouts is off; searchSortThread
      // uses this to log its own explanation instead.
      if (!(sp.isTimeoutOnly() && !sp.m_logTimeouts)) {
        log.logError("Failed to get next response line from IMAP server.");
        logErrorSection("Failed to get next response line from IMAP server.");
      }
      return false;
    }
    // A literal is announced at the end of the entry's first line: only that
    // line is looked at, not the megabytes that may follow it.
    size_t firstEnd = elide ? line.find("\r\n") : std::string::npos;
    // An entry starting "* 1 FETCH (BODY[] {5000}" has the brace just before its first CR LF and
    // is logged in short form. The test firstEnd > 0 keeps the index in range if the entry begins
    // with CR LF.
    if (firstEnd != std::string::npos && firstEnd > 0 && line[firstEnd - 1] == '}') {
      std::string shown;
      imapElideLiterals(line, nullptr, shown);
      logResponseLine(shown);
      reportReceived(sp, log, shown);
    } else {
      logResponseLine(line);
      reportReceived(sp, log, line);
    }
    noteCapabilities(line);
    // Determined before take runs, because take may move the text out of line.
    bool tagged = imapIsTagged(line, tag);
    if (take(line) || tagged) return true;
  }
}

// Reads until the server either asks for more with "+" or ends the command with its tagged line;
// tagged tells which. Untagged lines in between are kept in lines too, and the deciding line is
// its last element. Each entry has a time-out of its own here.
bool _vnImap::readContinuationFor(const std::string& tag, std::vector<std::string>& lines,
                                  bool& tagged, SocketParams& sp, LogBase& log) {
  tagged = false;
  logResponseHeader();
  for (;;) {
    std::string line;
    if (!readEntry(line, sp, log)) return false;
    logResponseLine(line);
    reportReceived(sp, log, line);
    bool plus = !line.empty() && line[0] == '+';
    // Both tests come before the push, which moves the text away.
    tagged = imapIsTagged(line, tag);
    lines.push_back(std::move(line));
    if (plus || tagged) return true;
  }
}

// Sends a built command and reads its reply into the set. The tag and the final CR LF are written
// into cmd itself, so a cmd can be sent once only; a second call would put another tag in front.
bool _vnImap::sendCommand(const char* name, ImapCommandParts& cmd, ImapResultSet& set,
                          SocketParams& sp, LogBase& log, const char* shown) {
  if (noConnection(log)) return false;
  std::string tag;
  nextTag(tag);
  set.setTag(tag);
  set.setCommand(name);
  cmd.parts.front().insert(0, tag + " ");
  cmd.parts.back().append("\r\n");
  if (shown) {
    m_lastCommand = tag + " " + shown;
  } else {
    m_lastCommand.clear();
    for (const std::string& p : cmd.parts) m_lastCommand.append(p);
    // Takes off the CR LF that was just appended to the last part, so m_lastCommand is the bare
    // command.
    m_lastCommand.resize(m_lastCommand.size() - 2);
  }
  logRequest(m_lastCommand + "\r\n");
  if (!sendText(cmd.parts.front(), sp, log)) {
    std::string err = std::string("Failed to send ") + name + " command";
    log.logError(err.c_str());
    log.logData("ImapCommand", m_lastCommand.c_str());
    return false;
  }
  reportSent(sp, log, m_lastCommand);
  for (size_t i = 1; i < cmd.parts.size(); ++i) {
    // A synchronizing literal goes only after the server's "+"; a tagged
    // reply instead ends the command.
    bool tagged = false;
    if (!readContinuationFor(tag, set.lines, tagged, sp, log)) return false;
    // The server refused before taking the literal, so the remaining parts are not sent. The
    // result is true because the reply is complete and isOK will find the refusal in the set.
    if (tagged) return true;
    if (!sendText(cmd.parts[i], sp, log)) {
      log.logError("Failed to send a literal.");
      return false;
    }
  }
  return getCompleteResponse(tag, set.lines, sp, log);
}

// Sends a command without arguments. IDLE and DONE differ: IDLE returns after the "+" with the
// command still running, and DONE ends it later. DONE has no tag of its own, and the reply to it
// carries the tag of the IDLE, which m_idleTag keeps in between.
bool _vnImap::sendSimpleCommand(const char* word, ImapResultSet& set, SocketParams& sp,
                                LogBase& log) {
  if (!word) return false;
  if (noConnection(log)) return false;
  std::string tag;
  std::string line;
  bool idle = std::strcmp(word, "IDLE") == 0;
  bool done = std::strcmp(word, "DONE") == 0;
  std::string expect;
  if (done) {
    m_idling = false;
    expect = m_idleTag;
    m_idleTag.clear();
    line = "DONE\r\n";
  } else {
    nextTag(tag);
    if (idle) {
      m_idling = true;
      m_idleTag = tag;
    }
    expect = tag;
    line = tag + " " + word + "\r\n";
  }
  // A successful IDLE has no tagged line yet, so its set is marked with "+" in place of a tag.
  set.setTag(idle ? std::string("+") : expect);
  set.setCommand(word);
  m_lastCommand = line.substr(0, line.size() - 2);
  logRequest(line);
  if (!sendText(line, sp, log)) {
    log.logError("Failed to send command");
    log.logData("ImapCommand", m_lastCommand.c_str());
    m_idling = false;
    return false;
  }
  reportSent(sp, log, line);
  if (idle) {
    bool tagged = false;
    if (!readContinuationFor(tag, set.lines, tagged, sp, log) || tagged) {
      // A tagged reply instead of "+" refuses IDLE.
      m_idling = false;
      m_idleTag.clear();
      // The refusal came with the real tag, which replaces the "+" so that the set can find that
      // line.
      if (tagged) set.setTag(tag);
      return false;
    }
    return true;
  }
  bool ok = getCompleteResponse(expect, set.lines, sp, log);
  if (!ok) m_idling = false;
  return ok;
}

namespace {
// The raw command as the logs show it: the password or credentials of a
// LOGIN or AUTHENTICATE masked.
std::string maskedRaw(const std::string& cmd) {
  size_t sp = cmd.find_first_of(" \t");
  std::string word = cmd.substr(0, sp);
  if (strcasecmp(word.c_str(), "LOGIN") == 0) {
    // No argument follows, so there is nothing to mask.
    if (sp == std::string::npos) return word;
    size_t a = cmd.find_first_not_of(" \t", sp);
    if (a == std::string::npos) return word;
    size_t b;
    // Finds the end of the user name, which stays visible. For LOGIN "a b" pw the quoted name is
    // kept whole and pw is replaced. In a quoted name a backslash skips two characters, so an
    // escaped quote does not end it.
    if (cmd[a] == '"') {
      b = a + 1;
      while (b < cmd.size() && cmd[b] != '"') b += cmd[b] == '\\' ? 2 : 1;
      // The step of two can carry b past the end when a backslash comes last, so b is brought back
      // to the size.
      b = b < cmd.size() ? b + 1 : cmd.size();
    } else {
      b = cmd.find_first_of(" \t", a);
      if (b == std::string::npos) b = cmd.size();
    }
    return word + " " + cmd.substr(a, b - a) + " {PasswordOrCredentials}";
  }
  if (strcasecmp(word.c_str(), "AUTHENTICATE") == 0) return word + " {PasswordOrCredentials}";
  return cmd;
}
}  // namespace

// Sends without reading, and hands back the tag that the caller needs to recognize the end of the
// reply. sendRawCommand joins this with getCompleteResponse.
bool _vnImap::sendRawCommandOnly(const char* command, ImapResultSet& set, std::string& tag,
                                 SocketParams& sp, LogBase& log) {
  if (!command) return false;
  if (noConnection(log)) return false;
  nextTag(tag);
  set.setTag(tag);
  set.setCommand("RAW");
  // Trimming also removes a line end the caller may have added, as CR LF is appended below and a
  // second one would send an empty line.
  std::string cmd = trimmed(command);
  std::string line = tag + " " + cmd;
  m_lastCommand = tag + " " + maskedRaw(cmd);
  logRequest(m_lastCommand + "\r\n");
  bool ok;
  if (beginsWith(cmd, "[replace-nulls]")) {
    // The marker is 15 characters long and is cut off. "[replace-nulls]A<NULL>B" goes out as tag,
    // blank, A, a zero byte and B; this allows zero bytes in a command that is passed as a C
    // string.
    std::string bytes = tag + " " + cmd.substr(15);
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
      if (bytes.compare(i, 6, "<NULL>") == 0) {
        out.push_back('\0');
        i += 6;
      } else {
        out.push_back(bytes[i++]);
      }
    }
    out.append("\r\n");
    ok = sendText(out, sp, log);
  } else {
    ok = sendText(line + "\r\n", sp, log);
  }
  wipe(line);
  if (!ok) return false;
  reportSent(sp, log, m_lastCommand);
  return true;
}

bool _vnImap::sendRawCommand(const char* command, ImapResultSet& set, SocketParams& sp,
                             LogBase& log) {
  std::string tag;
  if (!sendRawCommandOnly(command, set, tag, sp, log)) return false;
  return getCompleteResponse(tag, set.lines, sp, log);
}

bool _vnImap::sendRawCommandBytes(const DataBuffer& command, ImapResultSet& set, SocketParams& sp,
                                  LogBase& log) {
  if (command.getSize() == 0) return false;
  std::string text(reinterpret_cast<const char*>(command.getData()), command.getSize());
  return sendRawCommand(text.c_str(), set, sp, log);
}

// ---- command builders ----

bool _vnImap::listMailboxes(bool lsub, const std::string& reference, const std::string& pattern,
                            ImapResultSet& set, SocketParams& sp, LogBase& log) {
  ImapCommandParts cmd;
  cmd.tail() = lsub ? "LSUB " : "LIST ";
  // appendString refuses CR, LF and zero bytes. A line end inside an argument would finish the
  // command early and make the server read the rest as a new one. The builders below rely on the
  // same check for mailbox names.
  if (!cmd.appendString(reference)) {
    log.logError("The LIST reference contains CR, LF or a zero byte.");
    return false;
  }
  cmd.tail().push_back(' ');
  // An empty pattern becomes "%", which in IMAP matches the names of one hierarchy level.
  if (!cmd.appendString(pattern.empty() ? std::string("%") : pattern)) {
    log.logError("The LIST pattern contains CR, LF or a zero byte.");
    return false;
  }
  return sendCommand(lsub ? "LSUB" : "LIST", cmd, set, sp, log);
}

// responded tells two failures apart: false with responded unset means no complete reply came,
// false with it set means the server refused.
bool _vnImap::selectOrExamine(const std::string& mailbox, bool examine, bool& responded,
                              ImapResultSet& set, SocketParams& sp, LogBase& log) {
  responded = false;
  // Reset before sending because a failed SELECT leaves no mailbox selected, and the old count
  // would then describe nothing.
  m_numMessages = 0;
  ImapCommandParts cmd;
  cmd.tail() = examine ? "EXAMINE " : "SELECT ";
  if (!cmd.appendString(mailbox)) {
    log.logError("The mailbox name contains CR, LF or a zero byte.");
    return false;
  }
  if (!sendCommand(examine ? "EXAMINE" : "SELECT", cmd, set, sp, log)) return false;
  responded = true;
  if (!set.isOK(true, log)) return false;
  // Changed only after an OK, together with the message count from the reply's EXISTS line.
  m_readOnly = examine;
  updateNumMessages(set.lines);
  return true;
}

// Returns true for any complete reply and does not check its status. The selected mailbox and
// m_numMessages are left alone.
bool _vnImap::getMailboxStatus(const std::string& mailbox, bool& responded, ImapResultSet& set,
                               SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "getMailboxStatus");
  responded = false;
  ImapCommandParts cmd;
  cmd.tail() = "STATUS ";
  if (!cmd.appendString(mailbox)) {
    log.logError("The mailbox name contains CR, LF or a zero byte.");
    return false;
  }
  cmd.tail().append(" (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)");
  if (!sendCommand("STATUS", cmd, set, sp, log)) return false;
  responded = true;
  return true;
}

// Common form of the commands that take one mailbox name. word is both the text sent and the
// command name stored in the set.
bool _vnImap::mailboxCommand(const char* word, const std::string& mailbox, ImapResultSet& set,
                             SocketParams& sp, LogBase& log) {
  ImapCommandParts cmd;
  cmd.tail() = std::string(word) + " ";
  if (!cmd.appendString(mailbox)) {
    log.logError("The mailbox name contains CR, LF or a zero byte.");
    return false;
  }
  return sendCommand(word, cmd, set, sp, log);
}

bool _vnImap::renameMailbox(const std::string& from, const std::string& to, ImapResultSet& set,
                            SocketParams& sp, LogBase& log) {
  ImapCommandParts cmd;
  cmd.tail() = "RENAME ";
  bool ok = cmd.appendString(from);
  cmd.tail().push_back(' ');
  // A refused source name is noticed here, after the blank was added, but still before anything is
  // sent.
  if (!ok || !cmd.appendString(to)) {
    log.logError("The mailbox name contains CR, LF or a zero byte.");
    return false;
  }
  return sendCommand("RENAME", cmd, set, sp, log);
}

namespace {
// Checks the characters, not the grammar. This is enough to put the set into the command unquoted,
// since no blank or line end can get through.
bool isMessageSet(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == ':' || c == ',' || c == '*')) return false;
  return true;
}
}  // namespace

bool _vnImap::copyOrMove(const char* word, const std::string& msgSet, bool uid,
                         const std::string& mailbox, ImapResultSet& set, SocketParams& sp,
                         LogBase& log) {
  if (!isMessageSet(msgSet)) {
    log.logError("The message set is not a list of numbers and ranges.");
    return false;
  }
  ImapCommandParts cmd;
  // With uid set, COPY and 1:3,7 this begins "UID COPY 1:3,7 ". The set is still given the bare
  // word as its command name.
  cmd.tail() = std::string(uid ? "UID " : "") + word + " " + msgSet + " ";
  if (!cmd.appendString(mailbox)) {
    log.logError("The mailbox name contains CR, LF or a zero byte.");
    return false;
  }
  log.logData("Command", cmd.tail().c_str());
  return sendCommand(word, cmd, set, sp, log);
}

// Accepts system flags without their backslash: "seen" becomes "\seen", while "$Label" and an
// unknown word such as "Work" are kept as keywords.
bool _vnImap::storeFlag(const std::string& msgSet, bool uid, bool add, const std::string& flag,
                        ImapResultSet& set, SocketParams& sp, LogBase& log) {
  std::string f = trimmed(flag);
  static const char* system[] = {"Seen", "Answered", "Draft", "Flagged", "Deleted"};
  if (!flag.empty() && flag[0] != '\\' && flag[0] != '$') {
    for (const char* s : system)
      if (strcasecmp(f.c_str(), s) == 0) f.insert(0, "\\");
  }
  // Trimmed first because isMessageSet accepts no blanks.
  std::string ms = trimmed(msgSet);
  if (ms.empty()) {
    log.logError("Empty message set");
    return false;
  }
  if (!isMessageSet(ms)) {
    log.logError("The message set is not a list of numbers and ranges.");
    return false;
  }
  // The flag goes unquoted between the parentheses, so it must not contain anything that could end
  // the list or the line.
  if (!imapIsFlag(f)) {
    log.logError(
        "The flag name is not an IMAP flag (an atom, with one leading backslash at most).");
    log.logData("flag", f.c_str());
    return false;
  }
  ImapCommandParts cmd;
  // For example "UID STORE 1:3 +FLAGS.SILENT (\Seen)". The SILENT form asks the server not to send
  // the new flags back for each message.
  cmd.tail() = std::string(uid ? "UID " : "") + "STORE " + ms + " " + (add ? "+" : "-") +
               "FLAGS.SILENT (" + f + ")";
  return sendCommand("STORE", cmd, set, sp, log);
}

// Takes several flags in one text for a single message. No backslash is added here, so system
// flags must already have theirs.
bool _vnImap::storeFlagsRaw(uint32_t number, bool uid, bool add, const std::string& flags,
                            ImapResultSet& set, SocketParams& sp, LogBase& log) {
  if (!imapWordsAre(flags, imapIsFlag)) {
    log.logError("The flag names are not IMAP flags separated by single blanks.");
    return false;
  }
  ImapCommandParts cmd;
  cmd.tail() = std::string(uid ? "UID " : "") + "STORE " + std::to_string(number) + " " +
               (add ? "+" : "-") + "FLAGS.SILENT (" + flags + ")";
  return sendCommand("STORE", cmd, set, sp, log);
}

// extra holds the sort keys for SORT and the algorithm for THREAD, and is ignored for any other
// name. The parts come in the order the protocol wants: "UID SORT (DATE) UTF-8 ALL" against "UID
// SEARCH CHARSET UTF-8 ALL".
bool _vnImap::searchSortThread(bool uid, const char* name, const std::string& charset,
                               const std::string& extra, const std::string& criteria,
                               ImapResultSet& set, SocketParams& sp, LogBase& log) {
  bool sort = std::strcmp(name, "SORT") == 0;
  bool thread = std::strcmp(name, "THREAD") == 0;
  std::string cs = trimmed(charset);
  if (!cs.empty() && !imapIsAtom(cs)) {
    log.logError("The charset name is not an IMAP atom.");
    return false;
  }
  ImapCommandParts cmd;
  // This reference is good only until imapAppendCriteria, which can add parts and so move or
  // replace the tail. After that call cmd.tail() is used again.
  std::string& line = cmd.tail();
  line = std::string(uid ? "UID " : "") + name + " ";
  if (sort) {
    if (!imapWordsAre(extra, imapIsAtom)) {
      log.logError("The sort criteria are not IMAP atoms separated by single blanks.");
      return false;
    }
    line += "(" + extra + ") ";
  } else if (thread) {
    if (!imapIsAtom(extra)) {
      log.logError("The thread algorithm is not an IMAP atom.");
      return false;
    }
    line += extra + " ";
  }
  if (!cs.empty()) {
    if (sort || thread) {
      // Converts ASCII letters by hand, independent of the locale: u (117) becomes U (85).
      for (char& c : cs) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      line += cs + " ";
    } else {
      line += "CHARSET " + cs + " ";
    }
  } else if (sort || thread) {
    // SORT and THREAD require a charset argument, whereas SEARCH may go without one.
    line += "UTF-8 ";
  }
  std::string crit = trimmed(criteria);
  if (!imapAppendCriteria(crit, cmd)) {
    log.logError("The search criteria contain CR, LF, a zero byte or an unterminated quote.");
    return false;
  }
  while (!cmd.tail().empty() && cmd.tail().back() == ' ') cmd.tail().pop_back();
  log.logData("Command", cmd.parts.front().c_str());
  bool saved = sp.m_logTimeouts;
  // Keeps readReply from logging a plain time-out, for which the fuller explanation below is
  // given. The caller's setting is restored right after the command, before any return.
  sp.m_logTimeouts = false;
  bool ok = sendCommand(name, cmd, set, sp, log);
  sp.m_logTimeouts = saved;
  if (!ok && sp.isTimeoutOnly()) {
    log.logError("The IMAP server is taking a long time to respond to the SEARCH command.");
    log.logError("It took longer than the value of the Imap.ReadTimeout property.");
    log.logError(
        "It is likely the SEARCH command was over a large mailbox and takes the server quite "
        "some time to respond.");
    log.logError("Try increasing the value of the Imap.ReadTimeout property.");
  }
  return ok;
}

// ---- unsolicited data ----

void _vnImap::updateNumMessages(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    ImapTokenizer tz(l);
    // Only untagged lines count. From "* 23 EXISTS" the count becomes 23; if several such lines
    // come the last one wins, and without one the old count stays.
    if (tz.next().text != "*") continue;
    ImapToken n = tz.next();
    ImapToken w = tz.next();
    uint32_t v = 0;
    if (w.kind == ImapToken::kAtom && w.text == "EXISTS" && imapParseU32(n.text, v))
      m_numMessages = v;
  }
}

// Collects what the server has sent during IDLE as XML. A waitMs of 0 or less just looks whether
// something is there. The closing tag is added on each way out, so xml is well closed after a
// failure as well.
bool _vnImap::idleCheck(int waitMs, std::string& xml, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "idleCheck");
  xml = "<idle>";
  if (!m_conn) {
    xml += "</idle>";
    return false;
  }
  uint32_t wait = waitMs > 0 ? static_cast<uint32_t>(waitMs) : 0;
  if (wait == 0) {
    sp.initFlags();
    // Bytes already in the reader count as data: the socket could be silent while a line is
    // waiting in the buffer.
    if (!m_reader.hasBuffered() && !m_conn->pollDataAvailable(sp, log)) {
      xml += "</idle>";
      return !sp.hasNonTimeoutError();
    }
    // Something is there, so a short wait is enough to receive it.
    wait = 10;
  }
  bool result = true;
  for (;;) {
    std::string line, reason;
    ImapEntryReader::Result r = m_reader.next(line, reason);
    if (r == ImapEntryReader::kError) {
      log.logError(reason.c_str());
      closeSocket();
      result = false;
      break;
    }
    if (r == ImapEntryReader::kEntry) {
      std::string t = trimmed(line);
      // A line that cannot be turned into XML is logged and passed over; it does not end the loop
      // or change the result.
      if (!t.empty() && !imapUnsolicitedToXml(t, xml))
        log.logData("idleResponseParseError", t.c_str());
      // After the first entry, further ones are picked up only if they are at hand, so the call
      // does not wait out the full time again for each line.
      wait = 1;
      continue;
    }
    DataBuffer chunk;
    sp.initFlags();
    bool ok = m_conn->receiveBytes(chunk, 65536, wait, sp, log);
    // The normal end of the loop: nothing more came within the wait, and the result stays true.
    if (sp.m_timedOut && !sp.hasNonTimeoutError()) break;
    if (sp.hasNonTimeoutError()) {
      sp.logSocketResults("idleCheck", log);
      result = false;
      break;
    }
    if (!ok || chunk.getSize() == 0) {
      // A successful receive without data just ends the check, while a failed one closes the
      // socket.
      if (ok) break;
      logErrorSection("Failed to receive IDLE data on socket.");
      closeSocket();
      result = false;
      break;
    }
    m_reader.feed(reinterpret_cast<const char*>(chunk.getData()), chunk.getSize());
  }
  xml += "</idle>";
  return result;
}

}  // namespace varnok
