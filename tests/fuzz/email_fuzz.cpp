// Reads arbitrary bytes as an e-mail (MIME and a POP3 reply), walks bodies,
// recipients and attachments, writes the e-mail back (plain and dot-stuffed)
// and reads the written text again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "email/email2.h"

namespace {

void exercise(varnok::Email2* e, varnok::LogBase& log) {
  if (!e) return;
  std::unique_ptr<varnok::Email2> owned(e);
  e->findBody("text/plain");
  e->findBody("text/html");
  e->findAlternativeContainer();
  std::vector<varnok::MimeMessage2*> atts;
  e->collectAttachments(atts);
  std::vector<varnok::_vnEmailAddress> list;
  for (int kind = 1; kind <= 3; ++kind) e->getRecipients(kind, list, log);
  varnok::DataBuffer out, stuffed;
  e->assembleMimeBody(out, false, log);
  e->assembleMimeBody(stuffed, true, log);
  varnok::EmailCommonRef common;
  std::unique_ptr<varnok::Email2> again(varnok::Email2::createFromMimeDb(out, common.get(), log));
  std::unique_ptr<varnok::Email2> popped(
      varnok::Email2::createFromPop3(stuffed, common.get(), log));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  varnok::LogNull log;
  varnok::EmailCommonRef common;
  varnok::DataBuffer bytes;
  bytes.append(data, static_cast<uint32_t>(size));
  exercise(varnok::Email2::createFromMimeDb(bytes, common.get(), log), log);
  exercise(varnok::Email2::createFromPop3(bytes, common.get(), log), log);
  return 0;
}
