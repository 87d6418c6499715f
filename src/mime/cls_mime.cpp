#include "mime/cls_mime.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "data/cls_frame.h"
#include "mime/cls_mime_lock.h"
#include "mime/shared_mime.h"
#include "text/date_parser.h"

namespace varnok {

SharedMime* SharedMime::createNewObject(uint64_t& rootId) {
  SharedMime* doc = new (std::nothrow) SharedMime();
  if (doc) rootId = doc->m_root.getId();
  return doc;
}

ClsMime::ClsMime() {
  m_classId = kClassId;
  m_unwrap.m_stopAtMixed = false;
  attachNewDocument();
}

// A handle for a part of an existing document: it gets its document from
// the caller.
ClsMime::ClsMime(NoDocument) {
  m_classId = kClassId;
  m_unwrap.m_stopAtMixed = false;
}

ClsMime::~ClsMime() {
  if (!isValidObject()) return;
  CritSecExitor lock(this);
  releaseDocument();
}

DocumentLock* ClsMime::documentLock() {
  return m_doc;
}

ClsMime* ClsMime::createNewCls() {
  ClsMime* m = new (std::nothrow) ClsMime();
  if (m && !m->m_doc) {
    m->decRefCount();
    return nullptr;
  }
  return m;
}

ClsMime* ClsMime::createPartHandle(SharedMime* doc, uint64_t partId, bool useXPkcs7) {
  ClsMime* m = new (std::nothrow) ClsMime(NoDocument{});
  if (!m) return nullptr;
  doc->incRef();
  m->m_doc = doc;
  m->m_partId = partId;
  m->m_useXPkcs7 = useXPkcs7;
  return m;
}

void ClsMime::releaseDocument() {
  if (!isValidObject()) return;
  if (m_doc) m_doc->decRef();
  m_doc = nullptr;
  m_partId = 0;
  m_encryptCerts.clear();
}

void ClsMime::attachNewDocument() {
  uint64_t id = 0;
  SharedMime* doc = SharedMime::createNewObject(id);
  if (!doc) return;
  doc->incRef();
  m_doc = doc;
  m_partId = id;
}

ClsMime::PartLock::PartLock(ClsMime& m) : m_lock(&m) {
  m_doc = m.m_doc;
  if (m_doc) {
    m_doc->lock();
    m_part = m_doc->findPart(m.m_partId);
    if (m_part) return;
    m.getLog().logInfo("Internal MIME part no longer exists within the MIME document.");
    m_doc->unlock();
  }
  m.releaseDocument();
  m.attachNewDocument();
  m_doc = m.m_doc;
  if (!m_doc) return;
  m_doc->lock();
  m_part = &m_doc->root();
}

ClsMime::PartLock::~PartLock() {
  if (m_doc) m_doc->unlock();
}

MimeMessage2* ClsMime::findMyPart() {
  if (!m_doc) return nullptr;
  return m_doc->findPart(m_partId);
}

// ---- Structure ----

int ClsMime::get_NumParts() {
  ClsShortFrame f(this, "NumParts");
  PartLock p(*this);
  int n = p ? p->getNumParts() : 0;
  if (m_log.verbose()) m_log.logDataInt("NumParts", n);
  return n;
}

ClsMime* ClsMime::GetPart(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetPart");
  ClsMime* handle = nullptr;
  {
    PartLock p(*this);
    MimeMessage2* sub = p ? p->getPart(index) : nullptr;
    if (!sub) {
      m_log.logError("Failed to get MIME message part");
      m_log.logDataInt("num_parts", p ? p->getNumParts() : 0);
      m_log.logDataInt("requested_part_index", index);
    } else {
      handle = createPartHandle(m_doc, sub->getId(), m_useXPkcs7);
    }
  }
  logSuccessFailure(handle != nullptr);
  return handle;
}

bool ClsMime::copyPartOf(ClsMime* other, MimeMessage2*& copy) {
  copy = nullptr;
  DataBuffer bytes;
  {
    PartLock theirs(*other);
    if (!theirs) return false;
    theirs->getMimeTextDb(bytes, false, m_log);
  }
  copy = MimeMessage2::createNewObject();
  if (!copy) return false;
  return copy->loadMimeDb(bytes, m_log);
}

bool ClsMime::wrapInMultipartMixed(const DataBuffer& bytes) {
  MimeMessage2* inner = MimeMessage2::createNewObject();
  if (!inner) return false;
  inner->loadMimeDb(bytes, m_log);
  releaseDocument();
  attachNewDocument();
  if (!m_doc) {
    delete inner;
    return false;
  }
  m_doc->lock();
  MimeMessage2& root = m_doc->root();
  root.newMultipartMixed(m_log);
  root.appendPart(inner);
  m_doc->unlock();
  return true;
}

bool ClsMime::ensureMultipart() {
  DataBuffer bytes;
  {
    PartLock p(*this);
    if (!p) return false;
    if (p->isMultipart()) return true;
    m_log.logData("content-type", p->getContentType().getString());
    m_log.logInfo("Not already multipart, therefore changing to multipart/mixed...");
    p->getMimeTextDb(bytes, false, m_log);
  }
  // The old document is released outside its lock.
  return wrapInMultipartMixed(bytes);
}

bool ClsMime::AppendPart(ClsMime* part) {
  // Both objects' locks at once: a.AppendPart(b) beside b.AppendPart(a) never
  // holds one while waiting for the other.
  CritSecPairExitor locks(this, part);
  LogContextExitor ctx(this, "AppendPart");
  if (!part) {
    m_log.logError("MIME part is null.");
    return false;
  }
  MimeMessage2* copy = nullptr;
  bool ok = copyPartOf(part, copy);
  if (!copy) return false;
  if (!ensureMultipart()) {
    delete copy;
    return false;
  }
  PartLock p(*this);
  if (!p) {
    delete copy;
    return false;
  }
  p.edit()->appendPart(copy);
  return ok;
}

bool ClsMime::RemovePart(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemovePart");
  PartLock p(*this);
  if (p && index >= 0 && index < p->getNumParts()) p.edit()->deletePartAt(index);
  return true;
}

bool ClsMime::NewMultipartMixed() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NewMultipartMixed");
  PartLock p(*this);
  if (p) p.edit()->newMultipartMixed(m_log);
  return true;
}

