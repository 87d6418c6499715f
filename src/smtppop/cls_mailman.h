// ClsMailMan: the public class of the Python type MailMan: an SMTP engine
// and a POP3 engine side by side, the settings of the send road, the S/MIME
// preparation and the POP3 retrieval, the lists of the last send, and the
// connection, TLS, certificate and CAdES settings of its bases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "certs/system_certs.h"
#include "core/loop_end.h"
#include "core/relaxed.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "net/tcp_settings.h"
#include "pkcs/cms_cades.h"
#include "smtppop/mime_assembler.h"
#include "smtppop/pop3.h"
#include "smtppop/smtp_conn.h"

namespace varnok {

class ClsBinData;
class ClsCert;
class ClsEmail;
class ClsEmailBundle;
class ClsJsonObject;
class ClsPrivateKey;
class ClsSecureString;
class ClsSocket;
class ClsStringArray;
class ClsStringBuilder;
class ClsTask;
class ClsXmlCertVault;
class Email2;
class ProgressEvent;
class SmtpSend;
class SocketParams;
class MimeMessage2;
class _vnExpression;

class ClsMailMan : public _clsCades, public _clsTls, public _vnMimeAssembler {
 public:
  static constexpr int kClassId = 44;

  ClsMailMan();
  ~ClsMailMan() override;
  static ClsMailMan* createNewCls();
  void resetContent() override;
  void put_SoRcvBuf(int v) override;
  void put_SoSndBuf(int v) override;

