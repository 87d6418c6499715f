#include "text/direct_codec_loops.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnok {

namespace {

constexpr size_t kBlock = 16;

#if defined(__SSE2__)
inline __m128i load16(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void store16(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
inline unsigned highBits(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(v));
}
// The bytes of v at or above those of from.
inline __m128i atLeast(__m128i v, __m128i from) {
  return _mm_cmpeq_epi8(_mm_max_epu8(v, from), v);
}
#endif

// True when the top bytes of a single-byte page are their own units.
inline bool hasIdentity(const DirectDecodeTable& t) {
  return t.identityFrom < 0x100;
}

// The bytes of a block that need the table: not ASCII, not in the identity
// range.
inline unsigned tableBytes(unsigned high, unsigned identityMask) {
  return high & ~identityMask;
}

inline bool isSurrogate(uint32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// The scalar step of scanSingleByte for one non-ASCII byte.
inline void scanByte(const DirectDecodeTable& t, unsigned char b, SingleByteScan& s) {
  const uint16_t u = t.single[b];
  if (u == 0)
    ++s.dropped;
  else
    s.unitBits |= u;
}

// Decoding that drops bytes, one at a time.
template <class U>
void decodeDropping(const DirectDecodeTable& t, const unsigned char* in, size_t n, U* out) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint16_t u = t.single[in[i]];
    if (u != 0 || in[i] == 0) out[o++] = static_cast<U>(u);
  }
}

// The ASCII bytes at the start of in, 16 at a time while whole blocks
// last, written as units; the stores reach 16 units past the count.
inline size_t asciiToUnits(const unsigned char* in, size_t n, uint16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i v = load16(in + i);
    store16(out + i, _mm_unpacklo_epi8(v, zero));
    store16(out + i + 8, _mm_unpackhi_epi8(v, zero));
    const unsigned high = highBits(v);
    if (high) return i + static_cast<unsigned>(__builtin_ctz(high));
  }
#else
  (void)in, (void)n, (void)out;
#endif
  return i;
}

}  // namespace

SingleByteScan scanSingleByte(const DirectDecodeTable& t, const unsigned char* in, size_t n) {
  SingleByteScan s;
  size_t i = 0;
#if defined(__SSE2__)
  const bool ident = hasIdentity(t);
  const __m128i from = _mm_set1_epi8(static_cast<char>(ident ? t.identityFrom : 0xFF));
  __m128i identityOr = _mm_setzero_si128();
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i v = load16(in + i);
    const unsigned high = highBits(v);
    if (!high) continue;
    unsigned idMask = 0;
    if (ident) {
      const __m128i idBytes = atLeast(v, from);
      identityOr = _mm_or_si128(identityOr, _mm_and_si128(v, idBytes));
      idMask = highBits(idBytes);
    }
    for (unsigned m = tableBytes(high, idMask); m; m &= m - 1)
      scanByte(t, in[i + static_cast<unsigned>(__builtin_ctz(m))], s);
  }
  alignas(16) unsigned char bytes[16];
  store16(bytes, identityOr);
  for (unsigned char b : bytes) s.unitBits |= b;
#endif
  for (; i < n; ++i)
    if (in[i] >= 0x80) scanByte(t, in[i], s);
  return s;
}

namespace {

#if defined(__SSE2__)
// A block of 16 bytes stored as one- or two-byte units.
inline void storeUnits(uint8_t* out, __m128i v) {
  store16(out, v);
}
inline void storeUnits(uint16_t* out, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  store16(out, _mm_unpacklo_epi8(v, zero));
  store16(out + 8, _mm_unpackhi_epi8(v, zero));
}
#endif

// Each block is stored as it is, then its bytes that need the table are
// written over.
template <class U>
void decodeSingleByteTo(const DirectDecodeTable& t, const unsigned char* in, size_t n, U* out,
                        const SingleByteScan& scan) {
  if (scan.dropped) {
    decodeDropping(t, in, n, out);
    return;
  }
  size_t i = 0;
#if defined(__SSE2__)
  const bool ident = hasIdentity(t);
  const __m128i from = _mm_set1_epi8(static_cast<char>(ident ? t.identityFrom : 0xFF));
  for (; i + kBlock <= n; i += kBlock) {
    const __m128i v = load16(in + i);
    storeUnits(out + i, v);
    const unsigned high = highBits(v);
    if (!high) continue;
    const unsigned idMask = ident ? highBits(atLeast(v, from)) : 0;
    for (unsigned m = tableBytes(high, idMask); m; m &= m - 1) {
      const size_t k = i + static_cast<unsigned>(__builtin_ctz(m));
      out[k] = static_cast<U>(t.single[in[k]]);
    }
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<U>(t.single[in[i]]);
}

}  // namespace

void decodeSingleByte8(const DirectDecodeTable& t, const unsigned char* in, size_t n,
                       uint8_t* out, const SingleByteScan& scan) {
  decodeSingleByteTo(t, in, n, out, scan);
}

void decodeSingleByte16(const DirectDecodeTable& t, const unsigned char* in, size_t n,
                        uint16_t* out, const SingleByteScan& scan) {
  decodeSingleByteTo(t, in, n, out, scan);
}

size_t decodeMultiByte(const DirectDecodeTable& t, const unsigned char* in, size_t n,
                       uint16_t* out, uint32_t& unitBits) {
  const uint16_t* pairs = t.pairs.get();
  uint32_t bits = 0;
  size_t i = 0, o = 0;
  while (i < n) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      const size_t a = asciiToUnits(in + i, n - i, out + o);
      if (a) {
        i += a;
        o += a;
        continue;
      }
      out[o++] = b;
      ++i;
      continue;
    }
    if (i + 1 < n) {
      const uint16_t u = pairs[(b - 0x80u) * 256u + in[i + 1]];
      if (u) {
        out[o++] = u;
        bits |= u;
        i += 2;
        continue;
      }
    }
    const uint16_t u = t.single[b];
    if (u) {
      out[o++] = u;
      bits |= u;
    }
    ++i;
  }
  unitBits = bits;
  return o;
}

