#include "mime/email_address.h"

#include <array>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "text/charset_names.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"

namespace varnok {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The specials of RFC 5322 that end an atom (a blank ends one too), by a
// table: the lexer asks for every byte of a field.
constexpr std::array<bool, 256> kSpecials = [] {
  std::array<bool, 256> t{};
  for (const char* c = "()<>@,;:\".["; *c; ++c) t[static_cast<unsigned char>(*c)] = true;
  return t;
}();
bool isSpecial(char c) { return kSpecials[static_cast<unsigned char>(c)]; }

// The end of the intermediate bytes of an ISO 2022 escape that starts at p
// (ESC): its "(" and ")" designate a character set ("ESC ( B"), they open or
// close no comment.
const char* escapeEnd(const char* p, const char* end) {
  for (++p; p < end && *p && strchr("$()*+-./", *p); ++p) {
  }
  return p;
}

// Skips the comment that starts at p ("("): parentheses nest, a backslash
// takes the next character literally. Its text, without the parentheses (a
// nested comment's too) and line breaks, is appended to text. Returns the
// position after it, or end with closed false when the text ends first.
// A null text only skips.
const char* skipComment(const char* p, const char* end, StringBuffer* text, bool& closed) {
  int depth = 0;
  closed = false;
  for (; p < end; ++p) {
    char c = *p;
    if (c == '\\') {
      if (++p == end) break;
      c = *p;
    } else if (c == '\x1b') {
      const char* e = escapeEnd(p, end);
      if (text) text->appendN(p, static_cast<uint32_t>(e - p));
      p = e - 1;
      continue;
    } else if (c == '(') {
      ++depth;
      continue;
    } else if (c == ')') {
      if (--depth == 0) {
        closed = true;
        return p + 1;
      }
      continue;
    }
    if (text && c != '\r' && c != '\n') text->appendChar(c);
  }
  return end;
}

// The end of the RFC 2047 encoded word that starts at p ("=?"), or null when
// none is complete there.
const char* encodedWordEnd(const char* p, const char* end) {
  auto find = [end](const char* from, char c) {
    return from < end ? static_cast<const char*>(memchr(from, c, end - from)) : nullptr;
  };
  const char* q = find(p + 2, '?');
  if (!q || end - q < 3) return nullptr;
  char e = q[1];
  if (!(e == 'B' || e == 'b' || e == 'Q' || e == 'q') || q[2] != '?') return nullptr;
  for (q += 2;;) {
    const char* next = find(q + 1, '?');
    if (!next) return nullptr;
    if (next + 1 < end && next[1] == '=') return next + 2;
    q = next;
  }
}

// One lexical token of an address field, by its place in the text (its text
// is read again from there when needed, so that a long field costs a few
// bytes a token); cfws says that blanks, a fold or a comment came before it.
struct AddrTok {
  uint32_t start;
  uint8_t type;
  bool cfws;
};

// Reads tokens from text[pos] on into toks. With chunk, it stops after a comma
// outside angle brackets and groups (a ":" outside brackets counts as opening
// one, up to its ";"): a list is then read address by address, which holds
// only one address's tokens at a time.
void lexAddressText(std::string_view text, size_t& pos, bool& cfws, bool chunk,
                    std::vector<AddrTok>& toks) {
  const char* begin = text.data();
  const char* p = begin + pos;
  const char* end = begin + text.size();
  bool angle = false, group = false;
  for (;;) {
    while (p < end && isBlank(*p)) ++p, cfws = true;
    uint32_t start = static_cast<uint32_t>(p - begin);
    int type = _vnEmailAddress::nextAddressToken(p, end, nullptr);
    if (type == _vnEmailAddress::kEnd) break;
    toks.push_back(AddrTok{start, static_cast<uint8_t>(type), cfws});
    cfws = type == _vnEmailAddress::kComment || type == _vnEmailAddress::kOpenComment;
    if (type == _vnEmailAddress::kLt) angle = true;
    if (type == _vnEmailAddress::kGt) angle = false;
    if (type == _vnEmailAddress::kColon && !angle) group = true;
    if (type == _vnEmailAddress::kSemicolon) group = false;
    if (chunk && type == _vnEmailAddress::kComma && !angle && !group) break;
  }
  pos = static_cast<size_t>(p - begin);
}

bool isWordTok(int t) {
  return t == _vnEmailAddress::kWord || t == _vnEmailAddress::kQuoted ||
         t == _vnEmailAddress::kEncoded || t == _vnEmailAddress::kLiteral;
}

// A word of a domain: an atom or a domain literal, never a quoted string.
bool isDomainWordTok(int t) {
  return t == _vnEmailAddress::kWord || t == _vnEmailAddress::kEncoded ||
         t == _vnEmailAddress::kLiteral;
}

bool isCommentTok(int t) {
  return t == _vnEmailAddress::kComment || t == _vnEmailAddress::kOpenComment;
}

// A local part written as the canonical addr-spec writes it: as it is when it
// is a dot-atom, else as a quoted string ('"' and '\\' get a backslash). So an
// empty one is '""', which no reader takes for a route, and one with a dot at
// an end or two in a row is quoted, as RFC 5321 needs it on the wire.
void appendLocalPart(const StringBuffer& local, StringBuffer& out) {
  const char* s = local.getString();
  uint32_t n = local.length();
  bool quote = n == 0 || s[0] == '.' || s[n - 1] == '.' || local.contains("..");
  for (uint32_t i = 0; i < local.length() && !quote; ++i)
    quote = s[i] == ' ' || s[i] == '\t' || s[i] == '\\' || s[i] == ']' ||
            (s[i] != '.' && isSpecial(s[i]));
  if (quote)
    _vnEmailAddress::appendQuotedName(local, out);
  else
    out.appendSb(local);
}

// Reads the tokens of an address list by RFC 5322's grammar (section 3.4 with
// the obsolete forms of 4.4, which a receiver must read).
class AddressListReader {
 public:
  AddressListReader(std::string_view text, std::vector<_vnEmailAddress>& list,
                    std::vector<_vnEmailAddress::Group>* groups = nullptr)
      : m_text(text), m_list(list), m_groups(groups) {}

