// The report parts of received notifications (delivery status, disposition
// notifications, feedback reports): counting and reading them, and single
// fields of the delivery-status part. All walks keep their own work list.
#include <memory>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "email/email2.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"
#include "xml/cls_xml.h"

namespace varnok {

namespace {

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
  header.loadMimeHeaderText(block.getString(), "\r\n\r\n", log);
}

}  // namespace

bool Email2::isReportPart(const MimeMessage2& p) {
  const CompactText& t = p.getContentType();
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
    } else if (Email2::isMessageContainer(*p)) {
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
    if (Email2::isMessageContainer(*p)) {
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

// ---- Building reports ----

namespace {

// RFC 5322 field-name: one or more printable ASCII characters but ":".
bool isFieldName(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c < 33 || c > 126 || c == ':') return false;
  }
  return true;
}

// A field value on one line: each run of CR and LF becomes one space, NUL
// bytes are dropped.
void oneLine(const StringBuffer& in, StringBuffer& out) {
  out.clear();
  const char* p = in.getString();
  uint32_t n = in.length();
  bool inBreak = false;
  for (uint32_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c == '\r' || c == '\n') {
      if (!inBreak) out.appendChar(' ');
      inBreak = true;
      continue;
    }
    inBreak = false;
    if (c) out.appendChar(c);
  }
}

}  // namespace

bool Email2::buildReportFields(const char* xmlText, bool deliveryStatus, StringBuffer& out,
                               LogBase& log) {
  out.clear();
  ClsXml* xml = ClsXml::createNewCls();
  if (!xml) return false;
  _clsOwner own(xml);
  StringBuffer text(xmlText ? xmlText : "");
  LogNull quiet;
  if (!xml->loadXml(text, true, quiet)) return true;
  int n = xml->get_NumChildren();
  bool previousWasOriginal = false;
  for (int i = 0; i < n; ++i) {
    StringBuffer tag(xml->getChildTagPtr(i));
    if (!isFieldName(tag.getString())) {
      log.logError("A status field name may hold only printable characters other than colon.");
      log.logData("fieldName", tag.getString());
      out.clear();
      return false;
    }
    StringBuffer raw, value;
    xml->getChildContentByIndexSb(i, raw);
    oneLine(raw, value);
    if (deliveryStatus && out.length()) {
      // Each recipient's fields form a block of their own (RFC 3464 section 2.1).
      bool original = tag.equalsNoCase("Original-Recipient");
      bool final = tag.equalsNoCase("Final-Recipient");
      if (original || (final && !previousWasOriginal)) out.append("\r\n");
    }
    previousWasOriginal = tag.equalsNoCase("Original-Recipient");
    out.appendSb(tag);
    out.append(": ");
    out.appendSb(value);
    out.append("\r\n");
  }
  return true;
}

Email2* Email2::createReport(const char* kind, const char* partType, const char* explanation,
                             const char* xmlText, bool headerOnly, const DataBuffer& sourceMime,
                             _vnEmailCommon* common, LogBase& log) {
  std::unique_ptr<MimeMessage2> root(MimeMessage2::createNewObject());
  if (!root) return nullptr;
  root->newMultipartReport(kind, log);

  MimeMessage2* text = MimeMessage2::createNewObject();
  if (!text) return nullptr;
  text->setBodyFromPlainText(explanation ? explanation : "", log);
  root->appendPart(text);

  StringBuffer fields;
  StringBuffer kindText(kind);
  if (!buildReportFields(xmlText, kindText.equalsNoCase("delivery-status"), fields, log))
    return nullptr;
  MimeMessage2* status = MimeMessage2::createNewObject();
  if (!status) return nullptr;
  status->setContentType(partType, true, log);
  status->setBodyRaw(fields.getString(), fields.length());
  root->appendPart(status);

  MimeMessage2* original = MimeMessage2::createNewObject();
  if (!original) return nullptr;
  const char* s = reinterpret_cast<const char*>(sourceMime.getData());
  uint32_t n = sourceMime.getSize();
  if (headerOnly) {
    original->setContentType("text/rfc822-headers", false, log);
    original->setCharsetByName("", log);
    original->updateContentTypeHeader(log);
    std::string all(s ? s : "", n);
    size_t end = all.find("\r\n\r\n");
    if (end != std::string::npos) n = static_cast<uint32_t>(end);
  } else {
    original->setContentType("message/rfc822", true, log);
  }
  original->setBodyRaw(s, n);
  root->appendPart(original);
  return adoptLoaded(std::move(root), common, log);
}

}  // namespace varnok
