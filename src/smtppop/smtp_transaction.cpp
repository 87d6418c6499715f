// One mail transaction over an open, authenticated connection: the
// envelope (pipelined in groups, or one command at a time), DATA, the
// message through the transparency stage, the terminator and its reply.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log_base.h"
#include "core/os_helpers.h"
#include "core/progress_monitor.h"
#include "core/xstring.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/held_log_file.h"
#include "smtppop/mime_assembler.h"
#include "smtppop/smtp_conn.h"
#include "smtppop/smtp_data_output.h"
#include "smtppop/smtp_send.h"
#include "text/punycode.h"

namespace varnok {

namespace {

// Commands of one pipelined group; RFC 2920 3.1 lets a client send a group
// and then read its replies, which keeps both sides' buffers small.
constexpr size_t kPipelineGroup = 100;

// The command words are kept scrambled (a reversible byte rotation) and
// rebuilt when used.
std::string unscramble(const char* s) {
  std::string out;
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c >= 'A' && c <= 'Z')
      c = static_cast<unsigned char>('A' + (c - 'A' + 13) % 26);
    else if (c >= 'a' && c <= 'z')
      c = static_cast<unsigned char>('a' + (c - 'a' + 13) % 26);
    out.push_back(static_cast<char>(c));
  }
  return out;
}

const char kMailFrom[] = "ZNVY SEBZ:<";
const char kRcptTo[] = "EPCG GB:<";
const char kMailFromFailed[] = "Snvyrq gb fraq ZNVY SEBZ pbzznaq sbe: <";
const char kRcptToFailed[] = "Snvyrq gb fraq EPCG GB pbzznaq sbe: <";
const char kAllOrNone[] =
    "Abg fraqvat orpnhfr fbzr erpvcvragf jrer erwrpgrq naq NyyBeAbar vf gehr.";

bool isAscii(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

bool punyAppend(const std::string& text, StringBuffer& out, LogBase& log) {
  XString in, puny;
  in.appendUtf8N(text.data(), static_cast<uint32_t>(text.size()));
  if (!punyEncode(in, puny, log) || puny.isEmpty()) return false;
  out.append("xn--");
  out.append(puny.getUtf8());
  return true;
}

}  // namespace

bool smtpAddressAcceptable(std::string_view addr, LogBase& log) {
  const char* p = addr.data();
  size_t n = addr.size();
  size_t at = addr.find('@');
  bool quoted = false;
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c == '\r' || c == '\n' || c == '\0') {
      log.logError("An envelope address may not contain CR, LF or NUL.");
      log.logData("address", std::string(addr).c_str());
      return false;
    }
    if (quoted) {
      if (c == '\\' && i + 1 < n)
        ++i;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"' && (i == 0 || (at != std::string_view::npos && at > i))) {
      quoted = true;
      continue;
    }
    if (c == '<' || c == '>') {
      log.logError("An envelope address may not contain '<' or '>'.");
      log.logData("address", std::string(addr).c_str());
      return false;
    }
  }
  return true;
}

bool smtpRecipientWireForm(const std::string& rcpt, StringBuffer& out, LogBase& log) {
  out.clear();
  size_t head = rcpt.size() < 100 ? rcpt.size() : 100;
  if (isAscii(rcpt.data(), head)) {
    out.appendN(rcpt.data(), static_cast<uint32_t>(rcpt.size()));
  } else {
    size_t at = rcpt.find('@');
    if (at == std::string::npos || rcpt.find('@', at + 1) != std::string::npos) {
      if (!punyAppend(rcpt, out, log)) return false;
    } else {
      out.appendN(rcpt.data(), static_cast<uint32_t>(at + 1));
      std::string domain = rcpt.substr(at + 1);
      size_t start = 0;
      bool first = true;
      while (start <= domain.size()) {
        size_t dot = domain.find('.', start);
        if (dot == std::string::npos) dot = domain.size();
        std::string label = domain.substr(start, dot - start);
        if (!first) out.appendChar('.');
        first = false;
        size_t lh = label.size() < 1000 ? label.size() : 1000;
        if (isAscii(label.data(), lh)) {
          out.appendN(label.data(), static_cast<uint32_t>(label.size()));
        } else if (!punyAppend(label, out, log)) {
          log.logError("A domain label of the recipient cannot be written in Punycode.");
          log.logData("label", label.c_str());
          return false;
        }
        start = dot + 1;
      }
    }
  }
  if (out.lastChar() == ';') out.shorten(1);
  return true;
}