  // ---- Properties (cls_mailman.cpp) ----
  bool get_AllOrNone() { return m_smtp.m_allOrNone; }
  void put_AllOrNone(bool b) { m_smtp.m_allOrNone = b; }
  bool get_AutoFix() { return m_autoFix; }
  void put_AutoFix(bool b) { m_autoFix = b; }
  bool get_AutoGenMessageId() { return m_autoGenMessageId; }
  void put_AutoGenMessageId(bool b) { m_autoGenMessageId = b; }
  bool get_AutoSmtpRset() { return m_smtp.m_autoRset; }
  void put_AutoSmtpRset(bool b) { m_smtp.m_autoRset = b; }
  bool get_AutoUnwrapSecurity() { return m_autoUnwrapSecurity; }
  void put_AutoUnwrapSecurity(bool b) { m_autoUnwrapSecurity = b; }
  void get_DsnEnvid(XString& out) { out.setFromSbUtf8(m_dsnEnvid); }
  void put_DsnEnvid(XString& v) { m_dsnEnvid.setString(v.getUtf8()); }
  void get_DsnNotify(XString& out) { out.setFromSbUtf8(m_dsnNotify); }
  void put_DsnNotify(XString& v) { m_dsnNotify.setString(v.getUtf8()); }
  void get_DsnRet(XString& out) { out.setFromSbUtf8(m_dsnRet); }
  void put_DsnRet(XString& v) { m_dsnRet.setString(v.getUtf8()); }
  bool get_EmbedCertChain() { return m_embedCertChain; }
  void put_EmbedCertChain(bool b) { m_embedCertChain = b; }
  void get_Filter(XString& out) { out.setFromSbUtf8(m_filter); }
  void put_Filter(XString& v) { m_filter.setString(v.getUtf8()); }
  void get_HeloHostname(XString& out) { out.setFromSbUtf8(m_smtp.m_heloName); }
  void put_HeloHostname(XString& v) { m_smtp.m_heloName.setString(v.getUtf8()); }
  bool get_ImmediateDelete() { return m_immediateDelete; }
  void put_ImmediateDelete(bool b) { m_immediateDelete = b; }
  bool get_IncludeRootCert() { return m_includeRootCert; }
  void put_IncludeRootCert(bool b) { m_includeRootCert = b; }
  bool get_IsPop3Connected();
  bool get_IsSmtpConnected();
  void get_LastSendQFilename(XString& out) { out.setFromSbUtf8(m_lastSendQFilename); }
  int get_LastSmtpStatus() { return m_smtp.m_lastStatus; }
  void get_LogMailReceivedFilename(XString& out) { m_pop3.getTrafficLogPath(out); }
  void put_LogMailReceivedFilename(XString& v) { m_pop3.setTrafficLogPath(v); }
  void get_LogMailSentFilename(XString& out) { out.setFromSbUtf8(m_smtp.m_sentMailLogPath); }
  void put_LogMailSentFilename(XString& v);
  void get_MailHost(XString& out) { m_pop3.getHostname(out); }
  void put_MailHost(XString& v);
  int get_MailPort() { return m_pop3.m_port; }
  void put_MailPort(int v) {
    if (v) m_pop3.m_port = v;
  }
  int get_MaxCount() { return m_maxCount; }
  void put_MaxCount(int v) { m_maxCount = v; }
  void get_OAuth2AccessToken(XString& out);
  void put_OAuth2AccessToken(XString& v);
  bool get_OpaqueSigning() { return m_opaqueSigning; }
  void put_OpaqueSigning(bool b) { m_opaqueSigning = b; }
  void get_P7mEncryptAttachFilename(XString& out) { out.copyFromX(m_p7mEncryptName); }
  void put_P7mEncryptAttachFilename(XString& v) { m_p7mEncryptName.copyFromX(v); }
  void get_P7mSigAttachFilename(XString& out) { out.copyFromX(m_p7mSigName); }
  void put_P7mSigAttachFilename(XString& v) { m_p7mSigName.copyFromX(v); }
  void get_P7sSigAttachFilename(XString& out) { out.copyFromX(m_p7sSigName); }
  void put_P7sSigAttachFilename(XString& v) { m_p7sSigName.copyFromX(v); }
  int get_Pop3SessionId() { return m_pop3.sessionId(); }
  void get_Pop3SessionLog(XString& out) { m_pop3.getSessionLog(out); }
  bool get_Pop3SPA() { return m_pop3.m_spa; }
  void put_Pop3SPA(bool b) { m_pop3.m_spa = b; }
  bool get_Pop3SslServerCertVerified();
  bool get_Pop3Stls() { return m_pop3.m_stls; }
  void put_Pop3Stls(bool b) { m_pop3.m_stls = b; }
  void get_PopPassword(XString& out);
  void put_PopPassword(XString& v);
  void get_PopPasswordBase64(XString& out);
  void put_PopPasswordBase64(XString& v);
  bool get_PopSsl() { return m_pop3.m_implicitTls; }
  void put_PopSsl(bool b) { m_pop3.m_implicitTls = b; }
  void get_PopUsername(XString& out) { m_pop3.getUsername(out); }
  void put_PopUsername(XString& v) { m_pop3.setUsername(v.getUtf8()); }
  int get_ReadTimeout() {
    return static_cast<int>(static_cast<uint32_t>(m_pop3.m_readTimeoutMs.load()) / 1000);
  }
  void put_ReadTimeout(int secs);
  bool get_ResetDateOnLoad() { return m_resetDateOnLoad; }
  void put_ResetDateOnLoad(bool b) { m_resetDateOnLoad = b; }
  int get_SendBufferSize() { return m_smtp.m_sendChunk; }
  void put_SendBufferSize(int v);
  bool get_SendIndividual() { return m_sendIndividual; }
  void put_SendIndividual(bool b) { m_sendIndividual = b; }
  int get_SizeLimit() { return m_sizeLimit; }
  void put_SizeLimit(int v) { m_sizeLimit = v; }
  void get_SmtpAuthMethod(XString& out) { out.copyFromX(m_smtp.m_authMethod); }
  void put_SmtpAuthMethod(XString& v);
  void get_SmtpFailReason(XString& out) { out.setFromSbUtf8(m_smtp.m_failReason); }
  void get_SmtpHost(XString& out) { out.setFromSbUtf8(m_smtp.m_host); }
  void put_SmtpHost(XString& v);
  void get_SmtpLoginDomain(XString& out) { out.copyFromX(m_smtp.m_loginDomain); }
  void put_SmtpLoginDomain(XString& v) { m_smtp.m_loginDomain.copyFromX(v); }
  void get_SmtpPassword(XString& out);
  void put_SmtpPassword(XString& v);
  bool get_SmtpPipelining() { return m_smtpPipelining; }
  void put_SmtpPipelining(bool b) { m_smtpPipelining = b; }
  int get_SmtpPort() { return m_smtp.m_port; }
  void put_SmtpPort(int v) {
    if (v) m_smtp.m_port = v;
  }
  void get_SmtpSessionLog(XString& out);
  bool get_SmtpSsl() { return m_smtp.m_implicitTls; }
  void put_SmtpSsl(bool b) { m_smtp.m_implicitTls = b; }
  bool get_SmtpSslServerCertVerified();
  void get_SmtpUsername(XString& out) { out.copyFromX(m_smtp.m_login); }
  void put_SmtpUsername(XString& v) { m_smtp.m_login.copyFromX(v); }
  bool get_StartTLS() { return m_smtp.m_explicitTls; }
  void put_StartTLS(bool b) { m_smtp.m_explicitTls = b; }
  bool get_StartTLSifPossible() { return m_smtp.m_opportunisticTls; }
  void put_StartTLSifPossible(bool b) { m_smtp.m_opportunisticTls = b; }
  bool get_UseApop() { return m_pop3.m_apop; }
  void put_UseApop(bool b) { m_pop3.m_apop = b; }
  ClsMailMan* LoadTaskCaller(ClsTask* task);

