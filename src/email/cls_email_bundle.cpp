/*
 * Keeps an ordered list of e-mail entries and lets callers add, find, sort, remove, save and load
 * them. An entry moves one way, from MIME text to a header-only object and then to a full object,
 * and once the full object exists the other forms are no longer consulted. Searches, removals and
 * sorts read fields through the header form, while GetEmail and the XML output force the full one.
 * The entries and the certificate store are shared state under the bundle's lock, which the held
 * e-mails join. The public operations take that lock themselves, whereas the append,
 * indexed-reference and filtered-load helpers expect the caller to hold it.
 */
#include "email/cls_email_bundle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>

#include "core/cls_task.h"
#include "core/crit_sec.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "data/cls_string_array.h"
#include "email/cls_email.h"
#include "email/email2.h"
#include "email/email_reads.h"
#include "email/expression.h"
#include "fileio/beside_file.h"
#include "fileio/buffer_files.h"
#include "mime/mime_message.h"
#include "text/date_parser.h"
#include "text/sys_time.h"

namespace varnok {

namespace {

// Drops the entry's own reference and clears the pointer, so a second call does nothing. An e-mail
// that a caller still holds lives on.
void release(ClsEmail*& e) {
  if (e) e->decRefCount();
  e = nullptr;
}

ClsEmail* ref(ClsEmail* e) {
  if (e) e->incRefCount();
  return e;
}

ClsEmail* emptyEmail() {
  return ClsEmail::createNewCls();
}

}  // namespace

// ---------------------------------------------------------------- container

_clsEmailContainer::~_clsEmailContainer() {
  empty();
}

void _clsEmailContainer::empty() {
  m_mime.reset();
  release(m_full);
  release(m_header);
  m_bcc.clear();
}

// Takes ownership of the text. Passing the buffer already held must return early, because empty()
// would free it before it was stored again. A null text leaves an entry that later yields an empty
// e-mail.
void _clsEmailContainer::setMimeText(StringBuffer* text) {
  if (text && text == m_mime.get()) return;
  empty();
  m_mime.reset(text);
}

// The caller's reference is used up on each path: kept by the entry, or dropped when the e-mail is
// already held or cannot join the lock.
bool _clsEmailContainer::setEmail(ClsEmail* email) {
  if (email && email == m_full) {
    email->decRefCount();  // the entry already holds one
    return true;
  }
  // Joining comes before empty(), so a refused e-mail leaves the entry's present content
  // untouched.
  if (email && !email->joinSharedLock(m_bundleLock)) {
    email->decRefCount();
    return false;
  }
  empty();
  m_full = email;
  return true;
}

ClsEmail* _clsEmailContainer::member(ClsEmail* fresh) {
  // A new e-mail stands for no other lock, and the bundle's is shared from its creation.
  if (fresh) (void)fresh->joinSharedLock(m_bundleLock);
  return fresh;
}

// Copies name and address pairs out of the e-mail, skipping recipients without an address. The
// strings are copies, so the source e-mail may go away afterwards.
void _clsEmailContainer::saveBccList(const Email2& email) {
  m_bcc.clear();
  for (const _vnEmailAddress& a : const_cast<Email2&>(email).bccList()) {
    if (a.m_address.length() == 0) continue;
    m_bcc.emplace_back(std::string(a.m_name.getString(), a.m_name.length()),
                       std::string(a.m_address.getString(), a.m_address.length()));
  }
}

// Puts the saved recipients back on an e-mail rebuilt from text. It has to run on each object
// built from m_mime, header-only ones included, or the Bcc recipients would be missing from it.
void _clsEmailContainer::applyBccList(ClsEmail* email) {
  Email2* e = email ? email->getEmail2() : nullptr;
  if (!e) return;
  LogNull quiet;
  for (const auto& [name, addr] : m_bcc)
    e->addRecipient(3, name.c_str(), addr.c_str(), quiet, true);
}

// Parses a copy of the text and falls back to an empty e-mail when parsing fails, so a damaged
// message still occupies its place in the bundle. Null comes back when even the empty object
// cannot be created.
ClsEmail* _clsEmailContainer::newFromText(const StringBuffer& text, const SysCertsPtr& certs,
                                          LogBase& log) {
  EmailCommonRef common;
  DataBuffer db;
  db.append(text.getString(), text.length());
  Email2* e = Email2::createFromMimeDb(db, common.get(), log, certs.get());
  ClsEmail* c = e ? ClsEmail::createFromEmail2(e) : nullptr;
  if (!c) {
    // Without a wrapper the parsed Email2 still belongs to this function. On success the ClsEmail
    // owns it and it must not be deleted here.
    delete e;
    c = emptyEmail();
  }
  return member(c);
}

// Answers from the full object, else builds it from the text, else makes an empty e-mail. The
// entry keeps one reference and the caller gets another, which the caller must release.
ClsEmail* _clsEmailContainer::getFromEmailContainer(const SysCertsPtr& certs, bool consume,
                                                    LogBase& log) {
  LogContextExitor ctx(log, "getFromEmailContainer");
  if (m_full && !m_full->isValidObject()) m_full = nullptr;
  if (m_full) return ref(m_full);
  if (m_mime) {
    m_full = newFromText(*m_mime, certs, log);
    if (!m_full) return nullptr;
    applyBccList(m_full);
    // The Bcc list may go only after applyBccList has copied it into the new object. With consume
    // set the full object becomes the sole form of the message, so edits made to it are what later
    // calls see.
    if (consume) {
      m_mime.reset();
      m_bcc.clear();
    }
    release(m_header);
    return ref(m_full);
  }
  m_full = member(emptyEmail());
  return ref(m_full);
}

// Where a MIME text's header block ends: at the earliest of the line-break patterns CRLF CRLF,
// CRLF CR CRLF, CRLF CR, LF CRLF and LF LF, or npos. One pass over the line ends up to the
// first match: each pattern holds an LF followed by LF or CR, and one starting at the CR before
// that LF comes first.
static size_t headerBlockEnd(std::string_view t) {
  const char* base = t.data();
  size_t n = t.size();
  for (size_t i = 0; i + 1 < n;) {
    // The search stops one byte short of the end, so an LF that is found has a following byte and
    // base[i + 1] stays in range.
    const void* lf = std::memchr(base + i, '\n', n - i - 1);
    if (!lf) break;
    i = static_cast<size_t>(static_cast<const char*>(lf) - base);
    char next = base[i + 1];
    if (next == '\n') return i;
    if (next == '\r') {
      // Starts the match at the CR, which covers CRLF CR with or without a further LF. For "A: b"
      // CR LF CR LF the LF is at 5, the next byte is CR and byte 4 is CR, so the result is 4, the
      // length of the header text.
      if (i > 0 && base[i - 1] == '\r') return i - 1;
      if (i + 2 < n && base[i + 2] == '\n') return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

bool _clsEmailContainer::headerMayHold(std::string_view token) const {
  // A held e-mail object, or Bcc recipients the text does not carry, are read as they are.
  if (m_full || !m_mime || !m_bcc.empty()) return true;
  std::string_view t(m_mime->getString(), m_mime->length());
  // When no blank line exists npos is cut down to the text size, so the whole text is searched as
  // header.
  std::string_view block = t.substr(0, std::min(headerBlockEnd(t), t.size()));
  // ISO-2022-JP text (7-bit with escapes) reads without its escape sequences.
  return block.find(token) != std::string_view::npos ||
         block.find("=?") != std::string_view::npos || block.find('\\') != std::string_view::npos ||
         block.find('\x1b') != std::string_view::npos;
}

// Returns a light object for reading fields. It keeps m_mime when a header object is built, since
// the full e-mail must still be made from that text later.
ClsEmail* _clsEmailContainer::getHeaderEmail(bool consume, LogBase& log) {
  if (m_full) return ref(m_full);
  if (m_header) return ref(m_header);
  if (!m_mime) {
    m_full = member(emptyEmail());
    return ref(m_full);
  }
  std::string_view t(m_mime->getString(), m_mime->length());
  size_t end = headerBlockEnd(t);
  SysCertsPtr own = std::make_shared<SystemCerts>();
  // Without a blank line the text is all header, so a separate header object would save nothing
  // and the result is stored as the full e-mail.
  if (end == std::string_view::npos) {
    m_full = newFromText(*m_mime, own, log);
    if (!m_full) return nullptr;
    applyBccList(m_full);
    if (consume) {
      m_mime.reset();
      m_bcc.clear();
    }
    return ref(m_full);
  }
  StringBuffer head;
  head.appendN(t.data(), static_cast<uint32_t>(end));
  // The cut at end removed the line breaks that close the header block, so a blank line is put
  // back for the parser.
  head.append("\r\n\r\n");
  m_header = newFromText(head, own, log);
  if (!m_header) return nullptr;
  applyBccList(m_header);
  return ref(m_header);
}

// ---------------------------------------------------------------- bundle

ClsEmailBundle::ClsEmailBundle() {
  m_classId = kClassId;
}

ClsEmailBundle::~ClsEmailBundle() = default;

// Returns null when memory runs out or the shared lock cannot be set up. Creating a bundle
// directly would skip the lock setup that its entries rely on.
ClsEmailBundle* ClsEmailBundle::createNewCls() {
  ClsEmailBundle* b = new (std::nothrow) ClsEmailBundle();
  // One lock for the bundle and every e-mail it holds: it hands them out as its own.
  if (b && !b->standForSharedLock()) {
    delete b;
    b = nullptr;
  }
  return b;
}

void ClsEmailBundle::resetContent() {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  m_entries.clear();
}

int ClsEmailBundle::get_MessageCount() {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  return numEntries();
}

// Takes no lock itself. The reference passes to the new entry, and if setEmail refuses, the
// unfinished entry is discarded and the list stays unchanged.
bool ClsEmailBundle::appendEmail(ClsEmail* email) {
  if (!email) return false;
  auto entry = std::make_unique<_clsEmailContainer>(*this);
  if (!entry->setEmail(email)) return false;
  m_entries.push_back(std::move(entry));
  return true;
}

bool ClsEmailBundle::appendMimeText(StringBuffer* text) {
  auto entry = std::make_unique<_clsEmailContainer>(*this);
  entry->setMimeText(text);
  m_entries.push_back(std::move(entry));
  return true;
}

// Works like GetEmail but leaves locking to the caller and reports a bad index to the given log.
// The caller owns the returned reference.
ClsEmail* ClsEmailBundle::getEmailReference(int index, LogBase& log) {
  if (index < 0 || index >= numEntries()) {
    log.logError("No email container at index.");
    log.logDataInt("index", index);
    return nullptr;
  }
  return m_entries[static_cast<size_t>(index)]->getFromEmailContainer(m_sysCerts, true, log);
}

// Stores a snapshot as MIME text, not the object, so later changes to the caller's e-mail do not
// reach the bundle. Both objects are locked while the text is made.
bool ClsEmailBundle::AddEmail(ClsEmail* email) {
  CritSecPairExitor lock(static_cast<ClsBase*>(this), static_cast<ClsBase*>(email));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "AddEmail");
  if (!email) {
    logSuccessFailure(false);
    return false;
  }
  Email2* e = email->getEmail2();
  if (!e || !e->isValid()) {
    m_log.logError("No internal email object");
    logSuccessFailure(false);
    return false;
  }
  StringBuffer* text = StringBuffer::createNewObject();
  if (!text) {
    m_log.logError("Out of memory.");
    logSuccessFailure(false);
    return false;
  }
  DataBuffer db;
  e->assembleMimeBody(db, false, m_log);
  text->appendN(db.getData(), db.getSize());
  auto entry = std::make_unique<_clsEmailContainer>(*this);
  entry->setMimeText(text);
  // Must follow setMimeText, which empties the entry and would wipe the saved recipients.
  entry->saveBccList(*e);
  m_entries.push_back(std::move(entry));
  logSuccessFailure(true);
  return true;
}

// The entry keeps the built object, so two calls with the same index give references to the same
// e-mail and changes made through one show in the other. A bad index returns null.
ClsEmail* ClsEmailBundle::GetEmail(int index) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "GetEmail");
  ClsEmail* e = nullptr;
  if (index >= 0 && index < numEntries())
    e = m_entries[static_cast<size_t>(index)]->getFromEmailContainer(m_sysCerts, true, m_log);
  logSuccessFailure(e != nullptr);
  return e;
}

// Returns the first entry whose field equals the value exactly, case included. Fields are compared
// on the header object and the full e-mail is built just for the match.
ClsEmail* ClsEmailBundle::FindByHeader(XString& name, XString& value) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "FindByHeader");
  std::string want(value.getUtf8());
  // A value of printable ASCII without white space lets the raw header blocks that cannot hold
  // it be passed over without reading their fields (folding happens only at white space).
  bool token = !want.empty() && std::all_of(want.begin(), want.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  for (auto& entry : m_entries) {
    // This is a shortcut that may let through entries that do not match, at the price of a parse.
    // It must not skip one that could match, which is why values with spaces or non-ASCII bytes
    // bypass it.
    if (token && !entry->headerMayHold(want)) continue;
    ClsEmail* h = entry->getHeaderEmail(true, m_log);
    if (!h) continue;
    std::string got = h->getEmail2() ? emailHeader(*h->getEmail2(), name.getUtf8()) : std::string();
    // The field value was copied into a string above, so the reference can be dropped before the
    // comparison.
    h->decRefCount();
    if (got != want) continue;
    ClsEmail* full = entry->getFromEmailContainer(m_sysCerts, true, m_log);
    if (!full) continue;
    logSuccessFailure(true);
    return full;
  }
  logSuccessFailure(false);
  return nullptr;
}

