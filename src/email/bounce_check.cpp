/*
 * Sorts an email into a numbered bounce type (0 for none) and works out which address the bounce,
 * auto-reply or challenge is about. checkEmailInner calls prepare to load the subject, sender and
 * bounce text into members, then classifyBounce to try its stages in a fixed order until one
 * returns nonzero, and last cleans or fills in m_address. Several stages share checkEmailBody,
 * whose verdict and address are kept for the rest of that email. Phrase lists are compiled once
 * into two matchers, and scan results for m_data and m_subject are kept until marked stale, so
 * m_data has to be replaced through setData during an examination.
 */
#include "email/bounce_check.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/log_base.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "core/text_search.h"
#include "email/email2.h"
#include "email/email_reads.h"
#include "mime/email_address.h"
#include "mime/mime_header.h"
#include "mime/mime_message.h"

namespace varnok {

namespace {

constexpr size_t npos = std::string_view::npos;
// How far past a lead-in phrase a recipient address is looked for: an
// address is far shorter, and the bound keeps each entry's read constant.
constexpr size_t kCandidateWindow = 4096;

bool has(std::string_view text, std::string_view pat) {
  return findBytes(text, pat, Fold::None) != npos;
}
bool hasNoCase(std::string_view text, std::string_view pat) {
  return findBytes(text, pat, Fold::Latin1) != npos;
}
// The size test comes first, so a pattern longer than the text fails before any bytes are
// compared. The pattern is copied to a std::string because a string_view need not end in a null
// byte.
bool beginsNoCase(std::string_view text, std::string_view pat) {
  return text.size() >= pat.size() &&
         strNEqualsNoCase(text.data(), std::string(pat).c_str(), static_cast<uint32_t>(pat.size()));
}
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && beginsNoCase(a, b);
}
bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Text made up only of whitespace gives an empty string, since a runs up to b and the second loop
// then has nothing to do.
std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && isWs(s[a])) ++a;
  while (b > a && isWs(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

// Works in one pass from left to right and does not search the replacement text again, so a
// replacement that contains the pattern cannot loop.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t i = 0;
  while (true) {
    size_t at = s.find(from, i);
    if (at == std::string::npos) break;
    out.append(s, i, at - i);
    out.append(to);
    i = at + from.size();
  }
  // A match moves i forward by at least from.size(), which is nonzero here, so i == 0 means
  // nothing matched and s is left as it was.
  if (i == 0) return;
  out.append(s, i, std::string::npos);
  s.swap(out);
}

void removeFirst(std::string& s, std::string_view pat) {
  size_t at = s.find(pat);
  if (at != std::string::npos) s.erase(at, pat.size());
}

// strchr also finds the terminator of set, so null bytes in s are dropped along with the listed
// characters.
void removeChars(std::string& s, const char* set) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (!std::strchr(set, c)) out.push_back(c);
  s.swap(out);
}

// The phrase lists searched ignoring case, in one automaton; and the
// case-sensitive texts (the auto-reply body list, the lead-in phrases and
// conditions) in another.
struct LeadIn {
  // Text that must occur in the bounce data, in exact case, before this entry is considered. Empty
  // means the entry is unconditional.
  std::string condition;
  std::string phrase;
  // When set, the phrase is looked for only behind the first occurrence of the condition, not
  // anywhere in the data.
  bool afterCondition = false;
  int condExact = -1;  // pattern indexes
  int phraseExact = -1;
  int phraseFolded = -1;
};

// A pattern's index in `folded` or `exact` is also its index in the positions that the matching
// automaton reports. The vectors may therefore not be reordered or shortened once the indexes have
// been handed out.
struct PhraseIndex {
  std::vector<std::string> folded;
  std::vector<std::string> exact;
  // Per list: the indexes of its entries in `folded` (or `exact` for the
  // case-sensitive auto-reply body list).
  std::vector<std::vector<int>> lists;
  std::vector<LeadIn> leadIns;
  std::unique_ptr<MultiPatternMatcher> foldedMatcher;
  std::unique_ptr<MultiPatternMatcher> exactMatcher;

  PhraseIndex() {
    lists.resize(static_cast<size_t>(BounceList::Count));
    for (int l = 0; l < static_cast<int>(BounceList::Count); ++l) {
      BounceList id = static_cast<BounceList>(l);
      // Subject and sender patterns are tested as prefixes or wildcards by their own stages, and
      // lead-ins are split up below. Their rows in `lists` stay empty, so matchPhraseList finds
      // nothing for these three lists.
      if (id == BounceList::Subject || id == BounceList::Sender ||
          id == BounceList::RecipientLeadIn)
        continue;
      for (const std::string& e : bounceList(id)) {
        std::vector<std::string>& into = id == BounceList::AutoReplyBody ? exact : folded;
        lists[static_cast<size_t>(l)].push_back(static_cast<int>(into.size()));
        into.push_back(e);
      }
    }
    for (const std::string& e : bounceList(BounceList::RecipientLeadIn)) {
      LeadIn li;
      std::string_view v(e);
      // An entry has the form "phrase", "[cond]phrase" or "[[cond]phrase". For example "[abc]to"
      // gives condition "abc" and phrase "to", and "[[abc]to" gives the same two with
      // afterCondition set. An entry with an opening bracket but no closing one is taken whole as
      // the phrase.
      if (v.rfind("[", 0) == 0 && v.find(']') != npos) {
        li.afterCondition = v.rfind("[[", 0) == 0;
        size_t open = li.afterCondition ? 2 : 1;
        size_t close = v.find(']', open);
        li.condition = std::string(v.substr(open, close - open));
        li.phrase = std::string(v.substr(close + 1));
      } else {
        li.phrase = e;
      }
      // Without a condition condExact stays -1, which leadInSearch reads as "no condition to
      // test".
      if (!li.condition.empty()) {
        li.condExact = static_cast<int>(exact.size());
        exact.push_back(li.condition);
      }
      // The phrase goes into both automata because leadInSearch asks two things of it: whether it
      // occurs in exact case, and where it first occurs in any case.
      li.phraseExact = static_cast<int>(exact.size());
      exact.push_back(li.phrase);
      li.phraseFolded = static_cast<int>(folded.size());
      folded.push_back(li.phrase);
      leadIns.push_back(std::move(li));
    }
    // The views are taken only after both vectors are complete, since a later push_back could move
    // the strings they point into.
    std::vector<std::string_view> fv(folded.begin(), folded.end());
    std::vector<std::string_view> ev(exact.begin(), exact.end());
    foldedMatcher = std::make_unique<MultiPatternMatcher>(fv, true);
    exactMatcher = std::make_unique<MultiPatternMatcher>(ev, false);
  }
};

