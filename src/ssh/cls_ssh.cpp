#include "ssh/cls_ssh.h"

#include <cstring>
#include <new>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/secure_wipe.h"
#include "data/cls_secure_string.h"
#include "net/socket_params.h"
#include "platform/ticks.h"
#include "ssh/cls_ssh_key.h"
#include "ssh/ssh_connect.h"
#include "ssh/ssh_session_owner.h"
#include "ssh/ssh_transport_impl.h"
#include "ssh/ssh_wire_io.h"
#include "text/text_ops.h"

namespace varnok {

namespace {
constexpr uint32_t kSixHoursMs = 21600000;
bool containsRsa(const std::string& s) {
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if ((s[i] | 0x20) == 'r' && (s[i + 1] | 0x20) == 's' && (s[i + 2] | 0x20) == 'a') return true;
  return false;
}
}

ClsSsh* ClsSsh::createNewCls() { return new (std::nothrow) ClsSsh(); }

ClsSsh::ClsSsh() {
  m_classId = 36;
  m_tcpNoDelay = true;
  m_soRcvBuf = m_soSndBuf = 0;  // 0: not set, the system sizes the buffers
  m_reqExecCharset.setFromUtf8("ansi");
}

ClsSsh::~ClsSsh() {
  CritSecExitor lock(this);
  if (m_client) m_client->close();
}

// ---------------------------------------------------------------- properties

int ClsSsh::get_AuthFailReason() { return m_authFailReason; }

void ClsSsh::get_ClientIdentifier(XString& out) { out.setFromUtf8(m_settings.clientIdent.c_str()); }
void ClsSsh::put_ClientIdentifier(XString& v) { m_settings.clientIdent = v.getUtf8(); }


int ClsSsh::get_DisconnectCode() { return m_client ? m_client->disconnectCode() : 0; }
void ClsSsh::get_DisconnectReason(XString& out) {
  out.setFromUtf8(m_client ? m_client->disconnectReason().c_str() : "");
}

void ClsSsh::get_ForceCipher(XString& out) { out.setFromUtf8(m_settings.forceCipher.c_str()); }
void ClsSsh::put_ForceCipher(XString& v) { m_settings.forceCipher = v.getUtf8(); }

void ClsSsh::get_HostKeyAlg(XString& out) { out.setFromUtf8(m_settings.hostKeyAlg.c_str()); }
void ClsSsh::put_HostKeyAlg(XString& v) { m_settings.hostKeyAlg = v.getUtf8(); }

// Before a connect, a fingerprint set here is the one the server must show;
// after it, the server's key in the same form.
void ClsSsh::get_HostKeyFingerprint(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_hostKeyFingerprint.getUtf8());
}
void ClsSsh::put_HostKeyFingerprint(XString& v) {
  CritSecExitor lock(this);
  m_hostKeyFingerprint.setFromUtf8(v.getUtf8());
  m_settings.expectedFingerprint = v.getUtf8();
}

int ClsSsh::get_IdleTimeoutMs() { return int(m_settings.idleTimeoutMs); }
void ClsSsh::put_IdleTimeoutMs(int v) {
  m_settings.idleTimeoutMs = v < 0 ? 0 : uint32_t(v);
  if (m_client) m_client->setIdleTimeoutMs(m_settings.idleTimeoutMs ? m_settings.idleTimeoutMs : kSixHoursMs);
}

bool ClsSsh::get_IsConnected() {
  CritSecExitor lock(this);
  return m_client && m_client->isConnected();
}

int ClsSsh::get_MaxPacketSize() { return int(m_maxPacket); }
void ClsSsh::put_MaxPacketSize(int v) { m_maxPacket = v <= 0 ? 32768 : uint32_t(v); }

int ClsSsh::get_NumOpenChannels() {
  CritSecExitor lock(this);
  return m_client ? m_client->numOpenChannels() : 0;
}

bool ClsSsh::get_PasswordChangeRequested() { return m_client && m_client->passwordChangeRequested(); }

