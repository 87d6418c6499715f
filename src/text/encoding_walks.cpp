// The hot loops of the conversion engine: UTF-8 and UTF-16 to each other, and
// the table walks between UTF-16 and the code pages. Each loop converts as
// far as it can straight into the output's spare room and stops at the first
// unconvertible input, which the engine then hands to its error action.
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "text/encoding_convert.h"
#include "text/hash_convert.h"
#include "text/out_room.h"
#include "text/unicode_primitives.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnok {

namespace {

constexpr uint32_t kChunk = 16384;  // input elements per room request

inline uint16_t load16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void store16(unsigned char* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

inline bool isHigh(uint16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool isLow(uint16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// ASCII stretches, 16 at a time. Return how many leading elements were
// ASCII and copied (a multiple of 16).
inline uint32_t asciiBytesToUnits(const unsigned char* in, uint32_t n, unsigned char* out) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(v)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(v, zero));
    i += 16;
  }
#else
  (void)in, (void)n, (void)out;
#endif
  return i;
}

inline uint32_t asciiUnitsToBytes(const unsigned char* in, uint32_t units, unsigned char* out) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= units) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
    __m128i hi = _mm_and_si128(_mm_or_si128(a, b), mask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(hi, zero)) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    i += 16;
  }
#else
  (void)in, (void)units, (void)out;
#endif
  return i;
}

// UTF-8 to UTF-16 until a bad sequence; returns units written, sets used.
uint32_t utf8ToUtf16Raw(const unsigned char* in, uint32_t n, unsigned char* out, uint32_t& used) {
  uint32_t i = 0, o = 0;
  while (i < n) {
    uint32_t a = asciiBytesToUnits(in + i, n - i, out + 2 * o);
    i += a;
    o += a;
    if (i >= n) break;
    unsigned char b = in[i];
    if (b < 0x80) {
      store16(out + 2 * o++, b);
      ++i;
      continue;
    }
    uint32_t len = utf8SequenceLength(in + i, n - i);
    if (len == 0) break;
    const unsigned char* p = in + i;
    if (len == 2) {
      store16(out + 2 * o++, static_cast<uint16_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F)));
    } else if (len == 3) {
      store16(out + 2 * o++,
              static_cast<uint16_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)));
    } else {
      uint32_t c =
          ((p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu)) -
          0x10000;
      store16(out + 2 * o++, static_cast<uint16_t>(0xD800 + (c >> 10)));
      store16(out + 2 * o++, static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    }
    i += len;
  }
  used = i;
  return o;
}