// Built on the first call and shared read-only from then on. Initialization of a function-local
// static is guarded by the language, so concurrent first calls build it once.
const PhraseIndex& phraseIndex() {
  static const PhraseIndex index;
  return index;
}

// The last-resort rules: field (1 subject, 2 bounce data, 3 From name, 4
// From), match kind (1 begins with, 2 begins with ignoring case, 3
// contains, 4 contains ignoring case), pattern and type.
struct Rule {
  int field;
  int kind;
  const char* pattern;
  int type;
};
// Row order is priority, because matchRuleTable stops at the first hit. If no earlier row matches,
// a subject holding both "Autoreply" and "Blocked" gets type 6, as the "Autoreply" row stands
// first. The row with field 0 ends the loop and must stay last.
const Rule kRules[] = {
    {1, 1, "NDN:", 1},
    {1, 2, "Non-Delivery", 1},
    {1, 4, "Delivery Failure", 1},
    {2, 4, "account is no longer accessed", 1},
    {2, 4, "undeliverable to the following", 1},
    {2, 4, "message did not reach", 1},
    {2, 4, "no longer works at", 1},
    {2, 4, "out of office", 6},
    {3, 4, "Automated", 6},
    {4, 4, "doNotReply", 6},
    {1, 4, "Thank you for contacting", 6},
    {1, 4, "Autoreply", 6},
    {1, 2, "Microsoft Forefront Server", 5},
    {1, 4, "Blocked", 5},
    {4, 4, "Mailer-Daemon@", 1},
    {4, 4, "Postmaster@", 1},
    {4, 4, "majordomo@", 1},
    {4, 4, "antispam", 1},
    {0, 0, nullptr, 0},
};

// The label only goes to the log, where it tells apart the places that yield the same type. The
// address is not touched, so a caller that knows one stores it in m_address itself.
int decide(LogBase& log, const char* label, int type) {
  std::string line = std::string("Bounce type ") + label;
  log.logInfo(line.c_str());
  return type;
}

}  // namespace

// One text's scan: the first position of every pattern of each automaton.
struct BounceCheck::Scan {
  // Identifies the scanned string by its address, not its content. When that string is given new
  // content, the two done flags have to be cleared or the old positions would be served again.
  const std::string* text = nullptr;
  uint64_t generation = 0;
  bool foldedDone = false, exactDone = false;
  // Indexed by pattern number, with npos for a pattern that does not occur. Valid only while the
  // matching done flag is set.
  std::vector<size_t> folded, exact;
};

// scanFor allocates these objects with new, and this is where they are released.
BounceCheck::~BounceCheck() {
  for (Scan* s : m_scans) delete s;
}

const char* bounceTypeName(int type) {
  // The position in this array is the type number, 0 to 15, so a new type is added at the end
  // together with the upper bound in the return below.
  static const char* const names[] = {"Not a bounce.",
                                      "Hard bounce",
                                      "Soft bounce",
                                      "General bounce, email address not available",
                                      "General bounce, email address is available",
                                      "Sender blocked",
                                      "Auto-reply or out-of-office",
                                      "Transient status message",
                                      "Subscribe request",
                                      "Unsubscribe request",
                                      "Virus notification",
                                      "Suspected bounce.",
                                      "Challenge/response",
                                      "Address change notification",
                                      "DSN relay success notification",
                                      "Abuse/fraud feedback report"};
  return type >= 0 && type <= 15 ? names[type] : "Undefined";
}

namespace {

void scanFolded(const std::string& text, std::vector<size_t>& out) {
  phraseIndex().foldedMatcher->firstPositions(text.data(), text.size(), out);
}
void scanExact(const std::string& text, std::vector<size_t>& out) {
  phraseIndex().exactMatcher->firstPositions(text.data(), text.size(), out);
}

}  // namespace

// Replaces the bounce text and marks its stored scans stale in one step. m_data keeps its address,
// so scanFor could not notice the change by itself.
void BounceCheck::setData(std::string text) {
  m_data = std::move(text);
  for (Scan* s : m_scans)
    if (s->text == &m_data) s->foldedDone = s->exactDone = false;
}

// Returns either `local` or a stored vector, so the caller has to keep `local` alive as long as it
// uses the result. A stored result is refilled by the next scan after setData.
const std::vector<size_t>& BounceCheck::scanFor(const std::string& text, bool exact,
                                                std::vector<size_t>& local) {
  // Scans are kept only for the two texts that live through an examination
  // (the bounce data, rescanned after each assignment, and the subject);
  // other texts are scanned where they are asked.
  if (&text != &m_data && &text != &m_subject) {
    if (exact)
      scanExact(text, local);
    else
      scanFolded(text, local);
    return local;
  }
  Scan* scan = nullptr;
  for (Scan* s : m_scans)
    if (s->text == &text) scan = s;
  if (!scan) {
    // Each Scan is its own heap object, so growth of m_scans does not move the vectors that
    // earlier callers still refer to.
    scan = new Scan;
    scan->text = &text;
    m_scans.push_back(scan);
  }
  // The two automata run separately and only on demand: a text asked about with ignored case alone
  // is not scanned for the exact patterns.
  if (exact && !scan->exactDone) {
    scanExact(text, scan->exact);
    scan->exactDone = true;
  }
  if (!exact && !scan->foldedDone) {
    scanFolded(text, scan->folded);
    scan->foldedDone = true;
  }
  return exact ? scan->exact : scan->folded;
}

// Reports the first entry in list order, not the one that comes first in the text. When nothing
// matches, `matched` is left as it was.
bool BounceCheck::matchPhraseList(const std::string& text, BounceList list, std::string& matched) {
  const PhraseIndex& pi = phraseIndex();
  bool exactList = list == BounceList::AutoReplyBody;
  std::vector<size_t> local;
  const std::vector<size_t>* pos = &scanFor(text, exactList, local);
  const std::vector<int>& entries = pi.lists[static_cast<size_t>(list)];
  const std::vector<std::string>& patterns = exactList ? pi.exact : pi.folded;
  for (int idx : entries) {
    if ((*pos)[static_cast<size_t>(idx)] != npos) {
      matched = patterns[static_cast<size_t>(idx)];
      return true;
    }
  }
  return false;
}

bool BounceCheck::matches(const std::string& text, BounceList list, LogBase& log, bool logMatch) {
  std::string matched;
  if (!matchPhraseList(text, list, matched)) return false;
  if (logMatch) log.logData("matchedIndicator", matched.c_str());
  return true;
}