bool ClsMime::NewMultipartAlternative() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NewMultipartAlternative");
  PartLock p(*this);
  if (p) p.edit()->newMultipartAlternative(m_log);
  return true;
}

bool ClsMime::NewMultipartRelated() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NewMultipartRelated");
  PartLock p(*this);
  if (p) p.edit()->newMultipartRelated(m_log);
  return true;
}

bool ClsMime::convertToMultipart(int kind) {
  PartLock p(*this);
  if (!p) return false;
  MimeMessage2& part = *p.edit();
  std::vector<std::pair<std::string, std::string>> kept;
  MimeHeader& h = part.header();
  for (int i = 0; i < h.getNumFields(); ++i) {
    MimeField* f = h.getFieldAt(i);
    if (!f || f->nameEquals("content-type") || f->nameEquals("content-disposition") ||
        f->nameEquals("content-transfer-encoding"))
      continue;
    kept.emplace_back(f->name().getString(), f->value().getString());
  }
  for (const auto& [name, value] : kept) h.removeField(name.c_str(), true);
  DataBuffer bytes;
  part.getMimeTextDb(bytes, false, m_log);
  if (kind == 1)
    part.newMultipartMixed(m_log);
  else
    part.newMultipartAlternative(m_log);
  MimeMessage2* inner = MimeMessage2::createNewObject();
  if (!inner) return false;
  inner->loadMimeDb(bytes, m_log);
  for (const auto& [name, value] : kept) part.addHeaderField(name.c_str(), value.c_str(), m_log);
  part.moveHeaderFieldToEnd("Content-Type");
  part.appendPart(inner);
  return true;
}

bool ClsMime::ConvertToMultipartMixed() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertToMultipartMixed");
  convertToMultipart(1);
  return true;
}

