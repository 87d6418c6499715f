// The login exchanges of the IMAP engine: LOGIN, AUTHENTICATE PLAIN,
// CRAM-MD5, DIGEST-MD5, XOAUTH2 and NTLM (own messages, or the
// integrated-authentication road). Passwords, tokens and SASL responses
// never reach a log: "<password>" and "<base64_token>" stand for them.
#include <strings.h>

#include <cstring>

#include "core/cls_global.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/os_helpers.h"
#include "imap/imap_engine.h"
#include "net/cls_ntlm.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/varnok_sspi.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

// The StringBuffer is cleared here, but the returned string is a second copy of the encoded
// secret, which the caller has to wipe after sending.
std::string b64(const void* p, size_t n) {
  StringBuffer sb;
  sb.setSecure(true);
  encodeBase64NoCrLf(p, static_cast<uint32_t>(n), sb);
  std::string out(sb.getString(), sb.length());
  sb.secureClear();
  return out;
}

// The volatile pointer keeps the compiler from dropping the writes as dead stores; clear() alone
// would set the length to 0 and leave the bytes in memory.
void wipeStr(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

std::string trimmedCopy(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n'))
    --b;
  return s.substr(a, b - a);
}

}  // namespace

// Judges the word after the first run of blanks: in "aaab OK done" sp goes from 4 to 5 and "OK"
// matches. The tag itself is not compared. A line that ends in blanks leaves sp equal to
// line.size(), which compare accepts and treats as an empty text, so the result is false.
bool _vnImap::finalLineOk(const std::string& line) const {
  size_t sp = line.find(' ');
  if (sp == std::string::npos) return false;
  while (sp < line.size() && line[sp] == ' ') ++sp;
  return line.compare(sp, 2, "OK") == 0;
}

// True means that a complete reply arrived, not that the login was accepted: a tagged NO also
// gives true, and the caller has to look at the set for the outcome.
bool _vnImap::loginImap(XString& user, XString& password, ImapResultSet& set, SocketParams& sp,
                        LogBase& log) {
  LogContextExitor ctx(log, "loginImap");
  if (noConnection(log)) return false;
  // Set by noteCapabilities from the last capability list seen. Stopping here keeps the password
  // off the connection.
  if (m_loginDisabled) {
    log.logError("The server announced LOGINDISABLED: LOGIN is not sent on this connection.");
    return false;
  }
  m_numMessages = 0;
  std::string u = user.getUtf8();
  std::string shownUser;
  {
    // A scratch command that finds out how the user name would be written. One part means it fits
    // on the command line and is shown in that form; more parts mean it goes as a literal, and the
    // log then shows it in plain quotes.
    ImapCommandParts q;
    q.appendString(u);
    shownUser = q.parts.size() == 1 ? q.tail() : "\"" + u + "\"";
  }
  ImapCommandParts cmd;
  cmd.tail() = "LOGIN ";
  bool ok = cmd.appendString(u);
  // tail() is asked for again after each appendString, because a literal starts a new part and the
  // following text belongs to that one.
  cmd.tail().push_back(' ');
  std::string pw = password.getUtf8();
  ok = ok && cmd.appendString(pw);
  // cmd holds its own copy by now. That one is needed for sending and is wiped after sendCommand
  // returns, whether or not it succeeded.
  wipeStr(pw);
  if (!ok) {
    log.logError("The LOGIN user name or password contains CR, LF or a zero byte.");
    return false;
  }
  std::string shown = "LOGIN " + shownUser + " \"<password>\"";
  // The masked text goes along as the last argument, so sendCommand puts it into m_lastCommand,
  // the session log and the progress report in place of the real parts.
  ok = sendCommand("LOGIN", cmd, set, sp, log, shown.c_str());
  for (std::string& p : cmd.parts) wipeStr(p);
  if (!ok) log.logError("Failed to send LOGIN command");
  return ok;
}

