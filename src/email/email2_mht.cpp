// The copy of an e-mail that a single-file web archive is written from: its
// body HTML (a plain-text body wrapped in <pre>), and only the attachments
// the HTML shows.
#include <memory>
#include <string>

#include "core/log_base.h"
#include "email/email2.h"
#include "mime/mime_message.h"
#include "xml/html_help.h"

namespace varnok {

namespace {

// CR LF line ends, "&", "<" and ">" escaped, between <pre> tags.
std::string wrapAsHtml(const DataBuffer& body) {
  std::string out = "<html><head/><body><pre>";
  const char* s = reinterpret_cast<const char*>(body.getData());
  uint32_t n = body.getSize();
  out.reserve(n + n / 16 + 64);
  for (uint32_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  out += "</pre></body></html>";
  return out;
}

int indexOfType(const MimeMessage2& alt, const char* type) {
  for (int i = 0; i < alt.getNumParts(); ++i)
    if (MimeMessage2* c = alt.getPart(i);
        c && !c->isMultipart() && c->getContentType().equalsNoCase(type))
      return i;
  return -1;
}

}  // namespace

Email2* Email2::cloneToMht2(const char* html, uint32_t n, LogBase& log) const {
  LogContextExitor ctx(log, "cloneToMht2");
  std::unique_ptr<Email2> copy(clone_v3(log));
  if (!copy) return nullptr;
  MimeMessage2& root = copy->root();
  removeStrictAttachmentsNotInHtml(root, html, n, log);
  if (root.isMultipartAlternative()) {
    LogContextExitor alt(log, "MultipartAlternative");
    int h = indexOfType(root, "text/html");
    log.logDataInt("htmlAltIndex", h);
    if (h < 0) {
      int t = indexOfType(root, "text/plain");
      log.logDataInt("plainTextAltIndex", t);
      if (t >= 0) {
        std::string text = wrapAsHtml(root.getPart(t)->getBodyBuffer());
        copy->setBody("text/html", text.data(), static_cast<uint32_t>(text.size()), log);
        if (MimeMessage2* p = root.getPart(indexOfType(root, "text/html"))) {
          p->setCharsetByName("utf-8", log);
          p->updateContentTypeHeader(log);
        }
      }
    }
    return copy.release();
  }
  LogContextExitor other(log, "NotMultipartAlternative");
  log.logData("contentType", root.getContentType().getString());
  if (root.getContentType().equalsNoCase("text/plain") && !root.getNumParts()) {
    StringBuffer text(wrapAsHtml(root.getBodyBuffer()).c_str());
    _vnHtmlHelp::addCharsetMetaTag(text, "utf-8", log);
    copy->setBody("text/html", text.getString(), text.length(), log);
    root.setCharsetByName("utf-8", log);
    root.updateContentTypeHeader(log);
  }
  return copy.release();
}

}  // namespace varnok
