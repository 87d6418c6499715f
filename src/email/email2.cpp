/*
 * Builds, reads, edits and writes an e-mail held as a tree of MIME parts, with the Bcc recipients
 * kept in a list beside the tree so that they do not appear in written messages. Messages read
 * from MIME text, POP3 replies or XML all pass through adoptLoaded, which takes over the tree and
 * moves a Bcc field to that list. Body and attachment edits search the tree with explicit work
 * lists, then change, wrap or add parts in place. Settings sit in a reference-counted common
 * object, guarded by its mutex where they are used here. Writing first re-encodes overlong text
 * lines, then renders the tree to a buffer or a stream, doubling leading dots on request.
 */
#include "email/email2.h"

#include <unistd.h>

#include <cstring>
#include <random>

#include "core/log_base.h"
#include "core/str_utils.h"
#include "crypto/random.h"
#include "email/pop3_body.h"
#include "fileio/io_params.h"
#include "fileio/output.h"
#include "mime/mime_field.h"
#include "text/content_coding.h"
#include "text/sys_time.h"

namespace varnok {

namespace {

bool isAscii(const char* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// True when every UTF-8 sequence of the text is a code point below U+0100.
bool fitsLatin1(const char* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) continue;
    // The code points U+0080 to U+00FF have just two lead bytes in UTF-8, C2 and C3. A capital or
    // small e with acute (C3 89, C3 A9) passes, the euro sign (E2 82 AC) does not, and a lead byte
    // at the very end is refused as cut off.
    if ((c != 0xC2 && c != 0xC3) || i + 1 >= n) return false;
    ++i;
  }
  return true;
}

// Indexed by the recipient kind: 1 is To, 2 is Cc, 3 is Bcc. The empty entry only fills index 0.
const char* const kRecipientFields[] = {"", "To", "Cc", "Bcc"};

void computerName(StringBuffer& out) {
  // The zeroed buffer and the length of one less than its size keep the name terminated even when
  // gethostname has to cut it.
  char host[256] = {0};
  if (gethostname(host, sizeof(host) - 1) != 0) host[0] = 0;
  for (const char* p = host; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Only ASCII letters and digits survive; other bytes become '0', so "my-pc.lan" gives
    // "my0pc0lan". This keeps characters with a meaning of their own out of the Message-ID.
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    out.appendChar(ok ? static_cast<char>(c) : '0');
  }
  out.trimWhitespace();
  if (!out.length()) out.setString("unknown");
}

}  // namespace

void Email2::newMessageId(StringBuffer& out) {
  // The library's generator: a device read per byte made every new e-mail
  // pay twenty system calls.
  static const char kHex[] = "0123456789ABCDEF";
  out.setString("<");
  // Five random 32-bit values, four bytes each with the lowest first, make 20 bytes and so 40 hex
  // digits before the '@'.
  for (int i = 0; i < 5; ++i) {
    uint32_t r = randomUint32();
    for (int k = 0; k < 4; ++k, r >>= 8) {
      unsigned v = r & 0xFF;
      out.appendChar(kHex[v >> 4]);
      out.appendChar(kHex[v & 15]);
    }
  }
  out.appendChar('@');
  StringBuffer host;
  computerName(host);
  out.appendSb(host);
  out.appendChar('>');
}

namespace {

// A name is quoted where it holds a special, or blanks a reader would fold
// into one (two in a row, a tab).
bool nameNeedsQuotes(const StringBuffer& name) {
  return name.containsAnyOf("()<>@,;:\\\".[]\t") || name.contains("  ");
}

bool isContentField(const CompactText& name) {
  return name.beginsWithNoCase("content-");
}

bool isBodyType(const MimeMessage2& p, const char* type) {
  return !p.isMultipart() && p.getContentType().equalsNoCase(type);
}

// As isBodyType, for a part read as it arrived: one without a Content-Type
// is text/plain (RFC 2045 5.2), except in a digest, where it is a message.
bool readsAsBodyType(const MimeMessage2& p, const MimeMessage2* parent, const char* type) {
  // A part that declares no type matches only a request for "text/plain". A root without a type
  // has no parent and therefore counts as plain text.
  if (isBodyType(p, type)) return true;
  if (p.isMultipart() || p.getContentType().getSize() || !strEqualsNoCase(type, "text/plain"))
    return false;
  return !parent || !parent->getContentType().equalsNoCase("multipart/digest");
}

}  // namespace

void _vnEmailCommon::copySettingsFrom(_vnEmailCommon& other) {
  // Copying an object to itself would lock the same mutex twice.
  if (&other == this) return;
  // Both locks are taken in one step, so two threads copying in opposite directions cannot block
  // each other.
  std::scoped_lock both(m_mutex, other.m_mutex);
  m_charset.setSb(other.m_charset);
  m_preferredCharset.setSb(other.m_preferredCharset);
  m_mailboxNumber = other.m_mailboxNumber;
  m_overwriteExisting = other.m_overwriteExisting;
  m_signaturesValid = other.m_signaturesValid;
  m_decrypted = other.m_decrypted;
  m_signedLayers = other.m_signedLayers;
  m_encryptedLayers = other.m_encryptedLayers;
  m_sendSigned = other.m_sendSigned;
  m_sendEncrypted = other.m_sendEncrypted;
  m_signingCert = other.m_signingCert;
  m_encryptCerts = other.m_encryptCerts;
}

