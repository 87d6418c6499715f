// ClsFtp2: the public class of the Python type Ftp2. It owns the FTP engine
// and holds what the engine does not: the FTP-proxy settings, the tree rules,
// a few switches; its connection and TLS settings come from _clsTls and are
// read by the engine whenever it opens a connection.
#pragma once

#include <cstdint>
#include <string>

#include "certs/system_certs.h"
#include "core/relaxed.h"
#include "core/xstring.h"
#include "ftp/ftp2.h"
#include "net/tcp_settings.h"

namespace varnok {

class ClsBinData;
class ClsCert;
class ClsDateTime;
class ClsSecureString;
class ClsStream;
class ClsStringBuilder;
class ClsTask;
class ProgressEvent;
class SocketParams;

// The inline property accessors read or write a field directly, so a new value is what the engine
// finds the next time it reads that field. The transfer methods instead take the object's lock
// through a Frame, check their arguments, build a SocketParams for the call and hand the work to
// m_ftp together with *this. The Frame holds the lock until the method returns, so a long transfer
// keeps other threads waiting at their own framed calls on this object.
class ClsFtp2 : public _clsTls {
 public:
  static constexpr int kClassId = 48;

  ClsFtp2();
  ~ClsFtp2() override;
  static ClsFtp2* createNewCls();
  void resetContent() override;
  // Whether a method's log starts with the full header (off during a diagnostic run); read
  // under the object's lock.
  bool logHeaderOnEntry() const { return m_logHeaderOnEntry; }
  ClsFtp2* LoadTaskCaller(ClsTask* task);