// UTF-16 units to UTF-8; units of 0 are dropped, lone surrogates take the
// three-byte form. Returns bytes written.
uint32_t utf16ToUtf8Raw(const unsigned char* in, uint32_t units, unsigned char* out) {
  uint32_t i = 0, o = 0;
  while (i < units) {
    uint32_t a = asciiUnitsToBytes(in + 2 * i, units - i, out + o);
    i += a;
    o += a;
    if (i >= units) break;
    uint16_t u = load16(in + 2 * i++);
    if (u < 0x80) {
      if (u) out[o++] = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      out[o++] = static_cast<unsigned char>(0xC0 | u >> 6);
      out[o++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else if (isHigh(u) && i < units && isLow(load16(in + 2 * i))) {
      uint32_t c = (((u & 0x3FFu) << 10) | (load16(in + 2 * i++) & 0x3FFu)) + 0x10000;
      out[o++] = static_cast<unsigned char>(0xF0 | c >> 18);
      out[o++] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      out[o++] = static_cast<unsigned char>(0xE0 | u >> 12);
      out[o++] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    }
  }
  return o;
}

// UTF-16 to a code page until a unit the table lacks; returns bytes written.
uint32_t fromUnicodeRaw(const HashConvert& t, const unsigned char* in, uint32_t units,
                        unsigned char* out, uint32_t& used) {
  const bool ascii = t.isAsciiIdentity();
  uint32_t i = 0, o = 0;
  while (i < units) {
    if (ascii) {
      uint32_t a = asciiUnitsToBytes(in + 2 * i, units - i, out + o);
      i += a;
      o += a;
      if (i >= units) break;
    }
    uint16_t u = load16(in + 2 * i);
    if (ascii && u < 0x80) {
      out[o++] = static_cast<unsigned char>(u);
      ++i;
      continue;
    }
    HashValue v = t.lookup(u);
    if (v.length) {
      out[o++] = v.b0;
      if (v.length == 2) out[o++] = v.b1;
    } else if (u == 0) {
      out[o++] = 0;
    } else {
      break;
    }
    ++i;
  }
  used = i;
  return o;
}

// A single-byte code page to UTF-16 until a byte without a character.
uint32_t lookupToUnicodeRaw(const UnicodeLookup& lu, const unsigned char* in, uint32_t n,
                            unsigned char* out, uint32_t& used) {
  uint32_t i = 0;
  while (i < n) {
    if (lu.asciiIdentity) {
      i += asciiBytesToUnits(in + i, n - i, out + 2 * i);
      if (i >= n) break;
    }
    unsigned char b = in[i];
    uint16_t u = lu.units[b];
    if (u == 0 && b != 0) break;
    store16(out + 2 * i, u);
    ++i;
  }
  used = i;
  return i;
}

}  // namespace

bool EncodingConvert::cv_utf8_to_utf16(const unsigned char* utf8, uint32_t length, DataBuffer& out,
                                       LogBase& log) {
  LogContextExitor ctx(log, "cv_utf8_to_utf16", log.verbose());
  if (!utf8 || !length) return true;
  reserveMore(out, 2ull * length);
  uint32_t i = 0;
  while (i < length) {
    uint32_t n = length - i < kChunk ? length - i : kChunk;
    unsigned char* room = outRoom(out, 2 * n);
    if (!room) return false;
    uint32_t used = 0;
    uint32_t units = utf8ToUtf16Raw(utf8 + i, n, room, used);
    out.addToSize(2 * units);
    i += used;
    if (used < n) {
      // A sequence that is bad here, or one that the chunk boundary cut:
      // look at it against the whole remaining input.
      uint32_t whole = utf8SequenceLength(utf8 + i, length - i);
      if (whole) {
        unsigned char* r2 = outRoom(out, 4);
        if (!r2) return false;
        uint32_t u2 = 0;
        out.addToSize(2 * utf8ToUtf16Raw(utf8 + i, whole, r2, u2));
        i += u2;
        continue;
      }
      uint32_t bad =
          static_cast<uint32_t>(utf8BadSequenceLength(utf8 + i, static_cast<int>(length - i)));
      m_hadErrors = true;
      if (log.verbose()) {
        log.logError("Found invalid utf-8 when trying to convert to utf-16.");
        log.logDataInt("m_errorAction", m_errorAction);
      }
      if (m_errorAction != 0) handleUtf8Error(utf8 + i, bad, out, log);
      i += bad;
    }
  }
  return true;
}

bool EncodingConvert::convertFromUnicode(const unsigned char* utf16, uint32_t length,
                                         DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "convertFromUnicode", log.verbose());
  if (!utf16 || !length) return true;
  bool odd = (length & 1) != 0;
  uint32_t units = length / 2;
  reserveMore(out, units / 2 + 4);
  uint32_t i = 0;
  while (i < units) {
    uint32_t n = units - i < kChunk ? units - i : kChunk;
    // keep a surrogate pair together across the chunk boundary
    if (i + n < units && isHigh(load16(utf16 + 2 * (i + n - 1)))) ++n;
    unsigned char* room = outRoom(out, 3 * n + 1);
    if (!room) return false;
    out.addToSize(utf16ToUtf8Raw(utf16 + 2 * i, n, room));
    i += n;
  }
  return !odd;
}

