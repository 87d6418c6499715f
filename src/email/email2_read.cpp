// Repairs made when an e-mail is read from MIME, so that the model answers
// sensibly: repeated recipient fields, a message that is only an attachment,
// loose text and HTML bodies in a mixed container, UTF-16 text bodies, PDFs
// labelled as HTML and the text of a multipart whose boundary was never found.
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_base.h"
#include "email/email2.h"
#include "mime/mime_header.h"
#include "text/encoding_convert.h"

namespace varnok {

namespace {

bool isLooseBody(const MimeMessage2& p, const char* type) {
  return !p.isMultipart() && !p.isAttachment() && !p.getFilenameSb().length() &&
         p.getContentType().equalsNoCase(type);
}

void mergeTextPartsIntoAlternative(MimeMessage2& root, LogBase& log) {
  if (root.getNumParts() == 2) {
    root.setContentType("multipart/alternative", true, log);
    return;
  }
  int plain = -1, html = -1;
  for (int i = 0; i < root.getNumParts(); ++i) {
    MimeMessage2* c = root.getPart(i);
    if (plain < 0 && isLooseBody(*c, "text/plain")) plain = i;
    if (html < 0 && isLooseBody(*c, "text/html")) html = i;
  }
  MimeMessage2* alt = MimeMessage2::createNewObject();
  if (!alt) return;
  alt->newMultipartAlternative(log);
  int first = plain < html ? plain : html, second = plain < html ? html : plain;
  MimeMessage2* b = root.detachPartAt(second);
  MimeMessage2* a = root.detachPartAt(first);
  alt->appendPart(a);
  alt->appendPart(b);
  root.insertPartFirst(alt);
}

// A byte-order mark counts only under the charset label that allows one
// (RFC 2781: UTF-16, whose text FF FE begins little-endian); under any other
// charset these are bytes of the text that charset reads.
bool startsLittleEndianUtf16(const MimeMessage2& p, const DataBuffer& body) {
  const char* cs = p.getCharsetName();
  return cs && strcasecmp(cs, "utf-16") == 0 && body.getSize() > 2 && body.byteAt(0) == 0xFF &&
         body.byteAt(1) == 0xFE;
}

void fixLeaf(MimeMessage2& p, LogBase& log) {
  const CompactText& type = p.getContentType();
  DataBuffer& body = p.getBodyBuffer();
  if (type.beginsWithNoCase("text/") && !(p.isAttachment() && p.getFilenameSb().length()) &&
      startsLittleEndianUtf16(p, body)) {
    log.logInfo("Converting text email body from utf16 to utf-8...");
    DataBuffer utf8;
    EncodingConvert conv;
    if (conv.EncConvert(1200, 65001, body.getData() + 2, body.getSize() - 2, utf8, log)) {
      p.setBodyRaw(utf8.getData(), utf8.getSize());
      p.setCharsetByName("utf-8", log);
      p.updateContentTypeHeader(log);
    }
  }
  if (type.equalsNoCase("text/html") && p.isAttachment()) {
    const CompactText& fn = p.getFilenameSb();
    if (fn.length() > 4 && StringBuffer(fn.getString() + fn.length() - 4).equalsNoCase(".pdf"))
      p.setContentType("application/pdf", false, log);
  }
}

// A boundary that writing the part again could not keep apart from its text:
// none, longer than RFC 2046 allows (70), or standing at a line start of it.
bool boundaryUnsafeFor(const MimeMessage2& p, const DataBuffer& text) {
  const CompactText& b = p.contentType().m_boundary;
  if (!b.length() || b.length() > 70) return true;
  std::string delim = "--";
  delim.append(b.getString(), b.length());
  const char* s = reinterpret_cast<const char*>(text.getData());
  std::string_view t(s, text.getSize());
  for (size_t at = t.find(delim); at != std::string_view::npos; at = t.find(delim, at + 1))
    if (at == 0 || t[at - 1] == '\n' || t[at - 1] == '\r') return true;
  return false;
}

// A multipart whose boundary never stood on a delimiter line holds its text as
// its body (as Python's email gives it for the payload): the text becomes its
// one text/plain part, so the e-mail shows it as its body and keeps it when
// parts are added.
void bodyAsTextPart(MimeMessage2& p, LogBase& log) {
  MimeMessage2* text = MimeMessage2::createNewObject();
  if (!text) return;
  DataBuffer body;
  p.takeBody(body);
  if (boundaryUnsafeFor(p, body)) {
    StringBuffer fresh;
    generateBoundary(fresh);
    p.setBoundary(fresh.getString(), log);
  }
  Email2::fillTextPart(*text, "text/plain", reinterpret_cast<const char*>(body.getData()),
                       body.getSize(), nullptr, log);
  p.appendPart(text);
}

}  // namespace

void Email2::adjustAfterRead(MimeMessage2& root, LogBase& log) {
  LogContextExitor ctx(log, "loadFromMimeTextProcessing");
  for (const char* f : {"to", "cc", "bcc"}) root.collapseHeaderField(f, log);
  const CompactText& type = root.getContentType();
  if (root.getDispositionSb().equals("attachment") && !type.beginsWithNoCase("multipart") &&
      !type.containsNoCase("pkcs7") && !type.containsNoCase("edifact")) {
    // A message that is only an attachment: a mixed root around an empty text
    // body and the attachment.
    if (wrapPart(root, "multipart/mixed", log)) {
      MimeMessage2* text = MimeMessage2::createNewObject();
      if (text) {
        text->setContentType("text/plain", true, log);
        root.insertPartFirst(text);
      }
    }
  } else if (root.isMultipartMixed()) {
    bool plain = false, html = false;
    for (int i = 0; i < root.getNumParts(); ++i) {
      plain = plain || isLooseBody(*root.getPart(i), "text/plain");
      html = html || isLooseBody(*root.getPart(i), "text/html");
    }
    if (plain && html) mergeTextPartsIntoAlternative(root, log);
  }
  std::vector<MimeMessage2*> work{&root};
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    if (p->isMultipart() && !p->getNumParts() && p->getBodyBuffer().getSize())
      bodyAsTextPart(*p, log);
    for (int i = 0; i < p->getNumParts(); ++i) work.push_back(p->getPart(i));
    if (!p->isMultipart()) fixLeaf(*p, log);
  }
}

}  // namespace varnok
