// ClsImap: the public class of the Python type Imap: the settings of one
// IMAP client session, what the session read back from the server, and the
// engine _vnImap that speaks the protocol. The connection, TLS and
// certificate settings come from its bases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "certs/system_certs.h"
#include "core/loop_end.h"
#include "core/relaxed.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "imap/imap_engine.h"
#include "net/tcp_settings.h"

namespace varnok {

class ClsBinData;
class ClsCert;
class ClsEmail;
class ClsEmailBundle;
class ClsJsonObject;
class ClsMailboxes;
class ClsMessageSet;
class ClsPrivateKey;
class ClsSecureString;
class ClsSocket;
class ClsStringArray;
class ClsStringBuilder;
class ClsTask;
class ClsXmlCertVault;
class Email2;
class ImapMsgSummary;
class ProgressEvent;
class SocketParams;

class ClsImap : public _clsTls {
 public:
  static constexpr int kClassId = 45;

  ClsImap();
  ~ClsImap() override;
  static ClsImap* createNewCls();
  void resetContent() override;
  void put_SoRcvBuf(int v) override;
  void put_SoSndBuf(int v) override;

  // ---- Properties (cls_imap.cpp) ----
  bool get_AppendSeen() { return m_appendSeen; }
  void put_AppendSeen(bool b) { m_appendSeen = b; }
  int64_t get_AppendUid() { return m_appendUid.load(); }
  void get_AuthMethod(XString& out) { out.setFromUtf8(m_authMethod.c_str()); }
  void put_AuthMethod(XString& v) { m_authMethod = v.getUtf8(); }
  void get_AuthzId(XString& out) { out.copyFromX(m_authzId); }
  void put_AuthzId(XString& v) { m_authzId.copyFromX(v); }
  bool get_AutoDownloadAttachments() { return m_imap.m_autoDownloadAttachments; }
  void put_AutoDownloadAttachments(bool b) { m_imap.m_autoDownloadAttachments = b; }
  bool get_AutoFix() { return m_autoFix; }
  void put_AutoFix(bool b) { m_autoFix = b; }
  void get_ConnectedToHost(XString& out) { out.setFromUtf8(m_connectedToHost.c_str()); }
  void get_Domain(XString& out) { out.copyFromX(m_domain); }
  void put_Domain(XString& v) { m_domain.copyFromX(v); }
  bool get_KeepSessionLog() { return m_imap.m_keepSessionLog; }
  void put_KeepSessionLog(bool b) { m_imap.m_keepSessionLog = b; }
  void get_LastAppendedMime(XString& out) { out.setFromUtf8(m_imap.m_lastAppendedMime.c_str()); }
  void get_LastCommand(XString& out) { out.setFromUtf8(m_imap.m_lastCommand.c_str()); }
  void get_LastIntermediateResponse(XString& out) {
    out.setFromUtf8(m_imap.m_lastIntermediateResponse.c_str());
  }
  void get_LastResponse(XString& out) {
    out.setFromUtf8N(m_lastResponse.data(), static_cast<uint32_t>(m_lastResponse.size()));
  }
  void get_LastResponseCode(XString& out) { out.setFromUtf8(m_lastResponseCode.c_str()); }
  void get_LoggedInUser(XString& out) { out.setFromUtf8(m_loggedInUser.c_str()); }
  int64_t get_NumMessages() { return m_imap.m_numMessages.load(); }
  bool get_PeekMode() { return m_imap.m_peekMode; }
  void put_PeekMode(bool b) { m_imap.m_peekMode = m_imap.m_readOnly ? true : b; }
  int get_Port() { return m_port; }
  void put_Port(int v) {
    if (v) m_port = v;
  }
  int get_ReadTimeout() { return static_cast<int>(m_imap.getReadTimeoutSecs()); }
  void put_ReadTimeout(int secs);
  void get_SearchCharset(XString& out);
  void put_SearchCharset(XString& v);
  void get_SelectedMailbox(XString& out) { out.setFromUtf8(m_selectedMailbox.c_str()); }
  int get_SendBufferSize() { return m_imap.m_sendBufferSize; }
  void put_SendBufferSize(int v);
  void get_SeparatorChar(XString& out);
  void put_SeparatorChar(XString& v);
  void get_SessionLog(XString& out) { m_imap.getSessionLog(out); }
  bool get_Ssl() { return m_imap.m_ssl; }
  void put_Ssl(bool b) { m_imap.m_ssl = b; }
  bool get_SslServerCertVerified();
  bool get_StartTls() { return m_imap.m_startTls; }
  void put_StartTls(bool b) { m_imap.m_startTls = b; }
  int64_t get_UidNext() { return m_uidNext.load(); }
  int64_t get_UidValidity() { return m_uidValidity.load(); }
  bool IsLoggedIn();
  ClsImap* LoadTaskCaller(ClsTask* task);

