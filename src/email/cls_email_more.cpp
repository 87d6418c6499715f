// The Email members beyond the core: multibyte bodies, parts by type, dates,
// receipts, replace patterns and attachment details.
#include <cstring>
#include <ctime>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_array.h"
#include "email/cls_email.h"
#include "email/vn_html.h"
#include "text/cls_date_time.h"
#include "text/content_coding.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

bool typeMatches(const CompactText& type, const char* pattern) {
  StringBuffer p(pattern ? pattern : "");
  p.trimWhitespace();
  if (!p.length() || p.equals("*") || p.equals("*/*")) return true;
  if (p.lastChar() == '*') {
    p.shorten(1);
    return type.beginsWithNoCase(p.getString());
  }
  return type.equalsNoCase(p.getString());
}

// The leaf parts of the e-mail of a media type, in tree order.
void partsOfType(Email2& e, const char* type, bool inlineOnly, bool excludeAttachments,
                 std::vector<MimeMessage2*>& out) {
  std::vector<std::pair<MimeMessage2*, MimeMessage2*>> work{{&e.root(), nullptr}};
  while (!work.empty()) {
    auto [p, parent] = work.back();
    work.pop_back();
    if (p->isMultipart()) {
      for (int i = p->getNumParts() - 1; i >= 0; --i) work.emplace_back(p->getPart(i), p);
      continue;
    }
    if (!typeMatches(p->getContentType(), type)) continue;
    if (inlineOnly && p->isAttachment()) continue;
    if (excludeAttachments && Email2::isAttachmentPart(*p, parent)) continue;
    out.push_back(p);
  }
}

bool convertBody(MimeMessage2* p, XString& charset, DataBuffer& out) {
  if (!p) return false;
  XString text;
  text.appendUtf8N(reinterpret_cast<const char*>(p->getBodyBuffer().getData()),
                   p->getBodyBuffer().getSize());
  StringBuffer cs(charset.getUtf8());
  cs.trimWhitespace();
  if (!cs.length()) cs.setString("utf-8");
  return text.getConvertedByName(cs.getString(), false, out);
}

}  // namespace

ClsEmail* ClsEmail::LoadTaskResult(ClsTask* task) {
  ClsBase* r = task ? task->GetResultObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskResult");
  return static_cast<ClsEmail*>(r);
}

