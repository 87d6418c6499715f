// Imap queries: SEARCH, SORT, THREAD and the quota commands; IDLE and the
// new-mail check.
#include <strings.h>

#include "core/log_base.h"
#include "data/cls_json_object.h"
#include "imap/cls_imap_frame.h"
#include "imap/cls_message_set.h"
#include "text/charset_names.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Sends queries about the selected mailbox and the quotas, and turns the replies into message sets
// or JSON. A search passes through searchMessages, searchInner and prepareSearchCriteria, which
// picks the charset and converts the text; SORT and THREAD take their charset from the caller
// instead. IDLE spans several calls: IdleStart, then IdleCheck as often as wanted, then IdleDone,
// with m_imap.m_idling guarding the last two. CheckForNewEmail closes and reopens the mailbox,
// compares the old and new UIDNEXT and then uses the same search path.
bool allAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool inRange(uint32_t c, uint32_t a, uint32_t b) {
  return c >= a && c <= b;
}

// Windows-1252 characters that lie between 0x100 and 0x2ff. They are kept out of the ISO-8859-2
// group, or a French word with 0x153 (œ) would be taken for Central European text.
bool isCp1252Extra(uint32_t c) {
  return c == 0x152 || c == 0x153 || c == 0x160 || c == 0x161 || c == 0x178 || c == 0x192 ||
         c == 0x2c6 || c == 0x2dc;
}

// The charset chosen for the scripts of the text: the first group of the
// table that occurs decides.
void autoCharset(XString& text, int& codePage, const char*& name) {
  // The size is in bytes, hence the halving. Characters beyond 0xffff show up as surrogate pairs,
  // which match no group, so a text of emoji alone ends as UTF-8.
  const uint16_t* u = text.getUtf16();
  uint32_t n = text.getSizeUtf16() / 2;
  struct Group {
    int cp;
    const char* name;
    bool (*test)(uint32_t);
  };
  // The order is a priority. Japanese text mixes kana with ideographs that also fall in the BIG5
  // range, so SHIFT_JIS must come first: 0x65e5 followed by 0x306e gives SHIFT_JIS, while 0x65e5
  // alone gives BIG5.
  static const Group groups[] = {
      {28592, "ISO-8859-2",
       [](uint32_t c) { return inRange(c, 0x100, 0x2ff) && !isCp1252Extra(c); }},
      {28597, "ISO-8859-7", [](uint32_t c) { return inRange(c, 0x370, 0x3ff); }},
      {28598, "ISO-8859-8", [](uint32_t c) { return inRange(c, 0x590, 0x5ff); }},
      {28596, "ISO-8859-6", [](uint32_t c) { return inRange(c, 0x600, 0x6ff); }},
      {932, "SHIFT_JIS",
       [](uint32_t c) { return inRange(c, 0x2f00, 0x2fdf) || inRange(c, 0x3040, 0x30ff); }},
      {949, "KS_C_5601-1987",
       [](uint32_t c) { return inRange(c, 0xac00, 0xd7af) || inRange(c, 0x1100, 0x11ff); }},
      {950, "BIG5",
       [](uint32_t c) { return inRange(c, 0x3400, 0x4dbf) || inRange(c, 0x4e00, 0x9faf); }},
      {874, "WINDOWS-874", [](uint32_t c) { return inRange(c, 0xe00, 0xe7f); }},
      {28595, "ISO-8859-5", [](uint32_t c) { return inRange(c, 0x400, 0x4ff); }},
      {28591, "ISO-8859-1",
       [](uint32_t c) {
         // The range from 0x2013 covers dashes and curly quotes, which occur in many languages. As
         // this group is last, they decide only when no other script was found.
         return inRange(c, 0x80, 0xff) || isCp1252Extra(c) || c == 0x2122 ||
                inRange(c, 0x2013, 0x203a);
       }},
  };
  // The groups form the outer loop so that table order decides; with the loops swapped, the first
  // matching character of the text would decide instead.
  for (const Group& g : groups) {
    for (uint32_t i = 0; i < n; ++i) {
      if (g.test(u[i])) {
        codePage = g.cp;
        name = g.name;
        return;
      }
    }
  }
  codePage = 65001;
  name = "UTF-8";
}

}  // namespace

