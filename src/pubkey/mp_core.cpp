#include "pubkey/mp_core.h"

#include <cpuid.h>

#include <cstring>
#include <vector>

#include "crypto/cpu_ext.h"

namespace varnok::mpcore {

int compare(const limb* a, size_t na, const limb* b, size_t nb) {
  while (na > nb) {
    if (a[na - 1]) return 1;
    --na;
  }
  while (nb > na) {
    if (b[nb - 1]) return -1;
    --nb;
  }
  for (size_t i = na; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

limb addN(limb* r, const limb* a, const limb* b, size_t n) {
  limb c = 0;
  for (size_t i = 0; i < n; ++i) {
    u128 s = static_cast<u128>(a[i]) + b[i] + c;
    r[i] = static_cast<limb>(s);
    c = static_cast<limb>(s >> 64);
  }
  return c;
}

limb subN(limb* r, const limb* a, const limb* b, size_t n) {
  limb br = 0;
  for (size_t i = 0; i < n; ++i) {
    u128 d = static_cast<u128>(a[i]) - b[i] - br;
    r[i] = static_cast<limb>(d);
    br = static_cast<limb>(d >> 64) & 1;
  }
  return br;
}

namespace {

// r[0..k) += a[0..k) * d + carryIn for k a multiple of 8 (or 4) limbs, with
// MULX and the two carry chains of ADOX (r + low half) and ADCX (the
// previous high half); returns the carry. Loop control uses LEA and JRCXZ,
// which leave the flags alone.
__attribute__((always_inline)) inline limb addmulAdx8(limb* r, const limb* a, size_t blocks, limb d,
                                                  limb carryIn) {
  limb lo, hi = carryIn, t0, t1;
  __asm__ volatile(
      "test %[t0], %[t0]\n\t"  // clears CF and OF
      "1:\n\t"
      "mulx 0(%[a]), %[lo], %[t1]\n\t"
      "mov 0(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[hi], %[t0]\n\t"
      "mov %[t0], 0(%[r])\n\t"
      "mulx 8(%[a]), %[lo], %[hi]\n\t"
      "mov 8(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[t1], %[t0]\n\t"
      "mov %[t0], 8(%[r])\n\t"
      "mulx 16(%[a]), %[lo], %[t1]\n\t"
      "mov 16(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[hi], %[t0]\n\t"
      "mov %[t0], 16(%[r])\n\t"
      "mulx 24(%[a]), %[lo], %[hi]\n\t"
      "mov 24(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[t1], %[t0]\n\t"
      "mov %[t0], 24(%[r])\n\t"
      "mulx 32(%[a]), %[lo], %[t1]\n\t"
      "mov 32(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[hi], %[t0]\n\t"
      "mov %[t0], 32(%[r])\n\t"
      "mulx 40(%[a]), %[lo], %[hi]\n\t"
      "mov 40(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[t1], %[t0]\n\t"
      "mov %[t0], 40(%[r])\n\t"
      "mulx 48(%[a]), %[lo], %[t1]\n\t"
      "mov 48(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[hi], %[t0]\n\t"
      "mov %[t0], 48(%[r])\n\t"
      "mulx 56(%[a]), %[lo], %[hi]\n\t"
      "mov 56(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[t1], %[t0]\n\t"
      "mov %[t0], 56(%[r])\n\t"
      "lea 64(%[a]), %[a]\n\t"
      "lea 64(%[r]), %[r]\n\t"
      "lea -1(%[cnt]), %[cnt]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov $0, %[t0]\n\t"
      "adox %[t0], %[hi]\n\t"
      "adcx %[t0], %[hi]\n\t"
      : [a] "+r"(a), [r] "+r"(r), [cnt] "+c"(blocks), [lo] "=&r"(lo), [hi] "+&r"(hi), [t0] "=&r"(t0),
        [t1] "=&r"(t1)
      : "d"(d)
      : "cc", "memory");
  return hi;
}

__attribute__((always_inline)) inline limb addmulAdx4(limb* r, const limb* a, size_t blocks, limb d,
                                                  limb carryIn) {
  limb lo, hi = carryIn, t0, t1;
  __asm__ volatile(
      "test %[t0], %[t0]\n\t"  // clears CF and OF
      "1:\n\t"
      "mulx 0(%[a]), %[lo], %[t1]\n\t"
      "mov 0(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[hi], %[t0]\n\t"
      "mov %[t0], 0(%[r])\n\t"
      "mulx 8(%[a]), %[lo], %[hi]\n\t"
      "mov 8(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[t1], %[t0]\n\t"
      "mov %[t0], 8(%[r])\n\t"
      "mulx 16(%[a]), %[lo], %[t1]\n\t"
      "mov 16(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[hi], %[t0]\n\t"
      "mov %[t0], 16(%[r])\n\t"
      "mulx 24(%[a]), %[lo], %[hi]\n\t"
      "mov 24(%[r]), %[t0]\n\t"
      "adox %[lo], %[t0]\n\t"
      "adcx %[t1], %[t0]\n\t"
      "mov %[t0], 24(%[r])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "lea -1(%[cnt]), %[cnt]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov $0, %[t0]\n\t"
      "adox %[t0], %[hi]\n\t"
      "adcx %[t0], %[hi]\n\t"
      : [a] "+r"(a), [r] "+r"(r), [cnt] "+c"(blocks), [lo] "=&r"(lo), [hi] "+&r"(hi), [t0] "=&r"(t0),
        [t1] "=&r"(t1)
      : "d"(d)
      : "cc", "memory");
  return hi;
}

bool detectAdx() {
  if (!cpu::extensionsAllowed()) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & (1u << 8)) && (ebx & (1u << 19));  // BMI2 (MULX) and ADX
}

const bool kHaveAdx = detectAdx();

}  // namespace

namespace {

// The multiply-add row, inlined into the product and reduction loops.
__attribute__((always_inline)) inline limb addmulRow(limb* r, const limb* a, size_t n, limb d) {
  limb c = 0;
  size_t i = 0;
  if (kHaveAdx && n >= 4) {
    if (n >= 8) {
      c = addmulAdx8(r, a, n / 8, d, 0);
      i = n & ~static_cast<size_t>(7);
    }
    if (n - i >= 4) {
      c = addmulAdx4(r + i, a + i, 1, d, c);
      i += 4;
    }
  }
  for (; i < n; ++i) {
    u128 t = static_cast<u128>(a[i]) * d + r[i] + c;
    r[i] = static_cast<limb>(t);
    c = static_cast<limb>(t >> 64);
  }
  return c;
}

}  // namespace

limb mulAddDigit(limb* r, const limb* a, size_t n, limb d) {
  return addmulRow(r, a, n, d);
}

void mul(limb* r, const limb* a, size_t na, const limb* b, size_t nb) {
  std::memset(r, 0, (na + nb) * sizeof(limb));
  for (size_t i = 0; i < nb; ++i) r[i + na] = addmulRow(r + i, a, na, b[i]);
}

void sqr(limb* r, const limb* a, size_t n) {
  std::memset(r, 0, 2 * n * sizeof(limb));
  // Cross products a[i]*a[j] for i < j, then doubled, then the squares added.
  for (size_t i = 0; i + 1 < n; ++i) r[i + n] = addmulRow(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  limb top = 0;
  for (size_t i = 0; i < 2 * n; ++i) {
    limb v = r[i];
    r[i] = (v << 1) | top;
    top = v >> 63;
  }
  limb c = 0;
  for (size_t i = 0; i < n; ++i) {
    u128 sq = static_cast<u128>(a[i]) * a[i];
    u128 lo = static_cast<u128>(r[2 * i]) + static_cast<limb>(sq) + c;
    r[2 * i] = static_cast<limb>(lo);
    u128 hi = static_cast<u128>(r[2 * i + 1]) + static_cast<limb>(sq >> 64) + static_cast<limb>(lo >> 64);
    r[2 * i + 1] = static_cast<limb>(hi);
    c = static_cast<limb>(hi >> 64);
  }
}

limb modDigit(const limb* a, size_t n, limb d) {
  u128 r = 0;
  for (size_t i = n; i-- > 0;) r = ((r << 64) | a[i]) % d;
  return static_cast<limb>(r);
}

namespace {

int leadingZeros(limb v) {
  return v ? __builtin_clzll(v) : 64;
}

}  // namespace

void divMod(const limb* a, size_t na, const limb* b, size_t nb, limb* q, limb* r) {
  if (nb == 1) {
    u128 rem = 0;
    for (size_t i = na; i-- > 0;) {
      u128 cur = (rem << 64) | a[i];
      if (q) q[i] = static_cast<limb>(cur / b[0]);
      rem = cur % b[0];
    }
    if (r) r[0] = static_cast<limb>(rem);
    return;
  }
  int s = leadingZeros(b[nb - 1]);
  std::vector<limb> un(na + 1), vn(nb);
  for (size_t i = nb; i-- > 0;) {
    vn[i] = (b[i] << s) | (s && i ? b[i - 1] >> (64 - s) : 0);
  }
  un[na] = s ? a[na - 1] >> (64 - s) : 0;
  for (size_t i = na; i-- > 0;) un[i] = (a[i] << s) | (s && i ? a[i - 1] >> (64 - s) : 0);
  if (q) std::memset(q, 0, (na - nb + 1) * sizeof(limb));
  const limb vTop = vn[nb - 1], vNext = vn[nb - 2];
  for (size_t j = na - nb + 1; j-- > 0;) {
    u128 num = (static_cast<u128>(un[j + nb]) << 64) | un[j + nb - 1];
    u128 qhat = num / vTop;
    u128 rhat = num % vTop;
    while (qhat >> 64 || qhat * vNext > ((rhat << 64) | un[j + nb - 2])) {
      --qhat;
      rhat += vTop;
      if (rhat >> 64) break;
    }
    // Multiply and subtract qhat * v from un[j..j+nb].
    limb borrow = 0, carry = 0;
    for (size_t i = 0; i < nb; ++i) {
      u128 p = qhat * vn[i] + carry;
      carry = static_cast<limb>(p >> 64);
      u128 t = static_cast<u128>(un[i + j]) - static_cast<limb>(p) - borrow;
      un[i + j] = static_cast<limb>(t);
      borrow = static_cast<limb>(t >> 64) & 1;
    }
    u128 t = static_cast<u128>(un[j + nb]) - carry - borrow;
    un[j + nb] = static_cast<limb>(t);
    limb qd = static_cast<limb>(qhat);
    if ((t >> 64) & 1) {
      // qhat was one too large: add v back.
      --qd;
      limb c = addN(&un[j], &un[j], vn.data(), nb);
      un[j + nb] += c;
    }
    if (q) q[j] = qd;
  }
  if (r) {
    for (size_t i = 0; i < nb; ++i) r[i] = (un[i] >> s) | (s ? un[i + 1] << (64 - s) : 0);
  }
  std::memset(un.data(), 0, un.size() * sizeof(limb));
}

limb montRho(limb m0) {
  // Newton iteration for the inverse modulo 2^64, then negated.
  limb x = m0;  // correct to 3 bits for odd m0
  for (int i = 0; i < 6; ++i) x *= 2 - m0 * x;
  return ~x + 1;
}

void montReduce(limb* r, limb* t, const limb* m, size_t n, limb rho) {
  limb top = 0;
  for (size_t i = 0; i < n; ++i) {
    limb u = t[i] * rho;
    limb c = addmulRow(t + i, m, n, u);
    u128 s = static_cast<u128>(t[i + n]) + c + top;
    t[i + n] = static_cast<limb>(s);
    top = static_cast<limb>(s >> 64);
  }
  // t[n..2n) + top * R is below 2m: subtract m once when it is not below m.
  limb* hi = t + n;
  limb* diff = t;  // the low half is free now
  limb borrow = subN(diff, hi, m, n);
  limb keepDiff = static_cast<limb>(0) - (top | (borrow ^ 1));
  select(r, diff, hi, n, keepDiff);
}

void montMul(limb* r, const limb* a, const limb* b, const limb* m, size_t n, limb rho, limb* t) {
  mul(t, a, n, b, n);
  montReduce(r, t, m, n, rho);
}

void montSqr(limb* r, const limb* a, const limb* m, size_t n, limb rho, limb* t) {
  sqr(t, a, n);
  montReduce(r, t, m, n, rho);
}

}  // namespace varnok::mpcore
