// XString: the text type of every interface. One text held in up to three
// forms (UTF-8, the process ANSI code page, and wide characters: UTF-16 or
// UTF-32 in host byte order), each with a valid flag. A write makes one form
// authoritative; a read of a stale form converts from a valid one and keeps
// the result. In secure mode the memory is wiped before it is released.
// Conversions between forms reach the charset engine (text/) through
// core/text_codec.h. Methods that need a higher layer are defined there: the
// named-charset, case-blind and decoding ones in text/xstring_charset_ops.cpp
// and text/xstring_charsets.cpp, the obfuscated form in crypto/, the file
// readers and writers in fileio/.
#pragma once

#include <cstdint>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/varnok_object.h"

namespace varnok {

class _vnCharset;

class XString : public VarnokObject {
 public:
  static constexpr uint32_t kCanary = 0xc8e20ff6;

  XString();
  explicit XString(const char* utf8);
  ~XString() override;
  XString(const XString&) = delete;
  XString& operator=(const XString&) = delete;

  static XString* createNewObject();
  void setSecureX(bool on);
  bool isSecure() const { return m_secure; }
  bool checkIntegrity() const;

  // ---- The forms (each derived first when stale) ----
  const char* getUtf8();
  const StringBuffer& getUtf8Sb();
  // For writing: the other forms are dropped, so every change made through
  // the buffer stays authoritative.
  StringBuffer& getUtf8SbRw();
  const char* getAnsi();
  const StringBuffer& getAnsiSb();
  const uint16_t* getUtf16();
  const uint16_t* getWideStr();
  const DataBuffer& getWideDb();
  const uint32_t* getUtf32();
  uint32_t getSizeUtf8();
  uint32_t getSizeAnsi();
  uint32_t getSizeUtf16();
  uint32_t getNumChars();
  bool isAnsiValid() const { return m_ansiValid; }
  bool isUtf8Valid() const { return m_utf8Valid; }
  bool isWideValid() const { return m_wideValid; }
  bool isWideUtf16() const { return m_wideIsUtf16; }
  bool isEmpty() const;

  // ---- Conversion to bytes (appended; the converter's success) ----
  bool getConvertedCp(int codePage, DataBuffer& out);
  bool getConvertedWithPreambleCp(int codePage, DataBuffer& out);
  bool getConvertedByCharset(const _vnCharset& charset, DataBuffer& out);
  bool getConvertedWithPreambleByCharset(const _vnCharset& charset, DataBuffer& out);
  bool getConvertedByName(const char* name, bool withBom, DataBuffer& out);
  bool getConvertedDefaultUtf8(const char* name, DataBuffer& out);
  bool getConvertedWithPreambleDefaultUtf8(const char* name, DataBuffer& out);

  // ---- Replacing ----
  bool setFromUtf8(const char* s);
  bool setFromUtf8N(const char* s, uint32_t n);
  bool setFromSbUtf8(const StringBuffer& sb);
  bool takeUtf8Sb(StringBuffer& sb);
  bool takeUtf8Db(DataBuffer& db);
  // Takes UTF-16LE units as the text's wide form, without a copy; a leading
  // byte-order mark is dropped and NUL characters are kept.
  bool takeUtf16Db(DataBuffer& db);
  bool setFromAnsi(const char* s);
  bool takeAnsiDb(DataBuffer& db);
  bool setFromUtf16(const uint16_t* s);
  bool setFromUtf16N(const uint16_t* s, uint32_t units);
  bool copyFromX(const XString& other);

  // ---- Appending ----
  bool appendUtf8(const char* s);
  bool appendUtf8N(const char* s, uint32_t n);
  bool appendSbUtf8(const StringBuffer& sb);
  bool prependUtf8(const char* s);
  bool appendInt(int32_t v);
  bool appendInt64(int64_t v);
  bool appendUtf16(const uint16_t* s);
  bool appendUtf16N(const uint16_t* s, uint32_t units);
  bool appendUtf32N(const uint32_t* s, uint32_t units);
  bool appendAnsi(const char* s);
  bool appendAnsiN(const char* s, uint32_t n);
  bool appendUsAscii(const char* s);

  // ---- Comparison and case ----
  bool equalsUtf8(const char* s);
  void toLowerCase();
  void toUpperCase();

  // ---- Clearing ----
  void clear() {
    if (m_secure) return secureClearAll();
    m_utf8.clear();
    m_ansi.clear();
    m_wide.clearWithDeallocate();
    setNewFlags();
  }
  void secureClear();
  void clearKeepWide();
  void weakClear();
  void minimizeMemory();