Email2::Email2(_vnEmailCommon* common)
    : m_common(common), m_root(MimeMessage2::createNewObject()) {}

Email2::~Email2() {
  m_stamp = 0;
}

void Email2::stampNewIdentity(LogBase& log) {
  MimeMessage2& r = *m_root;
  r.setHeaderField("MIME-Version", "1.0", log);
  VarnokSysTime now;
  now.setCurrentLocal();
  StringBuffer date;
  now.getRfc822Sb(date);
  r.setHeaderField("Date", date.getString(), log);
  StringBuffer id;
  newMessageId(id);
  r.setHeaderField("Message-ID", id.getString(), log);
}

void Email2::setDefaultHeader(LogBase& log) {
  MimeMessage2& r = *m_root;
  stampNewIdentity(log);
  r.setContentType("text/plain", true, log);
  r.setCharsetByName("us-ascii", log);
  r.setTransferEncoding("7bit", log);
  r.setHeaderField("X-Priority", "3 (Normal)", log);
}

// Makes a message with default header fields and an empty body; the caller owns the result.
Email2* Email2::createNewEmail(_vnEmailCommon* common, LogBase& log) {
  auto* e = new Email2(common);
  e->setDefaultHeader(log);
  return e;
}

Email2* Email2::adoptLoaded(std::unique_ptr<MimeMessage2> root, _vnEmailCommon* common,
                            LogBase& log, bool keepSendFlags) {
  auto* e = new Email2(common);
  e->m_root = std::move(root);
  // A Bcc field read from a message moves to the Bcc list: writing never shows it.
  std::vector<_vnEmailAddress> bcc;
  // The field is removed only once its addresses are in the list. getXml puts it back for the
  // length of one rendering.
  if (e->m_root->getAddressList("Bcc", bcc, log)) {
    e->m_bcc = std::move(bcc);
    e->m_root->removeHeaderField("Bcc", true);
  }
  // These settings describe the message previously held by the common object, so by default a
  // loaded message starts unsigned, unencrypted and without a mailbox number. The lock is needed
  // because the object may be shared.
  if (common && !keepSendFlags) {
    std::lock_guard<std::mutex> g(common->mutex());
    common->m_sendSigned = false;
    common->m_sendEncrypted = false;
    common->m_mailboxNumber = -1;
  }
  return e;
}

Email2* Email2::createFromMimeDb(const DataBuffer& mime, _vnEmailCommon* common, LogBase& log,
                                 SystemCerts* certs, bool unwrap) {
  LogContextExitor ctx(log, "createFromMimeDb");
  std::unique_ptr<MimeMessage2> root(MimeMessage2::createNewObject());
  if (!root || !root->loadMimeDb(mime, log)) return nullptr;
  return adoptRead(std::move(root), common, log, certs, unwrap);
}

// The tail shared by the MIME and POP3 routes. Security layers come off before adjustAfterRead so
// that it works on the inner message, and adoptLoaded comes last so that it finds the Bcc field of
// the final tree. With unwrapping off, the wrapped message is kept and only a log line tells of
// it.
Email2* Email2::adoptRead(std::unique_ptr<MimeMessage2> root, _vnEmailCommon* common, LogBase& log,
                          SystemCerts* certs, bool unwrap) {
  if (unwrap)
    unwrapSecurity(*root, common, certs, log);
  else if (root->isEnvelopedData(log) || root->isSignedData(log) || root->isMultipartSigned(log))
    log.logInfo("The message is S/MIME; it is left wrapped (AutoUnwrapSecurity is off).");
  adjustAfterRead(*root, log);
  return adoptLoaded(std::move(root), common, log);
}

Email2* Email2::createFromMimeText(const StringBuffer& mime, _vnEmailCommon* common, LogBase& log,
                                   SystemCerts* certs) {
  LogContextExitor ctx(log, "createFromMimeText");
  std::unique_ptr<MimeMessage2> root(MimeMessage2::createNewObject());
  if (!root || !root->loadMimeSb(mime, log, true)) return nullptr;
  unwrapSecurity(*root, common, certs, log);
  adjustAfterRead(*root, log);
  return adoptLoaded(std::move(root), common, log);
}