// E-mails without an X-UIDL field are left out, so positions in the array need not equal bundle
// indexes. An empty bundle gives an empty array, not null.
ClsStringArray* ClsEmailBundle::GetUidls() {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "GetUidls");
  ClsStringArray* arr = ClsStringArray::createNewCls();
  if (arr) {
    for (auto& entry : m_entries) {
      ClsEmail* h = entry->getHeaderEmail(true, m_log);
      if (!h) continue;
      std::string uidl = h->getEmail2() ? emailHeader(*h->getEmail2(), "X-UIDL") : std::string();
      h->decRefCount();
      if (!uidl.empty()) arr->appendUtf8N(uidl.data(), static_cast<uint32_t>(uidl.size()));
    }
  }
  logSuccessFailure(arr != nullptr);
  return arr;
}

// Writes from the last entry to the first, so three e-mails appear as 2, 1, 0. Each entry is
// turned into its full form on the way, which frees its MIME text.
void ClsEmailBundle::bundleXml(StringBuffer& out, LogBase& log) {
  log.logDataInt("numEmails", numEntries());
  out.append("<email_bundle>\n");
  for (int i = numEntries() - 1; i >= 0; --i) {
    ClsEmail* e = m_entries[static_cast<size_t>(i)]->getFromEmailContainer(m_sysCerts, true, log);
    Email2* e2 = e ? e->getEmail2() : nullptr;
    StringBuffer one;
    if (e2) e2->getXml(one, log);
    // Each e-mail's element without its XML declaration.
    const char* x = one.getString();
    if (one.beginsWith("<?xml")) {
      const char* endDecl = std::strstr(x, "?>");
      // A declaration with no closing mark moves x to the end of the string, so the e-mail counts
      // as failed instead of putting broken markup into the bundle.
      x = endDecl ? endDecl + 2 : x + one.length();
      while (*x == '\r' || *x == '\n') ++x;
    }
    // An e-mail that gives no XML is logged by index and skipped, and the remaining ones are still
    // written.
    if (!*x) {
      log.logDataInt("failedAt", i);
    } else {
      out.append(x);
      if (out.lastChar() != '\n') out.appendChar('\n');
    }
    if (e) e->decRefCount();
  }
  out.append("</email_bundle>\n");
}

