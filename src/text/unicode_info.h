// UnicodeInfo counts the scripts that occur in a UTF-16 text and proposes
// the charset in which to send it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class _vnCharset;

class UnicodeInfo {
 public:
  enum Class {
    kLatin1 = 0,
    kGreek,
    kHebrew,
    kArabic,
    kJapanese,
    kKorean,
    kChinese,
    kThai,
    kCyrillic,
    kCentralEuropean,
    kAscii,
    kLatinExtendedAdditional,
    kDevanagari,
    kBengali,
    kGurmukhi,
    kGujarati,
    kOriya,
    kTamil,
    kTelugu,
    kKannada,
    kMalayalam,
    kSinhala,
    kLao,
    kTibetan,
    kMyanmar,
    kGeorgian,
    kUnknown,
    kClassCount
  };

  UnicodeInfo() = default;
  virtual ~UnicodeInfo() = default;

  void analyse(const uint16_t* units, uint32_t count);
  // Adds the categories of the units to the counts (a text counted in pieces).
  void countScripts(const uint16_t* units, uint32_t count);
  // The same for UTF-8 text, counted by its UTF-16 code units (a character
  // beyond U+FFFF is two surrogates, an invalid byte one U+FFFD).
  void countScriptsUtf8(const char* text, size_t n);
  uint32_t getCount(uint32_t index) const { return index < kClassCount ? m_counts[index] : 0; }
  uint32_t getTotal() const { return m_total; }
  // Sets out to the charset for the analysed text (held in UTF-8 in text);
  // a preferred charset that can carry the text wins.
  void suggestCharset(_vnCharset& out, const char* preferred, const DataBuffer& text, LogBase& log);

 private:
  uint32_t m_total = 0;
  uint32_t m_counts[kClassCount] = {};
};

}  // namespace varnok
