/*
 * Sorts every UTF-16 code unit of a text into a script class, counts the classes, and picks from
 * those counts a code page to send the text in. classOf finds the class of one unit, classTable
 * keeps the answers for all 65536 units, and both counting routines index that table. analyse
 * starts from zero while the counting routines add to what is there, so a text can be counted in
 * pieces. suggestCharset reads the finished counts, so counting has to come first; only a
 * preferred charset is judged without them, by a trial conversion.
 */
#include "text/unicode_info.h"

#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "platform/code_pages.h"
#include "text/encoding_convert.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

// Marks symbols and punctuation that say nothing about the script. Such a unit still raises
// m_total, so the total can exceed the sum of m_counts.
constexpr int kNotCounted = -1;

// The characters of Windows-1252 outside U+0080-U+00FF.
bool isWindows1252Extra(uint16_t u) {
  switch (u) {
    case 0x0152:
    case 0x0153:
    case 0x0160:
    case 0x0161:
    case 0x0178:
    case 0x0192:
    case 0x02C6:
    case 0x02DC:
    case 0x2013:
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x2020:
    case 0x2021:
    case 0x2022:
    case 0x2026:
    case 0x2030:
    case 0x2039:
    case 0x203A:
    case 0x2122:
      return true;
    default:
      return false;
  }
}

struct Range {
  uint16_t lo, hi;
  int cls;
};

// The ranges do not overlap, so their order does not affect the result. A unit in a gap, such as
// U+0301 or a surrogate, ends up as kUnknown.
constexpr Range kRanges[] = {
    {0x0000, 0x007F, UnicodeInfo::kAscii},
    {0x0080, 0x00FF, UnicodeInfo::kLatin1},
    {0x0100, 0x02FF, UnicodeInfo::kCentralEuropean},
    {0x0370, 0x03FF, UnicodeInfo::kGreek},
    {0x0400, 0x04FF, UnicodeInfo::kCyrillic},
    {0x0590, 0x05FF, UnicodeInfo::kHebrew},
    {0x0600, 0x06FF, UnicodeInfo::kArabic},
    {0x0900, 0x097F, UnicodeInfo::kDevanagari},
    {0x0980, 0x09FF, UnicodeInfo::kBengali},
    {0x0A00, 0x0A7F, UnicodeInfo::kGurmukhi},
    {0x0A80, 0x0AFF, UnicodeInfo::kGujarati},
    {0x0B00, 0x0B7F, UnicodeInfo::kOriya},
    {0x0B80, 0x0BFF, UnicodeInfo::kTamil},
    {0x0C00, 0x0C7F, UnicodeInfo::kTelugu},
    {0x0C80, 0x0CFF, UnicodeInfo::kKannada},
    {0x0D00, 0x0D7F, UnicodeInfo::kMalayalam},
    {0x0D80, 0x0DFF, UnicodeInfo::kSinhala},
    {0x0E00, 0x0E7F, UnicodeInfo::kThai},
    {0x0E80, 0x0EFF, UnicodeInfo::kLao},
    {0x0F00, 0x0FFF, UnicodeInfo::kTibetan},
    {0x1000, 0x109F, UnicodeInfo::kMyanmar},
    {0x10A0, 0x10FF, UnicodeInfo::kGeorgian},
    {0x1100, 0x11FF, UnicodeInfo::kKorean},
    {0x1E00, 0x1EFF, UnicodeInfo::kLatinExtendedAdditional},
    {0x25A0, 0x26FF, kNotCounted},
    {0x2F00, 0x2FDF, UnicodeInfo::kJapanese},
    {0x3000, 0x303F, kNotCounted},
    {0x3040, 0x30FF, UnicodeInfo::kJapanese},
    {0x3200, 0x32FF, kNotCounted},
    {0x3400, 0x4DBF, UnicodeInfo::kChinese},
    {0x4E00, 0x9FAF, UnicodeInfo::kChinese},
    {0xAC00, 0xD7AF, UnicodeInfo::kKorean},
    {0xFE20, 0xFE6F, kNotCounted},
    {0xFF00, 0xFFEF, kNotCounted},
};

int classOf(uint16_t u) {
  // This test has to precede the ranges: U+0152 or U+0160, for example, lies in 0x0100-0x02FF and
  // would otherwise count as Central European.
  if (isWindows1252Extra(u)) return UnicodeInfo::kLatin1;
  for (const Range& r : kRanges)
    if (u >= r.lo && u <= r.hi) return r.cls;
  return UnicodeInfo::kUnknown;
}

// The category of every code unit, worked out once.
const int8_t* classTable() {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid. int8_t is wide enough for kNotCounted and all the class values.
  static const std::vector<int8_t> table = [] {
    std::vector<int8_t> t(65536);
    for (uint32_t u = 0; u < 65536; ++u)
      t[u] = static_cast<int8_t>(classOf(static_cast<uint16_t>(u)));
    return t;
  }();
  return table.data();
}

}  // namespace

void UnicodeInfo::analyse(const uint16_t* units, uint32_t count) {
  m_total = 0;
  for (uint32_t& c : m_counts) c = 0;
  if (units) countScripts(units, count);
}

