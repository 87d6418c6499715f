// _vnEmailAddress: one mailbox of an address header (display name and
// address), with the address-list parser, the tolerant single-mailbox parser
// and the renderer that writes a list back as a header value.
#pragma once

#include <string_view>
#include <vector>

#include "core/string_buffer.h"

namespace varnok {

class LogBase;
class ClsXml;

class _vnEmailAddress {
 public:
  // kComment is a comment in parentheses (its text, the parentheses left out);
  // kOpenComment one that is not closed before the end of the text.
  enum Token {
    kWord = 1,
    kQuoted,
    kEncoded,
    kLt,
    kGt,
    kComma,
    kEnd,
    kBroken,
    kComment,
    kOpenComment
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

  bool loadSingleEmailAddr(const char* text, int depth, LogBase& log);
  // Appends one object per mailbox; false past depth 32 or for a null text.
  static bool parseEmailAddressList(const char* text, std::vector<_vnEmailAddress>& list,
                                    int depth, LogBase& log);
  // The text by its length: a NUL is a byte of a name or an address.
  static bool parseEmailAddressList(std::string_view text, std::vector<_vnEmailAddress>& list,
                                    int depth, LogBase& log);
  static void emitAsMimeField(const std::vector<_vnEmailAddress>& list, int codePage,
                              bool quoteSpecials, bool encodeNames, bool useQ, StringBuffer& out,
                              LogBase& log);
  bool emitSingle(int codePage, bool quoteSpecials, bool encodeNames, bool useQ,
                  StringBuffer& out, LogBase& log) const;
  // Reads the next token from the cursor and advances it. With afterLt (the
  // token right after "<") a comment inside the address ("a(c)@b") stays bytes
  // of the word; one before or after the address is still a comment.
  static int nextAddressToken(const char*& cursor, const char* end, StringBuffer& token,
                              bool afterLt = false);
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