// Sends the command first and the credentials only after the server's "+". As with loginImap, true
// means that the tagged reply is in set.lines, whatever its status.
bool _vnImap::authenticatePlain(XString& authzId, XString& user, XString& password,
                                ImapResultSet& set, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "authenticatePlain");
  if (noConnection(log)) return false;
  logInfoSection("(Authenticating w/PLAIN)");
  std::string tag;
  nextTag(tag);
  set.setTag(tag);
  set.setCommand("AUTHENTICATE");
  m_lastCommand = tag + " AUTHENTICATE PLAIN";
  logRequest(m_lastCommand + "\r\n");
  if (!sendText(m_lastCommand + "\r\n", sp, log)) {
    log.logError("Authenticating w/PLAIN FAILED (1)");
    return false;
  }
  reportSent(sp, log, m_lastCommand);
  bool tagged = false;
  if (!readContinuationFor(tag, set.lines, tagged, sp, log)) {
    log.logError("Authenticating w/PLAIN FAILED (2)");
    return false;
  }
  // A tagged reply at this point ends the command, so the credentials are not sent.
  if (tagged) {
    log.logError("Unexpected response from AUTHENTICATE PLAIN command.");
    return false;
  }
  // The message is authzId, zero byte, user, zero byte, password. An empty authzId with user "bob"
  // and password "pw" makes 7 bytes, or 12 characters of base64. The zero bytes need push_back:
  // appending a C string stops at its terminator and would add nothing.
  std::string creds = authzId.getUtf8();
  creds.push_back('\0');
  creds.append(user.getUtf8());
  creds.push_back('\0');
  creds.append(password.getUtf8());
  std::string line = b64(creds.data(), creds.size());
  wipeStr(creds);
  line.append("\r\n");
  logRequest("(Sending AuthzId/Login/Password in Base64 encoding)");
  bool ok = sendText(line, sp, log);
  wipeStr(line);
  if (!ok) {
    log.logError("Authenticating w/PLAIN FAILED (3)");
    return false;
  }
  reportSent(sp, log, "(Sent AuthzId/Login/Password in Base64 encoding)");
  return getCompleteResponse(tag, set.lines, sp, log);
}

// Unlike authenticatePlain, this returns true only when the final line says OK. The lines stay
// local, and reply carries the server's deciding line back to the caller.
bool _vnImap::authenticateCramMd5(XString& user, XString& password, StringBuffer& reply,
                                  SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "authenticateCramMd5");
  if (noConnection(log)) return false;
  logInfoSection("(Authenticating w/CRAM-MD5)");
  std::string tag;
  nextTag(tag);
  m_lastCommand = tag + " AUTHENTICATE CRAM-MD5";
  logRequest(m_lastCommand + "\r\n");
  if (!sendText(m_lastCommand + "\r\n", sp, log)) {
    logErrorSection("Authenticating w/CRAM-MD5 FAILED");
    return false;
  }
  reportSent(sp, log, m_lastCommand);
  std::vector<std::string> lines;
  bool tagged = false;
  if (!readContinuationFor(tag, lines, tagged, sp, log)) {
    logErrorSection("Authenticating w/CRAM-MD5 FAILED (2)");
    return false;
  }
  // readContinuationFor returns true only after pushing a line, so back() is valid here. The
  // reference dies with lines.clear() further down and must not be used after it.
  const std::string& first = lines.back();
  // The blank after the plus sign is required, so a bare "+" without a challenge also takes this
  // path.
  if (tagged || first.compare(0, 2, "+ ") != 0) {
    log.logData("cramMd5Response", trimmedCopy(first).c_str());
    log.logError("CRAM-MD5 not implemented by this IMAP server.");
    reply.setString(trimmedCopy(first).c_str());
    return false;
  }
  std::string ch = trimmedCopy(first.substr(2));
  DataBuffer challenge;
  decodeBase64(ch.data(), static_cast<uint32_t>(ch.size()), challenge);
  StringBuffer resp;
  resp.setSecure(true);
  std::string pw = password.getUtf8();
  cramMd5Response(user.getUtf8(), pw.c_str(), challenge, resp);
  wipeStr(pw);
  std::string line = b64(resp.getString(), resp.length()) + "\r\n";
  resp.secureClear();
  logRequest("<base64_token>\r\n");
  bool ok = sendText(line, sp, log);
  wipeStr(line);
  if (!ok) {
    logErrorSection("Authenticating w/CRAM-MD5 FAILED (3)");
    log.logError("Failed to send CRAM-MD5 response");
    return false;
  }
  reportSent(sp, log, "<base64_token>");
  // Emptied so that lines.back() below can only be a line of the final reply and not the
  // challenge.
  lines.clear();
  if (!getCompleteResponse(tag, lines, sp, log)) {
    logErrorSection("Authenticating w/CRAM-MD5 FAILED (4)");
    return false;
  }
  reply.setString(trimmedCopy(lines.back()).c_str());
  return finalLineOk(lines.back());
}

