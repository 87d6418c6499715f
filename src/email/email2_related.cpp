// Related items placed in the tree, and the repair that moves attachments an
// HTML body refers to (by Content-ID) into its related container.
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "email/email2.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"

namespace varnok {

namespace {

MimeMessage2* newRelatedContainer(LogBase& log) {
  MimeMessage2* c = MimeMessage2::createNewObject();
  if (!c) return nullptr;
  StringBuffer boundary;
  generateBoundary(boundary);
  c->setContentTypeFields("multipart/related", nullptr, nullptr, nullptr, boundary.getString(),
                          nullptr, nullptr, log);
  return c;
}

bool isMixedKind(const MimeMessage2& p) {
  return p.isMultipartMixed() || p.getContentType().equalsNoCase("multipart/x-mixed-replace");
}

}  // namespace

void Email2::addRelatedItem(MimeMessage2* item, LogBase& log) {
  if (!item) return;
  MimeMessage2& root = *m_root;
  MimeMessage2* related = root.isMultipartRelated() ? &root : root.findMultipartRelated();
  if (related) {
    related->appendPart(item);
    return;
  }
  if (MimeMessage2* alt = findAlternativeContainer()) {
    MimeMessage2* c = newRelatedContainer(log);
    if (!c) {
      delete item;
      return;
    }
    for (int i = 0; i < alt->getNumParts(); ++i)
      if (alt->getPart(i) && alt->getPart(i)->getContentType().equalsNoCase("text/html")) {
        c->appendPart(alt->detachPartAt(i));
        break;
      }
    alt->appendPart(c);
    c->appendPart(item);
    return;
  }
  if (isMixedKind(root)) {
    MimeMessage2* c = newRelatedContainer(log);
    if (!c) {
      delete item;
      return;
    }
    for (int i = 0; i < root.getNumParts();) {
      MimeMessage2* p = root.getPart(i);
      if (p && !p->isMultipart() && !isAttachmentPart(*p, &root))
        c->appendPart(root.detachPartAt(i));
      else
        ++i;
    }
    c->appendPart(item);
    root.insertPartFirst(c);
    return;
  }
  if (!wrapRoot("multipart/related", log)) {
    delete item;
    return;
  }
  root.appendPart(item);
}

void Email2::fixRelated(LogBase& log) {
  LogContextExitor ctx(log, "fixRelated");
  MimeMessage2* html = findBody("text/html");
  if (!html) return;
  std::vector<MimeMessage2*> list;
  collectAttachments(list);
  const DataBuffer& body = html->getBodyBuffer();
  std::string text(reinterpret_cast<const char*>(body.getData()), body.getSize());
  for (size_t i = list.size(); i > 0; --i) {
    MimeMessage2* a = list[i - 1];
    StringBuffer cid;
    a->header().getFieldValue("Content-ID", cid);
    cid.trimWhitespace();
    std::string id = cid.getString();
    if (!id.empty() && id.front() == '<') id.erase(0, 1);
    if (!id.empty() && id.back() == '>') id.pop_back();
    if (id.empty() || text.find(id) == std::string::npos) continue;
    MimeMessage2* parent = a->getParent();
    if (!parent) continue;
    for (int k = 0; k < parent->getNumParts(); ++k)
      if (parent->getPart(k) == a) {
        // Shown by the HTML, the item is inline now.
        MimeMessage2* item = parent->detachPartAt(k);
        if (item->isAttachment()) item->setDispositionType("inline", log);
        addRelatedItem(item, log);
        break;
      }
  }
  MimeMessage2& root = *m_root;
  if (isMixedKind(root) && root.getNumParts() == 1 && root.getPart(0) &&
      root.getPart(0)->isMultipartAlternative()) {
    MimeMessage2* alt = root.detachPartAt(0);
    while (alt->getNumParts() > 0) root.appendPart(alt->detachPartAt(0));
    delete alt;
    root.setContentType("multipart/alternative", true, log);
  }
}

}  // namespace varnok
