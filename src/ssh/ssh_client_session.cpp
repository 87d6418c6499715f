// Authentication and channels of an SshClient.
#include <atomic>

#include "core/log_base.h"
#include "crypto/secure_wipe.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_wire_io.h"
#include "platform/ticks.h"

namespace varnok {

namespace {

enum : uint8_t {
  kMsgServiceRequest = 5,
  kMsgServiceAccept = 6,
  kMsgUserauthRequest = 50,
  kMsgUserauthFailure = 51,
  kMsgUserauthSuccess = 52,
  kMsgUserauthBanner = 53,
  kMsgUserauth60 = 60,
  kMsgUserauthInfoResponse = 61,
  kMsgChannelOpen = 90,
  kMsgChannelOpenConfirmation = 91,
  kMsgChannelOpenFailure = 92,
  kMsgChannelWindowAdjust = 93,
  kMsgChannelData = 94,
  kMsgChannelExtendedData = 95,
  kMsgChannelEof = 96,
  kMsgChannelClose = 97,
  kMsgChannelRequest = 98,
  kMsgChannelSuccess = 99,
  kMsgChannelFailure = 100,
};

constexpr uint32_t kLocalWindow = 4 * 1024 * 1024;
constexpr uint32_t kLocalMaxPacket = 32768;

// Client channel numbers come from one process-wide counter.
std::atomic<uint32_t> g_nextChannel{100};


}  // namespace

// ---------------------------------------------------------------- authentication

bool SshClient::ensureUserauthService(SocketParams& sp, LogBase& log) {
  if (!isConnected()) {
    log.logError("Not connected to an SSH server.");
    return false;
  }
  if (m_userauthService) return true;
  SshWriter s;
  s.byte(kMsgServiceRequest).str("ssh-userauth");
  if (!sendPayload(s.b, sp, log)) return false;
  std::string msg;
  bool to;
  if (!readMessage(msg, m_idleMs, to, sp, log)) return false;
  if (uint8_t(msg[0]) != kMsgServiceAccept) return failConnection("The ssh-userauth service was refused.", log);
  m_userauthService = true;
  return true;
}

bool SshClient::readAuthReply(std::string& msg, SocketParams& sp, LogBase& log) {
  for (;;) {
    bool to;
    if (!readMessage(msg, m_idleMs, to, sp, log)) {
      if (to) log.logError("Timed out waiting for the authentication reply.");
      return false;
    }
    SshReader r(msg);
    const uint8_t t = r.byte();
    if (t == kMsgUserauthBanner) {
      m_banner = std::string(r.str());
      continue;
    }
    if (t == kMsgUserauthSuccess) m_authenticated = true;
    if (t == kMsgUserauthFailure && m_sessionLog->kept()) {
      const std::string_view methods = r.str();
      m_sessionLog->line("TRAN* Partial success: ", r.boolean() ? "1" : "0");
      m_sessionLog->line("TRAN* Auth list: ", methods);
    }
    if (t == kMsgUserauthSuccess || t == kMsgUserauthFailure || t == kMsgUserauth60) return true;
    return failConnection("Unexpected reply to the authentication request.", log);
  }
}

namespace {

// The methods and the partial-success flag of a USERAUTH_FAILURE.
void readFailure(const std::string& msg, std::string& methods, bool& partial, LogBase& log) {
  SshReader r(msg);
  r.byte();
  methods = std::string(r.str());
  partial = r.boolean();
  log.logData("authMethods", methods.c_str());
  // Partial success still leaves the client unauthenticated.
  if (partial) log.logInfo("Partial success: the server asks for more authentication.");
}

}  // namespace

bool SshClient::authNone(const std::string& user, std::string& methods, SocketParams& sp,
                         LogBase& log) {
  LogContextExitor ctx(log, "authNone");
  methods.clear();
  if (!ensureUserauthService(sp, log)) return false;
  SshWriter w;
  w.byte(kMsgUserauthRequest).str(user).str("ssh-connection").str("none");
  std::string msg;
  if (!sendPayload(w.b, sp, log) || !readAuthReply(msg, sp, log)) return false;
  if (uint8_t(msg[0]) == kMsgUserauthFailure) {
    bool partial;
    readFailure(msg, methods, partial, log);
  }
  return uint8_t(msg[0]) != kMsgUserauth60;
}

bool SshClient::authPassword(const std::string& user, const std::string& password, int& failReason,
                             SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "authPassword");
  failReason = kAuthIo;
  m_pwChange = false;
  if (!ensureUserauthService(sp, log)) return false;
  if (m_authenticated) {
    failReason = kAuthOk;
    return true;
  }
  SshWriter w;
  w.byte(kMsgUserauthRequest).str(user).str("ssh-connection").str("password").boolean(false).str(password);
  const bool sent = sendPayload(w.b, sp, log);
  secureWipe(w.b.data(), w.b.size());
  std::string msg;
  if (!sent || !readAuthReply(msg, sp, log)) return false;
  const uint8_t t = uint8_t(msg[0]);
  if (t == kMsgUserauthSuccess) {
    failReason = kAuthOk;
    return true;
  }
  if (t == kMsgUserauth60) {
    m_pwChange = true;
    failReason = kAuthPasswordChange;
    log.logError("The server requests a password change.");
    return false;
  }
  std::string methods;
  bool partial;
  readFailure(msg, methods, partial, log);
  // A server that takes only keyboard-interactive gets the password there.
  if (!partial && !sshNameListHas(methods, "password") && sshNameListHas(methods, "keyboard-interactive"))
    return kbdWithPassword(user, password, failReason, sp, log);
  failReason = sshNameListHas(methods, "password") || partial ? kAuthRefused : kAuthNoMethod;
  log.logError("The password was refused.");
  return false;
}

