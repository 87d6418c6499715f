// Reads arbitrary bytes as the replies of an SMTP server: the bounded reply
// reader over a connection whose read-ahead holds the input, each reply's
// lines through the EHLO parse, and its text as a 334 payload.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "smtppop/smtp_conn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::Socket2* s = varnok::Socket2::createNewSocket2();
  if (!s) return 0;
  s->readAhead().append(data, static_cast<uint32_t>(size));
  varnok::SmtpConnImpl conn;
  conn.m_readTimeoutMs = 1;
  conn.setConnection(s);
  varnok::LogNull log;
  varnok::SocketParams sp(nullptr);
  for (int i = 0; i < 64; ++i) {
    varnok::SmtpResponse r;
    if (!conn.readSmtpResponse("fuzz", r, sp, log)) break;
    varnok::SmtpCaps caps;
    varnok::StringBuffer method;
    for (const std::string& line : r.m_lines)
      varnok::parseEhloLine(line.data(), static_cast<uint32_t>(line.size()), caps, method, log);
    varnok::StringBuffer text;
    r.getText(text);
    varnok::DataBuffer payload;
    varnok::smtp334Payload(text, payload);
  }
  return 0;
}