  // ==== Operations (xstring_ops.cpp) ====
  XString* clone() const;
  // Set and append from bytes in a named charset.
  bool takeFromEncodedDb(DataBuffer& db, const char* name);
  bool appendFromEncodedDb(const DataBuffer& db, const char* name);
  bool appendFromEncodedN(const void* bytes, uint32_t n, const char* name);
  bool appendFromEncoded(const char* text, const char* name);
  bool setFromBytesInCp(int codePage, const DataBuffer& db, LogBase* log);
  bool setFromBytesInCharset(const char* name, const DataBuffer& db, LogBase* log);
  // Append.
  bool appendUint32(uint32_t v);
  bool appendHexDump(const void* data, uint32_t n);
  bool appendHexData(const void* data, uint32_t n);
  bool appendUtf16Le(const uint16_t* s);
  bool appendUtf16LeN(const uint16_t* s, uint32_t units);
  bool appendX(XString& other);
  bool padToEvenLength();
  // Compare.
  bool equalsX(XString& other);
  bool equalsIgnoreCaseUsAscii(const char* s);
  bool equalsIgnoreCaseUtf8(const char* s);
  bool equalsIgnoreCaseAnsi(const char* s);
  bool equalsIgnoreCaseUtf16(const uint16_t* s);
  bool equalsIgnoreCaseX(XString& other);
  bool beginsWithUtf8(const char* s, bool ignoreCase);
  bool endsWithUtf8(const char* s, bool ignoreCase);
  bool endsWithUtf8Exact(const char* s);
  bool beginsWithAnsi(const char* s, bool ignoreCase);
  bool matchesUtf8(const char* pattern, bool caseSensitive);
  bool is7bit();
  // Search.
  bool containsSubstringUtf8(const char* s);
  bool containsSubstringNoCaseUtf8(const char* s);
  bool containsSubstringNoCaseAnsi(const char* s);
  bool containsWholeWordCp(const char* word, bool caseSensitive, int codePage);
  int indexOfUtf8(const char* s);  // in UTF-16 units
  const char* findLastCharUtf8(char c);
  char ansiCharAt(int index);
  bool getBetween(const char* first, const char* second, const char* end, XString& out);
  // Replace and remove.
  bool replaceFirstUtf8(const char* find, const char* repl, bool ignoreCase);
  bool replaceLastUtf8(const char* find, const char* repl);
  bool replaceAfterLastUtf8(const char* find, const char* repl);
  int replaceAllUtf8(const char* find, const char* repl, bool ignoreCase);
  int replaceWholeWordsCp(const char* find, const char* repl, int codePage);
  bool replaceBetween(const char* begin, const char* end, const char* repl, bool dropMarkers);
  int replaceAllBetween(const char* begin, const char* end, const char* find, const char* repl);
  bool replaceVariables(class _vnHashMap& map, int encodingId);
  int replaceChar(char from, char to);
  int removeChar(char c);
  int removeDoubleQuotes();
  int decodeXmlEntities();
  int encodeXmlEntities();
  bool decodeHtmlEntities();
  bool qbDecode();
  // Cut and trim.
  int trim();
  int collapseWhitespace();
  bool chopAtFirstSubstrUtf8(const char* find, bool keepFind);
  bool chopAtFirstChar(char c);
  bool chopAtLastChar(char c);
  void shortenNumUtf8Bytes(uint32_t n);
  void shortenNumChars(uint32_t n);
  // Line ends and numbers.
  int toCRLF();
  void toLF();
  int32_t intValue();
  // Encodings and bytes.
  bool reEncode(const char* fromName, const char* toName);
  bool obfuscateText();
  bool deobfuscateText();
  bool urlEncodeInCharset(const char* name);
  bool moveToCharsetBytes(const char* name, DataBuffer& db);
  bool getUtf16Bytes(bool withTerminator, DataBuffer& db);
  bool getUtf16LeBytes(bool withTerminator, DataBuffer& db);
  bool getUtf16BeBytes(bool withTerminator, DataBuffer& db);
  static int codePageOfCharsetName(const XString& name);
  // Files: free functions of the file layer (fileio/buffer_files.h).
  // Access.
  const StringBuffer& get8bitSb();
  const char* get8bitText(uint32_t* len);

 private:
  StringBuffer& eightBitForm();
  void afterEightBitEdit(const StringBuffer& edited);
  StringBuffer& utf8Edit();
  bool appendFromEncodedImpl(const void* bytes, uint32_t n, const char* cs, bool utf8AnyCase,
                             bool ansiAnyCase);
  bool affixMatches(const char* s, bool ignoreCase, bool atEnd);

 public:
  // ==== end of operations ====

 private:
  bool canaryOk() const;
  bool ansiCaseMappable() const;
  void changeCase(bool upper);
  void secureClearAll();  // clear() of a secure string: every form wiped
  void setNewFlags() {
    m_ansiValid = true;
    m_utf8Valid = true;
    m_wideValid = false;
    m_wideIsUtf16 = true;
  }
  void releaseWide();
  void wipeWide();
  bool deriveUtf8();
  void setUtf8Only();
  bool appendUtf8Raw(const char* s, uint32_t n);
  bool appendWideUnits(const unsigned char* p, uint32_t bytes, bool utf16);
  uint32_t wideUnitSize() const { return m_wideIsUtf16 ? 2 : 4; }
  uint32_t wideTextBytes() const;
  bool convertForm(int fromCp, const unsigned char* p, uint32_t n, int toCp, DataBuffer& out,
                   bool withBom);

  uint32_t m_canary = kCanary;
  bool m_wideValid = false;
  bool m_ansiValid = true;
  bool m_utf8Valid = true;
  bool m_wideIsUtf16 = true;
  DataBuffer m_wide;
  StringBuffer m_ansi;
  StringBuffer m_utf8;
  bool m_secure = false;
};

// A string for secrets: secure from construction, so its text is wiped when
// cleared or destroyed.
class XBurnAfterUsing : public XString {
 public:
  XBurnAfterUsing();
  ~XBurnAfterUsing() override;
};

}  // namespace varnok