  // ---- properties held by the engine ----
  void get_Account(XString& out) { out.setFromUtf8(m_ftp.m_account.c_str()); }
  void put_Account(XString& v);
  int get_ActivePortRangeEnd() { return m_ftp.m_activePortRangeEnd; }
  void put_ActivePortRangeEnd(int v) { m_ftp.m_activePortRangeEnd = v; }
  int get_ActivePortRangeStart() { return m_ftp.m_activePortRangeStart; }
  void put_ActivePortRangeStart(int v) { m_ftp.m_activePortRangeStart = v; }
  unsigned get_AllocateSize() { return m_ftp.m_allocateSize; }
  void put_AllocateSize(unsigned v) { m_ftp.m_allocateSize = v; }
  bool get_AllowMlsd() { return m_allowMlsd; }
  void put_AllowMlsd(bool b) { m_allowMlsd = b; }
  // Keeps the low 32 bits of the engine's counter: after 4,294,967,301 bytes this returns 5, so a
  // caller that may pass 4 GiB needs the 64-bit form.
  unsigned get_AsyncBytesReceived() { return static_cast<unsigned>(m_ftp.m_bytesReceived); }
  // GetFile and the in-memory and stream downloads set this counter to zero before they start, so
  // it then speaks for the current download. getFile2 leaves it alone.
  int64_t get_AsyncBytesReceived64() { return static_cast<int64_t>(m_ftp.m_bytesReceived.load()); }
  unsigned get_AsyncBytesSent() { return static_cast<unsigned>(m_ftp.m_bytesSent); }
  // The single-file uploads set this counter to zero once per call. LargeFileUpload does so before
  // its first chunk and not between chunks.
  int64_t get_AsyncBytesSent64() { return static_cast<int64_t>(m_ftp.m_bytesSent.load()); }
  bool get_AuthSsl() { return m_ftp.m_authSsl; }
  void put_AuthSsl(bool b) { m_ftp.m_authSsl = b; }
  bool get_AuthTls() { return m_ftp.m_authTls; }
  void put_AuthTls(bool b) { m_ftp.m_authTls = b; }
  bool get_AutoFeat() { return m_ftp.m_autoFeat; }
  void put_AutoFeat(bool b) { m_ftp.m_autoFeat = b; }
  bool get_AutoFix() { return m_autoFix; }
  void put_AutoFix(bool b) { m_autoFix = b; }
  bool get_AutoGetSizeForProgress() { return m_autoGetSizeForProgress; }
  void put_AutoGetSizeForProgress(bool b) { m_autoGetSizeForProgress = b; }
  bool get_AutoOptsUtf8() { return m_ftp.m_autoOptsUtf8; }
  void put_AutoOptsUtf8(bool b) { m_ftp.m_autoOptsUtf8 = b; }
  bool get_AutoSetUseEpsv() { return m_ftp.m_autoSetUseEpsv; }
  void put_AutoSetUseEpsv(bool b) { m_ftp.m_autoSetUseEpsv = b; }
  bool get_AutoSyst() { return m_ftp.m_autoSyst; }
  void put_AutoSyst(bool b) { m_ftp.m_autoSyst = b; }
  bool get_AutoXcrc() { return m_ftp.m_autoXcrc; }
  void put_AutoXcrc(bool b) { m_ftp.m_autoXcrc = b; }
  void get_CommandCharset(XString& out) { out.setFromUtf8(m_ftp.m_commandCharset.c_str()); }
  void put_CommandCharset(XString& v);
  bool get_ConnectVerified() { return m_ftp.m_connectVerified; }
  int get_CrlfMode() { return m_ftp.m_crlfMode; }
  // Accepts 0 to 3. Anything else stores 0 and drops the previous setting: with 2 in force,
  // putting 4 or -1 leaves 0, not 2. Port and ProxyMethod differ, as they ignore a refused value
  // and keep the old one.
  void put_CrlfMode(int v) { m_ftp.m_crlfMode = (v >= 0 && v <= 3) ? v : 0; }
  void get_DataProtection(XString& out) { out.setFromUtf8(m_ftp.m_dataProtection.c_str()); }
  void put_DataProtection(XString& v);
  void get_DirListingCharset(XString& out) { out.setFromUtf8(m_ftp.m_dirListingCharset.c_str()); }
  void put_DirListingCharset(XString& v) { m_ftp.m_dirListingCharset = v.getUtf8(); }
  int get_DownloadTransferRate() { return static_cast<int>(m_ftp.m_downloadRate.load()); }
  void get_ForcePortIpAddress(XString& out) { out.setFromUtf8(m_ftp.m_forcePortIpAddress.c_str()); }
  void put_ForcePortIpAddress(XString& v);
  // Appends instead of replacing, unlike the getters built on setFromUtf8, so out should come in
  // empty. The greeting is passed with its byte count and taken as ANSI, not as UTF-8.
  void get_Greeting(XString& out) {
    out.appendAnsiN(m_ftp.m_greeting.data(), uint32_t(m_ftp.m_greeting.size()));
  }
  bool get_HasModeZ() { return m_ftp.m_featModeZ; }
  void get_Hostname(XString& out) { out.setFromUtf8(m_ftp.m_hostname.c_str()); }
  void put_Hostname(XString& v);
  int get_IdleTimeoutMs() { return static_cast<int>(m_ftp.m_idleTimeoutMs.load()); }
  void put_IdleTimeoutMs(int v) { m_ftp.m_idleTimeoutMs = static_cast<uint32_t>(v); }
  bool get_IsConnected();
  bool get_KeepSessionLog() { return m_ftp.m_keepSessionLog; }
  void put_KeepSessionLog(bool b) { m_ftp.m_keepSessionLog = b; }
  bool get_LargeFileMeasures() { return m_ftp.m_largeFileMeasures; }
  void put_LargeFileMeasures(bool b) { m_ftp.m_largeFileMeasures = b; }
  void get_LastReply(XString& out);
  void get_ListPattern(XString& out) { out.setFromUtf8(m_ftp.listPattern().c_str()); }
  void put_ListPattern(XString& v) { m_ftp.setListPattern(v.getUtf8()); }
  bool get_LoginVerified() { return m_ftp.m_loginVerified; }
  int get_NumFilesAndDirs();
  bool get_PartialTransfer() { return m_ftp.m_partialTransfer; }
  bool get_Passive() { return m_ftp.m_passive; }
  void put_Passive(bool b) { m_ftp.m_passive = b; }
  bool get_PassiveUseHostAddr() { return m_ftp.m_passiveUseHostAddr; }
  void put_PassiveUseHostAddr(bool b) { m_ftp.m_passiveUseHostAddr = b; }
  void get_Password(XString& out);
  void put_Password(XString& v);
  int get_Port() { return m_ftp.m_port; }
  // Zero means no change: with 2121 set, putting 0 still leaves 2121, so an unset value passed
  // through does not wipe the port.
  void put_Port(int v) {
    if (v != 0) m_ftp.m_port = v;
  }
  bool get_PreferNlst() { return m_ftp.m_preferNlst; }
  void put_PreferNlst(bool b) { m_ftp.m_preferNlst = b; }
  int get_ProgressMonSize();
  // Both setters fill the same 64-bit field. With AutoGetSizeForProgress on, a download overwrites
  // it with the size the server reports, so a value put here lasts just until then.
  void put_ProgressMonSize(int v) { m_ftp.m_progressMonSize = v; }
  int64_t get_ProgressMonSize64() { return m_ftp.m_progressMonSize; }
  void put_ProgressMonSize64(int64_t v) { m_ftp.m_progressMonSize = v; }
  void get_ProxyHostname(XString& out) { out.setFromUtf8(m_proxyHostname.c_str()); }
  void put_ProxyHostname(XString& v);
  int get_ProxyMethod() { return m_proxyMethod; }
  // A negative value is ignored: after 3, putting -1 still reads 3. Zero, the default, is
  // accepted.
  void put_ProxyMethod(int v) {
    if (v >= 0) m_proxyMethod = v;
  }
  void get_ProxyPassword(XString& out);
  void put_ProxyPassword(XString& v);
  int get_ProxyPort() { return m_proxyPort; }
  void put_ProxyPort(int v) { m_proxyPort = v; }
  void get_ProxyUsername(XString& out) { out.setFromUtf8(m_proxyUsername.c_str()); }
  void put_ProxyUsername(XString& v) { m_proxyUsername = v.getUtf8(); }
  // The engine keeps milliseconds and the division drops the rest, so 1500 ms set in the engine
  // reads as 1.
  int get_ReadTimeout() { return static_cast<int>(m_ftp.m_readTimeoutMs.load() / 1000); }
  // The cast comes before the multiplication, so the product is worked out in 32-bit unsigned: 30
  // becomes 30000. The largest number of seconds that fits is 4,294,967.
  void put_ReadTimeout(int secs) { m_ftp.m_readTimeoutMs = static_cast<uint32_t>(secs) * 1000; }
  // LargeFileUpload resumes when this is set; GetFile and downloadToOutputCls leave out the
  // automatic size query for it.
  bool get_RestartNext() { return m_ftp.m_restartNext; }
  void put_RestartNext(bool b) { m_ftp.m_restartNext = b; }
  void get_SessionLog(XString& out);
  bool get_Ssl() { return m_ftp.m_ssl; }
  void put_Ssl(bool b) { m_ftp.m_ssl = b; }
  bool get_SslServerCertVerified();
  bool get_SyncCreateAllLocalDirs() { return m_syncCreateAllLocalDirs; }
  void put_SyncCreateAllLocalDirs(bool b) { m_syncCreateAllLocalDirs = b; }
  void get_SyncedFiles(XString& out);
  void put_SyncedFiles(XString& v) { m_syncedFiles = v.getUtf8(); }
  void get_SyncMustMatch(XString& out) { out.setFromUtf8(m_syncMustMatch.c_str()); }
  void put_SyncMustMatch(XString& v) { m_syncMustMatch = v.getUtf8(); }
  void get_SyncMustMatchDir(XString& out) { out.setFromUtf8(m_syncMustMatchDir.c_str()); }
  void put_SyncMustMatchDir(XString& v) { m_syncMustMatchDir = v.getUtf8(); }
  void get_SyncMustNotMatch(XString& out) { out.setFromUtf8(m_syncMustNotMatch.c_str()); }
  void put_SyncMustNotMatch(XString& v) { m_syncMustNotMatch = v.getUtf8(); }
  void get_SyncMustNotMatchDir(XString& out) { out.setFromUtf8(m_syncMustNotMatchDir.c_str()); }
  void put_SyncMustNotMatchDir(XString& v) { m_syncMustNotMatchDir = v.getUtf8(); }
  void get_SyncPreview(XString& out) { out.setFromUtf8(m_syncPreview.c_str()); }
  int get_UploadTransferRate() { return static_cast<int>(m_ftp.m_uploadRate.load()); }
  bool get_UseEpsv() { return m_ftp.m_useEpsv; }
  // Records, besides the value, that the application set it, even when b equals the current value,
  // so an explicit choice can be told from a default. Assigning m_useEpsv alone would lose that.
  void put_UseEpsv(bool b) {
    m_ftp.m_useEpsv = b;
    m_ftp.m_useEpsvSetByUser = true;
  }
  void get_Username(XString& out) { out.setFromUtf8(m_ftp.m_username.c_str()); }
  void put_Username(XString& v);

