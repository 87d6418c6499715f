#include "mime/mime_message.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "core/log_base.h"
#include "core/string_bytes.h"
#include "fileio/file_sys.h"
#include "mime/email_address.h"
#include "mime/mime_field.h"
#include "mime/mime_words.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"

namespace varnok {

namespace {

// Every live part by id, so that a handle finds its part without a walk.
struct PartRegistry {
  std::mutex lock;
  std::unordered_map<uint64_t, MimeMessage2*> parts;
};

PartRegistry& registry() {
  static PartRegistry* r = new PartRegistry();  // lives as long as any part may
  return *r;
}

void trimmedCopy(const char* v, StringBuffer& out) {
  out.setString(v ? v : "");
  out.trimWhitespace();
}

}  // namespace

MimeMessage2::MimeMessage2() {
  PartRegistry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.parts[getObjectId()] = this;
}

MimeMessage2::~MimeMessage2() {
  // Leaves the registry first: a lookup from another document's thread then
  // never sees a part that is being destroyed.
  {
    PartRegistry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.parts.erase(getObjectId());
  }
  if (isValidPart()) {
    deleteAllParts();
    m_partStamp = 0;
  }
}

MimeMessage2* MimeMessage2::createNewObject() {
  return new (std::nothrow) MimeMessage2();
}

MimeMessage2* MimeMessage2::lookupId(uint64_t id, const MimeMessage2* root) {
  PartRegistry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.parts.find(id);
  if (it == r.parts.end()) return nullptr;
  MimeMessage2* p = it->second;
  return p->isValidPart() && p->m_root == root ? p : nullptr;
}

void MimeMessage2::takeParts(std::vector<MimeMessage2*>& out) {
  for (MimeMessage2* p : m_parts) {
    if (!p) continue;
    p->m_parent = nullptr;
    out.push_back(p);
  }
  m_parts.clear();
}

void MimeMessage2::deleteAllParts() {
  // Children are freed from a work list: nesting depth never reaches the stack.
  std::vector<MimeMessage2*> work;
  takeParts(work);
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    p->takeParts(work);
    delete p;
  }
}

void MimeMessage2::setSubtreeRoot(MimeMessage2* root) {
  std::vector<MimeMessage2*> work{this};
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    p->m_root = root;
    for (MimeMessage2* c : p->m_parts)
      if (c) work.push_back(c);
  }
}

void MimeMessage2::clearPart() {
  if (!isValidPart()) return;
  m_body.clearWithDeallocate();
  m_rawText.reset();
  m_ct.clear();
  m_disposition.clear();
  m_encoding.clear();
  m_filename.clear();
  m_contentId.clear();
  m_header.clear();
  deleteAllParts();
}

void MimeMessage2::copyFromPart(MimeMessage2& other, LogBase& log) {
  (void)log;
  if (!isValidPart() || !other.isValidPart() || &other == this) return;
  clearPart();
  // The charset goes with the header that names it: the stored text is
  // converted to it on output.
  m_charset.copyFrom(other.m_charset);
  m_ct.copyFrom(other.m_ct);
  m_disposition = other.m_disposition;
  m_encoding = other.m_encoding;
  m_filename = other.m_filename;
  m_contentId = other.m_contentId;
  m_header.copyFrom(other.m_header);
  m_body.copyFrom(other.m_body);
  std::vector<MimeMessage2*> moved;
  other.takeParts(moved);
  for (MimeMessage2* p : moved) appendPart(p);
}

