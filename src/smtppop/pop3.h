// Pop3: the POP3 engine of a MailMan: its settings (the MailMan POP3
// properties read and write these fields), the connection it holds (which
// may run over an SSH transport shared with the SMTP engine), the session
// log and the session tables, the connection and reply readers (pop3.cpp),
// the logins (pop3_auth.cpp) and the mailbox commands (pop3_commands.cpp).
// Every read is bounded: a reply that outgrows its bound, or a read cut
// inside a reply, closes the connection and ends the session.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "certs/certificate.h"
#include "core/data_buffer.h"
#include "core/relaxed.h"
#include "core/secure_data.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "net/logged_socket2.h"

namespace varnok {

class ClsBase;
class ClsEmail;
class LogBase;
class Socket2;
class SocketParams;
class SshTransport;
class SystemCerts;
class _clsTls;

// Limits of one read.
struct Pop3Bounds {
  uint64_t maxBytes;  // the whole reply
  uint32_t maxLine;   // one line (0: none)
  uint32_t maxLines;  // lines (0: none)
};

class ReplyDeadline;

class Pop3 {
 public:
  Pop3();
  virtual ~Pop3();
  Pop3(const Pop3&) = delete;
  Pop3& operator=(const Pop3&) = delete;

  // ---- Settings ----
  // Trimmed; stored (and the session marked stale) only when it differs
  // from the stored value other than in letter case.
  void setHostname(const char* host);
  void setUsername(const char* user);
  void getHostname(XString& out) { out.setFromSbUtf8(m_host); }
  void getUsername(XString& out) { out.setFromSbUtf8(m_userName); }
  void setPassword(XString& pw);
  void getPassword(XString& out);
  void getSessionLog(XString& out) { out.setFromSbUtf8(m_sessionLog); }
  void clearSessionLog() { m_sessionLog.clear(); }
  // The traffic file; logging is on exactly when the trimmed path is not empty.
  void setTrafficLogPath(XString& path);
  void getTrafficLogPath(XString& out) { out.copyFromX(m_trafficLogPath); }
  // The traffic file as the running call opened it (LoggedSocket2::holdSessionLog).
  void holdTrafficLog(HeldLogFile* f) { m_conn.holdSessionLog(f); }
  HeldLogFile* heldTrafficLog() const { return m_conn.heldSessionLog(); }

  // ---- State ----
  bool inTransactionState() const { return m_transaction; }
  bool hasDeleteMarks() const { return !m_deleteMarks.empty(); }
  int sessionId() const { return m_transaction ? m_sessionCounter : 0; }
  bool isConnected(LogBase& log) { return m_conn.isConnected(log); }
  bool isSshTunnel();
  // Takes over the caller's reference to a connection object.
  void setConnection(Socket2* s) { m_conn.adoptSocket(s); }
  CertPtr getServerCert(SystemCerts* sources, LogBase& log);
  bool isServerCertVerified(LogBase& log);
  void applySoSndBuf(int size, LogBase& log);
  void applySoRcvBuf(int size, LogBase& log);

  // ---- Ending a connection ----
  // Closes the connection (only its SSH channel when tunnelled) and drops
  // the session tables; always true.
  bool closePopConnection(LogBase& log);
  // Closes without QUIT, so the server keeps what was marked for deletion.
  bool abandonConnection(LogBase& log);

  // ---- Delete marks a session ended without committing ----
  // A session that ends without QUIT (a cut reply, a lost connection)
  // leaves its marked messages on the server: they are kept here, with their
  // UIDLs, until the Pop3EndSession of that session reports them; the next
  // session starts without them (the call that lost them logged them). A
  // QUIT that went out without +OK is reported by the call that sent it
  // (quit's maybeRemoved), never by a later one. A session ended on purpose
  // without QUIT drops its marks first (dropMarks), so they do not count as
  // lost.
  bool hasLostMarks() const { return !m_lostMarks.empty(); }
  // "n (uidl)" for each, comma-separated. Empties the list.
  void takeLostMarks(StringBuffer& out);
  void dropMarks() { m_deleteMarks.clear(); }
  // A call that reports its own failure (a transfer) takes its marks of the
  // current session back: out of the session and out of the lost list.
  void disownMarks(const std::vector<int>& nums);

  // ---- SSH ----
  bool useSshTransport(SshTransport* t, LogBase& log);
  bool sshCloseTunnel(SocketParams& sp, LogBase& log);
  bool sshAuthenticatePw(XString& login, XString& password, SocketParams& sp, LogBase& log);
  bool sshAuthenticatePk(XString& login, ClsBase* key, SocketParams& sp, LogBase& log);

