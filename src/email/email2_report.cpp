// The report parts of received notifications (delivery status, disposition
// notifications, feedback reports): counting and reading them, and single
// fields of the delivery-status part. All walks keep their own work list.
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "email/email2.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"

namespace varnok {

namespace {

bool isReportContainer(const MimeMessage2& p) {
  const StringBuffer& t = p.getContentType();
  return t.equalsNoCase("multipart/mixed") || t.equalsNoCase("multipart/x-mixed-replace") ||
         t.equalsNoCase("multipart/report");
}

void appendBody(const MimeMessage2& p, StringBuffer& out) {
  const DataBuffer& b = p.getBodyBuffer();
  out.appendN(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// The first part of a media type in pre-order of the tree, the start included.
const MimeMessage2* firstOfType(const MimeMessage2& start, const char* type) {
  std::vector<const MimeMessage2*> work{&start};
  while (!work.empty()) {
    const MimeMessage2* p = work.back();
    work.pop_back();
    if (p->getContentType().equalsNoCase(type)) return p;
    for (int i = p->getNumParts() - 1; i >= 0; --i)
      if (const MimeMessage2* c = p->getPart(i)) work.push_back(c);
  }
  return nullptr;
}

// The body of the delivery-status part; false with the numbered reason.
bool reportText(const MimeMessage2& root, int number, StringBuffer& out, LogBase& log) {
  const MimeMessage2* p = firstOfType(root, "message/delivery-status");
  if (!p) p = firstOfType(root, "message/disposition-notification");
  if (!p) p = firstOfType(root, "message/feedback-report");
  if (!p) {
    std::string msg = "No message/delivery-status MIME part found (" + std::to_string(number) + ")";
    log.logError(msg.c_str());
    return false;
  }
  out.clear();
  appendBody(*p, out);
  if (out.length() == 0) {
    log.logError("Delivery-status information is empty");
    return false;
  }
  return true;
}

void parseBlock(const StringBuffer& text, MimeHeader& header, LogBase& log) {
  StringBuffer block(text.getString());
  block.append("\r\n\r\n");
  StringBuffer clue;
  header.loadMimeHeaderText(block.getString(), "\r\n\r\n", 0, clue, log);
}

}  // namespace

bool Email2::isReportPart(const MimeMessage2& p) {
  const StringBuffer& t = p.getContentType();
  return (t.beginsWithNoCase("message/") || t.beginsWithNoCase("text/rfc822-headers")) &&
         !t.equalsNoCase("message/rfc822");
}

int Email2::getNumReports() const {
  if (!isValid()) return 0;
  int n = 0;
  std::vector<const MimeMessage2*> work{m_root.get()};
  while (!work.empty()) {
    const MimeMessage2* p = work.back();
    work.pop_back();
    if (isReportPart(*p)) {
      ++n;
    } else if (isReportContainer(*p)) {
      for (int i = 0; i < p->getNumParts(); ++i)
        if (p->getPart(i) && isReportPart(*p->getPart(i))) ++n;
    } else {
      for (int i = 0; i < p->getNumParts(); ++i)
        if (p->getPart(i)) work.push_back(p->getPart(i));
    }
  }
  return n;
}

bool Email2::getReport(int index, StringBuffer& out) const {
  out.clear();
  if (!isValid() || index < 0) return false;
  std::vector<const MimeMessage2*> work{m_root.get()};
  while (!work.empty()) {
    const MimeMessage2* p = work.back();
    work.pop_back();
    if (isReportPart(*p)) {
      if (index != 0) continue;
      appendBody(*p, out);
      return true;
    }
    if (isReportContainer(*p)) {
      int k = 0;
      for (int i = 0; i < p->getNumParts(); ++i) {
        const MimeMessage2* c = p->getPart(i);
        if (!c || !isReportPart(*c)) continue;
        if (k++ == index) {
          appendBody(*c, out);
          return true;
        }
      }
      continue;
    }
    for (int i = p->getNumParts() - 1; i >= 0; --i)
      if (p->getPart(i)) work.push_back(p->getPart(i));
  }
  return false;
}

bool Email2::getDeliveryStatusInfo(const char* fieldName, StringBuffer& out, LogBase& log) const {
  out.clear();
  if (!isValid()) return false;
  StringBuffer text;
  if (!reportText(*m_root, 1, text, log)) return false;
  // The per-message and per-recipient blocks become one block.
  if (text.replaceAll("\r\n\r\n", "\r\n") > 0) {
    int more = 0;
    while (more++ < 200 && text.replaceAll("\r\n\r\n", "\r\n") > 0) continue;
  }
  MimeHeader h;
  parseBlock(text, h, log);
  h.getFieldValue(fieldName, out);
  return out.length() > 0;
}

bool Email2::getDsnFinalRecipients(std::vector<std::string>& out, LogBase& log) const {
  if (!isValid()) return false;
  StringBuffer text;
  if (!reportText(*m_root, 2, text, log)) return false;
  text.replaceAll("\r\n\r\n", "\r\n");
  MimeHeader h;
  parseBlock(text, h, log);
  for (int i = 0; i < h.getNumFields(); ++i) {
    MimeField* f = h.getFieldAt(i);
    if (!f || !f->name().equalsNoCase("final-recipient")) continue;
    StringBuffer v(f->value().getString());
    v.replaceFirst("RFC822;", "", false);
    v.trimWhitespace();
    out.push_back(v.getString());
  }
  return true;
}

bool Email2::getDeliveryStatusText(StringBuffer& out, LogBase& log) const {
  out.clear();
  if (!isValid()) return false;
  return reportText(*m_root, 3, out, log);
}

}  // namespace varnok