void MimeMessage2::copyTreeFrom(const MimeMessage2& other, LogBase& log) {
  (void)log;
  if (!isValidPart() || !other.isValidPart() || &other == this) return;
  clearPart();
  std::vector<std::pair<MimeMessage2*, const MimeMessage2*>> work{{this, &other}};
  while (!work.empty()) {
    auto [dst, src] = work.back();
    work.pop_back();
    dst->m_charset.copyFrom(src->m_charset);
    dst->m_ct.copyFrom(src->m_ct);
    dst->m_disposition = src->m_disposition;
    dst->m_encoding = src->m_encoding;
    dst->m_filename = src->m_filename;
    dst->m_contentId = src->m_contentId;
    dst->m_header.copyFrom(src->m_header);
    dst->m_body.copyFrom(src->m_body);
    if (src->m_rawText) {
      const MimeRawText& raw = *src->m_rawText;
      dst->setRawTextIn(raw.owner, static_cast<uint32_t>(raw.view.getData() - raw.owner->getData()),
                        raw.view.getSize());
    }
    dst->m_preamble = src->m_preamble;
    for (const MimeMessage2* child : src->m_parts) {
      if (!child) continue;
      MimeMessage2* c = createNewObject();
      if (!c) continue;
      dst->appendPart(c);
      work.emplace_back(c, child);
    }
  }
}

MimeMessage2* MimeMessage2::getPart(int i) const {
  if (!isValidPart() || i < 0 || i >= getNumParts()) return nullptr;
  return m_parts[i];
}

void MimeMessage2::adopt(MimeMessage2* p) {
  p->m_parent = this;
  p->setSubtreeRoot(m_root);
  // A marked part's ancestors are all marked.
  if (p->m_edited) noteEdited();
}

void MimeMessage2::appendPart(MimeMessage2* p) {
  if (!isValidPart() || !p) return;
  m_parts.push_back(p);
  adopt(p);
}

void MimeMessage2::insertPartFirst(MimeMessage2* p) {
  if (!isValidPart() || !p) return;
  m_parts.insert(m_parts.begin(), p);
  adopt(p);
}

void MimeMessage2::setPartAt(int i, MimeMessage2* p) {
  if (!isValidPart() || i < 0 || i >= getNumParts()) return;
  m_parts[i] = p;
  if (p) adopt(p);
}

MimeMessage2* MimeMessage2::detachPartAt(int i) {
  if (!isValidPart() || i < 0 || i >= getNumParts()) return nullptr;
  MimeMessage2* p = m_parts[i];
  m_parts.erase(m_parts.begin() + i);
  if (p) {
    p->m_parent = nullptr;
    p->setSubtreeRoot(p);
  }
  return p;
}

void MimeMessage2::deletePartAt(int i) {
  MimeMessage2* p = detachPartAt(i);
  delete p;
}

MimeMessage2* MimeMessage2::findPartById(uint64_t id) const {
  if (!isValidPart()) return nullptr;
  if (id == getObjectId()) return const_cast<MimeMessage2*>(this);
  MimeMessage2* p = lookupId(id, m_root);
  if (!p) return nullptr;
  if (m_root == this) return p;
  for (MimeMessage2* up = p->m_parent; up; up = up->m_parent)
    if (up == this) return p;
  return nullptr;
}

// ---- Header fields ----

bool MimeMessage2::getHeaderFieldName(int i, StringBuffer& out) const {
  return isValidPart() && m_header.getFieldNameByIndex(i, out);
}

bool MimeMessage2::getHeaderFieldValue(int i, bool decode, StringBuffer& out, LogBase& log) const {
  if (!isValidPart()) return false;
  StringBuffer v;
  if (!m_header.getFieldValueByIndex(i, v)) return false;
  if (decode && hasEncodedWords(v)) QB_DecodeToUtf8(v, log);
  appendAllBytes(out, v.getString(), v.length());
  return true;
}

bool MimeMessage2::getHeaderFieldUtf8(const char* name, StringBuffer& out, LogBase& log) const {
  out.clear();
  if (!isValidPart() || !name) return false;
  if (!m_header.getFieldValue(name, out)) return false;
  if (hasEncodedWords(out)) QB_DecodeToUtf8(out, log);
  return true;
}

bool MimeMessage2::getHeaderFieldAttribute(const char* field, const char* attr, StringBuffer& out,
                                           LogBase& log) const {
  return isValidPart() && m_header.getFieldAttribute(field, attr, out, log);
}

