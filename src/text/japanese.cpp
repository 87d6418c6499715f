#include "text/japanese.h"

#include "core/data_buffer.h"
#include "text/byte_stage.h"

namespace varnok {

namespace {

#include "text/tables/half_width_kana.inc"
#include "text/tables/jis0208.inc"

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kSo = 0x0E;
constexpr uint8_t kSi = 0x0F;

// The IBM extension codes and the JIS rows 0x79 to 0x7C they travel as:
// lead byte, first and last trail byte, JIS first byte, and the difference
// JIS second byte minus trail byte.
struct ExtensionRange {
  uint8_t lead, lo, hi, j1;
  int delta;
};
constexpr ExtensionRange kExtension[] = {
    {0xFA, 0x40, 0x49, 0x7C, 0x31},  {0xFA, 0x55, 0x57, 0x7C, 0x27},
    {0xFA, 0x5C, 0x7E, 0x79, -0x3B}, {0xFA, 0x80, 0xBA, 0x79, -0x3C},
    {0xFA, 0xBB, 0xFC, 0x7A, -0x9A}, {0xFB, 0x40, 0x5B, 0x7A, 0x23},
    {0xFB, 0x5C, 0x7E, 0x7B, -0x3B}, {0xFB, 0x80, 0xBA, 0x7B, -0x3C},
    {0xFB, 0xBB, 0xFC, 0x7C, -0x9A}, {0xFC, 0x40, 0x4B, 0x7C, 0x23},
};

bool isSjisLead(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF);
}

// Shift-JIS pair to JIS X 0208 (both bytes 0x21..0x7E).
void sjisToJis(uint8_t s1, uint8_t s2, uint8_t& j1, uint8_t& j2) {
  int a = s1 <= 0x9F ? 2 * (s1 - 0x70) : 2 * (s1 - 0xB0);
  if (s2 < 0x9F) --a;
  j1 = static_cast<uint8_t>(a);
  j2 = static_cast<uint8_t>(s2 >= 0x9F ? s2 - 0x7E : s2 >= 0x80 ? s2 - 0x20 : s2 - 0x1F);
}

// The Shift-JIS code of the full-width form of half-width kana at data[i],
// absorbing a following sound mark; advances i past what it used.
uint16_t fullWidthKana(const unsigned char* data, int length, int& i) {
  uint8_t k = data[i++];
  uint16_t code = kHalfToFullKana[k - 0xA1];
  if (i < length && data[i] == 0xDE) {
    if (k == 0xB3) {
      ++i;
      return 0x8394;  // VU
    }
    if ((k >= 0xB6 && k <= 0xC4) || (k >= 0xCA && k <= 0xCE)) {
      ++i;
      return static_cast<uint16_t>(code + 1);
    }
  } else if (i < length && data[i] == 0xDF && k >= 0xCA && k <= 0xCE) {
    ++i;
    return static_cast<uint16_t>(code + 2);
  }
  return code;
}

}  // namespace

