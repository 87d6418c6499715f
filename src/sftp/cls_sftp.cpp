// ClsSFtp: the session (connect, authenticate, open the "sftp" subsystem,
// negotiate the version) and the packet layer under every request.
#include "sftp/cls_sftp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/secure_wipe.h"
#include "data/cls_secure_string.h"
#include "net/socket_params.h"
#include "ssh/cls_ssh.h"
#include "ssh/cls_ssh_key.h"
#include "ssh/ssh_connect.h"
#include "ssh/ssh_session_owner.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Drives an SFTP session from connect to teardown and carries the packets in between. Connect or
// ConnectThroughSsh fills m_client, a login sets m_authenticated, and InitializeSftp opens the
// channel, attaches it to m_session, agrees on the version and sets m_initialized last; readyCheck
// tests for that end state. Requests go through m_session, and a failed read ends in readFailed,
// which decides whether the connection is kept or torn down. Teardown clears the client, the
// session and both flags together, while the disconnect code and reason stay readable.
bool containsNoCase(const std::string& hay, const char* needle) {
  const size_t n = std::strlen(needle);
  // Written as i + n <= size because size - n would wrap around for a needle longer than the text.
  // Such a needle gets no pass through the loop and the answer is false.
  for (size_t i = 0; i + n <= hay.size(); ++i)
    if (strncasecmp(hay.c_str() + i, needle, n) == 0) return true;
  return false;
}

}  // namespace

// Gives null when memory for the object runs out, because of std::nothrow, so the result has to be
// tested.
ClsSFtp* ClsSFtp::createNewCls() { return new (std::nothrow) ClsSFtp(); }

ClsSFtp::ClsSFtp() {
  // LoadTaskCaller asks a task for an object with this same number and casts the result to
  // ClsSFtp, so the two places have to change together.
  m_classId = 40;
  m_settings.clientIdent = "SSH-2.0-PuTTY_Release_0.70";
  m_tcpNoDelay = false;
}

ClsSFtp::~ClsSFtp() {
  // Waits for a call still running on another thread. The lock ends with this body, before the
  // members and base classes are destroyed.
  CritSecExitor lock(this);
  releaseClient();
}

// ---------------------------------------------------------------- settings

void ClsSFtp::put_SoRcvBuf(int v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SoRcvBuf");
  _clsTcp::put_SoRcvBuf(v);
  if (!v) m_rcvBufSet = false;  // 0: the system's own sizing
  // A positive size also reaches the open socket. Zero is stored for later connections and leaves
  // the current socket as it is.
  if (v > 0 && m_client && m_client->isConnected())
    m_client->setSocketOption(SshClient::kOptRcvBuf, v, m_log);
}

void ClsSFtp::put_SoSndBuf(int v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SoSndBuf");
  _clsTcp::put_SoSndBuf(v);
  // As for the receive buffer, zero withdraws the explicit size.
  if (!v) m_sndBufSet = false;
  if (v > 0 && m_client && m_client->isConnected())
    m_client->setSocketOption(SshClient::kOptSndBuf, v, m_log);
}

void ClsSFtp::put_TcpNoDelay(bool v) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "TcpNoDelay");
  _clsTcp::put_TcpNoDelay(v);
  // Unlike the buffer sizes, both values are passed on to a live connection, since false is a real
  // setting here and not a request for the default.
  if (m_client && m_client->isConnected())
    m_client->setSocketOption(SshClient::kOptTcpNoDelay, v ? 1 : 0, m_log);
}

void ClsSFtp::put_BandwidthThrottleUp(int v) {
  CritSecExitor lock(this);
  // A negative limit is stored as 0.
  _clsTcp::put_BandwidthThrottleUp(v < 0 ? 0 : v);
  // The client takes both directions in one call, so the unchanged download limit is sent along.
  // Passing 0 for it here would overwrite that limit.
  if (m_client) m_client->setBandwidthThrottle(m_throttleUp, m_throttleDown);
}

void ClsSFtp::put_BandwidthThrottleDown(int v) {
  CritSecExitor lock(this);
  _clsTcp::put_BandwidthThrottleDown(v < 0 ? 0 : v);
  if (m_client) m_client->setBandwidthThrottle(m_throttleUp, m_throttleDown);
}

