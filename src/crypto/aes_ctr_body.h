// The body of the AES-NI counter-mode kernel, included once per instruction
// encoding by aes_ni.cpp with VN_CTRNI naming the target. Eight blocks per
// group keep both AES units busy, and the last round folds the data in (AESENCLAST with key ^ data
// gives the keystream XORed with the data). (No include guard: included twice, in two namespaces.)

namespace {

VN_CTRNI inline __m128i ldu(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

VN_CTRNI inline void stu(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The counter block bytes of (hi, lo).
VN_CTRNI inline __m128i blockOf(const Counter& c) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(
      _mm_set_epi64x(static_cast<long long>(c.hi), static_cast<long long>(c.lo)), swap);
}

// Eight counter blocks, XORed with the first round key, and the counter
// moved past them. While the last byte does not wrap within the group, the
// blocks are the first one plus 0..7 in that byte; otherwise each block is
// made from the counter's integer form. (The counter is public.)
VN_CTRNI inline void counters8(Counter& c, __m128i k0, __m128i b[8]) {
  if ((c.lo & 0xFF) <= 0xF8) {
    const __m128i first = blockOf(c);
    VN_UNROLL8 for (int j = 0; j < 8; ++j) {
      b[j] = _mm_xor_si128(_mm_add_epi32(first, _mm_set_epi32(j << 24, 0, 0, 0)), k0);
    }
    c.add(8);
    return;
  }
  for (int j = 0; j < 8; ++j) {
    b[j] = _mm_xor_si128(blockOf(c), k0);
    c.add(1);
  }
}

// Input is prefetched 1 KiB ahead: on data from memory the hardware
// prefetcher alone leaves the loads of a group waiting.
constexpr size_t kAhead = 1024;

VN_CTRNI inline __m128i key(const uint8_t* rk, int r) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(rk + 16 * r));
}

// The counter is worked on in a local copy: the stores to `out` could
// otherwise alias it and force a reload after each one.
template <int Rounds>
VN_CTRNI void ctrRounds(const uint8_t* rk, Counter& counter, const uint8_t* in, uint8_t* out,
                        size_t blocks) {
  Counter c = counter;
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    _mm_prefetch(reinterpret_cast<const char*>(in + kAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(in + kAhead + 64), _MM_HINT_T0);
    __m128i b[8];
    counters8(c, key(rk, 0), b);
    _Pragma("GCC unroll 16") for (int r = 1; r < Rounds; ++r) {
      const __m128i k = key(rk, r);
      VN_UNROLL8 for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], k);
    }
    const __m128i kl = key(rk, Rounds);
    VN_UNROLL8 for (int j = 0; j < 8; ++j) {
      stu(out + 16 * j, _mm_aesenclast_si128(b[j], _mm_xor_si128(kl, ldu(in + 16 * j))));
    }
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    __m128i b = _mm_xor_si128(blockOf(c), key(rk, 0));
    c.add(1);
    for (int r = 1; r < Rounds; ++r) b = _mm_aesenc_si128(b, key(rk, r));
    stu(out, _mm_aesenclast_si128(b, _mm_xor_si128(key(rk, Rounds), ldu(in))));
  }
  counter = c;
}

VN_CTRNI void ctr(const uint8_t* rk, int rounds, Counter& c, const uint8_t* in, uint8_t* out,
                  size_t blocks) {
  switch (rounds) {
    case 10:
      return ctrRounds<10>(rk, c, in, out, blocks);
    case 12:
      return ctrRounds<12>(rk, c, in, out, blocks);
    default:
      return ctrRounds<14>(rk, c, in, out, blocks);
  }
}

}  // namespace
