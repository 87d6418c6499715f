/*
 * Reads single values out of an e-mail for callers that want plain strings and no error handling.
 * The address readers parse the field on the root and take its first entry; the body readers let
 * Email2 find the part and copy its bytes. An invalid e-mail or a missing field or part gives an
 * empty result, and the lookups that need a log get a silent one.
 */
#include "email/email_reads.h"

#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "email/email2.h"
#include "mime/email_address.h"
#include "mime/mime_message.h"

namespace varnok {

namespace {

std::string str(const StringBuffer& sb) {
  // The length is passed along so that a zero byte in the value does not cut it short.
  return std::string(sb.getString(), sb.length());
}

bool firstAddress(const Email2& e, const char* field, _vnEmailAddress& out) {
  LogNull log;
  std::vector<_vnEmailAddress> list;
  if (!e.isValid() || !e.root().getAddressList(field, list, log) || list.empty()) return false;
  out = list.front();
  return true;
}

std::string full(const _vnEmailAddress& a) {
  // Rendered as a list of one, so a single address follows the same formatting as a whole address
  // field.
  std::vector<_vnEmailAddress> one{a};
  StringBuffer sb;
  Email2::renderAddressList(one, sb);
  return str(sb);
}

}  // namespace

std::string emailHeader(const Email2& e, const char* name) {
  if (!e.isValid()) return {};
  LogNull log;
  StringBuffer sb;
  e.root().getHeaderFieldUtf8(name, sb, log);
  return str(sb);
}

std::string emailHeaderRaw(const Email2& e, const char* name) {
  if (!e.isValid()) return {};
  StringBuffer sb;
  const_cast<Email2&>(e).root().header().getFieldValue(name, sb);
  return str(sb);
}

std::string emailSubject(const Email2& e) {
  return emailHeader(e, "Subject");
}

std::string emailFromAddress(const Email2& e) {
  _vnEmailAddress a;
  return firstAddress(e, "From", a) ? str(a.m_address) : std::string();
}

std::string emailFromName(const Email2& e) {
  _vnEmailAddress a;
  return firstAddress(e, "From", a) ? str(a.m_name) : std::string();
}

std::string emailFromFull(const Email2& e) {
  _vnEmailAddress a;
  return firstAddress(e, "From", a) ? full(a) : std::string();
}

std::string emailFirstToAddress(const Email2& e) {
  _vnEmailAddress a;
  return firstAddress(e, "To", a) ? str(a.m_address) : std::string();
}

std::string emailFirstToFull(const Email2& e) {
  _vnEmailAddress a;
  return firstAddress(e, "To", a) ? full(a) : std::string();
}

std::string partBodyText(const MimeMessage2* part) {
  if (!part) return {};
  const DataBuffer& b = part->getBodyBuffer();
  // The body bytes are taken as the part holds them, with no charset conversion.
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

std::string emailPlainTextBody(const Email2& e) {
  if (!e.isValid()) return {};
  return partBodyText(e.findBody("text/plain"));
}

std::string emailPrimaryBody(const Email2& e) {
  if (!e.isValid()) return {};
  const MimeMessage2& root = e.root();
  if (!root.isMultipart()) {
    const CompactText& t = root.getContentType();
    // An e-mail that consists of a PDF alone (application/pdf) has no text to offer. Other
    // single-part types, text/calendar for example, return their body.
    if (t.beginsWithNoCase("application/") || t.beginsWithNoCase("image/") ||
        t.beginsWithNoCase("video/") || t.beginsWithNoCase("audio/"))
      return {};
    return partBodyText(&root);
  }
  MimeMessage2* p = e.findBody("text/plain");
  // HTML is used only when there is no plain text body. With neither, p is null and partBodyText
  // returns an empty string.
  if (!p) p = e.findBody("text/html");
  return partBodyText(p);
}

bool emailHasHeaderMatching(const Email2& e, const char* name, const char* pattern,
                            bool ignoreCase) {
  if (!e.isValid()) return false;
  return const_cast<Email2&>(e).root().header().hasFieldMatching(name, pattern, ignoreCase);
}

std::unique_ptr<Email2> emailAttachedMessage(const Email2& e, LogBase& log) {
  // The caller owns the message returned; index 0 asks for the first one attached.
  if (!e.isValid()) return nullptr;
  return std::unique_ptr<Email2>(e.getAttachedMessage(0, nullptr, log));
}

}  // namespace varnok
