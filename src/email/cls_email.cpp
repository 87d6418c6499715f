#include "email/cls_email.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_bytes.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/buffer_files.h"
#include "fileio/file_info.h"
#include "fileio/file_sys.h"
#include "mime/content_type.h"
#include "mime/mime_field.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

constexpr int kTo = 1, kCc = 2, kBcc = 3;

void toX(const StringBuffer& sb, XString& out) {
  out.clear();
  out.appendSbUtf8(sb);
}

void toX(const CompactText& text, XString& out) {
  out.clear();
  StringBuffer sb;
  text.appendTo(sb);
  out.appendSbUtf8(sb);
}

bool readFileBytes(const char* path, DataBuffer& out, LogBase& log) {
  return loadFileUtf8(out, path, &log);
}

}  // namespace

ClsEmail::ClsEmail() {
  m_classId = kClassId;
  m_email.reset(Email2::createNewEmail(m_common.get(), m_log));
}

ClsEmail::~ClsEmail() {
  if (!isValidObject()) return;
  CritSecExitor lock(this);
  m_email.reset();
}

ClsEmail* ClsEmail::createNewCls() {
  return new (std::nothrow) ClsEmail();
}

ClsEmail* ClsEmail::createFromEmail2(Email2* e) {
  ClsEmail* c = new (std::nothrow) ClsEmail();
  if (!c) return nullptr;
  c->m_common.reset(e->common());
  c->m_email.reset(e);
  return c;
}

Email2* ClsEmail::guard() {
  m_attachCacheValid = false;
  if (!m_email) {
    m_log.logError("No internal email object");
    return nullptr;
  }
  if (!m_email->isValid()) {
    (void)m_email.release();
    m_log.logError("Internal email object is corrupt.");
    return nullptr;
  }
  return m_email.get();
}

bool ClsEmail::adopt(Email2* e) {
  if (!e) return false;
  m_email.reset(e);
  m_attachCacheValid = false;
  return true;
}

bool ClsEmail::notYet(const char* what) {
  m_log.logError(what);
  logSuccessFailure(false);
  return false;
}

bool ClsEmail::getSerialized(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  if (!m_email) return false;
  LogNull quiet;
  DataBuffer db;
  m_email->assembleMimeBody(db, false, quiet);
  return out.takeUtf8Db(db);
}

// ---- Frame ----

void ClsEmail::put_UncommonOptions(XString& text) {
  ClsBase::put_UncommonOptions(text);
  CritSecExitor lock(this);
  setNoFormatFlowed(strstr(text.getUtf8(), "NO_FORMAT_FLOWED") != nullptr);
  if (m_email && m_email->isValid()) m_email->root().updateContentTypeHeader(m_log);
}

ClsEmail* ClsEmail::Clone() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Clone");
  Email2* e = guard();
  if (!e) return nullptr;
  Email2* copy = e->clone_v3(m_log);
  if (!copy) {
    m_log.logError("Clone failed!");
    return nullptr;
  }
  ClsEmail* c = createFromEmail2(copy);
  if (c) c->m_prependHeaders = m_prependHeaders;
  return c;
}

ClsEmail* ClsEmail::exchangeCopy() {
  CritSecExitor lock(this);
  if (!m_email || !m_email->isValid()) return nullptr;
  LogNull quiet;
  Email2* tree = m_email->clone_v3(quiet);
  if (!tree) return nullptr;
  ClsEmail* c = createFromEmail2(tree);
  if (!c) {
    delete tree;
    return nullptr;
  }
  c->m_sysCerts = m_sysCerts;
  c->m_prependHeaders = m_prependHeaders;
  c->m_bounceAddress.setSb(m_bounceAddress);
  c->m_pkcs7CryptAlg.store(m_pkcs7CryptAlg.load());
  c->m_pkcs7KeyLength.store(m_pkcs7KeyLength.load());
  c->m_signingHashAlg.store(m_signingHashAlg.load());
  c->m_signingAlgPss.store(m_signingAlgPss.load());
  c->m_oaepPadding.store(m_oaepPadding.load());
  c->m_oaepHash.store(m_oaepHash.load());
  c->m_oaepMgfHash.store(m_oaepMgfHash.load());
  c->m_unpackUseRelPaths = m_unpackUseRelPaths;
  c->m_replacePatterns = m_replacePatterns;
  return c;
}

ClsEmail* copyEmailOf(ClsEmail* email) {
  return email && email->isValidObject() ? email->exchangeCopy() : nullptr;
}

void withEmailTree(ClsEmail* email,
                   const std::function<void(MimeMessage2& root, LogBase& log)>& edit) {
  if (!email || !email->isValidObject()) return;
  CritSecExitor lock(email);
  Email2* e = email->getEmail2();
  if (!e || !e->isValid()) return;
  LogNull quiet;
  edit(e->root(), quiet);
}