bool EncodingConvert::walkFromUnicodeTable(const HashConvert* table, const unsigned char* utf16,
                                           uint32_t length, DataBuffer& out, LogBase& log) {
  if (!table) return false;
  if (!utf16 || !length) return true;
  uint32_t units = length / 2;
  if (!units) return false;
  bool ok = true;
  uint32_t i = 0;
  while (i < units) {
    uint32_t n = units - i < kChunk ? units - i : kChunk;
    unsigned char* room = outRoom(out, 2 * n);
    if (!room) return false;
    uint32_t used = 0;
    out.addToSize(fromUnicodeRaw(*table, utf16 + 2 * i, n, room, used));
    i += used;
    if (used == n) continue;
    // an unconvertible unit; a surrogate pair counts as one character
    uint32_t len = 2;
    if (isHigh(load16(utf16 + 2 * i)) && i + 1 < units && isLow(load16(utf16 + 2 * i + 2))) len = 4;
    ok = false;
    handleUnitError(utf16 + 2 * i, len, out, log);
    i += len / 2;
  }
  return ok;
}

bool EncodingConvert::convertToUnicodeByLookup(const UnicodeLookup* lookup,
                                               const unsigned char* data, uint32_t length,
                                               DataBuffer& out, LogBase& log) {
  if (!lookup) return false;
  if (!data || !length) return true;
  uint32_t i = 0;
  while (i < length) {
    uint32_t n = length - i < kChunk ? length - i : kChunk;
    unsigned char* room = outRoom(out, 2 * n);
    if (!room) return false;
    uint32_t used = 0;
    out.addToSize(2 * lookupToUnicodeRaw(*lookup, data + i, n, room, used));
    i += used;
    if (used == n) continue;
    m_hadErrors = true;
    if (m_errorAction != 0) handleByteError(data[i], out, log);
    ++i;
  }
  return true;
}

bool EncodingConvert::convertToUnicodeHCVar(const HashConvert* table, int codePage,
                                            const unsigned char* data, uint32_t length,
                                            DataBuffer& out, LogBase& log) {
  if (!table) {
    log.logError("convertToUnicodeHCVar: missing hc");
    return false;
  }
  if (!data || !length) return true;
  const bool pairs = codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
                     codePage == 51932 || codePage == 51936 || codePage == 51949;
  const bool ascii = table->isAsciiIdentity();
  bool imperfect = false;
  uint32_t i = 0;
  while (i < length) {
    uint32_t n = length - i < kChunk ? length - i : kChunk;
    unsigned char* room = outRoom(out, 2 * n + 2);
    if (!room) return false;
    uint32_t o = 0;
    uint32_t end = i + n;
    bool stopped = false;
    while (i < end) {
      if (ascii) {
        uint32_t a = asciiBytesToUnits(data + i, end - i, room + 2 * o);
        i += a;
        o += a;
        if (i >= end) break;
      }
      unsigned char b = data[i];
      if (ascii && b < 0x80) {
        store16(room + 2 * o++, b);
        ++i;
        continue;
      }
      if (i + 1 < length) {
        HashValue v = table->lookup(static_cast<uint16_t>(b | data[i + 1] << 8));
        if (v.length == 2) {
          store16(room + 2 * o++, static_cast<uint16_t>(v.b0 | v.b1 << 8));
          i += 2;
          continue;
        }
      }
      uint16_t single = table->singleByte(b);
      if (single || (b == 0 && i + 1 == length)) {
        store16(room + 2 * o++, single);
        ++i;
        continue;
      }
      stopped = true;
      break;
    }
    out.addToSize(2 * o);
    if (!stopped) continue;
    imperfect = true;
    m_hadErrors = true;
    if (m_errorAction == 0) {
      ++i;
      continue;
    }
    // A lead byte and a non-ASCII second byte make one bad character; an
    // ASCII second byte is a character of its own and is kept.
    if (pairs && i + 1 < length && data[i + 1] >= 0x80) {
      handlePairError(data + i, out, log);
      i += 2;
    } else {
      handleByteError(data[i], out, log);
      ++i;
    }
  }
  if (imperfect && log.verbose()) log.logError("imperfect conversion in convertToUnicodeHCVar");
  return true;
}

}  // namespace varnok