  // ---- Connection and replies (pop3.cpp) ----
  bool pop3OpenConnection(_clsTls& settings, SocketParams& sp, LogBase& log);
  bool stls(_clsTls& settings, SocketParams& sp, LogBase& log);
  bool ensureTransactionState(_clsTls& settings, SocketParams& sp, LogBase& log);
  // One command line (ending in CRLF); logText replaces it in every log.
  bool sendCommand(const StringBuffer& cmd, const char* logText, SocketParams& sp, LogBase& log);
  bool getOneLineResponse(StringBuffer& out, bool checkStatus, SocketParams& sp, LogBase& log);
  // The status line, then (after "+OK") the lines up to "\r\n.\r\n".
  bool getMultiLineResponse(StringBuffer& out, const Pop3Bounds& bounds, SocketParams& sp,
                            LogBase& log);
  // The status line and, after "+OK", the body up to and including its
  // terminating line, CRLF "." CRLF (dot-stuffing kept); maxBody bounds it.
  bool getRetrResponse(StringBuffer& status, DataBuffer& body, uint64_t maxBody, SocketParams& sp,
                       LogBase& log);
  bool cmdOneLineResponse(const char* cmd, StringBuffer& out, SocketParams& sp, LogBase& log);
  bool cmdMultiLineResponse(const char* cmd, StringBuffer& out, const Pop3Bounds& bounds,
                            SocketParams& sp, LogBase& log);
  // QUIT, then the connection closed. True on +OK: the server removed what
  // was marked. sent (when given): the QUIT went out whole, so the server may
  // have removed them even when no +OK came.
  // maybeRemoved (when given): the marks a QUIT without +OK leaves unknown.
  bool quit(SocketParams& sp, LogBase& log, bool* sent = nullptr,
            StringBuffer* maybeRemoved = nullptr);

  // ---- Logins (pop3_auth.cpp) ----
  bool pop3Authenticate(StringBuffer& lastReply, SocketParams& sp, LogBase& log);

  // ---- Mailbox commands (pop3_commands.cpp) ----
  bool stat(SocketParams& sp, LogBase& log);
  int getMailboxCount(SocketParams& sp, LogBase& log);
  uint32_t getMailboxSize(SocketParams& sp, LogBase& log);
  bool listAll(SocketParams& sp, LogBase& log);
  void parseListAllResponse(const char* text, uint32_t n, LogBase& log);
  bool listMessage(int n, SocketParams& sp, LogBase& log);
  bool uidlMessage(int n, SocketParams& sp, LogBase& log);
  bool pop3_getAllUidls(bool& unsupported, StringBuffer* outText, SocketParams& sp, LogBase& log);
  bool retrOrTop(int n, bool headerOnly, int bodyLines, DataBuffer& out, SocketParams& sp,
                 LogBase& log);
  bool fetchSingleMime(int n, DataBuffer& out, SocketParams& sp, LogBase& log);
  ClsEmail* fetchSingleHeader(int bodyLines, int n, SocketParams& sp, LogBase& log);
  ClsEmail* fetchSingleFull(int n, bool unwrap, SystemCerts* certs, SocketParams& sp, LogBase& log);
  ClsEmail* rawMimeToEmail(DataBuffer& data, bool headerOnly, int n, bool unwrap,
                           SystemCerts* certs, LogBase& log);
  bool markForDelete(int n, SocketParams& sp, LogBase& log);
  bool rset(SocketParams& sp, LogBase& log);
  bool noop(SocketParams& sp, LogBase& log);
  bool capa(StringBuffer& out, SocketParams& sp, LogBase& log);
  bool sendRawCommand(XString& command, const char* charset, XString& out, SocketParams& sp,
                      LogBase& log);
  // -1 when the size is unknown.
  int sizeOfMsgNum(int n) const;
  bool uidlOfMsgNum(int n, StringBuffer& out) const;
  int msgNumOfUidl(const char* uidl) const;
  int getSizeByMsgnum(int n, SocketParams& sp, LogBase& log);
  int lookupMsgNum(const char* uidl, bool& listingFetched, SocketParams& sp, LogBase& log);
  int64_t estimateTotalSize(int first, int last, int maxSize) const;
  bool needStat() const { return !m_statLoaded; }
  bool needSizes() const { return !m_sizesLoaded; }
  bool needUidls() const { return !m_uidlsLoaded && !m_uidlUnsupported; }
  bool isMarkedForDelete(int n) const;
  void setProgressSteps(int step) {
    m_commandProgressStep = step;
    m_replyProgressStep = step;
  }