  // Reads the list address by address (see lexAddressText): the reader is at
  // the top level after each such comma, so nothing reads across one.
  void readList() {
    size_t pos = 0;
    bool cfws = false;
    while (pos < m_text.size()) {
      m_toks.clear();
      m_i = 0;
      lexAddressText(m_text, pos, cfws, true, m_toks);
      if (m_toks.empty()) break;
      while (m_i < n()) {
        int t = type(m_i);
        if (t == _vnEmailAddress::kComma || isCommentTok(t)) {
          ++m_i;
          continue;
        }
        if (isGroupStart()) {
          readGroup();
        } else {
          readMailbox();
        }
        skipJunk(false);
      }
    }
  }

  // The mailbox at the cursor, the name before its "<" taken as written up to
  // the first "<" (the single-mailbox setters' reading of "Doe, John <j@x>").
  // False when the text holds no "<" after a comma, or is a group, or holds an
  // "@" before the "<": then the text's first mailbox is that addr-spec, as
  // every reader of the text in a header takes it ("a@x <b@y>" is a@x).
  bool readNameBeforeAngle() {
    size_t pos = 0;
    bool cfws = false;
    m_toks.clear();
    lexAddressText(m_text, pos, cfws, false, m_toks);
    size_t lt = 0;
    bool comma = false, at = false, group = false;
    for (; lt < n() && type(lt) != _vnEmailAddress::kLt; ++lt) {
      comma |= type(lt) == _vnEmailAddress::kComma;
      at |= type(lt) == _vnEmailAddress::kAt;
      group |= type(lt) == _vnEmailAddress::kColon;
    }
    if (lt == n() || !comma || at || group) return false;
    _vnEmailAddress a;
    for (size_t k = 0; k < lt; ++k) {
      const AddrTok& tok = m_toks[k];
      if (isCommentTok(tok.type)) continue;
      if (tok.cfws && a.m_name.length()) a.m_name.appendChar(' ');
      if (isWordTok(tok.type))
        appendText(k, a.m_name);
      else
        a.m_name.appendChar(specialChar(tok.type));
    }
    m_i = lt + 1;
    readAngle(a);
    return true;
  }

 private:
  size_t n() const { return m_toks.size(); }