namespace {

constexpr uint32_t kMaxPrompts = 100;

// XML text with & < > as entities.
void appendEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
}

// An INFO_REQUEST as the prompts and their XML; false for a malformed one.
bool parseInfoRequest(const std::string& msg, std::vector<std::string>& prompts, std::string& xml, bool& tooMany) {
  SshReader r(msg);
  tooMany = false;
  r.byte();
  const std::string_view name = r.str(), instruction = r.str();
  r.str();
  const uint32_t n = r.u32();
  if (!r.ok()) return false;
  if (n > kMaxPrompts) {
    tooMany = true;
    return false;
  }
  xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<infoRequest numPrompts=\"" + std::to_string(n) + "\">\r\n";
  xml.append("\t<name>").append(name).append("\t</name>\r\n");
  xml.append("\t<instruction>").append(instruction).append("\t</instruction>\r\n");
  prompts.clear();
  for (uint32_t i = 1; i <= n; ++i) {
    const std::string_view prompt = r.str();
    const bool echo = r.boolean();
    if (!r.ok()) return false;
    prompts.emplace_back(prompt);
    const std::string tag = "prompt" + std::to_string(i);
    xml.append("\t<").append(tag).append(" echo=\"").append(echo ? "1" : "0").append("\">");
    appendEscaped(xml, prompt);
    xml.append("</").append(tag).append(">\r\n");
  }
  xml.append("</infoRequest>\r\n");
  return true;
}

}  // namespace

bool SshClient::sendInfoResponse(const std::vector<std::string>& answers, SocketParams& sp,
                                 LogBase& log) {
  SshWriter w;
  w.byte(kMsgUserauthInfoResponse).u32(uint32_t(answers.size()));
  for (const std::string& a : answers) w.str(a);
  const bool ok = sendPayload(w.b, sp, log);
  secureWipe(w.b.data(), w.b.size());
  return ok;
}

bool SshClient::kbdWithPassword(const std::string& user, const std::string& password,
                                int& failReason, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "keyboardInteractiveAuth");
  SshWriter w;
  w.byte(kMsgUserauthRequest).str(user).str("ssh-connection").str("keyboard-interactive").str("").str("");
  if (!sendPayload(w.b, sp, log)) return false;
  for (int round = 0; round < 32; ++round) {
    std::string msg;
    if (!readAuthReply(msg, sp, log)) return false;
    const uint8_t t = uint8_t(msg[0]);
    if (t == kMsgUserauthSuccess) {
      failReason = kAuthOk;
      return true;
    }
    if (t == kMsgUserauthFailure) break;
    std::vector<std::string> prompts;
    std::string xml;
    bool tooMany;
    if (!parseInfoRequest(msg, prompts, xml, tooMany)) {
      failReason = kAuthProtocol;
      return failConnection(tooMany ? "Too many keyboard-interactive prompts." : "Malformed info request.", log);
    }
    if (!sendInfoResponse(std::vector<std::string>(prompts.size(), password), sp, log))
      return false;
  }
  failReason = kAuthRefused;
  log.logError("keyboard-interactive authentication failed (A)");
  return false;
}