void ClsSFtp::put_HostKeyAlg(XString& v) {
  // RSA is looked for first, so a value naming both, such as "rsa,dss", selects RSA. m_hostKeyRsa
  // and the algorithm name are set together because the connect code reads both.
  m_hostKeyRsa = containsNoCase(v.getUtf8(), "RSA");
  // "DSS" is the one setting that offers the retired ssh-dss host key.
  m_settings.hostKeyAlg = m_hostKeyRsa                         ? "rsa-sha2-512"
                          : containsNoCase(v.getUtf8(), "DSS") ? "ssh-dss"
                                                               : "";
}

void ClsSFtp::get_HostKeyFingerprint(XString& out) {
  CritSecExitor lock(this);
  // While a client exists this is the fingerprint it reports; without one it is the value the
  // caller set.
  out.setFromUtf8(m_client ? m_client->hostKeyFingerprint().c_str() : m_hostKeyFingerprint.c_str());
}

// The fingerprint the server must show on the next connect (as Ssh).
void ClsSFtp::put_HostKeyFingerprint(XString& v) {
  CritSecExitor lock(this);
  m_hostKeyFingerprint = v.getUtf8();
  // The connect reads the copy in m_settings, while the member serves the getter when there is no
  // client.
  m_settings.expectedFingerprint = m_hostKeyFingerprint;
}

void ClsSFtp::put_IdleTimeoutMs(int v) {
  // A negative time becomes 0, which idleMs turns into a long default. The effective value goes to
  // the settings for the next connect and to the current client.
  m_idleTimeoutMs = v < 0 ? 0 : uint32_t(v);
  m_settings.idleTimeoutMs = idleMs();
  if (m_client) m_client->setIdleTimeoutMs(idleMs());
}

bool ClsSFtp::get_IsConnected() {
  CritSecExitor lock(this);
  return m_client && m_client->isConnected();
}

void ClsSFtp::put_MaxPacketSize(int v) {
  // The size is handed to the server when the channel is opened, so a change after InitializeSftp
  // would no longer match what was announced.
  if (m_initialized) return;
  // Small values are raised instead of refused: 100 becomes 256. InitializeSftp may lower the size
  // again for certain servers.
  m_maxPacketSize = v < 256 ? 256 : uint32_t(v);
}

void ClsSFtp::get_SyncedFiles(XString& out) {
  // The member itself is trimmed, not a copy. The cast to unsigned char is needed because isspace
  // is undefined for negative values, which UTF-8 bytes above 0x7F are where char is signed.
  while (!m_syncedFiles.empty() && std::isspace(static_cast<unsigned char>(m_syncedFiles.back())))
    m_syncedFiles.pop_back();
  size_t i = 0;
  while (i < m_syncedFiles.size() && std::isspace(static_cast<unsigned char>(m_syncedFiles[i]))) ++i;
  m_syncedFiles.erase(0, i);
  out.setFromUtf8(m_syncedFiles.c_str());
}

// ---------------------------------------------------------------- session

void ClsSFtp::releaseClient() {
  // Closes without telling the server, which suits a connection that is already gone or is being
  // replaced. m_disconnectCode and m_disconnectReason are left alone, so the cause can still be
  // read afterwards.
  if (m_client) m_client->close();
  m_client.reset();
  m_session.reset();
  m_authenticated = false;
  m_initialized = false;
}

void ClsSFtp::dropConnection() {
  SocketParams sp(nullptr);
  if (m_client) {
    // The disconnect message has to go out before close, while there is still a socket to carry
    // it. This step is what sets the method apart from releaseClient.
    m_client->sendDisconnect(sp, m_log);
    m_client->close();
  }
  m_client.reset();
  m_session.reset();
  m_authenticated = false;
  m_initialized = false;
}

bool ClsSFtp::readyCheck() {
  // The checks run from the outside in, so the message names the first stage that is missing.
  if (!m_client || !m_client->isConnected()) {
    m_log.logError("Must first connect to the SSH server.");
    return false;
  }
  if (!m_session.attached()) {
    m_log.logError("Must first have an open SFTP channel (by calling InitializeSftp).");
    return false;
  }
  // A channel can be attached without being usable: InitializeSftp attaches it before the
  // subsystem request and the version exchange, and either of those can fail.
  if (!m_initialized) {
    m_log.logError("The InitializeSftp method must first be called successfully.");
    m_log.logError("If InitializeSftp was called, make sure it returns a success status.");
    return false;
  }
  return true;
}