void appendXtext(const char* text, StringBuffer& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 33 || *p > 126 || *p == '+' || *p == '=') {
      out.appendChar('+');
      out.appendChar(kHex[*p >> 4]);
      out.appendChar(kHex[*p & 15]);
    } else {
      out.appendChar(static_cast<char>(*p));
    }
  }
}

bool SmtpConnImpl::buildMailFrom(const char* sender, StringBuffer& cmd, SocketParams& sp,
                                 LogBase& log) {
  LogContextExitor ctx(log, "sendMailFrom");
  sp.initFlags();
  cmd.clear();
  log.logData("mailFrom", sender);
  StringBuffer s;
  s.append(sender);
  s.trimWhitespace();
  if (!s.length()) {
    setFailReason("NoFrom");
    log.logError("Warning: No From Address");
  }
  cmd.append(unscramble(kMailFrom).c_str());
  cmd.appendSb(s);
  cmd.appendChar('>');
  if (m_caps.dsn) {
    if (m_dsnRet.length()) cmd.append2(" RET=", m_dsnRet.getString());
    if (m_dsnEnvid.length()) {
      cmd.append(" ENVID=");
      appendXtext(m_dsnEnvid.getString(), cmd);
    }
  }
  cmd.append("\r\n");
  return true;
}

bool SmtpConnImpl::buildRcptTo(const std::string& rcpt, StringBuffer& cmd, LogBase& log) {
  LogContextExitor ctx(log, "sendRcptTo");
  cmd.clear();
  StringBuffer wire;
  if (!smtpRecipientWireForm(rcpt, wire, log)) return false;
  cmd.append(unscramble(kRcptTo).c_str());
  cmd.appendSb(wire);
  cmd.appendChar('>');
  if (m_caps.dsn && m_dsnNotify.length()) cmd.append2(" NOTIFY=", m_dsnNotify.getString());
  cmd.append("\r\n");
  return true;
}

bool SmtpConnImpl::readRcptTo(const std::string& rcpt, const StringBuffer& cmd, SmtpSend& send,
                              SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "readRcptTo");
  sp.initFlags();
  SmtpResponse r;
  if (!readSmtpResponse(cmd.getString(), r, sp, log)) return false;
  ProgressMonitor* pm = sp.progressMonitor;
  if (pm && pm->consumeProgress(80, log)) {
    sp.m_aborted = true;
    log.logError("Aborted by application callback after receiving RCPT TO response.");
    setFailReason("Aborted");
    return false;
  }
  if (r.isSuccess()) {
    send.m_acceptedCount++;
    log.logData("recipient", rcpt.c_str());
    send.m_accepted.push_back(rcpt);
  } else {
    if (r.m_status == 421) send.m_retry = true;
    log.logData("bad_address", rcpt.c_str());
    send.m_rejected.push_back(rcpt);
  }
  return true;
}

// The envelope commands that may go out; recipients that may not are filed
// as rejected without a command.
struct SmtpEnvelope {
  StringBuffer mailFrom;
  std::vector<std::string> rcpts;  // as listed
  std::vector<std::string> cmds;   // their RCPT TO commands
};

bool SmtpConnImpl::buildEnvelope(SmtpSend& send, SmtpEnvelope& env, bool& badRecipient,
                                 SocketParams& sp, LogBase& log) {
  badRecipient = false;
  if (!smtpAddressAcceptable(std::string_view(send.m_sender.getString(), send.m_sender.length()),
                             log)) {
    setFailReason("FromFailure");
    log.logError("The sender is refused; nothing was sent.");
    return false;
  }
  for (const std::string& r : send.m_recipients) {
    // A line break in a recipient is an injection, not a bad address: the
    // whole send stops before MAIL FROM.
    if (r.find_first_of("\r\n") != std::string::npos) {
      log.logError("A recipient contains CR or LF; nothing was sent.");
      log.logData("bad_address", r.c_str());
      send.m_rejected.push_back(r);
      setFailReason("SomeBadRecipients");
      return false;
    }
    StringBuffer cmd;
    if (!smtpAddressAcceptable(r, log) || !buildRcptTo(r, cmd, log)) {
      log.logData("bad_address", r.c_str());
      send.m_rejected.push_back(r);
      badRecipient = true;
      continue;
    }
    env.rcpts.push_back(r);
    env.cmds.emplace_back(cmd.getString(), cmd.length());
  }
  if (badRecipient && m_allOrNone && !send.m_recipientsOnly) {
    setFailReason("SomeBadRecipients");
    log.logError(unscramble(kAllOrNone).c_str());
    return false;
  }
  if (env.cmds.empty()) {
    log.logError("No valid recipients");
    setFailReason("NoValidRecipients");
    return false;
  }
  buildMailFrom(send.m_sender.getString(), env.mailFrom, sp, log);
  return true;
}

