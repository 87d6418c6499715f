// SmtpConnImpl: the SMTP client engine of one MailMan. It holds the SMTP
// settings (the MailMan properties read and write its fields), at most one
// connection, what that connection's server announced, the last reply and
// fail reason, and the session log. Every operation takes the caller's log
// and I/O parameters; it has no lock of its own (its MailMan's lock guards
// it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "certs/certificate.h"
#include "core/data_buffer.h"
#include "core/relaxed.h"
#include "core/secure_data.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "smtppop/package_exchange.h"
#include "smtppop/smtp_reply.h"

namespace varnok {

class ClsBase;
class LogBase;
class HeldLogFile;
class Socket2;
class SocketParams;
class SshTransport;
class SmtpSend;
struct SmtpEnvelope;
class SystemCerts;
class _clsTls;
class _vnMimeAssembler;

// The replies of one step, owned.
using SmtpReplies = std::vector<SmtpResponse>;

class SmtpConnImpl : public PackageExchange3 {
 public:
  SmtpConnImpl();
  ~SmtpConnImpl() override;
  SmtpConnImpl(const SmtpConnImpl&) = delete;
  SmtpConnImpl& operator=(const SmtpConnImpl&) = delete;

  // ---- Connection and replies (smtp_conn.cpp) ----
  bool smtpConnect(_clsTls& settings, SocketParams& sp, LogBase& log);
  bool smtpConnectAndAuthenticate(bool connectOnly, _clsTls& settings, SocketParams& sp,
                                  LogBase& log);
  // One complete reply, or false (no reply) with the reason logged.
  bool readSmtpResponse(const char* label, SmtpResponse& out, SocketParams& sp, LogBase& log);
  bool sendCmdToSmtp(const char* cmd, uint32_t n, bool credentials, SocketParams& sp, LogBase& log);
  bool sendCmdToSmtp(const char* cmd, bool credentials, SocketParams& sp, LogBase& log);
  bool smtpSendGet2(SmtpReplies& replies, const char* cmd, int expected, SocketParams& sp,
                    LogBase& log);
  bool expectCommandResponseString(SmtpReplies& replies, const char* label, int expected,
                                   StringBuffer& outText, int& outStatus, SocketParams& sp,
                                   LogBase& log);
  bool smtpRset(SocketParams& sp, LogBase& log);
  bool smtpNoop(SocketParams& sp, LogBase& log);
  bool sendQuit(SocketParams& sp, LogBase& log);
  bool smtpRawCommand(XString& command, const char* charset, bool base64, XString& outReply,
                      SocketParams& sp, LogBase& log);
  bool autoStartTls(_clsTls& settings, SocketParams& sp, LogBase& log);
  bool closeSmtpConnection(SocketParams& sp, LogBase& log);
  void closeQuietly();
  void dropConnection();
  bool isConnected(LogBase& log);
  bool isTlsConnection() const;
  bool serverCertVerified(LogBase& log);
  // The server's certificate on a TLS connection (every certificate it
  // sent is added to the collection); null otherwise.
  CertPtr getServerCert(SystemCerts* sources, LogBase& log);
  void applySoSndBuf(int size, LogBase& log);
  void applySoRcvBuf(int size, LogBase& log);
  void logConnectionType(LogBase& log);

  void resetFailReason() { setFailReason("Success"); }
  void setFailReason(const char* word) { m_failReason.setString(word); }
  void updateFailReason(bool success);
  void setDsnParams(const char* notify, const char* envid, const char* ret);
  bool getSmtpPassword(XString& out);
  bool setSmtpPassword(XString& pw);

  // ---- Authentication (smtp_auth.cpp) ----
  bool smtpAuthenticate(_clsTls& settings, SocketParams& sp, LogBase& log);
  void applyAuthMethod(LogBase& log);

  // ---- The mail transaction (smtp_transaction.cpp) ----
  bool sendSmtpEmail(SmtpSend& send, SocketParams& sp, LogBase& log);

  // ---- Token exchange (smtp_auth.cpp) ----
  bool exchangePackage(DataBuffer& received, const DataBuffer& toSend, int unused, SocketParams& sp,
                       LogBase& log) override;
  bool sendFinal(const DataBuffer& last, int unused, SocketParams& sp, LogBase& log) override;

  // ---- SMTP over SSH (smtp_conn.cpp) ----
  bool sshOpenTunnel(const char* host, int port, _clsTls& settings, SocketParams& sp, LogBase& log);
  bool sshAuthenticatePw(XString& login, XString& password, SocketParams& sp, LogBase& log);
  bool sshAuthenticatePk(XString& login, ClsBase* key, SocketParams& sp, LogBase& log);
  bool sshCloseTunnel(SocketParams& sp, LogBase& log);
  // The tunnel's transport with one reference added for the caller.
  SshTransport* getSshTransport();
  // A new connection object over the transport (which gets a reference of its own).
  bool useSshTransport(SshTransport* t);
  bool isSshTunnel() const;
  Socket2* connection() const { return m_conn; }
  // Takes over the caller's reference to a connection object (a connected
  // one, or one whose read-ahead already holds what is to be read).
  void setConnection(Socket2* s);