// Fills bytes with the criteria as they go to the server and charset with the name to announce. An
// empty charset means plain ASCII that needs no announcement.
void ClsImap::prepareSearchCriteria(const std::string& criteria, std::string& bytes,
                                    std::string& charset, LogBase& log) {
  bytes.clear();
  charset.clear();
  if (allAscii(criteria)) {
    bytes = criteria;
    return;
  }
  XString text;
  text.setFromUtf8N(criteria.data(), static_cast<uint32_t>(criteria.size()));
  int cp = 65001;
  if (strcasecmp(m_searchCharset.c_str(), "UTF-8") == 0) {
    charset = m_searchCharset;
  } else if (m_searchCharset == "AUTO") {
    const char* name = "UTF-8";
    autoCharset(text, cp, name);
    charset = name;
  } else {
    charset = m_searchCharset;
    cp = charsetToCodePageStr(m_searchCharset.c_str());
    if (cp <= 0) cp = 65001;
  }
  log.logData("searchCharset", charset.c_str());
  // 65001 is the code page of UTF-8, which the criteria already use, so no conversion is needed.
  if (cp == 65001) {
    bytes = criteria;
    return;
  }
  DataBuffer out;
  if (!text.getConvertedCp(cp, out)) {
    bytes = criteria;
    return;
  }
  bytes.assign(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

bool ClsImap::searchInner(bool uid, const std::string& criteria, std::vector<uint32_t>& numbers,
                          SocketParams& sp, LogBase& log) {
  if (!ensureSelected(log)) return false;
  std::string bytes, charset;
  prepareSearchCriteria(criteria, bytes, charset, log);
  ImapResultSet set;
  bool ok = m_imap.searchSortThread(uid, "SEARCH", charset, std::string(), bytes, set, sp, log);
  // Stored before ok is tested, so the caller can read what the server said after a failure too.
  setLastResponseLines(set.lines);
  if (!ok) return false;
  if (!set.getSearchNumbers(numbers)) {
    log.logError("A SEARCH result is not an unsigned 32-bit number.");
    return false;
  }
  // The status is consulted only when no numbers came back, to tell a search without matches from
  // one the server refused.
  if (numbers.empty() && !set.isOK(true, log)) return false;
  return true;
}

// Null means the search failed, while a search without matches gives an empty set. The uid flag is
// stored with the numbers so that later commands address them correctly.
ClsMessageSet* ClsImap::searchMessages(const std::string& criteria, bool uid, SocketParams& sp,
                                       LogBase& log) {
  log.logData("criteria", criteria.c_str());
  // The criteria may hold non-ASCII text, so they are also logged in quoted-printable form, which
  // shows the exact bytes.
  logDataQP(log, "criteriaUtf8QP", criteria.c_str());
  log.logData("connectedTo", m_connectedToHost.c_str());
  log.logData("selectedMailbox", m_selectedMailbox.c_str());
  log.logDataInt("bUid", uid ? 1 : 0);
  std::vector<uint32_t> numbers;
  if (!searchInner(uid, criteria, numbers, sp, log)) return nullptr;
  log.logDataInt("numMessages", static_cast<int>(numbers.size()));
  ClsMessageSet* set = ClsMessageSet::createNewCls();
  if (set) set->setIds(numbers, uid);
  return set;
}

ClsMessageSet* ClsImap::Search(XString& criteria, bool uid, ProgressEvent* pev) {
  Frame f(*this, "Search", pev);
  if (!ensureSelected(m_log)) return nullptr;
  m_log.logDataInt("ReadTimeout", get_ReadTimeout());
  m_log.logDataUint32("readTimeoutMs", m_imap.m_readTimeoutMs);
  ClsMessageSet* set = searchMessages(criteria.getUtf8(), uid, f.sp, m_log);
  logSuccessFailure(set != nullptr);
  return set;
}

ClsMessageSet* ClsImap::Sort(XString& sortCriteria, XString& charset, XString& criteria, bool uid,
                             ProgressEvent* pev) {
  Frame f(*this, "Sort", pev);
  if (!ensureSelected(m_log)) return nullptr;
  m_log.logDataInt("ReadTimeout", get_ReadTimeout());
  m_log.logDataUint32("readTimeoutMs", m_imap.m_readTimeoutMs);
  StringBuffer sc(sortCriteria.getUtf8());
  // Parentheses are dropped so the caller may write "(REVERSE DATE)" or "REVERSE DATE"; both end
  // up as the second form.
  sc.removeChar('(');
  sc.removeChar(')');
  sc.trimWhitespace();
  ImapResultSet set;
  set.setCommand("SORT");
  // The charset is the caller's; m_searchCharset plays no part in SORT or THREAD.
  bool ok = m_imap.searchSortThread(uid, "SORT", charset.getUtf8(), sc.getString(),
                                    criteria.getUtf8(), set, f.sp, m_log);
  setLastResponseLines(set.lines);
  ClsMessageSet* result = nullptr;
  if (ok) {
    std::vector<uint32_t> numbers;
    if (!set.getSearchNumbers(numbers)) {
      m_log.logError("A SORT result is not an unsigned 32-bit number.");
    } else {
      // A sort without matches still yields an object, an empty set, so null is left to mean
      // failure.
      result = ClsMessageSet::createNewCls();
      if (result) result->setIds(numbers, uid);
    }
  }
  logSuccessFailure(result != nullptr);
  return result;
}

ClsJsonObject* ClsImap::ThreadCmd(XString& algorithm, XString& charset, XString& criteria, bool uid,
                                  ProgressEvent* pev) {
  Frame f(*this, "ThreadCmd", pev);
  if (!ensureSelected(m_log)) return nullptr;
  m_log.logDataInt("ReadTimeout", get_ReadTimeout());
  m_log.logDataUint32("readTimeoutMs", m_imap.m_readTimeoutMs);
  ImapResultSet set;
  bool ok = m_imap.searchSortThread(uid, "THREAD", charset.getUtf8(), algorithm.getUtf8(),
                                    criteria.getUtf8(), set, f.sp, m_log);
  setLastResponseLines(set.lines);
  if (!ok) {
    logSuccessFailure(false);
    return nullptr;
  }
  if (!set.isOK(true, m_log)) {
    m_log.logData("threadResponse", m_lastResponse.c_str());
    explainInvalidState(m_log);
    logSuccessFailure(false);
    return nullptr;
  }
  // Stays in place when the reply holds no THREAD line, so an OK without threads becomes an empty
  // array and not an error.
  std::string json = "{\"threads\":[]}";
  for (const std::string& e : set.lines) {
    // An empty result has no space after the word, so the form that ends the line directly is
    // accepted too. Only the first THREAD line is converted.
    if (e.compare(0, 9, "* THREAD ") != 0 && e.compare(0, 10, "* THREAD\r\n") != 0) continue;
    std::string reason;
    if (!imapThreadToJson(e, json, reason)) {
      m_log.logError(reason.c_str());
      logSuccessFailure(false);
      return nullptr;
    }
    break;
  }
  if (m_log.verbose()) m_log.logData("sbJson", json.c_str());
  ClsJsonObject* obj = ClsJsonObject::createNewCls();
  if (obj && !obj->loadJson(json.data(), static_cast<uint32_t>(json.size()))) {
    // The object was created here, so it must be released here when its JSON does not load.
    obj->decRefCount();
    obj = nullptr;
  }
  logSuccessFailure(obj != nullptr);
  return obj;
}

bool ClsImap::GetQuotaRoot(XString& mailbox, XString& out, ProgressEvent* pev) {
  Frame f(*this, "GetQuotaRoot", pev);
  out.clear();
  if (m_log.verbose()) m_log.logDataX("mailboxName", mailbox);
  std::string enc = mailbox.getUtf8();
  ImapCommandParts cmd;
  // The command word goes in with its trailing space, and appendString adds the mailbox as the
  // argument after it.
  cmd.tail() = "GETQUOTAROOT ";
  if (!encodeMailboxName(enc, m_log) || !cmd.appendString(enc)) {
    m_log.logError("The mailbox name contains CR, LF or a zero byte.");
    logSuccessFailure(false);
    return false;
  }
  ImapResultSet set;
  bool ok = m_imap.sendCommand("GETQUOTAROOT", cmd, set, f.sp, m_log);
  setLastResponseLines(set.lines);
  if (ok) {
    std::string json;
    imapQuotaJson(set.lines, json);
    if (m_log.verbose()) m_log.logData("jsonReturnValue", json.c_str());
    // out was cleared at the start and is filled only here, so it stays empty after a failure.
    out.setFromUtf8(json.c_str());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::GetQuota(XString& root, XString& out, ProgressEvent* pev) {
  Frame f(*this, "GetQuota", pev);
  out.clear();
  if (m_log.verbose()) m_log.logDataX("quotaRoot", root);
  ImapCommandParts cmd;
  cmd.tail() = "GETQUOTA ";
  // A line break inside the argument would end the command early and leave the rest to be read as
  // another command, so such a root is refused before anything is sent.
  if (!cmd.appendString(root.getUtf8())) {
    m_log.logError("The quota root contains CR, LF or a zero byte.");
    logSuccessFailure(false);
    return false;
  }
  ImapResultSet set;
  bool ok = m_imap.sendCommand("GETQUOTA", cmd, set, f.sp, m_log);
  setLastResponseLines(set.lines);
  if (ok) {
    std::string json;
    imapQuotaJson(set.lines, json);
    if (m_log.verbose()) m_log.logData("jsonReturnValue", json.c_str());
    out.setFromUtf8(json.c_str());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::SetQuota(XString& root, XString& resource, int64_t limit, ProgressEvent* pev) {
  Frame f(*this, "SetQuota", pev);
  if (m_log.verbose()) {
    m_log.logDataX("quotaRoot", root);
    m_log.logDataX("resource", resource);
    m_log.logDataInt64("quota", limit);
  }
  std::string res = resource.getUtf8();
  // The resource name is written into the list without quotes, so a space or parenthesis in it
  // would change the structure of the command.
  if (!imapIsAtom(res)) {
    m_log.logError("The quota resource name is not an IMAP atom.");
    logSuccessFailure(false);
    return false;
  }
  // Checked as a signed 64-bit value, so negative and oversized limits are refused instead of
  // wrapping.
  if (limit < 0 || limit > 0xffffffffLL) {
    m_log.logError("The quota limit must be a number from 0 to 4294967295.");
    logSuccessFailure(false);
    return false;
  }
  ImapCommandParts cmd;
  cmd.tail() = "SETQUOTA ";
  if (!cmd.appendString(root.getUtf8())) {
    m_log.logError("The quota root contains CR, LF or a zero byte.");
    logSuccessFailure(false);
    return false;
  }
  // Appended after the root, as SETQUOTA expects. Resource STORAGE with limit 512 adds " (STORAGE
  // 512)".
  cmd.tail() += " (" + res + " " + std::to_string(limit) + ")";
  ImapResultSet set;
  bool ok = m_imap.sendCommand("SETQUOTA", cmd, set, f.sp, m_log);
  setLastResponseLines(set.lines);
  if (ok && !set.isOK(true, m_log)) {
    m_log.logError("Response did not indicate success.");
    ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- IDLE

bool ClsImap::IdleStart(ProgressEvent* pev) {
  Frame f(*this, "IdleStart", pev);
  if (!ensureSelected(m_log)) return false;
  ImapResultSet set;
  // The server answers IDLE with a continuation and sends the final status only after DONE. That
  // is why the status is not tested here but in IdleDone.
  bool ok = m_imap.sendSimpleCommand("IDLE", set, f.sp, m_log);
  setLastResponseLines(set.lines);
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::IdleCheck(int timeoutMs, XString& out, ProgressEvent* pev) {
  Frame f(*this, "IdleCheck", pev);
  out.clear();
  if (!ensureSelected(m_log)) return false;
  // Outside IDLE the server sends no stream of updates to wait for, so the call is refused before
  // it touches the connection.
  if (!m_imap.m_idling) {
    m_log.logError("Not in the IDLE state. Make sure the call to IdleStart succeeded.");
    logSuccessFailure(false);
    return false;
  }
  std::string xml;
  bool ok = m_imap.idleCheck(timeoutMs, xml, f.sp, m_log);
  // Handed over before ok is reported, so a failed check still returns the text idleCheck
  // produced.
  out.setFromUtf8N(xml.data(), static_cast<uint32_t>(xml.size()));
  logSuccessFailure(ok);
  return ok;
}

bool ClsImap::IdleDone(ProgressEvent* pev) {
  Frame f(*this, "IdleDone", pev);
  if (!ensureSelected(m_log)) return false;
  if (!m_imap.m_idling) {
    m_log.logError("Not in the IDLE state. Make sure the call to IdleStart succeeded.");
    logSuccessFailure(false);
    return false;
  }
  ImapResultSet set;
  // DONE ends the wait, and the status that now arrives completes the earlier IDLE command.
  bool ok = m_imap.sendSimpleCommand("DONE", set, f.sp, m_log);
  setLastResponseLines(set.lines);
  if (ok && !set.isOK(true, m_log)) {
    m_log.logData("imapIdleDoneResponse", m_lastResponse.c_str());
    explainInvalidState(m_log);
    ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

// Finds new messages by reopening the mailbox, because the server states UIDNEXT when a mailbox is
// opened. Null means failure; no new mail gives an empty set. After a failed close or reselect,
// the caller should select the mailbox again.
ClsMessageSet* ClsImap::CheckForNewEmail(ProgressEvent* pev) {
  Frame f(*this, "CheckForNewEmail", pev);
  if (!ensureSelected(m_log)) return nullptr;
  LogContextExitor ctx(m_log, "checkForNewEmail");
  // This value and the mailbox name must be copied before closeMailbox, which clears both members.
  // The examine flag keeps a read-only mailbox read-only when it is reopened.
  uint32_t before = m_uidNext;
  bool examine = m_lastSelectExamine;
  m_log.logDataUint32("currentUidNext", before);
  std::string mailbox = m_selectedMailbox;
  m_log.logInfo("Closing the currently selected mailbox...");
  if (!closeMailbox(f.sp, m_log)) {
    logSuccessFailure(false);
    return nullptr;
  }
  m_log.logInfo("Re-selecting the mailbox to get an updated UIDNEXT...");
  bool selected;
  {
    LogContextExitor sctx(m_log, "selectOrExamineMailbox");
    selected = selectOrExamineMailbox(mailbox, examine, f.sp, m_log);
  }
  if (!selected) {
    logSuccessFailure(false);
    return nullptr;
  }
  m_log.logDataUint32("newUidNext", m_uidNext);
  // An unchanged UIDNEXT means nothing has arrived. Zero means the earlier value was unknown, so
  // two zeros must not count as equal.
  if (before != 0 && before == m_uidNext) {
    m_log.logInfo("No new messages.");
    ClsMessageSet* empty = ClsMessageSet::createNewCls();
    logSuccessFailure(empty != nullptr);
    return empty;
  }
  // With an earlier UIDNEXT of 120 the search is "UID 120:*". Without one, the server's own RECENT
  // mark is the fallback.
  std::string criteria = before ? "UID " + std::to_string(before) + ":*" : "RECENT";
  ClsMessageSet* set;
  {
    LogContextExitor sctx(m_log, "search2");
    set = searchMessages(criteria, true, f.sp, m_log);
  }
  // "UID n:*" also matches the highest UID below n when none is newer.
  if (set && before) {
    // With 120 as the earlier value and 118 as the highest UID left, the server returns 118; it is
    // dropped here and the caller gets an empty set.
    std::vector<uint32_t> ids = set->ids(), kept;
    for (uint32_t id : ids)
      if (id >= before) kept.push_back(id);
    set->setIds(kept, true);
  }
  logSuccessFailure(set != nullptr);
  return set;
}

}  // namespace varnok
