// One SMTP reply and the parsers of its lines: the final-line test, the
// capability lines of an EHLO or HELO reply, and the bounds that keep a
// hostile server from growing a reply without limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/string_buffer.h"

namespace varnok {

class DataBuffer;
class LogBase;

// A reply line longer than this, more lines than this in one reply, or more
// bytes in all is not an SMTP reply.
constexpr uint32_t kSmtpMaxLineLen = 8192;
constexpr uint32_t kSmtpMaxReplyLines = 1000;
constexpr uint32_t kSmtpMaxReplyBytes = 1024 * 1024;

enum class SmtpLineKind { Continue, Final, Bad };

// A line of a reply, CRLF included: shorter than 4 bytes or with a fourth
// byte other than '-', space, CR, LF or NUL is Bad; '-' continues; the other
// four end the reply, whose status is the decimal value of the first three
// bytes (0 or less when they are not digits).
SmtpLineKind classifySmtpLine(const char* line, uint32_t n, int& status);

// What the server announced in its EHLO (or HELO) reply.
struct SmtpCaps {
  bool eightBitMime = false;
  bool chunking = false;
  bool pipelining = false;
  bool enhancedStatusCodes = false;
  bool smtputf8 = false;
  bool startTls = false;
  bool dsn = false;
  // Mechanism flags.
  bool cramMd5 = false;
  bool anonymous = false;
  bool plain = false;
  bool login = false;
  bool digestMd5 = false;
  bool gssapi = false;
  bool kerberosV4 = false;
  bool ntlm = false;
  bool msn = false;
  bool xoauth2 = false;

  void clear() { *this = SmtpCaps(); }
  void clearMechanisms();
  bool anyMechanism() const;
};

// Parses one line of an EHLO or HELO reply into the flags; a bare AUTH
// keyword while no method is chosen makes the working method "NONE".
void parseEhloLine(const char* line, uint32_t n, SmtpCaps& caps, StringBuffer& workingAuthMethod,
                   LogBase& log);

// The base64 payload of a 334 reply: the text from its fifth character on,
// decoded (nothing for a text of four characters or fewer).
bool smtp334Payload(const StringBuffer& replyText, DataBuffer& out);

class SmtpResponse {
 public:
  int m_status = 0;
  std::string m_label;
  std::vector<std::string> m_lines;  // as received, each with its CRLF

  // All lines, one after another.
  void getText(StringBuffer& out) const;
  bool isSuccess() const { return m_status >= 200 && m_status < 300; }
  // A line holding the text, ignoring case.
  bool anyLineContainsNoCase(const char* text) const;
};

}  // namespace varnok
