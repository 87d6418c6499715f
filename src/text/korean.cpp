/*
 * Converts Korean text between EUC-KR, where both bytes of a pair have the high bit set, and
 * ISO-2022-KR, where the same pairs travel as 7-bit bytes after a shift out. Both directions walk
 * the input once and track the shift in a local flag. A lone first byte at the end is dropped.
 */
#include "text/korean.h"

#include "core/data_buffer.h"
#include "text/byte_stage.h"

namespace varnok {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kSo = 0x0E;
constexpr uint8_t kSi = 0x0F;
constexpr uint8_t kDesignator[4] = {kEsc, '$', ')', 'C'};

}  // namespace

void Korean::toEucKr(const unsigned char* data, int length, DataBuffer& out) {
  ByteStage<512> st(out);
  bool shiftedOut = false;
  int i = 0;
  while (i < length) {
    uint8_t b = data[i];
    if (b == kEsc) {
      // A complete designator also returns to ASCII; any other ESC is dropped alone and the bytes
      // after it are read normally.
      if (i + 4 <= length && data[i + 1] == '$' && data[i + 2] == ')' && data[i + 3] == 'C') {
        shiftedOut = false;
        i += 4;
      } else {
        ++i;
      }
      continue;
    }
    if (b == kSo || b == kSi) {
      shiftedOut = b == kSo;
      ++i;
      continue;
    }
    if (!shiftedOut) {
      st.put(b);
      ++i;
      continue;
    }
    if (i + 1 >= length) break;
    // 0x30 0x21 becomes 0xB0 0xA1.
    st.put2(static_cast<uint8_t>(b + 0x80), static_cast<uint8_t>(data[i + 1] + 0x80));
    i += 2;
  }
}

void Korean::fromEucKr(const unsigned char* data, int length, DataBuffer& out) {
  fromEucKrPart(data, length, out, true, false);
}

void Korean::fromEucKrPart(const unsigned char* data, int length, DataBuffer& out, bool designator,
                           bool closeShift) {
  ByteStage<512> st(out);
  if (designator) st.putN(kDesignator, sizeof(kDesignator));
  bool shiftedOut = false;
  int i = 0;
  while (i < length) {
    uint8_t b = data[i];
    if (b < 0x80) {
      // SI must precede the ASCII byte, or a reader would take it as half of a pair.
      if (shiftedOut) st.put(kSi);
      shiftedOut = false;
      st.put(b);
      ++i;
      continue;
    }
    if (i + 1 >= length) break;
    if (!shiftedOut) st.put(kSo);
    shiftedOut = true;
    st.put2(static_cast<uint8_t>(b - 0x80), static_cast<uint8_t>(data[i + 1] - 0x80));
    i += 2;
  }
  if (closeShift && shiftedOut) st.put(kSi);
}

}  // namespace varnok
