// Email: related items (the parts an HTML body refers to by Content-ID or
// Content-Location), attached messages and the messages of a digest.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "data/cls_bin_data.h"
#include "email/cls_email.h"
#include "fileio/file_info.h"
#include "platform/ticks.h"
#include "text/encoding_convert.h"
#include "text/text_ops.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

// Numbers the Content-IDs made by the repair of an empty generated one.
std::atomic<unsigned> g_contentIdRepairs{1};

// Replaces the whole of out, so an empty sb leaves an empty string. The callers below rely on that
// to hand back nothing after a failure.
void toX(const StringBuffer& sb, XString& out) {
  out.clear();
  out.appendSbUtf8(sb);
}

// A Content-ID without its angle brackets (one "<" at the front, one ">" at the end).
void bareContentId(const MimeMessage2& p, StringBuffer& out) {
  // Works on a local copy, so the part's header keeps its brackets. Blanks go first, since a
  // leading or trailing one would hide a bracket from the two tests. " <a@b> " gives "a@b", and a
  // value without brackets passes through unchanged.
  StringBuffer v;
  p.header().getFieldValue("Content-ID", v);
  v.trimWhitespace();
  if (v.beginsWith("<")) v.replaceFirst("<", "", false);
  if (v.lastChar() == '>') v.shorten(1);
  out.setSb(v);
}

}  // namespace

// Null stands for two cases: no usable message, or no item at this index. Only the second logs the
// index here. Callers hold the email's lock for as long as they use the pointer, and they do not
// free it.
MimeMessage2* ClsEmail::relatedAt(int index) {
  Email2* e = guard();
  if (!e) return nullptr;
  MimeMessage2* p = e->getRelatedItem(index);
  if (!p) m_log.logDataInt("indexOutOfRange", index);
  return p;
}

// Common path of AddRelatedData and AddRelatedBd, which lock and call guard() first; it takes no
// lock itself. On failure cid is empty, on success it holds the ID without angle brackets.
bool ClsEmail::addRelatedData(const char* name, const DataBuffer& data, StringBuffer& cid,
                              LogBase& log) {
  LogContextExitor ctx(log, "addRelatedData");
  log.logData("path", name ? name : "");
  log.logDataUint32("numBytes", data.getSize());
  cid.clear();
  Email2* e = m_email.get();
  // A missing message and a failed creation both end as a null p, so one error branch serves both.
  MimeMessage2* p = e ? Email2::createRelatedFromData(name, nullptr, data, log) : nullptr;
  if (!p) {
    log.logError("Failed to add related content");
    return false;
  }
  // The part joins the message before its ID is checked, so the repair below edits, through p, a
  // part that is already in place.
  e->addRelatedItem(p, log);
  StringBuffer id;
  p->header().getFieldValue("Content-ID", id);
  // "CID-@" means that nothing stands between the prefix and the at sign. Parts with such an ID
  // could not be told apart by the HTML that refers to them.
  if (id.contains("CID-@")) {
    log.logError("Invalid Content-ID generated!");
    log.logData("InvalidContentID", id.getString());
    const uint32_t tick = platform::GetTickCount();
    // The tick is read byte by byte in memory order. On a little-endian machine 0x12345678 prints
    // as 78563412, so the first repair turns "CID-@host" into "CID-78563412-1@host".
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&tick);
    char buf[40];
    // The longest result is 4 + 8 + 1 + 10 = 23 characters and a NUL, well inside buf. The counter
    // keeps two repairs within one tick apart. Relaxed order is enough, because only the
    // uniqueness of the number matters.
    snprintf(buf, sizeof(buf), "CID-%02X%02X%02X%02X-%u", b[0], b[1], b[2], b[3],
             g_contentIdRepairs.fetch_add(1, std::memory_order_relaxed));
    // Only the prefix is exchanged, so the rest of the value, brackets included, goes back into
    // the header as it was.
    id.replaceFirst("CID-", buf, false);
    log.logData("RecoveryContentID", id.getString());
    p->setHeaderField("Content-ID", id.getString(), log);
  }
  // The brackets come off after the header has been written, so only the copy for the caller loses
  // them.
  id.removeChar('<');
  id.removeChar('>');
  log.logData("contentId", id.getString());
  cid.setSb(id);
  return true;
}