void ClsEmail::Clear() {
  CritSecExitor lock(this);
  m_common.reset(nullptr);
  EmailCommonRef fresh;
  m_common.reset(fresh.get());
  m_email.reset(Email2::createNewEmail(m_common.get(), m_log));
  m_attachCacheValid = false;
}

// ---- Bodies ----

void ClsEmail::get_Body(XString& out) {
  out.clear();
  if (!GetPlainTextBody(out) || out.isEmpty()) GetHtmlBody(out);
}

void ClsEmail::put_Body(XString& v) {
  XString type("text/plain");
  SetTextBody(v, type);
}

void ClsEmail::SetTextBody(XString& text, XString& contentType) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetTextBody");
  Email2* e = guard();
  if (!e) return;
  StringBuffer type(contentType.getUtf8());
  type.trimWhitespace();
  if (!type.length()) type.setString("text/plain");
  type.toLowerCase();
  e->setBody(type.getString(), text.getUtf8(), text.getSizeUtf8(), m_log);
}

void ClsEmail::SetHtmlBody(XString& html) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetHtmlBody");
  Email2* e = guard();
  if (e) e->setBody("text/html", html.getUtf8(), html.getSizeUtf8(), m_log);
}

void ClsEmail::AppendToBody(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AppendToBody");
  Email2* e = guard();
  if (!e) return;
  MimeMessage2* b = e->findBody("text/plain");
  const char* type = "text/plain";
  if (!b && (b = e->findBody("text/html"))) type = "text/html";
  StringBuffer all;
  if (b)
    all.appendN(reinterpret_cast<const char*>(b->getBodyBuffer().getData()),
                b->getBodyBuffer().getSize());
  all.append(text.getUtf8());
  e->setBody(type, all.getString(), all.length(), m_log);
}

namespace {
bool bodyText(MimeMessage2* p, XString& out) {
  out.clear();
  if (!p) return false;
  // A body keeps its bytes, a NUL at its end too.
  appendUtf8AllBytes(out, reinterpret_cast<const char*>(p->getBodyBuffer().getData()),
                     p->getBodyBuffer().getSize());
  return true;
}
}  // namespace

