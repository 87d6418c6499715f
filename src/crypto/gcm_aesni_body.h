// The body of the one-pass GCM kernel, included once per instruction
// encoding by gcm_aesni.cpp, each time with VN_GCMNI naming the target (the
// legacy SSE encodings, or the three-operand AVX forms, which spare the
// register copies that the destructive two-operand forms need). Every
// function here is compiled for that target, so the hot loop gets the
// encoding of its entry point.
// (No include guard: included twice, in two namespaces.)

namespace {

using ghash_detail::U128;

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

// The hash key powers are kept times x^-1 (below), so the 256-bit product
// (lo, mid, hi with mid already the true middle term) of a block and a power
// is, read one bit further up, the product the portable GHASH reduces: no
// shift by one is needed before the reduction modulo x^128 + x^7 + x^2 + x + 1.
VN_GCMNI inline __m128i reduce(__m128i lo, __m128i mid, __m128i hi) {
  const __m128i x0 = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  const __m128i x1 = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  const __m128i d0 = _mm_slli_si128(x0, 8);
  __m128i f = _mm_xor_si128(x0, _mm_slli_epi64(d0, 63));
  f = _mm_xor_si128(f, _mm_xor_si128(_mm_slli_epi64(d0, 62), _mm_slli_epi64(d0, 57)));
  const __m128i r = _mm_xor_si128(_mm_xor_si128(x1, f), shr128<1>(f));
  return _mm_xor_si128(r, _mm_xor_si128(shr128<2>(f), shr128<7>(f)));
}

// h * x^-1 in the field, on the bit-reversed form the kernel computes with
// (bit 127 holds the coefficient of x^0): a shift by one, and when the x^0
// bit drops out, x^-1 = x^127 + x^6 + x + 1 added (masked, no branch).
VN_GCMNI inline __m128i timesXInverse(__m128i h) {
  const __m128i shifted =
      _mm_or_si128(_mm_slli_epi64(h, 1), _mm_slli_si128(_mm_srli_epi64(h, 63), 8));
  const __m128i top = _mm_shuffle_epi32(_mm_srai_epi32(h, 31), 0xFF);
  const __m128i xInv = _mm_set_epi64x(static_cast<long long>(0xC200000000000000ULL), 1);
  return _mm_xor_si128(shifted, _mm_and_si128(top, xInv));
}

struct Keys {
  __m128i h[8];   // H^1 .. H^8, each times x^-1
  __m128i hk[8];  // their folded halves
};

// Eight counter blocks XORed with the first round key. The counter is kept
// twice: in integer order (its low 32 bits counting) and as the block bytes.
// While the last byte does not wrap within the group the blocks are the byte
// form plus 0..7 in that byte; otherwise each is byte-swapped from the
// integer form. (The counter is public: the branch reveals nothing.)
VN_GCMNI inline void counters(__m128i& ctr, __m128i& ctrBytes, __m128i k0, __m128i b[8]) {
  const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(ctr));
  if ((low & 0xFF) <= 0xF8) {
    VN_UNROLL8 for (int j = 0; j < 8; ++j) {
      b[j] = _mm_xor_si128(_mm_add_epi32(ctrBytes, _mm_set_epi32(j << 24, 0, 0, 0)), k0);
    }
  } else {
    const __m128i one = _mm_set_epi32(0, 0, 0, 1);
    __m128i c = ctr;
    VN_UNROLL8 for (int j = 0; j < 8; ++j) {
      b[j] = _mm_xor_si128(bswap(c), k0);
      c = _mm_add_epi32(c, one);
    }
  }
  ctr = _mm_add_epi32(ctr, _mm_set_epi32(0, 0, 0, 8));
  ctrBytes = bswap(ctr);
}

// One group: AES of the eight counter blocks, with the GHASH of the eight
// blocks at `ghashIn` folded into acc between the rounds. The last block is
// multiplied first, so the running value (from the previous group's
// reduction) is needed only at the eighth round.
template <int Rounds>
VN_GCMNI inline void group(const uint8_t* rk, const Keys& k, __m128i& ctr, __m128i& ctrBytes,
                           __m128i& acc, const uint8_t* ghashIn, const uint8_t* in, uint8_t* out) {
  __m128i b[8];
  counters(ctr, ctrBytes, roundKey(rk, 0), b);
  __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
  _Pragma("GCC unroll 16") for (int r = 1; r < Rounds; ++r) {
    const __m128i key = roundKey(rk, r);
    VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], key);
    if (ghashIn != nullptr && r <= 8) {
      const int j = 8 - r;
      __m128i x = bswap(loadu(ghashIn + 16 * j));
      if (j == 0) x = _mm_xor_si128(x, acc);
      mulAcc(x, k.h[7 - j], k.hk[7 - j], lo, mid, hi);
    }
  }
  const __m128i kl = roundKey(rk, Rounds);
  if (ghashIn != nullptr) acc = reduce(lo, _mm_xor_si128(mid, _mm_xor_si128(lo, hi)), hi);
  VN_UNROLL8 for (int j = 0; j < 8; ++j) {
    storeu(out + 16 * j, _mm_aesenclast_si128(b[j], _mm_xor_si128(kl, loadu(in + 16 * j))));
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

// Inputs are prefetched 1 KiB (eight groups) ahead: on data from memory the
// hardware prefetcher alone leaves the loads of a group waiting.
constexpr size_t PF = 1024;
template <int Rounds>
VN_GCMNI inline size_t run(const uint8_t* rk, const Keys& k, __m128i& ctr, __m128i& acc,
                           const uint8_t* in, uint8_t* out, size_t groups, bool encrypting) {
  __m128i ctrBytes = bswap(ctr);
  if (!encrypting) {
    // In place is fine: each group's ciphertext is hashed before it is overwritten
    // (the loads of the multiplies come before the stores).
    for (size_t g = 0; g < groups; ++g, in += 128, out += 128) {
      _mm_prefetch(reinterpret_cast<const char*>(in + PF), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(in + PF + 64), _MM_HINT_T0);
      group<Rounds>(rk, k, ctr, ctrBytes, acc, in, in, out);
    }
    return groups;
  }
  group<Rounds>(rk, k, ctr, ctrBytes, acc, nullptr, in, out);
  for (size_t g = 1; g < groups; ++g) {
    _mm_prefetch(reinterpret_cast<const char*>(in + PF), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(in + PF + 64), _MM_HINT_T0);
    group<Rounds>(rk, k, ctr, ctrBytes, acc, out, in + 128, out + 128);
    in += 128;
    out += 128;
  }
  ghash8(k, acc, out);
  return groups;
}

// The whole run over the groups among `blocks`.
VN_GCMNI size_t groups(const uint8_t* rk, int rounds, const U128 powers[8], U128& y,
                       uint8_t counter[16], const uint8_t* in, uint8_t* out, size_t blocks,
                       bool encrypting) {
  const size_t groups = blocks / 8;
  if (groups == 0) return 0;
  Keys k;
  for (int i = 0; i < 8; ++i) {
    k.h[i] = timesXInverse(loadu(&powers[i]));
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

}  // namespace
