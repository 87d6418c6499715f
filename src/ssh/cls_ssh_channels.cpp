// Ssh members over channels: matching received text, quick commands that
// run side by side, shells, and waiting on any channel.
#include <cstring>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/str_utils.h"
#include "data/cls_string_array.h"
#include "platform/ticks.h"
#include "ssh/cls_ssh.h"
#include "ssh/ssh_wire_io.h"
#include "text/text_ops.h"

namespace varnok {

namespace {


// The text in the charset the members name ("ansi" when empty, "utf-8" for
// "unicode").
std::string textBytes(XString& text, XString& charset) {
  std::string cs = charset.getUtf8();
  for (char& ch : cs) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  while (!cs.empty() && cs.back() == ' ') cs.pop_back();
  if (cs.empty()) cs = "ansi";
  if (cs == "unicode") cs = "utf-8";
  XString copy;
  copy.setFromUtf8(text.getUtf8());
  DataBuffer db;
  moveToCharsetBytes(copy, cs.c_str(), db);
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

size_t findFrom(std::string_view hay, const std::string& needle, size_t from, bool caseSensitive) {
  if (caseSensitive) return hay.find(needle, from);
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(hay[i + k]) == lower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string::npos;
}

bool matchesIn(std::string_view buf, size_t from, const std::string& pattern, bool wildcard,
               bool caseSensitive) {
  if (from > buf.size()) return false;
  // The wildcard matcher reads a NUL-terminated text.
  if (wildcard)
    return wildcardMatch(std::string(buf.substr(from)).c_str(), pattern.c_str(), caseSensitive);
  return findFrom(buf, pattern, from, caseSensitive) != std::string::npos;
}

}  // namespace

bool ClsSsh::receiveUntilAny(int channel, std::vector<std::string> patterns, bool caseSensitive) {
  SocketParams sp(nullptr);
  if (!requireConnected()) return false;
  if (!findChannel(channel)) {
    m_log.logInfo("Channel is no longer open.");
    return false;
  }
  bool wildcard = false;
  size_t overlap = 2;
  for (const std::string& p : patterns) {
    if (p.find('*') != std::string::npos) wildcard = true;
    if (p.size() + 1 > overlap) overlap = p.size() + 1;
  }
  if (wildcard)
    for (std::string& p : patterns) {
      if (p.empty()) continue;
      if (p.front() != '*') p.insert(p.begin(), '*');
      if (p.back() != '*') p.push_back('*');
    }
  const uint64_t start = platform::GetTickCount64();
  size_t outFrom = 0, errFrom = 0;
  for (;;) {
    SshChannel* c = findChannel(channel);
    if (!c) return false;
    // What arrived before the end still counts.
    for (const std::string& p : patterns)
      if (matchesIn(c->data, outFrom, p, wildcard, caseSensitive) ||
          matchesIn(c->ext, errFrom, p, wildcard, caseSensitive))
        return true;
    if (c->eofReceived || c->closeReceived || !m_client->isConnected()) return false;
    if (m_readTimeoutMs && platform::GetTickCount64() - start > m_readTimeoutMs) {
      m_log.logError("readTimeoutMs exceeded.");
      m_log.logDataUint32("readTimeoutMs", m_readTimeoutMs);
      return false;
    }
    const size_t outBefore = c->data.size(), errBefore = c->ext.size();
    if (m_client->waitForAnyChannel(readIdleMs(), sp, m_log) < 0) return false;
    if (!wildcard) {
      outFrom = outBefore > overlap ? outBefore - overlap : 0;
      errFrom = errBefore > overlap ? errBefore - overlap : 0;
    }
  }
}

bool ClsSsh::ChannelReceiveUntilMatch(int channel, XString& pattern, XString& charset, bool caseSensitive) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ChannelReceiveUntilMatch");
  m_log.logData("matchPattern", pattern.getUtf8());
  const bool ok = receiveUntilAny(channel, {textBytes(pattern, charset)}, caseSensitive);
  if (!ok) m_log.logError("Failed to receive until match.");
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::ChannelReceiveUntilMatchN(int channel, ClsStringArray* patterns, XString& charset,
                                       bool caseSensitive) {
  const std::vector<std::string> texts = copyStringsOf(patterns);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ChannelReceiveUntilMatchN");
  std::vector<std::string> list;
  for (const std::string& t : texts) {
    XString p;
    p.appendUtf8N(t.data(), static_cast<uint32_t>(t.size()));
    list.push_back(textBytes(p, charset));
  }
  bool ok = !list.empty();
  if (!ok) m_log.logError("No patterns in string array object.");
  if (ok) ok = receiveUntilAny(channel, list, caseSensitive);
  if (!ok) m_log.logError("Failed to receive until match.");
  logSuccessFailure(ok);
  return ok;
}

int ClsSsh::openChannelOfType(const char* type, const std::string& extra) {
  SocketParams sp(nullptr);
  int code = 0;
  std::string reason;
  const uint32_t ch = requireConnected()
                          ? m_client->openChannel(type, extra, m_maxPacket, code, reason, sp, m_log)
                          : 0;
  m_openFailCode = code;
  m_openFailReason = reason;
  return ch ? int(ch) : -1;
}

int ClsSsh::QuickCmdSend(XString& command) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "QuickCmdSend");
  SocketParams sp(nullptr);
  int ch = openChannelOfType("session", "");
  if (ch > 0) {
    SshWriter extra;
    extra.str(execCommandBytes(command));
    if (m_client->channelRequest(uint32_t(ch), "exec", true, extra.b, sp, m_log)) {
      std::erase(m_quickCmdChannels, uint32_t(ch));
      m_quickCmdChannels.push_back(uint32_t(ch));
    } else {
      ch = -1;
    }
  }
  logSuccessFailure(ch > 0);
  return ch;
}

