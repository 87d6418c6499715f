#include "text/japanese.h"

#include "core/data_buffer.h"
#include "text/byte_stage.h"

namespace varnok {

namespace {

#include "text/tables/half_width_kana.inc"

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

// The inverse of kExtension: 4 rows of 94 Shift-JIS codes.
struct ExtensionRows {
  uint16_t code[4 * 94] = {};
  constexpr ExtensionRows() {
    for (const ExtensionRange& r : kExtension)
      for (int t = r.lo; t <= r.hi; ++t)
        code[(r.j1 - 0x79) * 94 + (t + r.delta - 0x21)] = static_cast<uint16_t>(r.lead << 8 | t);
  }
};
constexpr ExtensionRows kExtensionRows;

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

uint16_t jisExtensionRowToShiftJis(uint8_t j1, uint8_t j2) {
  if (j1 < 0x79 || j1 > 0x7C || j2 < 0x21 || j2 > 0x7E) return 0;
  return kExtensionRows.code[(j1 - 0x79) * 94 + (j2 - 0x21)];
}

void Japanese::toShiftJis(const unsigned char* data, int length, DataBuffer& out,
                          LogBase& /*log*/) {
  ByteStage<512> st(out);
  bool kanji = false, kana = false, shiftedOut = false;
  int i = 0;
  while (i < length) {
    uint8_t b = data[i];
    if (b == kSi && shiftedOut) {
      shiftedOut = kanji = kana = false;
      ++i;
      continue;
    }
    if (b == '\r' || b == '\n') {
      if (kanji) kanji = kana = false;
      st.put(b);
      ++i;
      continue;
    }
    if (b == kEsc) {
      while (i < length && data[i] == kEsc) ++i;
      if (i >= length) return;
      uint8_t c = data[i];
      if (c != '$' && c != '(') {
        ++i;  // ESC and that byte skipped
        continue;
      }
      if (i + 1 >= length) return;
      uint8_t d = data[i + 1];
      i += 2;
      if (c == '$' && (d == 0x40 || d == 'B')) {
        kanji = true;
        kana = false;
      } else if (c == '(' && (d == 'B' || d == 'J')) {
        kanji = kana = false;
      } else if (c == '(' && d == 'I') {
        kana = true;
        kanji = false;
      }
      continue;
    }
    if (kanji) {
      if (i + 1 >= length) return;  // a lone last byte is dropped
      uint8_t j1 = data[i], j2 = data[i + 1];
      i += 2;
      if (j1 >= 0x79 && j1 <= 0x7C) {
        uint16_t code = jisExtensionRowToShiftJis(j1, j2);
        if (code) st.put2(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
        continue;
      }
      uint8_t s1 = static_cast<uint8_t>(((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0));
      uint8_t s2 = static_cast<uint8_t>((j1 & 1) ? (j2 < 0x60 ? j2 + 0x1F : j2 + 0x20) : j2 + 0x7E);
      st.put2(s1, s2);
      continue;
    }
    if (kana) {
      st.put(static_cast<uint8_t>(b + 0x80));
      ++i;
      continue;
    }
    if (b == kSo) {
      kana = shiftedOut = true;
      ++i;
      continue;
    }
    st.put(b);
    ++i;
  }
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