bool SshClient::kbdResponse(bool isFinal, std::string& xml, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "getKeyboardAuthResponse");
  xml.clear();
  std::string msg;
  if (!readAuthReply(msg, sp, log)) {
    xml = m_disconnectReason.empty() ? "<error>Error reading response</error>" : "<error>" + m_disconnectReason + "</error>";
    return false;
  }
  const uint8_t t = uint8_t(msg[0]);
  if (t == kMsgUserauthSuccess) {
    xml = "<success>USERAUTH success</success>";
    return true;
  }
  if (t == kMsgUserauthFailure) {
    std::string methods;
    bool partial;
    readFailure(msg, methods, partial, log);
    xml = "<error>USERAUTH failure</error>";
    return false;
  }
  std::vector<std::string> prompts;
  bool tooMany;
  if (!parseInfoRequest(msg, prompts, xml, tooMany)) {
    xml = "<error>Unable to parse info request</error>";
    if (tooMany) failConnection("Too many keyboard-interactive prompts.", log);
    return false;
  }
  if (!isFinal && prompts.empty()) {
    if (!sendInfoResponse({}, sp, log)) return false;
    return kbdResponse(true, xml, sp, log);
  }
  return true;
}

bool SshClient::kbdStart(const std::string& user, std::string& xml, SocketParams& sp,
                         LogBase& log) {
  LogContextExitor ctx(log, "startKeyboardAuth");
  xml.clear();
  if (!ensureUserauthService(sp, log)) {
    xml = "<error>USERAUTH Service failure</error>";
    return false;
  }
  SshWriter w;
  w.byte(kMsgUserauthRequest).str(user).str("ssh-connection").str("keyboard-interactive").str("").str("");
  if (!sendPayload(w.b, sp, log)) {
    xml = "<error>Error sending request</error>";
    return false;
  }
  return kbdResponse(false, xml, sp, log);
}

bool SshClient::kbdContinue(const std::vector<std::string>& answers, std::string& xml,
                            SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "continueKeyboardAuth");
  xml.clear();
  if (!sendInfoResponse(answers, sp, log)) {
    log.logError("Error sending keyboard-interactive response");
    return false;
  }
  return kbdResponse(false, xml, sp, log);
}

bool SshClient::authPublicKey(const std::string& user, const std::string& alg,
                              const std::string& blob, Signer sign, void* signCtx, int& failReason,
                              SocketParams& sp, LogBase& log, const std::string* password,
                              bool keyOrPassword) {
  LogContextExitor ctx(log, "authPublicKey");
  failReason = kAuthIo;
  m_lastKeyRefused = false;
  if (!ensureUserauthService(sp, log)) return false;
  if (m_authenticated) {
    failReason = kAuthOk;
    return true;
  }
  SshWriter body;
  body.byte(kMsgUserauthRequest).str(user).str("ssh-connection").str("publickey").boolean(true).str(alg).str(blob);
  SshWriter signedData;
  signedData.str(m_sessionId).raw(body.b);
  std::string sig;
  if (!sign(signCtx, signedData.b, sig, log)) {
    failReason = kAuthBadKey;
    log.logError("Failed to sign with the key.");
    return false;
  }
  body.str(sig);
  std::string msg;
  if (!sendPayload(body.b, sp, log) || !readAuthReply(msg, sp, log)) return false;
  const uint8_t t = uint8_t(msg[0]);
  if (t == kMsgUserauthSuccess) {
    failReason = kAuthOk;
    return true;
  }
  if (t == kMsgUserauth60) {
    failReason = kAuthProtocol;
    return failConnection("Unexpected reply to the authentication request.", log);
  }
  std::string methods;
  bool partial;
  readFailure(msg, methods, partial, log);
  if (password && (partial || keyOrPassword) && sshNameListHas(methods, "password")) {
    log.logInfo(partial ? "publickey success. continue to authenticate with password..."
                        : "publickey failed. continue to authenticate with password...");
    return authSecondPassword(user, *password, failReason, sp, log);
  }
  failReason = sshNameListHas(methods, "publickey") || partial ? kAuthRefused : kAuthNoMethod;
  m_lastKeyRefused = !partial;
  log.logError("The public key was refused.");
  return false;
}