  // ---- Session (cls_imap_session.cpp) ----
  bool Connect(XString& host, ProgressEvent* pev);
  bool Disconnect(ProgressEvent* pev);
  bool Logout(ProgressEvent* pev);
  bool Noop(ProgressEvent* pev);
  bool IsConnected(ProgressEvent* pev);
  bool Capability(XString& out, ProgressEvent* pev);
  bool HasCapability(XString& name, XString& response);
  bool SendRawCommand(XString& command, XString& out, ProgressEvent* pev);
  bool SendRawCommandB(XString& command, DataBuffer& out, ProgressEvent* pev);
  bool SendRawCommandC(DataBuffer& command, DataBuffer& out, ProgressEvent* pev);
  bool Login(XString& user, XString& password, ProgressEvent* pev);
  bool LoginSecure(ClsSecureString* user, ClsSecureString* password, ProgressEvent* pev);
  bool CheckConnection();
  void ClearSessionLog();

  // ---- Mailboxes (cls_imap_mailbox.cpp) ----
  ClsMailboxes* ListMailboxes(XString& reference, XString& pattern, ProgressEvent* pev);
  ClsMailboxes* ListSubscribed(XString& reference, XString& pattern, ProgressEvent* pev);
  bool SelectMailbox(XString& mailbox, ProgressEvent* pev);
  bool ExamineMailbox(XString& mailbox, ProgressEvent* pev);
  bool CloseMailbox(XString& mailbox, ProgressEvent* pev);
  bool CreateMailbox(XString& mailbox, ProgressEvent* pev);
  bool DeleteMailbox(XString& mailbox, ProgressEvent* pev);
  bool RenameMailbox(XString& from, XString& to, ProgressEvent* pev);
  bool Subscribe(XString& mailbox, ProgressEvent* pev);
  bool Unsubscribe(XString& mailbox, ProgressEvent* pev);
  bool GetMailboxStatus(XString& mailbox, XString& out, ProgressEvent* pev);

  // ---- Flags, copy, move, expunge (cls_imap_messages.cpp) ----
  bool SetFlag(int64_t number, bool uid, XString& flag, int value, ProgressEvent* pev);
  bool StoreFlags(int64_t number, bool uid, XString& flags, int value, ProgressEvent* pev);
  bool SetFlags(ClsMessageSet* set, XString& flag, int value, ProgressEvent* pev);
  bool Copy(int64_t number, bool uid, XString& mailbox, ProgressEvent* pev);
  bool CopyMultiple(ClsMessageSet* set, XString& mailbox, ProgressEvent* pev);
  bool CopySequence(int first, int count, XString& mailbox, ProgressEvent* pev);
  bool MoveMessages(ClsMessageSet* set, XString& mailbox, ProgressEvent* pev);
  bool Expunge(ProgressEvent* pev);
  bool ExpungeAndClose(ProgressEvent* pev);

  // ---- Search, sort, thread, quota (cls_imap_search.cpp) ----
  ClsMessageSet* Search(XString& criteria, bool uid, ProgressEvent* pev);
  ClsMessageSet* Sort(XString& sortCriteria, XString& charset, XString& criteria, bool uid,
                      ProgressEvent* pev);
  ClsJsonObject* ThreadCmd(XString& algorithm, XString& charset, XString& criteria, bool uid,
                           ProgressEvent* pev);
  bool GetQuotaRoot(XString& mailbox, XString& out, ProgressEvent* pev);
  bool GetQuota(XString& root, XString& out, ProgressEvent* pev);
  bool SetQuota(XString& root, XString& resource, int64_t limit, ProgressEvent* pev);

  // ---- IDLE (cls_imap_search.cpp) ----
  bool IdleStart(ProgressEvent* pev);
  bool IdleCheck(int timeoutMs, XString& out, ProgressEvent* pev);
  bool IdleDone(ProgressEvent* pev);
  ClsMessageSet* CheckForNewEmail(ProgressEvent* pev);

