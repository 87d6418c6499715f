// _vnFtp2: the FTP and FTPS client engine behind Ftp2. It holds the control
// connection, what it learnt of the server (greeting, FEAT, SYST, quirks),
// the settings it needs while talking, the directory-listing cache, and the
// operations every FTP feature is built from: commands and replies, connect,
// TLS and login, data connections, transfers and listings. It runs on the
// caller's thread under the public object's lock; only LastReply, SessionLog
// and ListPattern are locked buffers, read by getters without that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/data_buffer.h"
#include "core/secure_data.h"
#include "core/ts_string_buffer.h"
#include "core/xstring.h"
#include "ftp/ftp_listing.h"
#include "net/bandwidth.h"

namespace varnok {

class TreeFolders;
struct TargetStart;

class LogBase;
class ReplyDeadline;
class StagedFiles;
class Socket2;
class SocketParams;
class TlsSessionData;
class _clsTls;
class _vnDataSource;
class _vnOutput;

// A data socket held for one transfer; closed and released when it goes.
namespace ftp {
// Whether a routine step logs: always, unless the caller asked for quiet and the log is not
// verbose.
bool routine(bool quiet, LogBase& log);
class LocalFileOutput;
}  // namespace ftp

class FtpDataConn {
 public:
  FtpDataConn() = default;
  ~FtpDataConn();
  FtpDataConn(const FtpDataConn&) = delete;
  FtpDataConn& operator=(const FtpDataConn&) = delete;
  Socket2* get() const { return m_s; }
  void reset(Socket2* s = nullptr);  // takes over the caller's reference
  void close(uint32_t maxWaitMs, LogBase& log);

 private:
  Socket2* m_s = nullptr;
};

// What completeDataConnection saw of the control channel while it waited.
struct FtpAcceptReplies {
  bool errorFinal = false;
  bool sawIntermediate = false;
  bool sawFinal = false;
  int status = 0;
  std::string reply;
};

class _vnFtp2 {
 public:
  static constexpr uint32_t kMaxReplyBytes = 64u * 1024 * 1024;
  // The wait for the final reply after a download's data read timed out.
  static constexpr uint32_t kStalledReplyMs = 1000;
  // The wait for the server's close after its reply failed or timed out.
  static constexpr uint32_t kFailedCloseMs = 100;
  // The quiet that ends the discard of unrequested input before a command.
  static constexpr uint32_t kQuietSpellMs = 50;
  // The part of one reply that the log and the session log record.
  static constexpr uint32_t kLoggedReplyBytes = 512000;
  static constexpr uint64_t kMaxListingBytes = 512ull * 1024 * 1024;
  static constexpr uint64_t kMaxAheadBytes = 64ull * 1024 * 1024;

  _vnFtp2();
  virtual ~_vnFtp2();
  _vnFtp2(const _vnFtp2&) = delete;
  _vnFtp2& operator=(const _vnFtp2&) = delete;

  // Keep-alive between the chunks of an upload (large-file measures).
  virtual bool _sendOnSock_cb(SocketParams& sp, LogBase& log);

  // ---- control channel ----
  // The deadline, when given, is the one the command's reply will be read
  // with: the discard of unrequested input before the command counts against
  // it. Without one the discard gets a total of its own.
  bool sendCommand(const char* cmd, const char* arg, bool quiet, SocketParams& sp, LogBase& log,
                   ReplyDeadline* deadline = nullptr);
  // record: the line goes to the session log and the log. The deadline is the
  // reply's: every line of one reply shares it. On failure the line holds
  // what had come of it.
  bool readFtpReply(bool quiet, bool record, bool firstLine, int& status, std::string& line,
                    bool& done, ReplyDeadline& deadline, SocketParams& sp, LogBase& log);
  // A reply that is not read to its end (time-out, abort, a broken line)
  // closes the control connection: the rest of it, or the whole late reply,
  // would otherwise be read by the next command as its own.
  bool readCommandResponse(bool quiet, int& status, std::string& reply, SocketParams& sp,
                           LogBase& log, ReplyDeadline* deadline = nullptr);
  // As readCommandResponse, for a reply that may not be there: a time-out
  // before its first byte leaves the connection open.
  bool readReplyIfAny(bool quiet, int& status, std::string& reply, SocketParams& sp, LogBase& log);
  bool readReply(bool quiet, bool silenceKeepsOpen, int& status, std::string& reply,
                 ReplyDeadline& deadline, SocketParams& sp, LogBase& log);
  bool readUnformattedResponse(std::string& out, SocketParams& sp, LogBase& log);
  bool lastWasIntermediate(bool quiet, SocketParams& sp, LogBase& log);
  bool simpleCommand(const char* cmd, const char* arg, bool quiet, int lo, int hi, int& status,
                     std::string& reply, SocketParams& sp, LogBase& log);
  bool prepControlChannel(bool quiet, ReplyDeadline& deadline, SocketParams& sp, LogBase& log);
  bool isConnected(bool sendNoop, bool async, SocketParams& sp, LogBase& log);
  bool checkConnected(LogBase& log);
  void clearSessionLog() { m_sessionLog.clear(); }
  void toCommandCharset(const std::string& utf8, std::string& out);
  void fromCommandCharset(const std::string& bytes, std::string& utf8);
  void logControlSocketOptions(LogBase& log);
  void sessionLogAppend(const std::string& s) {
    m_sessionLog.appendN(s.data(), static_cast<uint32_t>(s.size()));
  }

