// ParseEngine: a cursor over a private copy of a text, with the scanning
// operations that the mail, HTTP, XML/HTML and certificate parsers share.
// Every scan stops at the terminating NUL.
#pragma once

#include <cstdint>

#include "core/string_buffer.h"

namespace varnok {

class DataBuffer;

class ParseEngine {
 public:
  ParseEngine() = default;
  explicit ParseEngine(const DataBuffer& db);
  virtual ~ParseEngine() = default;

  void setString(const char* text);
  void setStringSb(const StringBuffer& sb);
  bool appendText(const char* text);
  bool appendBytes(const void* p, uint32_t n);
  bool atEnd() const { return cur()[0] == 0; }
  unsigned char nextChar();
  void removeCharFromPosition(char c);

  int getPosition() const { return m_pos; }
  const char* current() const { return cur(); }
  const StringBuffer& text() const { return m_text; }

  void skipChars(const char* set);
  void skipFourChars(char a, char b, char c, char d);
  unsigned char seekChar(char c);
  bool seekCharUnlessStop(char target, char stop);
  bool captureInt(int& out);
  int captureToAnyOf(const char* set, StringBuffer& out);
  int captureToAnyOfUnescaped(const char* set, StringBuffer& out);
  int captureToAnyOf7(const char* set7, StringBuffer& out) { return captureToSet(set7, 7, out); }
  int captureToAnyOf5(const char* set5, StringBuffer& out) { return captureToSet(set5, 5, out); }
  int captureToAnyOf4(const char* set4, StringBuffer& out) { return captureToSet(set4, 4, out); }
  int captureToAnyOf2(const char* set2, StringBuffer& out) { return captureToSet(set2, 2, out); }
  int captureToChar(char c, StringBuffer& out);
  int captureToCharUnescaped(char c, StringBuffer& out);
  int captureToCharQuoted(char c, StringBuffer& out);
  int captureToCharQuotedIso2022(char c, StringBuffer& out);
  bool captureBalanced(char open, char close, int depth, StringBuffer& out);
  bool seekNoCase(const char* text);
  bool seekPastNoCase(const char* text);
  bool seekAndCopyNoCase(const char* text, StringBuffer& out);
  bool seekPast(const char* text);

 private:
  const char* cur() const { return m_text.getString() + m_pos; }
  int captureToSet(const char* set, int n, StringBuffer& out);
  // Copies the bytes up to index `end` and moves there; returns how many.
  int copyTo(uint32_t end, StringBuffer& out);
  int quotedCapture(char c, bool iso2022, StringBuffer& out);

  StringBuffer m_text;
  int m_pos = 0;
};

}  // namespace varnok