int ClsSsh::get_ReadTimeoutMs() { return int(m_readTimeoutMs); }
void ClsSsh::put_ReadTimeoutMs(int v) { m_readTimeoutMs = v < 0 ? 0 : uint32_t(v); }

void ClsSsh::get_ReqExecCharset(XString& out) { out.setFromUtf8(m_reqExecCharset.getUtf8()); }
void ClsSsh::put_ReqExecCharset(XString& v) { m_reqExecCharset.setFromUtf8(v.getUtf8()); }

void ClsSsh::get_ServerIdentifier(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_client ? m_client->serverIdent().c_str() : "");
}

bool ClsSsh::get_EnableCompression() { return m_settings.enableCompression; }
void ClsSsh::put_EnableCompression(bool v) { m_settings.enableCompression = v; }
bool ClsSsh::get_StderrToStdout() { return m_stderrToStdout; }
void ClsSsh::put_StderrToStdout(bool v) { m_stderrToStdout = v; }

void ClsSsh::put_TcpNoDelay(bool v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "TcpNoDelay");
  _clsTcp::put_TcpNoDelay(v);
  if (v && m_client && m_client->isConnected())
    m_client->setSocketOption(SshClient::kOptTcpNoDelay, 1, m_log);
}

void ClsSsh::put_SoRcvBuf(int v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SoRcvBuf");
  _clsTcp::put_SoRcvBuf(v);
  if (!v) m_rcvBufSet = false;  // 0: the system's own sizing
  if (v > 0 && m_client && m_client->isConnected())
    m_client->setSocketOption(SshClient::kOptRcvBuf, v, m_log);
}

void ClsSsh::put_SoSndBuf(int v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SoSndBuf");
  _clsTcp::put_SoSndBuf(v);
  if (!v) m_sndBufSet = false;
  if (v > 0 && m_client && m_client->isConnected())
    m_client->setSocketOption(SshClient::kOptSndBuf, v, m_log);
}

void ClsSsh::get_UserAuthBanner(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_banner.getUtf8());
}
void ClsSsh::put_UserAuthBanner(XString& v) {
  CritSecExitor lock(this);
  m_banner.setFromUtf8(v.getUtf8());
}

// ---------------------------------------------------------------- helpers

bool ClsSsh::requireConnected() {
  if (m_client && m_client->isConnected()) return true;
  m_log.logError("Not connected to an SSH server.");
  return false;
}

SshChannel* ClsSsh::findChannel(int channel) {
  SshChannel* c = m_client && channel > 0 ? m_client->channel(uint32_t(channel)) : nullptr;
  return c;
}

uint32_t ClsSsh::readIdleMs() const {
  const uint32_t ms = m_readTimeoutMs ? m_readTimeoutMs : m_settings.idleTimeoutMs;
  return ms ? ms : kSixHoursMs;
}

void ClsSsh::takeStderrIntoData(SshChannel& c) {
  if (!m_stderrToStdout || c.ext.empty()) return;
  c.data.append(c.ext);
  c.ext.clear();
}

bool ClsSsh::takeText(std::string& src, XString& charset, XString& out) {
  DataBuffer db;
  db.append(src.data(), uint32_t(src.size()));
  src.clear();
  return bytesToText(db, charset, out);
}

bool ClsSsh::takeText(SshChannelBytes& src, XString& charset, XString& out) {
  DataBuffer db;
  src.takeInto(db);
  return bytesToText(db, charset, out);
}

bool ClsSsh::bytesToText(DataBuffer& db, XString& charset, XString& out) {
  const char* cs = charset.isEmpty() ? "utf-8" : charset.getUtf8();
  return setFromBytesInCharset(out, cs, db, &m_log);
}

// ---------------------------------------------------------------- connection

bool ClsSsh::Connect(XString& hostname, int port) {
  return connectTo("Connect", nullptr, nullptr, hostname, port);
}

bool ClsSsh::ConnectThroughSsh(ClsSsh* ssh, XString& hostname, int port) {
  // The other object's transport is taken before any lock of this call.
  SshLentTransport lent(ssh != this ? ssh : nullptr);
  return connectTo("ConnectThroughSsh", ssh, &lent, hostname, port);
}

