// Arithmetic in GF(2^255 - 19) on four 64-bit limbs for the X25519 ladder
// on CPUs with MULX and ADX (BMI2 and ADX): the product runs two carry chains
// side by side (ADOX, ADCX) and folds its high half with 2^256 = 38 (mod p).
// Values stay below 2^256 between steps, reduced fully only by toBytes.
// Include it only from functions compiled with target("bmi2,adx") and call
// them only on such a CPU. No branch or table index depends on the values.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace varnok {
namespace fe25519x4 {

using u128 = unsigned __int128;

struct Fe {
  uint64_t v[4];
};

#define VN_FE4 __attribute__((always_inline)) inline

// r = a * b, below 2^256: four rows of MULX (the first with one ADC chain,
// the others adding their low halves on the OF chain and their high halves
// on the CF chain), then the high four limbs times 38 into the low four, and
// the last carry folded twice.
VN_FE4 void mulLimbs(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t p0, p1, p2, p3, p4, p5, p6, p7, lo, hi;
  __asm__ volatile(
      "movq 0(%[b]), %%rdx\n\t"
      "mulx 0(%[a]), %[p0], %[p1]\n\t"
      "mulx 8(%[a]), %[lo], %[p2]\n\t"
      "addq %[lo], %[p1]\n\t"
      "mulx 16(%[a]), %[lo], %[p3]\n\t"
      "adcq %[lo], %[p2]\n\t"
      "mulx 24(%[a]), %[lo], %[p4]\n\t"
      "adcq %[lo], %[p3]\n\t"
      "adcq $0, %[p4]\n\t"
      "movq 8(%[b]), %%rdx\n\t"
      "xorl %k[p5], %k[p5]\n\t"
      "mulx 0(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p1]\n\t"
      "adcx %[hi], %[p2]\n\t"
      "mulx 8(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p2]\n\t"
      "adcx %[hi], %[p3]\n\t"
      "mulx 16(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p3]\n\t"
      "adcx %[hi], %[p4]\n\t"
      "mulx 24(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p4]\n\t"
      "adcx %[hi], %[p5]\n\t"
      "movl $0, %k[lo]\n\t"
      "adox %[lo], %[p5]\n\t"
      "movq 16(%[b]), %%rdx\n\t"
      "xorl %k[p6], %k[p6]\n\t"
      "mulx 0(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p2]\n\t"
      "adcx %[hi], %[p3]\n\t"
      "mulx 8(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p3]\n\t"
      "adcx %[hi], %[p4]\n\t"
      "mulx 16(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p4]\n\t"
      "adcx %[hi], %[p5]\n\t"
      "mulx 24(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p5]\n\t"
      "adcx %[hi], %[p6]\n\t"
      "movl $0, %k[lo]\n\t"
      "adox %[lo], %[p6]\n\t"
      "movq 24(%[b]), %%rdx\n\t"
      "xorl %k[p7], %k[p7]\n\t"
      "mulx 0(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p3]\n\t"
      "adcx %[hi], %[p4]\n\t"
      "mulx 8(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p4]\n\t"
      "adcx %[hi], %[p5]\n\t"
      "mulx 16(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p5]\n\t"
      "adcx %[hi], %[p6]\n\t"
      "mulx 24(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p6]\n\t"
      "adcx %[hi], %[p7]\n\t"
      "movl $0, %k[lo]\n\t"
      "adox %[lo], %[p7]\n\t"
      "movl $38, %%edx\n\t"
      "xorl %k[hi], %k[hi]\n\t"
      "mulx %[p4], %[lo], %[p4]\n\t"
      "adcx %[lo], %[p0]\n\t"
      "adox %[p4], %[p1]\n\t"
      "mulx %[p5], %[lo], %[p5]\n\t"
      "adcx %[lo], %[p1]\n\t"
      "adox %[p5], %[p2]\n\t"
      "mulx %[p6], %[lo], %[p6]\n\t"
      "adcx %[lo], %[p2]\n\t"
      "adox %[p6], %[p3]\n\t"
      "mulx %[p7], %[lo], %[p7]\n\t"
      "adcx %[lo], %[p3]\n\t"
      "movl $0, %k[lo]\n\t"
      "adox %[lo], %[p7]\n\t"
      "adcx %[lo], %[p7]\n\t"
      "imulq $38, %[p7], %[p7]\n\t"
      "addq %[p7], %[p0]\n\t"
      "adcq $0, %[p1]\n\t"
      "adcq $0, %[p2]\n\t"
      "adcq $0, %[p3]\n\t"
      "sbbq %[lo], %[lo]\n\t"
      "andq $38, %[lo]\n\t"
      "addq %[lo], %[p0]\n\t"
      : [p0] "=&r"(p0), [p1] "=&r"(p1), [p2] "=&r"(p2), [p3] "=&r"(p3), [p4] "=&r"(p4),
        [p5] "=&r"(p5), [p6] "=&r"(p6), [p7] "=&r"(p7), [lo] "=&r"(lo), [hi] "=&r"(hi)
      : [a] "r"(a), [b] "r"(b)
      : "rdx", "cc", "memory");
  r[0] = p0;
  r[1] = p1;
  r[2] = p2;
  r[3] = p3;
}

// r = a * a, below 2^256: the six cross products once, doubled by an add
// chain, the four squares added, then folded as in mulLimbs.
VN_FE4 void sqrLimbs(uint64_t r[4], const uint64_t a[4]) {
  uint64_t p0, p1, p2, p3, p4, p5, p6, p7, lo, hi;
  __asm__ volatile(
      "movq 0(%[a]), %%rdx\n\t"
      "mulx 8(%[a]), %[p1], %[p2]\n\t"
      "mulx 16(%[a]), %[lo], %[p3]\n\t"
      "addq %[lo], %[p2]\n\t"
      "mulx 24(%[a]), %[lo], %[p4]\n\t"
      "adcq %[lo], %[p3]\n\t"
      "adcq $0, %[p4]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "xorl %k[hi], %k[hi]\n\t"
      "mulx 16(%[a]), %[lo], %[hi]\n\t"
      "adox %[lo], %[p3]\n\t"
      "adcx %[hi], %[p4]\n\t"
      "mulx 24(%[a]), %[lo], %[p5]\n\t"
      "adox %[lo], %[p4]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcx %[lo], %[p5]\n\t"
      "adox %[lo], %[p5]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulx 24(%[a]), %[lo], %[p6]\n\t"
      "addq %[lo], %[p5]\n\t"
      "adcq $0, %[p6]\n\t"
      "xorl %k[p7], %k[p7]\n\t"
      "addq %[p1], %[p1]\n\t"
      "adcq %[p2], %[p2]\n\t"
      "adcq %[p3], %[p3]\n\t"
      "adcq %[p4], %[p4]\n\t"
      "adcq %[p5], %[p5]\n\t"
      "adcq %[p6], %[p6]\n\t"
      "adcq %[p7], %[p7]\n\t"
      "movq 0(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[p0], %[hi]\n\t"
      "addq %[hi], %[p1]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[p2]\n\t"
      "adcq %[hi], %[p3]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[p4]\n\t"
      "adcq %[hi], %[p5]\n\t"
      "movq 24(%[a]), %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[p6]\n\t"
      "adcq %[hi], %[p7]\n\t"
      "movl $38, %%edx\n\t"
      "xorl %k[hi], %k[hi]\n\t"
      "mulx %[p4], %[lo], %[p4]\n\t"
      "adcx %[lo], %[p0]\n\t"
      "adox %[p4], %[p1]\n\t"
      "mulx %[p5], %[lo], %[p5]\n\t"
      "adcx %[lo], %[p1]\n\t"
      "adox %[p5], %[p2]\n\t"
      "mulx %[p6], %[lo], %[p6]\n\t"
      "adcx %[lo], %[p2]\n\t"
      "adox %[p6], %[p3]\n\t"
      "mulx %[p7], %[lo], %[p7]\n\t"
      "adcx %[lo], %[p3]\n\t"
      "movl $0, %k[lo]\n\t"
      "adox %[lo], %[p7]\n\t"
      "adcx %[lo], %[p7]\n\t"
      "imulq $38, %[p7], %[p7]\n\t"
      "addq %[p7], %[p0]\n\t"
      "adcq $0, %[p1]\n\t"
      "adcq $0, %[p2]\n\t"
      "adcq $0, %[p3]\n\t"
      "sbbq %[lo], %[lo]\n\t"
      "andq $38, %[lo]\n\t"
      "addq %[lo], %[p0]\n\t"
      : [p0] "=&r"(p0), [p1] "=&r"(p1), [p2] "=&r"(p2), [p3] "=&r"(p3), [p4] "=&r"(p4),
        [p5] "=&r"(p5), [p6] "=&r"(p6), [p7] "=&r"(p7), [lo] "=&r"(lo), [hi] "=&r"(hi)
      : [a] "r"(a)
      : "rdx", "cc", "memory");
  r[0] = p0;
  r[1] = p1;
  r[2] = p2;
  r[3] = p3;
}

VN_FE4 Fe zero() {
  return Fe{{0, 0, 0, 0}};
}
VN_FE4 Fe one() {
  return Fe{{1, 0, 0, 0}};
}

// a + b; a carry out of 2^256 is worth 38, folded twice (the second cannot carry).
VN_FE4 Fe add(const Fe& a, const Fe& b) {
  unsigned long long t0, t1, t2, t3;
  unsigned char k = _addcarry_u64(0, a.v[0], b.v[0], &t0);
  k = _addcarry_u64(k, a.v[1], b.v[1], &t1);
  k = _addcarry_u64(k, a.v[2], b.v[2], &t2);
  k = _addcarry_u64(k, a.v[3], b.v[3], &t3);
  k = _addcarry_u64(0, t0, (0 - static_cast<uint64_t>(k)) & 38, &t0);
  k = _addcarry_u64(k, t1, 0, &t1);
  k = _addcarry_u64(k, t2, 0, &t2);
  k = _addcarry_u64(k, t3, 0, &t3);
  t0 += (0 - static_cast<uint64_t>(k)) & 38;
  return Fe{{t0, t1, t2, t3}};
}

// a - b; a borrow means the result wrapped by 2^256, so 38 comes off, twice.
VN_FE4 Fe sub(const Fe& a, const Fe& b) {
  unsigned long long t0, t1, t2, t3;
  unsigned char k = _subborrow_u64(0, a.v[0], b.v[0], &t0);
  k = _subborrow_u64(k, a.v[1], b.v[1], &t1);
  k = _subborrow_u64(k, a.v[2], b.v[2], &t2);
  k = _subborrow_u64(k, a.v[3], b.v[3], &t3);
  k = _subborrow_u64(0, t0, (0 - static_cast<uint64_t>(k)) & 38, &t0);
  k = _subborrow_u64(k, t1, 0, &t1);
  k = _subborrow_u64(k, t2, 0, &t2);
  k = _subborrow_u64(k, t3, 0, &t3);
  t0 -= (0 - static_cast<uint64_t>(k)) & 38;
  return Fe{{t0, t1, t2, t3}};
}

VN_FE4 Fe mul(const Fe& a, const Fe& b) {
  Fe r;
  mulLimbs(r.v, a.v, b.v);
  return r;
}

VN_FE4 Fe sqr(const Fe& a) {
  Fe r;
  sqrLimbs(r.v, a.v);
  return r;
}

VN_FE4 Fe mulSmall(const Fe& a, uint64_t k) {
  Fe r;
  u128 t = 0;
  for (int i = 0; i < 4; ++i) {
    t = static_cast<u128>(a.v[i]) * k + static_cast<uint64_t>(t >> 64);
    r.v[i] = static_cast<uint64_t>(t);
  }
  return add(r, Fe{{static_cast<uint64_t>(t >> 64) * 38, 0, 0, 0}});
}

// Swaps a and b when bit is 1, by masks.
VN_FE4 void cswap(Fe& a, Fe& b, uint64_t bit) {
  const uint64_t m = 0 - bit;
  for (int i = 0; i < 4; ++i) {
    const uint64_t t = m & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

// The low 255 bits of 32 little-endian bytes; bit 255 is ignored.
VN_FE4 Fe fromBytes(const uint8_t s[32]) {
  Fe r;
  for (int i = 0; i < 4; ++i) {
    r.v[i] = 0;
    for (int j = 7; j >= 0; --j) r.v[i] = (r.v[i] << 8) | s[8 * i + j];
  }
  r.v[3] &= 0x7FFFFFFFFFFFFFFFULL;
  return r;
}

// The canonical value below p as 32 little-endian bytes.
VN_FE4 void toBytes(uint8_t out[32], const Fe& a) {
  Fe t = a;
  // Bit 255 is worth 19: folded twice, t is below 2^255.
  for (int pass = 0; pass < 2; ++pass) {
    const uint64_t top = t.v[3] >> 63;
    t.v[3] &= 0x7FFFFFFFFFFFFFFFULL;
    u128 c = static_cast<u128>(t.v[0]) + top * 19;
    t.v[0] = static_cast<uint64_t>(c);
    for (int i = 1; i < 4; ++i) {
      c = static_cast<u128>(t.v[i]) + static_cast<uint64_t>(c >> 64);
      t.v[i] = static_cast<uint64_t>(c);
    }
  }
  // t - p = t + 19 - 2^255, kept when t + 19 reaches bit 255.
  Fe u;
  u128 c = static_cast<u128>(t.v[0]) + 19;
  u.v[0] = static_cast<uint64_t>(c);
  for (int i = 1; i < 4; ++i) {
    c = static_cast<u128>(t.v[i]) + static_cast<uint64_t>(c >> 64);
    u.v[i] = static_cast<uint64_t>(c);
  }
  const uint64_t keep = 0 - (u.v[3] >> 63);
  u.v[3] &= 0x7FFFFFFFFFFFFFFFULL;
  for (int i = 0; i < 4; ++i) t.v[i] = (u.v[i] & keep) | (t.v[i] & ~keep);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<uint8_t>(t.v[i] >> (8 * j));
  }
}

VN_FE4 Fe sqrN(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = sqr(a);
  return a;
}

// a^(p - 2) = 1/a (0 for 0), through a^(2^250 - 1).
VN_FE4 Fe invert(const Fe& a) {
  const Fe a2 = sqr(a);
  const Fe a9 = mul(sqrN(a2, 2), a);
  const Fe a11 = mul(a9, a2);
  const Fe t5 = mul(sqr(a11), a9);
  const Fe t10 = mul(sqrN(t5, 5), t5);
  const Fe t20 = mul(sqrN(t10, 10), t10);
  const Fe t40 = mul(sqrN(t20, 20), t20);
  const Fe t50 = mul(sqrN(t40, 10), t10);
  const Fe t100 = mul(sqrN(t50, 50), t50);
  const Fe t200 = mul(sqrN(t100, 100), t100);
  const Fe t250 = mul(sqrN(t200, 50), t50);
  return mul(sqrN(t250, 5), a11);
}

#undef VN_FE4

}  // namespace fe25519x4
}  // namespace varnok