bool ClsMime::ConvertToMultipartAlt() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ConvertToMultipartAlt");
  convertToMultipart(2);
  return true;
}

bool ClsMime::NewMessageRfc822(ClsMime* message) {
  // Both objects' locks at once, as AppendPart; the message's document is
  // left before this part's is taken.
  CritSecPairExitor locks(this, message);
  LogContextExitor ctx(this, "NewMessageRfc822");
  if (!message) return false;
  XString text;
  message->GetMime(text);
  PartLock p(*this);
  if (p) p.edit()->newMessageRfc822(text.getUtf8Sb(), m_log);
  return true;
}

bool ClsMime::GetStructure(XString& format, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetStructure");
  out.clear();
  PartLock p(*this);
  if (!p) return true;
  StringBuffer s;
  StringBuffer fmt;
  fmt.append(format.getUtf8());
  p->getStructure(fmt.containsNoCase("xml") ? 1 : 0, 0, s);
  out.appendSbUtf8(s);
  return true;
}

namespace {

bool typeIs(MimeMessage2* p, const char* t) {
  return p && p->getContentType().equalsNoCase(t);
}

bool typeBegins(MimeMessage2* p, const char* t) {
  return p && p->getContentType().beginsWithNoCase(t);
}

}  // namespace

bool ClsMime::IsMultipart() {
  ClsShortFrame f(this, "IsMultipart");
  PartLock p(*this);
  bool r = p && p->isMultipart();
  if (m_log.verbose()) m_log.logDataBool("isMultipart", r);
  return r;
}

#define VARNOK_MIME_TYPE_TEST(Name, expr)   \
  bool ClsMime::Name() {                    \
    CritSecExitor lock(this);               \
    PartLock p(*this);                      \
    MimeMessage2* part = p.part();          \
    return expr;                            \
  }

VARNOK_MIME_TYPE_TEST(IsMultipartMixed, typeIs(part, "multipart/mixed"))
VARNOK_MIME_TYPE_TEST(IsMultipartAlternative, typeIs(part, "multipart/alternative"))
VARNOK_MIME_TYPE_TEST(IsMultipartRelated, typeIs(part, "multipart/related"))
VARNOK_MIME_TYPE_TEST(IsPlainText, typeIs(part, "text/plain"))
VARNOK_MIME_TYPE_TEST(IsHtml, typeIs(part, "text/html"))
VARNOK_MIME_TYPE_TEST(IsXml, typeIs(part, "text/xml") || typeIs(part, "application/xml"))
VARNOK_MIME_TYPE_TEST(IsText, typeBegins(part, "text/"))
VARNOK_MIME_TYPE_TEST(IsApplicationData, typeBegins(part, "application/"))
VARNOK_MIME_TYPE_TEST(IsImage, typeBegins(part, "image/"))
VARNOK_MIME_TYPE_TEST(IsAudio, typeBegins(part, "audio/"))
VARNOK_MIME_TYPE_TEST(IsVideo, typeBegins(part, "video/"))

#undef VARNOK_MIME_TYPE_TEST

bool ClsMime::IsAttachment() {
  ClsShortFrame f(this, "IsAttachment");
  PartLock p(*this);
  return p && p->isAttachment();
}

bool ClsMime::IsSigned() {
  ClsShortFrame f(this, "IsSigned");
  PartLock p(*this);
  return p && (p->isMultipartSigned(m_log) || p->isSignedData(m_log));
}

bool ClsMime::IsEncrypted() {
  ClsShortFrame f(this, "IsEncrypted");
  PartLock p(*this);
  return p && p->isEncrypted(m_log);
}

bool ClsMime::ContainsSignedParts() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ContainsSignedParts");
  PartLock p(*this);
  return p && p->containsSignedParts(m_log);
}

bool ClsMime::ContainsEncryptedParts() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ContainsEncryptedParts");
  PartLock p(*this);
  return p && p->containsEncryptedParts(m_log);
}

// ---- Headers ----