void UnicodeInfo::countScripts(const uint16_t* units, uint32_t count) {
  if (!units) return;
  m_total += count;
  const int8_t* table = classTable();
  for (uint32_t i = 0; i < count; ++i) {
    int cls = table[units[i]];
    if (cls != kNotCounted) ++m_counts[cls];
  }
}

void UnicodeInfo::countScriptsUtf8(const char* text, size_t n) {
  if (!text) return;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  const int8_t* table = classTable();
  // Takes one UTF-16 unit, not a code point: the table ends at 0xFFFF, so larger characters must
  // be split before they get here.
  auto add = [&](uint32_t unit) {
    ++m_total;
    int cls = table[unit];
    if (cls != kNotCounted) ++m_counts[cls];
  };
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      // Runs of ASCII are the common case.
      size_t j = i;
      while (j < n && s[j] < 0x80) ++j;
      m_total += static_cast<uint32_t>(j - i);
      m_counts[kAscii] += static_cast<uint32_t>(j - i);
      i = j;
      continue;
    }
    // C0 and C1 could only start over-long forms and 80-BF are continuation bytes, so all of them
    // get length 0. F5 and above fall into the three-byte case here and are reset on the next
    // line.
    int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c >= 0xF5) len = 0;
    uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The lead byte alone does not rule out over-long three- and four-byte forms, encoded
    // surrogates or values above U+10FFFF, so the decoded value is checked too.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    // Only one byte is passed over, so E2 82 41 counts as two U+FFFD and one ASCII letter. U+FFFD
    // belongs to no range and is counted as kUnknown.
    if (!ok) {
      add(0xFFFD);
      ++i;
      continue;
    }
    // U+1F600 leaves 0xF600 after the subtraction and is counted as D83D and DE00, both kUnknown.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      add(0xD800 + (cp >> 10));
      add(0xDC00 + (cp & 0x3FF));
    } else {
      add(cp);
    }
    i += len;
  }
}

void UnicodeInfo::suggestCharset(_vnCharset& out, const char* preferred, const DataBuffer& text,
                                 LogBase& log) {
  if (preferred) {
    if (log.verbose()) log.logData("preferredCharset", preferred);
    _vnCharset pref;
    pref.setByName(preferred);
    if (log.verbose()) log.logDataInt("preferredCodePage", pref.getCodePage());
    // A name that yields code page 0, or a charset that fails the trial conversion, falls through
    // to the choice by counts. The converted bytes in scratch are not used.
    if (pref.getCodePage() != 0) {
      EncodingConvert conv;
      DataBuffer scratch;
      if (conv.EncConvert(kCodePageUtf8, pref.getCodePage(), text.getData(), text.getSize(),
                          scratch, log)) {
        out.setByCodePage(pref.getCodePage());
        return;
      }
    }
  }
  const uint32_t ascii = m_counts[kAscii];
  if (m_total == 0 || m_total == ascii) {
    out.clear();
    return;
  }
  int cp;
  // Comparing with m_total rather than testing single counts means that one unknown or uncounted
  // unit is enough to fail both Latin tests.
  if (m_total == ascii + m_counts[kLatin1]) {
    cp = kCodePageLatin1;
  } else if (m_total == ascii + m_counts[kLatin1] + m_counts[kCentralEuropean]) {
    cp = 28592;
  } else {
    if (log.verbose()) {
      LogContextExitor ctx(log, "SuggestCharset");
      static const struct {
        const char* name;
        int cls;
      } kLogged[] = {{"NumChinese", kChinese},
                     {"NumJapanese", kJapanese},
                     {"NumLatin1", kLatin1},
                     {"NumGreek", kGreek},
                     {"NumHebrew", kHebrew},
                     {"NumArabic", kArabic},
                     {"NumThai", kThai},
                     {"NumCyrillic", kCyrillic},
                     {"NumCentralEuropean", kCentralEuropean},
                     {"NumAscii", kAscii},
                     {"NumUnknown", kUnknown}};
      for (const auto& e : kLogged)
        if (m_counts[e.cls]) log.logDataInt(e.name, static_cast<int>(m_counts[e.cls]));
    }
    // Chinese is left out because Han characters also occur in Japanese and Korean text. Kana with
    // Han gives present = 1, while kana with Cyrillic gives 2 and stays with UTF-8.
    int present = 0;
    for (int cls : {kJapanese, kKorean, kGreek, kHebrew, kArabic, kThai, kCyrillic})
      if (m_counts[cls]) ++present;
    cp = kCodePageUtf8;
    if (present < 2) {
      // The first class with a nonzero count wins, so Japanese and Korean must stand before
      // Chinese: kana with Han gives 932, Han alone 936. A text with none of these scripts, such
      // as pure Tamil, keeps UTF-8.
      static const struct {
        int cls, cp;
      } kOrder[] = {{kJapanese, 932}, {kKorean, 949},     {kChinese, 936}, {kHebrew, 28598},
                    {kArabic, 28596}, {kCyrillic, 28595}, {kGreek, 28597}, {kThai, 874}};
      for (const auto& e : kOrder) {
        if (m_counts[e.cls]) {
          cp = e.cp;
          break;
        }
      }
      // Overrides the table's choice: a Cyrillic text with a single é goes out as UTF-8, not
      // 28595.
      if (m_counts[kLatin1] || m_counts[kCentralEuropean]) cp = kCodePageUtf8;
    }
  }
  out.setByCodePage(cp);
}

}  // namespace varnok
