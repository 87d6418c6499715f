// The readers of FETCH responses, apart from any socket: one untagged FETCH
// response (an entry of the bounded reader, literals already read by count)
// cut into its items, the message summaries built from those items, the
// BODYSTRUCTURE reader with its parameter-list, disposition, extension-data
// and envelope readers (one explicit stack, one nesting bound), the rule
// that decides which parts are attachments, and the APPENDUID and date
// helpers of APPEND.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/imap_engine.h"

namespace varnok {

class LogBase;

// One item of a FETCH response: its name as sent (BODY[1.MIME], FLAGS, ...)
// and its value: an atom, a string (quoted and unescaped, or a literal,
// byte-exact), NIL, or a parenthesised list kept as its span in the entry.
// A literal stays where it stands in the entry (the entry outlives the item).
struct ImapFetchItem {
  enum Kind { kAtom, kString, kNil, kList };
  std::string name;
  Kind kind = kAtom;
  std::string text;          // an atom or a quoted string
  std::string_view literal;  // a literal's bytes in the entry
  bool isLiteral = false;
  std::string_view value() const { return isLiteral ? literal : std::string_view(text); }
  size_t listStart = 0;  // position of the "(" in the entry
  size_t listEnd = 0;    // position after the matching ")"
  // The words of a list of atoms (FLAGS), joined by single blanks.
  std::string words;
};

struct ImapFetchResponse {
  uint32_t number = 0;
  std::vector<ImapFetchItem> items;
  // The item whose name equals `name` ignoring ASCII case, or null.
  const ImapFetchItem* find(std::string_view name) const;
  ImapFetchItem* find(std::string_view name);
};

// The messages one FETCH asked for: UIDs (a UID command) or sequence
// numbers, a list or a range. A response is for one of them when its UID
// item (a UID command) or its message number (otherwise) is among them;
// any other FETCH response is unsolicited data about another message.
class ImapFetchTarget {
 public:
  ImapFetchTarget(bool uid, std::vector<uint32_t> ids);
  static ImapFetchTarget one(bool uid, uint32_t id) { return ImapFetchTarget(uid, {id}); }
  static ImapFetchTarget range(bool uid, uint32_t first, uint32_t last);
  bool uid() const { return m_uid; }
  // The UID or sequence number the response describes, when it is asked for.
  bool match(const ImapFetchResponse& r, uint32_t& id) const;
  bool has(uint32_t id) const;

 private:
  bool m_uid;
  bool m_isRange = false;
  uint32_t m_first = 0, m_last = 0;
  std::vector<uint32_t> m_ids;  // sorted
};

// The whole message of a response: BODY[], RFC822 or BODY[]<0>; null for none.
const ImapFetchItem* imapWholeBody(const ImapFetchResponse& r);

// The UID of a response's UID item; false when it has none that reads.
bool imapFetchUidOf(const ImapFetchResponse& r, uint32_t& uid);

// What the reply of a set fetch brings, entry by entry: the whole body of
// each message asked for (the first response for it that carries one) with
// its flags and date; FLAGS sent apart for a message received join it (the
// same sequence number, no other UID); everything else is passed over.
class ImapSetCollector {
 public:
  explicit ImapSetCollector(const ImapFetchTarget& want) : m_want(want) {}
  // An entry that brings a message is moved into it (left empty).
  void take(std::string& entry, LogBase* log);
  std::map<uint32_t, ImapFetchedMessage>& messages() { return m_messages; }

 private:
  ImapFetchTarget m_want;
  std::map<uint32_t, ImapFetchedMessage> m_messages;
  std::map<uint32_t, uint32_t> m_byNumber;  // sequence number to id
};

// "* n FETCH (items)": false with a reason for anything else.
bool imapParseFetchResponse(std::string_view entry, ImapFetchResponse& out, std::string& reason);
// Whether the entry is an untagged FETCH response ("* n FETCH ...").
bool imapIsFetchEntry(std::string_view entry);

// Calls fn(entry, response) for each untagged FETCH entry that reads (the
// others logged, when a log is given, and passed over); fn returns false to
// stop.
template <class Fn>
void imapForEachFetch(const std::vector<std::string>& entries, LogBase* log, Fn fn);

class ImapMsgPart {
 public:
  virtual ~ImapMsgPart() = default;
  bool checkSetAttachment(bool passedAlternative, bool passedRelated, int childIndex,
                          const std::string& parentSubtype, LogBase& log);