bool MimeMessage2::getAddressList(const char* field, std::vector<_vnEmailAddress>& list,
                                  LogBase& log) const {
  if (!isValidPart()) return false;
  StringBuffer v;
  if (!m_header.getFieldValue(field, v)) return false;
  size_t before = list.size();
  _vnEmailAddress::parseEmailAddressList(std::string_view(v.getString(), v.length()), list, 0, log);
  for (size_t i = before; i < list.size(); ++i)
    if (hasEncodedWords(list[i].m_name)) QB_DecodeToUtf8(list[i].m_name, log);
  return true;
}

void MimeMessage2::setCachedFromField(const char* name, CompactText& dst, LogBase& log) {
  dst.clear();
  StringBuffer v;
  if (!getHeaderFieldUtf8(name, v, log)) return;
  v.trimWhitespace();
  v.truncateAtChar(';');
  storeMimeText(dst, v);
}

void MimeMessage2::refreshContentType(LogBase& log) {
  StringBuffer v;
  getHeaderFieldUtf8("Content-Type", v, log);
  // RFC 2231 forms of the parameters are read once and written back plain.
  if (m_ct.loadFromHeaderValue(std::string_view(v.getString(), v.length()), m_charset, log))
    updateContentTypeHeader(log);
}

void MimeMessage2::refreshContentId(LogBase& log) {
  setCachedFromField("Content-ID", m_contentId, log);
}

void MimeMessage2::refreshTransferEncoding(LogBase& log) {
  m_encoding.clear();
  StringBuffer v;
  if (!getHeaderFieldUtf8("Content-Transfer-Encoding", v, log)) return;
  std::string_view token = leadingToken(std::string_view(v.getString(), v.length()));
  storeMimeText(m_encoding, token.data(), static_cast<uint32_t>(token.size()));
}

void MimeMessage2::refreshDisposition(LogBase& log) {
  m_disposition.clear();
  m_filename.clear();
  StringBuffer v;
  if (!getHeaderFieldUtf8("Content-Disposition", v, log)) return;
  ParamString ps;
  ps.setString(std::string_view(v.getString(), v.length()), true);
  StringBuffer s;
  ps.blankless(s);
  const char* p = s.getString();
  const char* end = p + s.length();
  const char* semi = static_cast<const char*>(memchr(p, ';', s.length()));
  storeMimeText(m_disposition, p, static_cast<uint32_t>((semi ? semi : end) - p));
  if (!semi) return;
  StringBuffer collected;
  bool plain = false;
  eachShieldedParam(ps, semi, end, [&](const StringBuffer& name, const StringBuffer& val) {
    if (name.equalsNoCase("filename")) {
      m_filename.setSb(val);
      plain = true;
      return false;
    }
    if (name.equalsNoCase("filename*0*")) collected.clear();
    if (name.beginsWithNoCase("filename*"))
      appendAllBytes(collected, val.getString(), val.length());
    return true;
  });
  if (plain) return;
  if (collected.length()) {
    StringBuffer cs, decoded;
    decodeStarEncoded(collected, nullptr, decoded, cs, log);
    m_filename.setSb(decoded);
  }
}

void MimeMessage2::refreshCachedFields(LogBase& log) {
  refreshContentType(log);
  refreshContentId(log);
  refreshDisposition(log);
  refreshTransferEncoding(log);
}

namespace {

void refreshFor(MimeMessage2& part, const StringBuffer& name, LogBase& log) {
  if (name.equalsNoCase("content-type")) part.refreshContentType(log);
  else if (name.equalsNoCase("content-disposition")) part.refreshDisposition(log);
  else if (name.equalsNoCase("content-id")) part.refreshContentId(log);
  else if (name.equalsNoCase("content-transfer-encoding")) part.refreshTransferEncoding(log);
}

}  // namespace