  // ---- Fields ----
  DataBuffer m_secureKey;
  int m_sessionCounter = 0;
  bool m_transaction = false;
  bool m_settingsChanged = false;
  std::unordered_map<std::string, int> m_uidlMap;
  // By message number: a map, so that one listed number near the bound
  // costs one entry, not a table up to it.
  std::unordered_map<int, std::string> m_uidls;
  std::vector<int> m_deleteMarks;
  std::vector<int> m_sizes;  // -1: not listed
  int m_statCount = 0;
  uint32_t m_statSize = 0;
  LoggedSocket2 m_conn;
  StringBuffer m_sessionLog;
  bool m_lastReplyOk = false;
  StringBuffer m_greeting;
  bool m_uidlUnsupported = false;
  bool m_uidlsLoaded = false;
  bool m_sizesLoaded = false;
  bool m_statLoaded = false;
  StringBuffer m_host;
  StringBuffer m_userName;
  vnSecureString m_password;
  XString m_oauth2Token;
  Relaxed<bool> m_stls{false};
  Relaxed<bool> m_apop{false};
  Relaxed<int> m_port{110};
  Relaxed<bool> m_spa{false};
  Relaxed<bool> m_implicitTls{false};
  Relaxed<int> m_readTimeoutMs{30000};
  int m_commandProgressStep = 0;
  int m_replyProgressStep = 0;
  XString m_trafficLogPath;
  bool m_tlsVerified = false;

 private:
  struct LostMark {
    int session;  // m_sessionCounter of the session that marked it
    int num;
    std::string uidl;
  };
  std::vector<LostMark> m_lostMarks;
  bool m_quitSent = false;  // a QUIT is out and its reply not yet read
  StringBuffer m_quitUnknown;  // marks that QUIT, unanswered, leaves unknown
  // Ends the session tables; marks still pending are noted as lost.
  void resetSessionTables(LogBase& log);
  // With a QUIT out, the marks are the quitting call's to report: they are
  // logged and named in m_quitUnknown, not kept.
  void noteLostMarks(LogBase& log);
  void dropSocket();
  uint32_t readTimeout() const;
  // Reads up to and including the terminator (also at the very start when
  // atLineStart). overBound: a bound was passed, and the connection closed;
  // a read that fails inside the reply closes it too (closeAfterCut).
  // One reply may take the read time-out in total (plus one per MiB of
  // data): `deadline` is shared by the reads of one reply, else each call
  // starts its own.
  bool receiveUntil(const char* term, bool atLineStart, const Pop3Bounds& bounds, DataBuffer& out,
                    bool& overBound, SocketParams& sp, LogBase& log,
                    ReplyDeadline* deadline = nullptr);
  // Every multi-line reply's body, from a line start up to and including
  // its terminating line: CRLF "." CRLF, or "." CRLF as its first line.
  bool receiveMultiLine(const Pop3Bounds& bounds, DataBuffer& out, bool& overBound,
                        SocketParams& sp, LogBase& log, ReplyDeadline* deadline = nullptr);
  // A read that stopped inside a reply (time-out, abort, lost connection):
  // the rest of that reply would be taken for the next one, so the
  // connection closes and the session with it.
  void closeAfterCut(LogBase& log);
  bool readStatusLine(StringBuffer& line, const char* step, SocketParams& sp, LogBase& log,
                      ReplyDeadline* deadline = nullptr);
  void logReply(const StringBuffer& text, SocketParams& sp, LogBase& log);
  bool consumeStep(int step, SocketParams& sp, LogBase& log);
  bool connectSocket(_clsTls& settings, SocketParams& sp, LogBase& log);
  // Logins.
  bool pop_login(StringBuffer& lastReply, SocketParams& sp, LogBase& log);
  bool pop_xoauth2(StringBuffer& lastReply, SocketParams& sp, LogBase& log);
  bool pop_office365_xoauth2(StringBuffer& lastReply, SocketParams& sp, LogBase& log);
  bool pop_ntlm(SocketParams& sp, LogBase& log);
  // A line carrying a secret: the traffic file shows the placeholder instead.
  bool sendSecretLine(const StringBuffer& cmd, const char* logText, const char* placeholder,
                      SocketParams& sp, LogBase& log);
  void storeUidl(int n, const char* uidl, uint32_t len);
  void storeSize(int n, int64_t size);
};

}  // namespace varnok