bool ClsSFtp::waiting(const char* method, const char* reason) {
  // Takes the lock and the log context itself, so that a method can be failed with a reason before
  // it has set up either.
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  m_log.logError(reason);
  logSuccessFailure(false);
  return false;
}

bool ClsSFtp::Connect(XString& hostname, int port) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Connect");
  m_log.clearLastJsonData();
  if (port == 0) port = 22;
  // Port 21 only brings a warning; the connect is still tried, since an SSH server may listen
  // there.
  if (port == 21) {
    LogContextExitor w(m_log, "warning");
    m_log.logError("SFTP is a subsystem of SSH and requires connecting to an SSH server.");
    m_log.logError("Connecting to an FTP server is incorrect.");
    m_log.logError("The FTP protocol is unrelated to SSH.");
  }
  std::string host = hostname.getUtf8();
  if (host.rfind("sftp://", 0) == 0) host.erase(0, 7);
  const size_t ftp = host.find("ftp://");
  if (ftp != std::string::npos) host.erase(ftp, 6);
  while (!host.empty() && (host.back() == ' ' || host.back() == '/')) host.pop_back();
  m_log.logData("hostname", host.c_str());
  m_log.logDataInt("port", port);
  releaseClient();
  m_session.reset();
  // Cleared before the attempt, so that after a failure these properties tell of this connect and
  // not of an earlier one.
  m_initFailCode = 0;
  m_initFailReason.clear();
  m_disconnectCode = 0;
  m_disconnectReason.clear();
  m_serverIdent.clear();
  const bool ok = connectWithFallbacks(nullptr, host, port);
  // Copied out of the client, so that the identification can still be read once the client is
  // gone.
  if (ok) m_serverIdent = m_client->serverIdent();
  logSuccessFailure(ok);
  return ok;
}

// The connect with the owner's retries (a host-key preference other than
// RSA gives way to "RSA" for good); a failed connect leaves no connection.
bool ClsSFtp::connectWithFallbacks(SshTransport* lent, const std::string& host, int port) {
  releaseClient();
  m_settings.idleTimeoutMs = idleMs();
  SshOwnerConnect c(m_settings, *this);
  // Null for a direct connect; otherwise the transport of another Ssh object, over which the new
  // connection runs.
  c.lent = lent;
  c.sessionLog = m_sessionLog;
  c.keepSessionLog = m_keepSessionLog;
  c.prefersOtherThanRsa = !m_hostKeyRsa;
  // Goes through the property setter so that m_hostKeyRsa and the algorithm name in m_settings
  // change together.
  c.preferRsa = [this] {
    XString rsa;
    rsa.setFromUtf8("RSA");
    put_HostKeyAlg(rsa);
  };
  c.idleMs = idleMs();
  c.throttleUp = m_throttleUp;
  c.throttleDown = m_throttleDown;
  const bool ok = sshOwnerConnect(m_client, c, host, port, m_log);
  if (!ok && m_client) {
    // The code and the reason live in the client, so they are copied before it is destroyed.
    m_disconnectCode = m_client->disconnectCode();
    m_disconnectReason = m_client->disconnectReason();
    m_client->close();
    m_client.reset();
  }
  return ok;
}

bool ClsSFtp::ConnectThroughSsh(ClsSsh* ssh, XString& hostname, int port) {
  // The other object's transport is taken before this object's lock.
  SshLentTransport lent(ssh);
  // Since the lent transport is declared before this lock, it is also given back after the lock is
  // released.
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConnectThroughSsh");
  m_log.clearLastJsonData();
  if (port == 0) port = 22;
  std::string host = hostname.getUtf8();
  if (host.rfind("sftp://", 0) == 0) host.erase(0, 7);
  m_log.logData("hostname", host.c_str());
  m_log.logDataInt("port", port);
  releaseClient();
  m_session.reset();
  m_initFailCode = 0;
  m_initFailReason.clear();
  m_disconnectCode = 0;
  m_disconnectReason.clear();
  // The old connection is already released at this point, so a null object leaves the caller
  // unconnected, just as a failed connect does.
  if (!ssh) {
    logSuccessFailure(false);
    return false;
  }
  // The transport is checked first, and an unusable one ends the call without a connect attempt.
  const bool ok = lent.usable(ssh, m_log) && connectWithFallbacks(lent.get(), host, port);
  logSuccessFailure(ok);
  return ok;
}

