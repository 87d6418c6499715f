// The SSH client object behind the Python type Ssh: connects, checks the
// host key, authenticates, and runs channels and quick commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/cls_base.h"
#include "net/tcp_settings.h"
#include "core/data_buffer.h"
#include "core/relaxed.h"
#include "core/xstring.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_login_members.h"
#include "ssh/ssh_text.h"

namespace varnok {

class SshLentTransport;
class SshTransport;

class ClsSshKey;
class ClsStringArray;
class ClsSecureString;
class ClsTask;

class ClsSsh : public _clsTcp, public SshLoginMembers<ClsSsh> {
 public:
  static ClsSsh* createNewCls();
  ClsSsh();
  ~ClsSsh() override;

  // ---- properties ----
  int get_AuthFailReason();
  void get_ClientIdentifier(XString& out);
  void put_ClientIdentifier(XString& v);
  int get_DisconnectCode();
  void get_DisconnectReason(XString& out);
  void get_ForceCipher(XString& out);
  void put_ForceCipher(XString& v);
  void get_HostKeyAlg(XString& out);
  void put_HostKeyAlg(XString& v);
  void get_HostKeyFingerprint(XString& out);
  void put_HostKeyFingerprint(XString& v);
  int get_IdleTimeoutMs();
  void put_IdleTimeoutMs(int v);
  bool get_IsConnected();
  int get_MaxPacketSize();
  void put_MaxPacketSize(int v);
  int get_NumOpenChannels();
  bool get_PasswordChangeRequested();
  int get_ReadTimeoutMs();
  void put_ReadTimeoutMs(int v);
  void get_ReqExecCharset(XString& out);
  void put_ReqExecCharset(XString& v);
  void get_ServerIdentifier(XString& out);
  bool get_EnableCompression();
  void put_EnableCompression(bool v);
  bool get_StderrToStdout();
  void put_StderrToStdout(bool v);
  void get_UserAuthBanner(XString& out);
  void put_UserAuthBanner(XString& v);

  // ---- connection and authentication ----
  bool Connect(XString& hostname, int port);
  void Disconnect();
  bool CheckConnection();
  bool GetAuthMethods(XString& out);
  bool StartKeyboardAuth(XString& login, XString& out);
  bool ContinueKeyboardAuth(XString& response, XString& out);
  bool ReKey();
  bool SendIgnore();

  // ---- channels ----
  int OpenSessionChannel();
  int OpenDirectTcpIpChannel(XString& hostname, int port);
  bool SendReqExec(int channel, XString& command);
  bool SendReqShell(int channel);
  bool SendReqSubsystem(int channel, XString& name);
  bool SendReqSetEnv(int channel, XString& name, XString& value);
  bool SendReqSignal(int channel, XString& name);
  bool SendReqPty(int channel, XString& termType, int widthChars, int heightChars, int widthPixels,
                  int heightPixels);
  bool SendReqWindowChange(int channel, int widthChars, int heightRows, int pixWidth, int pixHeight);
  bool ChannelSendData(int channel, DataBuffer& data);
  bool ChannelSendString(int channel, XString& text, XString& charset);
  bool ChannelSendEof(int channel);
  bool ChannelSendClose(int channel);
  bool ChannelReceiveToClose(int channel);
  int ChannelRead(int channel);
  int ChannelPoll(int channel, int pollTimeoutMs);
  int ChannelReadAndPoll(int channel, int pollTimeoutMs);
  bool ChannelIsOpen(int channel);
  bool ChannelReceivedEof(int channel);
  bool ChannelReceivedClose(int channel);
  bool ChannelReceivedExitStatus(int channel);
  int GetChannelExitStatus(int channel);
  void ChannelRelease(int channel);
  int GetReceivedNumBytes(int channel);
  bool GetReceivedData(int channel, DataBuffer& out);
  bool GetReceivedStderr(int channel, DataBuffer& out);
  bool GetReceivedText(int channel, XString& charset, XString& out);
  bool GetReceivedStderrText(int channel, XString& charset, XString& out);
  bool QuickCommand(XString& command, XString& charset, XString& out);
  int QuickCmdSend(XString& command);
  int QuickCmdCheck(int pollTimeoutMs);
  int QuickShell();
  int OpenCustomChannel(XString& channelType);
  int GetChannelNumber(int index);
  bool GetChannelType(int index, XString& out);
  int WaitForChannelMessage(int pollTimeoutMs);
  int ChannelReadAndPoll2(int channel, int pollTimeoutMs, int maxNumBytes);
  bool ChannelReceiveUntilMatch(int channel, XString& pattern, XString& charset, bool caseSensitive);
  bool ChannelReceiveUntilMatchN(int channel, ClsStringArray* patterns, XString& charset, bool caseSensitive);
  bool GetReceivedDataN(int channel, int maxNumBytes, DataBuffer& out);
  bool GetReceivedTextS(int channel, XString& substr, XString& charset, XString& out);
  bool PeekReceivedText(int channel, XString& charset, XString& out);