namespace {

// One character that is not plain ASCII: its code, or a drop or refusal.
template <class C>
inline bool encodeOne(const DirectEncodeTable& t, C c, unsigned char* out, size_t& o,
                      DirectEncoded& r) {
  if (sizeof(C) == 4 && c > 0xFFFF) {
    r.dropped = true;
    return true;
  }
  const uint16_t code = t.codes[c];
  if (code > 0xFF) {
    out[o] = static_cast<unsigned char>(code >> 8);
    out[o + 1] = static_cast<unsigned char>(code);
    o += 2;
  } else if (code) {
    out[o++] = static_cast<unsigned char>(code);
  } else if (c == 0 || isSurrogate(c)) {
    r.refused = true;
    return false;
  } else {
    r.dropped = true;
  }
  return true;
}

#if defined(__SSE2__)
// A block of 16 characters stored at out as bytes; the mask of those that
// are not U+0001-U+007F.
inline unsigned asciiBlock(const uint8_t* in, unsigned char* out) {
  const __m128i v = load16(in);
  store16(out, v);
  return highBits(v) | highBits(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
}
inline unsigned asciiBlock(const uint16_t* in, unsigned char* out) {
  // Saturating to bytes keeps a unit above 0x7F out of the ASCII range
  // (0xFF for up to 0x7FFF, 0 from 0x8000).
  const __m128i v = _mm_packus_epi16(load16(in), load16(in + 8));
  store16(out, v);
  return highBits(v) | highBits(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
}
#endif

// The code of a character, 0 when the page lacks it (and for U+0000).
template <class C>
inline uint16_t codeOf(const DirectEncodeTable& t, C c) {
  if constexpr (sizeof(C) == 4) return c <= 0xFFFF ? t.codes[c] : 0;
  return t.codes[c];
}

// Writes a code that is known to exist. On a multi-byte page the byte after
// a one-byte code is written too and overwritten by the next code, so that
// the step has no branch.
template <bool Multi>
inline void putCode(uint16_t code, unsigned char* out, size_t& o) {
  if constexpr (Multi) {
    const bool two = code > 0xFF;
    out[o] = static_cast<unsigned char>(two ? code >> 8 : code);
    out[o + 1] = static_cast<unsigned char>(code);
    o += two ? 2 : 1;
  } else {
    out[o++] = static_cast<unsigned char>(code);
  }
}

// Blocks of 16 characters: all ASCII in one step, otherwise through the
// table without branches, falling back to one character at a time for a
// block that holds something without a code. The stores stay within the
// room: the output never passes the input's position on a one-byte page,
// nor twice it on a multi-byte page, whose room is twice the input.
template <class C, bool Multi>
DirectEncoded encodeUnits(const DirectEncodeTable& t, const C* in, size_t n, unsigned char* out) {
  DirectEncoded r;
  size_t i = 0, o = 0;
  for (; i + kBlock <= n; i += kBlock) {
#if defined(__SSE2__)
    if constexpr (sizeof(C) < 4) {
      if (!asciiBlock(in + i, out + o)) {
        o += kBlock;
        continue;
      }
    }
#endif
    const size_t start = o;
    bool missing = false;
    for (size_t k = 0; k < kBlock; ++k) {
      const uint16_t code = codeOf(t, in[i + k]);
      missing |= code == 0;
      putCode<Multi>(code, out, o);
    }
    if (!missing) continue;
    o = start;
    for (size_t k = 0; k < kBlock; ++k)
      if (!encodeOne(t, in[i + k], out, o, r)) return r;
  }
  for (; i < n; ++i)
    if (!encodeOne(t, in[i], out, o, r)) return r;
  r.written = o;
  return r;
}

template <class C>
DirectEncoded encodeAny(const DirectEncodeTable& t, const C* in, size_t n, unsigned char* out) {
  return t.multiByte ? encodeUnits<C, true>(t, in, n, out) : encodeUnits<C, false>(t, in, n, out);
}

}  // namespace

DirectEncoded encodeDirect(const DirectEncodeTable& t, const uint8_t* in, size_t n,
                           unsigned char* out) {
  return encodeAny(t, in, n, out);
}

DirectEncoded encodeDirect(const DirectEncodeTable& t, const uint16_t* in, size_t n,
                           unsigned char* out) {
  return encodeAny(t, in, n, out);
}

DirectEncoded encodeDirect(const DirectEncodeTable& t, const uint32_t* in, size_t n,
                           unsigned char* out) {
  return encodeAny(t, in, n, out);
}

}  // namespace varnok
