// EncodingConvert: converts a run of bytes from one code page to another and
// appends the result to a DataBuffer. Every change of character set in the
// library goes through it. UTF-8, UTF-16 and UTF-32 convert among themselves
// directly; every other code page converts to or from UTF-16 through the
// process-wide tables, and between two such pages (or a page and UTF-8) in
// two stages with UTF-16 in between.
//
// A character that cannot be converted is handled by the error action:
//   0 (and any unlisted value) drop it; 1 write the replacement bytes;
//   2 write "&#x", the offending bytes in hex, ";"; 6 convert it to the
//   alternate code page; 7 pass the offending bytes through; 8 (single bytes
//   of a table code page only) take the byte as the UTF-16 unit of its value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnok {

class DataBuffer;
class HashConvert;
class LogBase;
class StringBuffer;
class UnicodeLookup;

// Arabic-Indic digits are written as ASCII digits in these code pages.
bool needsArabicDigitFold(int toCp);
void foldArabicDigitsInPlace(unsigned char* utf16, uint32_t units);

class EncodingConvert {
 public:
  EncodingConvert() = default;
  virtual ~EncodingConvert() = default;
  EncodingConvert(const EncodingConvert&) = delete;
  EncodingConvert& operator=(const EncodingConvert&) = delete;

  // Appends the conversion of length bytes to out (never clears it). False
  // when a code page is refused or unserved, memory fails, or (converting to
  // a table code page) some character could not be converted.
  bool EncConvert(int fromCodePage, int toCodePage, const unsigned char* data, uint32_t length,
                  DataBuffer& out, LogBase& log);

  void setErrorAction(int action) { m_errorAction = action; }
  void setAltToCodePage(int codePage) { m_altToCodePage = codePage; }
  void setReplacementBytes(const unsigned char* bytes, int n);
  int getErrorAction() const { return m_errorAction; }
  // Set whenever a character of the latest conversion could not be converted.
  bool hadErrors() const { return m_hadErrors; }

  bool convertFromAnsi(int toCp, const unsigned char* data, uint32_t length, DataBuffer& out,
                       LogBase& log);
  bool convertToAnsi(int fromCp, const unsigned char* data, uint32_t length, DataBuffer& out,
                     LogBase& log);
  bool convertFromCharset(StringBuffer& name, int toCp, const unsigned char* data, uint32_t length,
                          DataBuffer& out, LogBase& log);
  bool convertFromCharsetName(const char* name, int toCp, const unsigned char* data,
                              uint32_t length, DataBuffer& out, LogBase& log);
  bool convertToCharset(int fromCp, StringBuffer& name, const unsigned char* data, uint32_t length,
                        DataBuffer& out, LogBase& log);
  bool convertToCharsetStr(int fromCp, const char* name, const unsigned char* data, uint32_t length,
                           DataBuffer& out, LogBase& log);
  bool convertWithBom(int fromCp, int toCp, const unsigned char* data, uint32_t length,
                      DataBuffer& out, LogBase& log);
  bool convertToCharsetWithBom(int fromCp, StringBuffer& name, const unsigned char* data,
                               uint32_t length, DataBuffer& out, LogBase& log);

  // ---- Steps of a conversion ----
  bool convert_a(int fromCp, int toCp, const unsigned char* data, uint32_t length, DataBuffer& out,
                 LogBase& log);
  bool convertFromUnicodeHC(int toCp, const unsigned char* utf16, uint32_t length, DataBuffer& out,
                            LogBase& log);
  bool convertToUnicodeHC(int fromCp, const unsigned char* data, uint32_t length, DataBuffer& out,
                          LogBase& log);
  bool convertFromUnicode(const unsigned char* utf16, uint32_t length, DataBuffer& out,
                          LogBase& log);
  bool cv_utf8_to_utf16(const unsigned char* utf8, uint32_t length, DataBuffer& out, LogBase& log);

  // ---- Table walks ----
  bool walkFromUnicodeTable(const HashConvert* table, const unsigned char* utf16, uint32_t length,
                            DataBuffer& out, LogBase& log);
  bool convertToUnicodeByLookup(const UnicodeLookup* lookup, const unsigned char* data,
                                uint32_t length, DataBuffer& out, LogBase& log);
  // codePage decides whether an unmapped byte pair counts as one character.
  bool convertToUnicodeHCVar(const HashConvert* table, int codePage, const unsigned char* data,
                             uint32_t length, DataBuffer& out, LogBase& log);