  // Appends the text of token k: a word as written, a quoted string's value, a
  // comment's text.
  void appendText(size_t k, StringBuffer& out) const {
    const char* p = m_text.data() + m_toks[k].start;
    const char* end = m_text.data() + m_text.size();
    int t = m_toks[k].type;
    if (t == _vnEmailAddress::kWord || t == _vnEmailAddress::kEncoded ||
        t == _vnEmailAddress::kLiteral) {
      // Its bytes as written.
      const char* s = p;
      _vnEmailAddress::nextAddressToken(p, end, nullptr);
      out.appendN(s, static_cast<uint32_t>(p - s));
      return;
    }
    StringBuffer text;
    _vnEmailAddress::nextAddressToken(p, end, &text);
    out.appendSb(text);
  }
  int type(size_t k) const {
    return k < n() ? static_cast<int>(m_toks[k].type) : static_cast<int>(_vnEmailAddress::kEnd);
  }

  static char specialChar(int t) {
    switch (t) {
      case _vnEmailAddress::kLt:
        return '<';
      case _vnEmailAddress::kGt:
        return '>';
      case _vnEmailAddress::kComma:
        return ',';
      case _vnEmailAddress::kAt:
        return '@';
      case _vnEmailAddress::kDot:
        return '.';
      case _vnEmailAddress::kColon:
        return ':';
      default:
        return ';';
    }
  }

  // A phrase token: a display name's word, its dots (obs-phrase) and comments.
  bool isPhrase(size_t k) const {
    int t = type(k);
    return isWordTok(t) || t == _vnEmailAddress::kDot || isCommentTok(t);
  }

  // "phrase :" at the cursor opens a group.
  bool isGroupStart() const {
    size_t k = m_i;
    while (isPhrase(k)) ++k;
    return type(k) == _vnEmailAddress::kColon;
  }

  // A group: its name is no address; its members are mailboxes up to ";".
  void readGroup() {
    size_t nameFrom = m_i;
    while (type(m_i) != _vnEmailAddress::kColon) ++m_i;
    _vnEmailAddress::Group group;
    StringBuffer name;
    appendPhrase(nameFrom, m_i, name);
    group.name.assign(name.getString(), name.length());
    group.first = m_list.size();
    ++m_i;
    while (m_i < n()) {
      int t = type(m_i);
      if (t == _vnEmailAddress::kSemicolon) {
        ++m_i;
        break;
      }
      if (t == _vnEmailAddress::kComma || isCommentTok(t) || t == _vnEmailAddress::kColon) {
        ++m_i;
        continue;
      }
      if (isGroupStart()) {
        // A group inside a group is not in the grammar: its name is skipped
        // and its mailboxes are members.
        while (type(m_i) != _vnEmailAddress::kColon) ++m_i;
        continue;
      }
      readMailbox();
      skipJunk(true);
    }
    group.count = m_list.size() - group.first;
    if (m_groups) m_groups->push_back(std::move(group));
  }

  // Whatever follows a mailbox up to the next comma (or a group's ";") is no
  // mailbox: two addresses without a comma between them give the first.
  void skipJunk(bool inGroup) {
    while (m_i < n()) {
      int t = type(m_i);
      if (t == _vnEmailAddress::kComma) return;
      if (inGroup && t == _vnEmailAddress::kSemicolon) return;
      m_skipped |= isWordTok(t);
      ++m_i;
    }
  }

  // Joins the words of a phrase [from, to) as a display name: one blank where
  // blanks or a comment came between two words, none between two encoded
  // words that only blanks part (RFC 2047 section 6.2).
  void appendPhrase(size_t from, size_t to, StringBuffer& out) const {
    int prev = 0;
    bool gap = false;
    for (size_t k = from; k < to; ++k) {
      const AddrTok& tok = m_toks[k];
      if (isCommentTok(tok.type)) {
        gap = true;
        continue;
      }
      gap |= tok.cfws;
      bool encodedPair = prev == _vnEmailAddress::kEncoded && tok.type == _vnEmailAddress::kEncoded;
      if (gap && prev && !encodedPair) out.appendChar(' ');
      if (tok.type == _vnEmailAddress::kDot)
        out.appendChar('.');
      else
        appendText(k, out);
      prev = tok.type;
      gap = false;
    }
  }

  // The local part [from, to): words joined by their dots, the blanks and
  // comments around a dot dropped (obs-local-part), one blank between two
  // words with no dot between them.
  void appendLocal(size_t from, size_t to, StringBuffer& out) const {
    int prev = 0;
    for (size_t k = from; k < to; ++k) {
      const AddrTok& tok = m_toks[k];
      if (isCommentTok(tok.type)) continue;
      if (tok.type == _vnEmailAddress::kDot) {
        out.appendChar('.');
      } else {
        if (prev && prev != _vnEmailAddress::kDot) out.appendChar(' ');
        appendText(k, out);
      }
      prev = tok.type;
    }
  }

