// varnok::StringBuffer: the engine's byte-string builder. One growable run of
// bytes, always followed by a NUL. Texts of up to 81 bytes stay in storage
// inside the object; longer texts move to a heap block that grows by a step
// that follows half the capacity (up to 500,000 bytes). With the secure flag
// set, content is zeroed before its storage is released.
#pragma once

#include <cstdint>

#include "core/varnok_object.h"

namespace varnok {

class DataBuffer;
class ExtPtrArray;
class LogBase;
class XString;

class StringBuffer : public NonRefCountedObj {
 public:
  static constexpr unsigned char kMagic = 0xAA;
  static constexpr uint32_t kInlineSize = 82;  // 81 content bytes and the terminator
  static constexpr uint32_t kDefaultStep = 202;

  StringBuffer();
  explicit StringBuffer(const char* s);
  StringBuffer(const StringBuffer&) = delete;
  StringBuffer& operator=(const StringBuffer&) = delete;
  ~StringBuffer() override;

  // ---- Factories (null when memory runs out) ----
  static StringBuffer* createNewObject();
  static StringBuffer* createNewFromStr(const char* s);
  static StringBuffer* createNewFromBytes(const void* p, uint32_t n);
  static StringBuffer* createNewCopy(const StringBuffer& other);  // exact-size heap block
  static StringBuffer* createWithStep(uint32_t growthStep);
  static void deleteSb(StringBuffer* sb);

  // ---- Storage ----
  // Room for n more content bytes plus the terminator.
  bool ensureCapacity(uint32_t n);
  // Room for n more bytes after the text, for a writer that fills them in
  // place and then calls addLength; null when memory runs out.
  char* tailRoom(uint32_t n) { return ensureCapacity(n) ? m_str + m_length : nullptr; }
  // Takes n bytes written into tailRoom into the text.
  void addLength(uint32_t n) {
    m_length += n;
    m_str[m_length] = 0;
  }
  uint32_t getAllocatedSize() const override { return m_heap ? m_capacity : 0; }
  const StringBuffer* asStringBuffer() const override { return this; }
  void shrinkToFit();
  bool isValid() const { return m_magic == kMagic; }
  void setSecure(bool on) { m_secure = on; }
  bool isSecure() const { return m_secure; }

  // ---- Appending (false only when storage cannot grow; content unchanged) ----
  bool append(const char* s);
  // Appends n bytes of any value, then drops trailing NUL bytes from the length.
  bool appendN(const void* p, uint32_t n);
  bool appendExact(const char* s);
  bool appendChar(char c);
  bool append2Chars(char a, char b);
  bool append3Chars(char a, char b, char c);
  bool appendCharN(char c, uint32_t n);  // n above 0xC00000: nothing appended, true
  bool append2(const char* a, const char* b);
  bool append3(const char* a, const char* b, const char* c);
  bool appendSb(const StringBuffer& other);
  bool appendSbExact(const StringBuffer& other);
  bool appendDataBuffer(const DataBuffer& db);
  bool appendCrLf();
  bool appendInt(int32_t v);
  bool appendUint32(uint32_t v);
  bool appendInt64(int64_t v);
  // size 8, 4 or 2: exactly that many digits; otherwise no leading zeros.
  bool appendHex(uint32_t v, bool lowercase, int size);
  bool appendNameEqualsInt(const char* name, int32_t v);
  bool appendNameEqualsQuoted(const char* name, const char* value);
  uint32_t appendDigits(const char* s);
  uint32_t appendWord(const char* s);
  bool prepend(const char* s);
  bool insertSbAt(const StringBuffer& other, uint32_t index);
  bool padToEvenWithZero();