bool SmtpConnImpl::sendNonPipelining(SmtpSend& send, SmtpReplies& replies, SocketParams& sp,
                                     LogBase& log) {
  LogContextExitor ctx(log, "sendNonPipelining");
  send.m_retry = false;
  SmtpEnvelope env;
  bool bad = false;
  if (!buildEnvelope(send, env, bad, sp, log)) return false;
  if (!sendCmdToSmtp(env.mailFrom.getString(), false, sp, log)) {
    StringBuffer e;
    e.append3(unscramble(kMailFromFailed).c_str(), send.m_sender.getString(), ">");
    log.logError(e.getString());
    closeQuietly();
    if (!sp.m_aborted && !sp.m_timedOut) send.m_retry = true;
    return false;
  }
  replies.emplace_back();
  if (!readSmtpResponse(env.mailFrom.getString(), replies.back(), sp, log)) return false;
  if (!replies.back().isSuccess()) {
    if (replies.back().m_status == 421) send.m_retry = true;
    setFailReason("FromFailure");
    smtpRset(sp, log);
    return false;
  }
  {
    LogContextExitor rc(log, "rcptTo");
    for (size_t i = 0; i < env.cmds.size(); ++i) {
      if (!sendCmdToSmtp(env.cmds[i].c_str(), false, sp, log)) {
        StringBuffer e;
        e.append3(unscramble(kRcptToFailed).c_str(), env.rcpts[i].c_str(), ">");
        log.logError(e.getString());
        log.logError("Failed to send RCPT TO command.");
        closeQuietly();
        return false;
      }
      send.m_attemptedCount++;
      StringBuffer cmd;
      cmd.append(env.cmds[i].c_str());
      if (!readRcptTo(env.rcpts[i], cmd, send, sp, log)) {
        log.logError("Failed to read RCPT TO response.");
        return false;
      }
    }
  }
  if (send.m_recipientsOnly) return true;
  if (send.m_acceptedCount == 0) {
    smtpRset(sp, log);
    log.logError("No valid recipients");
    setFailReason("NoValidRecipients");
    return false;
  }
  if (m_allOrNone && (bad || send.m_acceptedCount != send.m_attemptedCount)) {
    smtpRset(sp, log);
    setFailReason("SomeBadRecipients");
    log.logError(unscramble(kAllOrNone).c_str());
    return false;
  }
  if (!sendCmdToSmtp("DATA\r\n", false, sp, log)) return false;
  replies.emplace_back();
  if (!readSmtpResponse("DATA\r\n", replies.back(), sp, log)) return false;
  if (replies.back().m_status == 354) return true;
  smtpRset(sp, log);
  if (replies.back().m_status == 421) send.m_retry = true;
  log.logError("Non-success DATA response.");
  setFailReason("DataFailure");
  return false;
}

