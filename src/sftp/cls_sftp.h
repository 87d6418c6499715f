// The SFTP client behind the Python type SFtp: an SSH connection of its
// own carrying one "sftp" subsystem channel, remote files by handle and by
// name, directory listings, pipelined downloads and windowed uploads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "net/tcp_settings.h"
#include "sftp/sftp_session.h"
#include "sftp/sftp_wire.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_login_members.h"

namespace varnok {

// Declares a client that owns one SSH connection, the SFTP channel on it and the settings used to
// build both. Calls build on each other: connect, log in, InitializeSftp, then work on files by
// handle or by path. Callers hold handles as hex text, which is turned into the server's bytes for
// the wire. Connection settings are kept apart from the connection, so they can be set first and
// serve again for the next one. What was learned about a failure stays in members that outlive the
// connection.
class TreeFolders;

class SshTransport;

class ClsBinData;
class StagedFiles;
struct TargetStart;
class LocalTarget;
class ClsDateTime;
class ClsSecureString;
class ClsSFtpDir;
class ClsSsh;
class ClsSshKey;
class ClsStringBuilder;
class ClsTask;

// The connection settings (proxies, local address, socket buffers,
// bandwidth limits) come from the TCP mix-in.
class ClsSFtp : public _clsTcp, public SshLoginMembers<ClsSFtp> {
 public:
  static ClsSFtp* createNewCls();
  ClsSFtp();
  ~ClsSFtp() override;

  // ---- session ----
  bool Connect(XString& hostname, int port);
  bool ConnectThroughSsh(ClsSsh* ssh, XString& hostname, int port);
  // AuthenticatePw, AuthenticatePk, AuthenticatePwPk, AuthenticateSecPw and
  // AuthenticateSecPwPk come from SshLoginMembers.
  bool InitializeSftp();
  void Disconnect();
  bool SendIgnore();
  void ClearCache();
  void ClearSessionLog();
  void ClearAccumulateBuffer();
  bool Eof(XString& handle);
  bool LastReadFailed(XString& handle);
  int LastReadNumBytes(XString& handle);
  // Works on decimal text, for callers without 64-bit integers; the result can serve as the offset
  // of the methods ending in 64s.
  bool Add64(XString& a, XString& b, XString& out);
  ClsSFtp* LoadTaskCaller(ClsTask* task);

  // ---- remote files and directories ----
  bool CloseHandle(XString& handle);
  bool CreateDir(XString& path);
  bool RemoveDir(XString& path);
  bool RemoveFile(XString& path);
  bool RenameFileOrDir(XString& oldPath, XString& newPath);
  bool SymLink(XString& oldPath, XString& newPath);
  bool HardLink(XString& oldPath, XString& newPath);
  bool Fsync(XString& handle);
  bool ReadLink(XString& path, XString& out);
  bool RealPath(XString& originalPath, XString& composePath, XString& out);
  int FileExists(XString& path, bool followLinks);
  // followLinks chooses between the attributes of a link's target and those of the link itself. It
  // has no bearing on a handle, which already stands for an open file.
  int GetFileSize32(XString& pathOrHandle, bool followLinks, bool isHandle);
  int64_t GetFileSize64(XString& pathOrHandle, bool followLinks, bool isHandle);
  bool GetFileSizeStr(XString& pathOrHandle, bool followLinks, bool isHandle, XString& out);
  int GetFilePermissions(XString& pathOrHandle, bool followLinks, bool isHandle);
  bool GetFileOwner(XString& pathOrHandle, bool followLinks, bool isHandle, XString& out);
  bool GetFileGroup(XString& pathOrHandle, bool followLinks, bool isHandle, XString& out);
  bool GetFileCreateTimeStr(XString& pathOrHandle, bool followLinks, bool isHandle, XString& out);
  bool GetFileLastAccessStr(XString& pathOrHandle, bool followLinks, bool isHandle, XString& out);
  bool GetFileLastModifiedStr(XString& pathOrHandle, bool followLinks, bool isHandle, XString& out);
  ClsDateTime* GetFileCreateDt(XString& pathOrHandle, bool followLinks, bool isHandle);
  ClsDateTime* GetFileLastAccessDt(XString& pathOrHandle, bool followLinks, bool isHandle);
  ClsDateTime* GetFileLastModifiedDt(XString& pathOrHandle, bool followLinks, bool isHandle);
  bool SetPermissions(XString& pathOrHandle, bool isHandle, int permissions);
  bool SetOwnerAndGroup(XString& pathOrHandle, bool isHandle, XString& owner, XString& group);
  bool SetCreateDt(XString& pathOrHandle, bool isHandle, ClsDateTime* dt);
  bool SetLastAccessDt(XString& pathOrHandle, bool isHandle, ClsDateTime* dt);
  bool SetLastModifiedDt(XString& pathOrHandle, bool isHandle, ClsDateTime* dt);
  bool SetCreateTimeStr(XString& pathOrHandle, bool isHandle, XString& date);
  bool SetLastAccessTimeStr(XString& pathOrHandle, bool isHandle, XString& date);
  bool SetLastModifiedTimeStr(XString& pathOrHandle, bool isHandle, XString& date);
  bool CopyFileAttr(XString& localPath, XString& remotePathOrHandle, bool isHandle);
  bool OpenDir(XString& path, XString& outHandle);
  ClsSFtpDir* ReadDir(XString& handle);

