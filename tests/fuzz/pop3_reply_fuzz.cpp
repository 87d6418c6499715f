// Reads arbitrary bytes as the replies of a POP3 server: the one-line,
// multi-line and RETR/TOP readers over a connection whose read-ahead holds
// the input (the first byte picks the order), each RETR body unstuffed and
// made into an e-mail, and the listing text through the LIST and UIDL table
// fills. A multi-line reply read must end at its first CRLF "." CRLF (or be
// "." CRLF alone), and unstuffing never grows a body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "email/cls_email.h"
#include "email/pop3_body.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "smtppop/pop3.h"

namespace {

// Traps unless the body ends at its first terminating line.
void checkFramed(const unsigned char* p, size_t n) {
  if (n == 3 && std::memcmp(p, ".\r\n", 3) == 0) return;
  if (n >= 3 && std::memcmp(p, ".\r\n", 3) == 0) __builtin_trap();
  const void* at = memmem(p, n, "\r\n.\r\n", 5);
  if (!at || static_cast<const unsigned char*>(at) != p + n - 5) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  varnok::Socket2* s = varnok::Socket2::createNewSocket2();
  if (!s) return 0;
  s->readAhead().append(data + 1, static_cast<uint32_t>(size - 1));
  varnok::Pop3 pop;
  pop.m_readTimeoutMs = 1;
  pop.setConnection(s);
  varnok::LogNull log;
  varnok::SocketParams sp(nullptr);
  const varnok::Pop3Bounds bounds{1 << 20, 8192, 1000};
  unsigned order = data[0];
  for (int i = 0; i < 16; ++i, order = (order >> 2) | (order << 6)) {
    varnok::StringBuffer text;
    varnok::DataBuffer body;
    bool ok = false;
    switch (order & 3) {
      case 0:
        ok = pop.getOneLineResponse(text, true, sp, log);
        break;
      case 1:
        ok = pop.getMultiLineResponse(text, bounds, sp, log);
        if (ok) {
          // The status line ends at the first CRLF.
          const auto* t = reinterpret_cast<const unsigned char*>(text.getString());
          const auto* eol = static_cast<const unsigned char*>(memmem(t, text.length(), "\r\n", 2));
          if (!eol) __builtin_trap();
          checkFramed(eol + 2, text.length() - static_cast<size_t>(eol + 2 - t));
          pop.parseListAllResponse(text.getString(), text.length(), log);
        }
        break;
      default:
        ok = pop.getRetrResponse(text, body, 1 << 20, sp, log);
        if (ok) {
          checkFramed(body.getData(), body.getSize());
          std::string copy(reinterpret_cast<const char*>(body.getData()), body.getSize());
          uint32_t n = varnok::unstuffPop3Body(reinterpret_cast<unsigned char*>(copy.data()),
                                               static_cast<uint32_t>(copy.size()));
          if (n > copy.size()) __builtin_trap();
          varnok::ClsEmail* e = pop.rawMimeToEmail(body, (order & 3) == 3, 1, false, nullptr, log);
          if (e) e->decRefCount();
        }
        break;
    }
    if (!ok) break;
  }
  return 0;
}