  // ---- small methods ----
  bool CheckConnection();
  void ClearDirCache();
  void ClearSessionLog();
  bool SetOption(XString& option);
  bool SetPassword(ClsSecureString* password);
  bool SetSecurePassword(ClsSecureString* password);
  void SetSslCertRequirement(XString& name, XString& value);
  bool SetSslClientCert(ClsCert* cert);
  bool SetSslClientCertPem(XString& pemOrPath, XString& password);
  bool SetSslClientCertPfx(XString& pfxPath, XString& password);

  // ---- connection and remote commands ----
  bool Connect(ProgressEvent* ev);
  bool ConnectOnly(ProgressEvent* ev);
  bool LoginAfterConnectOnly(ProgressEvent* ev);
  bool Disconnect(ProgressEvent* ev);
  bool SendCommand(XString& command, XString& out, ProgressEvent* ev);
  bool Quote(XString& command, ProgressEvent* ev);
  bool Site(XString& params, ProgressEvent* ev);
  bool Syst(XString& out, ProgressEvent* ev);
  bool Feat(XString& out, ProgressEvent* ev);
  bool Stat(XString& out, ProgressEvent* ev);
  bool Noop(ProgressEvent* ev);
  bool ClearControlChannel(ProgressEvent* ev);
  bool ConvertToTls(ProgressEvent* ev);
  bool GetCurrentRemoteDir(XString& out, ProgressEvent* ev);
  bool ChangeRemoteDir(XString& dir, ProgressEvent* ev);
  bool CreateRemoteDir(XString& dir, ProgressEvent* ev);
  bool RemoveRemoteDir(XString& dir, ProgressEvent* ev);
  bool DeleteRemoteFile(XString& filename, ProgressEvent* ev);
  bool RenameRemoteFile(XString& existing, XString& newName, ProgressEvent* ev);
  bool SetTypeBinary(ProgressEvent* ev);
  bool SetTypeAscii(ProgressEvent* ev);
  bool SetModeZ(ProgressEvent* ev);
  bool NlstXml(XString& pattern, XString& out, ProgressEvent* ev);
  bool GetXmlDirListing(XString& pattern, XString& out, ProgressEvent* ev);
  bool GetTextDirListing(XString& pattern, XString& out, ProgressEvent* ev);
  ClsCert* GetSslServerCert();