bool ClsEmailBundle::getSerialized(XString& out) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogNull quiet;
  StringBuffer sb;
  bundleXml(sb, quiet);
  out.clear();
  out.appendSbUtf8(sb);
  return true;
}

bool ClsEmailBundle::GetXml(XString& out) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "GetXml");
  StringBuffer sb;
  bundleXml(sb, m_log);
  out.clear();
  out.appendSbUtf8(sb);
  logSuccessFailure(true);
  return true;
}

bool ClsEmailBundle::SaveXml(XString& path) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "SaveXml");
  StringBuffer sb;
  // The declaration is added here because bundleXml writes just the bundle element. GetXml and
  // getSerialized therefore return text without one.
  sb.append("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n");
  bundleXml(sb, m_log);
  // Written beside the target and renamed over it: a failed write leaves no
  // partial file.
  std::string target(path.getUtf8());
  bool ok = writeWholeFileBeside(target.c_str(), nullptr, 0, sb.getString(), sb.length(),
                                 BesideTarget::Mode::kReplace, &m_log);
  if (!ok) {
    m_log.logError("Failed to write XML file");
    m_log.logData("path", target.c_str());
  }
  logSuccessFailure(ok);
  return ok;
}

// Appends to the present entries without clearing them. A message that cannot be built or that
// fails the filter is skipped, and the result is false only when the XML itself cannot be read
// into a list.
bool ClsEmailBundle::loadXmlFiltered(const StringBuffer& xml, const char* filter, bool setDateNow,
                                     LogBase& log) {
  std::vector<MimeMessage2*> parts;
  if (!MimeMessage2::mimeListFromXml(xml, "mime_message", parts, false, log)) return false;
  std::unique_ptr<_vnExpression> expr;
  if (filter && *filter) {
    log.logData("filter", filter);
    expr = std::make_unique<_vnExpression>(filter);
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    // Ownership moves from the raw list to a smart pointer at once, so a skipped part is still
    // freed.
    std::unique_ptr<MimeMessage2> part(parts[i]);
    parts[i] = nullptr;
    EmailCommonRef common;
    std::unique_ptr<Email2> e(
        Email2::createFromMimeObject(std::move(part), common.get(), log, m_sysCerts.get()));
    if (!e) continue;
    if (expr && !expr->evaluate(e.get(), log)) continue;
    // Runs after the filter, so an expression that tests the date sees the one stored in the XML.
    if (setDateNow) e->setDateNow(log);
    ClsEmail* c = ClsEmail::createFromEmail2(e.get());
    if (!c) continue;
    // The e-mail is let go only once the wrapper exists. If creation failed, the smart pointer
    // would still delete it.
    e.release();
    appendEmail(c);
  }
  return true;
}