bool ClsSFtp::authDone(bool ok) {
  m_log.logDataInt("authFailReason", m_authFailReason);
  if (ok) {
    m_authenticated = true;
    // A key that was refused before the password succeeded may have left a reason code behind, so
    // success resets it.
    m_authFailReason = 0;
  } else if (m_client && !m_client->isConnected()) {
    m_log.logError("Socket connection lost.");
    // Leaves m_client null, which is why the next step tests the pointer again.
    releaseClient();
  }
  if (m_client) m_pwChange = m_client->passwordChangeRequested();
  logSuccessFailure(ok);
  return ok;
}

// Connected and not yet authenticated; else the reason code and "Failed.".
bool ClsSFtp::canAuthenticate() {
  // Cleared for each attempt, so the flag does not carry over from an earlier login.
  m_pwChange = false;
  if (!m_client || !m_client->isConnected()) {
    m_log.logError("Must first connect to the SSH server.");
    m_authFailReason = 1;
  } else if (m_authenticated) {
    m_authFailReason = 6;
    m_log.logError("Already authenticated.");
  } else {
    return true;
  }
  logSuccessFailure(false);
  return false;
}

bool ClsSFtp::authenticatePassword(const char* method, const std::string& login, const std::string& password) {
  LogContextExitor ctx(this, method);
  SocketParams sp(nullptr);
  if (!canAuthenticate()) return false;
  // The login name goes into the log here; the password does not.
  m_log.logData("login", login.c_str());
  m_log.logDataUint32("idleTimeoutMs", m_idleTimeoutMs);
  const bool ok = m_client->authPassword(login, password, m_authFailReason, sp, m_log);
  return authDone(ok);
}

// With a password, the key first; when the server wants more (or refuses
// the key), the password.
bool ClsSFtp::authenticateKey(const char* method, const std::string& login, ClsSshKey* key,
                              const std::string* password) {
  LogContextExitor ctx(this, method);
  SocketParams sp(nullptr);
  if (!canAuthenticate()) return false;
  m_log.logData("login", login.c_str());
  // Without a usable private key the login ends here, even when a password was given: the password
  // follows a key attempt and does not replace it.
  if (!key || !key->get_IsPrivateKey()) {
    m_authFailReason = 2;
    const char* why = "Requires a private key, not a public key.";
    // The more exact message, that no key was loaded at all, is chosen only for a login by key
    // alone. An empty key type is taken as the sign of that.
    if (!password) {
      XString type;
      if (key) key->get_KeyType(type);
      if (!key || type.isEmpty()) why = "The SSH key object did not contain a loaded private key.";
    }
    m_log.logError(why);
    logSuccessFailure(false);
    return false;
  }
  m_log.logDataUint32("idleTimeoutMs", m_idleTimeoutMs);
  bool ok = sshAuthenticateWithKey(*m_client, login, *key, m_authFailReason, sp, m_log);
  // A failed first step covers both a refused key and a server asking for a second factor. The
  // server may also have hung up, so the connection is tested before the password is sent.
  if (!ok && password && m_client->isConnected())
    ok = m_client->authPassword(login, *password, m_authFailReason, sp, m_log);
  return authDone(ok);
}

bool ClsSFtp::refuseLogin(const char* method) {
  LogContextExitor ctx(this, method);
  // Fails a login before the server is contacted, with the code canAuthenticate uses for a missing
  // connection.
  m_authFailReason = 1;
  logSuccessFailure(false);
  return false;
}

