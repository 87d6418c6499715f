// The hot loops of the conversion engine: UTF-8 and UTF-16 to each other, the
// table walks between UTF-16 and the code pages, and the two-stage
// conversions through UTF-16. Each loop converts as far as it can straight
// into the output's spare room and stops at the first unconvertible input,
// which the engine then hands to its error action.
#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "platform/code_pages.h"
#include "text/code_page_tables.h"
#include "text/encoding_convert.h"
#include "text/hash_convert.h"
#include "text/out_room.h"
#include "text/unicode_primitives.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnok {

namespace {

constexpr uint32_t kChunk = 16384;      // input elements per room request
constexpr uint32_t kPivotChunk = 4096;  // input bytes per stage of a two-stage conversion

inline uint16_t load16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void store16(unsigned char* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

void appendUtf8Char(uint32_t c, DataBuffer& out) {
  unsigned char u[4];
  uint32_t len = 0;
  encodeUtf8Char(c, u, len);
  out.append(u, len);
}

// Stores the units of a byte that stands for several characters (at most
// four, so they fit the spare room the walks keep); returns how many, 0 for
// a byte that is no character at all.
uint32_t storeSequence(const UnicodeLookup& lu, unsigned char b, unsigned char* out) {
  uint32_t count = 0;
  const uint16_t* seq = lu.sequenceOf(b, count);
  for (uint32_t k = 0; k < count; ++k) store16(out + 2 * k, seq[k]);
  return count;
}

inline bool isHigh(uint16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool isLow(uint16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// ASCII stretches, 16 at a time: the number of leading ASCII elements
// copied. Both may write up to 16 elements past that count (the callers'
// room covers it).
inline uint32_t asciiBytesToUnits(const unsigned char* in, uint32_t n, unsigned char* out) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(v, zero));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask) return i + static_cast<uint32_t>(__builtin_ctz(mask));
    i += 16;
  }
#else
  (void)in, (void)n, (void)out;
#endif
  return i;
}

// Converts the ASCII run at in[i] (in[i] < 0x80) up to n, at least one byte,
// to units at unit o; advances both.
inline void asciiStep(const unsigned char* in, uint32_t n, unsigned char* out, uint32_t& i,
                      uint32_t& o) {
  uint32_t a = asciiBytesToUnits(in + i, n - i, out + 2 * o);
  if (!a) {
    store16(out + 2 * o, in[i]);
    a = 1;
  }
  i += a;
  o += a;
}

// out receives bytes at out[0..]; returns units copied.
inline uint32_t asciiUnitsToBytes(const unsigned char* in, uint32_t units, unsigned char* out) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= units) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    unsigned ma =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, high), zero)));
    unsigned mb =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(b, high), zero)));
    unsigned all = ma | mb << 16;
    if (all != 0xFFFFFFFFu) return i + static_cast<uint32_t>(__builtin_ctz(~all)) / 2;
    i += 16;
  }
#else
  (void)in, (void)units, (void)out;
#endif
  return i;
}