  // ---- SMTP session (cls_mailman_smtp.cpp) ----
  bool SmtpConnect(ProgressEvent* pev);
  bool SmtpAuthenticate(ProgressEvent* pev);
  bool OpenSmtpConnection(ProgressEvent* pev);
  bool SmtpNoop(ProgressEvent* pev);
  bool SmtpReset(ProgressEvent* pev);
  bool SmtpSendRawCommand(XString& command, XString& charset, bool base64, XString& out,
                          ProgressEvent* pev);
  bool CloseSmtpConnection(ProgressEvent* pev);
  bool VerifySmtpConnection(ProgressEvent* pev);
  bool VerifySmtpLogin(ProgressEvent* pev);
  bool IsSmtpDsnCapable(ProgressEvent* pev);
  ClsCert* GetSmtpSslServerCert();
  ClsStringArray* GetBadEmailAddrs();
  ClsStringArray* GetSentToEmailAddrs();
  void ClearBadEmailAddresses();
  void ClearSmtpSessionLog();
  bool MxLookup(XString& address, XString& outHost);
  ClsStringArray* MxLookupAll(XString& address);

  // ---- Sending (cls_mailman_send.cpp) ----
  bool SendEmail(ClsEmail* email, ProgressEvent* pev);
  bool SendMime(XString& from, XString& recipients, XString& mime, ProgressEvent* pev);
  bool SendMimeBytes(XString& from, XString& recipients, DataBuffer& mime, ProgressEvent* pev);
  bool SendMimeBd(XString& from, XString& recipients, ClsBinData* bd, ProgressEvent* pev);
  bool SendMimeToList(XString& from, XString& distListPath, XString& mime, ProgressEvent* pev);
  bool SendToDistributionList(ClsEmail* email, ClsStringArray* list, ProgressEvent* pev);
  bool SendBundle(ClsEmailBundle* bundle, ProgressEvent* pev);
  bool QuickSend(XString& from, XString& to, XString& subject, XString& body, XString& smtpHost,
                 ProgressEvent* pev);
  bool VerifyRecips(ClsEmail* email, ClsStringArray* badAddrs, ProgressEvent* pev);

  // ---- Rendering (cls_mailman_render.cpp) ----
  bool RenderToMime(ClsEmail* email, XString& out);
  bool RenderToMimeSb(ClsEmail* email, ClsStringBuilder* sb);
  bool RenderToMimeBytes(ClsEmail* email, DataBuffer& out);
  bool RenderToMimeBd(ClsEmail* email, ClsBinData* bd);

  // ---- SSH (cls_mailman_ssh.cpp) ----
  bool SshOpenTunnel(XString& host, int port, ProgressEvent* pev);
  bool SshAuthenticatePw(XString& login, XString& password, ProgressEvent* pev);
  // The key is an SshKey; its type is known above this layer, which
  // instantiates the member for it.
  template <class Key>
  bool SshAuthenticatePk(XString& login, Key* key, ProgressEvent* pev) {
    return sshAuthenticatePkWith(login, key, pev);
  }
  bool SshCloseTunnel(ProgressEvent* pev);
  // The argument is an Ssh object, instantiated as for SshAuthenticatePk.
  template <class Ssh>
  bool UseSsh(Ssh* ssh) {
    return useSshFrom(ssh);
  }
  bool UseSshTunnel(ClsSocket* socket);

  // ---- Certificates and passwords (cls_mailman_certs.cpp) ----
  bool AddPfxSourceData(DataBuffer& pfx, XString& password);
  bool AddPfxSourceFile(XString& path, XString& password);
  bool SetDecryptCert(ClsCert* cert);
  bool SetDecryptCert2(ClsCert* cert, ClsPrivateKey* key);
  bool UseCertVault(ClsXmlCertVault* vault);
  bool SetPassword(XString& which, ClsSecureString* secure);
  bool SetSslClientCert(ClsCert* cert);
  bool SetSslClientCertPem(XString& pemOrPath, XString& password);
  bool SetSslClientCertPfx(XString& pfxPath, XString& password);

