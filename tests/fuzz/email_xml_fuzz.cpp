// Reads arbitrary text as the XML form of an e-mail, walks the e-mail and
// writes it back as MIME and as XML, then reads that XML again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "email/email2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  varnok::LogNull log;
  varnok::EmailCommonRef common;
  varnok::StringBuffer text;
  text.appendN(data, static_cast<uint32_t>(size));
  std::unique_ptr<varnok::Email2> e(varnok::Email2::createFromXml(text, common.get(), log));
  if (!e) return 0;
  std::vector<varnok::MimeMessage2*> atts;
  e->collectAttachments(atts);
  e->findBody("text/plain");
  varnok::DataBuffer mime;
  e->assembleMimeBody(mime, false, log);
  varnok::StringBuffer xml;
  e->getXml(xml, log);
  std::unique_ptr<varnok::Email2> again(varnok::Email2::createFromXml(xml, common.get(), log));
  return 0;
}