  // ---- handles, reads and writes ----
  bool OpenFile(XString& remotePath, XString& access, XString& createDisposition,
                XString& outHandle);
  bool ReadFileBytes(XString& handle, int numBytes, DataBuffer& out);
  // The suffix tells how the offset is given: 32 as an int, 64 as a 64-bit integer, 64s as text.
  // The form without a suffix takes no offset.
  bool ReadFileBytes32(XString& handle, int offset, int numBytes, DataBuffer& out);
  bool ReadFileBytes64(XString& handle, int64_t offset, int numBytes, DataBuffer& out);
  bool ReadFileBytes64s(XString& handle, XString& offset, int numBytes, DataBuffer& out);
  bool ReadFileBd(XString& handle, int numBytes, ClsBinData* bd);
  bool ReadFileText(XString& handle, int numBytes, XString& charset, XString& out);
  bool ReadFileText32(XString& handle, int offset, int numBytes, XString& charset, XString& out);
  bool ReadFileText64(XString& handle, int64_t offset, int numBytes, XString& charset,
                      XString& out);
  bool ReadFileText64s(XString& handle, XString& offset, int numBytes, XString& charset,
                       XString& out);
  int AccumulateBytes(XString& handle, int maxBytes);
  bool WriteFileBytes(XString& handle, DataBuffer& data);
  bool WriteFileBytes32(XString& handle, int offset, DataBuffer& data);
  bool WriteFileBytes64(XString& handle, int64_t offset, DataBuffer& data);
  bool WriteFileBytes64s(XString& handle, XString& offset, DataBuffer& data);
  bool WriteFileBd(XString& handle, ClsBinData* bd);
  bool WriteFileText(XString& handle, XString& charset, XString& text);
  bool WriteFileText32(XString& handle, int offset, XString& charset, XString& text);
  bool WriteFileText64(XString& handle, int64_t offset, XString& charset, XString& text);
  bool WriteFileText64s(XString& handle, XString& offset, XString& charset, XString& text);