  bool noop(SocketParams& sp, LogBase& log);
  bool site(const char* arg, SocketParams& sp, LogBase& log);
  bool quote(const char* line, SocketParams& sp, LogBase& log);
  bool stat(std::string& out, SocketParams& sp, LogBase& log);
  bool pwd(bool quiet, std::string& dir, SocketParams& sp, LogBase& log);
  bool mdtm(bool quiet, const std::string& path, std::string& out, SocketParams& sp, LogBase& log);
  bool getMdtm(const std::string& path, int parts[6], SocketParams& sp, LogBase& log);
  bool sizeCmd(bool quiet, bool allowRetry, const std::string& path, std::string& out,
               SocketParams& sp, LogBase& log);
  bool setTransferMode(bool binary, bool remember, bool treat500AsSuccess, SocketParams& sp,
                       LogBase& log);
  bool simplePathCommand(const char* cmd, const std::string& path, bool quiet, SocketParams& sp,
                         LogBase& log);
  bool deleteFile(const std::string& path, bool quiet, SocketParams& sp, LogBase& log);
  bool createRemoteDir(const std::string& path, bool quiet, SocketParams& sp, LogBase& log);
  bool changeRemoteDir(const std::string& path, bool quiet, SocketParams& sp, LogBase& log);
  bool removeRemoteDir(const std::string& path, bool quiet, SocketParams& sp, LogBase& log);
  bool renameFile(const std::string& from, const std::string& to, SocketParams& sp, LogBase& log);
  // UTC parts: year, month, day, hour, minute, second.
  bool setRemoteFileDateTime(const int utc[6], const std::string& path, SocketParams& sp,
                             LogBase& log);

  // ---- connection, TLS and login ----
  bool ftpConnect(_clsTls& tls, SocketParams& sp, LogBase& log);
  bool ProxyConnect(_clsTls& tls, const std::string& host, int port, SocketParams& sp,
                    LogBase& log);
  // False when the close could not hand the server all we sent (the log says so).
  bool disconnect(bool sendQuit, LogBase& log, SocketParams& sp);
  // Closes without QUIT, waiting at most maxWaitMs for the server's close.
  // With a log, a close that could not deliver all we sent says so there (false).
  bool closeControlNoQuit(uint32_t maxWaitMs = 2000, LogBase* log = nullptr);
  bool authTls(_clsTls& tls, LogBase& log, SocketParams& sp);
  bool pbsz_protp(bool quiet, SocketParams& sp, LogBase& log, bool& dataTls);
  bool clearControlChannel(LogBase& log, SocketParams& sp);
  bool feat(bool viaProxy, std::string& reply, LogBase& log, SocketParams& sp);
  void setFeatures(const std::string& text, bool viaProxy);
  bool syst(std::string& out, LogBase& log, SocketParams& sp);
  bool Login(LogBase& log, SocketParams& sp);
  bool sendUserPass(const std::string& user, const std::string* pass, const std::string* acct,
                    LogBase& log, SocketParams& sp);
  bool loginViaProxy(int method, const std::string& proxyUser, const std::string& proxyPass,
                     LogBase& log, SocketParams& sp);
  bool afterLogin(LogBase& log, SocketParams& sp);