// A direct connect, or with a lent transport one inside a channel of that
// object's connection; the host key is checked the same way for both. A
// connect through another object holds both objects' locks, taken as a pair:
// every step of it uses the other's connection, whose own calls (and a call
// of the other through this one, crossed) must not wait for this lock while
// this waits for theirs.
bool ClsSsh::connectTo(const char* method, ClsSsh* through, const SshLentTransport* lent,
                       XString& hostname, int port) {
  // The old connection may run inside a channel of a third object's, and its
  // close then takes that object's lock: it is taken out under this lock
  // alone and closed under none, so the pair below (whose other object may be
  // the one that third object's connection runs through) never waits for it.
  LogNull quiet;
  if (lent && lent->get() && through != this && lent->usable(through, quiet)) {
    std::unique_ptr<SshClient> old;
    {
      CritSecExitor own(this);
      old = std::move(m_client);
    }
    if (old) old->close();
  }
  CritSecPairExitor lock(this, lent && lent->get() ? through : nullptr);
  LogContextExitor ctx(this, method);
  m_log.clearLastJsonData();
  m_authFailReason = 0;
  m_hostKeyFingerprint.clear();
  if (through == this) {
    m_log.logError("An Ssh object cannot connect through its own connection.");
    logSuccessFailure(false);
    return false;
  }
  if (lent && !lent->usable(through, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  std::string host = hostname.getUtf8();
  while (!host.empty() && host.back() == ' ') host.pop_back();
  m_log.logData("hostname", host.c_str());
  m_log.logDataInt("port", port ? port : 22);
  SshOwnerConnect c(m_settings, *this);
  c.lent = lent ? lent->get() : nullptr;
  c.sessionLog = m_sessionLog;
  c.keepSessionLog = m_keepSessionLog;
  c.prefersOtherThanRsa = !m_settings.hostKeyAlg.empty() && !containsRsa(m_settings.hostKeyAlg);
  c.preferRsa = [this] { m_settings.hostKeyAlg = "rsa-sha2-512"; };
  c.idleMs = m_settings.idleTimeoutMs ? m_settings.idleTimeoutMs : kSixHoursMs;
  const bool ok = sshOwnerConnect(m_client, c, host, port ? port : 22, m_log);
  if (ok) {
    m_hostKeyFingerprint.setFromUtf8(m_client->hostKeyFingerprint().c_str());
  } else {
    m_hostKeyFingerprint.setFromUtf8(m_settings.expectedFingerprint.c_str());
  }
  logSuccessFailure(ok);
  return ok;
}

void ClsSsh::Disconnect() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Disconnect");
  SocketParams sp(nullptr);
  if (m_client) {
    m_client->sendDisconnect(sp, m_log);
    m_client->close();
  }
}

bool ClsSsh::CheckConnection() {
  CritSecExitor lock(this);
  return m_client && m_client->isConnected();
}

bool ClsSsh::authenticatePassword(const char* method, const std::string& login, const std::string& password) {
  LogContextExitor ctx(this, method);
  SocketParams sp(nullptr);
  m_authFailReason = 1;
  if (!requireConnected()) {
    logSuccessFailure(false);
    return false;
  }
  m_log.logData("login", login.c_str());
  const bool ok = m_client->authPassword(login, password, m_authFailReason, sp, m_log);
  m_banner.setFromUtf8(m_client->banner().c_str());
  m_log.logDataInt("authFailReason", m_authFailReason);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::authenticateKey(const char* method, const std::string& login, ClsSshKey* key,
                             const std::string* password) {
  LogContextExitor ctx(this, method);
  SocketParams sp(nullptr);
  m_authFailReason = 1;
  bool ok = requireConnected();
  if (ok && !key) {
    m_authFailReason = 2;
    ok = false;
  }
  if (ok) {
    m_log.logData("login", login.c_str());
    XString opts;
    get_UncommonOptions(opts);
    const bool keyOrPassword = password && opts.containsSubstringNoCaseUtf8("PubkeyOrPassword");
    ok = sshAuthenticateWithKey(*m_client, login, *key, m_authFailReason, sp, m_log, password,
                                keyOrPassword);
    m_banner.setFromUtf8(m_client->banner().c_str());
  }
  m_log.logDataInt("authFailReason", m_authFailReason);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::refuseLogin(const char* method) {
  LogContextExitor ctx(this, method);
  m_authFailReason = 1;
  logSuccessFailure(false);
  return false;
}

// The Ssh object that started a task; None for a task of another type.
ClsSsh* ClsSsh::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(36) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsSsh*>(caller);
}

// The terminal modes are kept in order; a name set again keeps its place.
bool ClsSsh::SetTtyMode(XString& name, int value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetTtyMode");
  std::string mode = name.getUtf8();
  const size_t b = mode.find_first_not_of(" \t\r\n");
  const size_t e = mode.find_last_not_of(" \t\r\n");
  mode = b == std::string::npos ? std::string() : mode.substr(b, e - b + 1);
  for (char& ch : mode)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  m_log.logData("TtyModeName", mode.c_str());
  m_log.logDataInt("TtyModeValue", value);
  if (!sshTerminalModeOpcode(mode)) {
    m_log.logError("Not a valid TTY mode name");
    return false;
  }
  for (auto& [n, v] : m_ttyModes)
    if (n == mode) {
      v = uint32_t(value);
      return true;
    }
  m_ttyModes.emplace_back(mode, uint32_t(value));
  return true;
}

void ClsSsh::ClearTtyModes() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearTtyModes");
  m_ttyModes.clear();
}

bool ClsSsh::StartKeyboardAuth(XString& login, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "StartKeyboardAuth");
  SocketParams sp(nullptr);
  out.clear();
  std::string xml;
  bool ok = requireConnected();
  if (ok) {
    m_log.logData("login", login.getUtf8());
    ok = m_client->kbdStart(login.getUtf8(), xml, sp, m_log);
    m_banner.setFromUtf8(m_client->banner().c_str());
  }
  out.setFromUtf8(xml.c_str());
  logSuccessFailure(ok);
  return ok;
}