  // ---- transfers ----
  bool DownloadFileByName(XString& remotePath, XString& localPath);
  bool ResumeDownloadFileByName(XString& remotePath, XString& localPath);
  bool DownloadFile(XString& handle, XString& localPath);
  bool DownloadBd(XString& remotePath, ClsBinData* bd);
  bool DownloadSb(XString& remotePath, XString& charset, ClsStringBuilder* sb);
  // The remote path comes first for uploads too, although it is the destination. Both parameters
  // have the same type, so swapped arguments compile without a warning.
  bool UploadFileByName(XString& remotePath, XString& localPath);
  bool ResumeUploadFileByName(XString& remotePath, XString& localPath);
  bool UploadFile(XString& handle, XString& localPath);
  // Here the data comes first and the remote path second, the reverse of DownloadBd.
  bool UploadBd(ClsBinData* bd, XString& remotePath);
  bool UploadSb(ClsStringBuilder* sb, XString& remotePath, XString& charset, bool includeBom);
  bool SyncTreeDownload(XString& remoteRoot, XString& localRoot, int mode, bool recurse);
  // Both sync methods take the source root first, so local and remote change places between them.
  bool SyncTreeUpload(XString& localRoot, XString& remoteRoot, int mode, bool recurse);

  // ---- properties ----
  void get_AccumulateBuffer(DataBuffer& out) { out.appendDb(m_accumulate); }
  int get_AuthFailReason() { return m_authFailReason; }
  void get_ClientIdentifier(XString& out) { out.setFromUtf8(m_settings.clientIdent.c_str()); }
  // Stored in the settings only, so a connection that is already open keeps the identification it
  // was made with.
  void put_ClientIdentifier(XString& v) { m_settings.clientIdent = v.getUtf8(); }
  int get_DisconnectCode() { return m_disconnectCode; }
  void get_DisconnectReason(XString& out) { out.setFromUtf8(m_disconnectReason.c_str()); }
  bool get_EnableCache() { return m_enableCache; }
  void put_EnableCache(bool v) { m_enableCache = v; }
  bool get_EnableCompression() { return m_settings.enableCompression; }
  void put_EnableCompression(bool v) { m_settings.enableCompression = v; }
  void get_FilenameCharset(XString& out) { out.setFromUtf8(m_filenameCharset.c_str()); }
  void put_FilenameCharset(XString& v) { m_filenameCharset = v.getUtf8(); }
  void get_ForceCipher(XString& out) { out.setFromUtf8(m_settings.forceCipher.c_str()); }
  void put_ForceCipher(XString& v) { m_settings.forceCipher = v.getUtf8(); }
  bool get_ForceV3() { return m_forceV3; }
  // Read by InitializeSftp when it chooses the version to offer. A later change leaves the version
  // in use as it is.
  void put_ForceV3(bool v) { m_forceV3 = v; }
  void get_HostKeyAlg(XString& out) { out.setFromUtf8(m_hostKeyRsa ? "RSA" : "DSS"); }
  void put_HostKeyAlg(XString& v);
  void get_HostKeyFingerprint(XString& out);
  void put_HostKeyFingerprint(XString& v);
  int get_IdleTimeoutMs() { return int(m_idleTimeoutMs); }
  void put_IdleTimeoutMs(int v);
  bool get_IncludeDotDirs() { return m_includeDotDirs; }
  void put_IncludeDotDirs(bool v) { m_includeDotDirs = v; }
  int get_InitializeFailCode() { return m_initFailCode; }
  void get_InitializeFailReason(XString& out) { out.setFromUtf8(m_initFailReason.c_str()); }
  bool get_IsConnected();
  bool get_KeepSessionLog() { return m_keepSessionLog; }
  // The flag is kept for connections still to be made, and the log object is told directly. Since
  // a live connection shares that object, the change reaches it too.
  void put_KeepSessionLog(bool v) {
    m_keepSessionLog = v;
    m_sessionLog->setKept(v);
  }
  int get_MaxPacketSize() { return int(m_maxPacketSize); }
  void put_MaxPacketSize(int v);
  bool get_PasswordChangeRequested() { return m_pwChange; }
  bool get_PreserveDate() { return m_preserveDate; }
  void put_PreserveDate(bool v) { m_preserveDate = v; }
  int get_ProtocolVersion() { return int(m_version); }
  void get_ReadDirMustMatch(XString& out) { out.setFromUtf8(m_readDirMustMatch.c_str()); }
  void put_ReadDirMustMatch(XString& v) { m_readDirMustMatch = v.getUtf8(); }
  void get_ReadDirMustNotMatch(XString& out) { out.setFromUtf8(m_readDirMustNotMatch.c_str()); }
  void put_ReadDirMustNotMatch(XString& v) { m_readDirMustNotMatch = v.getUtf8(); }
  void get_ServerIdentifier(XString& out) { out.setFromUtf8(m_serverIdent.c_str()); }
  void get_SessionLog(XString& out) { out.setFromUtf8(m_sessionLog->text().c_str()); }
  bool get_SyncCreateAllLocalDirs() { return m_syncCreateAllLocalDirs; }
  void put_SyncCreateAllLocalDirs(bool v) { m_syncCreateAllLocalDirs = v; }
  void get_SyncDirectives(XString& out) { out.setFromUtf8(m_syncDirectives.c_str()); }
  void put_SyncDirectives(XString& v) { m_syncDirectives = v.getUtf8(); }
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
  int get_UploadChunkSize() { return int(m_uploadChunkSize); }
  void put_UploadChunkSize(int v) {
    // A value outside the range is ignored and the previous size stays: 0 or 1000000 leaves the
    // default of 32000. put_MaxPacketSize differs in that it raises small values.
    if (v >= 1 && v <= 999999) m_uploadChunkSize = uint32_t(v);
  }
  bool get_UtcMode() { return m_utcMode; }
  void put_UtcMode(bool v) { m_utcMode = v; }
  // Stops at the largest 32-bit value instead of wrapping: 5000000000 shifted right by 32 is 1, so
  // the result is 4294967295. Counts below 4294967296 come back exactly, and get_XferByteCount64
  // gives the full number.
  unsigned get_XferByteCount() { return m_xferCount >> 32 ? 0xFFFFFFFFu : unsigned(m_xferCount); }
  int64_t get_XferByteCount64() { return int64_t(m_xferCount); }
  // Connection settings that also reach a live connection.
  void put_SoRcvBuf(int v) override;
  void put_SoSndBuf(int v) override;
  void put_TcpNoDelay(bool v) override;
  void put_BandwidthThrottleUp(int v) override;
  void put_BandwidthThrottleDown(int v) override;