// Takes a logged-in connection to one that accepts requests. The steps depend on each other: open
// the channel, attach it to m_session, start the subsystem, send INIT, read VERSION and its
// extensions. m_initialized is set at the very end, so an early return leaves readyCheck failing.
bool ClsSFtp::InitializeSftp() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "InitializeSftp");
  SocketParams sp(nullptr);
  if (m_client) m_log.logData("sshServerVersion", m_client->serverIdent().c_str());
  if (!m_client || !m_client->isConnected()) {
    m_log.logError("Must first connect to the SSH server.");
    logSuccessFailure(false);
    return false;
  }
  if (!m_authenticated) {
    m_log.logError(
        "Not yet authenticated.  Call AuthenticatePw or AuthenticatePk prior to calling InitialilzeSftp.  Make "
        "sure the authenticate method returns a success status.");
    logSuccessFailure(false);
    return false;
  }
  // A repeated call is refused only while the session still has its channel; without one the
  // method starts over.
  if (m_initialized && m_session.channel()) {
    m_log.logError("InitializeSftp was already called once for this connection.");
    logSuccessFailure(false);
    return false;
  }
  m_initialized = false;
  m_session.reset();
  const std::string& ident = m_client->serverIdent();
  if (containsNoCase(ident, "VShell_3")) {
    m_log.logInfo("Using 32K max download chunk size because of old VShell server limitations.");
    // Has to happen before the channel is opened with this size. The size is only ever lowered:
    // 65536 becomes 32768, while 16384 stays.
    if (m_maxPacketSize > 32768) m_maxPacketSize = 32768;
  } else if (containsNoCase(ident, "comForte")) {
    m_log.logInfo("Using 24K max download chunk size...");
    if (m_maxPacketSize > 24576) m_maxPacketSize = 24576;
  }
  int failCode = 0;
  std::string failReason;
  const uint32_t channel =
      m_client->openChannel("session", "", m_maxPacketSize, failCode, failReason, sp, m_log);
  // Channel number 0 stands for failure. The server's code and text are kept for the
  // InitializeFail properties, then handleReadFailure finds out whether the connection itself was
  // lost.
  if (!channel) {
    m_initFailCode = failCode;
    m_initFailReason = failReason;
    handleReadFailure();
    logSuccessFailure(false);
    return false;
  }
  m_log.logInfo("Session channel successfully opened.");
  m_log.logDataUint32("channelNum", channel);
  // sendInit and readPacket work through m_session, so it needs the channel before either is
  // called.
  m_session.attach(m_client.get(), channel, m_sessionLog);
  SshChannel* c = m_client->channel(channel);
  m_serverMaxPacket = c ? c->remoteMaxPacket : 0;
  m_log.logDataUint32("maxChannelSendPacketSize", m_serverMaxPacket);
  SshWriter sub;
  // Written as an SSH string, a 32-bit length followed by the bytes: 00 00 00 04 and then "sftp".
  sub.str("sftp");
  if (!m_client->channelRequest(channel, "subsystem", true, sub.b, sp, m_log)) {
    handleReadFailure();
    logSuccessFailure(false);
    return false;
  }
  uint32_t offer = 6;
  // The property is looked at first, so the server's identification matters only when version 3 is
  // not forced.
  if (m_forceV3) {
    offer = 3;
    m_log.logInfo("Using SFTP v3 because of ForceV3 property.");
  } else if (containsNoCase(ident, "SSH-2.0-VShell_0") || containsNoCase(ident, "SSH-2.0-VShell_1") ||
             containsNoCase(ident, "SSH-2.0-VShell_2") || containsNoCase(ident, "mod_sftp") ||
             containsNoCase(ident, "SSH-2.0-Maverick_SSHD")) {
    offer = 3;
    m_log.logInfo("Using SFTP v3 for VShell, mod_sftp, and Maverick servers...");
  }
  m_log.logDataUint32("highestAcceptableSftpProtocolVersion", offer);
  if (!m_session.sendInit(offer, sp, m_log)) {
    m_log.logError("Failed to send FXP_INIT");
    logSuccessFailure(false);
    return false;
  }
  m_log.logInfo("Sent FXP_INIT");
  std::string reply;
  if (!readPacket(sp, reply)) {
    m_log.logError("Failed to receive FXP_INIT reply");
    dropConnection();
    logSuccessFailure(false);
    return false;
  }
  SshReader r(reply);
  // Skips the packet length. The VERSION reply carries no request id, so the version follows
  // directly after the type byte.
  r.u32();
  const uint8_t type = r.byte();
  uint32_t v = r.u32();
  // One test after the three reads is enough to catch a reply that was cut short.
  if (!r.ok() || type != kFxpVersion) {
    m_log.logError("Expected an SSH_FXP_VERSION reply.");
    m_log.logData("fxpMsgType", fxpMessageName(type));
    dropConnection();
    logSuccessFailure(false);
    return false;
  }
  if (v < 3) {
    m_log.logDataUint32("protocolVersionFromServer", v);
    m_log.logInfo("Server indicated a version less than 3.  Forcing version to 3.");
    v = 3;
  }
  // A server may answer with a higher version than offered; we speak at most ours.
  if (v > offer) v = offer;
  // The result lies between 3 and the offer: with an offer of 3, a server answering 6 or 2 gives 3
  // in both cases.
  m_version = v;
  m_log.logDataUint32("fxpVersion", v);
  m_extensions.clear();
  // The rest of the reply is pairs of name and data. A pair that can't be read ends the loop but
  // not the session; the pairs before it are kept.
  while (r.remaining()) {
    std::string name(r.str());
    if (!r.ok()) {
      m_log.logError("Unable to parse extension name.");
      break;
    }
    if (name.empty()) {
      m_log.logError("Extension name is empty.");
      break;
    }
    m_log.logData("extensionName", name.c_str());
    std::string data(r.str());
    if (!r.ok()) break;
    logDataQPBytes(m_log, "extensionData", data.data(), uint32_t(data.size()));
    // The server's announcement replaces the charset the caller set, and pathBytes and nameToUtf8
    // use it from then on.
    if (strcasecmp(name.c_str(), "filename-charset") == 0) m_filenameCharset = data;
    m_extensions[name] = data;
  }
  std::string stderrText;
  // Collects what the server wrote to its error stream while starting the subsystem, for the log.
  m_client->takeChannelStderr(channel, stderrText);
  if (!stderrText.empty())
    logDataQPBytes(m_log, "extendedDataReceived", stderrText.data(), uint32_t(stderrText.size()));
  m_initialized = true;
  logSuccessFailure(true);
  return true;
}