Email2* Email2::createFromPop3(DataBuffer& reply, _vnEmailCommon* common, LogBase& log,
                               SystemCerts* certs, bool unwrap) {
  LogContextExitor ctx(log, "createFromPop3");
  // The message is unstuffed where it stands and moved to the front; the
  // parts then keep their exact bytes in it, so the reply is the one copy.
  if (reply.isBorrowed()) {
    // Unstuffing edits the bytes in place, which must not happen to memory the buffer merely
    // borrows, so the reply first gets a copy of its own.
    DataBuffer own;
    if (!own.append(reply.getData(), reply.getSize())) return nullptr;
    reply.takeData(own);
  }
  unsigned char* s = reply.getData();
  uint32_t n = reply.getSize();
  uint32_t i = 0;
  // Skips the status line through its LF. A reply that has a status line but no LF leaves nothing
  // after it, and an empty message is loaded.
  if (n >= 3 && memcmp(s, "+OK", 3) == 0) {
    while (i < n && s[i] != '\n') ++i;
    if (i < n) ++i;
  }
  uint32_t len = n > i ? unstuffPop3Body(s + i, n - i) : 0;
  // The source and the target overlap, which memmove allows and memcpy does not.
  if (len && i) memmove(s, s + i, len);
  reply.setSize(len);
  // The reply gives its bytes away here, so the caller must not expect the message in it
  // afterwards. Shared ownership lets the parts of the tree go on using the one buffer.
  auto mime = std::make_shared<DataBuffer>();
  mime->takeData(reply);
  std::unique_ptr<MimeMessage2> root(MimeMessage2::createNewObject());
  if (!root || !root->loadMimeOwned(mime, log)) return nullptr;
  return adoptRead(std::move(root), common, log, certs, unwrap);
}

// Unlike the other loaders, this one neither unwraps security layers nor calls adjustAfterRead.
Email2* Email2::createFromXml(const StringBuffer& xml, _vnEmailCommon* common, LogBase& log) {
  LogContextExitor ctx(log, "createFromXml");
  std::unique_ptr<MimeMessage2> root(MimeMessage2::mimeFromXml(xml, "mime_message", false, log));
  if (!root) return nullptr;
  return adoptLoaded(std::move(root), common, log);
}

// The copy gets its own settings object, so later changes to one message do not reach the other.
// The Bcc list is copied separately because it is not part of the tree.
Email2* Email2::clone_v3(LogBase& log) const {
  LogContextExitor ctx(log, "clone_v3");
  if (!isValid()) return nullptr;
  _vnEmailCommon* c = _vnEmailCommon::createNew();
  if (m_common.get()) c->copySettingsFrom(*m_common.get());
  auto* e = new Email2(c);
  // Drops the reference held by this function; the new message holds its own, which keeps the
  // settings alive.
  c->decRef();
  e->m_root->copyTreeFrom(*m_root, log);
  e->m_bcc = m_bcc;
  return e;
}

// ---- Recipients ----

void Email2::getRecipients(int kind, std::vector<_vnEmailAddress>& out, LogBase& log) const {
  // Cleared first, so a kind outside 1 to 3 yields an empty list and not the caller's old entries.
  out.clear();
  if (kind == 3) {
    out = m_bcc;
    return;
  }
  if (kind == 1 || kind == 2) m_root->getAddressList(kRecipientFields[kind], out, log);
}

int Email2::numRecipients(int kind, LogBase& log) const {
  std::vector<_vnEmailAddress> list;
  getRecipients(kind, list, log);
  return static_cast<int>(list.size());
}

// Writes the list as an address field value, entries joined by a comma and a space. A bare address
// goes without angle brackets, a name without an address stands alone, and a name such as "Doe,
// John" is quoted because its comma would otherwise split it into two entries.
void Email2::renderAddressList(const std::vector<_vnEmailAddress>& list, StringBuffer& out) {
  bool first = true;
  for (const _vnEmailAddress& a : list) {
    if (!first) out.append(", ");
    first = false;
    if (!a.m_name.length()) {
      out.appendSb(a.m_address);
      continue;
    }
    if (nameNeedsQuotes(a.m_name))
      _vnEmailAddress::appendQuotedName(a.m_name, out);
    else
      out.appendSb(a.m_name);
    if (a.m_address.length()) out.append3(" <", a.m_address.getString(), ">");
  }
}

// Adds one recipient by reading the current list, appending to it and writing the whole list back,
// so existing entries of a header field are rendered anew. The kind must be 1, 2 or 3, as it
// indexes kRecipientFields.
bool Email2::addRecipient(int kind, const char* name, const char* address, LogBase& log,
                          bool parsed) {
  _vnEmailAddress a;
  a.m_name.setString(name ? name : "");
  a.m_address.setString(address ? address : "");
  a.m_name.trimWhitespace();
  a.m_address.trimWhitespace();
  // A line break inside a name or address would end the header field and let the rest of the text
  // begin another one.
  if (_vnEmailAddress::hasLineBreakOrNul(a.m_name) ||
      _vnEmailAddress::hasLineBreakOrNul(a.m_address)) {
    log.logError("An e-mail address or display name may not contain CR, LF or NUL.");
    return false;
  }
  if (!a.m_address.length()) {
    log.logError("No e-mail address given.");
    return false;
  }
  // An address given directly may come as "<...>" and loses its brackets, because
  // renderAddressList adds them itself. One from the list parser is taken as it stands.
  if (!parsed) {
    a.m_address.removeChar('<');
    a.m_address.removeChar('>');
  }
  std::vector<_vnEmailAddress> list;
  getRecipients(kind, list, log);
  list.push_back(std::move(a));
  if (kind == 3) {
    m_bcc = std::move(list);
    return true;
  }
  StringBuffer value;
  renderAddressList(list, value);
  return m_root->setHeaderField(kRecipientFields[kind], value.getString(), log);
}

