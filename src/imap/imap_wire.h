// The IMAP wire forms (RFC 3501 section 4 and 9), apart from any socket:
// the bounded reader that cuts a byte stream into response entries (a line
// with every literal it announces read by count), the tokenizer of one
// entry, the argument writer (quoted strings and synchronizing literals),
// the atom checks, and the readers of the replies the client interprets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnok {

// A declared literal may not exceed this many bytes (and its count at most
// ten digits); a line may not exceed kImapMaxLine bytes without CRLF.
constexpr uint64_t kImapMaxLiteral = 0x7fffffffu;
constexpr size_t kImapMaxLine = 64u * 1024u * 1024u;

// Cuts received bytes into response entries. An entry is one line up to
// and including CRLF; when the line ends with "{n}" CRLF, exactly n further
// bytes belong to it (read by count, never searched for CRLF or a tag),
// then the rest of the line, and so on. Memory grows only as bytes arrive.
class ImapEntryReader {
 public:
  enum Result { kNeedMore = 0, kEntry = 1, kError = -1 };
  void feed(const char* p, size_t n);
  // kEntry: `entry` holds the next entry (wire bytes, CR CR LF ending a
  // line turned into CR LF). kError: `reason` says which bound was passed.
  Result next(std::string& entry, std::string& reason);
  bool hasBuffered() const { return m_pos < m_buf.size(); }
  size_t buffered() const { return m_buf.size() - m_pos; }
  // Bytes of the current literal still to come.
  uint64_t literalLeft() const { return m_literalLeft; }
  // Takes the bytes not yet cut into entries (handed back, or dropped).
  void takeRest(std::string& out);
  void clear();

 private:
  std::string m_buf;
  size_t m_pos = 0;
  size_t m_scanned = 0;  // bytes of the current line already searched for CRLF
  std::string m_entry;
  uint64_t m_literalLeft = 0;
  bool m_inEntry = false;
};

// One token of an entry: an atom (flags, numbers, NIL and the like, kept
// as written), a string (quoted, unescaped; or a literal, byte-exact), a
// parenthesis, or the end.
struct ImapToken {
  enum Kind { kEnd, kAtom, kString, kOpen, kClose, kError };
  Kind kind = kEnd;
  std::string text;
  // A literal's bytes where they stand in the entry (a tokenizer that keeps
  // views leaves `text` empty for literals).
  std::string_view literal;
  bool isLiteral = false;
  bool isNil() const;
};

class ImapTokenizer {
 public:
  // `literalViews`: literals are handed as views into the entry, not copied.
  explicit ImapTokenizer(std::string_view entry, size_t start = 0, bool literalViews = false)
      : m_s(entry), m_i(start), m_literalViews(literalViews) {}
  ImapToken next();
  // The token after the next blanks, without consuming it.
  ImapToken peek();
  size_t position() const { return m_i; }
  bool atEnd();

 private:
  void skipBlanks();
  std::string_view m_s;
  size_t m_i;
  bool m_literalViews;
};

// ---- Arguments ----

// True when the text holds CR, LF or a zero byte (it can go in no argument).
bool imapHasLineBreakOrNul(std::string_view s);
// An atom (RFC 3501 section 9: no blank, control byte, ( ) { % * " \ ]).
bool imapIsAtom(std::string_view s);
// A flag: an atom, or a backslash followed by one.
bool imapIsFlag(std::string_view s);
// Words separated by single blanks, each accepted by `word`.
bool imapWordsAre(std::string_view s, bool (*word)(std::string_view));

// A command under construction: the text of the line so far and, for each
// synchronizing literal, the part that follows the server's "+".
struct ImapCommandParts {
  std::vector<std::string> parts;
  ImapCommandParts() : parts(1) {}
  std::string& tail() { return parts.back(); }
  // The argument as a quoted string, or a literal when it holds a byte of
  // 0x80 or more. False (nothing appended) for CR, LF or NUL.
  bool appendString(std::string_view s);
  // "{n}" CRLF, then the bytes in a part of their own.
  void appendLiteral(std::string_view s);
};

// Search criteria as the caller wrote them, in wire form: tokens split at
// blanks outside quotes; a token holding 8-bit bytes goes as a literal of
// its text (a quoted one unescaped, its quotes dropped). False for CR, LF,
// NUL or an unterminated quoted string.
bool imapAppendCriteria(std::string_view criteria, ImapCommandParts& cmd);

// ---- Reading replies ----

// Whether the entry is the tagged completion of `tag` ("tag" + " ").
bool imapIsTagged(std::string_view entry, std::string_view tag);
// The status word of a tagged or untagged status line ("OK", "NO", ...).
std::string imapStatusWord(std::string_view entry, std::string_view tag);
// An unsigned 32-bit decimal; false on no digits, a sign or overflow.
bool imapParseU32(std::string_view s, uint32_t& out);

// "* SEARCH n n ..." or "* SORT n ...": appends the numbers (a MODSEQ list
// ends them). False when a number is not an unsigned 32-bit value.
bool imapParseSearchNumbers(std::string_view entry, const char* keyword,
                            std::vector<uint32_t>& out);

// A LIST or LSUB entry: attributes, delimiter (empty for NIL) and the
// name as it stood (quoted unescaped, literal byte-exact). False when the
// entry is not one.
struct ImapListItem {
  std::vector<std::string> flags;
  std::string delimiter;
  bool delimiterNil = false;
  std::string name;
};
bool imapParseListEntry(std::string_view entry, ImapListItem& out);

// "* STATUS name (ITEM n ...)": the name and its item values.
struct ImapStatusItem {
  std::string name;
  std::vector<std::pair<std::string, uint32_t>> items;
};
bool imapParseStatusEntry(std::string_view entry, ImapStatusItem& out, std::string& reason);

// "* THREAD (...)(...)" as {"threads":[...]} with nested arrays; an
// explicit stack (depth at most 1,000), numbers only. False with a reason
// for anything else.
bool imapThreadToJson(std::string_view entry, std::string& json, std::string& reason);

// The QUOTAROOT and QUOTA entries of a reply as one JSON object (RFC 8259
// strings, numbers unquoted); "{}" without any.
void imapQuotaJson(const std::vector<std::string>& entries, std::string& json);

// One pushed line as an XML element (text escaped); false when it is not
// "* n KEYWORD ..." or a FETCH without FLAGS.
bool imapUnsolicitedToXml(std::string_view line, std::string& xml);

// The text between the first "[" and the next "]".
std::string imapResponseCode(std::string_view text);

// Mailbox names: UTF-8 to modified UTF-7 (the separator kept as itself
// when it is one character) and back; false for text that is not valid.
bool imapEncodeMailbox(std::string_view utf8, std::string_view separator, std::string& out);
bool imapDecodeMailbox(std::string_view wire, std::string& utf8);

// Appends s to out as JSON string content / XML character data.
void imapAppendJsonString(std::string_view s, std::string& out);
void imapAppendXmlText(std::string_view s, std::string& out);

}  // namespace varnok