  bool isAttachment = false;
  std::string partNumber;
  std::string type;
  std::string subType;
  std::string disposition;
  std::string filenameExact;
  std::string filename;
  std::string encoding;
  std::string size;
};

class ImapAttachment {
 public:
  virtual ~ImapAttachment() = default;
  std::string encoding;
  std::string partNumber;
  std::string filename;
  int size = 0;
};

class ImapMsgSummary {
 public:
  virtual ~ImapMsgSummary() = default;
  const ImapMsgPart* findPartByNumber(const std::string& number) const;
  const ImapMsgPart* findFirstBodyPart(std::string& number) const;
  void logParts(LogBase& log) const;

  uint32_t uid = 0;
  uint32_t number = 0;  // the sequence number the response gave
  bool isUid = false;
  std::string header;
  ImapFlags flags;
  std::vector<ImapAttachment> attachments;
  std::vector<ImapMsgPart> parts;
  uint32_t totalSize = 0;
};

// The BODYSTRUCTURE that starts at `pos` of `entry` ("(" ...), read into the
// summary's part and attachment lists. Parts read before a fault stay.
// False after logging the fault ("parseBodyStructureError" and the like).
bool imapParseBodyStructure(std::string_view entry, size_t pos, ImapMsgSummary& summary,
                            LogBase& log);

// The summary of one message from the entries of a reply: the FETCH entry of
// `wantUid` (when not 0), else of sequence number `wantSeq` (when not 0),
// else the one with the most items. `itemText` is the item list that was
// asked for ("(UID BODYSTRUCTURE)"); every item named there must come back.
bool imapParseSummary(const std::vector<std::string>& entries, const std::string& itemText,
                      uint32_t wantUid, ImapMsgSummary& summary, LogBase& log,
                      uint32_t wantSeq = 0);
// One summary per untagged FETCH entry that carries a UID and a
// BODYSTRUCTURE (and, with `want`, is for a message asked for), appended to
// `out` (isUid set). A faulty structure keeps the parts read before it.
bool imapParseMultipleSummaries(const std::vector<std::string>& entries,
                                std::vector<ImapMsgSummary>& out, LogBase& log,
                                const ImapFetchTarget* want = nullptr);
// The flags of the one message asked for: its own FETCH response, then any
// later response of the same sequence number that names no other UID (the
// newer state); false when no response for it carries FLAGS.
bool imapFetchFlagsOf(const std::vector<std::string>& entries, const ImapFetchTarget& want,
                      std::string& flags);

// The filename rule of a part: the disposition's filename parameters, else
// the body's name parameters (adjacent encoded words joined).
bool imapExtractFilename(const std::vector<std::pair<std::string, std::string>>& dispParams,
                         const std::vector<std::pair<std::string, std::string>>& bodyParams,
                         std::string& filename, std::string& filenameExact, LogBase& log);

// The UIDs of the untagged FETCH entries, in order.
void imapFetchUids(const std::vector<std::string>& entries, std::vector<uint32_t>& out);

// "[APPENDUID validity uid]" of a reply; false when the reply has none.
// `complete` is false when fewer than two numbers follow.
bool imapParseAppendUid(std::string_view reply, uint32_t& validity, uint32_t& uid, bool& complete);

// An RFC 822 date as an IMAP date-time, rewritten in place; false (text kept
// as it is) when it has no month name.
bool imapDateFromRfc822(std::string& text, LogBase& log);

// A value written into a header field: CR, LF and NUL become blanks.
std::string imapHeaderSafe(std::string_view v);

// The entry as the session log and LastResponse show it: every literal's
// bytes left out, `marker` in their place ("(n bytes)" CRLF when null).
void imapElideLiterals(std::string_view entry, const char* marker, std::string& out);

void imapLogFetchFault(LogBase& log, const std::string& reason);

template <class Fn>
void imapForEachFetch(const std::vector<std::string>& entries, LogBase* log, Fn fn) {
  for (const std::string& e : entries) {
    if (!imapIsFetchEntry(e)) continue;
    ImapFetchResponse r;
    std::string reason;
    if (!imapParseFetchResponse(e, r, reason)) {
      if (log) imapLogFetchFault(*log, reason);
      continue;
    }
    if (!fn(e, r)) return;
  }
}

}  // namespace varnok