bool Email2::addRecipientList(int kind, const char* text, LogBase& log) {
  StringBuffer check(text ? text : "");
  if (_vnEmailAddress::hasLineBreakOrNul(check)) {
    log.logError("An address list may not contain CR, LF or NUL.");
    return false;
  }
  std::vector<_vnEmailAddress> parsed;
  bool skipped = false;
  _vnEmailAddress::parseEmailAddressList(std::string_view(check.getString(), check.length()),
                                         parsed, 0, log, &skipped);
  // Names in encoded-word form are decoded here, so the list holds plain UTF-8 like names given
  // directly.
  for (_vnEmailAddress& a : parsed)
    if (hasEncodedWords(a.m_name)) QB_DecodeToUtf8(a.m_name, log);
  bool ok = true;
  // addRecipient stands to the left of the && on purpose: after one failure the remaining
  // addresses are still added, while the result stays false.
  for (const _vnEmailAddress& a : parsed)
    ok = addRecipient(kind, a.m_name.getString(), a.m_address.getString(), log, true) && ok;
  // The mailboxes read are added; text that named none of them is reported,
  // so that an address the caller meant ("a@x; b@y") is not dropped unseen.
  if (skipped) {
    log.logError("Text after a mailbox, up to the next comma, names no mailbox and was not added.");
    log.logData("addressList", check.getString());
    ok = false;
  }
  // Text that yields no mailbox at all counts as a failure, the empty string included.
  return ok && !parsed.empty();
}

void Email2::clearRecipients(int kind) {
  if (kind == 3)
    m_bcc.clear();
  else if (kind == 1 || kind == 2)
    m_root->removeHeaderField(kRecipientFields[kind], true);
}

// ---- Bodies ----

const char* Email2::chooseCharset(const char* utf8, uint32_t n) const {
  // Pure ASCII wins over the configured charset. Otherwise a configured charset is used, and
  // without one the narrower of iso-8859-1 and utf-8 that can hold the text.
  if (isAscii(utf8, n)) return "us-ascii";
  if (m_common.get()) {
    std::lock_guard<std::mutex> g(m_common->mutex());
    // A configured us-ascii is passed over, since the text is known at this point to hold other
    // characters.
    if (m_common->m_charset.length() && !m_common->m_charset.equalsNoCase("us-ascii")) {
      // The copy lets the pointer outlive the lock, as another thread may change the setting once
      // it is released. It stays valid until the next call on the same thread reaches this line,
      // so callers use it at once.
      static thread_local StringBuffer chosen;
      chosen.setSb(m_common->m_charset);
      return chosen.getString();
    }
  }
  return fitsLatin1(utf8, n) ? "iso-8859-1" : "utf-8";
}

void Email2::setTextPart(MimeMessage2& part, const char* mediaType, const char* utf8, uint32_t n,
                         const char* charset, LogBase& log) {
  fillTextPart(part, mediaType, utf8, n, charset, log);
  part.noteEdited();
}

// Sets type, charset, body and transfer encoding without marking the part as edited; setTextPart
// does the same and marks it. A null charset means us-ascii or utf-8, depending on the text.
void Email2::fillTextPart(MimeMessage2& part, const char* mediaType, const char* utf8, uint32_t n,
                          const char* charset, LogBase& log) {
  if (!charset) charset = isAscii(utf8, n) ? "us-ascii" : "utf-8";
  part.setContentType(mediaType, true, log);
  part.setCharsetByName(charset, log);
  part.setBodyRaw(utf8, n);
  // Text with any byte above 7F goes out quoted-printable, so the written form of the part stays
  // within 7 bits.
  part.setTransferEncoding(isAscii(utf8, n) ? "7bit" : "quoted-printable", log);
  part.updateContentTypeHeader(log);
}

MimeMessage2* Email2::findBody(const char* mediaType) const {
  // Each entry carries its parent, which decides what an untyped part reads as and whether a part
  // is an attachment. Children are pushed last to first, so they are popped in message order and
  // the first match in the message is returned.
  std::vector<std::pair<MimeMessage2*, MimeMessage2*>> work{{m_root.get(), nullptr}};
  while (!work.empty()) {
    auto [p, parent] = work.back();
    work.pop_back();
    if (!p) continue;
    if (p->getNumParts()) {
      // An attached message is not searched, or the text of a forwarded mail could be taken for
      // the body of this one.
      if (p->getContentType().beginsWithNoCase("message/")) continue;
      for (int i = p->getNumParts() - 1; i >= 0; --i) work.emplace_back(p->getPart(i), p);
      continue;
    }
    if (readsAsBodyType(*p, parent, mediaType) && (!parent || !isAttachmentPart(*p, parent)))
      return p;
  }
  return nullptr;
}

