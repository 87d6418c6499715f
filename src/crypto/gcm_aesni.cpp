// GCM over AES-NI and PCLMULQDQ in one pass: the AES rounds of eight counter
// blocks are interleaved with the carry-less multiplies of eight ciphertext
// blocks (the previous group when encrypting, the current one when
// decrypting), so the AES and multiply units work side by side. The eight
// products are summed before one reduction, and each uses three multiplies
// (Karatsuba) in place of four.
#include <immintrin.h>

#include <cstring>

#include "crypto/cpu_ext.h"
#include "crypto/gcm_impl.h"

#define VN_GCMNI __attribute__((target("aes,pclmul,sse4.1,ssse3")))
#define VN_UNROLL8 _Pragma("GCC unroll 8")

namespace varnok::gcm_detail {

using ghash_detail::U128;

namespace {

VN_GCMNI inline __m128i bswap(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

VN_GCMNI inline __m128i loadu(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

VN_GCMNI inline void storeu(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

VN_GCMNI inline __m128i roundKey(const uint8_t* rk, int i) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(rk + 16 * i));
}

// The high and low halves of v XORed, in the low half (the Karatsuba middle operand).
VN_GCMNI inline __m128i fold(__m128i v) {
  return _mm_xor_si128(v, _mm_unpackhi_epi64(v, v));
}

// Adds x * H^k (unreduced) into lo, hi and the Karatsuba middle sum.
VN_GCMNI inline void mulAcc(__m128i x, __m128i h, __m128i hk, __m128i& lo, __m128i& mid,
                            __m128i& hi) {
  lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(x, h, 0x00));
  hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(x, h, 0x11));
  mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(fold(x), hk, 0x00));
}

template <int S>
VN_GCMNI inline __m128i shr128(__m128i f) {
  return _mm_or_si128(_mm_srli_epi64(f, S), _mm_slli_epi64(_mm_srli_si128(f, 8), 64 - S));
}

// The 256-bit product (lo, mid, hi with mid already the true middle term)
// shifted left by one and reduced modulo x^128 + x^7 + x^2 + x + 1, in the
// same bit order as the portable GHASH.
VN_GCMNI inline __m128i reduce(__m128i lo, __m128i mid, __m128i hi) {
  __m128i x0 = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  __m128i x1 = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  const __m128i c0 = _mm_srli_epi64(x0, 63);
  const __m128i c1 = _mm_srli_epi64(x1, 63);
  x0 = _mm_or_si128(_mm_slli_epi64(x0, 1), _mm_slli_si128(c0, 8));
  x1 = _mm_or_si128(_mm_slli_epi64(x1, 1),
                    _mm_or_si128(_mm_slli_si128(c1, 8), _mm_srli_si128(c0, 8)));
  const __m128i d0 = _mm_slli_si128(x0, 8);
  __m128i f = _mm_xor_si128(x0, _mm_slli_epi64(d0, 63));
  f = _mm_xor_si128(f, _mm_slli_epi64(d0, 62));
  f = _mm_xor_si128(f, _mm_slli_epi64(d0, 57));
  __m128i r = _mm_xor_si128(x1, f);
  r = _mm_xor_si128(r, shr128<1>(f));
  r = _mm_xor_si128(r, shr128<2>(f));
  return _mm_xor_si128(r, shr128<7>(f));
}

struct Keys {
  __m128i h[8];   // H^1 .. H^8
  __m128i hk[8];  // their folded halves
};

// One group: AES of the eight counter blocks after `ctr` (the counter in
// integer order, its low 32 bits counting), with the GHASH of the eight
// blocks at `ghashIn` folded into acc between the rounds.
template <int Rounds>
VN_GCMNI inline void group(const uint8_t* rk, const Keys& k, __m128i& ctr, __m128i& acc,
                           const uint8_t* ghashIn, const uint8_t* in, uint8_t* out) {
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  __m128i b[8];
  const __m128i k0 = roundKey(rk, 0);
  VN_UNROLL8 for (int j = 0; j < 8; ++j) {
    b[j] = _mm_xor_si128(bswap(ctr), k0);
    ctr = _mm_add_epi32(ctr, one);
  }
  __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
  _Pragma("GCC unroll 16") for (int r = 1; r < Rounds; ++r) {
    const __m128i key = roundKey(rk, r);
    VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], key);
    if (ghashIn != nullptr && r <= 8) {
      const int j = r - 1;
      __m128i x = bswap(loadu(ghashIn + 16 * j));
      if (j == 0) x = _mm_xor_si128(x, acc);
      mulAcc(x, k.h[7 - j], k.hk[7 - j], lo, mid, hi);
    }
  }
  const __m128i kl = roundKey(rk, Rounds);
  VN_UNROLL8 for (int j = 0; j < 8; ++j) {
    b[j] = _mm_aesenclast_si128(b[j], kl);
  }
  if (ghashIn != nullptr) acc = reduce(lo, _mm_xor_si128(mid, _mm_xor_si128(lo, hi)), hi);
  VN_UNROLL8 for (int j = 0; j < 8; ++j) {
    storeu(out + 16 * j, _mm_xor_si128(b[j], loadu(in + 16 * j)));
  }
}