// ---------------------------------------------------------------- preparation

void BounceCheck::collectBounceData(Email2& e, LogBase& log) {
  std::string data;
  MimeMessage2& root = e.root();
  const MimeMessage2* first = root.getNumParts() ? root.getPart(0) : &root;
  data = partBodyText(first);
  const MimeMessage2* second = root.getNumParts() > 1 ? root.getPart(1) : nullptr;
  if (root.getContentType().equalsNoCase("multipart/report")) {
    std::string b = partBodyText(second);
    // A second part identical to the first is not added again, and the line break keeps the last
    // word of one from joining the first of the other.
    if (second && !b.empty() && b != data) data += "\r\n" + b;
  } else if (root.isMultipartMixed() && second) {
    const CompactText& t = second->getContentType();
    std::string b = partBodyText(second);
    bool rfc822 = t.containsNoCase("rfc822");
    if ((rfc822 || t.equals("text/plain")) && !b.empty()) {
      // Phrases cannot be found in base64 text, so an embedded message that declares this encoding
      // is represented by the email's plain-text body instead of its own raw text.
      if (rfc822 && hasNoCase(b, "Content-Transfer-Encoding: base64")) {
        data += emailPlainTextBody(e);
        log.logDataUint32("newBounceDataSize5", static_cast<uint32_t>(data.size()));
      } else if (b != data) {
        data += "\r\n" + b;
        log.logDataUint32("newBounceDataSize1", static_cast<uint32_t>(data.size()));
      }
    }
  }
  if (data.empty()) {
    data = partBodyText(root.findPartByContentType("message/delivery-status", nullptr));
    log.logDataUint32("newBounceDataSize2", static_cast<uint32_t>(data.size()));
  }
  if (data.empty()) {
    data = emailPlainTextBody(e);
    log.logDataUint32("newBounceDataSize3", static_cast<uint32_t>(data.size()));
  }
  setData(std::move(data));
}

void BounceCheck::prepare(Email2& e, LogBase& log) {
  std::string subject = emailSubject(e);
  // Each tag is removed once, wherever it stands, and the rest is trimmed afterwards, because many
  // subject checks look at the start. "SPAM-LOW: NDN: x" becomes "NDN: x", which the "NDN:" prefix
  // rule can then match.
  removeFirst(subject, "Possible Spam :");
  removeFirst(subject, "SPAM-LOW:");
  removeFirst(subject, "SPAM >");
  m_subject = trim(subject);
  m_fromAddr = emailFromAddress(e);
  m_fromName = emailFromName(e);
  m_address.clear();
  // Drops the body verdict of the previous email; otherwise checkEmailBody would return that one
  // for this email.
  m_bodyChecked = false;
  collectBounceData(e, log);
  MimeMessage2& root = e.root();
  m_isReport = root.getContentType().equalsNoCase("multipart/report");
  // A report wrapped as the first part of a mixed message is treated as a report too. This flag,
  // not the root content type, steers the stages.
  if (!m_isReport && root.isMultipartMixed() && root.getNumParts() > 0 &&
      root.getPart(0)->getContentType().equalsNoCase("multipart/report")) {
    log.logInfo("Found multipart/mixed --> multipart/report");
    m_isReport = true;
  }
  log.logData("subject", m_subject.c_str());
  log.logData("fromAddr", m_fromAddr.c_str());
  log.logData("fromName", m_fromName.c_str());
}

// An invalid email returns 0 with both outputs empty. Otherwise `address` and `data` are filled
// whatever the type, so a result of 0 can still come with bounce text.
int BounceCheck::checkEmailInner(Email2& e, std::string& address, std::string& data, LogBase& log) {
  address.clear();
  data.clear();
  if (!e.isValid()) return 0;
  prepare(e, log);
  int type;
  {
    LogContextExitor ctx(log, "checkEmailInner");
    type = classifyBounce(e, log);
    log.logDataInt("bounceType", type);
  }
  // Clean the address.
  std::string& a = m_address;
  if (a.size() > 300 && has(a, "vFileStorage")) a.clear();
  if (!a.empty() && a[0] == '<') removeChars(a, "<>");
  // These are the UTF-7 forms of '@' and '_'. For example "a+AEA-b+AF8-c" becomes "a@b_c". The
  // leading '@' is dropped only afterwards, so that one which appears through this decoding goes
  // too.
  replaceAll(a, "+AEA-", "@");
  replaceAll(a, "+AF8-", "_");
  if (!a.empty() && a[0] == '@') a.erase(0, 1);
  // Several verdicts come without an address. For a report, the first To mailbox in the returned
  // headers names the recipient the original mail was sent to. X-Env-Sender is the next choice,
  // and the From address comes last and only for types 6 and 2.
  if (type != 0 && a.empty()) {
    MimeMessage2& root = e.root();
    if (root.getContentType().equalsNoCase("multipart/report")) {
      for (int i = 0; i < root.getNumParts(); ++i) {
        MimeMessage2* p = root.getPart(i);
        if (!p->getContentType().containsNoCase("text/rfc822-headers")) continue;
        MimeHeader h;
        std::string body = partBodyText(p);
        LogNull quiet;
        h.loadMimeHeaderText(body.c_str(), "\r\n\r\n", quiet);
        // The returned header's To is an address list: its first mailbox, as
        // every other address field is read.
        StringBuffer to;
        h.getFieldValue("To", to);
        std::vector<_vnEmailAddress> list;
        _vnEmailAddress::parseEmailAddressList(std::string_view(to.getString(), to.length()),
                                               list, 0, quiet);
        if (!list.empty()) a.assign(list[0].m_address.getString(), list[0].m_address.length());
        // Only the first headers part counts, even when it yields no address.
        break;
      }
    }
    if (a.empty()) a = emailHeader(e, "X-Env-Sender");
  }
  if (type == 6 && a.empty()) {
    log.logInfo("Using FROM address for out-of-office/auto-reply.");
    a = m_fromAddr;
  } else if (type == 2 && a.empty()) {
    log.logInfo("Using FROM address for soft bounce.");
    a = m_fromAddr;
  } else if (type == 11) {
    // This header turns a merely suspected bounce into an auto-reply, and its value replaces an
    // address found earlier.
    std::string v = emailHeader(e, "X-Autoreply-From");
    if (!v.empty()) {
      a = v;
      type = 6;
      log.logInfo("Bounce type: 6.482");
    }
  }
  if (type == 0 &&
      (has(m_data, "I am out of the office") || has(m_data, "I will be out of the office"))) {
    type = 6;
    log.logInfo("Bounce type: 6.481");
    a += m_fromAddr;
    if (a.empty()) {
      log.logInfo("Using FROM address for out-of-office/auto-reply.");
      a = m_fromAddr;
    }
  }
  address = a;
  data.swap(m_data);
  // The swap has just emptied m_data, and prepare assigns m_subject directly without going through
  // setData. Clearing the flags for both texts here keeps the next email from being judged by this
  // one's positions.
  for (Scan* s : m_scans) s->foldedDone = s->exactDone = false;
  return type;
}

