// _vnImap: the IMAP protocol engine of one Imap object. It holds the one
// connection of the session, numbers commands with tags, writes command
// lines (string arguments quoted or sent as synchronizing literals), reads
// replies through the bounded entry reader (literals by count), collects
// the reply of a tagged command into an ImapResultSet, keeps the session
// log and the last command (secrets masked), and runs the logins. No lock
// of its own: its Imap object's lock guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "certs/certificate.h"
#include "core/data_buffer.h"
#include "core/relaxed.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "imap/imap_wire.h"
#include "smtppop/package_exchange.h"

namespace varnok {

class ClsBase;
class ImapMsgSummary;
class LogBase;
class ReplyDeadline;
class Socket2;
class SocketParams;
class SshTransport;
class SystemCerts;
class _clsTls;

// The collected reply of one tagged command.
class ImapResultSet {
 public:
  virtual ~ImapResultSet() = default;
  void setTag(const std::string& t) { tag = t; }
  void setCommand(const char* c) { command = c; }
  bool isOK(bool logServerResponse, LogBase& log) const;
  const std::string* taggedLine() const;
  bool hasUntaggedNo() const;
  void concatLines(std::string& out) const;
  // The numbers of "* SEARCH" / "* SORT" entries; false when one is not an
  // unsigned 32-bit number.
  bool getSearchNumbers(std::vector<uint32_t>& out) const;

  std::vector<std::string> lines;
  std::string command;
  std::string tag;
};

// A list of flag names, compared without regard to ASCII case.
class ImapFlags {
 public:
  virtual ~ImapFlags() = default;
  void clear() { m_names.clear(); }
  void addFlag(const std::string& name);
  void removeFlag(const std::string& name);
  bool hasFlag(const std::string& name) const;
  void setFromText(const std::string& text);
  void toText(std::string& out) const;

 private:
  std::vector<std::string> m_names;
};

// One message of a set fetch, as the server sent it: its whole FETCH
// response is kept and the message is the literal inside it (no copy).
struct ImapFetchedMessage {
  ImapFlags flags;
  std::string internalDate;
  std::string entry;
  size_t bodyAt = 0;
  size_t bodyLen = 0;
  std::string_view body() const { return std::string_view(entry).substr(bodyAt, bodyLen); }
};

class ImapFetchTarget;

class _vnImap : public PackageExchange3 {
 public:
  _vnImap();
  ~_vnImap() override;
  _vnImap(const _vnImap&) = delete;
  _vnImap& operator=(const _vnImap&) = delete;

  // ---- Connection ----
  bool connectToImapServer(const char* host, int port, StringBuffer& greeting, _clsTls& settings,
                           SocketParams& sp, LogBase& log);
  // False when the close could not hand the server all we sent (the log says so).
  bool disconnect(LogBase& log, SocketParams& sp);
  void disconnectIfConnected(SocketParams& sp);
  // Closes the connection; with a log, a close that could not deliver all
  // we sent says so there (false).
  bool closeQuietly(LogBase* log = nullptr);
  void closeSocket();
  bool isConnected(LogBase& log);
  bool logout(StringBuffer& reply, SocketParams& sp, LogBase& log);
  CertPtr getServerCerts(SystemCerts* sources, LogBase& log);
  bool serverCertVerified(LogBase& log);
  bool isTlsConnection() const;
  void applySoSndBuf(int size, LogBase& log);
  void applySoRcvBuf(int size, LogBase& log);
  void applyReadTimeout();
  uint32_t getReadTimeoutSecs() const { return m_readTimeoutMs / 1000; }
  bool useSshTransport(SshTransport* t);
  bool sshOpenTunnel(const char* host, int port, _clsTls& settings, LogBase& log, SocketParams& sp);
  bool sshCloseTunnel(SocketParams& sp, LogBase& log);
  bool sshAuthenticatePw(XString& user, XString& password, LogBase& log, SocketParams& sp);
  bool sshAuthenticatePk(XString& user, ClsBase* key, LogBase& log, SocketParams& sp);
  const std::string& connectedHost() const { return m_connectedHost; }

  // ---- Sending and reading ----
  void nextTag(std::string& out);
  // Sends a command built by the caller (tag added) and collects its
  // reply; literals wait for the server's "+". `shown` is what the log,
  // LastCommand and the session log show (null: the command itself).
  bool sendCommand(const char* name, ImapCommandParts& cmd, ImapResultSet& set, SocketParams& sp,
                   LogBase& log, const char* shown = nullptr);
  // Collects entries up to the tagged line; with `elide` the session log and
  // the progress monitor see "(n bytes)" in place of each literal.
  bool getCompleteResponse(const std::string& tag, std::vector<std::string>& lines,
                           SocketParams& sp, LogBase& log, bool elide = false);
  // The same reading, each entry handed to `take` as it arrives (which may
  // move it away); ends at the tagged line or when `take` returns true.
  bool readReply(const std::string& tag, SocketParams& sp, LogBase& log, bool elide,
                 const std::function<bool(std::string&)>& take);
  bool sendSimpleCommand(const char* word, ImapResultSet& set, SocketParams& sp, LogBase& log);
  bool sendRawCommand(const char* command, ImapResultSet& set, SocketParams& sp, LogBase& log);
  bool sendRawCommandBytes(const DataBuffer& command, ImapResultSet& set, SocketParams& sp,
                           LogBase& log);
  bool sendRawCommandOnly(const char* command, ImapResultSet& set, std::string& tag,
                          SocketParams& sp, LogBase& log);