  // ---- Setting, moving and detaching ----
  bool setString(const char* s);
  bool setSb(const StringBuffer& other);
  void moveFrom(StringBuffer& other);
  bool takeFromDb(DataBuffer& db);
  // Hands the text to the caller (free with freeBytes); the buffer becomes empty.
  char* detachString(uint32_t* outLen);
  char* detachStringWithCapacity(uint32_t* outLen, uint32_t* outCapacity);
  char* dupString() const;
  char* copyToNewString(uint32_t* outLen) const;

  // ---- Clearing ----
  // Inline for the common case of a buffer that holds no heap block: clearing
  // an empty text is on the path of many cheap calls.
  void clear() {
    if (m_heap || m_secure) return clearHeld();
    resetToInline();
  }
  void clearKeepMemory();
  void secureClear();

  // ---- Accessors ----
  const char* getString() const { return m_str; }
  uint32_t length() const { return m_length; }
  uint32_t getSize() const { return m_length; }
  const char* ptrAt(uint32_t index) const { return index <= m_length ? m_str + index : nullptr; }
  unsigned char charAt(uint32_t index) const {
    return index < m_length ? static_cast<unsigned char>(m_str[index]) : 0;
  }
  unsigned char lastChar() const {
    return m_length ? static_cast<unsigned char>(m_str[m_length - 1]) : 0;
  }
  uint32_t getGrowthStep() const { return m_growStep; }

  // ==== Comparison, search, trimming and replacement (string_buffer_text.cpp) ====
  // Searches read the text as a NUL-terminated string; whitespace is space,
  // TAB, CR and LF; case-insensitive tests fold ASCII letters.
  bool equals(const char* s) const;
  bool equalsSb(const StringBuffer& other) const;
  bool equalsNoCase(const char* s) const;
  bool equalsNoCaseN(const char* s, uint32_t n) const;
  bool equalsSbNoCase(const StringBuffer& other) const;
  int compare(const char* s) const;
  int compareNoCase(const char* s) const;
  bool beginsWith(const char* s) const;
  bool beginsWithN(const char* s, uint32_t n) const;
  bool beginsWithNoCase(const char* s) const;
  bool beginsWithNoCaseN(const char* s, uint32_t n) const;
  bool endsWith(const char* s) const;
  bool endsWithNoCase(const char* s) const;
  bool contains(const char* s) const;
  bool containsNoCase(const char* s) const;
  bool containsChar(char c) const;
  bool containsAnyOf(const char* set) const;
  bool containsByteInRange(unsigned char low, unsigned char high) const;
  bool matchesWildcard(const char* pattern, bool caseSensitive) const;
  bool is7bit(uint32_t n) const;
  bool isAllWhitespace() const;
  bool isValidUtf8() const;
  bool isDecimalNumber(bool allowDot) const;
  uint32_t countChar(char c) const;

  const char* findStr(const char* s) const;
  int indexOf(const char* s) const;
  const char* findLastChar(char c) const;
  bool captureUntil(const char* pattern, uint32_t start, uint32_t& offset, StringBuffer& out) const;
  bool appendBetween(const char* startMarker, const char* endMarker, StringBuffer& out) const;
  bool appendSection(const char* startMarker, const char* endMarker, bool inclusive,
                     StringBuffer& out) const;
  bool afterLast(const char* pattern, bool cut, StringBuffer& out);
  bool beforeFirst(const char* pattern, bool cut, StringBuffer& out);
  bool splitOffAfterLastChar(char c, StringBuffer& out);
  bool splitAtChar(char c, StringBuffer& before, StringBuffer& after) const;

  bool truncateAtChar(char c);
  bool truncateAtLastChar(char c);
  bool truncateAtStr(const char* pattern, bool keep);
  bool removeThroughChar(char c, bool inclusive);
  bool removeBefore(const char* pattern, bool inclusive);
  bool truncateAfterLastAndAppend(const char* pattern, const char* s);
  void shorten(uint32_t n);
  void truncateTo(uint32_t n);
  uint32_t removeChunk(uint32_t start, uint32_t n);