MimeMessage2* Email2::findAlternativeContainer() const {
  std::vector<MimeMessage2*> work{m_root.get()};
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    if (p->isMultipartAlternative()) return p;
    if (!p->isMultipart()) continue;
    for (int i = p->getNumParts() - 1; i >= 0; --i) work.push_back(p->getPart(i));
  }
  return nullptr;
}

// Turns the part itself into a multipart container and moves its former content into a new first
// child. The part keeps its address and its place in the tree, so a pointer to it, m_root
// included, now names the container. The returned child belongs to the container, and a null
// result means it could not be created.
MimeMessage2* Email2::wrapPart(MimeMessage2& part, const char* multipartType, LogBase& log) {
  MimeMessage2* inner = MimeMessage2::createNewObject();
  if (!inner) return nullptr;
  MimeHeader& h = part.header();
  // The content fields are collected first and moved afterwards, because removing a field shifts
  // the indexes this loop counts by.
  std::vector<std::pair<std::string, std::string>> moved;
  for (int i = 0; i < h.getNumFields(); ++i) {
    MimeField* f = h.getFieldAt(i);
    if (f && isContentField(f->name()))
      moved.emplace_back(f->name().getString(), f->value().getString());
  }
  for (const auto& [name, value] : moved) {
    inner->addHeaderField(name.c_str(), value.c_str(), log);
    part.removeHeaderField(name.c_str(), true);
  }
  inner->refreshCachedFields(log);
  DataBuffer body;
  part.takeBody(body);
  inner->setBodyRaw(body.getData(), body.getSize());
  while (part.getNumParts()) inner->appendPart(part.detachPartAt(0));
  StringBuffer keepType(multipartType);
  // The other fields, such as From and Subject, are saved before the container type is set and put
  // back below where they are absent, so wrapping the root does not lose the message header.
  std::vector<std::pair<std::string, std::string>> kept;
  for (int i = 0; i < h.getNumFields(); ++i) {
    MimeField* f = h.getFieldAt(i);
    if (f) kept.emplace_back(f->name().getString(), f->value().getString());
  }
  // A type other than mixed and related becomes multipart/alternative.
  if (keepType.equals("multipart/mixed"))
    part.newMultipartMixed(log);
  else if (keepType.equals("multipart/related"))
    part.newMultipartRelated(log);
  else
    part.newMultipartAlternative(log);
  for (const auto& [name, value] : kept)
    if (!part.header().hasField(name.c_str()))
      part.addHeaderField(name.c_str(), value.c_str(), log);
  part.moveHeaderFieldToEnd("Content-Type");
  part.appendPart(inner);
  part.noteEdited();
  return inner;
}

bool Email2::wrapRoot(const char* multipartType, LogBase& log) {
  return wrapPart(*m_root, multipartType, log) != nullptr;
}

// Replaces the body of the given type. With a multipart/alternative present, the matching version
// is overwritten or a new one added. Without one there is a single body, which takes the new text
// and the new type: setting HTML on a message that has only plain text replaces the plain text.
bool Email2::setBody(const char* mediaType, const char* utf8, uint32_t n, LogBase& log) {
  const char* cs = chooseCharset(utf8, n);
  if (MimeMessage2* alt = findAlternativeContainer()) {
    for (int i = 0; i < alt->getNumParts(); ++i) {
      MimeMessage2* c = alt->getPart(i);
      // An HTML body with related items sits first in a related container.
      if (c && c->isMultipartRelated() && c->getNumParts()) c = c->getPart(0);
      if (c && isBodyType(*c, mediaType)) {
        setTextPart(*c, mediaType, utf8, n, cs, log);
        return true;
      }
    }
    return addAlternativeBody(mediaType, utf8, n, log);
  }
  MimeMessage2* target = nullptr;
  if (!m_root->isMultipart()) {
    target = m_root.get();
  } else {
    target = findBody("text/plain");
    if (!target) target = findBody("text/html");
    if (!target) {
      MimeMessage2* p = MimeMessage2::createNewObject();
      if (!p) return false;
      // A multipart message without a text body gets one in front of its other parts, where
      // readers look for the body.
      m_root->insertPartFirst(p);
      target = p;
    }
  }
  setTextPart(*target, mediaType, utf8, n, cs, log);
  return true;
}