  // ---- engine, shared by the files of this class ----
  int version() const { return int(m_version); }

 private:
  friend class SftpTransferTest;
  // The login mix-in is a base class that receives this class as its template argument. Friendship
  // lets it call the private login functions below.
  friend class SshLoginMembers<ClsSFtp>;
  LogBase& loginLog() { return m_log; }
  // method is the name of the public call and becomes the log context, so that one body can serve
  // several logins.
  bool authenticatePassword(const char* method, const std::string& login,
                            const std::string& password);
  // password is a pointer so that null, a login by key alone, can be told from an empty password.
  bool authenticateKey(const char* method, const std::string& login, ClsSshKey* key,
                       const std::string* password);
  bool refuseLogin(const char* method);
  // Session.
  bool readyCheck();
  // The members whose result is a value, not a success flag (Eof, FileExists,
  // GetFileSize64, ReadFileBd...), leave LastMethodSuccess alone when they
  // succeed and clear it when they fail: unconnected, a bad handle, a failed fetch.
  template <class T>
  T failedValue(T value) {
    m_lastMethodSuccess = false;
    return value;
  }
  void dropConnection();
  // Also the first step of a new connect, which clears whatever an earlier connection left behind.
  void releaseClient();
  void cacheAttrs(std::string key, const SFtpFileAttr& a);
  bool connectWithFallbacks(SshTransport* lent, const std::string& host, int port);
  bool authDone(bool ok);
  bool canAuthenticate();
  // A timeout of 0 is replaced by 21600000 ms, that is 6 * 60 * 60 * 1000 or six hours, so waits
  // stay bounded. get_IdleTimeoutMs still reports the 0.
  uint32_t idleMs() const { return m_idleTimeoutMs ? m_idleTimeoutMs : 21600000u; }
  void failNotConnected(const char* what);
  // Packets.
  bool sendPacket(SocketParams& sp, uint8_t type, const std::string& body, uint32_t& id);
  // Hands over the next packet whatever it is. InitializeSftp needs this for the VERSION reply,
  // which has no request id to match.
  bool readPacket(SocketParams& sp, std::string& pkt);
  // Sends one request and waits for its reply, where sendPacket returns the id and leaves finding
  // the reply to the caller.
  bool request(SocketParams& sp, uint8_t type, const std::string& body, std::string& reply,
               uint8_t& replyType);
  // For requests answered by a bare status; the result is true only when that status is OK.
  bool statusRequest(SocketParams& sp, const char* name, uint8_t type, const std::string& body,
                     bool quiet = false);
  bool replyStatus(const std::string& reply, uint32_t& code, std::string& msg);
  void logStatus(const char* requestName, const std::string& reply);
  void handleReadFailure();
  std::string pathBytes(XString& path);
  std::string pathBytes(const std::string& utf8);
  std::string nameToUtf8(std::string_view wire);
  // Static, unlike the path functions: a handle is opaque bytes chosen by the server, so no
  // charset applies to it.
  static bool handleBytes(XString& handle, std::string& out);
  static std::string handleHex(std::string_view bytes);
  // Files.
  bool openInner(SocketParams& sp, const std::string& wirePath, uint32_t access,
                 uint32_t disposition, const SFtpFileAttr* attrs, std::string& handleHexOut,
                 uint32_t& statusCode);
  bool closeHandleInner(SocketParams& sp, const std::string& hex, bool quiet);
  bool fetchAttrs(SocketParams& sp, XString& pathOrHandle, bool followLinks, bool isHandle,
                  SFtpFileAttr& a, bool quiet = false);
  // code hands the server's status back, so that a caller can tell one kind of refusal from
  // another.
  bool statPath(SocketParams& sp, const std::string& wirePath, bool followLinks, SFtpFileAttr& a,
                uint32_t& code, bool quiet);
  // STAT, LSTAT or FSTAT: a STATUS reply's code in code, logged when asked.
  bool attrRequest(SocketParams& sp, uint8_t type, const std::string& body, SFtpFileAttr& a,
                   uint32_t& code, const char* name, const char* badReply, bool logStatusReply);
  bool m_readTimedOut = false;  // the last packet read ran out of time
  bool readFailed(SftpSession::ReadResult r);
  // Version 3 of the protocol carries times as 32-bit seconds, so a 64-bit time may not fit.
  bool v3TimeFits(int64_t t);
  bool setAttrs(SocketParams& sp, XString& pathOrHandle, bool isHandle, const SFtpFileAttr& a);
  // Version 3 sends access and modification time as a pair, so changing one of them there needs
  // the present value of the other.
  bool setTime(SocketParams& sp, XString& pathOrHandle, bool isHandle, int which, int64_t t);
  // Access and modification time in one SETSTAT (no fetch of the other).
  bool setBothTimes(SocketParams& sp, XString& path, int64_t atime, int64_t mtime);
  // Extended requests are told apart by name instead of by a packet type. The reply may be a plain
  // status or an extended reply, hence the type is returned as well.
  bool extendedRequest(SocketParams& sp, const char* name, const std::string& args,
                       std::string& reply, uint8_t& type);
  bool readAt(SocketParams& sp, const std::string& hex, int64_t offset, uint32_t numBytes,
              DataBuffer& out);
  bool writeAt(SocketParams& sp, const std::string& hex, int64_t offset, const uint8_t* p,
               size_t n);
  // Reads [offset, offset+count) (count < 0: to the end) with pipelined
  // requests; sink gets every piece in order. eof set when the file ended.
  bool pipelinedRead(SocketParams& sp, const std::string& handle, uint64_t offset, int64_t count,
                     const SftpSession::ReadSink& sink, bool& eof);
  // Writes bytes from a source at offset with requests kept in flight.
  bool pipelinedWrite(SocketParams& sp, const std::string& handle, uint64_t offset,
                      const SftpSession::WriteSource& source);
  // times, when given, become the file's access and modification times.
  // With closeHandle the remote handle is closed before the file takes its
  // name: a close that fails (its reply lost) fails the download, and the
  // target stays as it was. `start`: LocalTarget::open's. `opened`: the
  // file opened when the call began (a resume's append), written in place
  // of `localPath` opened now.
  bool downloadToLocal(SocketParams& sp, const std::string& handle, const std::string& localPath,
                       uint64_t startOffset, bool append, const SFtpFileAttr* times = nullptr,
                       bool closeHandle = false, const TargetStart* start = nullptr,
                       LocalTarget* opened = nullptr);
  bool uploadFromLocal(SocketParams& sp, const std::string& handle, const std::string& localPath,
                       uint64_t startOffset);
  // The whole file ends up in one string, so memory use grows with the size of the file.
  bool downloadToMemory(SocketParams& sp, XString& remotePath, std::string& out);
  bool uploadFromMemory(SocketParams& sp, const std::string& data, XString& remotePath);
  // listed: the attributes a directory listing gave, so that no FSTAT is needed.
  // start: a tree download's look at the file's name, made by the run's walk
  // (else the path is looked at now).
  bool downloadByName(SocketParams& sp, XString& remotePath, XString& localPath, bool resume,
                      const SFtpFileAttr* listed = nullptr, const TargetStart* start = nullptr);
  bool uploadByName(SocketParams& sp, XString& remotePath, XString& localPath, bool resume);
  // A server delivers a directory in several replies and marks the end with an EOF status, so one
  // READDIR is not enough for the full list.
  bool readDirAll(SocketParams& sp, const std::string& hex, std::vector<SFtpName>& out);
  bool listRemoteDir(SocketParams& sp, const std::string& utf8Path, std::vector<SFtpName>& out);
  bool syncDownload(SocketParams& sp, const std::string& remote, const std::string& local, int mode,
                    bool recurse);
  bool syncUpload(SocketParams& sp, const std::string& local, const std::string& remote, int mode,
                  bool recurse);
  int64_t parseOffset(XString& text);
  // Null for a handle the session does not know; callers have to test for it.
  SftpLastRead* findHandle(XString& handle);
  bool readMethod(const char* name, XString& handle, int64_t offset, int numBytes, DataBuffer& out);
  bool writeMethod(const char* name, XString& handle, int64_t offset, const uint8_t* p, size_t n);
  bool textBytes(XString& text, XString& charset, DataBuffer& out);
  bool bytesText(const DataBuffer& in, XString& charset, XString& out);
  bool timeText(SocketParams& sp, XString& pathOrHandle, bool followLinks, bool isHandle, int which,
                XString& out);
  ClsDateTime* timeDt(SocketParams& sp, XString& pathOrHandle, bool followLinks, bool isHandle,
                      int which);
  bool waiting(const char* method, const char* reason);