  uint32_t trimWhitespace();
  uint32_t trimRight();
  uint32_t trimSpacesTabs();
  uint32_t trimTrailingCrLf();
  uint32_t collapseWhitespace();
  void removeWhitespace();

  void toLowerCase();
  void toUpperCase();
  void capitalizeWords();

  uint32_t replaceChar(char from, char to);
  uint32_t replaceCharUtf8(char from, char to);
  void replaceAnyOf5(const char* set5, char replacement);
  uint32_t removeChar(char c);
  uint32_t removeCharFrom(char c, uint32_t start);
  void removeHighBytes();
  void keepDigitsAndSpaces();
  uint32_t removeControlChars();
  void keepFilenameChars();
  void sanitizePathChars();
  void forceAlphanumeric();
  void unescapeBackslashes();
  bool stripDirectory();

  bool replaceFirst(const char* pattern, const char* replacement, bool noCase);
  bool replaceLast(const char* pattern, const char* replacement);
  uint32_t replaceAll(const char* pattern, const char* replacement);
  uint32_t replaceAllNoCase(const char* pattern, const char* replacement);
  uint32_t replaceWholeWord(const char* pattern, const char* replacement, bool extended);
  uint32_t replaceStringWithChar(const char* pattern, char c);
  bool replaceBetween(const char* startMarker, const char* endMarker, const char* text,
                      bool dropMarkers);
  uint32_t replaceInSections(const char* startMarker, const char* endMarker, const char* from,
                             const char* to);

  // Makes every bare CR and bare LF a CR LF; returns how many there were.
  uint32_t toCRLF();
  // appendN, then toCRLF; into an empty buffer the bytes are copied and
  // checked in one pass, so a text already in CR LF is read once.
  bool appendCRLF(const void* p, uint32_t n);
  void toLF();

  int32_t intValue() const;
  uint32_t uintValue() const;
  int64_t int64Value() const;
  // ==== end of comparison, search, trimming and replacement ====

  // ==== Splitting, fields and ISO-2022 shielding (string_buffer_split.cpp) ====
  // Pieces are new heap buffers appended to the array, which owns them. With
  // the quote flag a double quote toggles a section in which delimiters are
  // ordinary; with the escape flag a backslash makes the next byte ordinary.
  bool split(ExtPtrArray& out, char delimiter, bool quotes, bool escapes) const;
  bool splitMax(ExtPtrArray& out, int maximum, char delimiter, bool quotes, bool escapes) const;
  bool splitAnyOf(ExtPtrArray& out, const char* delimiters, bool quotes, bool escapes) const;
  bool splitIntoLines(ExtPtrArray& out, bool quotes, bool escapes) const;
  bool splitLines(ExtPtrArray& out) const;
  bool splitAndTrim(ExtPtrArray& out, char delimiter, bool quotes, bool escapes) const;
  bool splitOnString(const StringBuffer& delimiter, ExtPtrArray& out, int maxCount) const;
  bool tokenize(ExtPtrArray& out, const char* delimiters) const;
  int countTokens(const char* delimiters) const;
  int countFields(char delimiter, bool quotes, bool escapes) const;
  bool getField(int index, char delimiter, bool quotes, bool escapes, StringBuffer& out) const;
  bool setField(int index, char delimiter, bool quotes, bool escapes, const StringBuffer& value);
  bool removeField(int index, char delimiter, bool quotes, bool escapes);
  bool getParamValue(const char* name, StringBuffer& out) const;
  bool splitNameValue(StringBuffer& name, StringBuffer& value, bool unquote) const;
  uint32_t setFromLine(const char* text, bool trim, bool lowerCase);
  bool shieldIso2022(ExtPtrArray& pieces);
  bool unshieldIso2022(const ExtPtrArray& pieces);
  // ==== end of splitting, fields and ISO-2022 shielding ====

