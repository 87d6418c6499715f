// Reads arbitrary bytes as an e-mail and walks what this side of the e-mail
// tree offers: related items with their names and save candidates, attached
// messages opened (a few of them) with their attributes, digest messages,
// the report readers, the MHT copy, the signing content, the size, and the
// removals.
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

using varnok::DataBuffer;
using varnok::Email2;
using varnok::MimeMessage2;
using varnok::StringBuffer;

void names(const MimeMessage2& p, varnok::LogBase& log) {
  StringBuffer shown;
  Email2::getAttachmentFilename(p, shown, log);
  std::string leaf;
  varnok::cleanSaveName(shown.getString(), shown.length(), leaf);
  varnok::cleanSaveName(p.contentType().m_name.getString(), p.contentType().m_name.length(), leaf);
}

void walk(Email2& e, varnok::LogBase& log, int level) {
  int related = e.getNumRelatedItems();
  for (int i = -1; i <= related && i < 64; ++i)
    if (MimeMessage2* p = e.getRelatedItem(i)) names(*p, log);
  int messages = e.getNumAttachedMessages(log);
  for (int i = 0; i < messages && i < 4; ++i) {
    StringBuffer v;
    e.getAttachedMessageAttr(i, "Content-Disposition", "filename", v, log);
    e.getAttachedMessageAttr(i, "Content-Type", "name", v, log);
    std::unique_ptr<Email2> inner(e.getAttachedMessage(i, nullptr, log));
    if (inner && level < 2) walk(*inner, log, level + 1);
  }
  int digests = e.getNumDigests();
  for (int i = 0; i < digests && i < 3; ++i)
    std::unique_ptr<Email2> d(e.getDigest(i, nullptr, log));
  StringBuffer report;
  for (int i = 0; i < e.getNumReports() && i < 8; ++i) e.getReport(i, report);
  e.getDeliveryStatusInfo("Final-Recipient", report, log);
  std::vector<std::string> finals;
  e.getDsnFinalRecipients(finals, log);
  e.getSize(log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  varnok::LogNull log;
  varnok::EmailCommonRef common;
  DataBuffer bytes;
  bytes.append(data, static_cast<uint32_t>(size));
  std::unique_ptr<Email2> e(Email2::createFromMimeDb(bytes, common.get(), log));
  if (!e) return 0;
  walk(*e, log, 0);
  const MimeMessage2* html = e->findBody("text/html");
  const DataBuffer* body = html ? &html->getBodyBuffer() : nullptr;
  std::unique_ptr<Email2> mht(e->cloneToMht2(
      body ? reinterpret_cast<const char*>(body->getData()) : "", body ? body->getSize() : 0, log));
  if (mht) {
    DataBuffer out;
    mht->assembleMimeBody(out, false, log);
  }
  // The content signatures and envelopes protect: binary leaves encoded,
  // then put back.
  DataBuffer content;
  e->assembleContentOnly(content, "VNX-", log);
  DataBuffer encoded;
  e->assembleContentOnly(encoded, nullptr, log);
  e->removeAllAttachedMessages();
  e->dropRelatedItem(0);
  e->dropRelatedItems();
  walk(*e, log, 2);
  return 0;
}