  // ---- SSH and certificates (cls_imap_ssh.cpp) ----
  template <class Ssh>
  bool UseSsh(Ssh* ssh) {
    return useSshFrom(ssh);
  }
  bool UseSshTunnel(ClsSocket* socket);
  bool SshOpenTunnel(XString& host, int port, ProgressEvent* pev);
  bool SshAuthenticatePw(XString& login, XString& password, ProgressEvent* pev);
  template <class Key>
  bool SshAuthenticatePk(XString& login, Key* key, ProgressEvent* pev) {
    return sshAuthenticatePkWith(login, key, pev);
  }
  bool SshCloseTunnel(ProgressEvent* pev);
  bool AddPfxSourceData(DataBuffer& pfx, XString& password);
  bool AddPfxSourceFile(XString& path, XString& password);
  bool SetDecryptCert(ClsCert* cert);
  bool SetDecryptCert2(ClsCert* cert, ClsPrivateKey* key);
  bool UseCertVault(ClsXmlCertVault* vault);
  ClsCert* GetSslServerCert();
  bool SetSslClientCert(ClsCert* cert);
  bool SetSslClientCertPem(XString& pemOrPath, XString& password);
  bool SetSslClientCertPfx(XString& pfxPath, XString& password);

  // ---- Fetching (cls_imap_fetch.cpp), appending and attachments (cls_imap_append.cpp) ----
  bool AppendMail(XString& mailbox, ClsEmail* email, ProgressEvent* pev);
  bool AppendMime(XString& mailbox, XString& mime, ProgressEvent* pev);
  bool AppendMimeWithDateStr(XString& mailbox, XString& mime, XString& date, ProgressEvent* pev);
  bool AppendMimeWithFlags(XString& mailbox, XString& mime, bool seen, bool flagged, bool answered,
                           bool draft, ProgressEvent* pev);
  bool AppendMimeWithFlagsSb(XString& mailbox, ClsStringBuilder* sb, bool seen, bool flagged,
                             bool answered, bool draft, ProgressEvent* pev);
  bool FetchAttachment(ClsEmail* email, int index, XString& path, ProgressEvent* pev);
  bool FetchAttachmentBd(ClsEmail* email, int index, ClsBinData* bd, ProgressEvent* pev);
  bool FetchAttachmentBytes(ClsEmail* email, int index, DataBuffer& out, ProgressEvent* pev);
  bool FetchAttachmentSb(ClsEmail* email, int index, XString& charset, ClsStringBuilder* sb,
                         ProgressEvent* pev);
  bool FetchAttachmentString(ClsEmail* email, int index, XString& charset, XString& out,
                             ProgressEvent* pev);
  ClsEmailBundle* FetchBundle(ClsMessageSet* set, ProgressEvent* pev);
  ClsStringArray* FetchBundleAsMime(ClsMessageSet* set, ProgressEvent* pev);
  ClsEmailBundle* FetchChunk(int first, int count, ClsMessageSet* failed, ClsMessageSet* fetched,
                             ProgressEvent* pev);
  bool FetchFlags(int64_t number, bool uid, XString& out, ProgressEvent* pev);
  ClsEmailBundle* FetchHeaders(ClsMessageSet* set, ProgressEvent* pev);
  ClsEmailBundle* FetchSequence(int first, int count, ProgressEvent* pev);
  ClsStringArray* FetchSequenceAsMime(int first, int count, ProgressEvent* pev);
  ClsEmailBundle* FetchSequenceHeaders(int first, int count, ProgressEvent* pev);
  ClsEmail* FetchSingle(int64_t number, bool uid, ProgressEvent* pev);
  bool FetchSingleAsMime(int64_t number, bool uid, XString& out, ProgressEvent* pev);
  bool FetchSingleAsMimeSb(int64_t number, bool uid, ClsStringBuilder* sb, ProgressEvent* pev);
  bool FetchSingleBd(int64_t number, bool uid, ClsBinData* bd, ProgressEvent* pev);
  ClsEmail* FetchSingleHeader(int64_t number, bool uid, ProgressEvent* pev);
  bool FetchSingleHeaderAsMime(int64_t number, bool uid, XString& out, ProgressEvent* pev);
  ClsMessageSet* GetAllUids(ProgressEvent* pev);
  bool GetMailAttachFilename(ClsEmail* email, int index, XString& out);
  int GetMailAttachSize(ClsEmail* email, int index);
  int GetMailFlag(ClsEmail* email, XString& flag);
  int GetMailNumAttach(ClsEmail* email);
  int GetMailSize(ClsEmail* email);
  bool RefetchMailFlags(ClsEmail* email, ProgressEvent* pev);
  bool SetMailFlag(ClsEmail* email, XString& flag, int value, ProgressEvent* pev);