bool Email2::addAlternativeBody(const char* mediaType, const char* utf8, uint32_t n, LogBase& log) {
  const char* cs = chooseCharset(utf8, n);
  MimeMessage2* alt = findAlternativeContainer();
  if (!alt) {
    MimeMessage2* body = nullptr;
    if (!m_root->isMultipart()) {
      // Only an empty root that is not of a text type is filled directly. A new message has an
      // empty text/plain root, so it is wrapped: adding HTML to it gives an alternative holding
      // the empty plain part and then the HTML.
      if (!m_root->getBodyBuffer().getSize() &&
          !m_root->getContentType().beginsWithNoCase("text/")) {
        setTextPart(*m_root, mediaType, utf8, n, cs, log);
        return true;
      }
      if (!wrapRoot("multipart/alternative", log)) return false;
      alt = m_root.get();
    } else {
      body = findBody("text/plain");
      if (!body) body = findBody("text/html");
      if (body) {
        // After wrapping, the pointer to the body names the new container and no longer the text,
        // which now sits in its first child.
        if (!wrapPart(*body, "multipart/alternative", log)) return false;
        alt = body;
      } else {
        alt = MimeMessage2::createNewObject();
        if (!alt) return false;
        alt->newMultipartAlternative(log);
        m_root->insertPartFirst(alt);
      }
    }
  }
  // This also sees the body that was wrapped just above, so adding a version of a type already
  // there replaces it and does not make a second one.
  for (int i = 0; i < alt->getNumParts(); ++i) {
    MimeMessage2* c = alt->getPart(i);
    if (isBodyType(*c, mediaType)) {
      setTextPart(*c, mediaType, utf8, n, cs, log);
      return true;
    }
  }
  MimeMessage2* p = MimeMessage2::createNewObject();
  if (!p) return false;
  setTextPart(*p, mediaType, utf8, n, cs, log);
  // Plain text goes first: readers show the last alternative they understand.
  if (StringBuffer(mediaType).equalsNoCase("text/plain"))
    alt->insertPartFirst(p);
  else
    alt->appendPart(p);
  alt->noteEdited();
  return true;
}

// Removes the first direct child of the given type. The container stays, even with a single
// version left in it. False means there was no container or no such version.
bool Email2::removeAlternative(const char* mediaType, LogBase& log) {
  (void)log;
  MimeMessage2* alt = findAlternativeContainer();
  if (!alt) return false;
  for (int i = 0; i < alt->getNumParts(); ++i)
    if (isBodyType(*alt->getPart(i), mediaType)) {
      alt->noteEdited();
      alt->deletePartAt(i);
      return true;
    }
  return false;
}

// ---- Attachments ----

bool Email2::isAttachmentPart(const MimeMessage2& p, const MimeMessage2* parent) {
  // The order of the tests below matters, as the first that applies decides. The root and
  // multipart containers are not attachments whatever their fields say.
  if (p.isMultipart() || !parent) return false;
  // An explicit mark as attachment comes before the container rules, so such a part counts even
  // inside an alternative or related container.
  if (p.isAttachment()) return true;
  const CompactText& type = p.getContentType();
  if (parent->isMultipartAlternative()) return false;
  // Parts after the first in a related container are items the body refers to, such as its images.
  if (parent->isMultipartRelated() && parent->getPart(0) != &p) return false;
  if (type.beginsWithNoCase("message/") && !p.getFilenameSb().length()) return false;
  bool textBody = type.equalsNoCase("text/plain") || type.equalsNoCase("text/html");
  // A named text part that opens its container is still the body.
  if (textBody && parent->getPart(0) == &p) return false;
  // A file name makes an attachment in most containers: "report.pdf" standing second in a
  // multipart/mixed counts. The first part of a related container does not, name or no name.
  if (p.getFilenameSb().length() || p.contentType().m_name.length())
    return !(parent->isMultipartRelated());
  if (type.equalsNoCase("text/plain") || type.equalsNoCase("text/html") || !type.length())
    return false;
  // The unnamed parts of a report, such as its delivery status, belong to the report.
  if (parent->getContentType().equalsNoCase("multipart/report")) return false;
  return true;
}

// Lists the attachments in message order, which defines the index dropAttachment takes. The
// pointers are borrowed from the tree and hold only until it changes. Only multipart containers
// are entered, so an attached message is judged as one part and its own attachments are not
// listed.
void Email2::collectAttachments(std::vector<MimeMessage2*>& out) const {
  out.clear();
  std::vector<std::pair<MimeMessage2*, MimeMessage2*>> work{{m_root.get(), nullptr}};
  while (!work.empty()) {
    auto [p, parent] = work.back();
    work.pop_back();
    if (!p) continue;
    if (p->isMultipart()) {
      for (int i = p->getNumParts() - 1; i >= 0; --i) work.emplace_back(p->getPart(i), p);
      continue;
    }
    if (isAttachmentPart(*p, parent)) out.push_back(p);
  }
}