// Has one more round than CRAM-MD5: after the response the server may send a further "+" line,
// which needs an empty answer before the tagged reply comes. It returns true only for a final OK.
bool _vnImap::authenticateDigestMd5(XString& user, XString& password, StringBuffer& reply,
                                    SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "authenticateDigestMd5");
  if (noConnection(log)) return false;
  logInfoSection("(Authenticating w/Digest-MD5)");
  // Cleared at the start, so a failure before any server line is copied leaves reply empty and not
  // with the text of an earlier call.
  reply.clear();
  std::string tag;
  nextTag(tag);
  m_lastCommand = tag + " AUTHENTICATE DIGEST-MD5";
  logRequest(m_lastCommand + "\r\n");
  if (!sendText(m_lastCommand + "\r\n", sp, log)) {
    logErrorSection("Authenticating w/DIGEST-MD5 FAILED");
    return false;
  }
  reportSent(sp, log, m_lastCommand);
  std::vector<std::string> lines;
  bool tagged = false;
  if (!readContinuationFor(tag, lines, tagged, sp, log)) {
    logErrorSection("Authenticating w/DIGEST-MD5 FAILED (2)");
    return false;
  }
  if (tagged || lines.back().compare(0, 2, "+ ") != 0) {
    log.logData("digestMd5Response", trimmedCopy(lines.back()).c_str());
    log.logError("DIGEST-MD5 not implemented by this IMAP server.");
    reply.setString(trimmedCopy(lines.back()).c_str());
    return false;
  }
  std::string ch = trimmedCopy(lines.back().substr(2));
  StringBuffer resp;
  resp.setSecure(true);
  std::string pw = password.getUtf8();
  // The challenge is passed still in base64; authenticateCramMd5, in contrast, decodes its
  // challenge before use.
  bool calc =
      digestMd5_calc(user.getUtf8(), pw.c_str(), "AUTHENTICATE", "imap", ch.c_str(), resp, log);
  wipeStr(pw);
  if (!calc) {
    resp.secureClear();
    // Cancel the exchange so the connection stays in step.
    sendText("*\r\n", sp, log);
    lines.clear();
    // Reads the server's tagged answer to the "*", which would otherwise be taken for part of the
    // next command's reply. The result is ignored because the login has failed either way.
    getCompleteResponse(tag, lines, sp, log);
    return false;
  }
  std::string line = b64(resp.getString(), resp.length()) + "\r\n";
  resp.secureClear();
  logRequest("<base64_token>\r\n");
  bool ok = sendText(line, sp, log);
  wipeStr(line);
  if (!ok) {
    logErrorSection("Authenticating w/DIGEST-MD5 FAILED (3)");
    log.logError("Failed to send DIGEST-MD5 response");
    return false;
  }
  reportSent(sp, log, "<base64_token>");
  lines.clear();
  if (!readContinuationFor(tag, lines, tagged, sp, log)) {
    logErrorSection("Authenticating w/DIGEST-MD5 FAILED (4)");
    return false;
  }
  // A server may also finish directly with the tagged line; this block is then skipped and
  // lines.back() is already the final line.
  if (!tagged) {
    const std::string& l = lines.back();
    // "+ " and CR LF make 4 characters, so only a longer line has data to decode. The decoded text
    // is logged and has no influence on the result.
    if (l.size() > 4 && l[0] == '+') {
      // The server's rspauth: acknowledged with an empty line.
      DataBuffer decoded;
      std::string t = trimmedCopy(l.substr(2));
      decodeBase64(t.data(), static_cast<uint32_t>(t.size()), decoded);
      std::string d(reinterpret_cast<const char*>(decoded.getData()), decoded.getSize());
      log.logData("decodedResponse", d.c_str());
    }
    if (!sendText("\r\n", sp, log)) {
      log.logError("Failed to send DIGEST-MD5 response");
      return false;
    }
    reportSent(sp, log, "\r\n");
    // lines is not cleared first, but the reply is appended, so back() is the tagged line
    // afterwards.
    if (!getCompleteResponse(tag, lines, sp, log)) {
      logErrorSection("Authenticating w/DIGEST-MD5 FAILED (5)");
      return false;
    }
  }
  reply.setString(trimmedCopy(lines.back()).c_str());
  return finalLineOk(lines.back());
}