  // ---- remote file information ----
  bool GetFilename(int index, XString& out);
  bool GetIsDirectory(int index);
  bool GetIsSymbolicLink(int index);
  int GetSize(int index);
  int64_t GetSize64(int index);
  bool GetSizeStr(int index, XString& out);
  bool GetPermType(int index, XString& out);
  bool GetPermissions(int index, XString& out);
  bool GetOwner(int index, XString& out);
  bool GetGroup(int index, XString& out);
  ClsDateTime* GetCreateDt(int index);
  bool GetCreateTimeStr(int index, XString& out);
  ClsDateTime* GetLastModDt(int index);
  bool GetLastModifiedTimeStr(int index, XString& out);
  int GetDirCount(ProgressEvent* ev);
  int GetSizeByName(XString& name, ProgressEvent* ev);
  int64_t GetSizeByName64(XString& name, ProgressEvent* ev);
  bool GetSizeStrByName(XString& name, XString& out, ProgressEvent* ev);
  ClsDateTime* GetCreateDtByName(XString& name, ProgressEvent* ev);
  bool GetCreateTimeByNameStr(XString& name, XString& out, ProgressEvent* ev);
  ClsDateTime* GetLastModDtByName(XString& name, ProgressEvent* ev);
  bool GetLastModifiedTimeByNameStr(XString& name, XString& out, ProgressEvent* ev);
  bool SetRemoteFileDt(ClsDateTime* date, XString& name, ProgressEvent* ev);
  bool SetRemoteFileDateTimeStr(XString& dateText, XString& name, ProgressEvent* ev);
  void SetOldestDateStr(XString& dateText);