uint32_t Iso2022JpDecoder::decode(const unsigned char* data, uint32_t length, uint32_t& pos,
                                  DataBuffer& utf16) {
  ByteStage<512> st(utf16);
  auto put = [&st](uint16_t u) { st.put2(static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)); };
  while (pos < length) {
    uint8_t b = data[pos];
    if (b == kSi && m_shiftedOut) {
      m_shiftedOut = false;
      m_mode = Mode::Ascii;
      ++pos;
      continue;
    }
    if (b == '\r' || b == '\n') {
      if (m_mode == Mode::Kanji) m_mode = Mode::Ascii;
      put(b);
      ++pos;
      continue;
    }
    if (b == kEsc) {
      if (!readEscape(data, length, pos)) return 0;
      continue;
    }
    if (m_mode == Mode::Kanji) {
      if (pos + 1 >= length) return 1;  // half a pair
      uint8_t j1 = data[pos], j2 = data[pos + 1];
      uint16_t u = 0;
      if (j1 >= 0x21 && j1 <= 0x7E && j2 >= 0x21 && j2 <= 0x7E)
        u = kJis0208ToUnicode[(j1 - 0x21) * 94 + (j2 - 0x21)];
      if (!u) return 2;
      put(u);
      pos += 2;
      continue;
    }
    if (m_mode == Mode::Kana) {
      if (b < 0x21 || b > 0x5F) return 1;
      put(static_cast<uint16_t>(0xFF61 + (b - 0x21)));
      ++pos;
      continue;
    }
    if (b == kSo) {
      m_mode = Mode::Kana;
      m_shiftedOut = true;
      ++pos;
      continue;
    }
    if (b >= 0x80) return 1;
    // JIS-Roman differs from ASCII in two places: the yen sign and the overline
    if (m_mode == Mode::Roman && (b == 0x5C || b == 0x7E))
      put(b == 0x5C ? 0x00A5 : 0x203E);
    else
      put(b);
    ++pos;
  }
  return 0;
}

bool Iso2022JpDecoder::readEscape(const unsigned char* data, uint32_t length, uint32_t& pos) {
  while (pos < length && data[pos] == kEsc) ++pos;
  if (pos >= length) return false;
  uint8_t c = data[pos];
  if (c != '$' && c != '(') {
    ++pos;  // ESC and that byte skipped
    return true;
  }
  if (pos + 1 >= length) {
    pos = length;
    return false;
  }
  uint8_t d = data[pos + 1];
  pos += 2;
  if (c == '$' && (d == 0x40 || d == 'B'))
    m_mode = Mode::Kanji;
  else if (c == '(' && d == 'B')
    m_mode = Mode::Ascii;
  else if (c == '(' && d == 'J')
    m_mode = Mode::Roman;
  else if (c == '(' && d == 'I')
    m_mode = Mode::Kana;
  return true;
}

void Japanese::fromShiftJis(const unsigned char* data, int length, DataBuffer& out,
                            LogBase& /*log*/) {
  ByteStage<512> st(out);
  bool jis = false;
  auto enterJis = [&] {
    if (!jis) {
      st.put(kEsc);
      st.put2('$', 'B');
      jis = true;
    }
  };
  auto leaveJis = [&] {
    if (jis) {
      st.put(kEsc);
      st.put2('(', 'B');
      jis = false;
    }
  };
  auto putJis = [&](uint8_t s1, uint8_t s2) {
    uint8_t j1, j2;
    sjisToJis(s1, s2, j1, j2);
    enterJis();
    st.put2(j1, j2);
  };
  int i = 0;
  while (i < length) {
    uint8_t b = data[i];
    if (b == '\r' || b == '\n') {
      leaveJis();
      st.put(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      leaveJis();
      st.put(b);
      ++i;
      continue;
    }
    if (b >= 0xA1 && b <= 0xDF) {
      uint16_t code = fullWidthKana(data, length, i);
      putJis(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
      continue;
    }
    bool lead = isSjisLead(b) || (b >= 0xFA && b <= 0xFC);
    if (!lead) {
      ++i;  // 0x80, 0xA0 and 0xF0 to 0xFF start no character ISO-2022-JP can carry
      continue;
    }
    if (i + 1 >= length) break;  // a lead byte with nothing after it ends the text
    uint8_t t = data[i + 1];
    i += 2;
    if (isSjisLead(b)) {
      if (t >= 0x40 && t <= 0xFC) {
        putJis(b, t);
      } else {
        st.put2(b, t);
      }
      continue;
    }
    for (const ExtensionRange& r : kExtension) {
      if (r.lead == b && t >= r.lo && t <= r.hi) {
        enterJis();
        st.put2(r.j1, static_cast<uint8_t>(t + r.delta));
        break;
      }
    }
    // IBM extension codes outside those ranges have no JIS form and are dropped
  }
  leaveJis();
}

}  // namespace varnok