  // ---- POP3 and the mail queue (cls_mailman_pop3.cpp) ----
  int CheckMail(ProgressEvent* pev);
  void ClearPop3SessionLog();
  ClsEmailBundle* CopyMail(ProgressEvent* pev);
  bool DeleteBundle(ClsEmailBundle* bundle, ProgressEvent* pev);
  bool DeleteByMsgnum(int msgnum, ProgressEvent* pev);
  bool DeleteByUidl(XString& uidl, ProgressEvent* pev);
  bool DeleteEmail(ClsEmail* email, ProgressEvent* pev);
  bool DeleteMultiple(ClsStringArray* uidls, ProgressEvent* pev);
  ClsEmail* FetchByMsgnum(int msgnum, ProgressEvent* pev);
  ClsEmail* FetchEmail(XString& uidl, ProgressEvent* pev);
  bool FetchMime(XString& uidl, DataBuffer& out, ProgressEvent* pev);
  bool FetchMimeBd(XString& uidl, ClsBinData* bd, ProgressEvent* pev);
  bool FetchMimeByMsgnum(int msgnum, DataBuffer& out, ProgressEvent* pev);
  ClsEmailBundle* FetchMultiple(ClsStringArray* uidls, ProgressEvent* pev);
  ClsEmailBundle* FetchMultipleHeaders(ClsStringArray* uidls, int numBodyLines, ProgressEvent* pev);
  ClsStringArray* FetchMultipleMime(ClsStringArray* uidls, ProgressEvent* pev);
  ClsEmail* FetchSingleHeader(int numBodyLines, int msgnum, ProgressEvent* pev);
  ClsEmail* FetchSingleHeaderByUidl(int numBodyLines, XString& uidl, ProgressEvent* pev);
  ClsEmailBundle* GetAllHeaders(int numBodyLines, ProgressEvent* pev);
  ClsEmail* GetFullEmail(ClsEmail* email, ProgressEvent* pev);
  ClsEmailBundle* GetHeaders(int numBodyLines, int fromIndex, int toIndex, ProgressEvent* pev);
  int GetMailboxCount(ProgressEvent* pev);
  bool GetMailboxInfoXml(XString& out, ProgressEvent* pev);
  unsigned GetMailboxSize(ProgressEvent* pev);
  ClsCert* GetPop3SslServerCert(ProgressEvent* pev);
  int GetSizeByUidl(XString& uidl, ProgressEvent* pev);
  ClsStringArray* GetUidls(ProgressEvent* pev);
  ClsEmail* LoadEml(XString& path);
  ClsEmailBundle* LoadMbx(XString& path);
  ClsEmail* LoadMime(XString& mime);
  ClsEmail* LoadQueuedEmail(XString& path);
  ClsEmail* LoadXmlEmail(XString& path);
  ClsEmail* LoadXmlEmailString(XString& xml);
  ClsEmailBundle* LoadXmlFile(XString& path);
  ClsEmailBundle* LoadXmlString(XString& xml);
  bool Pop3Authenticate(ProgressEvent* pev);
  bool Pop3BeginSession(ProgressEvent* pev);
  bool Pop3Connect(ProgressEvent* pev);
  bool Pop3EndSession(ProgressEvent* pev);
  bool Pop3EndSessionNoQuit(ProgressEvent* pev);
  bool Pop3Noop(ProgressEvent* pev);
  bool Pop3Reset(ProgressEvent* pev);
  bool Pop3SendRawCommand(XString& command, XString& charset, XString& out, ProgressEvent* pev);
  bool SendMimeBytesQ(XString& from, XString& recipients, DataBuffer& mime);
  bool SendMimeQ(XString& from, XString& recipients, XString& mime);
  bool SendQ(ClsEmail* email);
  bool SendQ2(ClsEmail* email, XString& queueDir);
  ClsEmailBundle* TransferMail(ProgressEvent* pev);
  ClsStringArray* TransferMultipleMime(ClsStringArray* uidls, ProgressEvent* pev);
  bool VerifyPopConnection(ProgressEvent* pev);
  bool VerifyPopLogin(ProgressEvent* pev);

