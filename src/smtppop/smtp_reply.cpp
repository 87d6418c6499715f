#include "smtppop/smtp_reply.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "text/content_coding.h"

namespace varnok {

SmtpLineKind classifySmtpLine(const char* line, uint32_t n, int& status) {
  status = 0;
  if (!line || n < 4) return SmtpLineKind::Bad;
  char c = line[3];
  if (c == '-') return SmtpLineKind::Continue;
  if (c != ' ' && c != '\r' && c != '\n' && c != '\0') return SmtpLineKind::Bad;
  int v = 0;
  for (int i = 0; i < 3; ++i) {
    unsigned char d = static_cast<unsigned char>(line[i]);
    if (d < '0' || d > '9') {
      v = 0;
      break;
    }
    v = v * 10 + (d - '0');
  }
  status = v;
  return SmtpLineKind::Final;
}

void SmtpCaps::clearMechanisms() {
  cramMd5 = anonymous = plain = login = digestMd5 = gssapi = kerberosV4 = ntlm = msn = xoauth2 =
      false;
}

bool SmtpCaps::anyMechanism() const {
  return cramMd5 || anonymous || plain || login || digestMd5 || gssapi || kerberosV4 || ntlm ||
         msn || xoauth2;
}

void parseEhloLine(const char* line, uint32_t n, SmtpCaps& caps, StringBuffer& workingAuthMethod,
                   LogBase& log) {
  StringBuffer sb;
  sb.appendN(line, n);
  sb.trimWhitespace();
  if (sb.length() < 3) {
    log.logError("SMTP response is too short.");
    log.logDataSb("smtpResponseLine", sb);
    return;
  }
  if (sb.length() == 3) return;
  StringBuffer kw;
  kw.append(sb.getString() + 4);
  if (kw.equalsNoCase("AUTH") && workingAuthMethod.length() == 0) workingAuthMethod.append("NONE");
  struct Prefix {
    const char* text;
    bool SmtpCaps::*flag;
  };
  static const Prefix kPrefixes[] = {{"8BITMIME", &SmtpCaps::eightBitMime},
                                     {"ENHANCEDSTATUSCODES", &SmtpCaps::enhancedStatusCodes},
                                     {"STARTTLS", &SmtpCaps::startTls},
                                     {"PIPELINING", &SmtpCaps::pipelining},
                                     {"CHUNKING", &SmtpCaps::chunking},
                                     {"SMTPUTF8", &SmtpCaps::smtputf8},
                                     {"DSN", &SmtpCaps::dsn}};
  for (const Prefix& p : kPrefixes) {
    if (kw.beginsWithNoCase(p.text)) {
      caps.*(p.flag) = true;
      return;
    }
  }
  if (!kw.beginsWithNoCase("AUTH ") && !kw.beginsWithNoCase("AUTH=")) return;
  struct Mech {
    const char* text;
    bool SmtpCaps::*flag;
  };
  static const Mech kMechs[] = {{" LOGIN", &SmtpCaps::login},
                                {"=LOGIN", &SmtpCaps::login},
                                {" NTLM", &SmtpCaps::ntlm},
                                {" MSN", &SmtpCaps::msn},
                                {" GSSAPI", &SmtpCaps::gssapi},
                                {" ANONYMOUS", &SmtpCaps::anonymous},
                                {" PLAIN", &SmtpCaps::plain},
                                {" CRAM-MD5", &SmtpCaps::cramMd5},
                                {" DIGEST-MD5", &SmtpCaps::digestMd5},
                                {" XOAUTH2", &SmtpCaps::xoauth2},
                                {" KERBEROS_V4", &SmtpCaps::kerberosV4}};
  for (const Mech& m : kMechs)
    if (kw.containsNoCase(m.text)) caps.*(m.flag) = true;
}

bool smtp334Payload(const StringBuffer& replyText, DataBuffer& out) {
  if (replyText.length() <= 4) return true;
  return decodeBase64(replyText.getString() + 4, replyText.length() - 4, out);
}

void SmtpResponse::getText(StringBuffer& out) const {
  for (const std::string& l : m_lines) out.appendN(l.data(), static_cast<uint32_t>(l.size()));
}

bool SmtpResponse::anyLineContainsNoCase(const char* text) const {
  for (const std::string& l : m_lines) {
    StringBuffer sb;
    sb.appendN(l.data(), static_cast<uint32_t>(l.size()));
    if (sb.containsNoCase(text)) return true;
  }
  return false;
}

}  // namespace varnok