// Builds a part that the caller owns until it is handed to addAttachment. The type is the one
// given, else one derived from the file name, else application/octet-stream.
MimeMessage2* Email2::newAttachmentPart(const char* fileName, const DataBuffer& data,
                                        const char* contentType, const char* charset,
                                        LogBase& log) {
  MimeMessage2* p = MimeMessage2::createNewObject();
  if (!p) return nullptr;
  StringBuffer type(contentType ? contentType : "");
  type.trimWhitespace();
  // Only the last component of the name is written into the message, so local directories do not
  // travel with it.
  std::string leaf = safeLeafFileName(fileName);
  if (!type.length()) contentTypeFromFilename(leaf.c_str(), type);
  if (!type.length()) type.setString("application/octet-stream");
  type.toLowerCase();
  p->setContentType(type.getString(), true, log);
  if (charset && *charset) p->setCharsetByName(charset, log);
  p->setNameParam(leaf.c_str(), log);
  p->setDisposition("attachment", leaf.c_str(), log);
  p->setBodyRaw(data.getData(), data.getSize());
  const char* raw = reinterpret_cast<const char*>(data.getData());
  bool text = type.beginsWith("text/");
  // 7bit does not allow NUL bytes, so text that holds one is sent quoted-printable even when it is
  // otherwise ASCII. Content that is not text is sent as base64.
  if (text && isAscii(raw, data.getSize()) && !memchr(raw, 0, data.getSize()))
    p->setTransferEncoding("7bit", log);
  else if (text)
    p->setTransferEncoding("quoted-printable", log);
  else
    p->setTransferEncoding("base64", log);
  p->updateContentTypeHeader(log);
  return p;
}

// Takes ownership of the part: it ends up in the tree, or is deleted when the root cannot be
// wrapped.
bool Email2::addAttachment(MimeMessage2* part, LogBase& log) {
  if (!part) return false;
  if (!m_root->isMultipartMixed()) {
    // Must be read before wrapRoot, which makes the root a multipart and moves its body away.
    bool emptyBody = !m_root->isMultipart() && !m_root->getBodyBuffer().getSize();
    if (!wrapRoot("multipart/mixed", log)) {
      delete part;
      return false;
    }
    // The wrapped child is the former empty body; left in place it would show as a blank text part
    // before the attachment.
    if (emptyBody) m_root->deletePartAt(0);
  }
  m_root->appendPart(part);
  return true;
}

bool Email2::dropAttachment(int index, LogBase& log) {
  (void)log;
  std::vector<MimeMessage2*> list;
  collectAttachments(list);
  if (index < 0 || index >= static_cast<int>(list.size())) return false;
  MimeMessage2* target = list[index];
  MimeMessage2* parent = target->getParent();
  if (!parent) return false;
  for (int i = 0; i < parent->getNumParts(); ++i)
    if (parent->getPart(i) == target) {
      parent->noteEdited();
      parent->deletePartAt(i);
      return true;
    }
  return false;
}

// ---- Writing ----

uint64_t Email2::estimateMimeSize() const {
  // Used only to reserve memory, so a rough figure will do. A single part with a body of 1,000,000
  // bytes counts 10,000 * 137 + 2048 = 1,372,048.
  uint64_t total = 0;
  std::vector<const MimeMessage2*> work{m_root.get()};
  while (!work.empty()) {
    const MimeMessage2* p = work.back();
    work.pop_back();
    // base64 grows a body by 4/3 plus line ends; the header and delimiters
    // of a part stay well under 2 KB.
    total += p->getBodyBuffer().getSize() / 100 * 137 + 2048;
    for (int i = 0; i < p->getNumParts(); ++i) work.push_back(p->getPart(i));
  }
  return total;
}

namespace {

// Doubles the dot that begins a line, across the pieces of a streamed write.
class DotStuffingOutput : public _vnOutput {
 public:
  explicit DotStuffingOutput(_vnOutput& inner) : m_inner(inner) {}
  bool _writeRaw(const unsigned char* p, uint32_t n, _vnIoParams& io, LogBase* log) override {
    uint32_t runStart = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // Writes what precedes the dot, then the extra dot, and restarts the run at the original
      // dot, which leaves with the next write. The text "a", LF, ".b" is written as three pieces:
      // "a" with its LF, ".", and ".b".
      if (m_lineStart && p[i] == '.') {
        if (!m_inner.writeBytes(p + runStart, i - runStart, io, log) ||
            !m_inner.writeBytes(".", 1, io, log))
          return false;
        runStart = i;
      }
      m_lineStart = p[i] == '\n';
    }
    return m_inner.writeBytes(p + runStart, n - runStart, io, log);
  }

 private:
  _vnOutput& m_inner;
  // Kept between calls, so a dot that opens one piece is doubled when the previous piece ended
  // with LF. It starts true because the first byte of the output begins a line.
  bool m_lineStart = true;
};

}  // namespace

namespace {

// Whether a line (CR LF, CR or LF ending it) holds more than `max` octets.
bool hasLineLongerThan(const DataBuffer& body, uint32_t max) {
  const unsigned char* p = body.getData();
  uint32_t n = body.getSize(), run = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] == '\r' || p[i] == '\n') {
      // The line end itself is not counted, so a line of exactly the maximum length passes and one
      // more octet fails.
      run = 0;
    } else if (++run > max) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Changes the transfer encoding in the tree itself, so it has to run before the tree is rendered,
