#include "text/utf7.h"

#include <cstdint>
#include <cstring>

#include "core/data_buffer.h"
#include "text/byte_stage.h"

namespace varnok {

namespace {

// One variant's constant tables: the shift character, the base64 alphabet,
// its decode table and the set of characters written as themselves.
struct Utf7Variant {
  char shift;
  int8_t decode[128];
  bool direct[128];
  char alphabet[65];

  constexpr Utf7Variant(char shiftChar, const char* alpha, const char* directChars, bool printable)
      : shift(shiftChar), decode(), direct(), alphabet() {
    for (int i = 0; i < 128; ++i) decode[i] = -1;
    for (int i = 0; i < 64; ++i) {
      alphabet[i] = alpha[i];
      decode[static_cast<int>(alpha[i])] = static_cast<int8_t>(i);
    }
    alphabet[64] = 0;
    if (printable) {
      for (int c = 0x20; c <= 0x7E; ++c) direct[c] = c != shiftChar;
    } else {
      for (const char* p = directChars; *p; ++p) direct[static_cast<int>(*p)] = true;
    }
  }
};

constexpr Utf7Variant kUtf7(
    '+', "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-./:? "
    "\t\r\n",
    false);
constexpr Utf7Variant kImap('&', "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,",
                            "", true);

bool encode(const Utf7Variant& v, const unsigned char* p, uint32_t length, DataBuffer& out) {
  uint32_t units = length / 2;
  uint32_t i = 0;
  auto unitAt = [p](uint32_t k) {
    uint16_t u;
    std::memcpy(&u, p + 2 * k, 2);
    return u;
  };
  if (units && unitAt(0) == 0xFEFF) i = 1;
  ByteStage<512> st(out);
  bool inRun = false;
  uint32_t bits = 0;
  int nbits = 0;
  auto endRun = [&] {
    if (nbits > 0) st.put(static_cast<uint8_t>(v.alphabet[(bits << (6 - nbits)) & 0x3F]));
    st.put('-');
    inRun = false;
    bits = 0;
    nbits = 0;
  };
  for (; i < units; ++i) {
    uint16_t u = unitAt(i);
    bool isDirect = u < 128 && v.direct[u];
    if (isDirect) {
      if (inRun) endRun();
      st.put(static_cast<uint8_t>(u));
      continue;
    }
    if (!inRun) {
      st.put(static_cast<uint8_t>(v.shift));
      if (u == static_cast<uint16_t>(v.shift)) {
        st.put('-');
        continue;
      }
      inRun = true;
    }
    bits = (bits << 16) | u;
    nbits += 16;
    while (nbits >= 6) {
      nbits -= 6;
      st.put(static_cast<uint8_t>(v.alphabet[(bits >> nbits) & 0x3F]));
    }
    bits &= (1u << nbits) - 1;
  }
  if (inRun) endRun();
  return true;
}

// Decodes as far as the text goes; false when it is not well formed: a byte
// above 0x7F, a shift not followed by base64 or "-", or a run ending in a
// partial unit or non-zero padding bits. The units themselves are not judged
// (a lone surrogate meets the next conversion's error action).
bool decode(const Utf7Variant& v, const unsigned char* p, uint32_t length, DataBuffer& out) {
  ByteStage<512> st(out);
  bool ok = true;
  auto putUnit = [&st](uint16_t u) {
    st.put2(static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8));
  };
  uint32_t i = 0;
  while (i < length) {
    unsigned char c = p[i];
    if (c != static_cast<unsigned char>(v.shift)) {
      if (c >= 0x80) {
        ok = false;
        putUnit(0xFFFD);
      } else {
        putUnit(c);
      }
      ++i;
      continue;
    }
    ++i;
    if (i < length && p[i] == '-') {  // "+-" is the shift character itself
      putUnit(static_cast<uint16_t>(v.shift));
      ++i;
      continue;
    }
    const uint32_t runStart = i;
    uint32_t bits = 0;
    int nbits = 0;
    while (i < length && p[i] < 128 && v.decode[p[i]] >= 0) {
      bits = (bits << 6) | static_cast<uint32_t>(v.decode[p[i]]);
      nbits += 6;
      if (nbits >= 16) {
        nbits -= 16;
        putUnit(static_cast<uint16_t>(bits >> nbits));
      }
      bits &= (1u << nbits) - 1;
      ++i;
    }
    if (nbits >= 6 || bits != 0) ok = false;
    if (i == runStart) ok = false;
    if (i < length && p[i] == '-') ++i;
  }
  return ok;
}

}  // namespace

bool utf7EncodeBytes(const unsigned char* utf16, unsigned int length, DataBuffer& out) {
  return encode(kUtf7, utf16, length, out);
}

bool utf7DecodeBytes(const unsigned char* text, unsigned int length, DataBuffer& utf16) {
  return decode(kUtf7, text, length, utf16);
}

bool utf7Encode(const DataBuffer& utf16, DataBuffer& out) {
  return encode(kUtf7, utf16.getData(), utf16.getSize(), out);
}

bool imapUtf7Encode(const DataBuffer& utf16, DataBuffer& out) {
  return encode(kImap, utf16.getData(), utf16.getSize(), out);
}

bool utf7Decode(const DataBuffer& text, DataBuffer& utf16) {
  return decode(kUtf7, text.getData(), text.getSize(), utf16);
}

bool imapUtf7Decode(const DataBuffer& text, DataBuffer& utf16) {
  return decode(kImap, text.getData(), text.getSize(), utf16);
}

}  // namespace varnok