  bool SendReqX11Forwarding(int channel, bool singleConnection, XString& authProt, XString& authCookie,
                            int screenNum);
  bool SendReqXonXoff(int channel, bool clientCanDo);
  bool SetTtyMode(XString& name, int value);
  void ClearTtyModes();
  bool get_CaretControl() { return m_caretControl; }
  void put_CaretControl(bool v) { m_caretControl = v; }
  bool get_StripColorCodes() { return m_stripColorCodes; }
  void put_StripColorCodes(bool v) { m_stripColorCodes = v; }
  ClsSsh* LoadTaskCaller(ClsTask* task);

  bool ConnectThroughSsh(ClsSsh* ssh, XString& hostname, int port);
  int get_ChannelOpenFailCode();
  void get_ChannelOpenFailReason(XString& out);
  // The session log reads without the object lock, while a call runs.
  void get_SessionLog(XString& out) { out.setFromUtf8(m_sessionLog->text().c_str()); }
  bool get_KeepSessionLog() { return m_keepSessionLog; }
  void put_KeepSessionLog(bool v) {
    m_keepSessionLog = v;
    m_sessionLog->setKept(v);
  }
  // Connection settings that also reach a live connection.
  void put_TcpNoDelay(bool v) override;
  void put_SoRcvBuf(int v) override;
  void put_SoSndBuf(int v) override;

  // The connection, for the types that borrow it.
  SshClient* client() { return m_client.get(); }
  // True while the object holds a live connection (takes the object lock).

 private:
  friend class SshLoginMembers<ClsSsh>;
  LogBase& loginLog() { return m_log; }
  bool refuseLogin(const char* method);
  bool requireConnected();
  bool connectTo(const char* method, ClsSsh* through, const SshLentTransport* lent,
                 XString& hostname, int port);
  bool receiveUntilAny(int channel, std::vector<std::string> patterns, bool caseSensitive);
  int openChannelOfType(const char* type, const std::string& extra);
  SshChannel* findChannel(int channel);
  void takeStderrIntoData(SshChannel& c);
  bool takeText(std::string& src, XString& charset, XString& out);
  bool takeText(SshChannelBytes& src, XString& charset, XString& out);
  bool bytesToText(DataBuffer& db, XString& charset, XString& out);
  uint32_t readIdleMs() const;
  int availableBytes(const SshChannel& c) const;
  int endedResult(int channel);
  int readOnce(int channel, uint32_t waitMs);
  int channelReadAndPoll(int channel, int pollTimeoutMs, int maxBytes);
  // Password authentication with the password in UTF-8 (wiped by the caller).
  bool authenticatePassword(const char* method, const std::string& login, const std::string& password);
  // Key authentication, with the password as a second factor when given.
  bool authenticateKey(const char* method, const std::string& login, ClsSshKey* key,
                       const std::string* password);
  // Command bytes of an exec request: ReqExecCharset, then caret control.
  std::string execCommandBytes(XString& command);
  std::string ptyModes() const { return sshEncodeTerminalModes(m_ttyModes); }

  std::unique_ptr<SshClient> m_client;
  SshConnectSettings m_settings;
  int m_authFailReason = 0;
  uint32_t m_maxPacket = 32768;
  uint32_t m_readTimeoutMs = 0;
  // Set by the objects that borrow the connection (Scp, Socket) while a command reads it.
  Relaxed<bool> m_stderrToStdout{false};
  XString m_reqExecCharset;
  XString m_hostKeyFingerprint;
  XString m_banner;
  std::vector<uint32_t> m_quickCmdChannels;
  int m_openFailCode = 0;
  std::string m_openFailReason;
  bool m_keepSessionLog = false;
  // Shared with each connection, so the text stays after it is dropped.
  std::shared_ptr<SshSessionLog> m_sessionLog = std::make_shared<SshSessionLog>();
  bool m_caretControl = false;
  bool m_stripColorCodes = true;
  SshTtyModes m_ttyModes{{"VERASE", 127}};
};

}  // namespace varnok