bool MimeMessage2::setHeaderField(const char* name, const char* value, LogBase& log) {
  if (!isValidPart() || !name) return false;
  StringBuffer n, v;
  trimmedCopy(name, n);
  trimmedCopy(value, v);
  if (!v.length())
    m_header.removeField(n.getString(), true);
  else
    m_header.replaceField(n.getString(), v.getString(), log);
  refreshFor(*this, n, log);
  return true;
}

bool MimeMessage2::addHeaderField(const char* name, const char* value, LogBase& log) {
  if (!isValidPart() || !name) return false;
  StringBuffer n, v;
  trimmedCopy(name, n);
  trimmedCopy(value, v);
  m_header.appendNewField(n.getString(), v.getString(), log);
  refreshFor(*this, n, log);
  return true;
}

void MimeMessage2::getTextCharset(StringBuffer& out) const {
  if (m_ct.m_mediaType.beginsWithNoCase("text") || m_ct.m_mediaType.beginsWithNoCase("message"))
    out.append(m_charset.getNameStr());
}

// ---- Setters ----

void MimeMessage2::setContentType(const char* type, bool rewrite, LogBase& log) {
  if (!isValidPart()) return;
  if (m_ct.m_mediaType.equalsNoCase(type ? type : "")) return;
  StringBuffer t;
  trimmedCopy(type, t);
  t.toLowerCase();
  storeMimeText(m_ct.m_mediaType, t);
  if (t.beginsWith("image/") || t.beginsWith("text/") || t.equals("application/octet-stream") ||
      t.equals("multipart/mixed") || t.equals("multipart/alternative") ||
      t.equals("multipart/related") || t.equals("message/rfc822")) {
    m_ct.m_protocol.clear();
    m_ct.m_micalg.clear();
    m_ct.m_smimeType.clear();
  }
  if (rewrite) updateContentTypeHeader(log);
}

namespace {

bool setParam(CompactText& dst, const char* v) {
  if (dst.equalsNoCase(v ? v : "")) return false;
  StringBuffer t;
  trimmedCopy(v, t);
  dst.setSb(t);
  return true;
}

}  // namespace

void MimeMessage2::setSmimeType(const char* v, LogBase& log) {
  if (isValidPart() && setParam(m_ct.m_smimeType, v)) updateContentTypeHeader(log);
}
void MimeMessage2::setTypeParam(const char* v, LogBase& log) {
  if (isValidPart() && setParam(m_ct.m_type, v)) updateContentTypeHeader(log);
}
void MimeMessage2::setBoundary(const char* v, LogBase& log) {
  if (isValidPart() && setParam(m_ct.m_boundary, v)) updateContentTypeHeader(log);
}
void MimeMessage2::setNameParam(const char* v, LogBase& log) {
  if (isValidPart() && setParam(m_ct.m_name, v)) updateContentTypeHeader(log);
}
void MimeMessage2::setProtocol(const char* v, LogBase& log) {
  if (isValidPart() && setParam(m_ct.m_protocol, v)) updateContentTypeHeader(log);
}
void MimeMessage2::setMicalg(const char* v, LogBase& log) {
  if (isValidPart() && setParam(m_ct.m_micalg, v)) updateContentTypeHeader(log);
}

void MimeMessage2::setContentTypeFields(const char* type, const char* name, const char* protocol,
                                        const char* micalg, const char* boundary,
                                        const char* smimeType, const char* typeParam,
                                        LogBase& log) {
  if (!isValidPart()) return;
  m_batch = true;
  if (type) setContentType(type, false, log);
  if (name) setNameParam(name, log);
  if (protocol) setProtocol(protocol, log);
  if (micalg) setMicalg(micalg, log);
  if (boundary)
    setBoundary(boundary, log);
  else if (!m_ct.m_mediaType.beginsWith("multipart/"))
    m_ct.m_boundary.clear();
  if (smimeType) setSmimeType(smimeType, log);
  if (typeParam) setTypeParam(typeParam, log);
  m_batch = false;
  updateContentTypeHeader(log);
}