  // ---- For the engines and the tests ----
  SmtpConnImpl& smtp() { return m_smtp; }
  Pop3& pop3() { return m_pop3; }
  SysCertsPtr sysCerts() const { return m_sysCerts; }
  // Prepares the e-mail to send (a copy; the caller owns it) or null.
  Email2* createEmailForSending(ClsEmail* email, LogBase& log);
  Email2* renderToMime_pt1(ClsEmail* email, LogBase& log);
  bool renderToMime(ClsEmail* email, DataBuffer& out, LogBase& log);

 private:
  class SmtpFrame;

  // SMTP session steps.
  void autoFixSmtpSettings(LogBase& log);
  bool ensureSmtpConnection(SocketParams& sp, LogBase& log);
  bool ensureSmtpAuthenticated(SocketParams& sp, LogBase& log);
  bool ensureSmtpSession(SocketParams& sp, LogBase& log);
  bool initSmtp(const char* method, bool connectOnly, ProgressEvent* pev);
  void takeAddressLists(SmtpSend& send);
  ClsStringArray* addressArray(const char* method, const std::vector<std::string>& list);

  // Send roads.
  void applyTlsModeRule();
  // The e-mail argument's check (InternalFailure when it fails); empties the
  // address lists of the last send.
  bool emailArgument(ClsEmail* email);
  bool sendEmailInner(ClsEmail* email, bool wantTotal, SocketParams& sp, LogBase& log);
  // SendEmail and VerifyRecips on the private copy of their e-mail.
  bool sendEmailCopy(ClsEmail* email, ProgressEvent* pev);
  bool verifyRecipsCopy(ClsEmail* email, std::vector<std::string>& bad, bool& give,
                        ProgressEvent* pev);
  bool sendMimeInner(SmtpSend& send, bool wantTotal, SocketParams& sp, LogBase& log);
  bool sendToDL(ClsStringArray* list, ClsEmail* email, SocketParams& sp, LogBase& log);
  bool sendMimeBytesInner(const char* method, XString& from, XString& recipients,
                          const DataBuffer& mime, ProgressEvent* pev);
  bool sendMimeToDistList(ClsStringArray* list, const char* from, const DataBuffer& mime,
                          SocketParams& sp, LogBase& log);
  bool parseRecipients(XString& recipients, std::vector<std::string>& out, LogBase& log);
  bool retryAfterFailure(SmtpSend& send, SocketParams& sp, LogBase& log);
  // The session, the transaction of the bytes and one retry on a new
  // connection when the failure allows it.
  bool deliverBytes(SmtpSend& send, const DataBuffer& mime, SocketParams& sp, LogBase& log);
  Email2* createSecureEmail(ClsEmail* email, Email2* prepared, LogBase& log);
  // DATA carries lines (RFC 5321): a caller's MIME with its binary leaves
  // written base64 into `encoded` (left empty when there are none, or when a
  // DKIM or DomainKeys signature covers the bytes as given). False (logged)
  // (FailReason RenderFailed) when they cannot be encoded, or are signed and
  // would change on the way.
  bool binaryLeavesForData(const DataBuffer& mime, DataBuffer& encoded, LogBase& log);
  bool renderPublic(const char* method, ClsEmail* email, DataBuffer& out);

  // SSH.
  bool sshAuthenticatePkWith(XString& login, ClsBase* key, ProgressEvent* pev);
  bool useSshFrom(ClsBase* ssh);
  bool shareTransportWithPop3();