  // ---- For the tests ----
  _vnImap& engine() { return m_imap; }
  SysCertsPtr sysCerts() const { return m_sysCerts; }

 private:
  class Frame;

  void autoFix(const std::string& host, LogBase& log);
  bool connectInner(const std::string& host, SocketParams& sp, LogBase& log);
  bool ensureAuthenticated(LogBase& log);
  bool ensureSelected(LogBase& log);
  void explainInvalidState(LogBase& log);
  void setLastResponse(const std::string& text);
  void setLastResponseLines(const std::vector<std::string>& lines);
  bool sendRawCommandInner(const std::string& command, bool& ok, SocketParams& sp, LogBase& log);
  bool loginX(XString& user, XString& password, SocketParams& sp, LogBase& log);
  bool authenticateLogin(XString& user, XString& password, SocketParams& sp, LogBase& log);
  void logAuthReply(bool ok, LogBase& log);
  bool loginStep(int mech, XString& user, XString& password, SocketParams& sp, LogBase& log);

  bool encodeMailboxName(std::string& name, LogBase& log);
  // The separator retry around one attempt; attempt(name) returns the
  // result and sets `answered`.
  template <class Attempt>
  bool withSeparatorRetry(const std::string& name, const std::string& other, Attempt attempt,
                          LogBase& log);
  bool selectOrExamineMailbox(const std::string& mailbox, bool examine, SocketParams& sp,
                              LogBase& log);
  bool closeMailbox(SocketParams& sp, LogBase& log);
  bool listMailboxes(bool lsub, const std::string& reference, const std::string& pattern,
                     ClsMailboxes* out, SocketParams& sp, LogBase& log);
  bool oneMailboxCommand(const char* method, const char* word, XString& mailbox,
                         const char* failText, const char* responseKey, bool explain,
                         ProgressEvent* pev);
  bool judge(ImapResultSet& set, bool strict, const char* responseKey, LogBase& log);
  bool searchInner(bool uid, const std::string& criteria, std::vector<uint32_t>& numbers,
                   SocketParams& sp, LogBase& log);
  ClsMessageSet* searchMessages(const std::string& criteria, bool uid, SocketParams& sp,
                                LogBase& log);
  void prepareSearchCriteria(const std::string& criteria, std::string& bytes, std::string& charset,
                             LogBase& log);
  // ---- Fetching (cls_imap_fetch.cpp) ----
  bool progressSize(const std::string& setText, bool uid, SocketParams& sp, LogBase& log);
  bool fetchSingleComplete(uint32_t id, bool uid, ImapMsgSummary* summary, ImapFlags& flags,
                           std::string& internalDate, DataBuffer& mime, SocketParams& sp,
                           LogBase& log);
  ClsEmail* fetchSingleEmailObject(uint32_t id, bool uid, ImapMsgSummary* summary, SocketParams& sp,
                                   LogBase& log);
  bool fetchSingleToDb(int64_t number, bool uid, DataBuffer& out, bool sink, SocketParams& sp,
                       LogBase& log);
  bool fetchSingleMimeText(int64_t number, bool uid, XString& out, bool sink, SocketParams& sp,
                           LogBase& log);
  bool fetchSummary(uint32_t id, bool uid, ImapMsgSummary& s, SocketParams& sp, LogBase& log);
  bool FetchMultipleSummaries(const std::string& setText, bool uid, const char* items,
                              std::vector<ImapMsgSummary>& out, SocketParams& sp, LogBase& log,
                              const ImapFetchTarget* want = nullptr);
  ClsEmail* emailFromFetched(uint32_t id, bool uid, const ImapMsgSummary* summary,
                             const ImapFlags& flags, const std::string& date, DataBuffer& mime,
                             LogBase& log);
  // The whole messages of `ids` in order, asked for in one command per window
  // of messages and matched by UID or sequence number; one a window's reply
  // lacks is asked for alone. `each` gets (id, ok, flags, date, MIME) and
  // returns false to stop. A caller that needs no flags and dates
  // (`flagsAndDates` false) gets each message as soon as it and those before
  // it have come, while the rest of the reply is still on its way; the flags
  // and date it is given then are only what the message's own response held.
  using WholeMessageFn =
      std::function<bool(uint32_t, bool, ImapFlags&, std::string&, std::string_view)>;
  void fetchWholeMessages(const std::vector<uint32_t>& ids, bool uid, bool flagsAndDates,
                          const WholeMessageFn& each, SocketParams& sp, LogBase& log);
  // The MIME of each message of `ids`, in order, to keep(id, ok, MIME): part
  // by part from its summary when `summaries` holds them (fetched beforehand),
  // else as whole messages; keep's false stops.
  using MimeFn = std::function<bool(uint32_t, bool, std::string_view)>;
  void fetchMimeOfEach(const std::vector<uint32_t>& ids, bool uid,
                       std::vector<ImapMsgSummary>* summaries, const MimeFn& keep, SocketParams& sp,
                       LogBase& log);
  void addSummaryHeadersToBundle(ClsEmailBundle* bundle, std::vector<ImapMsgSummary>& list,
                                 bool withProgress, SocketParams& sp, LogBase& log);
  // Why the loop of a call over several messages stops at `what` (a message
  // or a batch of them), which failed: the connection gone (closed, a read cut
  // by the time-out, an abort), or, with it up, that failure alone.
  std::string stopReason(const std::string& what, const SocketParams& sp);
  // After message `id` of such a loop failed: true while the connection stays
  // up (the loop goes on past it); else the loop ends early, `end` says why.
  bool goOnAfterFailure(uint32_t id, bool uid, LoopEnd& end, const SocketParams& sp);
  // The numbers FetchChunk gives its message sets once its frame has ended:
  // `reached` when the fetch loop ran.
  struct ChunkIds {
    std::vector<uint32_t> failed, fetched;
    bool reached = false;
  };
  ClsEmailBundle* fetchSequenceBundle(int first, int count, ChunkIds* ids, bool sink,
                                      SocketParams& sp, LogBase& log);