// ---------------------------------------------------------------- the stages

int BounceCheck::classifyBounce(Email2& e, LogBase& log) {
  int t;
  {
    LogContextExitor ctx(log, "checkAVGMAIL");
    if ((t = checkAVGMAIL(e, log)) != 0) return t;
  }
  {
    LogContextExitor ctx(log, "checkSpecialCases1");
    if ((t = checkSpecialCases1(e, log)) != 0) return t;
  }
  if (m_isReport) {
    LogContextExitor ctx(log, "checkMultipartReport");
    if ((t = checkMultipartReport(e, log)) != 0) return t;
  }
  {
    LogContextExitor ctx(log, "checkSpecialSubjects");
    if ((t = checkSpecialSubjects(e, log)) != 0) return t;
  }
  {
    LogContextExitor ctx(log, "checkSubjectList");
    if ((t = checkSubjectList(e, log)) != 0) return t;
  }
  {
    LogContextExitor ctx(log, "checkFromAddrList");
    if ((t = checkFromAddrList(e, log)) != 0) return t;
  }
  {
    LogContextExitor ctx(log, "checkSpecialCases2");
    if ((t = checkSpecialCases2(e, log)) != 0) return t;
  }
  // A report that no stage could place is still taken as a failure: soft if the text speaks of a
  // full mailbox or a connection problem, hard otherwise. checkSpecialCases3 is thus reached only
  // by mail that is not a report.
  if (m_isReport) {
    if (matches(m_data, BounceList::MailboxFull, log) ||
        matches(m_data, BounceList::ConnectionFailure, log))
      return decide(log, "2.6", 2);
    return decide(log, "1.8", 1);
  }
  LogContextExitor ctx(log, "checkSpecialCases3");
  return checkSpecialCases3(e, log);
}

int BounceCheck::checkAVGMAIL(Email2& e, LogBase& log) {
  MimeMessage2& root = e.root();
  if (!root.isMultipartMixed() || !has(emailHeaderRaw(e, "content-type"), "AVGMAIL")) return 0;
  if (root.getNumParts() == 0 || !root.getPart(0)->getContentType().equals("multipart/report"))
    return 0;
  int t = checkMultipartReport(e, log);
  // Falls back to a hard bounce, so once both tests above pass, this stage settles the result and
  // checkMultipartReport does not run a second time.
  return t ? t : decide(log, "1.AVG", 1);
}

int BounceCheck::checkSpecialCases1(Email2& e, LogBase& log) {
  const BounceProviders& prov = bounceProviders();
  if (emailHasHeaderMatching(e, "X-Autoreply", "yes", true) ||
      hasNoCase(m_fromName, "Autoresponder")) {
    m_address = m_fromAddr;
    return decide(log, "6.15", 6);
  }
  if (!prov.webmailMailerDaemon.empty() && equalsNoCase(m_fromAddr, prov.webmailMailerDaemon)) {
    // The text behind the last colon is taken as a mailbox name. Data ending in "failed:\r\n
    // joe\r\n" gives "joe", to which the configured domain is added. If it holds a space or line
    // break, or has 50 or more characters, it is not a name and the checks below go on.
    size_t colon = m_data.rfind(':');
    if (colon == std::string::npos) {
      log.logInfo("No colon found.");
      log.logData("sbBounceData", m_data.c_str());
    } else {
      std::string t = trim(std::string_view(m_data).substr(colon + 1));
      if (t.find(' ') == std::string::npos && t.find('\n') == std::string::npos && t.size() < 50) {
        m_address = t + "@" + prov.webmailMailDomain;
        if (matches(m_data, BounceList::SenderBlocked, log)) return decide(log, "5.AOL", 5);
        return decide(log, "1.AOL", 1);
      }
      log.logInfo("No email address found in AOL bounce.");
      log.logData("sb", t.c_str());
    }
  }
  // The empty test matters: with no label configured the pattern would be just "@", which occurs
  // in ordinary sender addresses.
  if (!prov.challengeServiceLabel.empty() &&
      hasNoCase(m_fromAddr, "@" + prov.challengeServiceLabel)) {
    // The display name carries an address here, and it is preferred to the From address, which
    // belongs to the service.
    if (m_fromName.find('@') != std::string::npos) {
      m_address = m_fromName;
      return decide(log, "12.6", 12);
    }
    if (!prov.challengeServiceNoReply.empty() &&
        hasNoCase(emailHeader(e, "Errors-to"), prov.challengeServiceNoReply)) {
      if (has(m_subject, "(verification)")) return decide(log, "12.8", 12);
      return decide(log, "6.1", 6);
    }
  }
  bool challenge =
      has(m_fromName, "Bluebottle Verification System") || has(m_fromName, "Challenge Response") ||
      has(m_data, "protected by Bluebottle") || has(m_data, "one-time request to confirm") ||
      has(m_data, "To authenticate your email, go to") || has(m_data, "MailInBlack") ||
      (has(m_data, "antispam") && has(m_data, "captcha.jsp")) ||
      has(m_subject, "My spam filter requires") || has(m_fromAddr, "rfxnoreply");
  if (challenge) {
    if (m_address.empty()) m_address = m_fromAddr;
    return decide(log, "12.11", 12);
  }
  // No address is stored. checkEmailInner supplies one, ending with the From address for type 6.
  if (equalsNoCase(m_subject, "Out of office") || hasNoCase(m_fromName, "Auto-reply") ||
      has(m_data, "We will get back to you within"))
    return decide(log, "6.13", 6);
  return 0;
}