  // The domain after an "@" at the cursor: atoms joined by their dots, the
  // comments and blanks around them dropped (obs-domain), or a domain literal.
  void readDomain(StringBuffer& out) {
    bool wantWord = true;
    while (m_i < n()) {
      int t = type(m_i);
      if (isCommentTok(t)) {
        // Comments around the domain's atoms and dots are dropped; those after
        // it are left to the mailbox.
        size_t k = m_i;
        while (isCommentTok(type(k))) ++k;
        if (type(k) != _vnEmailAddress::kDot && !(wantWord && isDomainWordTok(type(k)))) return;
        m_i = k;
      } else if (t == _vnEmailAddress::kDot) {
        out.appendChar('.');
        wantWord = true;
        ++m_i;
      } else if (wantWord && isDomainWordTok(t)) {
        StringBuffer w;
        appendText(m_i, w);
        if (t == _vnEmailAddress::kLiteral) {
          // Blanks and folds inside the brackets are no bytes of the domain.
          for (uint32_t c = 0; c < w.length(); ++c)
            if (!isBlank(w.getString()[c])) out.appendChar(w.getString()[c]);
        } else {
          out.appendSb(w);
        }
        wantWord = false;
        ++m_i;
      } else {
        return;
      }
    }
  }

  // The addr-spec inside "<...>", the cursor after the "<": a route
  // ("@a,@b:") is dropped; the address ends at ">" (or a comma, when the
  // bracket is never closed).
  void readAngle(_vnEmailAddress& a) {
    size_t k = m_i;
    while (type(k) == _vnEmailAddress::kComma || isCommentTok(type(k))) ++k;
    if (type(k) == _vnEmailAddress::kAt) {
      // obs-route: "@" domain, each further one after a comma, then ":".
      size_t r = k;
      while (type(r) == _vnEmailAddress::kAt || type(r) == _vnEmailAddress::kComma ||
             type(r) == _vnEmailAddress::kDot || isCommentTok(type(r)) ||
             (isWordTok(type(r)) && type(r) != _vnEmailAddress::kQuoted))
        ++r;
      if (type(r) == _vnEmailAddress::kColon) m_i = r + 1;
    }
    size_t from = m_i;
    while (isPhrase(m_i)) ++m_i;
    size_t to = m_i;
    bool ok = true;
    if (type(m_i) == _vnEmailAddress::kAt) {
      ok = readAddrSpec(from, to, a.m_address);
    } else {
      // "<words>" without an "@": a local part alone.
      StringBuffer local;
      appendLocal(from, to, local);
      if (local.length()) appendLocalPart(local, a.m_address);
    }
    while (m_i < n() && type(m_i) != _vnEmailAddress::kGt && type(m_i) != _vnEmailAddress::kComma)
      ++m_i;
    if (type(m_i) == _vnEmailAddress::kGt) ++m_i;
    // "<>" names no mailbox.
    if (ok && a.m_address.length()) m_list.push_back(std::move(a));
  }

  // The addr-spec of the local part [from, to) and, after the "@" at the
  // cursor, the domain. False (nothing written) when either is missing: such a
  // text names no mailbox.
  bool readAddrSpec(size_t from, size_t to, StringBuffer& out) {
    ++m_i;
    StringBuffer local, domain;
    readDomain(domain);
    // A local part is atoms and quoted strings: a domain literal in it makes
    // the text no addr-spec.
    bool word = false;
    for (size_t k = from; k < to; ++k) {
      if (type(k) == _vnEmailAddress::kLiteral) return false;
      word |= isWordTok(type(k)) || type(k) == _vnEmailAddress::kDot;
    }
    if (!word || !domain.length()) return false;
    appendLocal(from, to, local);
    appendLocalPart(local, out);
    out.appendChar('@');
    out.appendSb(domain);
    return true;
  }

