// _vnEmailAddress: one mailbox of an address header (display name and
// address), with the address-list parser (RFC 5322's grammar: dot-atom,
// quoted strings, comments and folding wherever the grammar allows them, the
// obsolete local-part and domain, groups and route addresses), the
// single-mailbox parser the setters use and the renderer that writes a list
// back as a header value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/string_buffer.h"

namespace varnok {

class LogBase;
class ClsXml;

class _vnEmailAddress {
 public:
  // kWord is an atom, kQuoted a quoted string's value (its escapes undone,
  // its folds removed), kLiteral a domain literal ("[...]" as written),
  // kComment a comment in parentheses (its text, the parentheses left out)
  // and kOpenComment one that is not closed before the end of the text; the
  // rest are the specials of the grammar.
  enum Token {
    kWord = 1,
    kQuoted,
    kEncoded,
    kLt,
    kGt,
    kComma,
    kEnd,
    kComment,
    kOpenComment,
    kAt,
    kDot,
    kColon,
    kSemicolon,
    kLiteral
  };

  _vnEmailAddress() = default;
  _vnEmailAddress(const _vnEmailAddress& o) { copyFrom(o); }
  _vnEmailAddress& operator=(const _vnEmailAddress& o) {
    copyFrom(o);
    return *this;
  }
  _vnEmailAddress(_vnEmailAddress&& o) noexcept { takeFrom(o); }
  _vnEmailAddress& operator=(_vnEmailAddress&& o) noexcept {
    if (this != &o) takeFrom(o);
    return *this;
  }
  virtual ~_vnEmailAddress() = default;

  // The first mailbox of the text, as the list parser reads it; a name
  // written before the "<" that holds a comma and no "@" ("Doe, John <j@x>")
  // is taken whole as the name, since a setter is given one mailbox.
  bool loadSingleEmailAddr(const char* text, int depth, LogBase& log);
  // Appends one object per mailbox (a group's members, never its name; a
  // route address without its route); false past depth 32 or for a null text.
  static bool parseEmailAddressList(const char* text, std::vector<_vnEmailAddress>& list,
                                    int depth, LogBase& log);
  // The text by its length: a NUL is a byte of a name or an address. With
  // skipped, says whether words after a mailbox up to the next comma were
  // left out as naming none ("a@x; b@y" gives a@x alone).
  static bool parseEmailAddressList(std::string_view text, std::vector<_vnEmailAddress>& list,
                                    int depth, LogBase& log, bool* skipped = nullptr);
  // A group of a list: its display name and its members, list[first] on (an
  // empty group has none and stands before list[first]).
  struct Group {
    std::string name;
    size_t first = 0;
    size_t count = 0;
  };
  // As above, and the list's groups in order, for a writer that keeps them.
  static bool parseEmailAddressList(std::string_view text, std::vector<_vnEmailAddress>& list,
                                    std::vector<Group>& groups, int depth, LogBase& log);
  // Writes the list; with groups, each group is written around its members
  // ("name: a, b;", an empty one "name:;").
  static void emitAsMimeField(const std::vector<_vnEmailAddress>& list, int codePage,
                              bool quoteSpecials, bool encodeNames, bool useQ, StringBuffer& out,
                              LogBase& log, const std::vector<Group>* groups = nullptr);
  bool emitSingle(int codePage, bool quoteSpecials, bool encodeNames, bool useQ,
                  StringBuffer& out, LogBase& log) const;
  // Reads the next token from the cursor (blanks and line breaks before it
  // skipped) and advances it; its text goes to token unless that is null.
  static int nextAddressToken(const char*& cursor, const char* end, StringBuffer* token);
  // Appends the name as a quoted-string: '"' and '\\' get a backslash.
  static void appendQuotedName(const StringBuffer& name, StringBuffer& out);
  // True when the text holds CR, LF or NUL, which no address or name may carry.
  static bool hasLineBreakOrNul(const StringBuffer& text);
  static bool getDomain(const char* text, StringBuffer& out, LogBase& log);
  bool replaceInParts(const char* pattern, const char* replacement);
  // Adds an "address" element with "addr" and "name" children (mime_xml.cpp).
  bool toXml(ClsXml& node, LogBase& log) const;
  void clear();
  void copyFrom(const _vnEmailAddress& other);

  StringBuffer m_name;
  StringBuffer m_address;

 private:
  void takeFrom(_vnEmailAddress& o) {
    m_name.moveFrom(o.m_name);
    m_address.moveFrom(o.m_address);
  }
};

}  // namespace varnok