int BounceCheck::checkMultipartReport(Email2& e, LogBase& log) {
  log.logInfo("This is a multipart/report email.");
  {
    LogContextExitor ctx(log, "checkFeedbackReport");
    StringBuffer fb;
    e.getDeliveryStatusInfo("Feedback-Type", fb, log);
    // A feedback type settles the matter before delivery fields are read. Values other than virus,
    // abuse and fraud count as a transient status message.
    if (fb.length()) {
      int t;
      if (fb.equalsNoCase("virus"))
        t = decide(log, "10.3", 10);
      else if (fb.equalsNoCase("abuse") || fb.equalsNoCase("fraud"))
        t = decide(log, "15.1", 15);
      else
        t = decide(log, "7.11", 7);
      log.logDataInt("feedbackReportBounceType2", t);
      return t;
    }
  }
  log.logInfo("Getting multipart/report info (2)");
  log.logInfo("Filling sbBounceData with multipart/report info..");
  // getMultipartReportInfo
  StringBuffer disposition, action, diag, recip;
  e.getDeliveryStatusInfo("Disposition", disposition, log);
  e.getDeliveryStatusInfo("Action", action, log);
  e.getDeliveryStatusInfo("Diagnostic-Code", diag, log);
  std::string plain = emailPlainTextBody(e);
  e.getDeliveryStatusInfo("Original-recipient", recip, log);
  // Original-recipient is preferred. Final-Recipient is passed over when the text says the address
  // was generated from another one, since it would then not be the address originally written to.
  if (recip.length() == 0 && !has(plain, "(generated from"))
    e.getDeliveryStatusInfo("Final-Recipient", recip, log);
  if (recip.length() == 0) e.getDeliveryStatusInfo("Original-Rcpt-To", recip, log);
  std::string r(recip.getString(), recip.length());
  if (!r.empty()) log.logData("OriginalRecipient", r.c_str());
  // The fields carry an address type in front: "rfc822; a@b" loses "rfc822;" and the trim below
  // then removes the blank, leaving "a@b".
  removeFirst(r, "RFC822;");
  removeFirst(r, "rfc822;");
  removeFirst(r, "LOCAL;");
  removeFirst(r, "local;");
  r = trim(r);
  if (has(r, "vFileStorage")) r.clear();
  // Stored before any verdict, so the returns below all carry it. If this stage returns 0 the
  // address stays, until checkEmailBody is run by a later stage and clears it.
  m_address = r;
  StringBuffer statusSb;
  e.getDeliveryStatusText(statusSb, log);
  std::string status(statusSb.getString(), statusSb.length());
  std::string diagText(diag.getString(), diag.length());

  // These text checks precede the Action field on purpose of rank: a full mailbox reported with
  // Action "failed" comes out as soft bounce 2, not hard bounce 1.
  if (matches(status, BounceList::SenderBlocked, log)) return decide(log, "5.1a", 5);
  if (matches(diagText, BounceList::MailboxFull, log) ||
      matches(diagText, BounceList::TemporaryFailure, log)) {
    // Makes the status text the bounce data that checkEmailInner hands back. Here and below,
    // setData is followed by a nonzero return, so no later stage sees the exchanged text.
    setData(status);
    return decide(log, "2.4", 2);
  }
  if (matches(plain, BounceList::MailboxFull, log)) {
    setData(plain);
    return decide(log, "2.41", 2);
  }
  log.logDataSb("reportAction", action);
  log.logDataSb("reportDisposition", disposition);
  if (action.equalsNoCase("delayed") || action.equalsNoCase("relayed") ||
      action.equalsNoCase("delivered")) {
    setData(status);
    return decide(log, "7.6a", 7);
  }
  if (action.equalsNoCase("failed")) {
    setData(status);
    return decide(log, "1.mri", 1);
  }
  // Tests only the end, because the field puts the action modes first, as in
  // "manual-action/MDN-sent-manually; displayed".
  if (disposition.endsWith("displayed")) {
    setData(status);
    return decide(log, "14.3b", 14);
  }
  return 0;
}

int BounceCheck::checkSpecialSubjects(Email2& e, LogBase& log) {
  const std::string& s = m_subject;
  auto nextWord = [](std::string_view v) {
    size_t a = 0;
    while (a < v.size() && (v[a] == ' ' || v[a] == '\t')) ++a;
    size_t b = a;
    while (b < v.size() && v[b] != ' ' && v[b] != '\t') ++b;
    return std::string(v.substr(a, b - a));
  };
  if (s.rfind("Returned mail: User unknown:", 0) == 0 && s.find('<') != std::string::npos) {
    std::string a = s.substr(s.find('<'));
    removeChars(a, "<>");
    m_address = trim(a);
    return decide(log, "1.1", 1);
  }
  if (s.rfind("Delivery failure (", 0) == 0) {
    // The offset equals the length of the prefix just tested, 18 characters. "Delivery failure
    // (a@b)" leaves "a@b)", and removing the parenthesis gives "a@b".
    std::string a = s.substr(18);
    removeChars(a, ")");
    m_address = trim(a);
    return decide(log, "1.2", 1);
  }
  if (s.rfind("Unable to deliver to ", 0) == 0) {
    std::string w = nextWord(std::string_view(s).substr(21));
    // A word without '@' is not stored, but the subject alone is enough for a hard bounce.
    if (w.find('@') != std::string::npos) m_address = w;
    return decide(log, "1.3", 1);
  }
  if (s.rfind("DELIVERY FAILURE: User ", 0) == 0) {
    size_t open = s.find('(', 23);
    if (open != std::string::npos) {
      // "DELIVERY FAILURE: User joe (a@b) not listed" gives the word "a@b)", which is stored as
      // "a@b". Without parentheses, or without '@' in that word, the type is still 1 but no
      // address is set.
      std::string w = nextWord(std::string_view(s).substr(open + 1));
      if (w.find('@') != std::string::npos) {
        removeChars(w, "()");
        m_address = trim(w);
      }
    }
    return decide(log, "1.4", 1);
  }
  // The subject alone does not decide here: if the header gives no recipient, the later checks and
  // stages get their turn.
  if (s == "Invalid E-Mail Address") {
    std::string a = emailHeader(e, "original-recipient");
    replaceAll(a, "rfc822;", "");
    a = trim(a);
    if (!a.empty()) {
      m_address = a;
      return decide(log, "1.5", 1);
    }
  }
  if (hasNoCase(s, "confirmation") && !emailHeader(e, "X-WhiteList-Confirmation").empty()) {
    m_address = m_fromAddr;
    return decide(log, "12.1", 12);
  }
  return 0;
}

