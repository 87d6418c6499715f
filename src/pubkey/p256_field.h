// Montgomery arithmetic modulo the P-256 prime p = 2^256 - 2^224 + 2^192 +
// 2^96 - 1 on four 64-bit limbs (least significant first), R = 2^256.
// Since -p^-1 mod 2^64 is 1, each reduction digit q is the low word itself,
// and q p = q 2^256 - q 2^224 + q 2^192 + q 2^96 - q needs one real
// multiplication (by the top word of p); the rest are shifts and adds.
// Products and squares come out below 2p in five words (t[4] is 0 or 1);
// the caller subtracts p once. On x86-64 they are inline assembly with MUL
// and ADC only (every x86-64 CPU has them, so there is no run-time choice):
// register operands that the compiler can place, one fused pass of rows and
// folds, a dedicated squaring. The C forms are the portable path and the
// reference of the tests. No branch or table index depends on the values.
#pragma once

#include <cstdint>

namespace varnok {
namespace ec {
namespace p256f {

#define VN_P256F inline __attribute__((always_inline))

using u128 = unsigned __int128;

// out = a + b + c; the carry out.
VN_P256F uint8_t addc(uint8_t c, uint64_t a, uint64_t b, uint64_t* out) {
  const u128 x = (u128)a + b + c;
  *out = static_cast<uint64_t>(x);
  return static_cast<uint8_t>(x >> 64);
}

// t[0..5] + q p with q = t[0], divided by 2^64 into t[0..4] (t[5] is
// cleared). The low word cancels since p = -1 mod 2^64.
VN_P256F void fold(uint64_t* t) {
  const uint64_t q = t[0];
  const u128 top = (u128)q * 0xffffffff00000001ULL;
  uint8_t c = addc(0, t[1], q << 32, &t[1]);
  c = addc(c, t[2], q >> 32, &t[2]);
  c = addc(c, t[3], static_cast<uint64_t>(top), &t[3]);
  c = addc(c, t[4], static_cast<uint64_t>(top >> 64), &t[4]);
  t[0] = t[1];
  t[1] = t[2];
  t[2] = t[3];
  t[3] = t[4];
  t[4] = t[5] + c;
  t[5] = 0;
}

// a b / R mod p plus 0 or p, rows folded as they come (the running sum stays
// five words).
VN_P256F void mulPortable(uint64_t r[5], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t t[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const uint64_t bi = b[i];
    uint64_t lo[4], hi[4];
    for (int j = 0; j < 4; ++j) {
      const u128 p = (u128)a[j] * bi;
      lo[j] = static_cast<uint64_t>(p);
      hi[j] = static_cast<uint64_t>(p >> 64);
    }
    uint8_t c = addc(0, t[0], lo[0], &t[0]);
    c = addc(c, t[1], lo[1], &t[1]);
    c = addc(c, t[2], lo[2], &t[2]);
    c = addc(c, t[3], lo[3], &t[3]);
    c = addc(c, t[4], hi[3], &t[4]);
    t[5] = c;
    c = addc(0, t[1], hi[0], &t[1]);
    c = addc(c, t[2], hi[1], &t[2]);
    c = addc(c, t[3], hi[2], &t[3]);
    c = addc(c, t[4], 0, &t[4]);
    t[5] += c;
    fold(t);
  }
  for (int i = 0; i < 5; ++i) r[i] = t[i];
}

// a^2 / R mod p plus 0 or p: the cross products once, doubled, the squares
// added, then the low half folded in a five-word window and the high half
// added (the sum stays below 2p).
VN_P256F void sqrPortable(uint64_t r[5], const uint64_t a[4]) {
  uint64_t t[9];
  for (int i = 0; i < 9; ++i) t[i] = 0;
  for (int i = 0; i < 3; ++i) {
    uint64_t c = 0;
    for (int j = i + 1; j < 4; ++j) {
      const u128 x = (u128)a[i] * a[j] + t[i + j] + c;
      t[i + j] = static_cast<uint64_t>(x);
      c = static_cast<uint64_t>(x >> 64);
    }
    t[i + 4] = c;
  }
  uint8_t c = 0;
  for (int i = 1; i < 8; ++i) {
    const uint64_t v = t[i];
    c = addc(c, v, v, &t[i]);
  }
  uint64_t sq[8];
  for (int i = 0; i < 4; ++i) {
    const u128 x = (u128)a[i] * a[i];
    sq[2 * i] = static_cast<uint64_t>(x);
    sq[2 * i + 1] = static_cast<uint64_t>(x >> 64);
  }
  c = 0;
  for (int i = 0; i < 8; ++i) c = addc(c, t[i], sq[i], &t[i]);
  uint64_t w[6] = {t[0], t[1], t[2], t[3], 0, 0};
  for (int i = 0; i < 4; ++i) fold(w);
  c = addc(0, w[0], t[4], &r[0]);
  c = addc(c, w[1], t[5], &r[1]);
  c = addc(c, w[2], t[6], &r[2]);
  c = addc(c, w[3], t[7], &r[3]);
  r[4] = w[4] + c;
}

#if defined(__x86_64__)

// The product on MUL/ADC: row 0 of a b[0], then four times: fold the low
// word (the rows' registers rotate, so no word moves), add the next row.
VN_P256F void mulAsm(uint64_t r[5], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t t0, t1, t2, t3, t4, t5, lo, hi, k;
  __asm__(
      "movq %[a0], %%rax\n\t"
      "mulq %[b0]\n\t"
      "movq %%rax, %[t0]\n\t"
      "movq %%rdx, %[t1]\n\t"
      "movq %[a1], %%rax\n\t"
      "mulq %[b0]\n\t"
      "addq %%rax, %[t1]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[t2]\n\t"
      "movq %[a2], %%rax\n\t"
      "mulq %[b0]\n\t"
      "addq %%rax, %[t2]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[t3]\n\t"
      "movq %[a3], %%rax\n\t"
      "mulq %[b0]\n\t"
      "addq %%rax, %[t3]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[t4]\n\t"
      "xorl %k[t5], %k[t5]\n\t"
      "movq %[t0], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "movq %[t0], %[hi]\n\t"
      "shrq $32, %[hi]\n\t"
      "movabsq $0xffffffff00000001, %%rax\n\t"
      "mulq %[t0]\n\t"
      "addq %[lo], %[t1]\n\t"
      "adcq %[hi], %[t2]\n\t"
      "adcq %%rax, %[t3]\n\t"
      "adcq %%rdx, %[t4]\n\t"
      "adcq $0, %[t5]\n\t"
      "movq %[a0], %%rax\n\t"
      "mulq %[b1]\n\t"
      "addq %%rax, %[t1]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "movq %[a1], %%rax\n\t"
      "mulq %[b1]\n\t"
      "addq %[k], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t2]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "movq %[a2], %%rax\n\t"
      "mulq %[b1]\n\t"
      "addq %[k], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t3]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "movq %[a3], %%rax\n\t"
      "mulq %[b1]\n\t"
      "addq %[k], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t4]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "addq %[k], %[t5]\n\t"
      "xorl %k[t0], %k[t0]\n\t"
      "movq %[t1], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "movq %[t1], %[hi]\n\t"
      "shrq $32, %[hi]\n\t"
      "movabsq $0xffffffff00000001, %%rax\n\t"
      "mulq %[t1]\n\t"
      "addq %[lo], %[t2]\n\t"
      "adcq %[hi], %[t3]\n\t"
      "adcq %%rax, %[t4]\n\t"
      "adcq %%rdx, %[t5]\n\t"
      "adcq $0, %[t0]\n\t"
      "movq %[a0], %%rax\n\t"
      "mulq %[b2]\n\t"
      "addq %%rax, %[t2]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "movq %[a1], %%rax\n\t"
      "mulq %[b2]\n\t"
      "addq %[k], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t3]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "movq %[a2], %%rax\n\t"
      "mulq %[b2]\n\t"
      "addq %[k], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t4]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "movq %[a3], %%rax\n\t"
      "mulq %[b2]\n\t"
      "addq %[k], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t5]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "addq %[k], %[t0]\n\t"
      "xorl %k[t1], %k[t1]\n\t"
      "movq %[t2], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "movq %[t2], %[hi]\n\t"
      "shrq $32, %[hi]\n\t"
      "movabsq $0xffffffff00000001, %%rax\n\t"
      "mulq %[t2]\n\t"
      "addq %[lo], %[t3]\n\t"
      "adcq %[hi], %[t4]\n\t"
      "adcq %%rax, %[t5]\n\t"
      "adcq %%rdx, %[t0]\n\t"
      "adcq $0, %[t1]\n\t"
      "movq %[a0], %%rax\n\t"
      "mulq %[b3]\n\t"
      "addq %%rax, %[t3]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "movq %[a1], %%rax\n\t"
      "mulq %[b3]\n\t"
      "addq %[k], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t4]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "movq %[a2], %%rax\n\t"
      "mulq %[b3]\n\t"
      "addq %[k], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t5]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "movq %[a3], %%rax\n\t"
      "mulq %[b3]\n\t"
      "addq %[k], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t0]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[k]\n\t"
      "addq %[k], %[t1]\n\t"
      "xorl %k[t2], %k[t2]\n\t"
      "movq %[t3], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "movq %[t3], %[hi]\n\t"
      "shrq $32, %[hi]\n\t"
      "movabsq $0xffffffff00000001, %%rax\n\t"
      "mulq %[t3]\n\t"
      "addq %[lo], %[t4]\n\t"
      "adcq %[hi], %[t5]\n\t"
      "adcq %%rax, %[t0]\n\t"
      "adcq %%rdx, %[t1]\n\t"
      "adcq $0, %[t2]\n\t"
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
        [lo] "=&r"(lo), [hi] "=&r"(hi), [k] "=&r"(k)
      : [a0] "rm"(a[0]), [a1] "rm"(a[1]), [a2] "rm"(a[2]), [a3] "rm"(a[3]), [b0] "rm"(b[0]), [b1] "rm"(b[1]),
        [b2] "rm"(b[2]), [b3] "rm"(b[3])
      : "rax", "rdx", "cc");
  r[0] = t4;
  r[1] = t5;
  r[2] = t0;
  r[3] = t1;
  r[4] = t2;
}

// The square on MUL/ADC: six cross products, doubled, four squares, then
// four folds over the eight words with the carry run up to a ninth.
VN_P256F void sqrAsm(uint64_t r[5], const uint64_t a[4]) {
  uint64_t t0, t1, t2, t3, t4, t5, t6, t7, t8, lo, hi;
  __asm__(
      "movq %[a1], %%rax\n\t"
      "mulq %[a0]\n\t"
      "movq %%rax, %[t1]\n\t"
      "movq %%rdx, %[t2]\n\t"
      "movq %[a2], %%rax\n\t"
      "mulq %[a0]\n\t"
      "addq %%rax, %[t2]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[t3]\n\t"
      "movq %[a3], %%rax\n\t"
      "mulq %[a0]\n\t"
      "addq %%rax, %[t3]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[t4]\n\t"
      "movq %[a2], %%rax\n\t"
      "mulq %[a1]\n\t"
      "addq %%rax, %[t3]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[lo]\n\t"
      "movq %[a3], %%rax\n\t"
      "mulq %[a1]\n\t"
      "addq %[lo], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t4]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[t5]\n\t"
      "movq %[a3], %%rax\n\t"
      "mulq %[a2]\n\t"
      "addq %%rax, %[t5]\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[t6]\n\t"
      "xorl %k[t7], %k[t7]\n\t"
      "addq %[t1], %[t1]\n\t"
      "adcq %[t2], %[t2]\n\t"
      "adcq %[t3], %[t3]\n\t"
      "adcq %[t4], %[t4]\n\t"
      "adcq %[t5], %[t5]\n\t"
      "adcq %[t6], %[t6]\n\t"
      "adcq %[t7], %[t7]\n\t"
      "movq %[a0], %%rax\n\t"
      "mulq %%rax\n\t"
      "movq %%rax, %[t0]\n\t"
      "addq %%rdx, %[t1]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcq $0, %[lo]\n\t"
      "movq %[a1], %%rax\n\t"
      "mulq %%rax\n\t"
      "addq %[lo], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t2]\n\t"
      "adcq %%rdx, %[t3]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcq $0, %[lo]\n\t"
      "movq %[a2], %%rax\n\t"
      "mulq %%rax\n\t"
      "addq %[lo], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t4]\n\t"
      "adcq %%rdx, %[t5]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcq $0, %[lo]\n\t"
      "movq %[a3], %%rax\n\t"
      "mulq %%rax\n\t"
      "addq %[lo], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, %[t6]\n\t"
      "adcq %%rdx, %[t7]\n\t"
      "xorl %k[t8], %k[t8]\n\t"
      "movq %[t0], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "movq %[t0], %[hi]\n\t"
      "shrq $32, %[hi]\n\t"
      "movabsq $0xffffffff00000001, %%rax\n\t"
      "mulq %[t0]\n\t"
      "addq %[lo], %[t1]\n\t"
      "adcq %[hi], %[t2]\n\t"
      "adcq %%rax, %[t3]\n\t"
      "adcq %%rdx, %[t4]\n\t"
      "adcq $0, %[t5]\n\t"
      "adcq $0, %[t6]\n\t"
      "adcq $0, %[t7]\n\t"
      "adcq $0, %[t8]\n\t"
      "movq %[t1], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "movq %[t1], %[hi]\n\t"
      "shrq $32, %[hi]\n\t"
      "movabsq $0xffffffff00000001, %%rax\n\t"
      "mulq %[t1]\n\t"
      "addq %[lo], %[t2]\n\t"
      "adcq %[hi], %[t3]\n\t"
      "adcq %%rax, %[t4]\n\t"
      "adcq %%rdx, %[t5]\n\t"
      "adcq $0, %[t6]\n\t"
      "adcq $0, %[t7]\n\t"
      "adcq $0, %[t8]\n\t"
      "movq %[t2], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "movq %[t2], %[hi]\n\t"
      "shrq $32, %[hi]\n\t"
      "movabsq $0xffffffff00000001, %%rax\n\t"
      "mulq %[t2]\n\t"
      "addq %[lo], %[t3]\n\t"
      "adcq %[hi], %[t4]\n\t"
      "adcq %%rax, %[t5]\n\t"
      "adcq %%rdx, %[t6]\n\t"
      "adcq $0, %[t7]\n\t"
      "adcq $0, %[t8]\n\t"
      "movq %[t3], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "movq %[t3], %[hi]\n\t"
      "shrq $32, %[hi]\n\t"
      "movabsq $0xffffffff00000001, %%rax\n\t"
      "mulq %[t3]\n\t"
      "addq %[lo], %[t4]\n\t"
      "adcq %[hi], %[t5]\n\t"
      "adcq %%rax, %[t6]\n\t"
      "adcq %%rdx, %[t7]\n\t"
      "adcq $0, %[t8]\n\t"
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
        [t6] "=&r"(t6), [t7] "=&r"(t7), [t8] "=&r"(t8), [lo] "=&r"(lo), [hi] "=&r"(hi)
      : [a0] "rm"(a[0]), [a1] "rm"(a[1]), [a2] "rm"(a[2]), [a3] "rm"(a[3])
      : "rax", "rdx", "cc");
  r[0] = t4;
  r[1] = t5;
  r[2] = t6;
  r[3] = t7;
  r[4] = t8;
}

// Modulo any m of four words (every four-word field, P-256's included):
// r = a + b for a, b below m; r = a - b; and r = t - m when that does not go
// negative, for t (five words) below 2m. Selections by CMOV or masked adds.
VN_P256F void addMod(uint64_t r[4], const uint64_t a[4], const uint64_t b[4], const uint64_t m[4]) {
  uint64_t t0 = a[0], t1 = a[1], t2 = a[2], t3 = a[3], d0, d1, d2, d3, top;
  __asm__(
      "xorl %k[top], %k[top]\n\t"
      "addq %[b0], %[t0]\n\t"
      "adcq %[b1], %[t1]\n\t"
      "adcq %[b2], %[t2]\n\t"
      "adcq %[b3], %[t3]\n\t"
      "adcq $0, %[top]\n\t"
      "movq %[t0], %[d0]\n\t"
      "movq %[t1], %[d1]\n\t"
      "movq %[t2], %[d2]\n\t"
      "movq %[t3], %[d3]\n\t"
      "subq %[m0], %[d0]\n\t"
      "sbbq %[m1], %[d1]\n\t"
      "sbbq %[m2], %[d2]\n\t"
      "sbbq %[m3], %[d3]\n\t"
      "sbbq $0, %[top]\n\t"
      "cmovncq %[d0], %[t0]\n\t"
      "cmovncq %[d1], %[t1]\n\t"
      "cmovncq %[d2], %[t2]\n\t"
      "cmovncq %[d3], %[t3]\n\t"
      : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [d0] "=&r"(d0), [d1] "=&r"(d1),
        [d2] "=&r"(d2), [d3] "=&r"(d3), [top] "=&r"(top)
      : [b0] "rm"(b[0]), [b1] "rm"(b[1]), [b2] "rm"(b[2]), [b3] "rm"(b[3]), [m0] "rm"(m[0]), [m1] "rm"(m[1]),
        [m2] "rm"(m[2]), [m3] "rm"(m[3])
      : "cc");
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}

VN_P256F void subMod(uint64_t r[4], const uint64_t a[4], const uint64_t b[4], const uint64_t m[4]) {
  uint64_t t0 = a[0], t1 = a[1], t2 = a[2], t3 = a[3], mask, k0, k1, k2, k3;
  __asm__(
      "subq %[b0], %[t0]\n\t"
      "sbbq %[b1], %[t1]\n\t"
      "sbbq %[b2], %[t2]\n\t"
      "sbbq %[b3], %[t3]\n\t"
      "sbbq %[mask], %[mask]\n\t"
      "movq %[m0], %[k0]\n\t"
      "movq %[m1], %[k1]\n\t"
      "movq %[m2], %[k2]\n\t"
      "movq %[m3], %[k3]\n\t"
      "andq %[mask], %[k0]\n\t"
      "andq %[mask], %[k1]\n\t"
      "andq %[mask], %[k2]\n\t"
      "andq %[mask], %[k3]\n\t"
      "addq %[k0], %[t0]\n\t"
      "adcq %[k1], %[t1]\n\t"
      "adcq %[k2], %[t2]\n\t"
      "adcq %[k3], %[t3]\n\t"
      : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [mask] "=&r"(mask), [k0] "=&r"(k0),
        [k1] "=&r"(k1), [k2] "=&r"(k2), [k3] "=&r"(k3)
      : [b0] "rm"(b[0]), [b1] "rm"(b[1]), [b2] "rm"(b[2]), [b3] "rm"(b[3]), [m0] "rm"(m[0]), [m1] "rm"(m[1]),
        [m2] "rm"(m[2]), [m3] "rm"(m[3])
      : "cc");
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}

VN_P256F void reduceMod(uint64_t r[4], const uint64_t t[5], const uint64_t m[4]) {
  uint64_t t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3], top = t[4], d0, d1, d2, d3;
  __asm__(
      "movq %[t0], %[d0]\n\t"
      "movq %[t1], %[d1]\n\t"
      "movq %[t2], %[d2]\n\t"
      "movq %[t3], %[d3]\n\t"
      "subq %[m0], %[d0]\n\t"
      "sbbq %[m1], %[d1]\n\t"
      "sbbq %[m2], %[d2]\n\t"
      "sbbq %[m3], %[d3]\n\t"
      "sbbq $0, %[top]\n\t"
      "cmovncq %[d0], %[t0]\n\t"
      "cmovncq %[d1], %[t1]\n\t"
      "cmovncq %[d2], %[t2]\n\t"
      "cmovncq %[d3], %[t3]\n\t"
      : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [top] "+&r"(top), [d0] "=&r"(d0),
        [d1] "=&r"(d1), [d2] "=&r"(d2), [d3] "=&r"(d3)
      : [m0] "rm"(m[0]), [m1] "rm"(m[1]), [m2] "rm"(m[2]), [m3] "rm"(m[3])
      : "cc");
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}

#define VN_P256F_HAVE_MOD_ASM 1

VN_P256F void mul(uint64_t r[5], const uint64_t a[4], const uint64_t b[4]) { mulAsm(r, a, b); }
VN_P256F void sqr(uint64_t r[5], const uint64_t a[4]) { sqrAsm(r, a); }

#else

VN_P256F void mul(uint64_t r[5], const uint64_t a[4], const uint64_t b[4]) { mulPortable(r, a, b); }
VN_P256F void sqr(uint64_t r[5], const uint64_t a[4]) { sqrPortable(r, a); }

#endif

#undef VN_P256F

}  // namespace p256f
}  // namespace ec
}  // namespace varnok
