// Reads arbitrary bytes as the header of a queue file: the fields parsed as
// a MIME header, each enciphered field deciphered, and arbitrary text
// deciphered and enciphered again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "mime/mime_message.h"
#include "smtppop/mail_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::LogNull log;
  varnok::StringBuffer text;
  text.appendN(data, static_cast<uint32_t>(size));
  text.append("\r\n");
  std::unique_ptr<varnok::MimeMessage2> h(varnok::MimeMessage2::createNewObject());
  if (h && h->loadMimeSb(text, log, true)) {
    for (const char* name :
         {"x-smtpHost", "x-smtpPort", "x-smtpUsername", "x-smtpPassword", "x-smtpDomain",
          "x-smtpAuthMethod", "x-socksPassword", "x-httpProxyPassword", "x-recipients"}) {
      varnok::StringBuffer v;
      h->getHeaderFieldUtf8(name, v, log);
      varnok::decipherQueueValue(v);
    }
  }
  varnok::StringBuffer raw;
  raw.appendN(data, static_cast<uint32_t>(size));
  varnok::decipherQueueValue(raw);
  varnok::StringBuffer round;
  round.appendSb(raw);
  if (varnok::encipherQueueValue(round) && varnok::decipherQueueValue(round) &&
      !round.equalsSb(raw))
    __builtin_trap();
  return 0;
}