  // Null means there is no connection. A client that is present may still have lost its socket, so
  // the code asks isConnected as well.
  std::unique_ptr<SshClient> m_client;
  // Outlives the client, so one set of settings serves repeated connects.
  SshConnectSettings m_settings;
  // This flag and the next belong to the present connection and are cleared together with it by
  // releaseClient and dropConnection.
  bool m_authenticated = false;
  bool m_initialized = false;
  // Is attached to the client through a plain pointer, so it is reset whenever the client goes.
  // Being declared after m_client, it is also destroyed before it.
  SftpSession m_session;
  // 0 until a version is agreed. It is not cleared on disconnect, so the last agreed version stays
  // readable.
  uint32_t m_version = 0;
  // The extensions the server announced, by name, with their data as raw bytes. Refilled on each
  // successful version exchange; a name sent twice keeps the later data.
  std::map<std::string, std::string> m_extensions;
  // On by default, so version 3 is offered unless the caller turns this off; the offer can then go
  // up to 6.
  bool m_forceV3 = true;
  bool m_utcMode = false;
  // Changed together with the algorithm name in m_settings. When it is false, the connect may fall
  // back to RSA and set it to true.
  bool m_hostKeyRsa = true;
  bool m_includeDotDirs = false;
  // Copied from the client after a login attempt and cleared before the next one.
  bool m_pwChange = false;
  bool m_preserveDate = false;
  // A tree download's files, which take their names together at its end.
  StagedFiles* m_treeFiles = nullptr;
  // While a tree download runs: its local root, below which each file's
  // folder is entered without links (LocalTarget::setRoot).
  std::string m_treeRoot;
  std::shared_ptr<TreeFolders> m_treeFolders;  // the folders below it entered
  uint32_t m_uploadChunkSize = 32000;
  int m_sendAheadMax = 12;
  // 0 after a successful login, 1 when there was no connection or the login was refused locally, 2
  // without a usable private key, 6 when already logged in. Other values come from the client's
  // own attempt.
  int m_authFailReason = 0;
  // Reading the property appends these bytes to the caller's buffer and leaves them here;
  // ClearAccumulateBuffer empties it.
  DataBuffer m_accumulate;
  bool m_enableCache = false;
  static constexpr size_t kAttrCacheSize = 20;
  // Grows to kAttrCacheSize records and is then overwritten in a circle. A write request empties
  // it, since sizes and times may have changed.
  std::vector<std::pair<std::string, SFtpFileAttr>> m_attrCache;
  // The index of the record stored last, not of the next free place.
  size_t m_attrCacheSlot = 0;
  std::string m_syncDirectives;
  std::string m_readDirMustMatch, m_readDirMustNotMatch;
  std::string m_syncMustMatch, m_syncMustNotMatch, m_syncMustMatchDir, m_syncMustNotMatchDir;
  bool m_syncCreateAllLocalDirs = true;
  std::string m_syncedFiles;
  // A copy, so it stays readable after the connection is dropped; Connect clears it before a new
  // attempt.
  std::string m_serverIdent;
  bool m_keepSessionLog = false;
  // Shared with each connection, so the text stays after it is dropped.
  std::shared_ptr<SshSessionLog> m_sessionLog = std::make_shared<SshSessionLog>();
  // Kept as the caller or the server wrote it; pathBytes and nameToUtf8 lower the case of a copy
  // before they use it.
  std::string m_filenameCharset;
  // In milliseconds, so 30 seconds. Code that waits should take the value from idleMs, which
  // handles 0.
  uint32_t m_idleTimeoutMs = 30000;
  // The packet size this side announces when it opens the channel, at least 256 when set through
  // the property.
  uint32_t m_maxPacketSize = 32768;
  // The limit in the other direction, the largest packet the server accepts on the channel. 0
  // until a channel has been opened.
  uint32_t m_serverMaxPacket = 0;
  // Filled when the server refuses the channel, and cleared by a new connect together with the
  // reason.
  int m_initFailCode = 0;
  std::string m_initFailReason;
  // Copied from the client before it is destroyed, so it can be read after the connection has
  // ended.
  int m_disconnectCode = 0;
  std::string m_disconnectReason;
  // 64 bits wide, so transfers beyond 4 GiB are counted in full; only the 32-bit getter cuts the
  // value off.
  uint64_t m_xferCount = 0;
  // The largest value stands for an unknown size, because 0 is a real size, that of an empty file.
  uint64_t m_readSizeHint = UINT64_MAX;  // the size of the file being read, when known
  // The value the caller expects, also copied to m_settings for the connect. The fingerprint of a
  // live connection is asked from the client instead.
  std::string m_hostKeyFingerprint;
};

}  // namespace varnok
