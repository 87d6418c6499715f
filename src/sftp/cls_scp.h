// The SCP client behind the Python type Scp: copies files, memory data and
// directory trees over exec channels of a connected Ssh object.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/xstring.h"
#include "sftp/scp_record.h"

namespace varnok {

// Declares a client that borrows a Ssh object for its connection and moves data by running scp on
// the far side. The public transfer methods differ in where the data sits: in a local file, a byte
// buffer, encoded text or a directory tree. Below them the private helpers work with fewer forms,
// a local path or a std::string in memory. The sync filters, the permission override and the
// environment setting are members set beforehand through the properties.
class ClsBinData;
class ClsSsh;
class ClsTask;
class LocalSource;
class StagedFiles;
class ScpChannel;

class ClsScp : public ClsBase {
 public:
  static ClsScp* createNewCls();
  ClsScp() { m_classId = 39; }
  ~ClsScp() override;

  bool UseSsh(ClsSsh* ssh);
  bool UploadFile(XString& localPath, XString& remotePath);
  bool UploadBinary(XString& remotePath, DataBuffer& data);
  bool UploadBd(XString& remotePath, ClsBinData* bd);
  bool UploadString(XString& remotePath, XString& text, XString& charset);
  bool UploadBinaryEncoded(XString& remotePath, XString& encoded, XString& encoding);
  bool DownloadFile(XString& remotePath, XString& localPath);
  bool DownloadBinary(XString& remotePath, DataBuffer& out);
  bool DownloadBd(XString& remotePath, ClsBinData* bd);
  bool DownloadString(XString& remotePath, XString& charset, XString& out);
  bool DownloadBinaryEncoded(XString& remotePath, XString& encoding, XString& out);
  bool SyncTreeDownload(XString& remoteRoot, XString& localRoot, int mode, bool recurse);
  bool SyncTreeUpload(XString& localRoot, XString& remoteRoot, int mode, bool recurse);
  ClsScp* LoadTaskCaller(ClsTask* task);

  void get_SendEnv(XString& out);
  void put_SendEnv(XString& v);
  void get_SyncedFiles(XString& out);
  void put_SyncedFiles(XString& v);
  // The four sync patterns share text() and store(), which are handed the member itself, so a
  // change to how patterns are read or stored belongs in those two.
  void get_SyncMustMatch(XString& out) { text(out, m_mustMatch); }
  void put_SyncMustMatch(XString& v) { store(v, m_mustMatch); }
  void get_SyncMustNotMatch(XString& out) { text(out, m_mustNotMatch); }
  void put_SyncMustNotMatch(XString& v) { store(v, m_mustNotMatch); }
  void get_SyncMustMatchDir(XString& out) { text(out, m_mustMatchDir); }
  void put_SyncMustMatchDir(XString& v) { store(v, m_mustMatchDir); }
  void get_SyncMustNotMatchDir(XString& out) { text(out, m_mustNotMatchDir); }
  void put_SyncMustNotMatchDir(XString& v) { store(v, m_mustNotMatchDir); }
  void get_UnixPermOverride(XString& out);
  void put_UnixPermOverride(XString& v);

 private:
  void text(XString& out, const std::string& v);
  void store(XString& v, std::string& dst);
  bool requireSsh();
  // Opens a session channel, sends SendEnv and starts "scp <args>".
  bool startScp(ScpChannel& ch, const std::string& command);
  bool uploadData(XString& remotePath, const std::string& data);
  // The source comes as two pointers, an open local file or a string in memory, just as downloadTo
  // offers a local path or a string as its destination.
  bool uploadSource(ScpChannel& ch, ScpFileInfo& info, LocalSource* file, const std::string* mem);
  bool downloadData(XString& remotePath, std::string& out);
  bool downloadTo(const std::string& remotePath, const std::string* localPath, std::string* mem);
  bool finishUpload(ScpChannel& ch);
  // The files downloaded go into `staged`, to take their names together.
  bool syncDownload(const std::string& remoteRoot, const std::string& localRoot, int mode,
                    bool recurse, StagedFiles& staged);
  bool syncUpload(const std::string& localRoot, const std::string& remoteRoot, int mode, bool recurse);
  bool uploadDir(ScpChannel& ch, const std::string& localDir, const std::string& rel, int mode, bool recurse);
  void splitRemote(const std::string& remotePath, std::string& dir, std::string& name);

  // A plain pointer, null until a Ssh object is given. The member releases nothing by itself, so
  // its lifetime has to be handled explicitly.
  ClsSsh* m_ssh = nullptr;
  std::string m_sendEnv;
  std::string m_mustMatch, m_mustNotMatch, m_mustMatchDir, m_mustNotMatchDir;
  std::string m_syncedFiles;
  std::string m_unixPermOverride;
  // Tells whether an override is in force. No value of m_overridePerms can say so, since 0 is
  // itself a valid set of permissions.
  bool m_useOverride = false;
  // Octal: 0644 is read and write for the owner and read for group and others, 420 in decimal.
  int m_overridePerms = 0644;
  // Size and modification time of every remote file, from a listing run.
  std::map<std::string, std::pair<int64_t, int64_t>> m_remoteTree;
};

}  // namespace varnok