bool ClsEmail::GetPlainTextBody(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetPlainTextBody");
  Email2* e = guard();
  bool ok = e && bodyText(e->findBody("text/plain"), out);
  if (e && !ok) m_log.logError("No plain-text body found.");
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetHtmlBody(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHtmlBody");
  Email2* e = guard();
  bool ok = e && bodyText(e->findBody("text/html"), out);
  if (e && !ok) m_log.logError("No HTML body found.");
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::HasPlainTextBody() {
  CritSecExitor lock(this);
  Email2* e = guard();
  return e && e->findBody("text/plain");
}

bool ClsEmail::HasHtmlBody() {
  CritSecExitor lock(this);
  Email2* e = guard();
  return e && e->findBody("text/html");
}

int ClsEmail::get_NumAlternatives() {
  CritSecExitor lock(this);
  Email2* e = guard();
  MimeMessage2* alt = e ? e->findAlternativeContainer() : nullptr;
  return alt ? alt->getNumParts() : 0;
}

bool ClsEmail::GetAlternativeBody(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAlternativeBody");
  Email2* e = guard();
  MimeMessage2* alt = e ? e->findAlternativeContainer() : nullptr;
  bool ok = alt && index >= 0 && index < alt->getNumParts() && bodyText(alt->getPart(index), out);
  if (!ok) m_log.logError("No alternative body at that index.");
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetAlternativeContentType(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAlternativeContentType");
  Email2* e = guard();
  MimeMessage2* alt = e ? e->findAlternativeContainer() : nullptr;
  bool ok = alt && index >= 0 && index < alt->getNumParts();
  if (ok) toX(alt->getPart(index)->getContentType(), out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetAlternativeBodyByContentType(XString& type, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAlternativeBodyByContentType");
  Email2* e = guard();
  bool ok = e && bodyText(e->findBody(type.getUtf8()), out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AddPlainTextAlternativeBody(XString& body) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddPlainTextAlternativeBody");
  Email2* e = guard();
  bool ok = e && e->addAlternativeBody("text/plain", body.getUtf8(), body.getSizeUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AddHtmlAlternativeBody(XString& body) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddHtmlAlternativeBody");
  Email2* e = guard();
  bool ok = e && e->addAlternativeBody("text/html", body.getUtf8(), body.getSizeUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

void ClsEmail::RemovePlainTextAlternative() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemovePlainTextAlternative");
  if (Email2* e = guard()) e->removeAlternative("text/plain", m_log);
}

void ClsEmail::RemoveHtmlAlternative() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveHtmlAlternative");
  if (Email2* e = guard()) e->removeAlternative("text/html", m_log);
}

// ---- Loading and saving ----

bool ClsEmail::loadBytes(const DataBuffer& bytes) {
  m_common.reset(nullptr);
  EmailCommonRef fresh;
  m_common.reset(fresh.get());
  return adopt(Email2::createFromMimeDb(bytes, m_common.get(), m_log, m_sysCerts.get()));
}

bool ClsEmail::SetFromMimeText(XString& text) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetFromMimeText");
  DataBuffer db;
  db.append(text.getUtf8(), text.getSizeUtf8());
  bool ok = loadBytes(db);
  logSuccessFailure(ok);
  return ok;
}

// The ...Bd and ...Sb members take this object's lock and their argument's
// together.
bool ClsEmail::SetFromMimeSb(ClsStringBuilder* sb) {
  CritSecPairExitor lock(this, sb);
  LogContextExitor ctx(this, "SetFromMimeSb");
  DataBuffer db;
  if (sb) db.append(sb->text.getUtf8(), sb->text.getSizeUtf8());
  bool ok = sb && loadBytes(db);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::SetFromMimeBytes(const DataBuffer& bytes) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetFromMimeBytes");
  bool ok = loadBytes(bytes);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::SetFromMimeBd(ClsBinData* bd) {
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "SetFromMimeBd");
  bool ok = bd && loadBytes(bd->data);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::LoadEml(XString& src) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadEml");
  const StringBuffer& s = src.getUtf8Sb();
  DataBuffer db;
  bool ok;
  // A text holding a header is the MIME itself; anything else names a file.
  if (s.containsChar('\n') && s.containsChar(':')) {
    db.append(s.getString(), s.length());
    ok = loadBytes(db);
  } else {
    m_log.logData("path", s.getString());
    ok = readFileBytes(s.getString(), db, m_log) && loadBytes(db);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::SaveEml(XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveEml");
  Email2* e = guard();
  DataBuffer db;
  if (e) e->assembleMimeBody(db, false, m_log);
  bool ok = e && FileSys::writeEntireFileUtf8(path.getUtf8(), db, &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetMime(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetMime");
  Email2* e = guard();
  DataBuffer db;
  if (e) e->assembleMimeBody(db, false, m_log);
  out.clear();
  bool ok = e && out.takeUtf8Db(db);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetMimeSb(ClsStringBuilder* sb) {
  if (!sb) return false;
  // Both objects' locks at once: the builder receives the text.
  CritSecPairExitor locks(this, sb);
  XString t;
  bool ok = GetMime(t);
  sb->text.appendUtf8(t.getUtf8());
  return ok;
}

bool ClsEmail::GetMimeBinary(DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetMimeBinary");
  Email2* e = guard();
  if (e) e->assembleMimeBody(out, false, m_log);
  logSuccessFailure(e != nullptr);
  return e != nullptr;
}

bool ClsEmail::GetMimeBd(ClsBinData* bd) {
  if (!bd) return false;
  CritSecPairExitor locks(this, bd);
  return GetMimeBinary(bd->data);
}

bool ClsEmail::GetXml(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetXml");
  Email2* e = guard();
  StringBuffer sb;
  if (e) e->getXml(sb, m_log);
  out.clear();
  bool ok = e && out.takeUtf8Sb(sb);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::SaveXml(XString& path) {
  XString xml;
  if (!GetXml(xml)) return false;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveXml");
  bool ok = FileSys::writeEntireFileUtf8(path.getUtf8(), xml.getUtf8(), xml.getSizeUtf8(), &m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::LoadXmlString(XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadXmlString");
  m_common.reset(nullptr);
  EmailCommonRef fresh;
  m_common.reset(fresh.get());
  bool ok = adopt(Email2::createFromXml(xml.getUtf8Sb(), m_common.get(), m_log));
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::SetFromXmlText(XString& xml) {
  return LoadXmlString(xml);
}

bool ClsEmail::LoadXml(XString& path) {
  DataBuffer db;
  {
    CritSecExitor lock(this);
    LogContextExitor ctx(this, "LoadXml");
    if (!readFileBytes(path.getUtf8(), db, m_log)) {
      logSuccessFailure(false);
      return false;
    }
  }
  XString xml;
  xml.takeUtf8Db(db);
  return LoadXmlString(xml);
}

int ClsEmail::get_Size() {
  CritSecExitor lock(this);
  Email2* e = guard();
  if (!e) return 0;
  StringBuffer total;
  if (e->root().header().getFieldValue("vnx-imap-totalSize", total)) {
    total.trimWhitespace();
    return atoi(total.getString());
  }
  return static_cast<int>(e->getSize(m_log));
}

void ClsEmail::get_Charset(XString& out) {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  toX(m_common->m_charset, out);
}

void ClsEmail::put_Charset(XString& v) {
  CritSecExitor lock(this);
  {
    std::lock_guard<std::mutex> g(m_common->mutex());
    m_common->m_charset.setString(v.getUtf8());
    m_common->m_charset.toLowerCase();
  }
  Email2* e = guard();
  if (!e) return;
  // Text bodies already set take the new charset.
  std::vector<MimeMessage2*> work{&e->root()}, changed;
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    for (int i = 0; i < p->getNumParts(); ++i) work.push_back(p->getPart(i));
    if (!p->isMultipart() && p->getContentType().beginsWithNoCase("text/") && !p->isAttachment()) {
      p->setCharsetByName(v.getUtf8(), m_log);
      p->updateContentTypeHeader(m_log);
      changed.push_back(p);
    }
  }
  MimeMessage2::noteEdited(changed);
}

void ClsEmail::get_PreferredCharset(XString& out) {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  toX(m_common->m_preferredCharset, out);
}

void ClsEmail::put_PreferredCharset(XString& v) {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  m_common->m_preferredCharset.setString(v.getUtf8());
}

// ---- Headers and recipients ----

void ClsEmail::get_Header(XString& out) {
  CritSecExitor lock(this);
  out.clear();
  Email2* e = guard();
  if (!e) return;
  StringBuffer sb;
  e->root().getHeaderText(sb, m_log);
  out.appendSbUtf8(sb);
}

int ClsEmail::get_NumHeaderFields() {
  CritSecExitor lock(this);
  Email2* e = guard();
  return e ? e->root().getNumHeaderFields() : 0;
}

bool ClsEmail::GetHeaderFieldName(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHeaderFieldName");
  Email2* e = guard();
  StringBuffer sb;
  bool ok = e && e->root().getHeaderFieldName(index, sb);
  toX(sb, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetHeaderFieldValue(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHeaderFieldValue");
  Email2* e = guard();
  StringBuffer sb;
  bool ok = e && e->root().getHeaderFieldValue(index, true, sb, m_log);
  toX(sb, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetHeaderField(XString& name, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHeaderField");
  Email2* e = guard();
  StringBuffer sb;
  bool ok = e && e->root().getHeaderFieldUtf8(name.getUtf8(), sb, m_log);
  toX(sb, out);
  logSuccessFailure(ok);
  return ok;
}

void ClsEmail::AddHeaderField(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddHeaderField");
  Email2* e = guard();
  if (!e || name.isEmpty()) return;
  StringBuffer v(value.getUtf8());
  v.removeChar('\r');
  v.removeChar('\n');
  StringBuffer n(name.getUtf8());
  if (n.equalsNoCase("bcc")) {
    e->clearRecipients(kBcc);
    e->addRecipientList(kBcc, v.getString(), m_log);
    return;
  }
  if (m_prependHeaders && !e->root().header().hasField(n.getString()))
    e->root().header().addField(n.getString(), v.getString(), true, m_log);
  else
    e->root().setHeaderField(n.getString(), v.getString(), m_log);
}

void ClsEmail::AddHeaderField2(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddHeaderField2");
  Email2* e = guard();
  if (!e || name.isEmpty()) return;
  StringBuffer v(value.getUtf8());
  v.removeChar('\r');
  v.removeChar('\n');
  e->root().header().addField(name.getUtf8(), v.getString(), m_prependHeaders, m_log);
}

void ClsEmail::RemoveHeaderField(XString& name) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveHeaderField");
  Email2* e = guard();
  if (!e) return;
  if (StringBuffer(name.getUtf8()).equalsNoCase("bcc")) e->clearRecipients(kBcc);
  e->root().removeHeaderField(name.getUtf8(), true);
}

namespace {
void getField(Email2* e, const char* name, XString& out, LogBase& log) {
  out.clear();
  if (!e) return;
  StringBuffer sb;
  e->root().getHeaderFieldUtf8(name, sb, log);
  out.appendSbUtf8(sb);
}
}  // namespace

void ClsEmail::setAddressField(const char* field, XString& v) {
  Email2* e = guard();
  if (!e) return;
  StringBuffer value(v.getUtf8());
  if (_vnEmailAddress::hasLineBreakOrNul(value)) {
    m_log.logError("An address field may not contain CR, LF or NUL.");
    return;
  }
  value.trimWhitespace();
  if (!value.length()) {
    e->root().removeHeaderField(field, true);
    return;
  }
  _vnEmailAddress a;
  a.loadSingleEmailAddr(value.getString(), 0, m_log);
  if (hasEncodedWords(a.m_name)) QB_DecodeToUtf8(a.m_name, m_log);
  std::vector<_vnEmailAddress> one{a};
  StringBuffer rendered;
  Email2::renderAddressList(one, rendered);
  e->root().setHeaderField(field, rendered.getString(), m_log);
}

void ClsEmail::get_Subject(XString& out) {
  CritSecExitor lock(this);
  getField(guard(), "Subject", out, m_log);
}

void ClsEmail::put_Subject(XString& v) {
  CritSecExitor lock(this);
  Email2* e = guard();
  if (!e) return;
  StringBuffer s(v.getUtf8());
  s.removeChar('\r');
  s.removeChar('\n');
  e->root().setHeaderField("Subject", s.getString(), m_log);
}

void ClsEmail::get_From(XString& out) {
  CritSecExitor lock(this);
  getField(guard(), "From", out, m_log);
}

void ClsEmail::put_From(XString& v) {
  CritSecExitor lock(this);
  setAddressField("From", v);
}

void ClsEmail::get_FromName(XString& out) {
  CritSecExitor lock(this);
  getAddressPart(0, 0, 2, out);
}

void ClsEmail::get_FromAddress(XString& out) {
  CritSecExitor lock(this);
  getAddressPart(0, 0, 1, out);
}

void ClsEmail::put_FromName(XString& v) {
  CritSecExitor lock(this);
  XString addr, full;
  getAddressPart(0, 0, 1, addr);
  std::vector<_vnEmailAddress> one(1);
  one[0].m_name.setString(v.getUtf8());
  one[0].m_address.setString(addr.getUtf8());
  StringBuffer r;
  Email2::renderAddressList(one, r);
  full.appendSbUtf8(r);
  setAddressField("From", full);
}

void ClsEmail::put_FromAddress(XString& v) {
  CritSecExitor lock(this);
  XString name, full;
  getAddressPart(0, 0, 2, name);
  std::vector<_vnEmailAddress> one(1);
  one[0].m_name.setString(name.getUtf8());
  one[0].m_address.setString(v.getUtf8());
  StringBuffer r;
  Email2::renderAddressList(one, r);
  full.appendSbUtf8(r);
  setAddressField("From", full);
}

void ClsEmail::get_ReplyTo(XString& out) {
  CritSecExitor lock(this);
  getField(guard(), "Reply-To", out, m_log);
}

void ClsEmail::put_ReplyTo(XString& v) {
  CritSecExitor lock(this);
  setAddressField("Reply-To", v);
}

void ClsEmail::get_Sender(XString& out) {
  CritSecExitor lock(this);
  getField(guard(), "Sender", out, m_log);
}

void ClsEmail::put_Sender(XString& v) {
  CritSecExitor lock(this);
  setAddressField("Sender", v);
}

void ClsEmail::get_Mailer(XString& out) {
  CritSecExitor lock(this);
  getField(guard(), "X-Mailer", out, m_log);
}

void ClsEmail::put_Mailer(XString& v) {
  CritSecExitor lock(this);
  Email2* e = guard();
  if (e) e->root().setHeaderField("X-Mailer", v.getUtf8(), m_log);
}

void ClsEmail::get_EmailDateStr(XString& out) {
  CritSecExitor lock(this);
  getField(guard(), "Date", out, m_log);
}

void ClsEmail::put_EmailDateStr(XString& v) {
  CritSecExitor lock(this);
  Email2* e = guard();
  if (e) e->root().setHeaderField("Date", v.getUtf8(), m_log);
}

#define VN_ADD_RECIPIENT(Member, kind)                                              \
  bool ClsEmail::Member(XString& name, XString& address) {                          \
    CritSecExitor lock(this);                                                       \
    LogContextExitor ctx(this, #Member);                                            \
    Email2* e = guard();                                                            \
    bool ok = e && e->addRecipient(kind, name.getUtf8(), address.getUtf8(), m_log); \
    logSuccessFailure(ok);                                                          \
    return ok;                                                                      \
  }
VN_ADD_RECIPIENT(AddTo, kTo)
VN_ADD_RECIPIENT(AddCC, kCc)
VN_ADD_RECIPIENT(AddBcc, kBcc)
#undef VN_ADD_RECIPIENT

#define VN_ADD_LIST(Member, kind)                                    \
  bool ClsEmail::Member(XString& list) {                             \
    CritSecExitor lock(this);                                        \
    LogContextExitor ctx(this, #Member);                             \
    Email2* e = guard();                                             \
    bool ok = e && e->addRecipientList(kind, list.getUtf8(), m_log); \
    logSuccessFailure(ok);                                           \
    return ok;                                                       \
  }
VN_ADD_LIST(AddMultipleTo, kTo)
VN_ADD_LIST(AddMultipleCC, kCc)
VN_ADD_LIST(AddMultipleBcc, kBcc)
#undef VN_ADD_LIST

void ClsEmail::ClearTo() {
  CritSecExitor lock(this);
  if (Email2* e = guard()) e->clearRecipients(kTo);
}
void ClsEmail::ClearCC() {
  CritSecExitor lock(this);
  if (Email2* e = guard()) e->clearRecipients(kCc);
}
void ClsEmail::ClearBcc() {
  CritSecExitor lock(this);
  if (Email2* e = guard()) e->clearRecipients(kBcc);
}

int ClsEmail::get_NumTo() {
  CritSecExitor lock(this);
  Email2* e = guard();
  return e ? e->numRecipients(kTo, m_log) : 0;
}
int ClsEmail::get_NumCC() {
  CritSecExitor lock(this);
  Email2* e = guard();
  return e ? e->numRecipients(kCc, m_log) : 0;
}
int ClsEmail::get_NumBcc() {
  CritSecExitor lock(this);
  Email2* e = guard();
  return e ? e->numRecipients(kBcc, m_log) : 0;
}

// kind 0 is From; what: 0 the mailbox as header text, 1 the address, 2 the name.
bool ClsEmail::getAddressPart(int kind, int i, int what, XString& out) {
  out.clear();
  Email2* e = guard();
  if (!e) return false;
  std::vector<_vnEmailAddress> list;
  if (kind == 0) {
    e->root().getAddressList("From", list, m_log);
  } else {
    e->getRecipients(kind, list, m_log);
  }
  if (i < 0 || i >= static_cast<int>(list.size())) {
    m_log.logError("Index out of range.");
    return false;
  }
  const _vnEmailAddress& a = list[i];
  if (what == 1) {
    out.appendSbUtf8(a.m_address);
  } else if (what == 2) {
    out.appendSbUtf8(a.m_name);
  } else {
    std::vector<_vnEmailAddress> one{a};
    StringBuffer r;
    Email2::renderAddressList(one, r);
    out.appendSbUtf8(r);
  }
  return true;
}

#define VN_GET_ADDR(Member, kind, what)           \
  bool ClsEmail::Member(int i, XString& out) {    \
    CritSecExitor lock(this);                     \
    LogContextExitor ctx(this, #Member);          \
    bool ok = getAddressPart(kind, i, what, out); \
    logSuccessFailure(ok);                        \
    return ok;                                    \
  }
VN_GET_ADDR(GetTo, kTo, 0)
VN_GET_ADDR(GetCC, kCc, 0)
VN_GET_ADDR(GetBcc, kBcc, 0)
VN_GET_ADDR(GetToAddr, kTo, 1)
VN_GET_ADDR(GetCcAddr, kCc, 1)
VN_GET_ADDR(GetBccAddr, kBcc, 1)
VN_GET_ADDR(GetToName, kTo, 2)
VN_GET_ADDR(GetCcName, kCc, 2)
VN_GET_ADDR(GetBccName, kBcc, 2)
#undef VN_GET_ADDR

namespace {
bool encodeWord(XString& text, XString& charset, bool q, XString& out, LogBase& log) {
  out.clear();
  StringBuffer cs(charset.getUtf8());
  cs.trimWhitespace();
  if (!cs.length()) cs.setString("utf-8");
  DataBuffer bytes;
  if (!text.getConvertedByName(cs.getString(), false, bytes)) {
    log.logError("The text cannot be converted to that charset.");
    return false;
  }
  StringBuffer sb;
  ContentCoding cc;
  bool ok = q ? cc.encodeQWord(bytes.getData(), bytes.getSize(), cs.getString(), sb)
              : cc.encodeBWord(bytes.getData(), bytes.getSize(), cs.getString(), sb);
  out.appendSbUtf8(sb);
  return ok;
}
}  // namespace

bool ClsEmail::QEncodeString(XString& text, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "QEncodeString");
  bool ok = encodeWord(text, charset, true, out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::BEncodeString(XString& text, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "BEncodeString");
  bool ok = encodeWord(text, charset, false, out, m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---- Attachments ----

bool ClsEmail::addAttachmentOf(const char* name, const DataBuffer& data, const char* type,
                               const char* charset) {
  Email2* e = guard();
  if (!e) return false;
  StringBuffer n(name ? name : "");
  if (_vnEmailAddress::hasLineBreakOrNul(n)) {
    m_log.logError("A file name may not contain CR, LF or NUL.");
    return false;
  }
  MimeMessage2* p = Email2::newAttachmentPart(name, data, type, charset, m_log);
  return p && e->addAttachment(p, m_log);
}

bool ClsEmail::AddFileAttachment(XString& path, XString& outContentType) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddFileAttachment");
  DataBuffer db;
  bool ok = readFileBytes(path.getUtf8(), db, m_log) &&
            addAttachmentOf(path.getUtf8(), db, nullptr, nullptr);
  outContentType.clear();
  if (ok) {
    std::vector<MimeMessage2*> list;
    m_email->collectAttachments(list);
    if (!list.empty()) toX(list.back()->getContentType(), outContentType);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AddFileAttachment2(XString& path, XString& contentType) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddFileAttachment2");
  DataBuffer db;
  bool ok = readFileBytes(path.getUtf8(), db, m_log) &&
            addAttachmentOf(path.getUtf8(), db, contentType.getUtf8(), nullptr);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AddStringAttachment(XString& name, XString& content) {
  XString cs("utf-8");
  return AddStringAttachment2(name, content, cs);
}

bool ClsEmail::AddStringAttachment2(XString& name, XString& content, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddStringAttachment2");
  StringBuffer cs(charset.getUtf8());
  cs.trimWhitespace();
  cs.toLowerCase();
  bool bom = true;
  if (cs.beginsWith("no-bom-")) {
    bom = false;
    cs.replaceFirst("no-bom-", "", false);
  }
  if (!cs.length()) cs.setString("utf-8");
  DataBuffer bytes;
  bool ok = content.getConvertedByName(cs.getString(), bom && cs.equals("utf-16"), bytes);
  if (!ok) m_log.logError("The text cannot be converted to that charset.");
  StringBuffer type;
  contentTypeFromFilename(name.getUtf8(), type);
  if (!type.length() || !type.beginsWith("text/")) type.setString("text/plain");
  ok = ok && addAttachmentOf(name.getUtf8(), bytes, type.getString(), cs.getString());
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AddDataAttachment(XString& name, DataBuffer& data) {
  XString type;
  return AddDataAttachment2(name, data, type);
}

bool ClsEmail::AddDataAttachment2(XString& name, DataBuffer& data, XString& contentType) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddDataAttachment2");
  bool ok = addAttachmentOf(name.getUtf8(), data, contentType.getUtf8(), nullptr);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AddAttachmentBd(XString& name, ClsBinData* bd, XString& contentType) {
  if (!bd) return false;
  CritSecPairExitor lock(this, bd);
  return AddDataAttachment2(name, bd->data, contentType);
}

int ClsEmail::refreshAttachments() {
  if (!m_email || !m_email->isValid()) {
    m_attachCache.clear();
    return 0;
  }
  if (!m_attachCacheValid) {
    m_email->collectAttachments(m_attachCache);
    m_attachCacheValid = true;
  }
  return static_cast<int>(m_attachCache.size());
}

MimeMessage2* ClsEmail::attachmentAt(int i) {
  if (!m_email || !m_email->isValid()) return nullptr;
  refreshAttachments();
  if (i < 0 || i >= static_cast<int>(m_attachCache.size())) {
    m_log.logError("Attachment index out of range.");
    m_log.logDataInt("index", i);
    return nullptr;
  }
  return m_attachCache[i];
}

int ClsEmail::get_NumAttachments() {
  CritSecExitor lock(this);
  return refreshAttachments();
}

bool ClsEmail::GetAttachmentFilename(int i, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAttachmentFilename");
  m_log.logDataInt("index", i);
  MimeMessage2* p = attachmentAt(i);
  out.clear();
  StringBuffer name;
  if (p) Email2::getAttachmentFilename(*p, name, m_log);
  out.appendSbUtf8(name);
  bool ok = p && name.length();
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetAttachmentContentType(int i, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAttachmentContentType");
  MimeMessage2* p = attachmentAt(i);
  out.clear();
  if (p) toX(p->getContentType(), out);
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

bool ClsEmail::GetAttachmentContentID(int i, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAttachmentContentID");
  MimeMessage2* p = attachmentAt(i);
  out.clear();
  if (p) {
    StringBuffer id;
    p->getContentIdSb().copyTo(id);
    id.removeChar('<');
    id.removeChar('>');
    out.appendSbUtf8(id);
  }
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

int ClsEmail::GetAttachmentSize(int i) {
  CritSecExitor lock(this);
  MimeMessage2* p = attachmentAt(i);
  return p ? static_cast<int>(p->getBodyBuffer().getSize()) : -1;
}

bool ClsEmail::GetAttachmentHeader(int i, XString& name, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAttachmentHeader");
  MimeMessage2* p = attachmentAt(i);
  StringBuffer sb;
  bool ok = p && p->getHeaderFieldUtf8(name.getUtf8(), sb, m_log);
  toX(sb, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetAttachmentData(int i, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAttachmentData");
  MimeMessage2* p = attachmentAt(i);
  if (p) p->getMimeBody8Bit(out, p->getCharsetCodePage(), m_log);
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

bool ClsEmail::GetAttachmentBd(int i, ClsBinData* bd) {
  if (!bd) return false;
  CritSecPairExitor lock(this, bd);
  bd->data.clear();
  return GetAttachmentData(i, bd->data);
}

bool ClsEmail::GetAttachmentString(int i, XString& charset, XString& out) {
  DataBuffer db;
  if (!GetAttachmentData(i, db)) return false;
  out.clear();
  StringBuffer cs(charset.getUtf8());
  if (!cs.length()) cs.setString("utf-8");
  return takeFromEncodedDb(out, db, cs.getString());
}

bool ClsEmail::SetAttachmentFilename(int i, XString& name) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetAttachmentFilename");
  MimeMessage2* p = attachmentAt(i);
  std::string leaf = safeLeafFileName(name.getUtf8());
  if (p) {
    p->setFilename(leaf.c_str(), m_log);
    p->setNameParam(leaf.c_str(), m_log);
    p->noteEdited();
  }
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

bool ClsEmail::SetAttachmentDisposition(int i, XString& disposition) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetAttachmentDisposition");
  MimeMessage2* p = attachmentAt(i);
  if (p) {
    p->setDispositionType(disposition.getUtf8(), m_log);
    p->noteEdited();
  }
  m_attachCacheValid = false;
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

void ClsEmail::DropAttachments() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DropAttachments");
  Email2* e = guard();
  while (e && e->dropAttachment(0, m_log)) {
  }
}

bool ClsEmail::DropSingleAttachment(int i) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DropSingleAttachment");
  Email2* e = guard();
  bool ok = e && e->dropAttachment(i, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::get_OverwriteExisting() {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  return m_common->m_overwriteExisting;
}

void ClsEmail::put_OverwriteExisting(bool b) {
  CritSecExitor lock(this);
  std::lock_guard<std::mutex> g(m_common->mutex());
  m_common->m_overwriteExisting = b;
}

bool ClsEmail::saveAttachment(MimeMessage2& part, const char* directory) {
  StringBuffer dir(directory ? directory : "");
  dir.trimWhitespace();
  m_log.logData("dir", dir.getString());
  if (dir.length() && !ensureDirectory(dir.getString(), m_log)) {
    m_log.logError("Directory does not exist and cannot be created.");
    m_log.logData("directory", dir.getString());
    return false;
  }
  DataBuffer data;
  part.getMimeBody8Bit(data, part.getCharsetCodePage(), m_log);
  StringBuffer shown;
  Email2::getAttachmentFilename(part, shown, m_log);
  if (shown.beginsWithNoCase("http://") || shown.beginsWithNoCase("https://")) {
    m_log.logInfo("Filename is a URL, trying name attribute of content-type instead..");
    if (part.contentType().m_name.length()) {
      m_log.logInfo("Using name attribute of content-type.");
      part.contentType().m_name.copyTo(shown);
    } else {
      m_log.logInfo(
          "No name attribute exists, generating generic filename with some random letters.");
      shown.clear();
    }
  }
  m_log.logData("filenameUtf8", shown.getString());
  std::string leaf = cleanAttachmentFileName(shown.getString());
  if (leaf != shown.getString()) {
    m_log.logData("modifiedFilenameUtf8", leaf.c_str());
    part.setFilename(leaf.c_str(), m_log);
  }
  if (!saveBytesAs(dir.getString(), leaf, data, SaveMode::kBySetting, true,
                   "Failed to get temporary filename for saving attached file."))
    return false;
  if (part.getFilenameSb().equals(leaf.c_str())) return true;
  part.setFilename(leaf.c_str(), m_log);
  return true;
}

bool ClsEmail::SaveAttachedFile(int i, XString& directory) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveAttachedFile");
  MimeMessage2* p = attachmentAt(i);
  bool ok = p && saveAttachment(*p, directory.getUtf8());
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::SaveAllAttachments(XString& directory) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveAllAttachments");
  bool ok = m_email != nullptr;
  int n = ok ? refreshAttachments() : 0;
  for (int i = 0; i < n; ++i) ok = saveAttachment(*m_attachCache[i], directory.getUtf8()) && ok;
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
