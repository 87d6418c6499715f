/*
 * Turns the text of IMAP FETCH responses into items, message summaries, flags, UIDs and message
 * bodies. An entry is first cut into named items, each list value kept as offsets into the entry;
 * a BODYSTRUCTURE list is then read a second time, from its start offset, into a flat list of
 * parts and attachments. The offsets and literal views refer to the entry text, so the entry must
 * stay in place while a parsed response is in use. Answers are told from unsolicited updates by
 * UID or message number, since both arrive in the same form. The closing helpers deal with APPEND
 * replies, date text, header values and the elision of literals.
 */
#include "imap/imap_fetch.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/string_bytes.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

// Every "(" of a body structure (bodies, embedded messages, parameter lists,
// extension lists, envelopes) counts against this one bound.
constexpr int kMaxNesting = 40;
// Counted for each multipart on its own. Children beyond it are walked over but get no number and
// no entry in the part list.
constexpr int kMaxChildren = 500;
// Counts the extension values of one body, where a whole list is one value. Unlike the bound on
// children, exceeding this one fails the parse.
constexpr int kMaxExtensionItems = 500;

// The sizes are compared first because string views need not end in a zero byte; with equal sizes
// strncasecmp stays inside both.
bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool endsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The size test comes first, as s.size() - n would wrap around for a string shorter than the tail.
bool endsWithNoCase(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && strncasecmp(s.data() + s.size() - n, tail, n) == 0;
}