  // A mailbox at the cursor: "name <addr-spec>", a bare addr-spec, or words
  // with neither "<" nor "@" (taken as an address as they are).
  void readMailbox() {
    size_t from = m_i;
    while (isPhrase(m_i)) ++m_i;
    size_t to = m_i;
    int t = type(m_i);
    if (t == _vnEmailAddress::kLt) {
      _vnEmailAddress a;
      appendPhrase(from, to, a.m_name);
      ++m_i;
      readAngle(a);
      return;
    }
    if (t == _vnEmailAddress::kAt) {
      // The local part is the run of words joined by dots right before the
      // "@"; words before it that no dot joins to it are its name.
      size_t start = to;
      size_t last = to;  // the earliest word or dot taken
      for (size_t k = to; k-- > from;) {
        int kt = type(k);
        if (isCommentTok(kt)) continue;
        if (kt != _vnEmailAddress::kDot && last < to && type(last) != _vnEmailAddress::kDot) break;
        last = k;
        start = k;
      }
      _vnEmailAddress a;
      appendPhrase(from, start, a.m_name);
      if (!readAddrSpec(start, to, a.m_address)) return;
      bool named = a.m_name.length() != 0;
      m_list.push_back(std::move(a));
      // Closed comments right after a bare address name it ("a@b (Joe)")
      // when it has no name of its own.
      if (named) return;
      StringBuffer& name = m_list.back().m_name;
      for (; type(m_i) == _vnEmailAddress::kComment; ++m_i) {
        StringBuffer c;
        appendText(m_i, c);
        if (!c.length()) continue;
        if (name.length()) name.appendChar(' ');
        name.appendSb(c);
      }
      return;
    }
    // Words with neither "<" nor "@": a local part alone, written as one
    // (as "<words>" is), so that a quoted string's "@" stays inside its
    // quotes. An encoded word stays as written: it is never part of an
    // address (RFC 2047 section 5), so its text names no mailbox.
    StringBuffer local;
    appendLocal(from, to, local);
    if (!local.length()) {
      if (m_i == from) ++m_i;  // a stray special
      return;
    }
    _vnEmailAddress a;
    appendLocalPart(local, a.m_address);
    m_list.push_back(std::move(a));
  }

  std::string_view m_text;
  std::vector<AddrTok> m_toks;
  std::vector<_vnEmailAddress>& m_list;
  std::vector<_vnEmailAddress::Group>* m_groups;
  size_t m_i = 0;

 public:
  // Whether words after a mailbox, up to the next comma, were skipped as
  // naming none ("a@x; b@y" gives a@x alone; a trailing ";" holds none).
  bool m_skipped = false;
};

// " <address>", the address written by its length (a NUL is a byte of it).
void appendAngleAddress(const StringBuffer& address, StringBuffer& out) {
  out.append(" <");
  out.appendSb(address);
  out.appendChar('>');
}

}  // namespace

void _vnEmailAddress::appendQuotedName(const StringBuffer& name, StringBuffer& out) {
  out.appendChar('"');
  const char* s = name.getString();
  for (uint32_t i = 0; i < name.length(); ++i) {
    if (s[i] == '"' || s[i] == '\\') out.appendChar('\\');
    out.appendChar(s[i]);
  }
  out.appendChar('"');
}

bool _vnEmailAddress::hasLineBreakOrNul(const StringBuffer& text) {
  if (text.containsChar('\r') || text.containsChar('\n')) return true;
  return strlen(text.getString()) != text.length();
}