  // ---- data connections ----
  bool setupDataConnection(bool quiet, _clsTls& tls, FtpDataConn& owner, bool& portRejected,
                           SocketParams& sp, LogBase& log);
  Socket2* setupPassiveDataSocket(_clsTls& tls, bool quiet, SocketParams& sp, LogBase& log);
  Socket2* dataConnect(const std::string& host, int port, bool probe, bool quiet, _clsTls& tls,
                       SocketParams& sp, LogBase& log);
  bool setupActiveDataSocket(_clsTls& tls, bool quiet, SocketParams& sp, LogBase& log,
                             bool& portRejected, bool& usePassive);
  bool completeDataConnection(bool quiet, _clsTls& tls, FtpDataConn& owner, FtpAcceptReplies& r,
                              SocketParams& sp, LogBase& log);
  Socket2* acceptDataConnection(bool quiet, _clsTls& tls, SocketParams& sp, FtpAcceptReplies& r,
                                LogBase& log);
  bool convertDataConnToSsl(bool quiet, int kind, _clsTls& tls, Socket2* data, SocketParams& sp,
                            LogBase& log);
  bool readRepliesAfterFailedDataConn(bool quiet, SocketParams& sp, LogBase& log);

  // ---- transfers ----
  void resetPerfMons();
  bool ensureCorrectMode(LogBase& log, SocketParams& sp);
  bool setMode(const char* letter, LogBase& log, SocketParams& sp);
  bool restart(const std::string& offset, LogBase& log, SocketParams& sp);
  bool allo(bool quiet, LogBase& log, SocketParams& sp);
  bool xcrc(const std::string& path, std::string& crc, LogBase& log, SocketParams& sp);
  bool uploadFromLocalFile(const std::string& remote, const std::string& local, _clsTls& tls,
                           bool quiet, bool& peerReset, int& finalStatus, SocketParams& sp,
                           LogBase& log);
  bool uploadFromMemory(const std::string& remote, const DataBuffer& data, _clsTls& tls, bool quiet,
                        bool& peerReset, int& finalStatus, SocketParams& sp, LogBase& log);
  bool appendFromLocalFile(const std::string& remote, const std::string& local, _clsTls& tls,
                           bool quiet, int& finalStatus, SocketParams& sp, LogBase& log);
  bool appendFromMemory(const std::string& remote, const DataBuffer& data, _clsTls& tls, bool quiet,
                        int& finalStatus, SocketParams& sp, LogBase& log);
  bool uploadFromDataSource(bool append, const std::string& remote, _vnDataSource& src,
                            int64_t total, _clsTls& tls, bool quiet, bool& peerReset,
                            int& finalStatus, SocketParams& sp, LogBase& log);
  // resumeOffset -1 when the remote size is unknown.
  bool setupResumeUpload(const std::string& remote, _vnDataSource* src, int64_t& resumeOffset,
                         SocketParams& sp, LogBase& log);
  bool sendUploadCommand(bool append, const std::string& remote, bool quiet, SocketParams& sp,
                         LogBase& log);
  bool sendUploadFileData(bool quiet, Socket2* data, _vnDataSource& src, int64_t total,
                          bool& peerReset, SocketParams& sp, LogBase& log);
  // `presize`, when given, is the output's own buffer: it is grown to the
  // announced size and the data are received straight into it.
  bool downloadToOutput(const std::string& remote, _clsTls& tls, bool progress, _vnOutput& out,
                        int64_t restartOffset, DataBuffer* presize, SocketParams& sp, LogBase& log);
  bool downloadToOutput2(const std::string& remote, _clsTls& tls, bool quiet, SocketParams& sp,
                         bool progress, _vnOutput& out, LogBase& log, DataBuffer* presize,
                         bool& portRejected, bool& addrInUse);
  // A download written under a temporary name beside the target and renamed
  // on success (appended in place under RestartNext): openLocalFile, then the
  // transfer (`skipHint`: the local file was refused, nothing was sent).
  bool downloadToFile(const std::string& remote, _clsTls& tls, bool quiet, bool createDirs,
                      SocketParams& sp, bool progress, const std::string& local, LogBase& log,
                      int64_t& bytesWritten, bool& skipHint, bool deleteOnFailure);
  // The local file of a download, opened as the call begins, before any of
  // its commands (a SIZE for progress too): the path is resolved then and
  // never again. False (logged) when it cannot be opened.
  bool openLocalFile(const std::string& local, bool quiet, bool createDirs, SocketParams& sp,
                     ftp::LocalFileOutput& file, LogBase& log);
  // The transfer into `file` (openLocalFile), committed on success.
  bool downloadToFile(const std::string& remote, _clsTls& tls, bool quiet, SocketParams& sp,
                      bool progress, ftp::LocalFileOutput& file, LogBase& log,
                      int64_t& bytesWritten, bool deleteOnFailure);
  void parseIntermediateRetrReply(const std::string& reply, bool restartSent, bool progress,
                                  SocketParams& sp, LogBase& log, bool& knownZero,
                                  int64_t& expected, bool& ignoreSize);