  // ---- High bytes, Windows error texts (string_buffer_text.cpp) ----
  void countHighBytes(uint32_t& highBytes, uint32_t& markedBytes) const;
  void appendWindowsErrorText(uint32_t code);
  void appendLastWindowsError();
  // The HTML entities of windows-1252 text, encoding direction.
  bool encodeHtmlEntitiesCp1252();

  // Code-page conversion, named encodings, escapes and entities: free functions
  // of the text layer (text/text_ops.h); the scrambled form: of crypto
  // (crypto/scrambled_text.h); files: of the file layer (fileio/buffer_files.h).

 private:
  // Replaces the text with rebuilt content (wiping the old when secure).
  void replaceWith(StringBuffer& rebuilt);
  // Keeps only the bytes for which keep(byte) is true; returns how many went.
  template <typename Keep>
  uint32_t filterBytes(Keep keep);
  void cutAt(uint32_t n);
  bool replaceOccurrence(const char* hit, const char* pattern, const char* replacement);
  enum class FindMode { Exact, NoCase };
  static const char* findIn(const char* text, const char* pattern, FindMode mode);
  uint32_t replaceAllWith(const char* pattern, const char* replacement, FindMode mode);

  // Room for `extra` more bytes without calling ensureCapacity when there is some.
  bool haveRoom(uint32_t extra) const;
  bool growFor(uint32_t extra) { return haveRoom(extra) || ensureCapacity(extra); }
  void releaseHeap();  // frees the heap block (wiped first when secure)
  void clearHeld();    // clear() for a heap block or a secure buffer
  void resetToInline() {
    m_str = m_inline;
    m_inline[0] = 0;
    m_length = 0;
    m_growStep = kDefaultStep;
  }
  void appendRaw(const void* p, uint32_t n);  // room already made
  bool appendWithStep(const char* p, uint32_t n, uint32_t step);

  unsigned char m_magic = kMagic;
  bool m_secure = false;
  char* m_str;
  char m_inline[kInlineSize];
  char* m_heap = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_length = 0;
  uint32_t m_growStep = kDefaultStep;
};

// Word characters for whole-word search: ASCII letters, digits, '_' and the
// Latin-1 letters 0xC0-0xFF except 0xD7 and 0xF7; the extended set adds
// ! % & - . / : ; ? @.
bool isWordChar(unsigned char c);
bool isWordCharExt(unsigned char c);
const char* findWholeWord(const char* text, const char* pattern, bool caseSensitive, bool extended);
// Hex digits to a 32-bit value, stopping at the first other byte; no prefix.
uint32_t hexStrToInt(const char* s);

// ==== Escapes, entities and markup: free functions (string_buffer_escapes.cpp) ====
// Appends n bytes of JSON string text with its escapes decoded: the
// escapes of quote, backslash and slash give the character, \b \f \n \r \t the control character,
// \u and four hex digits the UTF-8 form of the code point. An escaped surrogate pair becomes its
// one supplementary code point; a lone surrogate becomes U+FFFD, so the result is always UTF-8. A
// backslash before any other byte drops both bytes, a final backslash is dropped, and \u with fewer
// than four bytes left drops the backslash and the u. False only when memory runs out.
bool jsonUnescapeAppend(const char* bytes, uint32_t n, StringBuffer& out);
// Hex digit pairs to bytes appended to out, ASCII whitespace skipped; false,
// with nothing appended, for any other character or an odd digit count.
bool hexDecodeAppend(const char* text, uint32_t n, DataBuffer& out);
// Copy text to out decoding numeric character references; return the count.
int decodeHexRefsUtf8(const char* text, uint32_t n, StringBuffer& out);
int decodeHexRefsCp1252(const char* text, uint32_t n, StringBuffer& out);
int decodeDecRefsUtf8(const char* text, uint32_t n, StringBuffer& out);
int decodeDecRefsCp1252(const char* text, uint32_t n, StringBuffer& out);
// ==== end of escapes free functions ====

}  // namespace varnok
