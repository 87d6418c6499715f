// Part kinds, the depth-limited container search and the strict attachment
// test that the related-item, attached-message and web-archive code share.
#include <utility>
#include <vector>

#include "core/log_base.h"
#include "email/email2.h"
#include "mime/mime_message.h"

namespace varnok {

namespace {

bool isKind(const MimeMessage2& p, int kind) {
  const CompactText& t = p.getContentType();
  switch (kind) {
    case 1:
      return Email2::isMixedOrReplace(p);
    case 2:
      return t.equalsNoCase("multipart/alternative");
    case 3:
      return t.equalsNoCase("multipart/related");
    case 4:
      return t.equalsNoCase("multipart/digest");
    case 5:
      return t.equalsNoCase("multipart/report");
    default:
      return false;
  }
}

}  // namespace

bool Email2::isMixedKind(const MimeMessage2& p) {
  const CompactText& t = p.getContentType();
  return t.equalsNoCase("multipart/mixed") || t.equalsNoCase("multipart/x-mixed-replace") ||
         t.equalsNoCase("multipart/encrypted") || t.equalsNoCase("multipart/*") ||
         t.equalsNoCase("multipart/voice-message");
}

bool Email2::isMixedOrReplace(const MimeMessage2& p) {
  const CompactText& t = p.getContentType();
  return t.equalsNoCase("multipart/mixed") || t.equalsNoCase("multipart/x-mixed-replace");
}

bool Email2::isMessageContainer(const MimeMessage2& p) {
  return isMixedOrReplace(p) || p.getContentType().equalsNoCase("multipart/report");
}

bool Email2::isRfc822(const MimeMessage2& p) {
  return p.getContentType().equalsNoCase("message/rfc822");
}

MimeMessage2* Email2::findMultipart(const MimeMessage2& start, int kind, int depth) {
  if (isKind(start, kind)) return const_cast<MimeMessage2*>(&start);
  // Each visit looks at its direct sub-parts first, then descends into the
  // sub-parts that have sub-parts of their own, in order.
  std::vector<std::pair<const MimeMessage2*, int>> work{{&start, depth}};
  while (!work.empty()) {
    auto [p, d] = work.back();
    work.pop_back();
    if (d > 3 || !p->getNumParts()) continue;
    for (int i = 0; i < p->getNumParts(); ++i)
      if (MimeMessage2* c = p->getPart(i); c && isKind(*c, kind)) return c;
    for (int i = p->getNumParts() - 1; i >= 0; --i)
      if (MimeMessage2* c = p->getPart(i); c && c->getNumParts()) work.emplace_back(c, d + 1);
  }
  return nullptr;
}

bool Email2::isStrictAttachment(const MimeMessage2& p, LogBase* log) {
  const CompactText& t = p.getContentType();
  if (t.beginsWithNoCase("multipart") || t.equalsNoCase("message/rfc822")) return false;
  if (!t.beginsWithNoCase("application/")) {
    if (p.isAttachment()) return true;
    if (log && log->verbose())
      log->logInfo("Not strict attachment because 'attachment' keyword not found in disposition.");
    return false;
  }
  const CompactText& name = p.contentType().m_name;
  if (name.containsChar('?') && name.containsChar('&')) {
    if (log && log->verbose())
      log->logInfo("Not strict attachment because of special chars in name attribute.");
    return false;
  }
  return true;
}

}  // namespace varnok