int BounceCheck::checkSubjectList(Email2& e, LogBase& log) {
  // A forwarded bounce quotes the wording of a bounce without being one, so the list is not
  // applied to it.
  if (beginsNoCase(m_subject, "Fwd:")) return 0;
  int matched = 0;
  for (const std::string& pat : bounceList(BounceList::Subject)) {
    bool hit = pat.find('*') != std::string::npos
                   ? wildcardMatch(m_subject.c_str(), pat.c_str(), false)
                   : beginsNoCase(m_subject, pat);
    if (!hit) continue;
    ++matched;
    log.logData("SubjectMatch", pat.c_str());
    // A subject match is only a hint, and the body supplies the type. For mail that is not a
    // report checkEmailBody returns at least 11, so the first match ends the loop; for a report it
    // can return 0 and the search goes on.
    int t = checkEmailBody(e, log);
    if (t != 0) {
      log.logInfo("Bounce type determined after checking email body.");
      log.logDataInt("bType", t);
      return t;
    }
  }
  log.logDataInt("numSubjectsMatched", matched);
  return 0;
}

int BounceCheck::checkFromAddrList(Email2& e, LogBase& log) {
  log.logInfo("Checking fromAddr...");
  for (const std::string& pat : bounceList(BounceList::Sender)) {
    // A sender pattern without '*' is a case-sensitive prefix, unlike subject patterns, where case
    // is ignored.
    bool hit = pat.find('*') != std::string::npos
                   ? wildcardMatch(m_fromAddr.c_str(), pat.c_str(), false)
                   : m_fromAddr.rfind(pat, 0) == 0;
    if (!hit) continue;
    // Invoices sent from a postmaster address are ordinary mail, so this sender match is not
    // followed up.
    if (hasNoCase(m_fromAddr, "postmaster") && hasNoCase(m_subject, "invoice")) continue;
    log.logData("FromMatch", pat.c_str());
    int t = checkEmailBody(e, log);
    if (t != 0 && !(t == 11 && m_isReport)) {
      log.logInfo("Bounce type determined after checking email body..");
      log.logDataInt("bType", t);
      return t;
    }
  }
  return 0;
}

int BounceCheck::checkSpecialCases2(Email2& e, LogBase& log) {
  log.logInfo("Checking specific headers...");
  if (!emailHeader(e, "X-ChoiceMail-Registration-Request").empty()) {
    // A do-not-reply address is of no use as a result, so it is left out and checkEmailInner looks
    // for another source.
    m_address = hasNoCase(m_fromAddr, "donotreply") ? std::string() : m_fromAddr;
    return decide(log, "12.2", 12);
  }
  if (hasNoCase(emailHeader(e, "Reply-To"), "webmaster-confirm")) {
    // Called only for the address it leaves in m_address; the header has already settled the type.
    checkEmailBody(e, log);
    return decide(log, "12.3", 12);
  }
  if (!emailHeader(e, "X-DSNContext").empty()) {
    int t = checkEmailBody(e, log);
    if (t) return t;
  }
  if (equalsNoCase(emailHeader(e, "delivered-to"), "autoresponder")) {
    m_address = m_fromAddr;
    return decide(log, "6.2", 6);
  }
  std::string primary = emailPrimaryBody(e);
  if (hasNoCase(primary, "this is an auto response") ||
      hasNoCase(primary, "This is an automatic reply"))
    return decide(log, "6.3", 6);
  // Without a configured host this check is left out, so an empty setting cannot act as a search
  // text.
  const std::string& host = bounceProviders().challengeServiceHost;
  if (!host.empty() && hasNoCase(primary, host)) {
    if (m_address.empty()) m_address = emailFirstToAddress(e);
    return decide(log, "12.12", 12);
  }
  return 0;
}

// Last chance for mail that is not a report and that nothing has placed yet. It relies mostly on
// headers, and a 0 from here means the stages found no bounce.
int BounceCheck::checkSpecialCases3(Email2& e, LogBase& log) {
  if (!emailHeader(e, "X-Apple-Unsubscribe").empty()) {
    m_address = m_fromAddr;
    return decide(log, "9.01", 9);
  }
  if (!emailHeader(e, "Auto-Submitted").empty()) {
    m_address = m_fromAddr;
    return decide(log, "6.4", 6);
  }
  if (emailHeader(e, "Precedence") == "auto_reply") {
    m_address = m_fromAddr;
    // The same header value is used by challenge systems, so this phrase in the body is what
    // separates type 12 from type 6.
    if (has(m_data, "one-time inconvenience")) return decide(log, "12.9", 12);
    return decide(log, "6.5", 6);
  }
  if (hasNoCase(emailHeader(e, "Reply-To"), "challengereply")) {
    m_address = m_fromAddr;
    return decide(log, "6.6", 6);
  }
  if (hasNoCase(m_fromAddr, "autoresponder")) return decide(log, "6.7", 6);
  return 0;
}

// ---------------------------------------------------------------- body check

bool BounceCheck::CheckingForAutoReply(Email2& e, const std::string& text, LogBase& log) {
  LogContextExitor ctx(log, "CheckingForAutoReply");
  // This list is compared in exact case, while the subject and sender tests below, apart from the
  // two configured responders, ignore case.
  if (matches(text, BounceList::AutoReplyBody, log, false)) {
    log.logInfo("Found auto-reply indicator in body.");
    return true;
  }
  const BounceProviders& prov = bounceProviders();
  // The empty tests keep a missing setting from equalling a missing From address.
  if ((!prov.autoResponder1.empty() && m_fromAddr == prov.autoResponder1) ||
      (!prov.autoResponder2.empty() && m_fromAddr == prov.autoResponder2) ||
      hasNoCase(m_fromAddr, "listserv@")) {
    log.logInfo("Found auto-reply indicator (1)");
    return true;
  }
  if (hasNoCase(m_fromName, "auto response")) {
    log.logInfo("Found auto-reply indicator (2)");
    return true;
  }
  // A local string, so scanFor scans it on each call instead of using the stored scan of
  // m_subject.
  std::string subject = trim(emailSubject(e));
  if (hasNoCase(subject, "Auto reply")) {
    log.logInfo("Found auto-reply indicator (3)");
    return true;
  }
  if (hasNoCase(m_fromAddr, "postmaster") && hasNoCase(subject, "Email changed")) {
    log.logInfo("Found auto-reply indicator (4)");
    return true;
  }
  if (!beginsNoCase(subject, "Fwd:") &&
      matches(subject, BounceList::AutoReplySubject, log, false)) {
    log.logInfo("Found auto-reply indicator in subject.");
    return true;
  }
  return false;
}