namespace {

// A caller's field name may not carry a line break or a colon: either would
// let it start a header line of its own.
bool checkFieldName(const char* name, LogBase& log) {
  for (const char* c = name; *c; ++c) {
    if (*c == '\r' || *c == '\n' || *c == ':') {
      log.logError("A header field name may not contain CR, LF or a colon.");
      return false;
    }
  }
  StringBuffer trimmed(name);
  trimmed.trimWhitespace();
  if (!trimmed.length()) {
    log.logError("The header field name is empty.");
    return false;
  }
  return true;
}

}  // namespace

bool ClsMime::GetHeaderField(XString& name, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHeaderField");
  out.clear();
  const char* n = name.getUtf8();
  m_log.logData("fieldName", n);
  PartLock p(*this);
  StringBuffer v;
  bool ok = p && p->getHeaderFieldUtf8(n, v, m_log);
  if (ok) {
    bool secret = isSecretHeaderName(n, static_cast<uint32_t>(strlen(n)));
    m_log.logData("fieldValue", secret ? "***" : v.getString());
    out.appendSbUtf8(v);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsMime::GetHeaderFieldName(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHeaderFieldName");
  out.clear();
  PartLock p(*this);
  StringBuffer v;
  if (p) p->getHeaderFieldName(index, v);
  out.appendSbUtf8(v);
  return true;
}

bool ClsMime::GetHeaderFieldValue(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHeaderFieldValue");
  out.clear();
  PartLock p(*this);
  StringBuffer v;
  if (p) p->getHeaderFieldValue(index, true, v, m_log);
  out.appendSbUtf8(v);
  return true;
}

bool ClsMime::GetHeaderFieldAttribute(XString& name, XString& attr, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHeaderFieldAttribute");
  out.clear();
  PartLock p(*this);
  StringBuffer v;
  bool ok = p && p->getHeaderFieldAttribute(name.getUtf8(), attr.getUtf8(), v, m_log);
  out.appendSbUtf8(v);
  return ok;
}

int ClsMime::get_NumHeaderFields() {
  CritSecExitor lock(this);
  PartLock p(*this);
  return p ? p->getNumHeaderFields() : 0;
}

bool ClsMime::SetHeaderField(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetHeaderField");
  if (!checkFieldName(name.getUtf8(), m_log)) return false;
  PartLock p(*this);
  if (p) p.edit()->setHeaderField(name.getUtf8(), value.getUtf8(), m_log);
  return true;
}

bool ClsMime::AddHeaderField(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddHeaderField");
  if (!checkFieldName(name.getUtf8(), m_log)) return false;
  PartLock p(*this);
  if (p) p.edit()->addHeaderField(name.getUtf8(), value.getUtf8(), m_log);
  return true;
}

void ClsMime::RemoveHeaderField(XString& name, bool all) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveHeaderField");
  m_log.logData("fieldName", name.getUtf8());
  m_log.logDataBool("allOccurances", all);
  PartLock p(*this);
  if (p && p->header().hasField(name.getUtf8())) p.edit()->removeHeaderField(name.getUtf8(), all);
}

bool ClsMime::GetEntireHead(XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetEntireHead");
  out.clear();
  PartLock p(*this);
  StringBuffer h;
  if (p) p->getHeaderText(h, m_log);
  out.appendSbUtf8(h);
  return true;
}

void ClsMime::AddContentLength() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddContentLength");
  PartLock p(*this);
  if (!p) return;
  DataBuffer body;
  p->getBodyWithPreambleDb(body, m_log);
  p.edit()->removeHeaderField("Content-Length", true);
  StringBuffer n;
  n.appendUint32(body.getSize());
  p->addHeaderField("Content-Length", n.getString(), m_log);
}

void ClsMime::get_CurrentDateTime(XString& out) {
  StringBuffer d;
  _vnDateParser::generateCurrentDateRFC822(d);
  out.clear();
  out.appendSbUtf8(d);
}

#define VARNOK_MIME_PROP_GET(Name, expr) \
  void ClsMime::get_##Name(XString& out) { \
    CritSecExitor lock(this);              \
    out.clear();                           \
    PartLock p(*this);                     \
    if (!p) return;                        \
    StringBuffer v;                        \
    expr;                                  \
    out.appendSbUtf8(v);                   \
  }