// Sends the token together with the command, without waiting for a "+". True means that a tagged
// reply came, be it OK or NO; the caller reads the status from the set.
bool _vnImap::xoauth2Imap(XString& user, XString& token, ImapResultSet& set, SocketParams& sp,
                          LogBase& log) {
  LogContextExitor ctx(log, "xoauth2Imap");
  if (noConnection(log)) return false;
  std::string t = token.getUtf8();
  // For user "bob" and token "tok" the text is user=bob, a 0x01 byte, auth=Bearer tok and two 0x01
  // bytes, 26 bytes in all. The first "\x01" must stay a literal of its own: joined to "auth", the
  // escape would take the a as a further hex digit and give the byte 0x1a.
  std::string raw = "user=" + std::string(user.getUtf8()) + "\x01";
  // A token that already starts with "Bearer " does not get the prefix twice. The comparison is
  // case-sensitive.
  raw += std::strncmp(t.c_str(), "Bearer ", 7) == 0 ? "auth=" + t : "auth=Bearer " + t;
  raw += "\x01\x01";
  wipeStr(t);
  std::string enc = b64(raw.data(), raw.size());
  wipeStr(raw);
  m_numMessages = 0;
  std::string tag;
  nextTag(tag);
  set.setTag(tag);
  set.setCommand("AUTHENTICATE");
  m_lastCommand = tag + " AUTHENTICATE XOAUTH2 <base64_token>";
  logRequest(m_lastCommand + "\r\n");
  // The line with the real token is built apart from m_lastCommand, which holds the placeholder
  // and is what the log gets.
  std::string line = tag + " AUTHENTICATE XOAUTH2 " + enc + "\r\n";
  wipeStr(enc);
  bool ok = sendText(line, sp, log);
  wipeStr(line);
  if (!ok) {
    log.logError("Failed to send AUTHENTICATE XOAUTH2 command");
    return false;
  }
  reportSent(sp, log, tag + " AUTHENTICATE XOAUTH2 ...");
  for (;;) {
    bool tagged = false;
    if (!readContinuationFor(tag, set.lines, tagged, sp, log)) {
      log.logError("Failed to get next XOAUTH2 response line from IMAP server.");
      logErrorSection("Failed to get XOAUTH2 next response line from IMAP server.");
      return false;
    }
    // The loop ends here for success and refusal alike. After an error challenge the tagged line
    // arrives in the next round, once the empty answer has been sent.
    if (tagged) return true;
    // The server's error challenge is answered with an empty line.
    if (!sendText("\r\n", sp, log)) {
      log.logError("Failed to send empty XOAUTH2 response");
      return false;
    }
  }
}