void MimeMessage2::updateContentTypeHeader(LogBase& log) {
  if (!isValidPart() || m_batch) return;
  StringBuffer value;
  m_ct.buildHeaderValue(value, m_charset, false, false, log);
  m_header.replaceField("Content-Type", value.getString(), log);
}

void MimeMessage2::setCharset(const _vnCharset& cs, LogBase& log) {
  if (!isValidPart() || cs.getCodePage() == m_charset.getCodePage()) return;
  m_charset.copyFrom(cs);
  updateContentTypeHeader(log);
}

bool MimeMessage2::setCharsetByName(const char* name, LogBase& log) {
  _vnCharset cs;
  if (!name || !*name || !cs.setByName(name) || !cs.getCodePage()) return false;
  setCharset(cs, log);
  return true;
}

void MimeMessage2::clearCharset(LogBase& log) {
  _vnCharset empty;
  setCharset(empty, log);
}

void MimeMessage2::setTransferEncoding(const char* name, LogBase& log) {
  if (!isValidPart()) return;
  m_encoding.setString(name ? name : "");
  if (!m_encoding.length())
    m_header.removeField("Content-Transfer-Encoding", true);
  else
    m_header.replaceField("Content-Transfer-Encoding", m_encoding.getString(), log);
  refreshTransferEncoding(log);
}

void MimeMessage2::setDisposition(const char* type, const char* filename, LogBase& log) {
  setDisposition(type, filename ? std::string_view(filename) : std::string_view(), log);
}

void MimeMessage2::setDisposition(const char* type, std::string_view filename, LogBase& log) {
  if (!isValidPart()) return;
  bool noType = !type || !*type, noName = filename.empty();
  if (noType && noName) {
    m_header.removeField("Content-Disposition", true);
    refreshDisposition(log);
    return;
  }
  m_disposition.setString(type ? type : "");
  StringBuffer name;
  name.appendN(filename.data(), static_cast<uint32_t>(filename.size()));
  m_filename.setSb(name);
  StringBuffer value;
  m_disposition.appendTo(value);
  if (!noName) {
    value.append("; ");
    appendMimeParameter(value, "filename", filename);
  }
  m_header.replaceField("Content-Disposition", value.getString(), log);
  refreshDisposition(log);
}

void MimeMessage2::setFilename(const char* filename, LogBase& log) {
  StringBuffer type;
  m_disposition.copyTo(type);
  type.trimWhitespace();
  if (!type.length() && filename && *filename) type.setString("attachment");
  setDisposition(type.getString(), filename, log);
}

void MimeMessage2::setDispositionType(const char* type, LogBase& log) {
  if (!type || !*type) {
    m_header.removeField("Content-Disposition", true);
    refreshDisposition(log);
    return;
  }
  StringBuffer name;
  m_filename.copyTo(name);
  setDisposition(type, std::string_view(name.getString(), name.length()), log);
}

// ---- Tests ----

bool MimeMessage2::isMultipart() const {
  return isValidPart() && m_ct.m_mediaType.beginsWithNoCase("multipart");
}

bool MimeMessage2::isMultipartSigned(LogBase& log) const {
  if (!isValidPart() || !m_ct.m_mediaType.equalsNoCase("multipart/signed")) return false;
  StringBuffer proto;
  m_header.getFieldAttribute("Content-Type", "protocol", proto, log);
  return !proto.equalsNoCase("application/pgp-signature");
}

namespace {

bool isPkcs7Mime(const CompactText& t) {
  return t.equalsNoCase("application/pkcs7-mime") || t.equalsNoCase("application/x-pkcs7-mime");
}

bool isGroupWise(const MimeMessage2& p) {
  const DataBuffer& b = p.getBodyBuffer();
  if (b.getSize() <= 3 || b.byteAt(2) != '2') return false;
  StringBuffer mailer;
  LogNull quiet;
  return p.getHeaderFieldUtf8("X-Mailer", mailer, quiet) &&
         mailer.containsNoCase("GroupWise");
}

}  // namespace