int ClsSsh::QuickCmdCheck(int pollTimeoutMs) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "QuickCmdCheck");
  SocketParams sp(nullptr);
  if (m_quickCmdChannels.empty()) {
    m_log.logError("No quick command channels exist.");
    return -2;
  }
  for (size_t i = m_quickCmdChannels.size(); i-- > 0;) {
    if (findChannel(int(m_quickCmdChannels[i]))) continue;
    m_log.logError("Quick command channel does not exist.");
    m_log.logDataUint32("clientChannelNum", m_quickCmdChannels[i]);
    m_quickCmdChannels.erase(m_quickCmdChannels.begin() + long(i));
  }
  if (m_quickCmdChannels.empty()) {
    m_log.logError("No quick command channels exist..");
    return -2;
  }
  auto finished = [this]() -> int {
    for (uint32_t ch : m_quickCmdChannels) {
      SshChannel* c = findChannel(int(ch));
      if (c && c->closeReceived) return int(ch);
    }
    return -1;
  };
  int done = finished();
  const uint64_t deadline = platform::GetTickCount64() + uint64_t(pollTimeoutMs > 0 ? pollTimeoutMs : 0);
  while (done < 0 && pollTimeoutMs > 0) {
    const uint64_t now = platform::GetTickCount64();
    if (now >= deadline) break;
    const int r = m_client->waitForAnyChannel(uint32_t(deadline - now), sp, m_log);
    if (r == -2) return -2;
    if (r == -1) break;
    done = finished();
  }
  if (done > 0) {
    std::erase(m_quickCmdChannels, uint32_t(done));
    if (SshChannel* c = findChannel(done)) takeStderrIntoData(*c);
  }
  m_log.logDataInt("retval", done);
  return done;
}

int ClsSsh::QuickShell() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "QuickShell");
  SocketParams sp(nullptr);
  int ch = openChannelOfType("session", "");
  if (ch > 0) {
    SshWriter pty;
    pty.str("dumb").u32(80).u32(24).u32(0).u32(0).str(ptyModes());
    const bool winSshd = m_client->serverIdent().find("FlowSsh: WinSSHD") != std::string::npos;
    if ((!winSshd && !m_client->channelRequest(uint32_t(ch), "pty-req", true, pty.b, sp, m_log)) ||
        !m_client->channelRequest(uint32_t(ch), "shell", true, "", sp, m_log))
      ch = -1;
  }
  logSuccessFailure(ch > 0);
  return ch;
}