  // ---- Appending and attachments (cls_imap_append.cpp) ----
  bool readEmailUid(Email2* e, uint32_t& uid, bool& isUid, LogBase& log);
  bool readAttachmentInfo(Email2* e, int index, std::string& part, std::string& filename,
                          std::string& encoding, int& size, LogBase& log);
  bool fetchAttachmentFromServer(ClsEmail* email, int index, DataBuffer& data,
                                 std::string* filenameOut, SocketParams& sp, LogBase& log);
  bool fetchAttachmentBytes(ClsEmail* email, int index, DataBuffer& out, SocketParams& sp,
                            LogBase& log);
  bool fetchAttachmentText(ClsEmail* email, int index, XString& charset, XString& out,
                           SocketParams& sp, LogBase& log);
  bool appendMimeUtf8(const std::string& mailbox, const std::string& mime, const std::string& date,
                      bool seen, bool deleted, bool flagged, bool answered, bool draft,
                      SocketParams& sp, LogBase& log);
  bool appendMimeWithFlags(const std::string& mailbox, const std::string& mime, bool seen,
                           bool flagged, bool answered, bool draft, SocketParams& sp, LogBase& log);

  bool sshAuthenticatePkWith(XString& login, ClsBase* key, ProgressEvent* pev);
  bool useSshFrom(ClsBase* ssh);

  bool m_everConnected = false;
  Relaxed<bool> m_autoFix{true};
  XString m_domain;
  Relaxed<int> m_port{143};
  Relaxed<bool> m_appendSeen{true};
  Relaxed<uint32_t> m_appendUid{0};
  StringBuffer m_greeting;
  std::string m_connectedToHost;
  StringBuffer m_authReply;
  StringBuffer m_authReply2;
  std::string m_loggedInUser;
  bool m_loggedInWithoutUser = false;
  std::string m_lastResponseCode;
  std::string m_lastResponse;
  std::string m_authMethod = "LOGIN";
  XString m_authzId;
  bool m_lastSelectExamine = false;
  bool m_mailboxSelected = false;
  std::string m_selectedMailbox;
  Relaxed<uint32_t> m_uidNext{0};
  Relaxed<uint32_t> m_uidValidity{0};
  _vnImap m_imap;
  std::string m_separatorChar = ".";
  std::string m_searchCharset = "UTF-8";
  SysCertsPtr m_sysCerts = std::make_shared<SystemCerts>();
};

}  // namespace varnok