// Skips one value whose first token is `t` (a list is walked to its end);
// false on a token fault or the end of the text inside a list.
bool skipValue(ImapTokenizer& tz, const ImapToken& t, int& depth, int bound, bool& tooDeep) {
  if (t.kind == ImapToken::kError || t.kind == ImapToken::kEnd) return false;
  if (t.kind != ImapToken::kOpen) return true;
  int level = 1;
  // The counter belongs to the caller, so nesting inside the skipped list adds to the nesting
  // around it. On success it is back at the value it had on entry; after a failure it stays
  // raised, and the callers then give up the whole parse.
  if (++depth > bound) {
    tooDeep = true;
    return false;
  }
  while (level > 0) {
    ImapToken x = tz.next();
    if (x.kind == ImapToken::kEnd || x.kind == ImapToken::kError) return false;
    if (x.kind == ImapToken::kOpen) {
      ++level;
      if (++depth > bound) {
        tooDeep = true;
        return false;
      }
    } else if (x.kind == ImapToken::kClose) {
      --level;
      --depth;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- FETCH items

const ImapFetchItem* ImapFetchResponse::find(std::string_view name) const {
  // The first item of that name wins if a response repeats one. The pointer refers into items and
  // is valid until that vector changes.
  for (const ImapFetchItem& i : items)
    if (ieq(i.name, name)) return &i;
  return nullptr;
}

ImapFetchItem* ImapFetchResponse::find(std::string_view name) {
  for (ImapFetchItem& i : items)
    if (ieq(i.name, name)) return &i;
  return nullptr;
}

// ---------------------------------------------------------------- matching

ImapFetchTarget::ImapFetchTarget(bool uid, std::vector<uint32_t> ids)
    : m_uid(uid), m_ids(std::move(ids)) {
  // The binary search in has() needs the ids in ascending order.
  std::sort(m_ids.begin(), m_ids.end());
}

// Both ends belong to the range: 5 to 7 accepts 5, 6 and 7. A first id greater than the last
// accepts nothing.
ImapFetchTarget ImapFetchTarget::range(bool uid, uint32_t first, uint32_t last) {
  ImapFetchTarget t(uid, {});
  t.m_isRange = true;
  t.m_first = first;
  t.m_last = last;
  return t;
}

bool ImapFetchTarget::has(uint32_t id) const {
  if (m_isRange) return id >= m_first && id <= m_last;
  return std::binary_search(m_ids.begin(), m_ids.end(), id);
}

// The id is the UID or the message number, whichever the target was built for. It is written even
// when the answer is false, so only a true result makes it usable as a match.
bool ImapFetchTarget::match(const ImapFetchResponse& r, uint32_t& id) const {
  if (!m_uid) {
    id = r.number;
  } else if (!imapFetchUidOf(r, id)) {
    return false;
  }
  return has(id);
}

// Takes one entry and files what it says about a wanted message. When the body is a literal, the
// entry's text is swapped into the stored message, so the caller must not expect its string to be
// unchanged afterwards.
void ImapSetCollector::take(std::string& entry, LogBase* log) {
  if (!imapIsFetchEntry(entry)) return;
  ImapFetchResponse r;
  std::string reason;
  if (!imapParseFetchResponse(entry, r, reason)) {
    if (log) imapLogFetchFault(*log, reason);
    return;
  }
  uint32_t id = 0;
  const ImapFetchItem* body = imapWholeBody(r);
  ImapFetchedMessage* m = nullptr;
  ImapFetchedMessage* fresh = nullptr;
  bool keep = false;
  // Only the first body for an id opens a record. A repeated body falls to the branch below, where
  // it can still update flags and date but not the stored text.
  if (m_want.match(r, id) && body && !m_messages.count(id)) {
    m = fresh = &m_messages[id];
    if (body->kind == ImapFetchItem::kString && body->isLiteral) {
      // Kept as an offset and not as a pointer: the text changes its owner in the swap further
      // down, and an offset holds for the new owner as well.
      m->bodyAt = static_cast<size_t>(body->literal.data() - entry.data());
      m->bodyLen = body->literal.size();
      keep = true;
    } else if (body->kind == ImapFetchItem::kString) {
      // A quoted body is copied out of the item, so here the stored entry is the body alone, with
      // none of the response around it.
      m->entry = body->text;
      m->bodyLen = m->entry.size();
    }
    // Remembers which id this message number stood for, so that later responses without a body can
    // be led back to the record.
    m_byNumber[r.number] = id;
  } else if (auto it = m_byNumber.find(r.number); it != m_byNumber.end()) {
    uint32_t u = 0;
    // Message numbers can be reassigned after an expunge, so when fetching by UID, a UID that is
    // present must agree. If number 4 was stored for UID 90, a later response for number 4 with
    // UID 91 is dropped, while one without a UID updates the record of 90.
    if (!imapFetchUidOf(r, u) || !m_want.uid() || u == it->second) m = &m_messages[it->second];
  }
  if (!m) return;
  if (const ImapFetchItem* f = r.find("FLAGS"); f && f->kind == ImapFetchItem::kList)
    m->flags.setFromText(f->words);
  if (const ImapFetchItem* d = r.find("INTERNALDATE"); d && d->kind == ImapFetchItem::kString)
    m->internalDate = d->value();
  // The literal is the message: the entry is kept whole rather than copied.
  if (keep) m->entry.swap(entry);
  // Runs once for a message, on the response that brought its body, after flags, date and text are
  // in place. Later flag updates change the record without another call.
  if (m_arrived && m == fresh) m_arrived(id, *m);
}

const ImapFetchItem* imapWholeBody(const ImapFetchResponse& r) {
  // The names are tried in turn because the reply's item name depends on how the body was asked
  // for; BODY[]<0> is the form for a partial fetch that starts at octet 0.
  const ImapFetchItem* b = r.find("BODY[]");
  if (!b) b = r.find("RFC822");
  if (!b) b = r.find("BODY[]<0>");
  return b;
}

bool imapFetchUidOf(const ImapFetchResponse& r, uint32_t& uid) {
  const ImapFetchItem* u = r.find("UID");
  // Cleared up front, so a response without a UID leaves 0 behind. imapParseSummary relies on
  // this, as it does not look at the return value.
  uid = 0;
  return u && u->kind == ImapFetchItem::kAtom && imapParseU32(u->value(), uid);
}

// Expects a star, a number, the word FETCH and a parenthesised run of name and value pairs. From
// "* 12 FETCH (UID 345 FLAGS (\Seen))" come the number 12, an atom item UID with text 345 and a
// list item FLAGS with words \Seen. After a failure, out may hold the items read before the fault.
bool imapParseFetchResponse(std::string_view entry, ImapFetchResponse& out, std::string& reason) {
  out.items.clear();
  out.number = 0;
  ImapTokenizer tz(entry, 0, true);
  if (tz.next().text != "*") {
    reason = "not an untagged response";
    return false;
  }
  ImapToken n = tz.next();
  if (n.kind != ImapToken::kAtom || !imapParseU32(n.text, out.number)) {
    reason = "no message number";
    return false;
  }
  ImapToken w = tz.next();
  if (w.kind != ImapToken::kAtom || !ieq(w.text, "FETCH")) {
    reason = "not a FETCH response";
    return false;
  }
  if (tz.next().kind != ImapToken::kOpen) {
    reason = "no item list";
    return false;
  }
  for (;;) {
    ImapToken name = tz.next();
    // The only successful way out: a closing parenthesis where a name could stand. Whatever
    // follows it in the entry is not looked at.
    if (name.kind == ImapToken::kClose) return true;
    if (name.kind != ImapToken::kAtom) {
      reason = "an item name is missing";
      return false;
    }
    ImapFetchItem item;
    item.name = std::move(name.text);
    // Taken before the value is read, so that the search for the opening parenthesis below begins
    // after the name and finds the one that starts this list.
    size_t before = tz.position();
    ImapToken v = tz.next();
    switch (v.kind) {
      case ImapToken::kAtom:
        item.kind = v.isNil() ? ImapFetchItem::kNil : ImapFetchItem::kAtom;
        item.text = std::move(v.text);
        break;
      case ImapToken::kString:
        item.kind = ImapFetchItem::kString;
        item.text = std::move(v.text);
        item.literal = v.literal;
        item.isLiteral = v.isLiteral;
        break;
      case ImapToken::kOpen: {
        item.kind = ImapFetchItem::kList;
        item.listStart = entry.find('(', before);
        int level = 1;
        // Stays true while the list is flat and made of atoms only. Then words holds them joined
        // by single blanks, as in "\Seen \Flagged"; one quoted string or inner list empties it,
        // and such a list is usable only through its offsets.
        bool atoms = true;
        // Nesting is followed with a counter and no recursion, so a deep list costs no stack here.
        // The bound on depth is applied when the structure itself is read.
        while (level > 0) {
          ImapToken x = tz.next();
          if (x.kind == ImapToken::kEnd || x.kind == ImapToken::kError) {
            reason = "a list item is not closed";
            return false;
          }
          if (x.kind == ImapToken::kOpen) {
            ++level;
            atoms = false;
          } else if (x.kind == ImapToken::kClose) {
            --level;
          } else if (level == 1 && x.kind == ImapToken::kAtom) {
            if (!item.words.empty()) item.words.push_back(' ');
            item.words.append(x.text);
          } else {
            atoms = false;
          }
        }
        if (!atoms) item.words.clear();
        item.listEnd = tz.position();
        break;
      }
      // A closing parenthesis right after a name lands here too, so a name without a value fails
      // the whole response.
      default:
        reason = "an item value is missing";
        return false;
    }
    out.items.push_back(std::move(item));
  }
}

// ---------------------------------------------------------------- parts

bool ImapMsgPart::checkSetAttachment(bool passedAlternative, bool passedRelated, int childIndex,
                                     const std::string& parentSubtype, LogBase& log) {
  // The tests below run in order and the first that applies decides, so moving one changes the
  // verdict for parts that fit several.
  LogContextExitor ctx(log, "checkSetAttachment");
  bool v = log.verbose();
  if (v) {
    log.logData("type", type.c_str());
    log.logData("multipartParentType", parentSubtype.c_str());
    log.logDataInt("childIndex", childIndex);
    log.logData("disposition", disposition.c_str());
    log.logDataInt("bPassedAlternative", passedAlternative ? 1 : 0);
    log.logDataInt("bPassedRelated", passedRelated ? 1 : 0);
  }
  // Stores the verdict in the part and returns it, so the field and the result cannot differ; the
  // reason is logged in verbose mode only.
  auto say = [&](bool r, const char* why) {
    if (v) log.logInfo(why);
    isAttachment = r;
    return r;
  };
  bool mixed = ieq(parentSubtype, "mixed");
  bool related = ieq(parentSubtype, "related");
  // Containers are refused before any other test, so an embedded message is not listed as an
  // attachment even with an attachment disposition.
  if (ieq(type, "multipart") || ieq(type, "message")) {
    isAttachment = false;
    return false;
  }
  // Once the body has gone by, even plain text counts. In a mixed body of an alternative followed
  // by text/plain, the text has index 1 with passedAlternative set, and becomes an attachment
  // without any disposition.
  if (mixed && childIndex > 0 && (passedAlternative || passedRelated))
    return say(true,
               "Considered attachment because child of multipart/mixed following "
               "multipart/alternative or multipart/related.");
  if (mixed && !ieq(type, "text"))
    return say(true, "Considered attachment because it is non-text under multipart/mixed.");
  if (ieq(disposition, "attachment"))
    return say(true,
               "Considered attachment because the disposition is explicitly indicated as such.");
  // Such files usually belong to the HTML beside them. An explicit attachment disposition was
  // tested above and overrides this.
  if (related && (endsWithNoCase(filename, ".jpg") || endsWithNoCase(filename, ".js") ||
                  endsWithNoCase(filename, ".png") || endsWithNoCase(filename, ".gif")))
    return say(false,
               "Not considered an attachment because it is an image/js file within "
               "multipart/related.");
  if (!related &&
      (ieq(type, "application") || ieq(type, "audio") || ieq(type, "video") || ieq(type, "fax")))
    return say(true, "Considered attachment because the type can only be that of an attachment.");
  // Looks at filenameExact, which is filled from disposition parameters alone; a name known only
  // from the body's name parameter does not make an inline part an attachment.
  if (ieq(disposition, "inline") && !filenameExact.empty())
    return say(true, "Considered attachment because it is inline with a specified filename.");
  return say(false, "Not considered an attachment.");
}

// The outermost body has an empty number, so an empty string finds it. Parts inside an embedded
// message are not in this list.
const ImapMsgPart* ImapMsgSummary::findPartByNumber(const std::string& number) const {
  for (const ImapMsgPart& p : parts)
    if (p.partNumber == number) return &p;
  return nullptr;
}

const ImapMsgPart* ImapMsgSummary::findFirstBodyPart(std::string& number) const {
  // Starts at 1 because entry 0 is the outermost body itself. A message of a single part therefore
  // gives null, and number is left as it was.
  for (size_t i = 1; i < parts.size(); ++i) {
    const ImapMsgPart& p = parts[i];
    // A multipart stands ahead of its children in the list, so an alternative or related group is
    // returned as a whole before any text inside it is reached.
    if (ieq(p.type, "text") || (ieq(p.type, "multipart") &&
                                (ieq(p.subType, "related") || ieq(p.subType, "alternative")))) {
      number = p.partNumber;
      return &p;
    }
  }
  return nullptr;
}

void ImapMsgSummary::logParts(LogBase& log) const {
  LogContextExitor ctx(log, "ImapMsgParts");
  for (const ImapMsgPart& p : parts) {
    std::string line = p.type + "/" + p.subType + " (" + p.partNumber + ")";
    log.logInfo(line.c_str());
  }
}

bool imapExtractFilename(const std::vector<std::pair<std::string, std::string>>& dispParams,
                         const std::vector<std::pair<std::string, std::string>>& bodyParams,
                         std::string& filename, std::string& filenameExact, LogBase& log) {
  LogContextExitor ctx(log, "extractFilename");
  filename.clear();
  filenameExact.clear();
  // A long name may be split into filename*0, filename*1 and so on; the pieces are appended in the
  // order sent, so "ann" and "ual.pdf" give "annual.pdf". Values whose names end in a star were
  // already decoded by paramList.
  for (const auto& p : dispParams) {
    if (ieq(p.first, "filename") || p.first.compare(0, 9, "filename*") == 0) {
      filename.append(p.second);
      filenameExact.append(p.second);
    }
  }
  // The fallback fills filename only. filenameExact stays empty to show that the disposition
  // itself gave no name.
  if (filename.empty()) {
    for (const auto& p : bodyParams)
      if (ieq(p.first, "name")) filename.append(p.second);
    bool encoded =
        (filename.find("?Q?") != std::string::npos || filename.find("?B?") != std::string::npos) &&
        filename.find("=?") != std::string::npos && filename.find("?=") != std::string::npos;
    if (encoded) {
      // Blanks between neighbouring encoded words are not part of the text, so they are removed:
      // "?= =?" becomes "?==?". The words themselves stay encoded here.
      for (const char* gap : {"?=  =?", "?= =?"}) {
        size_t n = std::strlen(gap);
        for (size_t at = filename.find(gap); at != std::string::npos; at = filename.find(gap, at))
          filename.replace(at, n, "?==?");
      }
    }
  }
  return !filename.empty();
}

// ---------------------------------------------------------------- BODYSTRUCTURE

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Reads one body structure with an explicit stack in place of recursion. Each frame is a multipart
// or an embedded message whose end has not been reached; run() looks at the top frame to decide
// what the next token means. A false result from any step ends the parse for good, with the stack
// and depth left as they are, so a reader serves for one run.
class BodyReader {
 public:
  BodyReader(std::string_view entry, size_t pos, ImapMsgSummary& root, LogBase& log)
      : m_tz(entry, pos), m_root(root), m_log(log), m_verbose(log.verbose()) {}

  bool run();

 private:
  // For a multipart, the number, children and counters are in use; for an embedded message, the
  // own summary, the part and its parameters are. In both cases target is the list that the
  // finished part joins, and it is not owned by the frame.
  struct Frame {
    bool multipart = true;
    ImapMsgSummary* target = nullptr;
    std::unique_ptr<ImapMsgSummary> own;  // an embedded message's throw-away summary
    std::string number;
    // Size of the target's part list when the multipart was opened, before its children were
    // added. Inserting there puts the parent ahead of them.
    size_t insertAt = 0;
    // Positions of the direct children in target->parts. They stay right while the list grows: a
    // nested multipart is inserted at its own insertAt, which lies behind all earlier siblings and
    // shifts only its own descendants.
    std::vector<size_t> children;
    int childCount = 0;
    ImapMsgPart part;  // the message/rfc822 part itself
    Params bodyParams;
  };

  // Returns false so that a caller can log and leave in one statement. Callers often add a code of
  // their own, so one fault may leave several codes, the innermost first.
  bool fail(const char* name, int code) {
    m_log.logDataInt(name, code);
    return false;
  }
  // Called once the opening parenthesis has been consumed. The matching decrement is made by
  // whoever reads the closing one.
  bool open() {
    if (++m_depth > kMaxNesting) return fail("parseBodyStructureError", 5);
    return true;
  }
  // Must be called before childCount is raised. The first child of the outermost body is "1", and
  // the first child of part 2 is "2.1".
  std::string childNumber(const Frame& f) const {
    std::string k = std::to_string(f.childCount + 1);
    return f.number.empty() ? k : f.number + "." + k;
  }
  bool token(std::string& out, bool& nil);
  bool paramList(Params& out);
  bool disposition(std::string& disp, Params& params);
  bool skipExtensions(int code);
  bool closeBody();
  bool bodyStart(const std::string& number, ImapMsgSummary* target);
  bool finishSinglePart(ImapMsgPart& part, Params& bodyParams, ImapMsgSummary* target);
  bool finishMultipart();
  void childDone(size_t index);

  ImapTokenizer m_tz;
  ImapMsgSummary& m_root;
  LogBase& m_log;
  bool m_verbose;
  int m_depth = 0;
  std::vector<std::unique_ptr<Frame>> m_stack;
  // An embedded message's body, read next by the loop (never by recursion).
  ImapMsgSummary* m_pendingBody = nullptr;
};

// An atom's text is handed over even if it is NIL, so a caller that cares must look at nil. A
// quoted "NIL" is an ordinary string and leaves nil false.
bool BodyReader::token(std::string& out, bool& nil) {
  ImapToken t = m_tz.next();
  nil = false;
  if (t.kind == ImapToken::kAtom) {
    nil = t.isNil();
    out = std::move(t.text);
    return true;
  }
  if (t.kind == ImapToken::kString) {
    out = std::move(t.text);
    return true;
  }
  return false;
}

// Reads NIL or a list of name and value pairs, appending them to out. Names must be strings, while
// values may also be atoms, with NIL giving an empty value.
bool BodyReader::paramList(Params& out) {
  const char* en = "parseParenListError";
  ImapToken t = m_tz.next();
  if (t.kind == ImapToken::kAtom) {
    if (t.isNil()) return true;
    return fail(en, t.text.empty() || (t.text[0] != 'N' && t.text[0] != 'n') ? 2 : 1);
  }
  if (t.kind != ImapToken::kOpen) return fail(en, 2);
  if (!open()) return false;
  // Shared by all starred values of this list. In a split value only the first piece names the
  // charset, so the one found there has to serve the pieces that follow.
  std::string charset;
  for (;;) {
    ImapToken name = m_tz.next();
    if (name.kind == ImapToken::kClose) break;
    if (name.kind != ImapToken::kString) return fail(en, name.kind == ImapToken::kEnd ? 5 : 3);
    ImapToken value = m_tz.next();
    if (value.kind == ImapToken::kEnd) return fail(en, 7);
    if (value.kind != ImapToken::kString && value.kind != ImapToken::kAtom) return fail(en, 6);
    std::string v = value.isNil() ? std::string() : std::move(value.text);
    if (!name.text.empty() && name.text.back() == '*') {
      StringBuffer in, dec, cs;
      appendAllBytes(in, v.data(), static_cast<uint32_t>(v.size()));
      LogNull quiet;
      decodeStarEncoded(in, charset.empty() ? "utf-8" : charset.c_str(), dec, cs, quiet);
      if (charset.empty() && cs.length()) charset = cs.getString();
      v.assign(dec.getString(), dec.length());
    }
    if (m_verbose) m_log.logData(name.text.c_str(), v.c_str());
    out.emplace_back(std::move(name.text), std::move(v));
  }
  --m_depth;
  return true;
}

// Accepts NIL, a bare string, an empty list, or a type with or without parameters. ("attachment"
// ("filename" "a.pdf")) sets disp to attachment and params to one pair; NIL and the empty list
// leave both untouched.
bool BodyReader::disposition(std::string& disp, Params& params) {
  ImapToken t = m_tz.next();
  if (t.kind == ImapToken::kAtom && t.isNil()) return true;
  if (t.kind == ImapToken::kString) {
    disp = std::move(t.text);
    return true;
  }
  if (t.kind != ImapToken::kOpen) return fail("parseDispositionError", 1);
  if (!open()) return false;
  ImapToken type = m_tz.next();
  if (type.kind == ImapToken::kClose) {
    --m_depth;
    return true;
  }
  if (type.kind != ImapToken::kString && type.kind != ImapToken::kAtom)
    return fail("parseDispositionError", 2);
  disp = type.isNil() ? std::string() : std::move(type.text);
  if (m_verbose) m_log.logData("disposition", disp.c_str());
  // Only peeked at, because the parameters may be left out; a closing parenthesis found here must
  // remain for the check below.
  ImapToken p = m_tz.peek();
  if (p.kind == ImapToken::kAtom && p.isNil()) {
    m_tz.next();
  } else if (p.kind == ImapToken::kOpen) {
    if (!paramList(params)) return fail("parseDispositionError", 3);
  } else if (p.kind != ImapToken::kClose) {
    return fail("parseDispositionError", 5);
  }
  if (m_tz.next().kind != ImapToken::kClose) return fail("parseDispositionError", 4);
  --m_depth;
  return true;
}

// Language, location and later extensions: skipped up to the body's ")".
bool BodyReader::skipExtensions(int code) {
  for (int items = 0;; ++items) {
    ImapToken t = m_tz.peek();
    // The closing parenthesis is left for closeBody(). The end of the text is accepted too, so a
    // structure cut off at this point keeps its parts.
    if (t.kind == ImapToken::kClose || t.kind == ImapToken::kEnd) return true;
    if (items >= kMaxExtensionItems) return fail("parseExtensionDataError", 1);
    t = m_tz.next();
    bool tooDeep = false;
    if (!skipValue(m_tz, t, m_depth, kMaxNesting, tooDeep)) {
      if (tooDeep) return fail("parseBodyStructureError", 5);
      m_log.logDataInt("parseExtensionDataError", 4);
      return fail("parseBodyStructureError", code);
    }
  }
}

bool BodyReader::closeBody() {
  ImapToken t = m_tz.peek();
  if (t.kind == ImapToken::kClose) {
    m_tz.next();
    --m_depth;
    return true;
  }
  // A missing parenthesis is logged but tolerated. The depth is not lowered then, as no closing
  // token was read.
  m_log.logInfo("Parse bodystructure: expected closing right paren.");
  return true;
}

void BodyReader::childDone(size_t index) {
  if (m_stack.empty()) return;
  // The top frame must be the parent by now, so a finished body pops its own frame before this
  // call. If the top is an embedded message, the index refers to that message's own list and is
  // not recorded.
  Frame& f = *m_stack.back();
  if (f.multipart) f.children.push_back(index);
}

// Reads one single-part body up to its end, or pushes the frame of a
// multipart or of an embedded message's body.
bool BodyReader::bodyStart(const std::string& number, ImapMsgSummary* target) {
  LogContextExitor ctx(m_log, "parseBodyStructure");
  ImapToken t = m_tz.next();
  if (t.kind != ImapToken::kOpen) {
    m_log.logInfo("Parse bodystructure: expected open left paren.");
    return fail("parseBodyStructureError", 3);
  }
  if (!open()) return false;
  ImapToken p = m_tz.peek();
  // A multipart shows itself by a child's parenthesis directly after its own. The string MIXED in
  // that place is a multipart without children: it stays unread, run() finds no child, and
  // finishMultipart() takes it as the subtype.
  if (p.kind == ImapToken::kOpen || (p.kind == ImapToken::kString && p.text == "MIXED")) {
    auto f = std::make_unique<Frame>();
    f->target = target;
    f->number = number;
    f->insertAt = target->parts.size();
    m_stack.push_back(std::move(f));
    return true;
  }
  LogContextExitor ctx2(m_log, "parseNonMultipartBody");
  ImapMsgPart part;
  part.partNumber = number;
  bool nil = false;
  if (!token(part.type, nil)) return fail("parseBodyStructureError", 6);
  if (m_verbose) m_log.logData("type", part.type.c_str());
  if (m_tz.peek().kind == ImapToken::kOpen) {
    // A multipart sent without children: the token read is its subtype.
    auto f = std::make_unique<Frame>();
    f->target = target;
    f->number = number;
    f->insertAt = target->parts.size();
    // Set in advance so that finishMultipart() uses it and does not read another token as the
    // subtype.
    f->part.subType = part.type;
    m_stack.push_back(std::move(f));
    return finishMultipart();
  }
  if (!token(part.subType, nil)) return fail("parseBodyStructureError", 6);
  if (m_verbose) m_log.logData("subType", part.subType.c_str());
  Params bodyParams;
  if (!paramList(bodyParams)) return fail("parseBodyStructureError", 6);
  std::string id, descrip;
  if (!token(id, nil) || !token(descrip, nil) || !token(part.encoding, nil) ||
      !token(part.size, nil))
    return fail("parseBodyStructureError", 6);
  // nil reflects the last token read, which is the size. An empty size later becomes 0 in the
  // attachment entry.
  if (nil) part.size.clear();
  if (m_verbose) {
    m_log.logData("contentId", id.c_str());
    m_log.logData("descrip", descrip.c_str());
    m_log.logData("encoding", part.encoding.c_str());
    m_log.logData("size", part.size.c_str());
  }
  if (part.encoding == "NIL") m_log.logError("Error: NIL encoding?");
  // Text parts carry a line count after the size. It is read only to get past it, or else it would
  // be taken for the MD5 field.
  if (ieq(part.type, "text")) {
    std::string lines;
    if (!token(lines, nil)) return fail("parseBodyStructureError", 10);
  } else if (ieq(part.type, "message") && ieq(part.subType, "rfc822")) {
    ImapToken e = m_tz.peek();
    // With NIL in place of the envelope there is no embedded body to read. The NIL is left unread,
    // and finishSinglePart() consumes it as the MD5 field.
    if (!(e.kind == ImapToken::kAtom && e.isNil())) {
      {
        LogContextExitor c(m_log, "discardEnvelope");
        ImapToken env = m_tz.next();
        bool tooDeep = false;
        if (env.kind != ImapToken::kOpen || !skipValue(m_tz, env, m_depth, kMaxNesting, tooDeep)) {
          if (tooDeep) return fail("parseBodyStructureError", 5);
          m_log.logDataInt("parseEnvelopeError", 1);
          return fail("parseBodyStructureError", 13);
        }
      }
      auto f = std::make_unique<Frame>();
      f->multipart = false;
      f->target = target;
      // The embedded message's parts are read only to get past them. They collect here and vanish
      // with the frame, so the outer list gains just the message/rfc822 part.
      f->own = std::make_unique<ImapMsgSummary>();
      f->part = std::move(part);
      f->bodyParams = std::move(bodyParams);
      ImapMsgSummary* inner = f->own.get();
      m_stack.push_back(std::move(f));
      // Makes run() read the inner body before it looks at the new frame again. The pointer is
      // into that frame's own summary, so the frame must outlive the reading.
      m_pendingBody = inner;
      return true;
    }
  }
  return finishSinglePart(part, bodyParams, target);
}

// MD5, disposition, the rest of the extensions and the ")" of a single part;
// then the part joins the list.
bool BodyReader::finishSinglePart(ImapMsgPart& part, Params& bodyParams, ImapMsgSummary* target) {
  Params dispParams;
  ImapToken t = m_tz.peek();
  // Everything from MD5 onward is optional: the body may end here, or right after the MD5 field.
  if (t.kind != ImapToken::kClose && t.kind != ImapToken::kEnd) {
    std::string md5;
    bool nil = false;
    if (!token(md5, nil)) return fail("parseBodyStructureError", 7);
    t = m_tz.peek();
    if (t.kind != ImapToken::kClose && t.kind != ImapToken::kEnd) {
      if (!disposition(part.disposition, dispParams)) return fail("parseBodyStructureError", 8);
      if (!skipExtensions(12)) return false;
    }
  }
  if (m_verbose) m_log.logData("part", part.partNumber.c_str());
  // The result is ignored because a part without a name is no error; both names are simply empty
  // then.
  imapExtractFilename(dispParams, bodyParams, part.filename, part.filenameExact, m_log);
  if (m_verbose) {
    m_log.logData("filename", part.filename.c_str());
    m_log.logData("filenameExact", part.filenameExact.c_str());
  }
  target->parts.push_back(std::move(part));
  if (!closeBody()) return false;
  // The index is that of the part just appended, so nothing else may be added to the list between
  // the two steps.
  childDone(target->parts.size() - 1);
  return true;
}

// Runs when no further child follows. It reads the subtype, judges the children, puts the
// multipart into the list and reads its tail; the children cannot be judged earlier because the
// subtype comes after them.
bool BodyReader::finishMultipart() {
  LogContextExitor ctx(m_log, "parseMultipartBody");
  Frame& f = *m_stack.back();
  std::string subType = f.part.subType;
  if (subType.empty()) {
    bool nil = false;
    if (!token(subType, nil)) return fail("parseBodyStructureError", 2);
  }
  if (m_verbose) m_log.logData("multipartSubType", subType.c_str());
  ImapMsgSummary& s = *f.target;
  bool passedAlt = false, passedRel = false;
  // This must come before the insert below, which would shift the children and make their indices
  // wrong.
  for (size_t i = 0; i < f.children.size(); ++i) {
    ImapMsgPart& child = s.parts[f.children[i]];
    // An alternative or related child only sets its flag and is not judged itself. In a mixed body
    // of an alternative and a PDF, child 0 sets passedAlt and child 1 is then listed as an
    // attachment.
    if (ieq(child.subType, "alternative")) {
      passedAlt = true;
    } else if (ieq(child.subType, "related")) {
      passedRel = true;
    } else if (child.checkSetAttachment(passedAlt, passedRel, static_cast<int>(i), subType,
                                        m_log)) {
      ImapAttachment a;
      a.encoding = child.encoding;
      a.filename = child.filename;
      a.partNumber = child.partNumber;
      a.size = std::atoi(child.size.c_str());
      if (m_verbose) {
        LogContextExitor c(m_log, "imapAttachment");
        m_log.logData("filename", a.filename.c_str());
        m_log.logData("msgPart", a.partNumber.c_str());
        m_log.logDataInt("attachmentSize", a.size);
        m_log.logData("encoding", a.encoding.c_str());
      }
      s.attachments.push_back(std::move(a));
    }
  }
  ImapMsgPart mp;
  mp.type = "multipart";
  mp.subType = subType;
  mp.partNumber = f.number;
  size_t at = f.insertAt;
  // For a mixed body of an alternative (plain, html) and a PDF, the alternative goes in at 0 ahead
  // of 1.1 and 1.2, and the PDF lands at 3. The outer multipart then also goes in at 0, giving the
  // numbers "", 1, 1.1, 1.2, 2.
  s.parts.insert(s.parts.begin() + static_cast<long>(at), std::move(mp));
  if (!skipExtensions(11)) return false;
  // The frame reference is dead from here on, which is why the position was copied out first.
  // Popping before childDone() also brings the parent to the top.
  m_stack.pop_back();
  if (!closeBody()) return false;
  childDone(at);
  return true;
}

// Each turn of the loop does one thing: start a pending inner body, complete an embedded message,
// start or skip a child, or finish a multipart. The structure is complete when the stack is empty.
bool BodyReader::run() {
  if (!bodyStart(std::string(), &m_root)) return false;
  while (!m_stack.empty()) {
    if (ImapMsgSummary* inner = m_pendingBody) {
      m_pendingBody = nullptr;
      LogContextExitor c(m_log, "embeddedMessageBodyStruct");
      // The empty number restarts the numbering inside the embedded message, which does no harm as
      // its parts live in a list of their own.
      if (!bodyStart(std::string(), inner)) return fail("parseBodyStructureError", 14);
      continue;
    }
    Frame& f = *m_stack.back();
    if (!f.multipart) {
      // The embedded message's body is read: its line count and the rest of
      // the message/rfc822 part follow.
      std::string lines;
      bool nil = false;
      if (!token(lines, nil)) return fail("parseBodyStructureError", 15);
      // Moved out before the pop destroys the frame, and the frame must be gone before
      // finishSinglePart() reports the part to its parent.
      ImapMsgPart part = std::move(f.part);
      Params bodyParams = std::move(f.bodyParams);
      ImapMsgSummary* target = f.target;
      m_stack.pop_back();
      if (!finishSinglePart(part, bodyParams, target)) return false;
      continue;
    }
    ImapToken t = m_tz.peek();
    if (t.kind == ImapToken::kOpen) {
      if (f.childCount < kMaxChildren) {
        std::string number = childNumber(f);
        ++f.childCount;
        if (!bodyStart(number, f.target)) return fail("parseBodyStructureError", 3);
        continue;
      }
      // Children past the bound are passed over unread.
      ImapToken x = m_tz.next();
      // The skipped child still counts against the nesting bound, so an overly deep one fails the
      // parse even though its content is not wanted.
      bool tooDeep = false;
      if (!skipValue(m_tz, x, m_depth, kMaxNesting, tooDeep))
        return fail("parseBodyStructureError", tooDeep ? 5 : 3);
      continue;
    }
    if (!finishMultipart()) return false;
  }
  return true;
}

}  // namespace

// pos is the offset of the structure's opening parenthesis, such as an item's listStart. Parts are
// appended to the summary, and those read before a fault remain there when the result is false.
bool imapParseBodyStructure(std::string_view entry, size_t pos, ImapMsgSummary& summary,
                            LogBase& log) {
  BodyReader r(entry, pos, summary, log);
  return r.run();
}

// ---------------------------------------------------------------- summaries

namespace {

// Fills the summary from one FETCH response's items; `strict` fails on a
// faulty structure.
bool summaryFrom(std::string_view entry, const ImapFetchResponse& resp, ImapMsgSummary& s,
                 bool strict, LogBase& log) {
  // Items may come in any order. The entry must be the very text resp was parsed from, because the
  // structure is found through an offset into it.
  for (const ImapFetchItem& i : resp.items) {
    if (log.verbose()) log.logData("parseItem", i.name.c_str());
    if (ieq(i.name, "UID")) {
      uint32_t u = 0;
      if (i.kind == ImapFetchItem::kAtom && imapParseU32(i.value(), u)) {
        s.uid = u;
        s.isUid = true;
      }
    } else if (ieq(i.name, "FLAGS")) {
      if (i.kind != ImapFetchItem::kList) {
        log.logError("Expected FLAGS open paren");
        if (strict) return false;
        // Without strict, a faulty item is passed over and the rest of the response still fills
        // the summary.
        continue;
      }
      s.flags.setFromText(i.words);
    } else if (ieq(i.name, "RFC822.SIZE")) {
      uint32_t n = 0;
      if (i.kind == ImapFetchItem::kAtom && imapParseU32(i.value(), n)) s.totalSize = n;
    } else if (ieq(i.name, "BODYSTRUCTURE")) {
      if (i.kind != ImapFetchItem::kList) {
        log.logInfo("Parse bodystructure: expected open left paren.");
        log.logError("Ignoring NIL...");
        // A structure that is not a list is skipped even in strict mode, so success does not
        // promise that the summary has any parts.
        continue;
      }
      if (!imapParseBodyStructure(entry, i.listStart, s, log) && strict) {
        log.logError("Error parsing BODYSTRUCTURE.");
        return false;
      }
    } else if (i.name.find("BODY") != std::string::npos &&
               i.name.find("HEADER") != std::string::npos) {
      // The name is matched by its pieces because it varies with the request, as in BODY[HEADER]
      // or BODY[HEADER.FIELDS (...)].
      if (i.kind == ImapFetchItem::kString) s.header = i.value();
    } else if (log.verbose()) {
      log.logData("unusedItem", i.name.c_str());
    }
  }
  return true;
}

}  // namespace

bool imapIsFetchEntry(std::string_view e) {
  if (e.size() < 2 || e[0] != '*' || e[1] != ' ') return false;
  size_t at = e.find(" FETCH ");
  // A cheap test made before the real parse. With a message number of ten digits the word starts
  // at 12, so the limit of 20 leaves room while ignoring a FETCH deep inside other text.
  return at != std::string_view::npos && at < 20;
}

void imapLogFetchFault(LogBase& log, const std::string& reason) {
  log.logError("Failed to parse a FETCH response.");
  log.logData("reason", reason.c_str());
}

bool imapParseSummary(const std::vector<std::string>& entries, const std::string& itemText,
                      uint32_t wantUid, ImapMsgSummary& summary, LogBase& log, uint32_t wantSeq) {
  LogContextExitor ctx(log, "parseSummary");
  const std::string* chosen = nullptr;
  ImapFetchResponse resp;
  imapForEachFetch(entries, &log, [&](const std::string& e, ImapFetchResponse& r) {
    uint32_t uid = 0;
    imapFetchUidOf(r, uid);
    // A wanted UID takes precedence, and the message number is considered only when no UID is
    // given. With both at 0, any message qualifies.
    if (wantUid && uid != wantUid) return true;
    if (!wantUid && wantSeq && r.number != wantSeq) return true;
    // Unsolicited FLAGS of the same message carry no BODYSTRUCTURE: the
    // response with the most items is the answer.
    if (!chosen || r.items.size() > resp.items.size()) {
      // Both the pointer and the views in resp refer to the caller's entries, so these must not
      // change before the summary is filled below.
      chosen = &e;
      resp = std::move(r);
    }
    return true;
  });
  if (!chosen) {
    log.logError("Failed to find first open paren in IMAP FETCH response.");
    return false;
  }
  // Every item asked for must have come back.
  std::string words = itemText;
  // Turns the request into plain words, so that "(UID BODYSTRUCTURE)" is checked as UID and
  // BODYSTRUCTURE.
  for (char& c : words)
    if (c == '(' || c == ')') c = ' ';
  size_t i = 0;
  while (i < words.size()) {
    size_t b = words.find_first_not_of(' ', i);
    if (b == std::string::npos) break;
    size_t e = words.find(' ', b);
    if (e == std::string::npos) e = words.size();
    std::string w = words.substr(b, e - b);
    // The server answers a PEEK under the plain name: BODY.PEEK[HEADER] comes back as
    // BODY[HEADER].
    if (w.compare(0, 10, "BODY.PEEK[") == 0) w = "BODY[" + w.substr(10);
    if (!resp.find(w)) {
      log.logError("Unexpected end of IMAP response");
      log.logData("missingItem", w.c_str());
      log.logData("fetchItems", itemText.c_str());
      return false;
    }
    i = e;
  }
  return summaryFrom(*chosen, resp, summary, true, log);
}

bool imapParseMultipleSummaries(const std::vector<std::string>& entries,
                                std::vector<ImapMsgSummary>& out, LogBase& log,
                                const ImapFetchTarget* want) {
  LogContextExitor ctx(log, "parseMultipleSummaries");
  imapForEachFetch(entries, &log, [&](const std::string& e, ImapFetchResponse& r) {
    // A FETCH without UID or BODYSTRUCTURE is an unsolicited flag change,
    // and one for a message not asked for is not a summary either.
    uint32_t id = 0;
    if (!r.find("UID") || !r.find("BODYSTRUCTURE")) return true;
    if (want && !want->match(r, id)) return true;
    ImapMsgSummary s;
    s.isUid = true;
    s.number = r.number;
    // The result is not looked at: one faulty structure must not cost the listing its other
    // messages, so the summary is added with whatever could be read.
    summaryFrom(e, r, s, false, log);
    out.push_back(std::move(s));
    return true;
  });
  return true;
}

// Gives the flags of the last response that belongs to the wanted message, since a later update
// supersedes an earlier one. Flags are empty and the result is false if none was found.
bool imapFetchFlagsOf(const std::vector<std::string>& entries, const ImapFetchTarget& want,
                      std::string& flags) {
  flags.clear();
  bool found = false;
  uint32_t number = 0, id = 0;
  imapForEachFetch(entries, nullptr, [&](const std::string&, ImapFetchResponse& r) {
    const ImapFetchItem* f = r.find("FLAGS");
    if (!f || f->kind != ImapFetchItem::kList) return true;
    uint32_t got = 0, u = 0;
    bool mine = want.match(r, got);
    // After a first hit, the message number links responses that lack a UID. With UID 70 seen as
    // number 5, a later "* 5 FETCH (FLAGS (\Deleted))" replaces the flags, but one for number 5
    // with UID 71 does not.
    if (!mine && found && r.number == number)
      mine = !want.uid() || !imapFetchUidOf(r, u) || u == id;
    if (!mine) return true;
    if (!found) {
      number = r.number;
      id = got;
    }
    flags = f->words;
    found = true;
    return true;
  });
  return found;
}

// UIDs are appended in the order received, with repeats kept and earlier contents of out left in
// place.
void imapFetchUids(const std::vector<std::string>& entries, std::vector<uint32_t>& out) {
  imapForEachFetch(entries, nullptr, [&](const std::string&, ImapFetchResponse& r) {
    const ImapFetchItem* u = r.find("UID");
    uint32_t uid = 0;
    if (u && u->kind == ImapFetchItem::kAtom && imapParseU32(u->value(), uid)) out.push_back(uid);
    return true;
  });
}

// ---------------------------------------------------------------- APPEND helpers

bool imapParseAppendUid(std::string_view reply, uint32_t& validity, uint32_t& uid, bool& complete) {
  // The return value says whether APPENDUID occurs at all, and complete says whether both numbers
  // were read. From "[APPENDUID 38505 3955]" come validity 38505 and uid 3955; if either number is
  // bad, neither output is written.
  complete = false;
  size_t at = reply.find("APPENDUID");
  if (at == std::string_view::npos) return false;
  std::string_view rest = reply.substr(at + 9);
  // Consumes what it reads from rest, so the second call carries on where the first stopped. At
  // least one digit is required.
  auto number = [&](uint32_t& v) {
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    size_t b = i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    if (i == b || !imapParseU32(rest.substr(b, i - b), v)) return false;
    rest.remove_prefix(i);
    return true;
  };
  uint32_t a = 0, b = 0;
  if (number(a) && number(b)) {
    validity = a;
    uid = b;
    complete = true;
  }
  return true;
}

// Rewrites a mail header date in place into the form IMAP uses for INTERNALDATE. The string is
// modified even when the result is false.
bool imapDateFromRfc822(std::string& s, LogBase& log) {
  size_t comma = s.find(',');
  if (comma != std::string::npos) {
    size_t b = s.find_first_not_of(" \t", comma + 1);
    s = b == std::string::npos ? std::string() : s.substr(b);
    // Must be determined before the blanks become dashes. The padding blank is inserted only after
    // that loop, which would otherwise turn it into a dash; "7 Feb" ends up as " 7-Feb" with the
    // day two columns wide.
    bool oneDigit = s.size() > 1 && s[1] == ' ';
    for (int k = 0; k < 2; ++k) {
      size_t sp = s.find(' ');
      if (sp != std::string::npos) s[sp] = '-';
    }
    if (oneDigit) s.insert(0, " ");
  }
  static const char* const kLong[][2] = {
      {"January", "Jan"}, {"February", "Feb"}, {"March", "Mar"},   {"April", "Apr"},
      {"June", "Jun"},    {"July", "Jul"},     {"August", "Aug"},  {"September", "Sep"},
      {"October", "Oct"}, {"November", "Nov"}, {"December", "Dec"}};
  // Has to precede the month check, since "-March-" does not contain "-Mar-". May needs no entry,
  // being the same in both forms.
  for (const auto& m : kLong) {
    size_t at = s.find(m[0]);
    if (at != std::string::npos) s.replace(at, std::strlen(m[0]), m[1]);
  }
  static const char* const kMonths[] = {"-Jan-", "-Feb-", "-Mar-", "-Apr-", "-May-", "-Jun-",
                                        "-Jul-", "-Aug-", "-Sep-", "-Oct-", "-Nov-", "-Dec-"};
  bool month = false;
  // The dashes are part of the match, so text without a comma, whose blanks were not replaced,
  // passes only if it already had them.
  for (const char* m : kMonths) month = month || s.find(m) != std::string::npos;
  if (endsWith(s, "GMT") || endsWith(s, "UTC")) s.replace(s.size() - 3, 3, "+0000");
  if (!month) {
    log.logError("date/time string does not have a valid month name.");
    log.logData("dateTimeStr", s.c_str());
  }
  return month;
}

// Keeps a value on one header line: a line break inside it would end the header and let the rest
// be read as another. Each such byte becomes a blank, so the length is unchanged.
std::string imapHeaderSafe(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

// Copies a response line by line to out, replacing each literal's octets by a marker or by its
// length. A line ending in {5} is copied as it is, the next five octets are left out and "(5
// bytes)" stands in their place.
void imapElideLiterals(std::string_view entry, const char* marker, std::string& out) {
  size_t i = 0;
  while (i < entry.size()) {
    size_t eol = entry.find("\r\n", i);
    if (eol == std::string_view::npos) {
      out.append(entry.substr(i));
      return;
    }
    std::string_view line = entry.substr(i, eol - i);
    out.append(line);
    out.append("\r\n");
    i = eol + 2;
    if (line.empty() || line.back() != '}') continue;
    size_t open = line.rfind('{');
    uint32_t n = 0;
    // Without an opening brace this starts at the end of the line and gives an empty view, which
    // keeps substr within range until the check below.
    std::string_view digits = line.substr(open == std::string_view::npos ? line.size() : open + 1);
    if (!digits.empty()) digits.remove_suffix(1);
    // A plus before the closing brace, as in {5+}, marks a literal sent without waiting for the
    // server's go-ahead; the count is read the same way.
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (open == std::string_view::npos || !imapParseU32(digits, n)) continue;
    // Clipped to what is left, so a literal cut short ends the loop. The count written out is
    // still the announced one.
    size_t skip = std::min<size_t>(n, entry.size() - i);
    // Jumping over the octets keeps line ends and braces inside the literal from being taken for
    // lines of the response.
    i += skip;
    if (marker)
      out.append(marker);
    else
      out.append("(" + std::to_string(n) + " bytes)\r\n");
  }
}

}  // namespace varnok