int ClsSsh::OpenCustomChannel(XString& channelType) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "OpenCustomChannel");
  const int ch = openChannelOfType(channelType.getUtf8(), "");
  logSuccessFailure(ch > 0);
  m_lastMethodSuccess = ch > 0;
  return ch;
}

int ClsSsh::GetChannelNumber(int index) {
  CritSecExitor lock(this);
  if (!m_client || index < 0) return -1;
  for (const auto& [num, c] : m_client->channels())
    if (index-- == 0) return int(num);
  return -1;
}

bool ClsSsh::GetChannelType(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetChannelType");
  out.clear();
  const int num = GetChannelNumber(index);
  SshChannel* c = findChannel(num);
  if (c) out.setFromUtf8(c->type.c_str());
  else m_log.logError("Index out of range.");
  logSuccessFailure(c != nullptr);
  return c != nullptr;
}

int ClsSsh::WaitForChannelMessage(int pollTimeoutMs) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "WaitForChannelMessage");
  SocketParams sp(nullptr);
  m_lastMethodSuccess = false;
  if (!requireConnected()) return -2;
  m_log.logDataInt("pollTimeoutMs", pollTimeoutMs);
  const int r =
      m_client->waitForAnyChannel(uint32_t(pollTimeoutMs < 0 ? 0 : pollTimeoutMs), sp, m_log);
  if (r > 0) {
    m_log.logDataInt("channelNum", r);
    m_lastMethodSuccess = true;
    if (SshChannel* c = findChannel(r)) takeStderrIntoData(*c);
    return r;
  }
  // The Ssh table's codes: -1 nothing in time, -2 an error.
  m_log.logError(r == -1 ? "Timeout." : "Error.");
  return r;
}

int ClsSsh::ChannelReadAndPoll2(int channel, int pollTimeoutMs, int maxNumBytes) {
  return channelReadAndPoll(channel, pollTimeoutMs, maxNumBytes);
}

bool ClsSsh::GetReceivedDataN(int channel, int maxNumBytes, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetReceivedDataN");
  out.clear();
  SshChannel* c = findChannel(channel);
  if (c) {
    takeStderrIntoData(*c);
    const size_t n = maxNumBytes < 0 ? 0 : std::min(c->data.size(), size_t(maxNumBytes));
    out.append(c->data.data(), uint32_t(n));
    c->data.eraseHead(n);
  } else {
    m_log.logInfo("Channel is no longer open.");
  }
  logSuccessFailure(c != nullptr);
  return c != nullptr;
}

bool ClsSsh::GetReceivedTextS(int channel, XString& substr, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetReceivedTextS");
  out.clear();
  SshChannel* c = findChannel(channel);
  if (!c) {
    m_log.logInfo("Channel is no longer open.");
    logSuccessFailure(false);
    return false;
  }
  takeStderrIntoData(*c);
  if (m_stripColorCodes)
    c->data.rewrite([](char* p, size_t n) { return sshStripColorCodes(p, n); });
  const std::string needle = textBytes(substr, charset);
  if (needle.empty()) {
    m_log.logError("Invalid substring or charset.");
    logSuccessFailure(false);
    return false;
  }
  const size_t at = c->data.find(needle);
  bool ok = true;
  if (at != std::string::npos) {
    std::string head = c->data.head(at + needle.size());
    c->data.eraseHead(at + needle.size());
    ok = takeText(head, charset, out);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsSsh::PeekReceivedText(int channel, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "PeekReceivedText");
  out.clear();
  SshChannel* c = findChannel(channel);
  bool ok = c != nullptr;
  if (c) {
    takeStderrIntoData(*c);
    std::string copy(c->data.view());
    ok = takeText(copy, charset, out);
  } else {
    m_log.logInfo("Channel is no longer open.");
  }
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