void ClsSFtp::Disconnect() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Disconnect");
  m_log.clearLastJsonData();
  dropConnection();
}

bool ClsSFtp::SendIgnore() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SendIgnore");
  SocketParams sp(nullptr);
  // A connection is enough here; neither a login nor an SFTP channel is needed.
  if (!m_client || !m_client->isConnected()) {
    m_log.logError("Must first connect to the SSH server.");
    return false;
  }
  const bool ok = m_client->sendIgnore(sp, m_log);
  logSuccessFailure(ok);
  return ok;
}

void ClsSFtp::ClearCache() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ClearCache");
  m_attrCache.clear();
  // The slot goes back together with the records, since it is an index into them.
  m_attrCacheSlot = 0;
}

// The cache holds the most recently fetched paths: once full, each new
// record takes the slot after the one filled last.
void ClsSFtp::cacheAttrs(std::string key, const SFtpFileAttr& a) {
  if (m_attrCache.size() < kAttrCacheSize) {
    // Read before the append, so it is the index of the record about to be added.
    m_attrCacheSlot = m_attrCache.size();
    m_attrCache.emplace_back(std::move(key), a);
    return;
  }
  // Replaces the oldest record. With 20 slots, the 20th record leaves the slot at 19, the 21st
  // goes to (19 + 1) % 20 = 0 and the 22nd to 1.
  m_attrCacheSlot = (m_attrCacheSlot + 1) % kAttrCacheSize;
  m_attrCache[m_attrCacheSlot] = {std::move(key), a};
}

void ClsSFtp::ClearSessionLog() {
  CritSecExitor lock(this);
  m_sessionLog->clear();
}

void ClsSFtp::ClearAccumulateBuffer() {
  CritSecExitor lock(this);
  m_accumulate.clear();
}

SftpLastRead* ClsSFtp::findHandle(XString& handle) {
  std::string key = handle.getUtf8();
  // Handles are given out as upper-case hex by handleHex, so the key is raised to the same form
  // and "0a1f" finds "0A1F".
  for (char& ch : key) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  auto it = m_session.handles().find(key);
  // The pointer leads into the session's own table and is good only while that entry exists;
  // resetting the session ends it.
  return it == m_session.handles().end() ? nullptr : &it->second;
}