// Several stages ask for the body check, and one run serves them all. That holds because m_data
// does not change between them: checkMultipartReport replaces it only on paths that end the
// classification.
int BounceCheck::checkEmailBody(Email2& e, LogBase& log) {
  if (!m_bodyChecked) {
    m_bodyType = checkEmailBodyUncached(e, log);
    m_bodyAddress = m_address;
    m_bodyChecked = true;
  } else {
    // Other stages may have changed m_address since, so the address that belongs to the stored
    // verdict is put back with it.
    m_address = m_bodyAddress;
  }
  return m_bodyType;
}

namespace {

// The recipient address after a lead-in phrase (see checkEmailBody).
std::string readCandidate(std::string_view data, size_t pos) {
  // pos may not lie beyond the end of data, or substr throws. The end of a phrase match meets
  // this, even when the phrase closes the text; the window is then empty and so is the result.
  std::string_view w = data.substr(pos, kCandidateWindow);
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < w.size() && blank(w[i])) ++i;
  // Passes over a quoted display name: in "\"Joe Doe\" <a@b>" reading resumes at "<a@b>". A quote
  // that is not closed within the window uses it up, and no address results.
  if (i < w.size() && w[i] == '"') {
    size_t q = w.find('"', i + 1);
    i = q == npos ? w.size() : q + 1;
    while (i < w.size() && blank(w[i])) ++i;
  }
  if (i < w.size() && w[i] == '*') {
    ++i;
    while (i < w.size() && blank(w[i])) ++i;
  }
  size_t start = i;
  while (i < w.size() && !blank(w[i])) ++i;
  std::string c(w.substr(start, i - start));
  // A bracketed text whose first word has no '@' is read on across spaces, up to the closing
  // bracket, a tab or the end of the line.
  if (c.find('@') == std::string::npos && !c.empty() && c[0] == '<') {
    size_t k = i;
    while (k < w.size() && w[k] != '>' && w[k] != '\r' && w[k] != '\n' && w[k] != '\t') ++k;
    c.append(w.substr(i, k - i));
  }
  replaceAll(c, "[AT]", "@");
  replaceAll(c, "[DOT]", ".");
  // The first word was a name, not an address. In "Joe Doe <a@b>" the text behind '<' is taken
  // instead, up to the next blank, and the '>' goes below. A bracket on a later line does not
  // count.
  if (c.find('@') == std::string::npos) {
    size_t eol = w.find('\n', start);
    size_t lt = w.find('<', start);
    if (lt != npos && (eol == npos || lt < eol)) {
      size_t k = lt + 1;
      while (k < w.size() && !blank(w[k])) ++k;
      c = std::string(w.substr(lt + 1, k - lt - 1));
    }
  }
  if (!c.empty() && c[0] == '<') {
    // Mail converted from HTML may repeat the address as a link: "<a@b<mailto:a@b>>" is cut to
    // "<a@b". The search starts at 1, so the opening bracket itself is not the cut.
    size_t m = c.find("<mailto", 1);
    if (m != std::string::npos) c.resize(m);
  }
  if (!c.empty() && c[0] == '\'') c.erase(0, 1);
  if (!c.empty() && c.back() == '\'') c.pop_back();
  removeChars(c, "<>`;\":()[]");
  // Whatever follows a slash is dropped, and then the full stops that end a sentence: "a@b."
  // becomes "a@b".
  size_t slash = c.find('/');
  if (slash != std::string::npos) c.resize(slash);
  while (!c.empty() && c.back() == '.') c.pop_back();
  replaceAll(c, "+AEA-", "@");
  replaceAll(c, "+AF8-", "_");
  c = trim(c);
  // An empty result tells leadInSearch that the phrase was there but no address followed it.
  if (c.find('@') == std::string::npos) c.clear();
  return c;
}

}  // namespace

// Walks the lead-in entries in list order and reads the address behind each phrase found. An entry
// decides when a general verdict applies or when a usable address follows; otherwise the next is
// tried. 0 means that none did, and m_address is then empty.
int BounceCheck::leadInSearch(Email2& e, LogBase& log) {
  const PhraseIndex& pi = phraseIndex();
  std::vector<size_t> unused;
  const std::vector<size_t> exact = scanFor(m_data, true, unused);
  const std::vector<size_t> folded = scanFor(m_data, false, unused);
  // The tests of step 5 do not depend on the entry: they are decided once.
  int fixedVerdict = -1;
  for (const LeadIn& li : pi.leadIns) {
    size_t from = 0;
    if (li.condExact >= 0) {
      size_t cp = exact[static_cast<size_t>(li.condExact)];
      if (cp == npos) continue;
      // The condition is not empty, so this is greater than 0, and from == 0 below reliably means
      // "search the whole text".
      if (li.afterCondition) from = cp + li.condition.size();
    }
    // The phrase must occur somewhere in exact case, yet the position used is its first occurrence
    // in any case. With phrase "To:" and data "to: a@b To: c@d", the address read is "a@b".
    if (exact[static_cast<size_t>(li.phraseExact)] == npos) continue;
    size_t at;
    if (from == 0) {
      at = folded[static_cast<size_t>(li.phraseFolded)];
    } else {
      size_t rel = findBytes(m_data.data() + from, m_data.size() - from, li.phrase.data(),
                             li.phrase.size(), Fold::Latin1);
      // rel counts from the start of the shortened text: with from = 40 and rel = 5 the phrase
      // begins at 45.
      at = rel == npos ? npos : from + rel;
    }
    if (at == npos) continue;
    std::string cand = readCandidate(m_data, at + li.phrase.size());
    if (hasNoCase(cand, "postmaster")) {
      log.logInfo("Postmaster is not the original recipient..");
      continue;
    }
    m_address = cand;
    if (fixedVerdict < 0) {
      fixedVerdict = 0;
      if (matches(m_data, BounceList::Virus, log))
        fixedVerdict = decide(log, "10.1", 10);
      else if (matches(m_data, BounceList::SenderBlocked, log))
        fixedVerdict = decide(log, "5.3", 5);
      else if (matches(m_data, BounceList::MailboxFull, log) ||
               matches(m_data, BounceList::TemporaryFailure, log))
        fixedVerdict = decide(log, "2.3", 2);
      else if (matches(m_subject, BounceList::Virus, log))
        fixedVerdict = decide(log, "10.1.1", 10);
      else if (CheckingForAutoReply(e, m_data, log))
        fixedVerdict =
            has(m_subject, "Please confirm") ? decide(log, "12.10", 12) : decide(log, "6.8", 6);
    }
    // Returned even when the candidate is empty, since these texts settle the type without an
    // address. The tests below do need one, so an entry with an empty candidate is given up there.
    if (fixedVerdict > 0) return fixedVerdict;
    if (cand.empty()) continue;
    if (matches(m_data, BounceList::ConnectionFailure, log) ||
        hasNoCase(m_data, "Temporary local problem") || hasNoCase(m_data, "please try later") ||
        hasNoCase(m_data, "451 Temporary") || hasNoCase(m_data, "Status: 4.4.1"))
      return decide(log, "2.1", 2);
    if (matches(m_data, BounceList::Delay, log)) return decide(log, "7.2", 7);
    if (matches(m_data, BounceList::Challenge, log)) return decide(log, "12.4", 12);
    // A lead-in phrase with an address behind it, and no sign of a temporary cause, counts as a
    // hard bounce.
    return decide(log, "1.10", 1);
  }
  return 0;
}