  // ---- listings ----
  bool fetchDirListing(const std::string& pattern, bool& allowMlsd, _clsTls& tls, bool quiet,
                       LogBase& log, SocketParams& sp, std::string& output, bool rawOnly);
  bool fetchDirListing2(const std::string& cmd, const std::string& arg, _clsTls& tls, bool quiet,
                        bool& mlsdRejected, LogBase& log, SocketParams& sp, std::string& output,
                        bool rawOnly);
  bool ensureDirCache(bool& allowMlsd, _clsTls& tls, bool quiet, SocketParams& sp, LogBase& log);
  bool fetchTextDirListing(const std::string& pattern, std::string& output, _clsTls& tls,
                           bool quiet, LogBase& log, SocketParams& sp);
  bool buildXmlDirListing(const std::string& pattern, bool& allowMlsd, std::string& output,
                          _clsTls& tls, bool quiet, LogBase& log, SocketParams& sp);
  bool fetchNlstXml(const std::string& pattern, std::string& output, _clsTls& tls, bool quiet,
                    LogBase& log, SocketParams& sp);
  void parseListingText(const std::string& cmd, const std::string& text, bool quiet, LogBase& log);
  // The type probe of an entry whose type the listing did not tell.
  void probeType(size_t index, bool quiet, SocketParams& sp, LogBase& log);
  int numDirEntries() const { return static_cast<int>(m_dir.entries.size()); }
  const ftp::FtpEntry* entry(int index) const {
    return index >= 0 && index < numDirEntries() ? &m_dir.entries[size_t(index)] : nullptr;
  }
  ftp::FtpEntry* entryRw(int index) {
    return index >= 0 && index < numDirEntries() ? &m_dir.entries[size_t(index)] : nullptr;
  }
  bool getIsDirectory(int index, SocketParams& sp, LogBase& log);
  int findDirEntryIndex(const std::string& name) const { return m_dir.find(name); }
  int findFileIndex(const std::string& name, bool caseSensitive) const {
    return m_dir.findFile(name, caseSensitive);
  }
  int64_t getSizeByName(const std::string& name) const;
  void setListPattern(const std::string& p);
  void resetListPattern(const std::string& p);
  std::string listPattern();
  bool isDirCacheFresh() const { return m_dirCacheFresh; }
  void clearDirCache() { m_dirCacheFresh = false; }

  // ---- state ----
  Socket2* controlSocket() const { return m_controlSocket; }
  // Whether the control connection is up, safe while another thread's method
  // runs: the socket is held by a reference of its own for the check.
  bool controlSocketAlive();
  std::string passwordText(LogBase& log);
  void setPassword(const char* utf8, LogBase& log);

