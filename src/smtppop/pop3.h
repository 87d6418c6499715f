// Pop3: the POP3 engine of a MailMan: its settings (the MailMan POP3
// properties read and write these fields), the connection it holds (which
// may run over an SSH transport shared with the SMTP engine), the session
// log and the session tables. The protocol (connect, greeting, logins and
// mailbox commands) is added on these members.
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
class LogBase;
class SocketParams;
class SshTransport;
class SystemCerts;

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

  // ---- State ----
  bool inTransactionState() const { return m_transaction; }
  bool hasDeleteMarks() const { return !m_deleteMarks.empty(); }
  int sessionId() const { return m_transaction ? m_sessionCounter : 0; }
  bool isConnected(LogBase& log) { return m_conn.isConnected(log); }
  bool isSshTunnel();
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

  // ---- SSH ----
  bool useSshTransport(SshTransport* t);
  bool sshCloseTunnel(SocketParams& sp, LogBase& log);
  bool sshAuthenticatePw(XString& login, XString& password, SocketParams& sp, LogBase& log);
  bool sshAuthenticatePk(XString& login, ClsBase* key, SocketParams& sp, LogBase& log);

  // ---- Fields ----
  DataBuffer m_secureKey;
  int m_sessionCounter = 0;
  bool m_transaction = false;
  bool m_settingsChanged = false;
  std::unordered_map<std::string, int> m_uidlMap;
  std::vector<std::string> m_uidls;  // by message number; entry 0 unused
  std::vector<int> m_deleteMarks;
  std::vector<int> m_sizes;
  int m_statCount = 0;
  int m_statSize = 0;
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
  void resetSessionTables();
  void dropSocket();
};

}  // namespace varnok