// By length: a NUL is a byte of a word, a quoted string or an encoded word.
int _vnEmailAddress::nextAddressToken(const char*& p, const char* end, StringBuffer* token) {
  if (token) token->clear();
  while (p < end && isBlank(*p)) ++p;
  if (p == end) return kEnd;
  switch (*p) {
    case ',':
      return ++p, kComma;
    case '<':
      return ++p, kLt;
    case '>':
      return ++p, kGt;
    case '@':
      return ++p, kAt;
    case '.':
      return ++p, kDot;
    case ':':
      return ++p, kColon;
    case ';':
      return ++p, kSemicolon;
    case '(': {
      bool closed;
      p = skipComment(p, end, token, closed);
      if (token) token->trimWhitespace();
      return closed ? kComment : kOpenComment;
    }
    case '"':
      // A quoted string's value: a backslash takes the next byte, a fold is
      // removed (its blank kept); one never closed runs to the end.
      for (++p; p < end && *p != '"'; ++p) {
        if (*p == '\\' && p + 1 < end) ++p;
        if (token && *p != '\r' && *p != '\n') token->appendChar(*p);
      }
      if (p < end) ++p;
      return kQuoted;
    case '[': {
      const char* s = p;
      while (p < end && *p != ']') p += *p == '\\' && p + 1 < end ? 2 : 1;
      if (p < end) ++p;
      if (token) token->appendN(s, static_cast<uint32_t>(p - s));
      return kLiteral;
    }
    default:
      break;
  }
  if (*p == '=' && p + 1 < end && p[1] == '?') {
    if (const char* e = encodedWordEnd(p, end)) {
      if (token) token->appendN(p, static_cast<uint32_t>(e - p));
      p = e;
      return kEncoded;
    }
  }
  // An atom; an ISO 2022 escape is bytes of it, and after one that selects a
  // double-byte set ("ESC $ B") the pairs' "@", ":", ";", "." and "[" are
  // bytes of characters, not of the grammar, up to the next escape.
  // Atoms joined by single dots with nothing between them ("a.b.c") are one
  // token: it reads as the words and dots would, and a long dot-atom costs
  // one token, not one a byte.
  const char* s = p;
  bool pairs = false;
  auto atomByte = [end](const char* q) { return q < end && !isBlank(*q) && !isSpecial(*q); };
  for (;;) {
    while (p < end && !isBlank(*p) && (!isSpecial(*p) || (pairs && strchr("@:;.[", *p)))) {
      if (*p == '\x1b') {
        pairs = p + 1 < end && p[1] == '$';
        p = escapeEnd(p, end);
      } else {
        ++p;
      }
    }
    // An encoded word after the dot stays a token of its own.
    if (p < end && *p == '.' && atomByte(p + 1) && !(p[1] == '=' && p + 2 < end && p[2] == '?'))
      ++p;
    else
      break;
  }
  if (p == s) ++p;  // not reached: every special is a token above
  if (token) token->appendN(s, static_cast<uint32_t>(p - s));
  return kWord;
}

bool _vnEmailAddress::parseEmailAddressList(const char* text, std::vector<_vnEmailAddress>& list,
                                            int depth, LogBase& log) {
  return text && parseEmailAddressList(std::string_view(text), list, depth, log);
}

bool _vnEmailAddress::parseEmailAddressList(std::string_view text,
                                            std::vector<_vnEmailAddress>& list, int depth,
                                            LogBase&, bool* skipped) {
  if (depth > 32) return false;
  AddressListReader reader(text, list);
  reader.readList();
  if (skipped) *skipped = reader.m_skipped;
  return true;
}

bool _vnEmailAddress::parseEmailAddressList(std::string_view text,
                                            std::vector<_vnEmailAddress>& list,
                                            std::vector<Group>& groups, int depth, LogBase&) {
  if (depth > 32) return false;
  AddressListReader(text, list, &groups).readList();
  return true;
}

bool _vnEmailAddress::loadSingleEmailAddr(const char* text, int depth, LogBase& log) {
  LogContextExitor ctx(log, "loadSingleEmailAddr");
  clear();
  if (!text || depth > 32) return false;
  std::vector<_vnEmailAddress> list;
  AddressListReader reader(text, list);
  if (!reader.readNameBeforeAngle()) reader.readList();
  if (list.empty()) return false;
  m_name.moveFrom(list[0].m_name);
  m_address.moveFrom(list[0].m_address);
  return true;
}

namespace {

// A display name as the writer writes it: an encoded word where it holds 8-bit
// bytes, a tab or a line break (encodeNames), a quoted string where it holds a
// special and an address follows (quoteSpecials), else as it is.
void appendDisplayName(const StringBuffer& name, bool hasAddress, int cp, bool quoteSpecials,
                       bool encodeNames, bool useQ, StringBuffer& item) {
  bool encode = false, quote = false;
  if (name.length() && (quoteSpecials || encodeNames)) {
    encode = !name.is7bit(0) || name.containsAnyOf("\t\r\n");
    if (!encode && quoteSpecials) quote = name.containsAnyOf(" ()<>@,;:\\\".[]");
  }
  if (encode && encodeNames) {
    DataBuffer conv;
    StringBuffer charset;
    EncodingConvert ec;
    LogNull quiet;
    bool ok = cp != 65001 &&
              ec.EncConvert(65001, cp, reinterpret_cast<const unsigned char*>(name.getString()),
                            name.length(), conv, quiet) &&
              !ec.hadErrors() && codePageToCharsetName(cp, charset);
    if (!ok) {
      conv.clear();
      conv.append(name.getString(), name.length());
      charset.setString("utf-8");
    }
    ContentCoding cc;
    if (useQ) {
      cc.setEncodeCommas(true);
      cc.encodeQWord(conv.getData(), conv.getSize(), charset.getString(), item);
    } else {
      cc.encodeBWord(conv.getData(), conv.getSize(), charset.getString(), item);
    }
  } else if (quote && hasAddress) {
    _vnEmailAddress::appendQuotedName(name, item);
  } else {
    item.appendSb(name);
  }
}

}  // namespace