  DataBuffer m_passwordKey;
  std::atomic<bool> m_passive{true};
  bool m_modeZActive = false;
  std::atomic<bool> m_binaryWanted{true};
  bool m_typeIsBinary = false;
  bool m_quirkNoSizeInfo = false;
  bool m_quirkSkipTypeI = false;
  std::atomic<bool> m_ssl{false};
  std::atomic<int> m_port{21};
  std::string m_hostname;
  bool m_quirkProFtpd = false;
  std::shared_ptr<TlsSessionData> m_tlsSession;
  int64_t m_restartOffset = 0;
  int64_t m_nextDownloadStart = 0;
  bool m_nextDownloadStartSet = false;
  bool m_indirectControl = false;
  std::string m_indirectDestIp;
  std::atomic<bool> m_useEpsv{false};
  bool m_useEpsvSetByUser = false;
  std::string m_forcePortIpAddress;
  bool m_bindToForcedIp = false;
  std::atomic<uint32_t> m_allocateSize{0};
  std::string m_username = "anonymous";
  vnSecureString m_password;
  std::string m_account;
  std::atomic<bool> m_connectVerified{false};
  std::atomic<bool> m_loginVerified{false};
  int m_mdtmSetMethod = 0;
  bool m_listLocalFilter = false;
  std::atomic<bool> m_keepSessionLog{false};
  bool m_controlIsExplicitTls = false;
  bool m_persistDataListenSocket = false;
  ftp::DirListing m_dir;
  std::string m_rawDirListing;
  Socket2* m_controlSocket = nullptr;
  Socket2* m_dataListenSocket = nullptr;
  std::atomic<int64_t> m_progressMonSize{0};
  std::atomic<uint32_t> m_idleTimeoutMs{60000};
  std::atomic<uint32_t> m_readTimeoutMs{60000};
  int m_listFormat = 0;
  PerformanceMon m_downloadPerf{2};
  PerformanceMon m_uploadPerf{1};
  uint32_t m_dataConnCount = 0;
  const char* m_notConnectedMsg = "Not connected.";
  uint32_t m_lastActivityTick = 0;
  uint32_t m_noopCount = 0;
  std::atomic<bool> m_largeFileMeasures{false};
  std::string m_systReply;
  std::string m_featReply;
  std::string m_greeting;
  bool m_microsoftTlsWorkaround = false;
  bool m_featRestStream = false, m_featMdtm = false, m_featMlst = false, m_featMlsd = false,
       m_featXcrc = false, m_featMfmt = false, m_featSize = false, m_featUtf8 = false;
  std::atomic<bool> m_featModeZ{false};
  std::atomic<int> m_activePortRangeStart{0};
  std::atomic<int> m_activePortRangeEnd{0};
  std::atomic<bool> m_partialTransfer{false};
  std::atomic<bool> m_autoSyst{true}, m_autoFeat{true}, m_autoOptsUtf8{true};
  std::atomic<bool> m_autoSetUseEpsv{false}, m_autoXcrc{false};
  std::atomic<bool> m_restartNext{false};
  std::atomic<int> m_crlfMode{0};
  std::atomic<bool> m_passiveUseHostAddr{true};
  bool m_dirCacheFresh = false;
  std::atomic<bool> m_authTls{false}, m_authSsl{false};
  std::atomic<bool> m_preferNlst{false};
  std::string m_dirListingCharset = "ansi";
  std::string m_commandCharset = "ansi";
  std::string m_dataProtection = "control";
  bool m_pbszSent = false;
  uint32_t m_sendChunkSize = 65536;
  std::atomic<uint32_t> m_uploadRate{0}, m_downloadRate{0};
  std::atomic<uint64_t> m_bytesSent{0};
  std::atomic<uint64_t> m_bytesReceived{0};
  int64_t m_knownRemoteSize = -1;
  int m_lastRetrStatus = 0;
  std::string m_lastRetrReply;
  int m_lastStatusCode = 0;
  _tsStringBuffer m_lastReply;
  _tsStringBuffer m_listPattern;
  _tsStringBuffer m_sessionLog;
  // The last data transfer was refused in clear because TLS was asked.
  bool m_dataTlsRefused = false;
  // The address the control connection reached (for PASV checks and "control").
  std::string m_controlPeerIp;
  // Set while DetermineSettings or the like runs shorter waits.
  bool m_lastUploadTlsAbort = false;
  // The length of the local root a tree download works under: directories
  // below it are made without following links.
  size_t m_localTrustedPrefix = 0;
  std::shared_ptr<TreeFolders> m_localFolders;  // the tree download's folders entered
  // Set while a tree download runs: its files take their names together at
  // its end (fileio/staged_files.h).
  StagedFiles* m_treeFiles = nullptr;
  // The modification time (Unix seconds, a listing's) the next downloaded
  // file gets before it takes its name; -1: none.
  int64_t m_nextLocalTime = -1;
  // What the next tree file is written from (the node that stood at its
  // name when the call began, fileio/tree_start.h); null: the open looks.
  const TargetStart* m_nextLocalStart = nullptr;

 private:
  void setControlSocket(Socket2* s);
  // Logs a reply, or the start of one longer than kLoggedReplyBytes.
  static void logReplyText(const char* name, const std::string& reply, LogBase& log);
  std::mutex m_socketPtrLock;
  bool connectControl(_clsTls& tls, const std::string& host, int port, SocketParams& sp,
                      LogBase& log);
  void releaseControl();
  void closeGreetedControl();
  void closeListenSocket(const char* info, bool quiet, LogBase& log);
  bool receiveToOutput(Socket2* data, _vnOutput& out, int64_t expected, bool toClose,
                       SocketParams& sp, LogBase& log, bool& outputFailed, DataBuffer* direct);
  bool receiveDirect(Socket2* data, DataBuffer& target, int64_t expected, bool toClose,
                     SocketParams& sp, LogBase& log);
  bool readFinalAfterTransfer(uint32_t closeMs, int& status, std::string& reply, SocketParams& sp,
                              LogBase& log);
  bool captureControlSession();
};

}  // namespace varnok