bool ClsSFtp::Eof(XString& handle) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Eof");
  m_log.logData("handle", handle.getUtf8());
  SftpLastRead* h = findHandle(handle);
  if (!h) {
    m_log.logError("Handle is invalid.");
    // An unknown handle counts as being at its end, so that a loop reading until Eof stops. The
    // cleared success flag tells this apart from a real end of file.
    return failedValue(true);
  }
  return h->eofReached;
}

bool ClsSFtp::LastReadFailed(XString& handle) {
  CritSecExitor lock(this);
  SftpLastRead* h = findHandle(handle);
  // An unknown handle is reported as a failed read, for the same reason.
  return h ? h->lastReadFailed : failedValue(true);
}

int ClsSFtp::LastReadNumBytes(XString& handle) {
  CritSecExitor lock(this);
  SftpLastRead* h = findHandle(handle);
  return h ? int(h->lastReadNumBytes) : failedValue(0);
}

bool ClsSFtp::Add64(XString& a, XString& b, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Add64");
  // strtoll gives 0 for text that is no number and stops at the limit for one that is too large.
  // The sum is done unsigned because signed overflow is undefined: 9223372036854775807 plus 1
  // wraps to -9223372036854775808.
  const uint64_t x = uint64_t(std::strtoll(a.getUtf8(), nullptr, 10));
  const uint64_t y = uint64_t(std::strtoll(b.getUtf8(), nullptr, 10));
  out.setFromUtf8(std::to_string(int64_t(x + y)).c_str());
  return true;
}

// The SFtp object that started a task; None for a task of another type.
ClsSFtp* ClsSFtp::LoadTaskCaller(ClsTask* task) {
  // The class id passed here is what makes the cast below valid.
  ClsBase* caller = task ? task->GetCallerObject(40) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsSFtp*>(caller);
}

// ---------------------------------------------------------------- packets

bool ClsSFtp::sendPacket(SocketParams& sp, uint8_t type, const std::string& body, uint32_t& id) {
  // Written files change: cached attributes are dropped.
  if (type == kFxpWrite && !m_attrCache.empty()) {
    // The whole cache goes, because a write names its file by handle while the cache is keyed by
    // path, so the record concerned can't be picked out here.
    m_attrCache.clear();
    m_attrCacheSlot = 0;
  }
  return m_session.sendPacket(type, body, id, sp, m_log);
}

// What a failed packet read means for the connection.
bool ClsSFtp::readFailed(SftpSession::ReadResult r) {
  // Copied first, since dropping the connection resets the session that holds it.
  m_readTimedOut = m_session.timedOut();
  // With a wrong length the start of the next packet is unknown, so the stream can't be read
  // further and the connection has to go. A result that is neither this nor a loss leaves the
  // connection up.
  if (r == SftpSession::kBadLength) {
    m_log.logError("SFTP packet length is out of bounds; closing the connection.");
    m_log.logDataUint32("packetLength", m_session.badLength());
    dropConnection();
  } else if (r == SftpSession::kLost) {
    handleReadFailure();
  }
  // The result is always false, so callers can return this call directly.
  return false;
}

void ClsSFtp::handleReadFailure() {
  if (!m_client) {
    m_log.logError("No SSH connection...");
    return;
  }
  if (m_client->disconnectCode()) {
    // Saved before releaseClient destroys the client that holds them.
    m_disconnectCode = m_client->disconnectCode();
    m_disconnectReason = m_client->disconnectReason();
    m_log.logInfo("Received SSH disconnect.");
    m_log.logDataInt("disconnectCode", m_disconnectCode);
    m_log.logData("disconnectReason", m_disconnectReason.c_str());
    releaseClient();
    m_session.reset();
    return;
  }
  // Reached without a disconnect message, so the socket just closed. If it is still open, the
  // failure is only logged and the connection stays.
  if (!m_client->isConnected()) {
    m_log.logError("Socket connection lost, channel closed.");
    releaseClient();
    return;
  }
  m_log.logError("SSH read failed...");
}