  // ---- Command builders ----
  bool listMailboxes(bool lsub, const std::string& reference, const std::string& pattern,
                     ImapResultSet& set, SocketParams& sp, LogBase& log);
  bool selectOrExamine(const std::string& mailbox, bool examine, bool& responded,
                       ImapResultSet& set, SocketParams& sp, LogBase& log);
  bool getMailboxStatus(const std::string& mailbox, bool& responded, ImapResultSet& set,
                        SocketParams& sp, LogBase& log);
  // CREATE, DELETE, SUBSCRIBE, UNSUBSCRIBE of one mailbox.
  bool mailboxCommand(const char* word, const std::string& mailbox, ImapResultSet& set,
                      SocketParams& sp, LogBase& log);
  bool renameMailbox(const std::string& from, const std::string& to, ImapResultSet& set,
                     SocketParams& sp, LogBase& log);
  // COPY or MOVE of a message set.
  bool copyOrMove(const char* word, const std::string& msgSet, bool uid, const std::string& mailbox,
                  ImapResultSet& set, SocketParams& sp, LogBase& log);
  bool storeFlag(const std::string& msgSet, bool uid, bool add, const std::string& flag,
                 ImapResultSet& set, SocketParams& sp, LogBase& log);
  bool storeFlagsRaw(uint32_t number, bool uid, bool add, const std::string& flags,
                     ImapResultSet& set, SocketParams& sp, LogBase& log);
  bool searchSortThread(bool uid, const char* name, const std::string& charset,
                        const std::string& extra, const std::string& criteria, ImapResultSet& set,
                        SocketParams& sp, LogBase& log);

  // ---- Fetching and appending (imap_fetch_engine.cpp) ----
  // A whole message, or (AutoDownloadAttachments off, a summary that allows
  // it) the message without its attachments.
  bool fetchComplete(uint32_t id, bool uid, ImapMsgSummary* summary, ImapFlags& flags,
                     std::string& internalDate, std::string& responseText, DataBuffer& mime,
                     bool& completed, SocketParams& sp, LogBase& log);
  bool fetchCompleteA(uint32_t id, bool uid, ImapFlags& flags, std::string& internalDate,
                      std::string& responseText, DataBuffer& mime, bool& completed,
                      SocketParams& sp, LogBase& log);
  bool fetchCompleteWithoutAttachments(uint32_t id, bool uid, ImapMsgSummary& summary,
                                       ImapFlags& flags, std::string& internalDate,
                                       std::string& responseText, DataBuffer& mime, bool& completed,
                                       SocketParams& sp, LogBase& log);
  // The whole messages of a set in one command ("[UID] FETCH set (UID FLAGS
  // INTERNALDATE BODY[])"): each response that carries the body of a message
  // asked for is kept under its UID or sequence number; FLAGS sent apart for
  // it join it; responses about other messages are passed over. Without
  // `flagsAndDates` only "(UID BODY[])" is asked for. With `arrived`, each
  // message goes to it as its response is read instead of into `out` (see
  // ImapSetCollector).
  bool fetchCompleteSet(const std::string& setText, const ImapFetchTarget& want, bool flagsAndDates,
                        const std::function<void(uint32_t, ImapFetchedMessage&)>& arrived,
                        std::map<uint32_t, ImapFetchedMessage>& out, std::string& responseText,
                        bool& completed, SocketParams& sp, LogBase& log);
  bool fetchMultipleSummaries(const std::string& setText, bool uid, const char* items,
                              ImapResultSet& set, LogBase& log, SocketParams& sp);
  bool fetchSummaryForId(uint32_t id, bool uid, const char* items, ImapResultSet& set, LogBase& log,
                         SocketParams& sp);
  bool fetchMsgSummary(uint32_t id, bool uid, const char* items, ImapMsgSummary& summary,
                       SocketParams& sp, LogBase& log);
  // [UID] FETCH id (FLAGS), or UID FETCH 1:* (FLAGS) when `all`.
  bool fetchFlags(uint32_t id, bool uid, bool all, ImapResultSet& set, SocketParams& sp,
                  LogBase& log);
  bool fetchAttachment(uint32_t id, bool uid, const std::string& part, std::string& responseText,
                       DataBuffer& data, bool& ok, SocketParams& sp, LogBase& log);
  // APPEND: the message goes only after the server's "+".
  bool appendMime(const std::string& mailbox, const std::string& mime, const std::string& date,
                  bool seen, bool deleted, bool flagged, bool answered, bool draft,
                  ImapResultSet& set, SocketParams& sp, LogBase& log);