bool SmtpConnImpl::sendWithPipelining(SmtpSend& send, SmtpReplies& replies, SocketParams& sp,
                                      LogBase& log) {
  LogContextExitor ctx(log, "sendWithPipelining");
  send.m_acceptedCount = 0;
  send.m_attemptedCount = 0;
  sp.initFlags();
  send.m_retry = false;
  SmtpEnvelope env;
  bool bad = false;
  if (!buildEnvelope(send, env, bad, sp, log)) return false;

  // Command i: 0 MAIL FROM, 1..n RCPT TO, n+1 DATA (unless recipients only).
  // With AllOrNone, DATA waits for the RCPT replies: once a server has
  // answered DATA with 354, even an empty message would be delivered.
  size_t n = env.cmds.size();
  bool dataLater = m_allOrNone && !send.m_recipientsOnly;
  size_t total = n + 1 + (send.m_recipientsOnly || dataLater ? 0 : 1);
  auto cmdAt = [&](size_t i) -> const char* {
    if (i == 0) return env.mailFrom.getString();
    if (i <= n) return env.cmds[i - 1].c_str();
    return "DATA\r\n";
  };
  bool fromRefused = false;
  int dataStatus = 0;
  for (size_t start = 0; start < total; start += kPipelineGroup) {
    size_t end = start + kPipelineGroup < total ? start + kPipelineGroup : total;
    // The group goes out in one write.
    StringBuffer group;
    for (size_t i = start; i < end; ++i) group.append(cmdAt(i));
    if (!sendCmdToSmtp(group.getString(), group.length(), false, sp, log)) {
      if (start == 0) {
        StringBuffer e;
        e.append3(unscramble(kMailFromFailed).c_str(), send.m_sender.getString(), ">");
        log.logError(e.getString());
      }
      if (end > 1) log.logError("Failed to send RCPT TO command.");
      closeQuietly();
      if (!sp.m_aborted && !sp.m_timedOut) send.m_retry = true;
      return false;
    }
    for (size_t i = start; i < end; ++i)
      if (i >= 1 && i <= n) send.m_attemptedCount++;
    for (size_t i = start; i < end; ++i) {
      if (i == 0) {
        replies.emplace_back();
        if (!readSmtpResponse(env.mailFrom.getString(), replies.back(), sp, log)) return false;
        int st = replies.back().m_status;
        if (st == 354) {
          log.logInfo("Strange that a 354 response was already received.");
          log.logInfo(
              "Try turning off the mailman.SmtpPipelining property by setting it equal to "
              "false/0.");
          return true;
        }
        if (!replies.back().isSuccess()) {
          setFailReason("FromFailure");
          fromRefused = true;
          if (st == 421) {
            // The server is closing the channel: no further replies come.
            send.m_retry = true;
            closeQuietly();
            return false;
          }
        }
      } else if (i <= n) {
        StringBuffer cmd;
        cmd.append(env.cmds[i - 1].c_str());
        if (!readRcptTo(env.rcpts[i - 1], cmd, send, sp, log)) {
          log.logError("Failed to read RCPT TO response.");
          return false;
        }
      } else {
        replies.emplace_back();
        if (!readSmtpResponse("DATA\r\n", replies.back(), sp, log)) return false;
        dataStatus = replies.back().m_status;
      }
    }
  }
  if (send.m_recipientsOnly) return true;

  const char* reason = nullptr;
  if (dataLater) {
    if (fromRefused)
      reason = "FromFailure";
    else if (send.m_acceptedCount == 0)
      reason = "NoValidRecipients";
    else if (bad || send.m_acceptedCount != send.m_attemptedCount)
      reason = "SomeBadRecipients";
    if (reason) {
      if (!strcmp(reason, "SomeBadRecipients")) log.logError(unscramble(kAllOrNone).c_str());
      if (!strcmp(reason, "NoValidRecipients")) log.logError("No valid recipients");
      smtpRset(sp, log);
      setFailReason(reason);
      return false;
    }
    if (!sendCmdToSmtp("DATA\r\n", false, sp, log)) return false;
    replies.emplace_back();
    if (!readSmtpResponse("DATA\r\n", replies.back(), sp, log)) return false;
    dataStatus = replies.back().m_status;
  }
  if (fromRefused)
    reason = "FromFailure";
  else if (send.m_acceptedCount == 0)
    reason = "NoValidRecipients";
  else if (m_allOrNone && (bad || send.m_acceptedCount != send.m_attemptedCount))
    reason = "SomeBadRecipients";
  if (dataStatus == 354 && !reason) return true;
  if (dataStatus == 354) {
    // The server waits for a message that must not be delivered: an empty
    // one is ended at once and the transaction reset (RFC 2920 3.1).
    if (sendCmdToSmtp(".\r\n", false, sp, log)) {
      SmtpResponse r;
      readSmtpResponse(".", r, sp, log);
    }
    if (!strcmp(reason, "SomeBadRecipients")) log.logError(unscramble(kAllOrNone).c_str());
    if (!strcmp(reason, "NoValidRecipients")) log.logError("No valid recipients");
    smtpRset(sp, log);
    setFailReason(reason);
    return false;
  }
  if (dataStatus == 421) send.m_retry = true;
  log.logError("Non-success DATA response.");
  setFailReason(reason ? reason : "DataFailure");
  smtpRset(sp, log);
  return false;
}

void SmtpConnImpl::finishProgressAfterFailure(int64_t amount, SocketParams& sp, LogBase& log) {
  ProgressMonitor* pm = sp.progressMonitor;
  if (sp.m_aborted || !pm || pm->isAborted(log)) return;
  if (pm->consumeProgress(amount, log)) {
    sp.m_aborted = true;
    log.logError("Aborted by application callback.");
    setFailReason("Aborted");
  }
}

