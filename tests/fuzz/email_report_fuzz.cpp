// Builds delivery-status and disposition reports from arbitrary status-field
// XML, writes them, reads them back and asks the report readers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "email/email2.h"

namespace {

// Writes a report built from the XML as MIME, parses that MIME into a second e-mail and queries
// only the second one, so the readers work on written output and not on the tree in memory. No
// answer is compared with anything. A null e-mail from either step ends the run quietly.
void build(const std::string& xml, bool dsn, bool headerOnly) {
  varnok::LogNull log;
  varnok::EmailCommonRef common;
  varnok::DataBuffer source;
  // The length must match the literal: 12 + 16 + 2 bytes of header and blank line, then 6 of body.
  source.append("Subject: s\r\nFrom: a@x.test\r\n\r\nbody\r\n", 36);
  std::unique_ptr<varnok::Email2> r(varnok::Email2::createReport(
      dsn ? "delivery-status" : "disposition-notification",
      dsn ? "message/delivery-status" : "message/disposition-notification", "explanation",
      xml.c_str(), headerOnly, source, common.get(), log));
  if (!r) return;
  varnok::DataBuffer mime;
  r->assembleMimeBody(mime, false, log);
  varnok::EmailCommonRef other;
  std::unique_ptr<varnok::Email2> back(varnok::Email2::createFromMimeDb(mime, other.get(), log));
  if (!back) return;
  varnok::StringBuffer v;
  for (const char* f : {"Final-Recipient", "Status", "Action", "Reporting-MTA", "Disposition"})
    back->getDeliveryStatusInfo(f, v, log);
  std::vector<std::string> finals;
  back->getDsnFinalRecipients(finals, log);
  for (int i = 0; i < back->getNumReports(); ++i) back->getReport(i, v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte, and size - 1 would wrap.
  if (size < 1 || size > (1u << 16)) return 0;
  std::string xml(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A first byte of 2 gives a disposition report with headerOnly set, 3 a delivery-status one.
  build(xml, data[0] & 1, data[0] & 2);
  return 0;
}