bool MimeMessage2::isEnvelopedData(LogBase& log) const {
  (void)log;
  return isValidPart() && isPkcs7Mime(m_ct.m_mediaType) &&
         !m_ct.m_smimeType.equalsNoCase("signed-data") && !isGroupWise(*this);
}

bool MimeMessage2::isEncrypted(LogBase& log) const {
  return isEnvelopedData(log) && !m_ct.m_protocol.contains("signature");
}

bool MimeMessage2::isSignedData(LogBase& log) const {
  LogContextExitor ctx(log, "isSignedData");
  if (!isValidPart() || !isPkcs7Mime(m_ct.m_mediaType)) return false;
  return isGroupWise(*this) || m_ct.m_smimeType.equalsNoCase("signed-data") ||
         m_ct.m_protocol.contains("signature");
}

namespace {

template <class Pred>
bool anyInSubtree(const MimeMessage2* root, Pred pred) {
  std::vector<const MimeMessage2*> work{root};
  while (!work.empty()) {
    const MimeMessage2* p = work.back();
    work.pop_back();
    if (pred(*p)) return true;
    for (int i = p->getNumParts() - 1; i >= 0; --i)
      if (const MimeMessage2* c = p->getPart(i)) work.push_back(c);
  }
  return false;
}

}  // namespace

bool MimeMessage2::containsEncryptedParts(LogBase& log) const {
  return anyInSubtree(this, [&](const MimeMessage2& p) { return p.isEncrypted(log); });
}

bool MimeMessage2::containsSignedParts(LogBase& log) const {
  return anyInSubtree(
      this, [&](const MimeMessage2& p) { return p.isMultipartSigned(log) || p.isSignedData(log); });
}

// ---- Searches ----

namespace {

// Sub-parts in order, descending into each multipart sub-part before its
// next sibling; the part itself is not visited.
template <class Pred>
MimeMessage2* findDescendant(const MimeMessage2* start, Pred pred, MimeMessage2** parentOut) {
  std::vector<std::pair<const MimeMessage2*, int>> stack{{start, 0}};
  while (!stack.empty()) {
    auto& [p, i] = stack.back();
    if (i >= p->getNumParts()) {
      stack.pop_back();
      continue;
    }
    MimeMessage2* c = p->getPart(i++);
    if (!c) continue;
    if (pred(*c)) {
      if (parentOut) *parentOut = const_cast<MimeMessage2*>(p);
      return c;
    }
    if (c->isMultipart()) stack.emplace_back(c, 0);
  }
  return nullptr;
}

}  // namespace

MimeMessage2* MimeMessage2::findMultipartRelated() const {
  return findDescendant(this, [](const MimeMessage2& p) { return p.isMultipartRelated(); },
                        nullptr);
}

MimeMessage2* MimeMessage2::findPartByContentType(const char* type,
                                                  MimeMessage2** parentOut) const {
  if (!type) return nullptr;
  return findDescendant(
      this, [type](const MimeMessage2& p) { return p.getContentType().equalsNoCase(type); },
      parentOut);
}