// UTF-8 to UTF-16 until a bad sequence or the end of n bytes (a sequence
// may not cross n); returns units written, sets used.
uint32_t utf8ToUtf16Raw(const unsigned char* in, uint32_t n, unsigned char* out, uint32_t& used) {
  uint32_t i = 0, o = 0;
  while (i < n) {
    unsigned char b = in[i];
    if (b < 0x80) {
      asciiStep(in, n, out, i, o);
      continue;
    }
    const unsigned char* p = in + i;
    if (b >= 0xC2 && b <= 0xDF) {
      if (i + 1 >= n || (p[1] & 0xC0) != 0x80) break;
      store16(out + 2 * o++, static_cast<uint16_t>((b & 0x1F) << 6 | (p[1] & 0x3F)));
      i += 2;
      continue;
    }
    if ((b & 0xF0) == 0xE0 && i + 2 < n) {
      uint32_t c = (b & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      if ((p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 && c >= 0x800 &&
          (c < 0xD800 || c > 0xDFFF)) {
        store16(out + 2 * o++, static_cast<uint16_t>(c));
        i += 3;
        continue;
      }
      break;
    }
    if (utf8SequenceLength(p, n - i) != 4) break;
    uint32_t c =
        ((b & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu)) - 0x10000;
    store16(out + 2 * o++, static_cast<uint16_t>(0xD800 + (c >> 10)));
    store16(out + 2 * o++, static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    i += 4;
  }
  used = i;
  return o;
}

// UTF-16 units to UTF-8 until a lone surrogate (which has no UTF-8 form) or
// the end; U+0000 is data like any other unit. Returns bytes written, sets
// used to the units read.
uint32_t utf16ToUtf8Raw(const unsigned char* in, uint32_t units, unsigned char* out,
                        uint32_t& used) {
  uint32_t i = 0, o = 0;
  while (i < units) {
    uint16_t u = load16(in + 2 * i);
    if (u < 0x80) {
      uint32_t a = asciiUnitsToBytes(in + 2 * i, units - i, out + o);
      if (a) {
        i += a;
        o += a;
        continue;
      }
      ++i;
      out[o++] = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      ++i;
      out[o++] = static_cast<unsigned char>(0xC0 | u >> 6);
      out[o++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else if (isHigh(u) && i + 1 < units && isLow(load16(in + 2 * i + 2))) {
      uint32_t c = (((u & 0x3FFu) << 10) | (load16(in + 2 * i + 2) & 0x3FFu)) + 0x10000;
      i += 2;
      out[o++] = static_cast<unsigned char>(0xF0 | c >> 18);
      out[o++] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (isHigh(u) || isLow(u)) {
      break;
    } else {
      ++i;
      out[o++] = static_cast<unsigned char>(0xE0 | u >> 12);
      out[o++] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    }
  }
  used = i;
  return o;
}

// UTF-16 to a code page until a unit the table lacks; returns bytes written.
uint32_t fromUnicodeRaw(const HashConvert& t, const unsigned char* in, uint32_t units,
                        unsigned char* out, uint32_t& used) {
  const bool ascii = t.isAsciiIdentity();
  uint32_t i = 0, o = 0;
  while (i < units) {
    uint16_t u = load16(in + 2 * i);
    if (ascii && u < 0x80) {
      uint32_t a = asciiUnitsToBytes(in + 2 * i, units - i, out + o);
      if (a) {
        i += a;
        o += a;
        continue;
      }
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

// A single-byte code page to UTF-16 until a byte without a character;
// returns units written (= bytes used).
uint32_t lookupToUnicodeRaw(const UnicodeLookup& lu, const unsigned char* in, uint32_t n,
                            unsigned char* out) {
  uint32_t i = 0;
  while (i < n) {
    unsigned char b = in[i];
    if (lu.asciiIdentity && b < 0x80) {
      uint32_t a = asciiBytesToUnits(in + i, n - i, out + 2 * i);
      if (a) {
        i += a;
        continue;
      }
    }
    uint16_t u = lu.units[b];
    if (u == 0 && b != 0) break;
    store16(out + 2 * i, u);
    ++i;
  }
  return i;
}

// A single-byte code page straight to UTF-8 through the lookup's UTF-8
// forms, until a byte without a character; returns bytes written.
uint32_t lookupToUtf8Raw(const UnicodeLookup& lu, const unsigned char* in, uint32_t n,
                         unsigned char* out, uint32_t& used) {
  uint32_t i = 0, o = 0;
  while (i < n) {
    unsigned char b = in[i];
    if (lu.asciiIdentity && b < 0x80) {
      // ASCII bytes copy as they are, 16 at a time while they last
      uint32_t k = i;
#if defined(__SSE2__)
      while (k + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + (k - i)), v);
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (mask) {
          k += static_cast<uint32_t>(__builtin_ctz(mask));
          break;
        }
        k += 16;
      }
#endif
      if (k > i) {
        o += k - i;
        i = k;
        continue;
      }
    }
    const uint8_t* e = lu.utf8[b];
    if (e[3] == 0) break;
    std::memcpy(out + o, e, 4);
    o += e[3];
    ++i;
  }
  used = i;
  return o;
}

// A multi-byte code page to UTF-16 from start until end (a pair may reach
// one byte past end, never past length), stopping at an unconvertible byte;
// returns units written and sets pos.
uint32_t hcVarToUnicodeRaw(const HashConvert& t, const unsigned char* data, uint32_t length,
                           uint32_t& pos, uint32_t end, unsigned char* out) {
  const bool ascii = t.isAsciiIdentity();
  uint32_t i = pos, o = 0;
  while (i < end) {
    unsigned char b = data[i];
    if (ascii && b < 0x80) {
      asciiStep(data, end, out, i, o);
      continue;
    }
    if (i + 1 < length) {
      HashValue v = t.lookup(static_cast<uint16_t>(b | data[i + 1] << 8));
      if (v.length == 2) {
        store16(out + 2 * o++, static_cast<uint16_t>(v.b0 | v.b1 << 8));
        i += 2;
        continue;
      }
    }
    uint16_t single = t.singleByte(b);
    if (single || (b == 0 && i + 1 == length)) {
      store16(out + 2 * o++, single);
      ++i;
      continue;
    }
    break;
  }
  pos = i;
  return o;
}

bool isDoubleByteCodePage(int cp) {
  return cp == 932 || cp == 936 || cp == 949 || cp == 950 || cp == 51932 || cp == 51936 ||
         cp == 51949;
}

// Arabic-Indic digits become ASCII digits before 1256 and 28596.
void foldArabicDigits(unsigned char* p, uint32_t units) {
  for (uint32_t i = 0; i < units; ++i) {
    uint16_t u = load16(p + 2 * i);
    if ((u >= 0x0660 && u <= 0x0669) || (u >= 0x06F0 && u <= 0x06F9))
      store16(p + 2 * i, static_cast<uint16_t>('0' + (u & 0x0F)));
  }
}

}  // namespace

bool needsArabicDigitFold(int toCp) {
  return toCp == 1256 || toCp == 28596;
}

void foldArabicDigitsInPlace(unsigned char* utf16, uint32_t units) {
  foldArabicDigits(utf16, units);
}

// ---------------------------------------------------------------------------

bool EncodingConvert::cv_utf8_to_utf16(const unsigned char* utf8, uint32_t length, DataBuffer& out,
                                       LogBase& log) {
  LogContextExitor ctx(log, "cv_utf8_to_utf16", log.verbose());
  if (!utf8 || !length) return true;
  reserveMore(out, 2ull * length);
  uint32_t i = 0;
  while (i < length) {
    uint32_t n = length - i < kChunk ? length - i : kChunk;
    unsigned char* room = outRoom(out, 2 * n + 32);
    if (!room) return false;
    uint32_t used = 0;
    out.addToSize(2 * utf8ToUtf16Raw(utf8 + i, n, room, used));
    i += used;
    if (used < n || (i < length && used == 0)) i = utf8Trouble(utf8, length, i, out, nullptr, log);
  }
  return true;
}

// At a place where the fast decoder stopped: a sequence cut by a chunk
// boundary is decoded here; a bad one goes to the error action. Returns the
// position after it. With mid set, the units go there instead of to out.
uint32_t EncodingConvert::utf8Trouble(const unsigned char* utf8, uint32_t length, uint32_t i,
                                      DataBuffer& out, unsigned char* mid, LogBase& log) {
  uint32_t whole = utf8SequenceLength(utf8 + i, length - i);
  if (whole) {
    unsigned char units[4];
    uint32_t used = 0;
    uint32_t n = utf8ToUtf16Raw(utf8 + i, whole, units, used);
    if (mid)
      std::memcpy(mid, units, 2 * n);
    else
      out.append(units, 2 * n);
    m_troubleUnits = n;
    return i + whole;
  }
  m_troubleUnits = 0;
  uint32_t bad =
      static_cast<uint32_t>(utf8BadSequenceLength(utf8 + i, static_cast<int>(length - i)));
  m_hadErrors = true;
  if (log.verbose()) {
    log.logError("Found invalid utf-8 when trying to convert to utf-16.");
    log.logDataInt("m_errorAction", m_errorAction);
  }
  if (m_errorAction != 0) handleUtf8Error(utf8 + i, bad, out, log);
  return i + bad;
}

bool EncodingConvert::convertFromUnicode(const unsigned char* utf16, uint32_t length,
                                         DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "convertFromUnicode", log.verbose());
  if (!utf16 || !length) return true;
  bool odd = (length & 1) != 0;
  uint32_t units = length / 2;
  reserveMore(out, units / 2 + 4);
  bool ok = !odd;
  uint32_t i = 0;
  while (i < units) {
    uint32_t n = units - i < kChunk ? units - i : kChunk;
    // keep a surrogate pair together across the chunk boundary
    if (i + n < units && isHigh(load16(utf16 + 2 * (i + n - 1)))) ++n;
    unsigned char* room = outRoom(out, 3 * n + 32);
    if (!room) return false;
    uint32_t used = 0;
    out.addToSize(utf16ToUtf8Raw(utf16 + 2 * i, n, room, used));
    i += used;
    if (used == n) continue;
    ok = false;
    handleUnitError(utf16 + 2 * i, 2, out, log);
    ++i;
  }
  return ok;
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
    unsigned char* room = outRoom(out, 2 * n + 32);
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
    unsigned char* room = outRoom(out, 2 * n + 32);
    if (!room) return false;
    uint32_t used = lookupToUnicodeRaw(*lookup, data + i, n, room);
    out.addToSize(2 * used);
    i += used;
    if (used == n) continue;
    if (uint32_t k = storeSequence(*lookup, data[i], room + 2 * used))
      out.addToSize(2 * k);
    else if (byteTrouble(data[i], out, log))
      out.appendTwoBytes(data[i], 0);
    ++i;
  }
  return true;
}

// A byte without a character: had errors, then the error action. True when
// the action makes the byte the UTF-16 unit of its value (action 8), which
// the caller then writes.
bool EncodingConvert::byteTrouble(unsigned char b, DataBuffer& out, LogBase& log) {
  m_hadErrors = true;
  if (m_errorAction == 0) return false;
  return handleByteError(b, out, log);
}

// At an unconvertible byte of a multi-byte page: returns the bytes consumed;
// unit is set (and true returned in produced) when action 8 yields a unit.
uint32_t EncodingConvert::hcVarTrouble(int codePage, const unsigned char* data, uint32_t length,
                                       uint32_t i, DataBuffer& out, bool& produced, LogBase& log) {
  produced = false;
  m_hadErrors = true;
  if (m_errorAction == 0) return 1;
  // A lead byte and a non-ASCII second byte make one bad character; an
  // ASCII second byte is a character of its own and is kept.
  if (isDoubleByteCodePage(codePage) && i + 1 < length && data[i + 1] >= 0x80) {
    handlePairError(data + i, out, log);
    return 2;
  }
  produced = handleByteError(data[i], out, log);
  return 1;
}

bool EncodingConvert::convertToUnicodeHCVar(const HashConvert* table, int codePage,
                                            const unsigned char* data, uint32_t length,
                                            DataBuffer& out, LogBase& log) {
  if (!table) {
    log.logError("convertToUnicodeHCVar: missing hc");
    return false;
  }
  if (!data || !length) return true;
  bool imperfect = false;
  uint32_t i = 0;
  while (i < length) {
    uint32_t n = length - i < kChunk ? length - i : kChunk;
    unsigned char* room = outRoom(out, 2 * n + 32);
    if (!room) return false;
    uint32_t end = i + n;
    out.addToSize(2 * hcVarToUnicodeRaw(*table, data, length, i, end, room));
    if (i >= end) continue;
    imperfect = true;
    bool produced = false;
    unsigned char b = data[i];
    i += hcVarTrouble(codePage, data, length, i, out, produced, log);
    if (produced) out.appendTwoBytes(b, 0);
  }
  if (imperfect && log.verbose()) log.logError("imperfect conversion in convertToUnicodeHCVar");
  return true;
}

// ---------------------------------------------------------------------------
// Two stages through UTF-16, a few thousand bytes at a time: each stretch of
// the source is decoded into a small block that stays in the cache and is
// converted on at once. An error of the first stage ends the stretch, so its
// output goes to the final output in its place.

bool EncodingConvert::pivot(int fromCp, int toCp, const unsigned char* data, uint32_t length,
                            DataBuffer& out, LogBase& log) {
  const bool fromUtf8 = fromCp == kCodePageUtf8;
  const bool toUtf8 = toCp == kCodePageUtf8;
  if (log.verbose()) {
    if (fromUtf8)
      log.logInfo("Converting from utf-8 using utf-16 as a pivot table...");
    else if (toUtf8)
      log.logInfo("Converting to utf-8 using utf-16 as a pivot table...");
    else
      log.logInfo("Converting by using utf-16 as a pivot table...");
  }
  // The tables of both sides.
  const UnicodeLookup* lookup = nullptr;
  const HashConvert* toUnicode = nullptr;
  if (!fromUtf8) {
    LogContextExitor ctx(log, "convertToUnicodeHC", log.verbose());
    if (!ensureHashToUnicode(fromCp, log)) {
      if (log.verbose()) log.logError("ensureHashToUnicode failed.");
      return false;
    }
    if (isMultiByteCodePage(fromCp)) {
      toUnicode = getHashToUnicode(fromCp);
      if (!toUnicode) log.logError("convertToUnicodeHCVar: missing hc");
    } else {
      lookup = getUnicodeLookup(fromCp);
    }
    if (!toUnicode && !lookup) {
      if (toUtf8 && log.verbose()) log.logError("convertToUnicodeHC failed.");
      return false;
    }
  }
  const HashConvert* fromUnicode = nullptr;
  if (!toUtf8) {
    if (!ensureHashFromUnicode(toCp, log)) return false;
    fromUnicode = getHashFromUnicode(toCp);
    if (!fromUnicode) return false;
  }
  if (lookup && toUtf8) return lookupToUtf8(*lookup, data, length, out, log);

  const bool fold = needsArabicDigitFold(toCp);
  unsigned char mid[2 * kPivotChunk + 64];
  bool second = true;
  bool imperfect = false;
  uint64_t midBytes = 0;
  auto stage2 = [&](unsigned char* p, uint32_t units) {
    if (!units) return;
    midBytes += 2ull * units;
    if (fold) foldArabicDigits(p, units);
    m_honouring = true;
    bool ok = toUtf8 ? convertFromUnicode(p, 2 * units, out, log)
                     : walkFromUnicodeTable(fromUnicode, p, 2 * units, out, log);
    m_honouring = false;
    second = ok && second;
  };
  reserveMore(out, toUtf8 ? length + length / 2 : length + 4);
  uint32_t i = 0;
  while (i < length) {
    uint32_t n = length - i < kPivotChunk ? length - i : kPivotChunk;
    uint32_t units = 0;
    m_marking = true;
    if (fromUtf8) {
      uint32_t used = 0;
      units = utf8ToUtf16Raw(data + i, n, mid, used);
      i += used;
      if (used < n) {
        // finish the block, then deal with what stopped the decoder
        stage2(mid, units);
        units = 0;
        m_marking = true;
        i = utf8Trouble(data, length, i, out, mid, log);
        units = m_troubleUnits;
      }
    } else if (lookup) {
      units = lookupToUnicodeRaw(*lookup, data + i, n, mid);
      i += units;
      if (units < n) {
        stage2(mid, units);
        unsigned char b = data[i++];
        units = storeSequence(*lookup, b, mid);
        if (!units && byteTrouble(b, out, log)) {
          store16(mid, b);
          units = 1;
        }
      }
    } else {
      uint32_t end = i + n;
      units = hcVarToUnicodeRaw(*toUnicode, data, length, i, end, mid);
      if (i < end) {
        stage2(mid, units);
        imperfect = true;
        bool produced = false;
        unsigned char b = data[i];
        i += hcVarTrouble(fromCp, data, length, i, out, produced, log);
        units = 0;
        if (produced) {
          store16(mid, b);
          units = 1;
        }
      }
    }
    m_marking = false;
    stage2(mid, units);
  }
  if (imperfect && log.verbose()) log.logError("imperfect conversion in convertToUnicodeHCVar");
  if (toUtf8 && log.verbose()) {
    if (!second) log.logError("convertFromUnicode failed.");
    log.logDataInt("szUtf16_inBytes", static_cast<int>(midBytes));
    log.logDataInt("szResult_inBytes", static_cast<int>(out.getSize()));
  }
  return second;
}

bool EncodingConvert::lookupToUtf8(const UnicodeLookup& lookup, const unsigned char* data,
                                   uint32_t length, DataBuffer& out, LogBase& log) {
  reserveMore(out, length + length / 4 + 4);
  uint32_t i = 0;
  while (i < length) {
    uint32_t n = length - i < kChunk ? length - i : kChunk;
    unsigned char* room = outRoom(out, 3 * n + 32);
    if (!room) return false;
    uint32_t used = 0;
    out.addToSize(lookupToUtf8Raw(lookup, data + i, n, room, used));
    i += used;
    if (used == n) continue;
    unsigned char b = data[i++];
    uint32_t count = 0;
    if (const uint16_t* seq = lookup.sequenceOf(b, count)) {
      for (uint32_t k = 0; k < count; ++k) appendUtf8Char(seq[k], out);
    } else if (byteTrouble(b, out, log)) {
      appendUtf8Char(b, out);
    }
  }
  return true;
}

}  // namespace varnok