namespace {

bool dsnTextAcceptable(const StringBuffer& t) {
  for (uint32_t i = 0; i < t.length(); ++i) {
    unsigned char c = t.charAt(i);
    if (c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

}  // namespace

// NOTIFY: NEVER, or a comma list of SUCCESS, FAILURE and DELAY (RFC 3461
// section 4.1), letter case ignored; empty means not sent.
bool smtpDsnNotifyValid(const char* v) {
  std::string_view s(v ? v : "");
  if (s.empty() || strcasecmp(std::string(s).c_str(), "NEVER") == 0) return true;
  bool seen[3] = {false, false, false};
  static const char* const kWords[] = {"SUCCESS", "FAILURE", "DELAY"};
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    std::string word(s.substr(start, comma == std::string_view::npos ? s.npos : comma - start));
    int k = -1;
    for (int i = 0; i < 3; ++i)
      if (strcasecmp(word.c_str(), kWords[i]) == 0) k = i;
    if (k < 0 || seen[k]) return false;
    seen[k] = true;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// RET: FULL or HDRS (RFC 3461 section 4.3); empty means not sent.
bool smtpDsnRetValid(const char* v) {
  return !v || !*v || strcasecmp(v, "FULL") == 0 || strcasecmp(v, "HDRS") == 0;
}

namespace {

// One record of the sent-mail log: the data as it went on the wire between
// its two lines, appended whole once the data has gone (HeldLogFile's
// record), so that two senders' records never interleave.
class SentMailLog {
 public:
  explicit SentMailLog(HeldLogFile* log) : m_log(log && log->isOpen() ? log : nullptr) {
    if (m_log) m_log->recordBytes("--BEGIN SENT VARNOK EMAIL--\n", 28);
  }
  ~SentMailLog() {
    if (!m_log) return;
    m_log->recordBytes("\n--END SENT VARNOK EMAIL--\n", 27);
    m_log->endRecord();
  }
  SentMailLog(const SentMailLog&) = delete;
  SentMailLog& operator=(const SentMailLog&) = delete;
  HeldLogFile* record() { return m_log; }

 private:
  HeldLogFile* m_log;
};

}  // namespace

bool SmtpConnImpl::sendMessageData(SmtpSend& send, bool& endedWithCrLf, SocketParams& sp,
                                   LogBase& log) {
  LogContextExitor ctx(log, "sendDataToSmtp");
  endedWithCrLf = false;
  if (!m_conn) {
    log.logError("no connection.");
    return false;
  }
  bool streamed = send.m_assembler != nullptr;
  int64_t size = streamed ? send.m_streamedSize : send.m_mime.getSize();
  if (!streamed && !send.m_mime.getSize()) {
    log.logError("No MIME to send for this email?");
    return false;
  }
  bool bulk = size > 10000;
  if (bulk) m_conn->setTcpNoDelay(false, log);
  // The session log shows the message's own byte count; a streamed message
  // is counted as it goes out (its size beforehand is only an estimate).
  auto logSize = [this](int64_t n) {
    StringBuffer note;
    note.appendChar('{');
    note.appendInt64(n);
    note.append(" bytes}\n");
    m_sessionLog.appendSb(note);
  };
  if (!streamed) logSize(size);
  uint32_t chunk = static_cast<uint32_t>(m_sendChunk);
  // Larger pieces than a command's cost fewer system calls on bulk data.
  if (chunk < 65536) chunk = 65536;
  SmtpDataOutput out(m_conn, chunk, readTimeout(), sp);
  bool ok;
  if (streamed) {
    ok = send.m_assembler->mimeAssembler(&out, false, sp, log);
    logSize(static_cast<int64_t>(out.inputBytes()));
  } else {
    SentMailLog sent(m_sentLog);
    out.copyTo(sent.record());
    ok = out.writeBytes(send.m_mime.getData(), send.m_mime.getSize(), sp, &log);
    if (ok) ok = out.finish(endedWithCrLf, log);
    log.logDataInt64("mimeDataSize", static_cast<int64_t>(out.wireBytes()));
  }
  if (streamed && ok) ok = out.finish(endedWithCrLf, log);
  if (bulk && m_conn) m_conn->setTcpNoDelay(true, log);
  ProgressMonitor* pm = sp.progressMonitor;
  if (pm) pm->reportInfo(ok ? "SmtpDataSent" : "SmtpDataSendFailed", "...");
  if (!ok) {
    failReasonFromIo(sp);
    sp.logSocketResults("sendDataToSmtp", log);
  }
  log.logDataInt64("numBytesSent", static_cast<int64_t>(out.wireBytes()));
  return ok;
}

bool SmtpConnImpl::sendSmtpEmail(SmtpSend& send, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "sendSmtpEmail");
  sp.initFlags();
  m_lastStatus = 0;
  m_currentStatus = 0;
  send.m_retry = false;
  send.m_attemptedCount = 0;
  send.m_acceptedCount = 0;
  bool ok = false;
  // A series of sends gathers its lists; a failed one claims no delivery.
  const size_t acceptedBefore = send.m_accepted.size();
  auto unclaim = [&] { send.m_accepted.resize(acceptedBefore); };
  if (send.m_recipients.empty()) {
    setFailReason("NoValidRecipients");
    log.logError("No SMTP recipients.");
    log.logError(
        "You have not added any TO, CC, or BCC recipients.  Make sure to call email.AddTo, "
        "AddCC, or AddBcc at least once.");
    log.logError("There is no point in trying to send an email if there are no recipients.");
    return false;
  }
  if (!dsnTextAcceptable(m_dsnNotify) || !dsnTextAcceptable(m_dsnEnvid) ||
      !dsnTextAcceptable(m_dsnRet)) {
    setFailReason("FromFailure");
    log.logError("A DSN setting may not contain CR, LF or NUL; nothing was sent.");
    return false;
  }
  if (!smtpDsnNotifyValid(m_dsnNotify.getString())) {
    setFailReason("FromFailure");
    log.logError(
        "DsnNotify must be NEVER or a comma list of SUCCESS, FAILURE and DELAY; nothing was sent.");
    log.logDataSb("DsnNotify", m_dsnNotify);
    return false;
  }
  if (!smtpDsnRetValid(m_dsnRet.getString())) {
    setFailReason("FromFailure");
    log.logError("DsnRet must be FULL or HDRS; nothing was sent.");
    log.logDataSb("DsnRet", m_dsnRet);
    return false;
  }
  SmtpReplies replies;
  bool envelope = m_caps.pipelining && send.m_pipeliningAllowed
                      ? sendWithPipelining(send, replies, sp, log)
                      : sendNonPipelining(send, replies, sp, log);
  if (!envelope) {
    finishProgressAfterFailure(send.m_progressTotal, sp, log);
    unclaim();
    return false;
  }
  if (send.m_recipientsOnly) {
    smtpRset(sp, log);
    return true;
  }
  bool endedWithCrLf = false;
  if (!sendMessageData(send, endedWithCrLf, sp, log)) {
    if (sp.m_aborted) {
      log.logError("Aborted by application callback while sending MIME data.");
      closeQuietly();
      setFailReason("Aborted");
    } else {
      log.logError("Failed when sending MIME body");
      closeQuietly();
    }
    unclaim();
    return false;
  }
  // The terminator went out with the data's last piece.
  const char* term = endedWithCrLf ? ".\r\n" : "\r\n.\r\n";
  m_sessionLog.append(endedWithCrLf ? ".<CRLF>\n" : "<CRLF>.<CRLF>\n");
  log.logData("SmtpCmdSent", endedWithCrLf ? ".<CRLF>" : "<CRLF>.<CRLF>");
  if (ProgressMonitor* pm = sp.progressMonitor) {
    pm->reportInfo("SmtpCmdSent", term);
    if (pm->abortCheck(log)) sp.m_aborted = true;
  }
  SmtpResponse r;
  bool got = false;
  if (!sp.m_aborted) {
    m_currentStatus = 0;
    got = readSmtpResponse(".", r, sp, log);
  }
  if (sp.m_aborted) {
    log.logError("Aborted by application callback at DATA terminator.");
    setFailReason("Aborted");
    closeQuietly();
  } else if (!got || m_currentStatus <= 0) {
    log.logError("SMTP failed when receiving the DATA terminator response.");
    sp.logSocketResults("smtpRcvFinalResponse", log);
    closeQuietly();
  } else if (r.isSuccess()) {
    ok = true;
  } else {
    log.logError("Non-success DATA terminator response.");
    setFailReason("DataFailure");
    closeQuietly();
  }
  if (!ok) unclaim();
  return ok;
}

}  // namespace varnok