MimeMessage2* MimeMessage2::findHtmlBody() const {
  const MimeMessage2* p = this;
  for (int depth = 0; p && depth < 1000; ++depth) {
    if (p->isMultipartAlternative()) {
      for (int i = 0; i < p->getNumParts(); ++i) {
        MimeMessage2* c = p->getPart(i);
        if (c && !c->getContentType().beginsWithNoCase("multipart") && !c->isAttachment() &&
            c->getContentType().equalsNoCase("text/html"))
          return c;
      }
      return nullptr;
    }
    if (!p->getNumParts())
      return p->getContentType().beginsWithNoCase("text/html") ? const_cast<MimeMessage2*>(p)
                                                                : nullptr;
    const MimeMessage2* next = nullptr;
    for (int i = 0; i < p->getNumParts() && !next; ++i) {
      MimeMessage2* c = p->getPart(i);
      if (c && c->isMultipartAlternative()) next = c;
    }
    for (int i = 0; i < p->getNumParts() && !next; ++i) {
      MimeMessage2* c = p->getPart(i);
      if (c && c->getContentType().containsNoCase("text/html")) return c;
    }
    for (int i = 0; i < p->getNumParts() && !next; ++i) {
      MimeMessage2* c = p->getPart(i);
      if (c && c->getContentType().beginsWithNoCase("multipart")) next = c;
    }
    p = next;
  }
  return nullptr;
}

MimeMessage2* MimeMessage2::findHtmlPart() const {
  const MimeMessage2* p = this;
  for (;;) {
    if (p->isMultipartAlternative()) {
      for (int i = 0; i < p->getNumParts(); ++i) {
        MimeMessage2* c = p->getPart(i);
        if (c && !c->getContentType().beginsWithNoCase("multipart") && !c->isAttachment() &&
            c->getContentType().equalsNoCase("text/html"))
          return c;
      }
      return nullptr;
    }
    if (!p->getNumParts())
      return p->getContentType().equalsNoCase("text/html") ? const_cast<MimeMessage2*>(p)
                                                          : nullptr;
    const MimeMessage2* next = nullptr;
    for (int i = 0; i < p->getNumParts() && !next; ++i) {
      MimeMessage2* c = p->getPart(i);
      if (!c) continue;
      if (c->getContentType().containsNoCase("text/html")) return c;
      if (c->isMultipartAlternative()) next = c;
    }
    for (int i = 0; i < p->getNumParts() && !next; ++i) {
      MimeMessage2* c = p->getPart(i);
      if (c && c->getContentType().beginsWithNoCase("multipart")) next = c;
    }
    if (!next) return nullptr;
    p = next;
  }
}

MimeMessage2* MimeMessage2::detachAppleDoubleData() {
  if (!m_ct.m_mediaType.equalsNoCase("multipart/appledouble")) return nullptr;
  return detachPartAt(1);
}

namespace {

void newMultipart(MimeMessage2& p, const char* type, LogBase& log) {
  p.clearPart();
  StringBuffer boundary;
  generateBoundary(boundary);
  p.setContentType(type, false, log);
  p.setBoundary(boundary.getString(), log);
}

}  // namespace

void MimeMessage2::newMultipartMixed(LogBase& log) {
  newMultipart(*this, "multipart/mixed", log);
}
void MimeMessage2::newMultipartRelated(LogBase& log) {
  newMultipart(*this, "multipart/related", log);
}
void MimeMessage2::newMultipartAlternative(LogBase& log) {
  newMultipart(*this, "multipart/alternative", log);
}

void MimeMessage2::newMultipartReport(const char* reportType, LogBase& log) {
  clearPart();
  StringBuffer rt;
  trimmedCopy(reportType, rt);
  rt.toLowerCase();
  m_ct.m_reportType.setSb(rt);
  m_ct.m_mediaType.setString("multipart/report");
  StringBuffer b;
  generateBoundary(b);
  b.trimWhitespace();
  m_ct.m_boundary.setSb(b);
  updateContentTypeHeader(log);
}

void MimeMessage2::newMessageRfc822(const StringBuffer& text, LogBase& log) {
  clearPart();
  setContentType("message/rfc822", true, log);
  _vnCharset none;
  setBodyBytes(text.getString(), text.length(), none, true, log);
}