bool SshClient::authSecondPassword(const std::string& user, const std::string& password,
                                   int& failReason, SocketParams& sp, LogBase& log) {
  SshWriter w;
  w.byte(kMsgUserauthRequest).str(user).str("ssh-connection").str("password").boolean(false).str(password);
  const bool sent = sendPayload(w.b, sp, log);
  secureWipe(w.b.data(), w.b.size());
  std::string msg;
  failReason = kAuthIo;
  if (!sent || !readAuthReply(msg, sp, log)) return false;
  const uint8_t t = uint8_t(msg[0]);
  if (t == kMsgUserauthSuccess) {
    failReason = kAuthOk;
    log.logInfo("Key and password are both correct");
    return true;
  }
  if (t != kMsgUserauthFailure) {
    failReason = kAuthProtocol;
    return failConnection("Unexpected reply to the password after the key.", log);
  }
  // A further partial success still leaves the client unauthenticated.
  std::string methods;
  bool partial;
  readFailure(msg, methods, partial, log);
  failReason = kAuthRefused;
  log.logError("The password after the key was refused.");
  return false;
}

// ---------------------------------------------------------------- channels

SshChannel* SshClient::channel(uint32_t ch) {
  auto it = m_channels.find(ch);
  return it == m_channels.end() ? nullptr : it->second.get();
}

void SshClient::releaseChannel(uint32_t ch) { m_channels.erase(ch); }

int SshClient::numOpenChannels() const {
  int n = 0;
  for (const auto& [num, c] : m_channels)
    if (c->openConfirmed && !c->closeReceived) ++n;
  return n;
}

bool SshClient::readAndDispatch(uint32_t timeoutMs, bool& timedOut, SocketParams& sp,
                                LogBase& log) {
  std::string hold;
  std::string_view msg;
  return nextMessage(msg, hold, timeoutMs, timedOut, sp, log) &&
         dispatchChannelMessage(msg, sp, log);
}

bool SshClient::dispatchChannelMessage(std::string_view msg, SocketParams& sp, LogBase& log) {
  SshReader r(msg);
  const uint8_t t = r.byte();
  if (t == kMsgChannelOpen) {
    r.str();
    const uint32_t sender = r.u32();
    SshWriter w;
    w.byte(kMsgChannelOpenFailure).u32(sender).u32(1).str("not accepted").str("");
    return sendPayload(w.b, sp, log);
  }
  const uint32_t num = r.u32();
  m_lastDispatched = num;
  SshChannel* c = channel(num);
  if (!r.ok() || t < kMsgChannelOpenConfirmation || t > kMsgChannelFailure)
    return failConnection("Unexpected message on the connection.", log);
  if (!c) {
    log.logError("Message for an unknown channel.");
    return true;
  }
  switch (t) {
    case kMsgChannelOpenConfirmation:
      c->remote = r.u32();
      c->remoteWindow = r.u32();
      c->remoteMaxPacket = r.u32();
      c->openConfirmed = r.ok();
      break;
    case kMsgChannelOpenFailure: {
      c->openFailed = true;
      c->exitStatus = int(r.u32());
      c->exitSignal = std::string(r.str());
      break;
    }
    case kMsgChannelWindowAdjust:
      c->remoteWindow += r.u32();
      break;
    case kMsgChannelData:
    case kMsgChannelExtendedData: {
      if (t == kMsgChannelExtendedData) r.u32();
      const std::string_view d = r.str();
      if (!r.ok()) return failConnection("Malformed channel data.", log);
      if (d.size() > c->localWindow) return failConnection("Channel data beyond the window.", log);
      c->localWindow -= d.size();
      if (t == kMsgChannelExtendedData || !c->windowOnTake) c->adjustPending += uint32_t(d.size());
      if (t == kMsgChannelExtendedData)
        c->ext.append(d);
      else if (!c->data.append(d))
        return failConnection("Out of memory for channel data.", log);
      ++c->arrivals;
      break;
    }
    case kMsgChannelEof:
      c->eofReceived = true;
      ++c->arrivals;
      break;
    case kMsgChannelClose:
      c->closeReceived = true;
      ++c->arrivals;
      c->eofReceived = true;
      if (!c->closeSent) {
        SshWriter w;
        w.byte(kMsgChannelClose).u32(c->remote);
        c->closeSent = true;
        if (!sendPayload(w.b, sp, log)) return false;
      }
      break;
    case kMsgChannelRequest: {
      const std::string name(r.str());
      const bool wantReply = r.boolean();
      if (name == "exit-status") {
        c->exitStatus = int(r.u32());
        c->exitStatusReceived = r.ok();
        ++c->arrivals;
      } else if (name == "exit-signal") {
        c->exitSignal = std::string(r.str());
        c->exitStatusReceived = true;
        ++c->arrivals;
      }
      if (wantReply) {
        SshWriter w;
        w.byte(kMsgChannelFailure).u32(c->remote);
        if (!sendPayload(w.b, sp, log)) return false;
      }
      break;
    }
    case kMsgChannelSuccess:
    case kMsgChannelFailure:
      if (c->repliesPending > 0) --c->repliesPending;
      c->lastReplyOk = t == kMsgChannelSuccess;
      break;
  }
  if (t == kMsgChannelData || t == kMsgChannelExtendedData) consumeClientWindow(num, sp, log);
  return m_stream != nullptr;
}