 private:
  // Whether the code page writes U+0000..U+007F as those same bytes (UTF-16/32, UTF-7, HZ
  // and EBCDIC do not): found once per code page by converting them, then remembered.
  static bool asciiTransparent(int codePage);
  // Set on the converter that makes that test, so that it takes the full road.
  bool m_noAsciiShortcut = false;

  // Error output (replacement bytes, references, passed-through bytes) that
  // arises while the output is an intermediate text: recorded beside it, by
  // offset, so that the next stage copies it unchanged at its place instead of
  // converting it.
  struct Mark {
    uint32_t offset;  // in the intermediate text
    uint32_t start;   // in bytes
    uint32_t length;
  };
  struct MarkList {
    std::vector<Mark> marks;
    std::string bytes;
  };
  struct SavedState;

  template <class Decode>
  bool convertByDecoder(int fromCp, int toCp, const unsigned char* data, uint32_t length,
                        DataBuffer& out, LogBase& log, Decode&& decode);
  bool convertToGb18030(int fromCp, const unsigned char* data, uint32_t length, DataBuffer& out,
                        LogBase& log);
  bool encConvertToUtf32(int fromCp, bool bigEndian, const unsigned char* data, uint32_t length,
                         DataBuffer& out, LogBase& log);
  // The conversion once the source is UTF-8 or host-order UTF-16 (or a table
  // code page).
  bool convertNormal(int fromCp, int toCp, const unsigned char* data, uint32_t length,
                     DataBuffer& out, LogBase& log);
  bool utf32UnitsToUtf8(int toCp, const DataBuffer& units, DataBuffer& norm, LogBase& log);
  bool pivot(int fromCp, int toCp, const unsigned char* data, uint32_t length, DataBuffer& out,
             LogBase& log);
  // Runs convert_a into a scratch text with marks recorded, then hands each
  // stretch between marks to `stage` and copies the marks' bytes in between.
  template <class Stage>
  bool convertThenStage(int fromCp, int midCp, const unsigned char* data, uint32_t length,
                        DataBuffer& out, LogBase& log, bool& firstOk, Stage&& stage);
  template <class Stage>
  void runSegments(const DataBuffer& mid, const MarkList& marks, DataBuffer& out, Stage&& stage);

  void emitFinal(DataBuffer& out, const unsigned char* p, uint32_t n);
  bool nestedConvert(int fromCp, int toCp, const unsigned char* p, uint32_t n, DataBuffer& tmp,
                     LogBase& log);
  void appendHexReference(DataBuffer& out, const unsigned char* p, uint32_t n);
  void handleUnitError(const unsigned char* unit, uint32_t n, DataBuffer& out, LogBase& log);
  void handleUtf8Error(const unsigned char* p, uint32_t n, DataBuffer& out, LogBase& log);
  // True when the action turns the byte into the UTF-16 unit of its value.
  bool handleByteError(unsigned char b, DataBuffer& out, LogBase& log);
  void handlePairError(const unsigned char* p, DataBuffer& out, LogBase& log);
  bool byteTrouble(unsigned char b, DataBuffer& out, LogBase& log);
  uint32_t hcVarTrouble(int codePage, const unsigned char* data, uint32_t length, uint32_t i,
                        DataBuffer& out, bool& produced, LogBase& log);
  uint32_t utf8Trouble(const unsigned char* utf8, uint32_t length, uint32_t i, DataBuffer& out,
                       unsigned char* mid, LogBase& log);
  bool lookupToUtf8(const UnicodeLookup& lookup, const unsigned char* data, uint32_t length,
                    DataBuffer& out, LogBase& log);
  // Applies the error action to source bytes of code page fromCp.
  void handleSourceBytes(int fromCp, const unsigned char* p, uint32_t n, DataBuffer& out,
                         LogBase& log);

  int m_errorAction = 0;
  int m_altToCodePage = 0;
  int m_replacementLen = 0;
  unsigned char m_replacement[100] = {};
  int m_lastFromCodePage = 0;
  int m_lastToCodePage = 0;
  bool m_marking = false;
  bool m_honouring = false;
  bool m_hadErrors = false;
  MarkList* m_outMarks = nullptr;  // where error output goes while marking
  uint32_t m_troubleUnits = 0;     // units utf8Trouble decoded into its block
};

}  // namespace varnok