bool ClsEmailBundle::loadXmlFileFiltered(const char* path, const char* filter, bool setDateNow,
                                         LogBase& log) {
  StringBuffer text;
  XString p;
  p.setFromUtf8(path);
  if (!loadFromFile(text, p, &log)) return false;
  return loadXmlFiltered(text, filter, setDateNow, log);
}

bool ClsEmailBundle::LoadXml(XString& path) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "LoadXml");
  bool ok = loadXmlFileFiltered(path.getUtf8(), "", false, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsEmailBundle::LoadXmlString(XString& xml) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "LoadXmlString");
  StringBuffer sb;
  sb.append(xml.getUtf8());
  bool ok = loadXmlFiltered(sb, "", false, m_log);
  logSuccessFailure(ok);
  return ok;
}

// Matches by header value, not by object identity, since AddEmail stores a copy. At most one entry
// is removed, the first that matches.
bool ClsEmailBundle::RemoveEmail(ClsEmail* email) {
  if (!email) return false;
  ClsBase* self = this;
  CritSecPairExitor lock(self, static_cast<ClsBase*>(email));
  LogContextExitor ctx(self, "RemoveEmail");
  Email2* e = email->getEmail2();
  bool ok = false;
  for (const char* field : {"X-UIDL", "message-id"}) {
    std::string want = e ? emailHeader(*e, field) : std::string();
    if (want.empty()) continue;
    for (size_t i = 0; i < m_entries.size(); ++i) {
      ClsEmail* h = m_entries[i]->getHeaderEmail(true, m_log);
      if (!h) continue;
      std::string got = h->getEmail2() ? emailHeader(*h->getEmail2(), field) : std::string();
      h->decRefCount();
      if (got != want) continue;
      m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
      ok = true;
      break;
    }
    // The first field the e-mail has a value for decides. With an X-UIDL that no entry shares,
    // message-id is not tried and the result is false.
    break;
  }
  logSuccessFailure(ok);
  return ok;
}