void SshClient::consumeClientWindow(uint32_t ch, SocketParams& sp, LogBase& log) {
  SshChannel* c = channel(ch);
  if (!c || m_inKex || c->closeSent || c->adjustPending < kLocalWindow / 2) return;
  SshWriter w;
  w.byte(kMsgChannelWindowAdjust).u32(c->remote).u32(c->adjustPending);
  c->localWindow += c->adjustPending;
  c->adjustPending = 0;
  sendPayload(w.b, sp, log);
}

bool SshClient::takeChannelData(uint32_t ch, std::string& out, SocketParams& sp, LogBase& log) {
  return takeChannelDataTo(
      ch, [&out](const char* p, size_t n) { out.append(p, n); }, sp, log);
}

bool SshClient::takeChannelData(uint32_t ch, DataBuffer& out, SocketParams& sp, LogBase& log) {
  SshChannel* c = channel(ch);
  if (!c || c->data.empty()) return false;
  c->data.takeInto(out);
  consumeClientWindow(ch, sp, log);
  return true;
}

void SshClient::dropChannelData(uint32_t ch, size_t n, SocketParams& sp, LogBase& log) {
  SshChannel* c = channel(ch);
  if (!c || n == 0) return;
  if (n > c->data.size()) n = c->data.size();
  c->data.eraseHead(n);
  if (c->windowOnTake) c->adjustPending += uint32_t(n);
  consumeClientWindow(ch, sp, log);
}

void SshClient::trimChannelStderr(uint32_t ch, size_t keep) {
  SshChannel* c = channel(ch);
  if (c && c->ext.size() > keep) c->ext.erase(0, c->ext.size() - keep);
}

void SshClient::takeChannelStderr(uint32_t ch, std::string& out) {
  out.clear();
  if (SshChannel* c = channel(ch)) out.swap(c->ext);
}

void SshClient::flushWindowAdjusts(SocketParams& sp, LogBase& log) {
  for (auto& [num, c] : m_channels) consumeClientWindow(num, sp, log);
}

int SshClient::waitForAnyChannel(uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  std::string hold;
  std::string_view msg;
  bool to = false;
  if (!nextMessage(msg, hold, timeoutMs, to, sp, log)) return to ? -1 : -2;
  m_lastDispatched = 0;
  if (!dispatchChannelMessage(msg, sp, log)) return -2;
  return m_lastDispatched ? int(m_lastDispatched) : -1;
}