  // ---- single-file transfers ----
  bool PutFile(XString& localPath, XString& remotePath, ProgressEvent* ev);
  bool AppendFile(XString& localPath, XString& remotePath, ProgressEvent* ev);
  // chunkSize is in bytes and must be above zero. It is also the size of the two buffers the call
  // allocates, so it sets the memory use as well as the number of transfers.
  bool LargeFileUpload(XString& localPath, XString& remotePath, int chunkSize, ProgressEvent* ev);
  bool PutFileFromBinaryData(XString& remotePath, DataBuffer& data, ProgressEvent* ev);
  bool PutFileBd(ClsBinData* bd, XString& remotePath, ProgressEvent* ev);
  // An empty charset means UTF-8. A charset the text cannot be converted to fails the call, while
  // PutFileFromTextData and AppendFileFromTextData fall back to UTF-8.
  bool PutFileSb(ClsStringBuilder* sb, XString& charset, bool includeBom, XString& remotePath,
                 ProgressEvent* ev);
  bool PutFileFromTextData(XString& remotePath, XString& text, XString& charset, ProgressEvent* ev);
  bool AppendFileFromBinaryData(XString& remotePath, DataBuffer& data, ProgressEvent* ev);
  bool AppendFileFromTextData(XString& remotePath, XString& text, XString& charset,
                              ProgressEvent* ev);
  bool GetFile(XString& remotePath, XString& localPath, ProgressEvent* ev);
  bool GetRemoteFileBinaryData(XString& remotePath, DataBuffer& out, ProgressEvent* ev);
  bool GetFileBd(XString& remotePath, ClsBinData* bd, ProgressEvent* ev);
  bool GetFileSb(XString& remotePath, XString& charset, ClsStringBuilder* sb, ProgressEvent* ev);
  bool GetFileToStream(XString& remotePath, ClsStream* stream, ProgressEvent* ev);
  bool GetRemoteFileTextData(XString& remotePath, XString& out, ProgressEvent* ev);
  bool GetRemoteFileTextC(XString& remotePath, XString& charset, XString& out, ProgressEvent* ev);

  // ---- trees, plans, diagnostics ----
  bool PutTree(XString& localDir, ProgressEvent* ev);
  bool SyncRemoteTree(XString& localDir, int mode, ProgressEvent* ev);
  bool SyncRemoteTree2(XString& localDir, int mode, bool descend, bool previewOnly,
                       ProgressEvent* ev);
  int MPutFiles(XString& pattern, ProgressEvent* ev);
  bool CreatePlan(XString& localDir, XString& out, ProgressEvent* ev);
  bool PutPlan(XString& plan, XString& alreadyDonePath, ProgressEvent* ev);
  bool DownloadTree(XString& localRoot, ProgressEvent* ev);
  bool SyncLocalTree(XString& localRoot, int mode, ProgressEvent* ev);
  bool SyncLocalDir(XString& localRoot, int mode, ProgressEvent* ev);
  bool SyncDeleteRemote(XString& localRoot, ProgressEvent* ev);
  bool DirTreeXml(XString& out, ProgressEvent* ev);
  bool DeleteTree(ProgressEvent* ev);
  int DeleteMatching(XString& pattern, ProgressEvent* ev);
  int MGetFiles(XString& pattern, XString& localDir, ProgressEvent* ev);
  int DetermineProxyMethod(ProgressEvent* ev);
  bool DetermineSettings(XString& out, ProgressEvent* ev);

  // Hands out the engine itself, not a copy, and takes no lock. The reference is good only as long
  // as this object lives, and work done through it is not covered by a Frame unless the caller
  // holds one.
  _vnFtp2& engine() { return m_ftp; }