// and its effect remains after writing. SMTP allows 998 octets in a line before its CRLF.
void Email2::encodeLongLines(LogBase& log) {
  std::vector<MimeMessage2*> work{m_root.get()};
  while (!work.empty()) {
    MimeMessage2* p = work.back();
    work.pop_back();
    if (!p) continue;
    for (int i = 0; i < p->getNumParts(); ++i) work.push_back(p->getPart(i));
    if (p->getNumParts() || p->isMultipart()) continue;
    const CompactText& type = p->getContentType();
    // Only text is touched; a part without a type counts as text.
    if (type.length() && !type.beginsWithNoCase("text/")) continue;
    const CompactText& enc = p->getTransferEncoding();
    // Both encodings break long lines themselves when written.
    if (enc.equalsNoCase("quoted-printable") || enc.equalsNoCase("base64")) continue;
    if (!hasLineLongerThan(p->getBodyBuffer(), 998)) continue;
    log.logInfo("A text body has a line longer than 998 octets: it is sent quoted-printable.");
    p->setTransferEncoding("quoted-printable", log);
  }
}

void Email2::assembleMimeBody(DataBuffer& out, bool dotStuff, LogBase& log) {
  _vnIoParams io(nullptr);
  assembleMimeBody(out, nullptr, dotStuff, nullptr, io, log);
}

// With a stream, the message goes straight to it, the out buffer stays untouched and the result
// tells whether writing worked. Without one, the rendered message is appended to the out buffer
// and the result is true.
bool Email2::assembleMimeBody(DataBuffer& out, _vnOutput* stream, bool dotStuff,
                              const char* skipPrefix, _vnIoParams& io, LogBase& log) {
  encodeLongLines(log);
  MimeWriteTarget target;
  target.skipPrefix = skipPrefix;
  target.io = &io;
  if (stream) {
    // Lives on the stack while the sink points to it, so the rendering has to finish inside this
    // block.
    DotStuffingOutput stuffing(*stream);
    target.sink = dotStuff ? static_cast<_vnOutput*>(&stuffing) : stream;
    DataBuffer staging;
    return m_root->getMimeTextTo(staging, false, target, log);
  }
  DataBuffer mime;
  // One allocation of about the final size instead of many growing copies.
  uint64_t want = estimateMimeSize();
  // The limit keeps the cast to 32 bits from wrapping. A larger estimate just skips the
  // reservation, and the buffer grows as it is filled.
  if (want < 0xF0000000u) mime.ensureBuffer(static_cast<uint32_t>(want));
  m_root->getMimeTextTo(mime, false, target, log);
  if (!dotStuff) {
    // An empty output takes over the rendered buffer without a copy; otherwise the message is
    // added behind what is already there.
    if (!out.getSize())
      out.takeData(mime);
    else
      out.appendDb(mime);
    return true;
  }
  const unsigned char* s = mime.getData();
  uint32_t n = mime.getSize();
  // The same doubling as in DotStuffingOutput, done over the finished text. Both must give the
  // same bytes, so a change to one belongs in the other.
  bool lineStart = true;
  uint32_t runStart = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (lineStart && s[i] == '.') {
      out.append(s + runStart, i - runStart);
      out.append(".", 1);
      runStart = i;
    }
    lineStart = s[i] == '\n';
  }
  out.append(s + runStart, n - runStart);
  return true;
}

void Email2::getXml(StringBuffer& out, LogBase& log) {
  // The Bcc list travels in the XML form as a header field of a copy.
  if (!m_bcc.empty()) {
    StringBuffer v;
    renderAddressList(m_bcc, v);
    m_root->setHeaderField("Bcc", v.getString(), log);
  }
  m_root->getXmlText(out, log);
  // The field was set on the live tree, so it has to come off again once the XML is made. Left
  // there, it would show the Bcc recipients in the next message written.
  if (!m_bcc.empty()) m_root->removeHeaderField("Bcc", true);
}

// Turns an attachment name into one that can be used for a file, or returns false with an empty
// result when nothing usable remains. The length is passed separately so that a NUL inside the
// name is noticed and the name refused, not silently cut there.
bool cleanSaveName(const char* name, uint32_t n, std::string& out) {
  out.clear();
  if (!name || memchr(name, 0, n)) return false;
  std::string leaf = safeLeafFileName(name);
  for (char c : leaf) {
    unsigned char u = static_cast<unsigned char>(c);
    // Control characters and those that file systems reserve are dropped, except '|', which
    // becomes '_': the name "a|b?.txt" gives "a_b.txt".
    if (u < 0x20 || strchr("<>\"|?*:/\\", c)) {
      if (c == '|') out.push_back('_');
      continue;
    }
    out.push_back(c);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty() || out == "." || out == "..") {
    out.clear();
    return false;
  }
  return true;
}

// Always returns a usable name. A null name, or one cleanSaveName refuses, is replaced by
// "attachment_" with four random hex digits and ".dat", for example "attachment_0A3F.dat". Only
// 65,536 such names exist, so two may coincide.
std::string cleanAttachmentFileName(const char* name) {
  std::string out;
  if (cleanSaveName(name, name ? static_cast<uint32_t>(strlen(name)) : 0, out)) return out;
  std::random_device rd;
  char buf[32];
  snprintf(buf, sizeof(buf), "attachment_%04X.dat", rd() & 0xFFFF);
  return buf;
}

}  // namespace varnok