bool SshClient::waitForChannel(uint32_t ch, uint32_t timeoutMs, bool (*done)(const SshChannel&),
                               SocketParams& sp, LogBase& log) {
  const uint64_t deadline = platform::GetTickCount64() + timeoutMs;
  for (;;) {
    SshChannel* c = channel(ch);
    if (!c) return false;
    if (done(*c)) return true;
    const uint64_t now = platform::GetTickCount64();
    if (now >= deadline) return false;
    bool to;
    if (!readAndDispatch(uint32_t(deadline - now), to, sp, log)) return false;
  }
}

uint32_t SshClient::openChannel(const std::string& type, const std::string& extra,
                                uint32_t maxPacket, int& failCode, std::string& failReason,
                                SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "openChannel");
  failCode = 0;
  failReason.clear();
  if (!isConnected()) {
    log.logError("Not connected to an SSH server.");
    return 0;
  }
  if (!m_authenticated) {
    log.logError("Not yet authenticated.");
    return 0;
  }
  auto c = std::make_unique<SshChannel>();
  c->local = g_nextChannel.fetch_add(1);
  c->type = type;
  c->localWindow = kLocalWindow;
  const uint32_t num = c->local;
  m_channels[num] = std::move(c);
  SshWriter w;
  w.byte(kMsgChannelOpen).str(type).u32(num).u32(kLocalWindow).u32(maxPacket ? maxPacket : kLocalMaxPacket);
  w.raw(extra);
  if (!sendPayload(w.b, sp, log)) return 0;
  if (!waitForChannel(
          num, m_idleMs, [](const SshChannel& x) { return x.openConfirmed || x.openFailed; }, sp,
          log)) {
    releaseChannel(num);
    log.logError("No reply to the channel open.");
    return 0;
  }
  SshChannel* ch = channel(num);
  if (ch->openFailed) {
    failCode = ch->exitStatus;
    failReason = ch->exitSignal;
    log.logError("The server refused to open the channel.");
    log.logDataInt("failCode", failCode);
    log.logData("failReason", failReason.c_str());
    releaseChannel(num);
    return 0;
  }
  log.logDataUint32("channel", num);
  return num;
}

bool SshClient::channelRequest(uint32_t ch, const std::string& name, bool wantReply,
                               const std::string& extra, SocketParams& sp, LogBase& log) {
  SshChannel* c = channel(ch);
  if (!c || !c->openConfirmed || c->closeSent) {
    log.logError("The channel is not open.");
    return false;
  }
  SshWriter w;
  w.byte(kMsgChannelRequest).u32(c->remote).str(name).boolean(wantReply).raw(extra);
  if (!sendPayload(w.b, sp, log)) return false;
  if (!wantReply) return true;
  ++c->repliesPending;
  if (!waitForChannel(
          ch, m_idleMs,
          [](const SshChannel& x) { return x.repliesPending == 0 || x.closeReceived; }, sp, log))
    return false;
  c = channel(ch);
  if (!c->lastReplyOk || c->repliesPending) {
    log.logError("The server refused the channel request.");
    log.logData("request", name.c_str());
    return false;
  }
  return true;
}

bool SshClient::channelSend(uint32_t ch, const uint8_t* p, size_t n, SocketParams& sp,
                            LogBase& log) {
  while (n) {
    SshChannel* c = channel(ch);
    if (!c || !c->openConfirmed || c->closeSent || c->eofSent) {
      log.logError("The channel is not open for sending.");
      return false;
    }
    if (c->remoteWindow == 0) {
      if (!waitForChannel(
              ch, m_idleMs,
              [](const SshChannel& x) { return x.remoteWindow > 0 || x.closeReceived; }, sp, log))
        return false;
      c = channel(ch);
      if (c->closeReceived) {
        log.logError("The channel was closed by the server.");
        return false;
      }
    }
    size_t k = n;
    if (k > c->remoteWindow) k = size_t(c->remoteWindow);
    if (k > c->remoteMaxPacket) k = c->remoteMaxPacket;
    if (k > kLocalMaxPacket) k = kLocalMaxPacket;
    // A peer that allows packets of no data would have us send empty ones for ever.
    if (k == 0) {
      log.logError("The channel's maximum packet size is 0.");
      return false;
    }
    SshWriter w;
    w.b.reserve(k + 16);
    w.byte(kMsgChannelData).u32(c->remote).str(p, k);
    c->remoteWindow -= k;
    if (!sendPayload(w.b, sp, log)) return false;
    p += k;
    n -= k;
  }
  return true;
}