void _vnEmailAddress::emitAsMimeField(const std::vector<_vnEmailAddress>& list, int cp,
                                      bool quoteSpecials, bool encodeNames, bool useQ,
                                      StringBuffer& out, LogBase& log,
                                      const std::vector<Group>* groups) {
  LogContextExitor ctx(log, "emitAsMimeField");
  if (cp == 0) cp = 65001;
  uint32_t lineLen = 0;
  bool first = true;
  auto put = [&](const StringBuffer& item) {
    if (first) {
      out.appendSb(item);
      lineLen = item.length() + 2;
      first = false;
    } else if (item.length() + lineLen <= 68) {
      out.append(", ");
      out.appendSb(item);
      lineLen += item.length() + 2;
    } else {
      out.append(",\r\n ");
      out.appendSb(item);
      lineLen = item.length() + 2;
    }
  };
  auto groupName = [&](const Group& g, StringBuffer& item) {
    StringBuffer name;
    name.appendN(g.name.data(), static_cast<uint32_t>(g.name.size()));
    // A group's name is a phrase of at least one word: an empty one is "".
    if (name.length())
      appendDisplayName(name, true, cp, quoteSpecials, encodeNames, useQ, item);
    else
      item.append("\"\"");
    item.appendChar(':');
  };
  size_t nextGroup = 0, groupLast = 0;
  bool inGroup = false;
  for (size_t i = 0; i <= list.size(); ++i) {
    StringBuffer item;
    while (groups && nextGroup < groups->size() && (*groups)[nextGroup].first == i) {
      const Group& g = (*groups)[nextGroup++];
      if (g.count == 0) {
        StringBuffer empty;
        groupName(g, empty);
        empty.appendChar(';');
        put(empty);
        continue;
      }
      groupName(g, item);
      item.appendChar(' ');
      inGroup = true;
      groupLast = g.first + g.count - 1;
      break;
    }
    if (i == list.size()) break;
    const _vnEmailAddress& a = list[i];
    bool hasAddress = a.m_address.length() != 0;
    if (!a.m_name.length()) {
      item.appendSb(a.m_address);
    } else {
      appendDisplayName(a.m_name, hasAddress, cp, quoteSpecials, encodeNames, useQ, item);
      if (hasAddress) appendAngleAddress(a.m_address, item);
    }
    if (inGroup && i == groupLast) {
      item.appendChar(';');
      inGroup = false;
    }
    put(item);
  }
}

bool _vnEmailAddress::emitSingle(int cp, bool quoteSpecials, bool encodeNames, bool useQ,
                                 StringBuffer& out, LogBase& log) const {
  std::vector<_vnEmailAddress> one{*this};
  emitAsMimeField(one, cp, quoteSpecials, encodeNames, useQ, out, log);
  return true;
}

bool _vnEmailAddress::getDomain(const char* text, StringBuffer& out, LogBase& log) {
  if (!text) return false;
  if (!strchr(text, '@')) {
    out.append(text);
    out.trimWhitespace();
    return true;
  }
  _vnEmailAddress a;
  a.loadSingleEmailAddr(text, 0, log);
  const char* at = strchr(a.m_address.getString(), '@');
  if (!at) {
    log.logError("Email address not formatted properly");
    log.logData("emailAddress", a.m_address.getString());
    return false;
  }
  out.append(at + 1);
  return true;
}

bool _vnEmailAddress::replaceInParts(const char* pattern, const char* replacement) {
  uint32_t n = m_name.replaceAll(pattern, replacement);
  n += m_address.replaceAll(pattern, replacement);
  return n > 0;
}

void _vnEmailAddress::clear() {
  m_name.clear();
  m_address.clear();
}

void _vnEmailAddress::copyFrom(const _vnEmailAddress& other) {
  m_name.setSb(other.m_name);
  m_address.setSb(other.m_address);
}

}  // namespace varnok