// Entries after the removed one move down by one, so removing index 1 of four turns the old 2 and
// 3 into 1 and 2.
bool ClsEmailBundle::RemoveEmailByIndex(int index) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "RemoveEmailByIndex");
  bool ok = index >= 0 && index < numEntries();
  if (ok)
    m_entries.erase(m_entries.begin() + index);
  else
    m_log.logError("Email bundle index out of range.");
  logSuccessFailure(ok);
  return ok;
}

// Fetches the result before taking this bundle's lock. The class id passed to the task is what the
// downcast rests on, and this bundle's own entries are not changed.
ClsEmailBundle* ClsEmailBundle::LoadTaskResult(ClsTask* task) {
  ClsBase* r = task ? task->GetResultObject(kClassId) : nullptr;
  CritSecExitor lock(static_cast<ClsBase*>(this));
  LogContextExitor ctx(static_cast<ClsBase*>(this), "LoadTaskResult");
  logSuccessFailure(r != nullptr);
  return static_cast<ClsEmailBundle*>(r);
}

// ---------------------------------------------------------------- sorting

namespace {

// The sort key of an entry under a sort code (60..67).
struct Key {
  std::string text;
  int64_t time = 0;
};

// Gives the Date as seconds shifted to the machine's local zone, using the offset in force at that
// moment. In a zone two hours east, 1000 becomes 1000 + 7200 = 8200. A missing or unreadable date
// gives 0.
int64_t localSeconds(const Email2& e) {
  std::string date = emailHeader(e, "Date");
  if (date.empty()) return 0;
  VarnokSysTime t;
  LogNull quiet;
  if (!_vnDateParser::parseRfc822Date(date.c_str(), t, quiet)) return 0;
  int64_t utc = t.toUnixTime64();
  time_t tt = static_cast<time_t>(utc);
  struct tm local {};
  localtime_r(&tt, &local);
  return utc + local.tm_gmtoff;
}

// Fills the one member that compareKeys reads for this code: time for 61, text for the others. An
// unlisted code leaves the key empty, so such entries compare equal.
void keyOf(const Email2& e, int base, Key& k) {
  switch (base) {
    case 60:
      k.text = emailSubject(e);
      break;
    case 61:
      k.time = localSeconds(e);
      break;
    case 62:
      k.text = emailFromFull(e);
      break;
    case 63:
      k.text = emailFirstToFull(e);
      break;
  }
}

int compareKeys(int base, const Key& a, const Key& b) {
  if (base == 61) return a.time < b.time ? -1 : (a.time > b.time ? 1 : 0);
  // The comparison is by bytes, so "Zeta" comes before "alpha".
  int c = a.text.compare(b.text);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// The arguments point at array slots that hold entry pointers, hence the double indirection.
// Entries that cannot be read count as equal.
int ClsEmailBundle::qsortCompare(int code, const void* a, const void* b) {
  auto* ea = *static_cast<_clsEmailContainer* const*>(a);
  auto* eb = *static_cast<_clsEmailContainer* const*>(b);
  if (!ea || !eb) return 0;
  LogNull quiet;
  ClsEmail* ha = ea->getHeaderEmail(true, quiet);
  ClsEmail* hb = eb->getHeaderEmail(true, quiet);
  int r = 0;
  if (ha && hb && ha->getEmail2() && hb->getEmail2()) {
    int base = code >= 64 ? code - 4 : code;
    Key ka, kb;
    keyOf(*ha->getEmail2(), base, ka);
    keyOf(*hb->getEmail2(), base, kb);
    // Descending codes swap the operands: 65 becomes base 61 with the keys exchanged, so the later
    // date comes first.
    r = code >= 64 ? compareKeys(base, kb, ka) : compareKeys(base, ka, kb);
  }
  if (ha) ha->decRefCount();
  if (hb) hb->decRefCount();
  return r;
}

// Codes 64 and up mean descending order of the code four lower, so 67 sorts by the same key as 63.
// Entries with equal keys may change places, as std::sort is not stable.
void ClsEmailBundle::sortBy(int code) {
  CritSecExitor lock(static_cast<ClsBase*>(this));
  // Each key is read once; the sort is O(n log n) whatever the order.
  int base = code >= 64 ? code - 4 : code;
  bool descending = code >= 64;
  struct Item {
    Key key;
    std::unique_ptr<_clsEmailContainer> entry;
  };
  std::vector<Item> items;
  items.reserve(m_entries.size());
  LogNull quiet;
  for (auto& entry : m_entries) {
    Item it;
    ClsEmail* h = entry->getHeaderEmail(true, quiet);
    // An entry without a readable e-mail keeps the default key, empty text and time 0, and stays
    // in the bundle.
    if (h && h->getEmail2()) keyOf(*h->getEmail2(), base, it.key);
    if (h) h->decRefCount();
    it.entry = std::move(entry);
    items.push_back(std::move(it));
  }
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    int c = compareKeys(base, a.key, b.key);
    // Equal keys must give false in both directions, because std::sort requires a strict ordering.
    return descending ? c > 0 : c < 0;
  });
  // The slots hold null pointers after the moves above, so they are cleared before the sorted
  // entries go back in.
  m_entries.clear();
  for (Item& it : items) m_entries.push_back(std::move(it.entry));
}

void ClsEmailBundle::SortByDate(int ascending) {
  sortBy(ascending ? 61 : 65);
}
void ClsEmailBundle::SortByRecipient(int ascending) {
  sortBy(ascending ? 63 : 67);
}
void ClsEmailBundle::SortBySender(int ascending) {
  sortBy(ascending ? 62 : 66);
}
void ClsEmailBundle::SortBySubject(int ascending) {
  sortBy(ascending ? 60 : 64);
}

}  // namespace varnok