// Runs the three-message handshake: type 1 goes out after the first "+", the server's type 2 comes
// back on a "+ " line, and type 3 answers it. m_ntlmReply follows the server's latest line
// throughout, and reply gets it on refusal and at the end.
bool _vnImap::authenticateNTLM(XString& user, XString& password, XString& domain,
                               StringBuffer& reply, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "authenticateNTLM");
  if (noConnection(log)) return false;
  logInfoSection("(Authenticating w/NTLM)");
  m_ntlmReply.clear();
  std::string tag;
  nextTag(tag);
  std::string line = tag + " AUTHENTICATE NTLM";
  m_lastCommand = line;
  logRequest(line + "\r\n");
  if (!sendText(line + "\r\n", sp, log)) return false;
  reportSent(sp, log, line);
  std::vector<std::string> lines;
  bool tagged = false;
  if (!readContinuationFor(tag, lines, tagged, sp, log)) return false;
  m_ntlmReply = trimmedCopy(lines.back());
  log.logData("ntlmInitialResponse", m_ntlmReply.c_str());
  if (tagged) {
    reply.setString(m_ntlmReply.c_str());
    log.logError("NTLM not implemented by this IMAP server.");
    return false;
  }
  ClsNtlm* ntlm = ClsNtlm::createNewCls();
  if (!ntlm) return false;
  // Drops the reference on every return below, so the early exits need no release of their own.
  struct Release {
    ClsNtlm* p;
    ~Release() { p->decRefCount(); }
  } release{ntlm};
  ntlm->put_UserName(user);
  ntlm->put_Password(password);
  ntlm->put_Domain(domain);
  // Any configured value other than 2 is treated as version 1.
  ntlm->put_NtlmVersion(g_defaultNtlmVersion.load() == 2 ? 2 : 1);
  StringBuffer computer;
  getComputerName(computer);
  if (computer.length()) {
    XString ws;
    ws.setFromSbUtf8(computer);
    ntlm->put_Workstation(ws);
  }
  XString type1;
  if (!ntlm->genType1(type1, log)) return false;
  // The text from genType1 is sent as it stands, with CR LF added; b64 is not applied to it.
  std::string t1 = std::string(type1.getUtf8()) + "\r\n";
  logRequest(t1);
  if (!sendText(t1, sp, log)) {
    log.logError("Failed to send NTLM Type1 message");
    return false;
  }
  reportSent(sp, log, t1);
  log.logData("NtlmType1", type1.getUtf8());
  lines.clear();
  if (!readContinuationFor(tag, lines, tagged, sp, log)) return false;
  m_ntlmReply = trimmedCopy(lines.back());
  log.logData("NtlmType2", m_ntlmReply.c_str());
  // m_ntlmReply is trimmed, so a "+ " line without data has shrunk to "+" and fails this test.
  // That also makes the step over two characters below stay inside the string.
  if (tagged || m_ntlmReply.compare(0, 2, "+ ") != 0) {
    log.logData("ntmlResponse", m_ntlmReply.c_str());
    log.logError("NTLM not implemented by this IMAP server.");
    reply.setString(m_ntlmReply.c_str());
    return false;
  }
  XString type2, type3;
  type2.setFromUtf8(m_ntlmReply.c_str() + 2);
  if (!ntlm->genType3(type2, type3, log)) {
    log.logError("Failed to generate NTLM Type 3 message.");
    // As in authenticateDigestMd5, "*" cancels the exchange and the tagged answer is read off, so
    // that the connection can take another command.
    sendText("*\r\n", sp, log);
    lines.clear();
    getCompleteResponse(tag, lines, sp, log);
    return false;
  }
  std::string t3 = std::string(type3.getUtf8()) + "\r\n";
  // The secret now lives in t3 alone, which is wiped after sending even if the send failed.
  type3.secureClear();
  logRequest("<base64_token>\r\n");
  bool ok = sendText(t3, sp, log);
  wipeStr(t3);
  if (!ok) {
    log.logError("Failed to send NTLM Type3 message");
    return false;
  }
  reportSent(sp, log, "<base64_token>");
  log.logData("NtlmType3", "<base64_token>");
  lines.clear();
  if (!getCompleteResponse(tag, lines, sp, log)) return false;
  m_ntlmReply = trimmedCopy(lines.back());
  log.logData("ntlmFinalResponse", m_ntlmReply.c_str());
  reply.setString(m_ntlmReply.c_str());
  return finalLineOk(lines.back());
}