bool ClsEmail::GetMbPlainTextBody(XString& charset, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetMbPlainTextBody");
  Email2* e = guard();
  bool ok = e && convertBody(e->findBody("text/plain"), charset, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetMbHtmlBody(XString& charset, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetMbHtmlBody");
  Email2* e = guard();
  bool ok = e && convertBody(e->findBody("text/html"), charset, out);
  logSuccessFailure(ok);
  return ok;
}

namespace {
bool decodeTo(XString& charset, DataBuffer& data, XString& text) {
  DataBuffer copy;
  copy.appendDb(data);
  StringBuffer cs(charset.getUtf8());
  if (!cs.length()) cs.setString("utf-8");
  return takeFromEncodedDb(text, copy, cs.getString());
}
}  // namespace

bool ClsEmail::SetMbPlainTextBody(XString& charset, DataBuffer& data) {
  XString text;
  if (!decodeTo(charset, data, text)) return false;
  XString type("text/plain");
  SetTextBody(text, type);
  return true;
}

bool ClsEmail::SetMbHtmlBody(XString& charset, DataBuffer& data) {
  XString text;
  if (!decodeTo(charset, data, text)) return false;
  SetHtmlBody(text);
  return true;
}

bool ClsEmail::SetBinaryBody(DataBuffer& data, XString& contentType, XString& disposition,
                             XString& filename) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetBinaryBody");
  Email2* e = guard();
  if (!e) return false;
  MimeMessage2& r = e->root();
  r.deleteAllParts();
  StringBuffer type(contentType.getUtf8());
  if (!type.length()) type.setString("application/octet-stream");
  r.setContentType(type.getString(), true, m_log);
  r.clearCharset(m_log);
  std::string leaf = safeLeafFileName(filename.getUtf8());
  if (!disposition.isEmpty() || !leaf.empty())
    r.setDisposition(disposition.isEmpty() ? "attachment" : disposition.getUtf8(), leaf.c_str(),
                     m_log);
  r.setBodyRaw(data.getData(), data.getSize());
  r.setTransferEncoding("base64", m_log);
  r.updateContentTypeHeader(m_log);
  logSuccessFailure(true);
  return true;
}

bool ClsEmail::GetAlternativeBodyBd(int index, ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "GetAlternativeBodyBd");
  Email2* e = guard();
  MimeMessage2* alt = e ? e->findAlternativeContainer() : nullptr;
  bool ok = bd && alt && index >= 0 && index < alt->getNumParts();
  if (ok) {
    MimeMessage2* p = alt->getPart(index);
    p->getMimeBody8Bit(bd->data, p->getCharsetCodePage(), m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetAltHeaderField(int index, XString& name, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAltHeaderField");
  Email2* e = guard();
  MimeMessage2* alt = e ? e->findAlternativeContainer() : nullptr;
  StringBuffer sb;
  bool ok = alt && index >= 0 && index < alt->getNumParts() &&
            alt->getPart(index)->getHeaderFieldUtf8(name.getUtf8(), sb, m_log);
  out.clear();
  out.appendSbUtf8(sb);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AddiCalendarAlternativeBody(XString& body, XString& method) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddiCalendarAlternativeBody");
  Email2* e = guard();
  bool ok = e && e->addAlternativeBody("text/calendar", body.getUtf8(), body.getSizeUtf8(), m_log);
  if (ok) {
    MimeMessage2* p = e->findBody("text/calendar");
    StringBuffer m(method.getUtf8());
    m.trimWhitespace();
    if (p && m.length()) {
      StringBuffer ct;
      p->getHeaderFieldUtf8("Content-Type", ct, m_log);
      ct.append3("; method=", m.getString(), "");
      p->setHeaderField("Content-Type", ct.getString(), m_log);
      p->noteEdited();
    }
  }
  logSuccessFailure(ok);
  return ok;
}

int ClsEmail::GetNumPartsOfType(XString& type, bool inlineOnly, bool excludeAttachments) {
  CritSecExitor lock(this);
  Email2* e = guard();
  if (!e) return 0;
  std::vector<MimeMessage2*> list;
  partsOfType(*e, type.getUtf8(), inlineOnly, excludeAttachments, list);
  return static_cast<int>(list.size());
}

bool ClsEmail::GetNthTextPartOfType(int index, XString& type, bool inlineOnly,
                                    bool excludeAttachments, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetNthTextPartOfType");
  Email2* e = guard();
  std::vector<MimeMessage2*> list;
  if (e) partsOfType(*e, type.getUtf8(), inlineOnly, excludeAttachments, list);
  bool ok = index >= 0 && index < static_cast<int>(list.size());
  out.clear();
  if (ok)
    out.appendUtf8N(reinterpret_cast<const char*>(list[index]->getBodyBuffer().getData()),
                    list[index]->getBodyBuffer().getSize());
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetNthBinaryPartOfType(int index, XString& type, bool inlineOnly,
                                      bool excludeAttachments, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetNthBinaryPartOfType");
  Email2* e = guard();
  std::vector<MimeMessage2*> list;
  if (e) partsOfType(*e, type.getUtf8(), inlineOnly, excludeAttachments, list);
  bool ok = index >= 0 && index < static_cast<int>(list.size());
  if (ok) list[index]->getMimeBody8Bit(out, list[index]->getCharsetCodePage(), m_log);
  logSuccessFailure(ok);
  return ok;
}

namespace {

// The anchor tags of a body decoded, then the domains of its links.
void linkDomainsOf(const MimeMessage2* part, std::vector<std::string>& out) {
  if (!part || part->getBodyBuffer().getSize() == 0) return;
  _vnHtml html;
  html.setHtml(reinterpret_cast<const char*>(part->getBodyBuffer().getData()),
               part->getBodyBuffer().getSize());
  html.decodeAnchorTags();
  html.collectLinkDomains(out);
}

}  // namespace

ClsStringArray* ClsEmail::GetLinkedDomains() {
  CritSecExitor lock(this);
  ClsStringArray* arr = ClsStringArray::createNewCls();
  if (!arr) return nullptr;
  arr->put_Unique(true);
  Email2* e = m_email.get();
  if (e && e->isValid()) {
    LogContextExitor ctx(this, "GetLinkedDomains");
    std::vector<std::string> domains;
    const MimeMessage2* plain = e->findBody("text/plain");
    const MimeMessage2* html = e->findBody("text/html");
    const MimeMessage2* root = &e->root();
    if (plain && plain != root) linkDomainsOf(plain, domains);
    if (html && html != root) linkDomainsOf(html, domains);
    if (root->getNumParts() == 0) linkDomainsOf(root, domains);
    for (const std::string& d : domains) arr->appendUtf8(d.c_str());
  }
  m_lastMethodSuccess = true;
  return arr;
}

void ClsEmail::UnSpamify() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "UnSpamify");
  Email2* e = guard();
  MimeMessage2* part = e ? e->findBody("text/html") : nullptr;
  if (!part || part->getBodyBuffer().getSize() == 0) return;
  _vnHtml html;
  html.setHtml(reinterpret_cast<const char*>(part->getBodyBuffer().getData()),
               part->getBodyBuffer().getSize());
  html.decodeAnchorTags();
  e->setBody("text/html", html.html().data(), static_cast<uint32_t>(html.html().size()), m_log);
  m_attachCacheValid = false;
}

bool ClsEmail::ApplyFixups(XString& fixups) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ApplyFixups");
  Email2* e = m_email && m_email->isValid() ? m_email.get() : nullptr;
  if (!e) return false;
  StringBuffer text(fixups.getUtf8());
  if (text.containsNoCase("FixRelated")) {
    m_log.logInfo("Applying fixup: FixRelated");
    e->fixRelated(m_log);
    m_attachCacheValid = false;
  }
  logSuccessFailure(true);
  return true;
}

bool ClsEmail::SetFromMimeBytes2(DataBuffer& bytes, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetFromMimeBytes2");
  StringBuffer cs(charset.getUtf8());
  cs.trimWhitespace();
  bool ok;
  if (!cs.length() || cs.equalsNoCase("utf-8") || cs.equalsNoCase("us-ascii")) {
    ok = loadBytes(bytes);
  } else {
    // Bytes in another charset are read as text of that charset.
    XString text;
    DataBuffer copy;
    copy.appendDb(bytes);
    ok = takeFromEncodedDb(text, copy, cs.getString());
    DataBuffer utf8;
    utf8.append(text.getUtf8(), text.getSizeUtf8());
    ok = ok && loadBytes(utf8);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetMbHeaderField(XString& name, XString& charset, DataBuffer& out) {
  XString value;
  if (!GetHeaderField(name, value)) return false;
  StringBuffer cs(charset.getUtf8());
  if (!cs.length()) cs.setString("utf-8");
  return value.getConvertedByName(cs.getString(), false, out);
}

bool ClsEmail::HasHeaderMatching(XString& name, XString& pattern, bool caseInsensitive) {
  CritSecExitor lock(this);
  Email2* e = guard();
  return e &&
         e->root().header().hasFieldMatching(name.getUtf8(), pattern.getUtf8(), caseInsensitive);
}

void ClsEmail::get_BounceAddress(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  out.appendSbUtf8(m_bounceAddress);
}

void ClsEmail::put_BounceAddress(XString& v) {
  CritSecExitor lock(this);
  StringBuffer a(v.getUtf8());
  if (_vnEmailAddress::hasLineBreakOrNul(a)) {
    m_log.logError("A bounce address may not contain CR, LF or NUL.");
    return;
  }
  a.trimWhitespace();
  m_bounceAddress.setSb(a);
}

bool ClsEmail::get_ReturnReceipt() {
  CritSecExitor lock(this);
  Email2* e = guard();
  return e && e->root().header().hasField("Disposition-Notification-To");
}

void ClsEmail::put_ReturnReceipt(bool b) {
  CritSecExitor lock(this);
  Email2* e = guard();
  if (!e) return;
  if (!b) {
    e->root().removeHeaderField("Disposition-Notification-To", true);
    return;
  }
  StringBuffer from;
  e->root().getHeaderFieldUtf8("From", from, m_log);
  e->root().setHeaderField("Disposition-Notification-To", from.getString(), m_log);
}

void ClsEmail::get_Uidl(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  Email2* e = guard();
  if (!e) return;
  StringBuffer sb;
  e->root().getHeaderFieldUtf8("X-UIDL", sb, m_log);
  out.appendSbUtf8(sb);
}

bool ClsEmail::UidlEquals(ClsEmail* other) {
  if (!other) return false;
  XString mine, theirs;
  get_Uidl(mine);
  other->get_Uidl(theirs);
  return !mine.isEmpty() && mine.equalsUtf8(theirs.getUtf8());
}

int ClsEmail::GetImapUid() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetImapUid");
  Email2* e = guard();
  if (!e) return 0;
  const MimeHeader& h = e->root().header();
  StringBuffer uid, isUid;
  const char* why = nullptr;
  bool hasUid = h.getFieldValue("vnx-imap-uid", uid);
  bool hasIsUid = h.getFieldValue("vnx-imap-isUid", isUid);
  isUid.trimWhitespace();
  if (!hasUid)
    why = "No vnx-imap-uid header field is present.";
  else if (!hasIsUid)
    why = "No vnx-imap-isUid header found.";
  else if (!isUid.equalsNoCase("YES"))
    why = "This email was fetched by sequence number and therefore no UID is available.";
  if (why) {
    m_log.logError(why);
    m_log.logError("No IMAP UID found within email object.");
    return -1;
  }
  uid.trimWhitespace();
  int v = uid.intValue();
  if (v < 0) m_log.logError("No IMAP UID found within email object.");
  return v;
}

namespace {
bool emailDate(Email2* e, VarnokSysTime& t, LogBase& log) {
  if (!e) return false;
  StringBuffer date;
  if (!e->root().getHeaderFieldUtf8("Date", date, log) || !date.length()) return false;
  ClsDateTime* dt = ClsDateTime::createNewCls();
  if (!dt) return false;
  XString x;
  x.appendSbUtf8(date);
  bool ok = dt->SetFromRfc822(x);
  if (ok) t.setFromUnixTime64(false, dt->GetAsUnixTime64(false));
  dt->decRefCount();
  return ok;
}
}  // namespace

void ClsEmail::get_LocalDateStr(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  VarnokSysTime t;
  if (!emailDate(guard(), t, m_log)) return;
  t.toLocal();
  StringBuffer sb;
  t.getRfc822Sb(sb);
  out.appendSbUtf8(sb);
}

void ClsEmail::put_LocalDateStr(XString& v) {
  put_EmailDateStr(v);
}

ClsDateTime* ClsEmail::GetDt() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetDt");
  Email2* e = guard();
  StringBuffer date;
  if (!e || !e->root().getHeaderFieldUtf8("Date", date, m_log)) {
    m_log.logError("The e-mail has no Date field.");
    return nullptr;
  }
  ClsDateTime* dt = ClsDateTime::createNewCls();
  XString x;
  x.appendSbUtf8(date);
  if (dt && !dt->SetFromRfc822(x)) {
    m_log.logError("The Date field is not a valid date.");
    dt->decRefCount();
    return nullptr;
  }
  return dt;
}

bool ClsEmail::SetDt(ClsDateTime* dt) {
  CritSecPairExitor lock(this, dt);
  LogContextExitor ctx(this, "SetDt");
  Email2* e = guard();
  XString text;
  bool ok = e && dt && dt->GetAsRfc822(true, text);
  if (ok) e->root().setHeaderField("Date", text.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

int ClsEmail::get_NumDaysOld() {
  CritSecExitor lock(this);
  VarnokSysTime t;
  if (!emailDate(guard(), t, m_log)) return 0;
  int64_t age = static_cast<int64_t>(time(nullptr)) - t.toUnixTime64();
  return static_cast<int>(age / 86400);
}

namespace {
bool encodeBytesWord(DataBuffer& data, XString& charset, bool q, XString& out) {
  out.clear();
  StringBuffer cs(charset.getUtf8());
  cs.trimWhitespace();
  if (!cs.length()) cs.setString("utf-8");
  StringBuffer sb;
  ContentCoding cc;
  bool ok = q ? cc.encodeQWord(data.getData(), data.getSize(), cs.getString(), sb)
              : cc.encodeBWord(data.getData(), data.getSize(), cs.getString(), sb);
  out.appendSbUtf8(sb);
  return ok;
}
}  // namespace

bool ClsEmail::QEncodeBytes(DataBuffer& data, XString& charset, XString& out) {
  CritSecExitor lock(this);
  return encodeBytesWord(data, charset, true, out);
}

bool ClsEmail::BEncodeBytes(DataBuffer& data, XString& charset, XString& out) {
  CritSecExitor lock(this);
  return encodeBytesWord(data, charset, false, out);
}

bool ClsEmail::SetReplacePattern(XString& pattern, XString& replacement) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetReplacePattern");
  std::string p = pattern.getUtf8();
  if (p.empty()) return notYet("An empty pattern is not a replace pattern.");
  for (auto& pr : m_replacePatterns)
    if (pr.first == p) {
      pr.second = replacement.getUtf8();
      return true;
    }
  m_replacePatterns.emplace_back(p, replacement.getUtf8());
  return true;
}

bool ClsEmail::GetReplacePattern(int i, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (i < 0 || i >= static_cast<int>(m_replacePatterns.size())) return false;
  return out.appendUtf8(m_replacePatterns[i].first.c_str());
}

bool ClsEmail::GetReplaceString(int i, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (i < 0 || i >= static_cast<int>(m_replacePatterns.size())) return false;
  return out.appendUtf8(m_replacePatterns[i].second.c_str());
}

bool ClsEmail::GetReplaceString2(XString& pattern, XString& out) {
  CritSecExitor lock(this);
  out.clear();
  for (auto& pr : m_replacePatterns)
    if (pr.first == pattern.getUtf8()) return out.appendUtf8(pr.second.c_str());
  return false;
}

int ClsEmail::get_NumReplacePatterns() {
  CritSecExitor lock(this);
  return static_cast<int>(m_replacePatterns.size());
}

void ClsEmail::AddAttachmentHeader(int i, XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddAttachmentHeader");
  MimeMessage2* p = attachmentAt(i);
  if (!p) return;
  StringBuffer v(value.getUtf8());
  v.removeChar('\r');
  v.removeChar('\n');
  p->setHeaderField(name.getUtf8(), v.getString(), m_log);
  p->noteEdited();
  m_attachCacheValid = false;
}

bool ClsEmail::GetAttachmentAttr(int i, XString& field, XString& attr, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAttachmentAttr");
  MimeMessage2* p = attachmentAt(i);
  StringBuffer sb;
  bool ok = p && p->getHeaderFieldAttribute(field.getUtf8(), attr.getUtf8(), sb, m_log);
  out.clear();
  out.appendSbUtf8(sb);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetAttachmentStringCrLf(int i, XString& charset, XString& out) {
  if (!GetAttachmentString(i, charset, out)) return false;
  StringBuffer s(out.getUtf8());
  s.replaceAll("\r\n", "\n");
  s.replaceAll("\n", "\r\n");
  out.clear();
  out.appendSbUtf8(s);
  return true;
}

bool ClsEmail::SetAttachmentCharset(int i, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetAttachmentCharset");
  MimeMessage2* p = attachmentAt(i);
  bool ok = p && p->setCharsetByName(charset.getUtf8(), m_log);
  if (ok) {
    p->updateContentTypeHeader(m_log);
    p->noteEdited();
  }
  logSuccessFailure(ok);
  return ok;
}

void ClsEmail::RemoveAttachmentPaths() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveAttachmentPaths");
  refreshAttachments();
  std::vector<MimeMessage2*> changed;
  for (MimeMessage2* p : m_attachCache) {
    std::string leaf = safeLeafFileName(p->getFilenameSb().getString());
    std::string name = safeLeafFileName(p->contentType().m_name.getString());
    // Only a name that loses its path counts as an edit of a signed part.
    if (!p->getFilenameSb().equals(leaf.c_str()) || !p->contentType().m_name.equals(name.c_str()))
      changed.push_back(p);
    if (p->getFilenameSb().length()) p->setFilename(leaf.c_str(), m_log);
    if (p->contentType().m_name.length()) p->setNameParam(name.c_str(), m_log);
  }
  MimeMessage2::noteEdited(changed);
}

}  // namespace varnok