  // ---- Settings and state (the MailMan properties) ----
  StringBuffer m_failReason;
  StringBuffer m_sentMailLogPath;
  // The sent-mail log as the running call opened it (ClsMailMan::SmtpFrame);
  // null outside a call or when it could not be opened.
  HeldLogFile* m_sentLog = nullptr;
  bool m_authenticated = false;
  Relaxed<bool> m_implicitTls{false};
  Relaxed<bool> m_explicitTls{false};
  Relaxed<bool> m_opportunisticTls{true};
  StringBuffer m_host;
  Relaxed<int> m_port{25};
  Relaxed<bool> m_autoRset{false};
  XString m_login;
  XString m_oauth2Token;
  vnSecureString m_password;
  XString m_loginDomain;
  Relaxed<bool> m_allOrNone{false};
  XString m_authMethod;
  uint32_t m_lastUseTick = 0;
  StringBuffer m_sessionLog;
  DataBuffer m_secureKey;
  StringBuffer m_connectedHost;
  StringBuffer m_workingAuthMethod;
  int m_connectedPort = 25;
  XString m_authLogin;
  vnSecureString m_authPassword;
  XString m_authToken;
  XString m_authDomain;
  Relaxed<int> m_readTimeoutMs{30000};
  Relaxed<int> m_sendChunk{32767};
  Relaxed<int> m_lastStatus{0};
  int m_currentStatus = 0;
  StringBuffer m_dsnEnvid;
  StringBuffer m_dsnNotify;
  StringBuffer m_dsnRet;
  SmtpCaps m_caps;
  StringBuffer m_heloName;
  // A copy of the settings' RequireSslCertVerify when TLS was set up.
  bool m_tlsVerified = false;

 private:
  bool connectionIsReady(SocketParams& sp, LogBase& log);
  bool smtpSocketConnect(_clsTls& settings, SocketParams& sp, LogBase& log);
  bool smtpGreeting(SmtpReplies& replies, SocketParams& sp, LogBase& log);
  void heloCommand(bool helo, StringBuffer& cmd);
  // 0 when the command did not go out or no reply came, else the status.
  bool ehloCommand(bool helo, int& status, SocketParams& sp, LogBase& log);
  bool ehloWithFallback(bool& useHelo, SocketParams& sp, LogBase& log);
  bool startTLS(_clsTls& settings, bool skipEhlo, SmtpReplies& replies, bool& rejected,
                SocketParams& sp, LogBase& log);
  uint32_t readTimeout() const;
  void failReasonFromIo(SocketParams& sp);
  void forgetIdentity();

  // Authentication steps.
  bool authInner(_clsTls& settings, SmtpReplies& replies, SocketParams& sp, LogBase& log);
  bool runMechanism(int mech, SmtpReplies& replies, XString& login, XString& password,
                    SocketParams& sp, LogBase& log);
  bool auth_login(SmtpReplies& replies, XString& login, XString& password, SocketParams& sp,
                  LogBase& log);
  bool auth_plain(SmtpReplies& replies, XString& login, XString& password, SocketParams& sp,
                  LogBase& log);
  bool auth_cram_md5(SmtpReplies& replies, XString& login, XString& password, SocketParams& sp,
                     LogBase& log);
  bool auth_xoauth2(SmtpReplies& replies, XString& login, XString& token, SocketParams& sp,
                    LogBase& log);
  bool auth_ntlm(SmtpReplies& replies, XString& domain, XString& login, XString& password,
                 bool& sspiUnavailable, SocketParams& sp, LogBase& log);
  bool auth_msn(SmtpReplies& replies, XString& domain, XString& login, XString& password,
                bool& sspiUnavailable, SocketParams& sp, LogBase& log);
  bool ntlmHandshake(SmtpReplies& replies, XString& domain, XString& login, XString& password,
                     SocketParams& sp, LogBase& log);
  bool sendCredentialLine(const StringBuffer& line, SocketParams& sp, LogBase& log);
  bool finalAuthReply(const char* label, SocketParams& sp, LogBase& log);

  // Transaction steps.
  bool sendWithPipelining(SmtpSend& send, SmtpReplies& replies, SocketParams& sp, LogBase& log);
  bool sendNonPipelining(SmtpSend& send, SmtpReplies& replies, SocketParams& sp, LogBase& log);
  bool buildMailFrom(const char* sender, StringBuffer& cmd, SocketParams& sp, LogBase& log);
  bool buildEnvelope(SmtpSend& send, SmtpEnvelope& env, bool& badRecipient, SocketParams& sp,
                     LogBase& log);
  bool buildRcptTo(const std::string& rcpt, StringBuffer& cmd, LogBase& log);
  bool readRcptTo(const std::string& rcpt, const StringBuffer& cmd, SmtpSend& send,
                  SocketParams& sp, LogBase& log);
  bool sendMessageData(SmtpSend& send, bool& endedWithCrLf, SocketParams& sp, LogBase& log);
  void finishProgressAfterFailure(int64_t amount, SocketParams& sp, LogBase& log);

  Socket2* m_conn = nullptr;
};

// The envelope address as it may go into MAIL FROM or RCPT TO: false (with
// the reason logged) for CR, LF or NUL anywhere, or "<" or ">" outside a
// quoted local part. By length: a NUL inside the address is seen, as the
// command would carry it.
bool smtpAddressAcceptable(std::string_view addr, LogBase& log);
// Whether a DsnNotify / DsnRet value may go on the wire (empty: not sent).
bool smtpDsnNotifyValid(const char* v);
bool smtpDsnRetValid(const char* v);
// A recipient in its wire form: non-ASCII domain labels in their "xn--"
// Punycode form, a trailing ';' dropped; false when a label cannot be
// converted.
bool smtpRecipientWireForm(const std::string& rcpt, StringBuffer& out, LogBase& log);
// xtext (RFC 3461 section 4): '+', '=' and bytes outside 33..126 as "+XX".
void appendXtext(const char* text, StringBuffer& out);

}  // namespace varnok