namespace {

std::string unescapeXml(std::string s) {
  static const char* const kFrom[] = {"&lt;", "&gt;", "&quot;", "&apos;", "&amp;"};
  static const char* const kTo[] = {"<", ">", "\"", "'", "&"};
  for (int i = 0; i < 5; ++i)
    for (size_t at = s.find(kFrom[i]); at != std::string::npos; at = s.find(kFrom[i], at + 1))
      s.replace(at, std::strlen(kFrom[i]), kTo[i]);
  return s;
}

// The answers of a keyboard-interactive round: the response1, response2, ...
// elements of an XML text, or the whole text as one answer.
std::vector<std::string> kbdAnswers(const std::string& text) {
  if (text.find("<response") == std::string::npos) return {text};
  std::vector<std::string> answers;
  for (int i = 1;; ++i) {
    const std::string tag = "response" + std::to_string(i);
    const size_t open = text.find("<" + tag);
    if (open == std::string::npos) break;
    const size_t start = text.find('>', open);
    if (start == std::string::npos) break;
    if (text[start - 1] == '/') {
      answers.emplace_back();
      continue;
    }
    const size_t end = text.find("</" + tag + ">", start);
    if (end == std::string::npos) break;
    answers.push_back(unescapeXml(text.substr(start + 1, end - start - 1)));
  }
  return answers;
}

}  // namespace

