// Replies and forwards: a copy of an e-mail reshaped with "RE: " or "FW: ",
// a quoted block of the original's header in front of its plain-text and
// HTML bodies, and a fresh header (no received trail, new Message-ID and
// date). The values quoted into the HTML block are HTML-escaped, so a
// display name in angle brackets shows and a received Subject cannot inject
// markup.
#include <string>
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "email/email2.h"
#include "mime/email_address.h"
#include "mime/mime_field.h"
#include "mime/mime_message.h"

namespace varnok {

namespace {

void htmlEscape(const std::string& in, std::string& out) {
  for (char c : in) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

std::string bodyOf(const MimeMessage2* p) {
  if (!p) return std::string();
  const DataBuffer& b = p->getBodyBuffer();
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

bool looksLikeHtml(const std::string& body) {
  std::string head = body.substr(0, 2000);
  for (const char* tag : {"<html", "<HTML", "<BODY", "<body"})
    if (head.find(tag) != std::string::npos) return true;
  return false;
}

void removeFieldsNamed(MimeMessage2& root, std::initializer_list<const char*> names) {
  for (const char* n : names) root.removeHeaderField(n, true);
}

}  // namespace

void Email2::convertToDerived(bool reply, LogBase& log) {
  LogContextExitor ctx(log, reply ? "convertToReply" : "convertToForward");
  MimeMessage2& r = *m_root;
  MimeHeader& h = r.header();
  // 1. The received trail and private fields go.
  std::vector<std::string> drop;
  for (int i = 0; i < h.getNumFields(); ++i) {
    MimeField* f = h.getFieldAt(i);
    if (!f) continue;
    const CompactText& n = f->name();
    if (n.equalsNoCase("received") || n.beginsWithNoCase("dkim-") || n.beginsWithNoCase("vnx-") ||
        n.beginsWithNoCase("x-"))
      drop.push_back(n.getString());
  }
  for (const std::string& n : drop) r.removeHeaderField(n.c_str(), true);

  // 2. A body to carry the quoted header.
  if (!findBody("text/plain") && !findBody("text/html")) {
    log.logInfo("This email has no plain-text or HTML body...");
    addAlternativeBody("text/plain", "", 0, log);
  }

  // 3. and 4. The values quoted from the original.
  StringBuffer subject, date, fromRaw;
  r.getHeaderFieldUtf8("Subject", subject, log);
  h.getFieldValue("Date", date);
  r.getHeaderFieldUtf8("From", fromRaw, log);
  std::vector<_vnEmailAddress> from, to, cc;
  r.getAddressList("From", from, log);
  getRecipients(1, to, log);
  getRecipients(2, cc, log);
  StringBuffer fromText, toText, ccText;
  if (!from.empty() && from[0].m_address.length())
    renderAddressList({from[0]}, fromText);
  else
    fromText.setSb(fromRaw);
  fromText.removeChar('\r');
  fromText.removeChar('\n');
  renderAddressList(to, toText);
  renderAddressList(cc, ccText);
  std::string newSubject = std::string(reply ? "RE: " : "FW: ") + subject.getString();
  r.setHeaderField("Subject", newSubject.c_str(), log);

  // 5. The bodies that get the quoted block.
  MimeMessage2* plain = findBody("text/plain");
  MimeMessage2* html = findBody("text/html");
  if (plain && looksLikeHtml(bodyOf(plain))) {
    if (!html) html = plain;
    plain = nullptr;
  }
  if (plain == html) plain = nullptr;

  // 6. Plain-text prefix.
  if (plain) {
    log.logInfo("Prepending to plain-text body");
    std::string p = "-----Original Message-----\r\n";
    p += std::string("From: ") + fromText.getString() + "\r\n";
    p += std::string("Sent: ") + date.getString() + "\r\n";
    if (toText.length()) p += std::string("To: ") + toText.getString() + "\r\n";
    if (ccText.length()) p += std::string("CC: ") + ccText.getString() + "\r\n";
    p += std::string("Subject: ") + subject.getString() + "\r\n\r\n";
    p += bodyOf(plain);
    setTextPart(*plain, "text/plain", p.data(), static_cast<uint32_t>(p.size()),
                chooseCharset(p.data(), static_cast<uint32_t>(p.size())), log);
  }
  // 7. HTML prefix, its values escaped.
  if (html) {
    log.logInfo("Prepending to HTML body");
    auto esc = [](const StringBuffer& v) {
      std::string s;
      htmlEscape(v.getString(), s);
      return s;
    };
    std::string p = "<p>-----Original Message-----<br>";
    p += "From: " + esc(fromText) + "<br>";
    p += "Sent: " + esc(date) + "<br>";
    if (toText.length()) p += "To: " + esc(toText) + "<br>";
    if (ccText.length()) p += "CC: " + esc(ccText) + "<br>";
    p += "Subject: " + esc(subject) + "<p>";
    p += bodyOf(html);
    setTextPart(*html, "text/html", p.data(), static_cast<uint32_t>(p.size()),
                chooseCharset(p.data(), static_cast<uint32_t>(p.size())), log);
  }

  // 8. Recipients: a reply goes to the original sender, a forward to nobody yet.
  clearRecipients(1);
  if (reply && !from.empty() && from[0].m_address.length())
    addRecipient(1, from[0].m_name.getString(), from[0].m_address.getString(), log, true);
  clearRecipients(3);
  r.removeHeaderField("Bcc", true);
  clearRecipients(2);

  // 9. A fresh header.
  removeFieldsNamed(r, {"x-sender", "x-rcpt-to", "x-uidl", "status", "received"});
  if (!reply) r.removeHeaderField("VNX-Bounce-Address", true);
  removeFieldsNamed(r, {"return-path", "From", "Reply-To"});
  stampNewIdentity(log);
  r.setHeaderField("X-Priority", "3 (Normal)", log);
}

void Email2::removeAllAttachments(LogBase& log) {
  std::vector<MimeMessage2*> list;
  collectAttachments(list);
  for (size_t i = list.size(); i > 0; --i)
    if (!dropAttachment(static_cast<int>(i - 1), log)) break;
}

}  // namespace varnok