// packageMissing separates "this method cannot be used here" from a refused login. It is set
// before anything is sent, so the caller can go on to another method on the same connection.
bool _vnImap::authenticateSspiNtlm(XString& user, XString& password, XString& domain,
                                   StringBuffer& reply, bool& packageMissing, SocketParams& sp,
                                   LogBase& log) {
  m_ntlmReply.clear();
  packageMissing = false;
  if (!sspiPackageUsable("NTLM", user)) {
    log.logError("NTLM package not found.");
    packageMissing = true;
    return false;
  }
  if (noConnection(log)) return false;
  std::string tag;
  nextTag(tag);
  m_lastCommand = tag + " AUTHENTICATE NTLM";
  if (!sendText(m_lastCommand + "\r\n", sp, log)) return false;
  std::vector<std::string> lines;
  bool tagged = false;
  if (!readContinuationFor(tag, lines, tagged, sp, log) || tagged) {
    // readContinuationFor can fail before any line was pushed, and back() on an empty vector is
    // undefined, hence the check.
    reply.setString(lines.empty() ? "" : trimmedCopy(lines.back()).c_str());
    return false;
  }
  VarnokSSPI sspi;
  // This engine passes itself as the carrier of the handshake: exchangePackage and sendFinal move
  // the tokens over the connection and leave the server's last line in m_ntlmReply, which becomes
  // the reply.
  bool ok = sspiAuthenticate(sspi, "NTLM", domain, user, password, *this, sp, log);
  if (ok)
    log.logInfo("NTLM authentication successful.");
  else
    log.logError("NTLM authentication failed");
  reply.setString(m_ntlmReply.c_str());
  return ok;
}

// One round of the handshake: sends a token as a base64 line and decodes the token from the single
// entry read back. The unnamed int argument is ignored.
bool _vnImap::exchangePackage(DataBuffer& received, const DataBuffer& toSend, int, SocketParams& sp,
                              LogBase& log) {
  if (noConnection(log)) return false;
  std::string line = b64(toSend.getData(), toSend.getSize()) + "\r\n";
  bool ok = sendText(line, sp, log);
  wipeStr(line);
  if (!ok) {
    log.logError("exchangePackage: failed to send package on SSL socket");
    return false;
  }
  std::string reply;
  if (!readEntry(reply, sp, log)) return false;
  m_ntlmReply = trimmedCopy(reply);
  // Tested on the trimmed line, so a "+" without a token is refused too. m_ntlmReply keeps the
  // line for the caller's reply.
  if (m_ntlmReply.compare(0, 2, "+ ") != 0) {
    log.logData("ntmlResponse", m_ntlmReply.c_str());
    log.logError("NTLM not implemented by this IMAP server.");
    return false;
  }
  std::string t = m_ntlmReply.substr(2);
  return decodeBase64(t.data(), static_cast<uint32_t>(t.size()), received);
}

// Sends the last token, after which a status line is expected in place of another "+ " token. The
// one entry read decides the result through finalLineOk.
bool _vnImap::sendFinal(const DataBuffer& last, int, SocketParams& sp, LogBase& log) {
  if (noConnection(log)) return false;
  std::string line = b64(last.getData(), last.getSize()) + "\r\n";
  bool ok = sendText(line, sp, log);
  wipeStr(line);
  if (!ok) {
    log.logError("sendFinal: failed to send package on SSL socket");
    return false;
  }
  std::string reply;
  if (!readEntry(reply, sp, log)) return false;
  m_ntlmReply = trimmedCopy(reply);
  log.logData("ImapNtlmResponse", m_ntlmReply.c_str());
  return finalLineOk(reply);
}

}  // namespace varnok