  // POP3 (cls_mailman_pop3.cpp).
  void autoFixPop3Settings(LogBase& log);
  // AutoFix, the transaction state, ConnectFailReason.
  bool pop3Session(SocketParams& sp, LogBase& log);
  // pop3Session, or "Not in transaction state" (and "Failed." when closing).
  bool pop3SessionOrLog(bool closing, SocketParams& sp);
  bool endPop3Session(const char* method, bool sendQuit, ProgressEvent* pev);
  void logVerifyStart();
  int mailboxCount(const char* method, bool closing, ProgressEvent* pev);
  bool deleteByUidlInner(const char* uidl, bool nothingIsSuccess, SocketParams& sp);
  bool deleteUidlList(const std::vector<std::string>& uidls,
                      const std::vector<std::string>& messageIds, SocketParams& sp);
  bool keepByFilter(ClsEmail* email, _vnExpression* expr);
  // How a loop over several messages ended: at its last message, or early
  // (a fetch or a DELE failed, or an abort), which fails the call.
  struct Pop3LoopEnd : LoopEnd {
    std::vector<int> marked;      // the call's own DELE marks
    bool quitUnmarked = false;    // ImmediateDelete sends QUIT even when nothing was marked
    bool quitUnanswered = false;  // QUIT went out with marks and got no +OK
    // LoopEnd's result, false also when QUIT went unanswered.
    bool result(ClsBase& obj, bool have, bool closing) const {
      return LoopEnd::result(obj, have && !quitUnanswered, closing);
    }
  };
  // After a loop: an early end is logged (how many messages it got, why). A transfer (del) counts
  // only when it ran to its end and, with ImmediateDelete, QUIT answered +OK. On an early end, or
  // when QUIT could not be sent, the server took no QUIT and deletes none of its marks (RFC 1939):
  // they are taken back and false drops the result. A QUIT that went out but got no +OK may have
  // removed them: the result is kept and quitUnanswered fails the call, since a message the caller
  // may get twice is better than one the server removed and the caller never got.
  bool finishLoop(Pop3LoopEnd& end, bool del, SocketParams& sp);
  // The message number of one UIDL of a caller's list; -1 when the server
  // has none (logged and skipped, and an abort then ends the loop).
  int listedMsgNum(const std::string& uidl, Pop3LoopEnd& end, SocketParams& sp);
  ClsEmailBundle* fetchHeaders(int bodyLines, int first, int last, Pop3LoopEnd& end,
                               SocketParams& sp);
  ClsEmailBundle* fetchFullEmails(int first, int last, bool del, Pop3LoopEnd& end,
                                  SocketParams& sp);
  ClsEmailBundle* copyOrTransfer(const char* method, bool del, ProgressEvent* pev);
  // The POP3 session for a call over a list of UIDLs (copied before the call's lock).
  bool uidlListSession(ClsStringArray* list, SocketParams& sp);
  bool loadListings(bool anyUidlFailure, SocketParams& sp);
  ClsStringArray* fetchFullMimeByUidl(const char* method, ClsStringArray* list, bool del,
                                      ProgressEvent* pev);
  bool fetchMimeByUidl(XString& uidl, DataBuffer& out, SocketParams& sp);
  ClsEmail* fetchEmailByUidl(const char* uidl, SocketParams& sp);
  bool fetchByMsgnumInner(int msgnum, bool mime, DataBuffer* out, ClsEmail** email,
                          SocketParams& sp);

  // Loaders (cls_mailman_load.cpp).
  ClsEmail* loadMime2(const StringBuffer& mime, LogBase& log);
  ClsEmail* loadEmlFile(const char* path, LogBase& log);
  ClsEmailBundle* loadMbxInner(const char* path, LogBase& log);

  // The mail queue (cls_mailman_queue.cpp).
  bool sendQ(ClsEmail* email, const char* target, bool q2, LogBase& log);
  bool sendMimeBytesQ(const char* from, const char* bounce, const char* recipients,
                      const char* target, const DataBuffer& mime, LogBase& log);
  void addSendroveHeadersM(MimeMessage2& hdr, LogBase& log);
  bool getSendroveQueueDir(StringBuffer& out, LogBase& log);
  bool sendrove_send(const DataBuffer& bytes, bool& handled, SocketParams& sp, LogBase& log);

  SmtpConnImpl m_smtp;
  XString m_p7mEncryptName;
  XString m_p7mSigName;
  XString m_p7sSigName;
  Relaxed<bool> m_autoFix{true};
  Relaxed<bool> m_resetDateOnLoad{false};
  Relaxed<bool> m_autoGenMessageId{true};
  Relaxed<bool> m_opaqueSigning{false};
  Relaxed<bool> m_smtpPipelining{true};
  Relaxed<bool> m_autoUnwrapSecurity{true};
  Relaxed<bool> m_embedCertChain{true};
  Relaxed<bool> m_includeRootCert{true};
  StringBuffer m_dsnNotify;
  StringBuffer m_dsnEnvid;
  StringBuffer m_dsnRet;
  Relaxed<bool> m_sendIndividual{true};
  StringBuffer m_lastSendQFilename;
  Pop3 m_pop3;
  Relaxed<bool> m_immediateDelete{true};
  StringBuffer m_filter;
  Relaxed<int> m_maxCount{0};
  Relaxed<int> m_sizeLimit{0};
  std::vector<std::string> m_badAddrs;
  std::vector<std::string> m_sentToAddrs;
  SysCertsPtr m_sysCerts = std::make_shared<SystemCerts>();
};

}  // namespace varnok