bool ClsSFtp::readPacket(SocketParams& sp, std::string& pkt) {
  m_readTimedOut = false;
  const SftpSession::ReadResult r = m_session.readPacket(pkt, idleMs(), sp, m_log);
  return r == SftpSession::kPacket || readFailed(r);
}

bool ClsSFtp::request(SocketParams& sp, uint8_t type, const std::string& body, std::string& reply,
                      uint8_t& replyType) {
  m_readTimedOut = false;
  const SftpSession::ReadResult r =
      m_session.request(type, body, reply, replyType, idleMs(), sp, m_log);
  // True means that a reply arrived, not that the server agreed: an error status counts as a
  // packet too, so callers have to look at replyType.
  if (r == SftpSession::kPacket) return true;
  m_log.logError("Failed to read expected SFTP packet.");
  return readFailed(r);
}

bool ClsSFtp::replyStatus(const std::string& reply, uint32_t& code, std::string& msg) {
  return sftpReplyStatus(reply, code, msg);
}

void ClsSFtp::logStatus(const char* requestName, const std::string& reply) {
  sftpLogStatus(m_log, requestName, reply);
}

bool ClsSFtp::statusRequest(SocketParams& sp, const char* name, uint8_t type,
                            const std::string& body, bool quiet) {
  std::string reply;
  uint8_t rt = 0;
  if (!request(sp, type, body, reply, rt)) {
    m_log.logError("Failed to read expected status response, disconnecting...");
    // Without a reply it is unknown whether the server carried out the request, so the connection
    // is given up.
    dropConnection();
    return false;
  }
  // A reply of another type fails the request but leaves the connection open.
  if (rt != kFxpStatus) {
    m_log.logError("Expected status response.");
    m_log.logData("fxpMsgType", fxpMessageName(rt));
    return false;
  }
  uint32_t code = 0;
  std::string msg;
  if (!replyStatus(reply, code, msg) || code != kFxOk) {
    // quiet is for refusals the caller expects; verbose logging shows them all the same.
    if (!quiet || m_log.verbose()) logStatus(name, reply);
    return false;
  }
  return true;
}

// Turns a path into a string field ready for a request body, length included, in the charset of
// the server's file names. In UTF-8 an e with acute accent becomes 00 00 00 02 C3 A9; in
// ISO-8859-1 it becomes 00 00 00 01 E9.
std::string ClsSFtp::pathBytes(const std::string& utf8) {
  std::string cs = m_filenameCharset;
  for (char& ch : cs) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  SshWriter w;
  if (cs.empty() || cs == "utf-8" || cs == "utf8") {
    w.str(utf8);
    return w.b;
  }
  XString x;
  x.setFromUtf8(utf8.c_str());
  DataBuffer db;
  moveToCharsetBytes(x, cs.c_str(), db);
  w.str(db.getData(), db.getSize());
  return w.b;
}

std::string ClsSFtp::pathBytes(XString& path) { return pathBytes(std::string(path.getUtf8())); }

// The way back for names in replies. It expects the bare bytes, with the length field already
// taken off.
std::string ClsSFtp::nameToUtf8(std::string_view wire) {
  std::string cs = m_filenameCharset;
  for (char& ch : cs) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  if (cs.empty()) cs = "utf-8";
  DataBuffer db;
  db.append(wire.data(), uint32_t(wire.size()));
  XString x;
  setFromBytesInCharset(x, cs.c_str(), db, nullptr);
  return x.getUtf8();
}

bool ClsSFtp::handleBytes(XString& handle, std::string& out) {
  out.clear();
  const char* s = handle.getUtf8();
  const size_t n = std::strlen(s);
  // Two digits make one byte, so empty text and an odd number of digits are refused.
  if (n == 0 || n % 2) return false;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < n; i += 2) {
    const int hi = nib(s[i]), lo = nib(s[i + 1]);
    // On a bad digit, out still holds the bytes decoded before it, so callers have to go by the
    // return value.
    if (hi < 0 || lo < 0) return false;
    // For "A1" this is 10 * 16 + 1 = 161, the byte A1.
    out.push_back(char(hi * 16 + lo));
  }
  return true;
}

std::string ClsSFtp::handleHex(std::string_view bytes) {
  static const char* const digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned because a negative char would index outside the digits. E9
  // gives 14 and 9, hence "E9".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace varnok