  // ---- Logins ----
  bool loginImap(XString& user, XString& password, ImapResultSet& set, SocketParams& sp,
                 LogBase& log);
  bool authenticatePlain(XString& authzId, XString& user, XString& password, ImapResultSet& set,
                         SocketParams& sp, LogBase& log);
  bool authenticateCramMd5(XString& user, XString& password, StringBuffer& reply, SocketParams& sp,
                           LogBase& log);
  bool authenticateDigestMd5(XString& user, XString& password, StringBuffer& reply,
                             SocketParams& sp, LogBase& log);
  bool xoauth2Imap(XString& user, XString& token, ImapResultSet& set, SocketParams& sp,
                   LogBase& log);
  bool authenticateNTLM(XString& user, XString& password, XString& domain, StringBuffer& reply,
                        SocketParams& sp, LogBase& log);
  bool authenticateSspiNtlm(XString& user, XString& password, XString& domain, StringBuffer& reply,
                            bool& packageMissing, SocketParams& sp, LogBase& log);
  bool exchangePackage(DataBuffer& received, const DataBuffer& toSend, int unused, SocketParams& sp,
                       LogBase& log) override;
  bool sendFinal(const DataBuffer& last, int unused, SocketParams& sp, LogBase& log) override;
  // Whether the greeting or a CAPABILITY reply announced LOGINDISABLED.
  bool loginDisabled() const { return m_loginDisabled; }

  // ---- Unsolicited data ----
  void updateNumMessages(const std::vector<std::string>& lines);
  bool idleCheck(int waitMs, std::string& xml, SocketParams& sp, LogBase& log);

  // ---- Session log ----
  void logRequest(const std::string& text);
  void logInfoSection(const char* text);
  void logErrorSection(const char* text);
  void logResponseHeader();
  void logResponseLine(const std::string& line);
  void clearSessionLog() { m_sessionLog.clear(); }
  void getSessionLog(XString& out) {
    out.setFromUtf8N(m_sessionLog.data(), (uint32_t)m_sessionLog.size());
  }

  // ---- Settings and state ----
  bool m_idling = false;
  Relaxed<bool> m_keepSessionLog{false};
  std::string m_sessionLog;
  std::string m_lastCommand;
  std::string m_lastIntermediateResponse;
  std::string m_lastAppendedMime;
  std::string m_idleTag;
  Relaxed<uint32_t> m_numMessages{0};
  Relaxed<bool> m_ssl{false};
  Relaxed<bool> m_startTls{false};
  Relaxed<bool> m_readOnly{false};
  Relaxed<bool> m_peekMode{false};
  char m_tag[5] = {'a', 'a', 'a', 'a', 0};
  std::string m_ntlmReply;
  Relaxed<bool> m_autoDownloadAttachments{true};
  Relaxed<int> m_sendBufferSize{32767};
  Relaxed<uint32_t> m_readTimeoutMs{60000};

 private:
  bool sendText(const std::string& text, SocketParams& sp, LogBase& log);
  bool sendBytesRaw(const void* p, size_t n, SocketParams& sp, LogBase& log);
  // One entry (a line with its literals); false on a read failure or a
  // passed bound, after which the socket is closed.
  // `deadline` is shared by the entries of one reply (null: this entry may
  // take the read time-out, plus one per MiB of literals).
  bool readEntry(std::string& entry, SocketParams& sp, LogBase& log,
                 ReplyDeadline* deadline = nullptr);
  bool readContinuationFor(const std::string& tag, std::vector<std::string>& lines, bool& tagged,
                           SocketParams& sp, LogBase& log);
  void reportSent(SocketParams& sp, LogBase& log, const std::string& shown);
  // Sends tag + " " + `line` as a fetch command; false after a failed send or
  // an abort (logged as `abortText`).
  bool sendFetchLine(const std::string& line, std::string& tag, const char* abortText,
                     SocketParams& sp, LogBase& log);
  // Reads a fetch reply; `shown` gets each entry with its literals left out.
  bool readFetchReply(const std::string& tag, std::vector<std::string>& entries, std::string& shown,
                      bool& completed, SocketParams& sp, LogBase& log);
  void reportReceived(SocketParams& sp, LogBase& log, const std::string& line);
  bool noConnection(LogBase& log);
  bool finalLineOk(const std::string& line) const;
  void noteCapabilities(const std::string& line);

  Socket2* m_conn = nullptr;
  ImapEntryReader m_reader;
  // The receive buffer of readEntry, kept so that its room is allocated once.
  DataBuffer m_chunk;
  std::string m_connectedHost;
  bool m_tlsVerified = false;
  bool m_loginDisabled = false;
};

}  // namespace varnok