// Counterpart of addRelatedData for parts found by Content-Location. The HTML uses the name the
// caller passed in, so there is no ID to return. It takes no lock; its callers do.
bool ClsEmail::addRelatedData2(const DataBuffer& data, const char* nameInHtml, LogBase& log) {
  Email2* e = m_email.get();
  MimeMessage2* p = e ? Email2::createRelatedFromDataWithLocation(nameInHtml, data, log) : nullptr;
  if (!p) {
    log.logError("Failed to add related content");
    return false;
  }
  e->addRelatedItem(p, log);
  return true;
}

bool ClsEmail::AddRelatedFile(XString& path, XString& outCid) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddRelatedFile");
  // Cleared before anything can fail, so a caller never sees the ID of an earlier call.
  outCid.clear();
  Email2* e = guard();
  MimeMessage2* p = e ? Email2::createRelatedFromFile(path.getUtf8(), nullptr, m_log) : nullptr;
  if (p) {
    e->addRelatedItem(p, m_log);
    StringBuffer id;
    // The ID is read back from the part's own header, so outCid matches what the message carries
    // and can follow "cid:" in the HTML.
    bareContentId(*p, id);
    m_log.logData("ContentID", id.getString());
    toX(id, outCid);
  } else if (e) {
    // Reached only with a usable message, so this error concerns the file and not the email
    // object.
    m_log.logError("Failed to add related file");
  }
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

bool ClsEmail::AddRelatedFile2(XString& path, XString& nameInHtml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddRelatedFile2");
  Email2* e = guard();
  // A null e skips the creation, and the error below is then left out as well.
  MimeMessage2* p =
      e ? Email2::createRelatedFromFileWithLocation(path.getUtf8(), nameInHtml.getUtf8(), m_log)
        : nullptr;
  if (p)
    e->addRelatedItem(p, m_log);
  else if (e)
    m_log.logError("Failed to add related file");
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

bool ClsEmail::AddRelatedData(XString& name, DataBuffer& data, XString& outCid) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddRelatedData");
  StringBuffer cid;
  bool ok = guard() && addRelatedData(name.getUtf8(), data, cid, m_log);
  // Runs on failure too: cid is empty then, which clears whatever outCid held before.
  toX(cid, outCid);
  logSuccessFailure(ok);
  return ok;
}

void ClsEmail::AddRelatedData2(DataBuffer& data, XString& nameInHtml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddRelatedData2");
  // The method returns nothing, so the outcome shows only in what logSuccessFailure records.
  bool ok = guard() && addRelatedData2(data, nameInHtml.getUtf8(), m_log);
  logSuccessFailure(ok);
}

