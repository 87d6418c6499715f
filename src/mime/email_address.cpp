#include "mime/email_address.h"

#include <algorithm>
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "text/charset_names.h"
#include "text/content_coding.h"
#include "text/encoding_convert.h"

namespace varnok {

namespace {

bool isAddressLike(const StringBuffer& w) {
  return w.containsChar('@') || w.contains("CN=") || w.contains("PN=");
}

bool isWordEnd(char c) {
  return c == ' ' || c == '\t' || c == '"' || c == ',' || c == '<' || c == '>';
}

// The end of the intermediate bytes of an ISO 2022 escape that starts at p
// (ESC): its "(" and ")" designate a character set ("ESC ( B"), they open or
// close no comment.
const char* escapeEnd(const char* p, const char* end) {
  for (++p; p < end && *p && strchr("$()*+-./", *p); ++p) {
  }
  return p;
}

// Skips the comment that starts at p ("("): parentheses nest, a backslash
// takes the next character literally. Its text, without the parentheses and
// line breaks, is appended to text when given. Returns the position after it,
// or end with closed false when the text ends first.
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

// A word ends at a blank, a double quote, a comma, an angle bracket and at a
// comment (an ISO 2022 escape is bytes of the word). A closed comment next to
// the "@" or a dot of an address ("a(c)@b", "a@(c)b") is dropped and the word
// goes on, as it is whitespace inside the address; with keepInner (the word
// right after "<") such a comment stays bytes of the word instead when it holds
// no byte that ends a word (as it was read before comments were), so that no
// "<" or blank of a comment lands in an address. A comment anywhere else ends
// the word, so that its text is never read as a mailbox.
const char* scanWord(const char* p, const char* end, StringBuffer& token, bool keepInner) {
  for (;;) {
    const char* s = p;
    while (p < end && !isWordEnd(*p) && *p != '(') p = *p == '\x1b' ? escapeEnd(p, end) : p + 1;
    token.appendN(s, static_cast<uint32_t>(p - s));
    if (p == end || *p != '(') return p;
    const char* q = p;
    bool closed = true;
    while (closed && q < end && *q == '(') q = skipComment(q, end, nullptr, closed);
    char last = static_cast<char>(token.lastChar());
    bool inAddress =
        closed && (last == '@' || last == '.' || (q < end && (*q == '@' || *q == '.')));
    if (!inAddress) return p;
    if (keepInner && std::find_if(p, q, isWordEnd) == q)
      token.appendN(p, static_cast<uint32_t>(q - p));
    p = q;
  }
}

bool isX400Start(const StringBuffer& t) {
  static const char* const kPrefixes[] = {"/PN=", "/C=",   "/O=",    "/OU=",  "/G=",
                                          "/I=",  "/S=",   "/ADMD=", "/PRMD="};
  for (const char* p : kPrefixes)
    if (t.beginsWith(p)) return true;
  return false;
}

// " <address>", the address written by its length (a NUL is a byte of it).
void appendAngleAddress(const StringBuffer& address, StringBuffer& out) {
  out.append(" <");
  out.appendSb(address);
  out.appendChar('>');
}

// The text with each comment made one blank and each word written without the
// comments inside it, so that the single-mailbox preparation never takes a
// comment's "<", "@" or "," for a mailbox's. False (out unset) when the text
// holds no comment.
bool withoutComments(const char* text, StringBuffer& out) {
  if (!strchr(text, '(')) return false;
  const char* p = text;
  const char* end = text + strlen(text);
  StringBuffer tok;
  StringBuffer work;
  int prev = 0;
  bool had = false;
  for (;;) {
    const char* from = p;
    int t = _vnEmailAddress::nextAddressToken(p, end, tok, prev == _vnEmailAddress::kLt);
    if (t == _vnEmailAddress::kEnd) break;
    if (t == _vnEmailAddress::kComment || t == _vnEmailAddress::kOpenComment) {
      work.appendChar(' ');
      had = true;
      continue;
    }
    const char* w = from;
    while (w < p && (*w == ' ' || *w == '\t' || *w == '\r' || *w == '\n')) ++w;
    if (t == _vnEmailAddress::kWord && *w != '"' && tok.length() != static_cast<uint32_t>(p - w)) {
      work.appendN(from, static_cast<uint32_t>(w - from));
      work.appendSb(tok);
      had = true;
    } else {
      work.appendN(from, static_cast<uint32_t>(p - from));
    }
    prev = t;
  }
  if (had) out.setSb(work);
  return had;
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
int _vnEmailAddress::nextAddressToken(const char*& p, const char* end, StringBuffer& token,
                                      bool afterLt) {
  token.clear();
  auto find = [end](const char* from, char c) {
    return from < end ? static_cast<const char*>(memchr(from, c, end - from)) : nullptr;
  };
  auto at = [end](const char* q) { return q < end ? *q : '\0'; };
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
  if (p == end) return kEnd;
  char c = *p;
  if (c == ',') return ++p, kComma;
  if (c == '<') return ++p, kLt;
  if (c == '>') return ++p, kGt;
  if (c == '(') {
    bool closed;
    p = skipComment(p, end, &token, closed);
    token.trimWhitespace();
    return closed ? kComment : kOpenComment;
  }
  if (c == '=' && at(p + 1) == '?') {
    const char* s = p;
    const char* q = find(p + 2, '?');
    if (!q || q + 1 == end) {
      p = q ? q + 1 : end;
      return kBroken;
    }
    char e = q[1];
    if (!(e == 'B' || e == 'b' || e == 'Q' || e == 'q') || at(q + 2) != '?') {
      p = q + 1;
      return kBroken;
    }
    q += 2;
    for (;;) {
      const char* next = find(q + 1, '?');
      if (!next) {
        p = end;
        return kBroken;
      }
      if (at(next + 1) == '=') {
        p = next + 2;
        token.appendN(s, static_cast<uint32_t>(p - s));
        return kEncoded;
      }
      q = next;
    }
  }
  if (c == '"') {
    ++p;
    while (p < end && *p != '"') {
      if (*p == '\\' && p + 1 < end) ++p;
      token.appendChar(*p++);
    }
    if (at(p) == '"') ++p;
    if (at(p) == '@' && isX400Start(token)) {
      token.prepend("\"");
      token.appendChar('"');
      p = scanWord(p, end, token, afterLt);
      return kWord;
    }
    return kQuoted;
  }
  p = scanWord(p, end, token, afterLt);
  return kWord;
}

bool _vnEmailAddress::parseEmailAddressList(const char* text, std::vector<_vnEmailAddress>& list,
                                            int depth, LogBase& log) {
  return text && parseEmailAddressList(std::string_view(text), list, depth, log);
}

bool _vnEmailAddress::parseEmailAddressList(std::string_view text,
                                            std::vector<_vnEmailAddress>& list, int depth,
                                            LogBase& log) {
  if (depth > 32) return false;
  _vnEmailAddress cur;
  int state = 1;
  int prev = 0;
  StringBuffer tok;
  const char* p = text.data();
  const char* end = p + text.size();
  auto takeAddress = [&]() {
    cur.m_address.setSb(tok);
    list.push_back(std::move(cur));
    cur = _vnEmailAddress();
  };
  auto nameOnly = [&]() {
    if (cur.m_name.length() && !cur.m_address.length()) {
      if (cur.m_name.contains("?B?") || cur.m_name.contains("?Q?")) {
        StringBuffer decoded;
        decoded.setSb(cur.m_name);
        QB_DecodeToUtf8(decoded, log);
        cur.m_name.clear();
        cur.loadSingleEmailAddr(decoded.getString(), depth, log);
      } else {
        cur.m_address.setSb(cur.m_name);
        cur.m_name.clear();
      }
      list.push_back(std::move(cur));
    }
    cur = _vnEmailAddress();
  };
  // The last mailbox was a bare address and only comments followed it; and
  // its name came from those comments.
  bool bareTail = false, commentName = false;
  for (;;) {
    int t = nextAddressToken(p, end, tok, prev == kLt);
    if (t == kEnd) break;
    if (t == kComment || t == kOpenComment) {
      // A comment is never an address nor text of a display name. Closed
      // comments right after a bare address name it ("a@b (Joe)") when it has
      // no name of its own.
      StringBuffer* name = bareTail ? &list.back().m_name : nullptr;
      if (t == kComment && name && tok.length() && (commentName || !name->length())) {
        if (name->length()) name->appendChar(' ');
        name->appendSb(tok);
        commentName = true;
      }
      continue;
    }
    bareTail = false;
    int s = state;
    if ((s == 3 && t != kComma) || (s == 5 && t != kGt)) s = 1;
    switch (s) {
      case 1:
      case 2:
        if (t == kWord && isAddressLike(tok)) {
          takeAddress();
          bareTail = s == 1;
          commentName = false;
          state = s == 1 ? 3 : 5;
        } else if (t == kWord || t == kQuoted || t == kEncoded) {
          cur.m_name.appendSb(tok);
          state = 4;
        } else {
          state = t == kLt ? 2 : 1;
        }
        break;
      case 3:
        state = 1;  // a comma after an address
        break;
      case 4:
        if (t == kWord && isAddressLike(tok)) {
          takeAddress();
          bareTail = true;
          commentName = false;
          state = 3;
        } else if (t == kWord || t == kQuoted || t == kEncoded) {
          // Blanks between phrase words count; only those between two
          // encoded words are dropped (RFC 2047 section 6.2).
          if (prev == kWord || prev == kQuoted || (prev == kEncoded && t != kEncoded))
            cur.m_name.appendChar(' ');
          cur.m_name.appendSb(tok);
        } else if (t == kLt) {
          state = 2;
        } else if (t == kComma) {
          nameOnly();
          state = 1;
        } else {
          state = 1;
        }
        break;
      case 5:
        state = 3;  // the ">" after "<address"
        break;
      default:
        break;
    }
    prev = t;
  }
  nameOnly();
  return true;
}

bool _vnEmailAddress::loadSingleEmailAddr(const char* text, int depth, LogBase& log) {
  LogContextExitor ctx(log, "loadSingleEmailAddr");
  if (!text) return false;
  StringBuffer work(text);
  bool hadComment = withoutComments(text, work);
  work.trimWhitespace();
  bool case1 = false, case2 = false, case3 = false, case4 = false;

  if (work.countChar('<') > 1 && work.beginsWith("\"")) {
    const char* s = work.getString();
    const char* close = strchr(s + 1, '"');
    if (close && strchr(close, '<')) {
      StringBuffer inner, rest;
      inner.appendN(s + 1, static_cast<uint32_t>(close - s - 1));
      inner.replaceAll("@", "_ATSYM_");
      inner.replaceAll("<", "_LT9201344_");
      inner.replaceAll(">", "_GT9201344_");
      rest.append(close);
      work.setString("\"");
      work.appendSb(inner);
      work.appendSb(rest);
      case1 = true;
    }
  }
  if (work.containsChar('<') && work.containsChar('>') && work.countChar('@') > 1) {
    const char* s = work.getString();
    const char* lt = strchr(s, '<');
    const char* gt = strchr(lt, '>');
    if (gt) {
      StringBuffer before, inside, after;
      before.appendN(s, static_cast<uint32_t>(lt - s));
      inside.appendN(lt, static_cast<uint32_t>(gt - lt));
      after.append(gt);
      before.replaceAll("@", "_ATSYM_");
      after.replaceAll("@", "_ATSYM_");
      work.setSb(before);
      work.appendSb(inside);
      work.appendSb(after);
      case2 = true;
    }
  }
  if (const char* qa = strstr(work.getString(), "\"@")) {
    const char* s = work.getString();
    uint32_t at = static_cast<uint32_t>(qa - s);
    int open = -1;
    for (int i = static_cast<int>(at) - 1; i >= 0; --i)
      if (s[i] == '"') {
        open = i;
        break;
      }
    StringBuffer fixed;
    fixed.setSb(work);
    char* f = const_cast<char*>(fixed.getString());
    f[at] = '@';
    if (open >= 0) f[open] = ' ';
    fixed.replaceFirst("@@", "@", false);
    work.setSb(fixed);
    case3 = true;
  }
  if (work.containsChar(',') && work.containsChar('<')) {
    const char* s = work.getString();
    const char* lt = strchr(s, '<');
    StringBuffer before, from;
    before.appendN(s, static_cast<uint32_t>(lt - s));
    before.trimWhitespace();
    before.removeChar('"');
    from.append(lt);
    from.replaceAll("< ", "<");
    from.replaceAll(",", "_COMMA_IN_ADDR_");
    work.setString("\"");
    work.appendSb(before);
    work.append("\" ");
    work.appendSb(from);
    case4 = true;
  }

  clear();
  std::vector<_vnEmailAddress> tmp;
  parseEmailAddressList(std::string_view(work.getString(), work.length()), tmp, depth + 1, log);
  if (tmp.empty()) return false;
  m_name.setSb(tmp[0].m_name);
  m_address.setSb(tmp[0].m_address);

  if (case1 || case2) {
    m_name.replaceAll("_ATSYM_", "@");
    m_address.replaceAll("_ATSYM_", "@");
  }
  if (case1) {
    m_name.replaceAll("_LT9201344_", "<");
    m_name.replaceAll("_GT9201344_", ">");
  }
  if (case3) {
    m_address.prepend("\"");
    m_address.replaceFirst("@", "\"@", false);
  }
  if (!m_name.length() && m_address.containsChar('<') && m_address.containsChar('>')) {
    std::vector<_vnEmailAddress> again;
    parseEmailAddressList(std::string_view(m_address.getString(), m_address.length()), again,
                          depth + 1, log);
    if (again.empty()) return false;
    m_name.setSb(again[0].m_name);
    m_address.setSb(again[0].m_address);
  }
  if (case4) m_address.replaceAll("_COMMA_IN_ADDR_", ",");
  // A comment closed right after a lone bare address names it, as the list
  // parser reads it.
  if (hadComment && !m_name.length()) {
    std::vector<_vnEmailAddress> direct;
    parseEmailAddressList(text, direct, depth + 1, log);
    if (!direct.empty() && direct[0].m_address.equalsSb(m_address)) m_name.setSb(direct[0].m_name);
  }
  return true;
}

void _vnEmailAddress::emitAsMimeField(const std::vector<_vnEmailAddress>& list, int cp,
                                      bool quoteSpecials, bool encodeNames, bool useQ,
                                      StringBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "emitAsMimeField");
  if (cp == 0) cp = 65001;
  uint32_t lineLen = 0;
  bool first = true;
  for (const _vnEmailAddress& a : list) {
    StringBuffer item;
    const StringBuffer& name = a.m_name;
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
      if (a.m_address.length()) appendAngleAddress(a.m_address, item);
    } else if (quote) {
      if (!a.m_address.length()) {
        item.appendSb(name);
      } else {
        appendQuotedName(name, item);
        appendAngleAddress(a.m_address, item);
      }
    } else if (!name.length()) {
      item.appendSb(a.m_address);
    } else {
      item.appendSb(name);
      if (a.m_address.length()) appendAngleAddress(a.m_address, item);
    }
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