bool ClsSsh::ContinueKeyboardAuth(XString& response, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ContinueKeyboardAuth");
  SocketParams sp(nullptr);
  out.clear();
  std::string xml;
  bool ok = requireConnected();
  if (ok) {
    std::vector<std::string> answers = kbdAnswers(response.getUtf8());
    ok = m_client->kbdContinue(answers, xml, sp, m_log);
    for (std::string& a : answers) secureWipe(a.data(), a.size());
  }
  out.setFromUtf8(xml.c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::GetAuthMethods(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAuthMethods");
  SocketParams sp(nullptr);
  out.clear();
  bool ok = requireConnected();
  std::string methods;
  if (ok) ok = m_client->authNone("none", methods, sp, m_log);
  if (ok) out.setFromUtf8(methods.c_str());
  if (m_client) {
    m_client->sendDisconnect(sp, m_log);
    m_client->close();
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::ReKey() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReKey");
  SocketParams sp(nullptr);
  const bool ok = requireConnected() && m_client->rekey(sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::SendIgnore() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendIgnore");
  SocketParams sp(nullptr);
  const bool ok = requireConnected() && m_client->sendIgnore(sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- channels

int ClsSsh::OpenSessionChannel() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "OpenSessionChannel");
  SocketParams sp(nullptr);
  int code = 0;
  std::string reason;
  const uint32_t ch = requireConnected() ? m_client->openChannel("session", "", m_maxPacket, code,
                                                                 reason, sp, m_log)
                                         : 0;
  m_openFailCode = code;
  m_openFailReason = reason;
  logSuccessFailure(ch != 0);
  m_lastMethodSuccess = ch != 0;
  return ch ? int(ch) : -1;
}

int ClsSsh::OpenDirectTcpIpChannel(XString& hostname, int port) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "OpenDirectTcpIpChannel");
  SocketParams sp(nullptr);
  SshWriter extra;
  extra.str(hostname.getUtf8()).u32(uint32_t(port)).str("127.0.0.1").u32(0);
  int code = 0;
  std::string reason;
  const uint32_t ch =
      requireConnected()
          ? m_client->openChannel("direct-tcpip", extra.b, m_maxPacket, code, reason, sp, m_log)
          : 0;
  m_openFailCode = code;
  m_openFailReason = reason;
  logSuccessFailure(ch != 0);
  m_lastMethodSuccess = ch != 0;
  return ch ? int(ch) : -1;
}

bool ClsSsh::SendReqExec(int channel, XString& command) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendReqExec");
  SocketParams sp(nullptr);
  SshWriter extra;
  extra.str(execCommandBytes(command));
  const bool ok = requireConnected() &&
                  m_client->channelRequest(uint32_t(channel), "exec", true, extra.b, sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::SendReqShell(int channel) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendReqShell");
  SocketParams sp(nullptr);
  const bool ok = requireConnected() &&
                  m_client->channelRequest(uint32_t(channel), "shell", true, "", sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::SendReqSubsystem(int channel, XString& name) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendReqSubsystem");
  SocketParams sp(nullptr);
  SshWriter extra;
  extra.str(name.getUtf8());
  const bool ok = requireConnected() && m_client->channelRequest(uint32_t(channel), "subsystem",
                                                                 true, extra.b, sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::SendReqSetEnv(int channel, XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendReqSetEnv");
  SocketParams sp(nullptr);
  SshWriter extra;
  extra.str(name.getUtf8()).str(value.getUtf8());
  const bool ok = requireConnected() &&
                  m_client->channelRequest(uint32_t(channel), "env", true, extra.b, sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::SendReqSignal(int channel, XString& name) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendReqSignal");
  SocketParams sp(nullptr);
  SshWriter extra;
  extra.str(name.getUtf8());
  const bool ok = requireConnected() &&
                  m_client->channelRequest(uint32_t(channel), "signal", false, extra.b, sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::SendReqPty(int channel, XString& termType, int widthChars, int heightChars, int widthPixels,
                        int heightPixels) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendReqPty");
  SocketParams sp(nullptr);
  SshWriter extra;
  extra.str(termType.getUtf8()).u32(uint32_t(widthChars)).u32(uint32_t(heightChars));
  extra.u32(uint32_t(widthPixels)).u32(uint32_t(heightPixels)).str(ptyModes());
  const bool ok = requireConnected() &&
                  m_client->channelRequest(uint32_t(channel), "pty-req", true, extra.b, sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::SendReqWindowChange(int channel, int widthChars, int heightRows, int pixWidth, int pixHeight) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendReqWindowChange");
  SocketParams sp(nullptr);
  SshWriter extra;
  extra.u32(uint32_t(widthChars)).u32(uint32_t(heightRows)).u32(uint32_t(pixWidth)).u32(uint32_t(pixHeight));
  const bool ok = requireConnected() && m_client->channelRequest(uint32_t(channel), "window-change",
                                                                 false, extra.b, sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::ChannelSendData(int channel, DataBuffer& data) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ChannelSendData");
  SocketParams sp(nullptr);
  const bool ok = requireConnected() && m_client->channelSend(uint32_t(channel), data.getData(),
                                                              data.getSize(), sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::ChannelSendString(int channel, XString& text, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ChannelSendString");
  SocketParams sp(nullptr);
  XString copy;
  copy.setFromUtf8(text.getUtf8());
  DataBuffer bytes;
  moveToCharsetBytes(copy, charset.isEmpty() ? "utf-8" : charset.getUtf8(), bytes);
  std::string text8(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  if (m_caretControl) sshApplyCaretControl(text8);
  const bool ok =
      requireConnected() &&
      m_client->channelSend(uint32_t(channel), reinterpret_cast<const uint8_t*>(text8.data()),
                            text8.size(), sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::ChannelSendEof(int channel) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ChannelSendEof");
  SocketParams sp(nullptr);
  const bool ok = requireConnected() && m_client->channelSendEof(uint32_t(channel), sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::ChannelSendClose(int channel) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ChannelSendClose");
  SocketParams sp(nullptr);
  const bool ok = requireConnected() && m_client->channelSendClose(uint32_t(channel), sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::ChannelReceiveToClose(int channel) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ChannelReceiveToClose");
  SocketParams sp(nullptr);
  bool ok = findChannel(channel) != nullptr;
  if (!ok) m_log.logError("No such channel.");
  if (ok) ok = m_client->readToClose(uint32_t(channel), readIdleMs(), sp, m_log, m_readTimeoutMs);
  if (SshChannel* c = findChannel(channel)) takeStderrIntoData(*c);
  logSuccessFailure(ok);
  return ok;
}

int ClsSsh::availableBytes(const SshChannel& c) const {
  return int(c.data.size() + c.ext.size());
}

// The result of a reader when the channel has ended or the connection is
// gone: what is buffered, and -1 once a lost connection has nothing left.
int ClsSsh::endedResult(int channel) {
  SshChannel* c = findChannel(channel);
  if (!c) return -1;
  takeStderrIntoData(*c);
  const int n = availableBytes(*c);
  if (n == 0 && !c->closeReceived && !c->eofReceived && !m_client->isConnected()) return -1;
  return n;
}

// One read for ChannelRead and ChannelPoll: -1 unknown channel or error, -2
// nothing new in time, else the bytes available.
int ClsSsh::readOnce(int channel, uint32_t waitMs) {
  SocketParams sp(nullptr);
  SshChannel* c = findChannel(channel);
  if (!c) {
    m_log.logError("Channel is no longer open.");
    return -1;
  }
  if (c->closeReceived || !m_client->isConnected()) return endedResult(channel);
  if (m_readTimeoutMs && m_readTimeoutMs < waitMs) waitMs = m_readTimeoutMs;
  bool timedOut = false;
  const bool ok = m_client->readChannelData(uint32_t(channel), waitMs, timedOut, sp, m_log);
  c = findChannel(channel);
  if (!c) {
    m_log.logError("Channel no longer exists.");
    return -1;
  }
  takeStderrIntoData(*c);
  if (ok) {
    return availableBytes(*c);
  }
  if (!m_client->isConnected()) return endedResult(channel);
  if (timedOut) return -2;
  m_log.logError("ReadChannelData Failed");
  return -1;
}

int ClsSsh::ChannelPoll(int channel, int pollTimeoutMs) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ChannelPoll");
  if (!m_client) {
    m_log.logError("Not connected to an SSH server.");
    return -1;
  }
  return readOnce(channel, uint32_t(pollTimeoutMs < 0 ? 0 : pollTimeoutMs));
}

int ClsSsh::ChannelRead(int channel) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ChannelRead");
  if (!m_client) {
    m_log.logError("Not connected to an SSH server.");
    return -1;
  }
  const int r = readOnce(channel, readIdleMs());
  m_log.logDataInt("retval", r);
  return r;
}

int ClsSsh::ChannelReadAndPoll(int channel, int pollTimeoutMs) {
  return channelReadAndPoll(channel, pollTimeoutMs, 0);
}

int ClsSsh::channelReadAndPoll(int channel, int pollTimeoutMs, int maxBytes) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ChannelReadAndPoll");
  SocketParams sp(nullptr);
  if (!m_client) {
    m_log.logError("Not connected to an SSH server.");
    return -1;
  }
  SshChannel* c = findChannel(channel);
  if (!c) {
    m_log.logInfo("Channel is no longer open.");
    return -1;
  }
  takeStderrIntoData(*c);
  if (c->closeReceived || c->eofReceived || !m_client->isConnected()) return endedResult(channel);
  const uint32_t pollMs = uint32_t(pollTimeoutMs < 0 ? 0 : pollTimeoutMs);
  auto limitReached = [&](SshChannel& x) { return maxBytes > 0 && availableBytes(x) >= maxBytes; };
  auto ended = [&](SshChannel& x) {
    return x.closeReceived || x.eofReceived || !m_client->isConnected();
  };
  bool timedOut = false;
  if (availableBytes(*c) == 0) {
    uint32_t first = readIdleMs();
    if (m_readTimeoutMs && m_readTimeoutMs < first) first = m_readTimeoutMs;
    if (!m_client->readChannelData(uint32_t(channel), first, timedOut, sp, m_log)) {
      if (!m_client->isConnected()) return endedResult(channel);
      m_log.logError(timedOut ? "Initial read timed out." : "Initial read failed.");
      return timedOut ? -2 : -1;
    }
    c = findChannel(channel);
    if (!c) {
      m_log.logError("Channel no longer exists.");
      return -1;
    }
    takeStderrIntoData(*c);
    if (ended(*c) || limitReached(*c)) return endedResult(channel);
  }
  const uint64_t start = platform::GetTickCount64();
  for (;;) {
    uint32_t wait = pollMs;
    if (m_readTimeoutMs) {
      const uint64_t elapsed = platform::GetTickCount64() - start;
      if (elapsed > m_readTimeoutMs) {
        m_log.logError("readTimeoutMs exceeded.");
        m_log.logDataUint32("readTimeoutMs", m_readTimeoutMs);
        break;
      }
      if (m_readTimeoutMs - elapsed < wait) wait = uint32_t(m_readTimeoutMs - elapsed);
    }
    const bool ok = m_client->readChannelData(uint32_t(channel), wait, timedOut, sp, m_log);
    c = findChannel(channel);
    if (!c) {
      m_log.logError("Channel no longer exists.");
      return -1;
    }
    takeStderrIntoData(*c);
    if (!ok) {
      if (timedOut) break;
      if (!m_client->isConnected()) return endedResult(channel);
      if (m_log.abortCurrent() || sp.m_aborted) {
        m_log.logInfo("Aborted by application.");
        return availableBytes(*c);
      }
      m_log.logError("Failed to read channel.");
      return -1;
    }
    if (ended(*c) || limitReached(*c)) return endedResult(channel);
  }
  c = findChannel(channel);
  if (!c) return -1;
  const int n = availableBytes(*c);
  return n ? n : -2;
}

bool ClsSsh::ChannelIsOpen(int channel) {
  CritSecExitor lock(this);
  SshChannel* c = findChannel(channel);
  return c && c->openConfirmed && !c->closeReceived && !c->closeSent;
}

bool ClsSsh::ChannelReceivedEof(int channel) {
  CritSecExitor lock(this);
  SshChannel* c = findChannel(channel);
  return c && c->eofReceived;
}

bool ClsSsh::ChannelReceivedClose(int channel) {
  CritSecExitor lock(this);
  SshChannel* c = findChannel(channel);
  return c && c->closeReceived;
}

bool ClsSsh::ChannelReceivedExitStatus(int channel) {
  CritSecExitor lock(this);
  SshChannel* c = findChannel(channel);
  return c && c->exitStatusReceived;
}

int ClsSsh::GetChannelExitStatus(int channel) {
  CritSecExitor lock(this);
  SshChannel* c = findChannel(channel);
  return c ? c->exitStatus : 0;
}

void ClsSsh::ChannelRelease(int channel) {
  CritSecExitor lock(this);
  if (m_client && channel > 0) m_client->releaseChannel(uint32_t(channel));
}

int ClsSsh::GetReceivedNumBytes(int channel) {
  CritSecExitor lock(this);
  SshChannel* c = findChannel(channel);
  if (!c) return 0;
  takeStderrIntoData(*c);
  return int(c->data.size());
}

bool ClsSsh::GetReceivedData(int channel, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetReceivedData");
  out.clear();
  SshChannel* c = findChannel(channel);
  if (c) {
    takeStderrIntoData(*c);
    c->data.takeInto(out);
  } else {
    m_log.logError("No such channel.");
  }
  logSuccessFailure(c != nullptr);
  return c != nullptr;
}

bool ClsSsh::GetReceivedStderr(int channel, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetReceivedStderr");
  out.clear();
  SshChannel* c = findChannel(channel);
  if (c) {
    out.append(c->ext.data(), uint32_t(c->ext.size()));
    c->ext.clear();
  } else {
    m_log.logError("No such channel.");
  }
  logSuccessFailure(c != nullptr);
  return c != nullptr;
}

bool ClsSsh::GetReceivedText(int channel, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetReceivedText");
  out.clear();
  SshChannel* c = findChannel(channel);
  bool ok = c != nullptr;
  if (c) {
    takeStderrIntoData(*c);
    if (m_stripColorCodes)
      c->data.rewrite([](char* p, size_t n) { return sshStripColorCodes(p, n); });
    ok = takeText(c->data, charset, out);
  } else {
    m_log.logError("No such channel.");
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::GetReceivedStderrText(int channel, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetReceivedStderrText");
  out.clear();
  SshChannel* c = findChannel(channel);
  bool ok = c != nullptr;
  if (c) ok = takeText(c->ext, charset, out);
  else m_log.logError("No such channel.");
  logSuccessFailure(ok);
  return ok;
}

std::string ClsSsh::execCommandBytes(XString& command) {
  XString copy;
  copy.setFromUtf8(command.getUtf8());
  DataBuffer bytes;
  moveToCharsetBytes(copy, m_reqExecCharset.getUtf8(), bytes);
  std::string out(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  if (m_caretControl) sshApplyCaretControl(out);
  return out;
}

bool ClsSsh::SendReqX11Forwarding(int channel, bool singleConnection, XString& authProt, XString& authCookie,
                                  int screenNum) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendReqX11Forwarding");
  SocketParams sp(nullptr);
  SshWriter extra;
  extra.boolean(singleConnection).str(authProt.getUtf8()).str(authCookie.getUtf8()).u32(uint32_t(screenNum));
  const bool ok = requireConnected() &&
                  m_client->channelRequest(uint32_t(channel), "x11-req", true, extra.b, sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::QuickCommand(XString& command, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "QuickCommand");
  SocketParams sp(nullptr);
  out.clear();
  int code = 0;
  std::string reason;
  uint32_t ch = requireConnected()
                    ? m_client->openChannel("session", "", m_maxPacket, code, reason, sp, m_log)
                    : 0;
  bool ok = ch != 0;
  if (ok) {
    SshWriter extra;
    extra.str(execCommandBytes(command));
    ok = m_client->channelRequest(ch, "exec", true, extra.b, sp, m_log);
  }
  if (ok) ok = m_client->readToClose(ch, readIdleMs(), sp, m_log, m_readTimeoutMs);
  if (ok) {
    SshChannel* c = findChannel(int(ch));
    takeStderrIntoData(*c);
    ok = takeText(c->data, charset, out);
    m_log.logDataInt("exitStatus", c->exitStatus);
  }
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