// GHASH of eight blocks alone (the last group of an encryption).
VN_GCMNI inline void ghash8(const Keys& k, __m128i& acc, const uint8_t* data) {
  __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
  VN_UNROLL8 for (int j = 0; j < 8; ++j) {
    __m128i x = bswap(loadu(data + 16 * j));
    if (j == 0) x = _mm_xor_si128(x, acc);
    mulAcc(x, k.h[7 - j], k.hk[7 - j], lo, mid, hi);
  }
  acc = reduce(lo, _mm_xor_si128(mid, _mm_xor_si128(lo, hi)), hi);
}

template <int Rounds>
VN_GCMNI size_t run(const uint8_t* rk, const Keys& k, __m128i& ctr, __m128i& acc, const uint8_t* in,
                    uint8_t* out, size_t groups, bool encrypting) {
  if (!encrypting) {
    // In place is fine: each group's ciphertext is hashed before it is overwritten
    // (the loads of the multiplies come before the stores).
    for (size_t g = 0; g < groups; ++g, in += 128, out += 128) {
      group<Rounds>(rk, k, ctr, acc, in, in, out);
    }
    return groups;
  }
  group<Rounds>(rk, k, ctr, acc, nullptr, in, out);
  for (size_t g = 1; g < groups; ++g) {
    group<Rounds>(rk, k, ctr, acc, out, in + 128, out + 128);
    in += 128;
    out += 128;
  }
  ghash8(k, acc, out);
  return groups;
}

// The whole run, inlined into the two entry points below: one with the
// legacy SSE encodings, one with the three-operand AVX forms, which spare the
// register copies that the destructive two-operand forms need.
__attribute__((always_inline)) inline size_t groups(const uint8_t* rk, int rounds,
                                                    const U128 powers[8], U128& y,
                                                    uint8_t counter[16], const uint8_t* in,
                                                    uint8_t* out, size_t blocks, bool encrypting) {
  const size_t groups = blocks / 8;
  if (groups == 0) return 0;
  Keys k;
  for (int i = 0; i < 8; ++i) {
    k.h[i] = loadu(&powers[i]);
    k.hk[i] = fold(k.h[i]);
  }
  __m128i acc = loadu(&y);
  __m128i ctr = bswap(loadu(counter));
  switch (rounds) {
    case 10:
      run<10>(rk, k, ctr, acc, in, out, groups, encrypting);
      break;
    case 12:
      run<12>(rk, k, ctr, acc, in, out, groups, encrypting);
      break;
    default:
      run<14>(rk, k, ctr, acc, in, out, groups, encrypting);
      break;
  }
  storeu(&y, acc);
  storeu(counter, bswap(ctr));
  return groups * 8;
}

__attribute__((target("avx,aes,pclmul,sse4.1,ssse3"))) size_t groupsAvx(
    const uint8_t* rk, int rounds, const U128 powers[8], U128& y, uint8_t counter[16],
    const uint8_t* in, uint8_t* out, size_t blocks, bool encrypting) {
  return groups(rk, rounds, powers, y, counter, in, out, blocks, encrypting);
}

}  // namespace

VN_GCMNI size_t aesniClmulGroupsSse(const uint8_t* rk, int rounds, const U128 powers[8], U128& y,
                                    uint8_t counter[16], const uint8_t* in, uint8_t* out,
                                    size_t blocks, bool encrypting) {
  return groups(rk, rounds, powers, y, counter, in, out, blocks, encrypting);
}

size_t aesniClmulGroups(const uint8_t* rk, int rounds, const U128 powers[8], U128& y,
                        uint8_t counter[16], const uint8_t* in, uint8_t* out, size_t blocks,
                        bool encrypting) {
  if (cpu::hasAvx()) return groupsAvx(rk, rounds, powers, y, counter, in, out, blocks, encrypting);
  return aesniClmulGroupsSse(rk, rounds, powers, y, counter, in, out, blocks, encrypting);
}

}  // namespace varnok::gcm_detail