bool SshClient::channelSendEof(uint32_t ch, SocketParams& sp, LogBase& log) {
  SshChannel* c = channel(ch);
  if (!c || !c->openConfirmed || c->closeSent) return false;
  if (c->eofSent) return true;
  SshWriter w;
  w.byte(kMsgChannelEof).u32(c->remote);
  c->eofSent = true;
  return sendPayload(w.b, sp, log);
}

bool SshClient::channelSendClose(uint32_t ch, SocketParams& sp, LogBase& log) {
  SshChannel* c = channel(ch);
  if (!c || !c->openConfirmed) return false;
  if (c->closeSent) return true;
  SshWriter w;
  w.byte(kMsgChannelClose).u32(c->remote);
  c->closeSent = true;
  return sendPayload(w.b, sp, log);
}

bool SshClient::dispatchAvailable(uint32_t ch, SocketParams& sp, LogBase& log) {
  // Messages that have already arrived are taken (up to a limit per call),
  // so a read hands over more than one packet's data at a time.
  constexpr size_t kGatherBytes = 1 << 20;
  SshChannel* c = channel(ch);
  const size_t start = c ? c->data.size() + c->ext.size() : 0;
  while (isConnected()) {
    c = channel(ch);
    if (c && (c->closeReceived || c->data.size() + c->ext.size() >= start + kGatherBytes)) break;
    bool to = false;
    std::string hold;
    std::string_view msg;
    if (!nextMessage(msg, hold, 0, to, sp, log)) return to;
    if (!dispatchChannelMessage(msg, sp, log)) return false;
  }
  return isConnected();
}

bool SshClient::pollChannel(uint32_t ch, uint32_t timeoutMs, SocketParams& sp, LogBase& log) {
  bool to = false;
  readChannelData(ch, timeoutMs, to, sp, log);
  return isConnected() || channel(ch) != nullptr;
}

bool SshClient::readChannelData(uint32_t ch, uint32_t timeoutMs, bool& timedOut, SocketParams& sp,
                                LogBase& log) {
  timedOut = false;
  SshChannel* c = channel(ch);
  if (!c) return false;
  if (timeoutMs == 0xabcd0123) timeoutMs = 0;
  const uint64_t before = c->arrivals;
  const bool live = dispatchAvailable(ch, sp, log);
  c = channel(ch);
  if (!c) return false;
  if (c->arrivals != before || c->closeReceived) return true;
  if (!live) return false;
  if (!timeoutMs) {
    timedOut = true;
    return false;
  }
  c->waitMark = before;
  const bool got = waitForChannel(
      ch, timeoutMs,
      [](const SshChannel& x) { return x.arrivals != x.waitMark || x.closeReceived; }, sp, log);
  if (!got) {
    timedOut = isConnected() && !sp.m_aborted;
    return false;
  }
  dispatchAvailable(ch, sp, log);
  return true;
}

bool SshClient::readToClose(uint32_t ch, uint32_t idleMs, SocketParams& sp, LogBase& log,
                            uint32_t totalMs) {
  const uint64_t start = platform::GetTickCount64();
  for (;;) {
    SshChannel* c = channel(ch);
    if (!c) return false;
    if (c->closeReceived) return true;
    uint32_t wait = idleMs;
    if (totalMs) {
      const uint64_t elapsed = platform::GetTickCount64() - start;
      if (elapsed >= totalMs) {
        log.logError("readTimeoutMs exceeded.");
        log.logDataUint32("readTimeoutMs", totalMs);
        return false;
      }
      if (totalMs - elapsed < wait) wait = uint32_t(totalMs - elapsed);
    }
    bool to = false;
    if (readChannelData(ch, wait, to, sp, log)) continue;
    if (!to) return false;
    if (totalMs && platform::GetTickCount64() - start >= totalMs) continue;
    // Idle time-out: nothing arrived within one wait.
    log.logError("Timed out waiting for the channel to close.");
    return false;
  }
}

}  // namespace varnok