 private:
  // The method frame: the full header, or a nested context while the
  // diagnostics run their trials.
  void logTimeouts();
  // True (with the reason logged) when a path holds CR, LF or NUL.
  bool refuseBadPath(XString& path);
  // The transfers call this before they reach the engine's transfer operation, uploads and
  // downloads alike. A new transfer method has to do the same to act like the rest.
  void forcePassiveForHttpProxy(LogBase& log);
  void logProgressMonitoring(LogBase& log);
  void ftpServerInfo(LogBase& log);
  void applyAutoFix(LogBase& log);
  bool connectAndLogin(const char* logName, bool connect, bool login);
  bool connectAndLoginInner(bool connect, bool login, SocketParams& sp);
  bool argsClean(std::initializer_list<XString*> args);
  // One remote path through one engine command: checked, run, the outcome logged.
  using PathOp = bool (_vnFtp2::*)(const std::string&, bool, SocketParams&, LogBase&);
  // An engine method fits op only when its parameters and result match PathOp; one that needs
  // other arguments cannot go through here.
  bool pathCommand(XString& path, PathOp op);
  bool passwordFrom(XString& password);
  bool listingReady(SocketParams& sp);
  int getDirCount(bool quiet, SocketParams& sp);
  // A negative result means no size was obtained. Whether that matters is read from sp: the
  // downloads go on when sp has no error and give up when it has one.
  int64_t getSize64ByName(const std::string& name, SocketParams& sp);
  // `restart`: RestartNext as the call began (no size is asked then).
  bool autoGetSizeForProgress(const std::string& remote, SocketParams& sp, bool restart);
  // Expects the caller to hold a Frame, as it takes none itself. presize is the same buffer that
  // out writes to, or null when the output is not a buffer, as with a stream.
  bool downloadToOutputCls(const std::string& remote, _vnOutput& out, DataBuffer* presize,
                           SocketParams& sp);
  bool timeAt(int index, bool create, VarnokSysTime& out);
  bool timeByName(const std::string& name, bool create, VarnokSysTime& out, SocketParams& sp);
  // An entry's time for the time members: the listing fetched, the failure logged.
  bool listedTime(int index, bool create, VarnokSysTime& out);
  // A named entry's time for the ByName members: the name logged and checked first.
  bool namedTime(XString& name, bool create, bool logCharset, VarnokSysTime& out);
  // Shared body of the in-memory uploads. append adds to the remote file instead of replacing it,
  // fullHeader forces the full log header, trim trims the remote path, and checkEmpty refuses a
  // path that is then empty. The four flags go by position, so a call with two of them swapped
  // still compiles: PutFileBd passes false, true, true, true.
  bool uploadBytes(const char* method, XString& remotePath, const DataBuffer& data, bool append,
                   bool fullHeader, bool trim, bool checkEmpty);
  // bytes is set to zero on entry, but skip is only ever set to true, so the caller has to clear
  // it before each file. False with skip set means this one file was passed over; false without it
  // is a plain failure.
  bool getFile2(const std::string& remote, const std::string& local, bool quiet, SocketParams& sp,
                int64_t& bytes, bool& skip);
  bool putTree2(const std::string& localRoot, std::string* plan, int mode, bool preview,
                bool recurse);
  bool downloadDir(const std::string& localRoot, int mode, bool recurse, std::string* xml,
                   SocketParams& sp);
  bool downloadDirFiles(const std::string& localRoot, int mode, bool recurse, std::string* xml,
                        SocketParams& sp);
  bool deleteTreeInner(SocketParams& sp);
  bool syncLocalInner(XString& localRoot, int mode, bool recurse, const char* name);
  bool fileSelected(const std::string& name) const;
  bool dirSelected(const std::string& name) const;
  bool passesOldest(int64_t t) const;

  // Held by value, so the engine is built and destroyed with this object and the accessors above
  // need no null check.
  _vnFtp2 m_ftp;
  SysCertsPtr m_sysCerts = std::make_shared<SystemCerts>();
  DataBuffer m_proxyPasswordKey;
  vnSecureString m_proxyPassword;
  // The switches whose accessors take no Frame are Relaxed, so one can be read or put while a
  // transfer on another thread holds the object's lock.
  Relaxed<bool> m_autoFix{true};
  Relaxed<bool> m_allowMlsd{true};
  std::string m_syncedFiles;
  // Off by default, so a download sends no extra size query unless the application asks for it.
  Relaxed<bool> m_autoGetSizeForProgress{false};
  std::string m_syncPreview;
  int64_t m_oldestDate = 0;  // Unix seconds; 0 means none
  Relaxed<int> m_proxyMethod{0};
  Relaxed<int> m_proxyPort{21};
  std::string m_proxyHostname;
  std::string m_proxyUsername;
  std::string m_syncMustMatch, m_syncMustNotMatch, m_syncMustMatchDir, m_syncMustNotMatchDir;
  // getFile2 hands openLocalFile the negation of this, so the default true arrives there as false,
  // the value GetFile passes outright.
  Relaxed<bool> m_syncCreateAllLocalDirs{true};
  // A plain bool where its neighbours are Relaxed: it is read under the object's lock, and code
  // that changes it must hold that lock too.
  bool m_logHeaderOnEntry = true;
};

}  // namespace varnok