VARNOK_MIME_PROP_GET(ContentType, (p->getContentType().copyTo(v), v.toLowerCase()))
VARNOK_MIME_PROP_GET(Charset, (v.append(p->getCharsetName()), v.toLowerCase()))
VARNOK_MIME_PROP_GET(Encoding, (p->getTransferEncoding().copyTo(v), v.toLowerCase()))
VARNOK_MIME_PROP_GET(Disposition, (p->getDispositionSb().copyTo(v), v.toLowerCase()))
VARNOK_MIME_PROP_GET(Filename, p->getFilenameSb().copyTo(v))
VARNOK_MIME_PROP_GET(Name, p->contentType().m_name.copyTo(v))
VARNOK_MIME_PROP_GET(Boundary, p->contentType().m_boundary.copyTo(v))
VARNOK_MIME_PROP_GET(Protocol, (p->contentType().m_protocol.copyTo(v), v.toLowerCase()))
VARNOK_MIME_PROP_GET(Micalg, (p->contentType().m_micalg.copyTo(v), v.toLowerCase()))

#undef VARNOK_MIME_PROP_GET

void ClsMime::put_ContentType(XString& v) {
  CritSecExitor lock(this);
  PartLock p(*this);
  StringBuffer t(v.getUtf8());
  t.trimWhitespace();
  t.toLowerCase();
  if (p) p.edit()->setContentType(t.getString(), true, m_log);
}

void ClsMime::put_Charset(XString& v) {
  CritSecExitor lock(this);
  PartLock p(*this);
  if (p) p.edit()->setCharsetByName(v.getUtf8(), m_log);
}

void ClsMime::put_Encoding(XString& v) {
  CritSecExitor lock(this);
  PartLock p(*this);
  if (p) p.edit()->setTransferEncoding(v.getUtf8(), m_log);
}

void ClsMime::put_Disposition(XString& v) {
  CritSecExitor lock(this);
  PartLock p(*this);
  if (p) p.edit()->setDispositionType(v.getUtf8(), m_log);
}

void ClsMime::put_Filename(XString& v) {
  CritSecExitor lock(this);
  PartLock p(*this);
  if (p) p.edit()->setFilename(v.getUtf8(), m_log);
}

void ClsMime::put_Name(XString& v) {
  CritSecExitor lock(this);
  PartLock p(*this);
  if (p) p.edit()->setNameParam(v.getUtf8(), m_log);
}

void ClsMime::put_Boundary(XString& v) {
  CritSecExitor lock(this);
  // The boundary stands alone on the delimiter lines and inside a quoted
  // parameter: a line break, another control character, a quote or a
  // backslash would change the message's structure.
  for (const char* c = v.getUtf8(); *c; ++c) {
    unsigned char b = static_cast<unsigned char>(*c);
    if (b < 0x20 || b == 0x7f || b == '"' || b == '\\') {
      m_log.clearLog();
      LogContextExitor ctx(this, "put_Boundary");
      m_log.logError("A boundary cannot hold control characters, quotes or backslashes.");
      m_log.logDataInt("offset", static_cast<int>(c - v.getUtf8()));
      return;
    }
  }
  PartLock p(*this);
  if (p) p.edit()->setBoundary(v.getUtf8(), m_log);
}

void ClsMime::put_Protocol(XString& v) {
  CritSecExitor lock(this);
  PartLock p(*this);
  if (p) p.edit()->setProtocol(v.getUtf8(), m_log);
}

void ClsMime::put_Micalg(XString& v) {
  CritSecExitor lock(this);
  int id = hashIdFromAlgName(v.getUtf8());
  m_signingHashAlg = id;
  PartLock p(*this);
  if (p) p.edit()->setMicalg(hashIdToAlgName(id), m_log);
}

bool ClsMime::get_UseMmDescription() {
  PartLock p(*this);
  return p && p->getUseMmDescription();
}

void ClsMime::put_UseMmDescription(bool b) {
  PartLock p(*this);
  if (p) p->setUseMmDescription(b);
}

}  // namespace varnok