// Applies the body checks in order of rank; the first that matches decides. An address behind a
// lead-in phrase comes first, then the phrase lists, then an attached message, and the rule table
// last.
int BounceCheck::checkEmailBodyUncached(Email2& e, LogBase& log) {
  LogContextExitor ctx(log, "checkEmailBody");
  // An address left by an earlier stage must not pass for one found in the body.
  m_address.clear();
  int t = leadInSearch(e, log);
  if (t) return t;
  std::string matched;
  if (matchPhraseList(m_data, BounceList::Virus, matched) ||
      matchPhraseList(m_subject, BounceList::Virus, matched)) {
    log.logData("matchedIndicator", matched.c_str());
    if (has(matched, "GFI MailSecurity") && m_address.empty()) m_address = m_fromAddr;
    return decide(log, "10.2", 10);
  }
  if (matches(m_data, BounceList::GeneralBounce, log)) return decide(log, "3.2", 3);
  if (CheckingForAutoReply(e, m_data, log)) {
    if (m_address.empty()) {
      m_address = m_fromAddr;
      if (hasNoCase(m_address, "postmaster")) m_address.clear();
    }
    // Both phrases can stand in a text that looks like an auto-reply, so they are tested before
    // the general type 6.
    if (has(m_data, "Sender Address Verification")) return decide(log, "12.7", 12);
    if (has(m_data, "account is inactive")) return decide(log, "1.9049", 1);
    return decide(log, "6.9", 6);
  }
  if (matches(m_data, BounceList::UnsubscribeBody, log) ||
      matches(m_subject, BounceList::UnsubscribeSubject, log)) {
    if (m_address.empty()) m_address = m_fromAddr;
    log.logInfo("MatchedUnsubscribeIndicator");
    return decide(log, "9.1", 9);
  }
  if (matches(m_data, BounceList::Delay, log)) return decide(log, "7.1", 7);
  if (matches(m_data, BounceList::TemporaryFailure, log)) return decide(log, "2.5", 2);
  if (matches(m_data, BounceList::NoSuchUser, log)) {
    // In a short text the first space-separated piece with '@' is taken as the recipient: "User
    // 'a@b' unknown" gives "'a@b'", and the quotes are removed. In longer text no such guess is
    // made.
    if (m_data.size() < 4000) {
      size_t i = 0;
      while (i <= m_data.size()) {
        size_t sp = m_data.find(' ', i);
        std::string piece = m_data.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
        if (piece.find('@') != std::string::npos) {
          std::string a = trim(piece);
          if (!a.empty() && a[0] == '\'') a.erase(0, 1);
          if (!a.empty() && a.back() == '\'') a.pop_back();
          m_address = trim(a);
          break;
        }
        if (sp == std::string::npos) break;
        i = sp + 1;
      }
    }
    // Without an address the verdict is left to the attached message and the rule table below.
    if (!m_address.empty()) return decide(log, "1.11", 1);
  } else if (matches(m_data, BounceList::Challenge, log)) {
    return decide(log, "12.5", 12);
  }
  {
    LogNull quiet;
    std::unique_ptr<Email2> attached = emailAttachedMessage(e, quiet);
    if (attached) {
      // The first To address of the attached message is taken as the failed recipient. If it is
      // present, this block returns a type for certain, with hard bounce 1 when no narrower sign
      // is found.
      m_address = emailFirstToAddress(*attached);
      if (!m_address.empty()) {
        std::string plain = emailPlainTextBody(e);
        if (matches(plain, BounceList::MailboxFull, log) ||
            matches(m_data, BounceList::MailboxFull, log) ||
            matches(plain, BounceList::SenderBlocked, log) ||
            matches(m_data, BounceList::ConnectionFailure, log) ||
            matches(m_data, BounceList::SenderBlocked, log))
          return decide(log, "2.2", 2);
        if (matches(m_subject, BounceList::AbuseReport, log)) return decide(log, "15.2", 15);
        if (hasNoCase(m_subject, "delay")) return decide(log, "7.10", 7);
        if (hasNoCase(m_data, "452 4.1.1")) return decide(log, "2.14", 2);
        return decide(log, "1.14", 1);
      }
    }
  }
  int ruleIndex = -1;
  int rt = matchRuleTable(ruleIndex);
  if (rt) {
    log.logDataInt("BounceType", rt);
    return rt;
  }
  // Ordinary mail ends as a suspected bounce, which checkEmailInner may still turn into an
  // auto-reply. A report returns 0 instead, so that later stages and the report fallback in
  // classifyBounce can decide.
  if (!m_isReport) {
    log.logData("m_sbBounceData", m_data.c_str());
    return decide(log, "11.1", 11);
  }
  return 0;
}

// Returns the type of the first row that matches and puts its position in ruleIndex, or returns 0
// with ruleIndex at -1. It leaves m_address alone.
int BounceCheck::matchRuleTable(int& ruleIndex) {
  ruleIndex = -1;
  for (int i = 0; kRules[i].field != 0; ++i) {
    const Rule& r = kRules[i];
    const std::string& f = r.field == 1   ? m_subject
                           : r.field == 2 ? m_data
                           : r.field == 3 ? m_fromName
                                          : m_fromAddr;
    bool hit = false;
    // A kind outside 1 to 4 leaves hit false, so such a row matches nothing.
    switch (r.kind) {
      case 1:
        hit = f.rfind(r.pattern, 0) == 0;
        break;
      case 2:
        hit = beginsNoCase(f, r.pattern);
        break;
      case 3:
        hit = has(f, r.pattern);
        break;
      case 4:
        hit = hasNoCase(f, r.pattern);
        break;
    }
    if (hit) {
      ruleIndex = i;
      return r.type;
    }
  }
  return 0;
}

}  // namespace varnok