bool ClsEmail::AddRelatedBd(XString& name, ClsBinData* bd, XString& outCid) {
  // Both objects stay locked for the whole call, because bd->data is read in place and must not
  // change while the part is built from it.
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "AddRelatedBd");
  StringBuffer cid;
  bool ok = guard() && addRelatedData(name.getUtf8(), bd->data, cid, m_log);
  toX(cid, outCid);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::AddRelatedBd2(ClsBinData* bd, XString& nameInHtml) {
  // The same pair lock as in AddRelatedBd, for the same reason: the bytes are passed on by
  // reference.
  CritSecPairExitor lock(this, bd);
  LogContextExitor ctx(this, "AddRelatedBd2");
  bool ok = addRelatedData2(bd->data, nameInHtml.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

// Turns the text into bytes of the named charset for AddRelatedString and AddRelatedString2. An
// unknown name returns false before out is touched.
bool ClsEmail::relatedStringBytes(XString& content, XString& charset, DataBuffer& out) {
  StringBuffer name(charset.getUtf8());
  name.trimWhitespace();
  // An empty or blank charset counts as UTF-8 and not as an error.
  if (!name.length()) name.setString("utf-8");
  _vnCharset cs;
  if (!cs.setByName(name.getString())) {
    m_log.logError("Unrecognized charset.");
    m_log.logData("charset", name.getString());
    return false;
  }
  int cp = cs.getCodePage();
  // 65001 is UTF-8, 1200 and 1201 are the two byte orders of UTF-16. A byte order mark is asked
  // for with these three only; windows-1252, code page 1252, goes without.
  bool bom = cp == 65001 || cp == 1200 || cp == 1201;
  return stringToCharsetBytes(cs, content, out, bom, false, false, m_log);
}

bool ClsEmail::AddRelatedString(XString& nameInHtml, XString& content, XString& charset,
                                XString& outCid) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddRelatedString");
  outCid.clear();
  Email2* e = guard();
  DataBuffer bytes;
  StringBuffer name(nameInHtml.getUtf8());
  name.trimWhitespace();
  // An unknown charset leaves ok false and so p null. The log then holds the charset error
  // followed by the general one below.
  bool ok = e && relatedStringBytes(content, charset, bytes);
  MimeMessage2* p =
      ok ? Email2::createRelatedFromData(name.getString(), nullptr, bytes, m_log) : nullptr;
  if (p) {
    e->addRelatedItem(p, m_log);
    StringBuffer id;
    bareContentId(*p, id);
    toX(id, outCid);
  } else if (e) {
    m_log.logError("Failed to add related content");
  }
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

void ClsEmail::AddRelatedString2(XString& nameInHtml, XString& content, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddRelatedString2");
  DataBuffer bytes;
  StringBuffer name(nameInHtml.getUtf8());
  name.trimWhitespace();
  // The order matters: conversion comes before the part is made, so a charset that fails adds
  // nothing to the message.
  bool ok = guard() && relatedStringBytes(content, charset, bytes) &&
            addRelatedData2(bytes, name.getString(), m_log);
  logSuccessFailure(ok);
}

void ClsEmail::AddRelatedHeader(int index, XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddRelatedHeader");
  m_log.logDataInt("index", index);
  Email2* e = guard();
  StringBuffer v(value.getUtf8());
  // Line breaks are taken out so that the value stays within one header field. "a\r\nB: c" becomes
  // "aB: c" and cannot start a second field.
  v.removeChar('\r');
  v.removeChar('\n');
  if (e) e->addRelatedHeader(index, name.getUtf8(), v.getString(), m_log);
}

int ClsEmail::get_NumRelatedItems() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NumRelatedItems");
  // Asks m_email directly instead of guard(), so an absent or invalid message simply counts as 0
  // items.
  int n = m_email && m_email->isValid() ? m_email->getNumRelatedItems() : 0;
  m_log.logDataInt("numRelatedItems", n);
  return n;
}

bool ClsEmail::GetRelatedFilename(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetRelatedFilename");
  out.clear();
  MimeMessage2* p = relatedAt(index);
  StringBuffer name;
  if (p) Email2::getAttachmentFilename(*p, name, m_log);
  // Success depends on the part alone. A part without a name returns true with out empty.
  toX(name, out);
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

bool ClsEmail::GetRelatedContentType(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetRelatedContentType");
  out.clear();
  MimeMessage2* p = relatedAt(index);
  if (p) {
    StringBuffer t;
    p->getContentType().copyTo(t);
    // Lower case lets callers compare directly: "Image/PNG" comes out as "image/png". Only the
    // local copy changes, not the part.
    t.toLowerCase();
    toX(t, out);
  }
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

bool ClsEmail::GetRelatedContentID(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetRelatedContentID");
  out.clear();
  MimeMessage2* p = relatedAt(index);
  if (p) {
    StringBuffer id;
    // The same stripping as on adding, so the value can be compared with the outCid that
    // AddRelatedFile returned.
    bareContentId(*p, id);
    toX(id, out);
  }
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

bool ClsEmail::GetRelatedContentLocation(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetRelatedContentLocation");
  out.clear();
  MimeMessage2* p = relatedAt(index);
  if (p) {
    StringBuffer v;
    p->getHeaderFieldUtf8("Content-Location", v, m_log);
    // Only blanks at the ends go; unlike a Content-ID, a location has no brackets to remove.
    v.trimWhitespace();
    toX(v, out);
  }
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

bool ClsEmail::GetRelatedAttr(int index, XString& field, XString& attr, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetRelatedAttr");
  out.clear();
  MimeMessage2* p = relatedAt(index);
  StringBuffer v;
  // An attribute that is present but empty counts as a failure, the same as a missing one.
  bool ok =
      p && p->getHeaderFieldAttribute(field.getUtf8(), attr.getUtf8(), v, m_log) && v.length() > 0;
  // The names are logged only when the part exists; a bad index has already been logged by
  // relatedAt.
  if (p && !ok) {
    m_log.logData("fieldName", field.getUtf8());
    m_log.logData("attrName", attr.getUtf8());
  }
  toX(v, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetRelatedData(int index, DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetRelatedData");
  MimeMessage2* p = relatedAt(index);
  // The body is appended, so bytes that out held before the call stay in front of it.
  if (p) out.appendDb(p->getBodyBuffer());
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

namespace {

// Every LF that no CR precedes gets one; a lone CR stays.
void lfToCrLf(StringBuffer& s) {
  // Builds a new string, since the text can grow. "a\nb\r\nc" becomes "a\r\nb\r\nc": the first LF
  // gains a CR, the second already has one.
  std::string out;
  const char* p = s.getString();
  // Room for one added CR in 16 characters. This is only a guess to save reallocation; text with
  // more line ends still fits, as the string grows.
  out.reserve(s.length() + s.length() / 16);
  for (uint32_t i = 0; i < s.length(); ++i) {
    // The test for i == 0 must come first, because p[i - 1] would otherwise read in front of the
    // text.
    if (p[i] == '\n' && (i == 0 || p[i - 1] != '\r')) out += '\r';
    out += p[i];
  }
  s.setString(out.c_str());
}

}  // namespace

bool ClsEmail::GetRelatedString(int index, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetRelatedString");
  out.clear();
  if (!m_email) {
    m_log.logError("This is an empty email object.");
    logSuccessFailure(false);
    return false;
  }
  MimeMessage2* p = relatedAt(index);
  bool ok = p != nullptr;
  if (ok) {
    const DataBuffer& b = p->getBodyBuffer();
    DataBuffer utf8;
    EncodingConvert conv;
    // The charset is the caller's choice and is not taken from the part's header. The target 65001
    // is UTF-8, the form that out is filled from.
    conv.convertFromCharsetName(charset.getUtf8(), 65001, b.getData(), b.getSize(), utf8, m_log);
    // Appended by length, as the buffer is counted bytes and need not end in a NUL.
    out.appendUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetRelatedStringCrLf(int index, XString& charset, XString& out) {
  // GetRelatedString takes the lock, logs and clears out on failure. What follows touches only the
  // caller's string and a local copy, so it needs no lock.
  if (!GetRelatedString(index, charset, out)) return false;
  StringBuffer s(out.getUtf8());
  lfToCrLf(s);
  out.clear();
  out.appendSbUtf8(s);
  return true;
}

bool ClsEmail::SetRelatedFilename(int index, XString& name) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetRelatedFilename");
  LogContextExitor inner(m_log, "setRelatedFilename");
  m_log.logDataInt("index", index);
  m_log.logData("filename", name.getUtf8());
  MimeMessage2* p = relatedAt(index);
  StringBuffer v(name.getUtf8());
  if (p && (v.containsChar('\r') || v.containsChar('\n'))) {
    m_log.logError("A file name may not contain CR, LF or NUL.");
    // Dropping the pointer sends a refused name down the same path as a missing part: nothing is
    // changed and the call returns false.
    p = nullptr;
  }
  if (p) {
    p->setFilename(v.getString(), m_log);
    p->noteEdited();
  }
  logSuccessFailure(p != nullptr);
  return p != nullptr;
}

void ClsEmail::DropRelatedItem(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DropRelatedItem");
  m_log.logDataInt("index", index);
  if (Email2* e = guard()) e->dropRelatedItem(index);
}

void ClsEmail::DropRelatedItems() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "DropRelatedItems");
  if (Email2* e = guard()) e->dropRelatedItems();
}

bool ClsEmail::SaveRelatedItem(int index, XString& directory) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SaveRelatedItem");
  MimeMessage2* p = relatedAt(index);
  bool ok = p != nullptr;
  StringBuffer dir(directory.getUtf8());
  dir.trimWhitespace();
  // A blank directory skips this step, and saveBytesAs then uses the bare file name, which means
  // the current directory.
  if (ok && dir.length() && !ensureDirectory(dir.getString(), m_log)) {
    m_log.logError("Directory does not exist and cannot be created.");
    m_log.logData("directory", dir.getString());
    ok = false;
  }
  // An empty body is a failure, so no file of zero length is written.
  if (ok && !p->getBodyBuffer().getSize()) {
    m_log.logError("The related item has no content.");
    ok = false;
  }
  if (ok) {
    // Each candidate name from the message gives way when nothing of it can
    // name a file inside the directory.
    StringBuffer shown, name, loc;
    Email2::getAttachmentFilename(*p, shown, m_log);
    p->contentType().m_name.copyTo(name);
    m_log.logData("filenameUtf8", shown.getString());
    p->header().getFieldValue("Content-Location", loc);
    loc.trimWhitespace();
    std::string leaf;
    // Order of preference: the attachment file name, the name from the Content-Type, then the
    // Content-Location. The loop stops at the first one that cleanSaveName accepts.
    const StringBuffer* candidates[] = {&shown, &name, &loc};
    for (const StringBuffer* c : candidates)
      if (cleanSaveName(c->getString(), c->length(), leaf)) break;
    // With no usable candidate, the item at index 3 is saved as "relatedItem3".
    if (leaf.empty()) leaf = "relatedItem" + std::to_string(index);
    if (leaf != shown.getString()) m_log.logData("modifiedFilename", leaf.c_str());
    // The overwrite setting decides what happens to an existing file. leaf is passed by reference
    // and may come back as a different, unique name. The false turns off the shortcut for a file
    // that already holds the same bytes.
    ok = saveBytesAs(dir.getString(), leaf, p->getBodyBuffer(), SaveMode::kBySetting, false,
                     "Failed to get temp filename for saving related item.");
    // The part takes the name really used on disk, which may differ from its old one. After a
    // failed save it keeps the old name.
    if (ok) p->setFilename(leaf.c_str(), m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

// ---- Attached messages and digests ----

bool ClsEmail::AttachMessage(DataBuffer& mime) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AttachMessage");
  Email2* e = guard();
  // The bytes are taken as a whole MIME message, and a null e ends the test before they are looked
  // at.
  bool ok = e && e->attachMessage(mime, m_log);
  logSuccessFailure(ok);
  return ok;
}

int ClsEmail::get_NumAttachedMessages() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "NumAttachedMessages");
  return m_email && m_email->isValid() ? m_email->getNumAttachedMessages(m_log) : 0;
}

// Wraps a message in a new object for GetAttachedMessage and GetDigest, and passes a null straight
// through. The new object shares m_sysCerts, so it works with the same certificates as its parent.
ClsEmail* ClsEmail::openInner(Email2* inner) {
  ClsEmail* out = inner ? createFromEmail2(inner) : nullptr;
  if (out) out->m_sysCerts = m_sysCerts;
  return out;
}

ClsEmail* ClsEmail::GetAttachedMessage(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAttachedMessage");
  Email2* e = guard();
  Email2* inner = e ? e->getAttachedMessage(index, m_sysCerts.get(), m_log) : nullptr;
  // Skipped when there is no usable message, since the index is not the cause then.
  if (e && !inner) {
    m_log.logError("Attached message index out of range.");
    m_log.logDataInt("index", index);
    // The count is wanted only as a number for the error, so whatever the counting logs is thrown
    // away.
    LogNull quiet;
    m_log.logDataInt("num_attached_msgs", e->getNumAttachedMessages(quiet));
  }
  ClsEmail* out = openInner(inner);
  logSuccessFailure(out != nullptr);
  return out;
}

bool ClsEmail::GetAttachedMessageAttr(int index, XString& field, XString& attr, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAttachedMessageAttr");
  Email2* e = guard();
  StringBuffer v;
  bool ok = e && e->getAttachedMessageAttr(index, field.getUtf8(), attr.getUtf8(), v, m_log);
  if (e && !ok) {
    m_log.logData("fieldName", field.getUtf8());
    m_log.logData("attrName", attr.getUtf8());
  }
  toX(v, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmail::GetAttachedMessageFilename(int index, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetAttachedMessageFilename");
  Email2* e = guard();
  StringBuffer v;
  // The same lookup as GetAttachedMessageAttr with field and attribute fixed; here a miss does not
  // log their names.
  bool ok = e && e->getAttachedMessageAttr(index, "Content-Disposition", "filename", v, m_log);
  toX(v, out);
  logSuccessFailure(ok);
  return ok;
}

void ClsEmail::RemoveAttachedMessage(int index) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveAttachedMessage");
  if (Email2* e = guard()) e->removeAttachedMessage(index);
  // Cleared even if nothing was removed, so attachment data cached before the call is not taken as
  // current afterwards.
  m_attachCacheValid = false;
}

void ClsEmail::RemoveAttachedMessages() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RemoveAttachedMessages");
  if (Email2* e = guard()) e->removeAllAttachedMessages();
  m_attachCacheValid = false;
}

int ClsEmail::get_NumDigests() {
  CritSecExitor lock(this);
  return m_email && m_email->isValid() ? m_email->getNumDigests() : 0;
}

ClsEmail* ClsEmail::GetDigest(int index) {
  // Indexes outside 0 to 10000 return null before the lock is taken and leave nothing in the log;
  // 10000 itself still goes on to the lookup.
  if (index < 0 || index > 10000) return nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetDigest");
  Email2* e = m_email && m_email->isValid() ? m_email.get() : nullptr;
  ClsEmail* out = openInner(e ? e->getDigest(index, m_sysCerts.get(), m_log) : nullptr);
  logSuccessFailure(out != nullptr);
  return out;
}

}  // namespace varnok