void MimeMessage2::getStructure(int format, int indent, StringBuffer& out) const {
  // Explicit stack: (part, depth, closing tag pending).
  struct Item {
    const MimeMessage2* part;
    int indent;
    bool close;
  };
  std::vector<Item> work{{this, indent, false}};
  while (!work.empty()) {
    Item it = work.back();
    work.pop_back();
    StringBuffer name;
    it.part->getContentType().copyTo(name);
    if (format == 1) name.replaceChar('/', '-');
    out.appendCharN(' ', static_cast<uint32_t>(it.indent));
    if (it.close) {
      out.append3("</", name.getString(), ">\r\n");
      continue;
    }
    bool hasParts = it.part->getNumParts() > 0;
    if (format == 1)
      out.append3("<", name.getString(), hasParts ? ">\r\n" : " />\r\n");
    else
      out.append2(name.getString(), "\r\n");
    if (!hasParts) continue;
    if (format == 1) work.push_back({it.part, it.indent, true});
    for (int i = it.part->getNumParts() - 1; i >= 0; --i)
      if (const MimeMessage2* c = it.part->getPart(i)) work.push_back({c, it.indent + 4, false});
  }
}

std::string safeLeafFileName(const char* name) {
  std::string s = name ? name : "";
  size_t cut = s.find_last_of("/\\");
  if (cut != std::string::npos) s = s.substr(cut + 1);
  if (s.size() >= 2 && s[1] == ':') s = s.substr(2);
  while (!s.empty() && (s[0] == ' ' || s[0] == '.')) {
    if (s == "." || s == "..") return "";
    if (s[0] == '.' && s.size() > 1 && s[1] == '.') s = s.substr(2);
    else if (s[0] == ' ') s = s.substr(1);
    else break;
  }
  if (s == "." || s == "..") return "";
  return s;
}

void MimeMessage2::extractPartsToFiles(std::vector<std::string>& paths, const char* directory,
                                       LogBase& log) {
  std::vector<MimeMessage2*> work{this};
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    if (!p || !p->isValidPart()) continue;
    log.logData("contentType", p->getContentType().getString());
    if (p->m_disposition.length()) log.logData("disposition", p->m_disposition.getString());
    if (p->m_filename.length()) log.logData("filename", p->m_filename.getString());
    if (p->getNumParts()) {
      for (int i = p->getNumParts() - 1; i >= 0; --i) work.push_back(p->getPart(i));
      continue;
    }
    if (!p->m_filename.length()) continue;
    std::string name = safeLeafFileName(p->m_filename.getString());
    if (name.empty()) {
      bool text = p->getContentType().beginsWith("text/") && p->getCharsetCodePage() != 0;
      name = "part_" + std::to_string(paths.size() + 1) + (text ? ".txt" : ".dat");
    }
    XString dir, file, path;
    dir.setFromUtf8(directory ? directory : "");
    file.setFromUtf8(name.c_str());
    FileSys::combineDirAndFilename(dir, file, path);
    std::string full = path.getUtf8();
    log.logData("savingFile", full.c_str());
    DataBuffer bytes;
    int cp = p->getCharsetCodePage();
    if (p->getContentType().beginsWith("text/") && cp != 0 && cp != 65001)
      p->getMimeBody8Bit(bytes, cp, log);
    else
      bytes.appendDb(p->m_body);
    if (FileSys::writeEntireFileUtf8(full.c_str(), bytes, &log) &&
        std::find(paths.begin(), paths.end(), full) == paths.end())
      paths.push_back(full);
  }
}

void MimeMessage2::stripDirectoriesFromNames(LogBase& log) {
  std::vector<MimeMessage2*> work{this};
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    if (!p) continue;
    if (p->m_filename.length()) {
      StringBuffer n;
      p->m_filename.copyTo(n);
      n.stripDirectory();
      p->setFilename(n.getString(), log);
    }
    if (p->m_ct.m_name.length()) {
      StringBuffer n;
      p->m_ct.m_name.copyTo(n);
      n.stripDirectory();
      p->setNameParam(n.getString(), log);
    }
    for (int i = 0; i < p->getNumParts(); ++i) work.push_back(p->getPart(i));
  }
}

}  // namespace varnok
