#include "pubkey/mp_core.h"

#include <cpuid.h>

#include <cstring>
#include <vector>

#include "crypto/cpu_ext.h"
#include "crypto/secure_wipe.h"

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


namespace {

// ---- Eight-row MULX/ADX blocks with the accumulator in registers ----
//
// A block adds u[0..8) * m[0..8) into an eight-limb window w, the limbs of
// positions p .. p+8 of a running sum: row k adds u[k] * m, after which the
// lowest limb of the window is final and leaves it (stored, or known to be
// zero in a reduction) and the row's top limb enters. The window never holds
// more than eight limbs, so a row's top limb (w + u[k] * m < 2^576) cannot
// carry out. After eight rows the registers are back in their starting roles.
//
// The running sum lives in memory at out: a block first adds out[0..8) and a
// carry bit (kept in u[8] between blocks) into the window, then stores each
// final limb back to out[k].

// Rows run with CF and OF clear at their start, and leave them clear: the
// last two additions of a row go into its top limb, which cannot overflow.
// A row's top limb is written straight into the register of the limb that
// leaves the window (so the registers rotate without moves); zero is a
// memory operand, as every register is taken.

// One step: w[A] += lo(rdx * m[OFF]), w[B] += hi(...) on the two chains.
#define VK_STEP(OFF, WA, WB) \
  "mulx " #OFF "(%[m]), %[lo], %[hi]\n\t" "adox %[lo], %[" #WA "]\n\t" "adcx %[hi], %[" #WB "]\n\t"

// Steps 1..7 of a row: w1..w7 += rdx * m[1..8), the top limb into w0 (which
// has left).
#define VK_ROW_REST(W0, W1, W2, W3, W4, W5, W6, W7)                                            \
  VK_STEP(8, W1, W2) VK_STEP(16, W2, W3) VK_STEP(24, W3, W4) VK_STEP(32, W4, W5)               \
  VK_STEP(40, W5, W6) VK_STEP(48, W6, W7)                                                      \
  "mulx 56(%[m]), %[lo], %[" #W0 "]\n\t" "adox %[lo], %[" #W7 "]\n\t"                        \
  "adcx %[zero], %[" #W0 "]\n\t" "adox %[zero], %[" #W0 "]\n\t"

// A row with a stored multiplier u[K]; the final limb goes to out[K].
#define VK_MUL_ROW(K, W0, W1, W2, W3, W4, W5, W6, W7) \
  "mov " #K "*8(%[u]), %%rdx\n\t"                      \
  VK_STEP(0, W0, W1)                                   \
  "mov %[" #W0 "], " #K "*8(%[out])\n\t"               \
  VK_ROW_REST(W0, W1, W2, W3, W4, W5, W6, W7)

// A reduction row: u[K] = w0 * rho makes the lowest limb zero; u[K] is kept
// for the later blocks of the same rows. IMUL sets the flags, so they are
// cleared after it.
#define VK_RED_ROW(K, W0, W1, W2, W3, W4, W5, W6, W7) \
  "mov %[" #W0 "], %%rdx\n\t"                          \
  "imul %[rho], %%rdx\n\t"                             \
  "mov %%rdx, " #K "*8(%[u])\n\t"                      \
  "xor %k[lo], %k[lo]\n\t"                             \
  VK_STEP(0, W0, W1)                                   \
  VK_ROW_REST(W0, W1, W2, W3, W4, W5, W6, W7)

#define VK_ROWS(ROW)                     \
  ROW(0, w0, w1, w2, w3, w4, w5, w6, w7) \
  ROW(1, w1, w2, w3, w4, w5, w6, w7, w0) \
  ROW(2, w2, w3, w4, w5, w6, w7, w0, w1) \
  ROW(3, w3, w4, w5, w6, w7, w0, w1, w2) \
  ROW(4, w4, w5, w6, w7, w0, w1, w2, w3) \
  ROW(5, w5, w6, w7, w0, w1, w2, w3, w4) \
  ROW(6, w6, w7, w0, w1, w2, w3, w4, w5) \
  ROW(7, w7, w0, w1, w2, w3, w4, w5, w6)

// Window plus out[0..8) plus the carry bit cy; the new carry goes back.
#define VK_ADD_MEM                                                                 \
  "mov %[cy], %[lo]\n\t"                                                           \
  "neg %[lo]\n\t"                                                                  \
  "adc 0(%[out]), %[w0]\n\t" "adc 8(%[out]), %[w1]\n\t" "adc 16(%[out]), %[w2]\n\t" \
  "adc 24(%[out]), %[w3]\n\t" "adc 32(%[out]), %[w4]\n\t" "adc 40(%[out]), %[w5]\n\t" \
  "adc 48(%[out]), %[w6]\n\t" "adc 56(%[out]), %[w7]\n\t"                           \
  "mov $0, %[lo]\n\t"                                                              \
  "adc $0, %[lo]\n\t"                                                              \
  "mov %[lo], %[cy]\n\t"                                                           \
  "xor %k[lo], %k[lo]\n\t" /* fresh flags: the rows need not wait for the chain */

struct Window {
  limb w[8];
};

// The zero operand of the rows.
alignas(64) const limb kZeroLimb = 0;

// w += out[0..8) + cy, then w += u[0..8) * m[0..8) as above; the eight
// limbs that leave go to out[0..8), the carry of the first sum to cy.
// Without addMem, out[0..8) is not read (it holds nothing yet).
template <bool addMem>
__attribute__((always_inline)) inline void macBlock8(Window& win, const limb* m, const limb* u, limb* out,
                                                     limb& cy) {
  limb w0 = win.w[0], w1 = win.w[1], w2 = win.w[2], w3 = win.w[3], w4 = win.w[4], w5 = win.w[5], w6 = win.w[6],
       w7 = win.w[7], lo, hi;
  if constexpr (addMem) {
    __asm__ volatile(VK_ADD_MEM VK_ROWS(VK_MUL_ROW)
                     : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3), [w4] "+r"(w4), [w5] "+r"(w5),
                       [w6] "+r"(w6), [w7] "+r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi), [cy] "+m"(cy)
                     : [m] "r"(m), [u] "r"(u), [out] "r"(out), [zero] "m"(kZeroLimb)
                     : "rdx", "cc", "memory");
  } else {
    __asm__ volatile("xor %k[lo], %k[lo]\n\t" VK_ROWS(VK_MUL_ROW)
                     : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3), [w4] "+r"(w4), [w5] "+r"(w5),
                       [w6] "+r"(w6), [w7] "+r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi)
                     : [m] "r"(m), [u] "r"(u), [out] "r"(out), [zero] "m"(kZeroLimb)
                     : "rdx", "cc", "memory");
  }
  win = Window{{w0, w1, w2, w3, w4, w5, w6, w7}};
}

// The cross products of eight limbs: row k adds u[k] * u[k+1..8) (a
// triangle of 28 products) into the window, which starts at the position of
// u[0] * u[0]; the eight limbs that leave go to out[0..8).
#define VK_TRI_ROWS \
  "xor %k[lo], %k[lo]\n\t" \
  "mov %[w0], 0*8(%[out])\n\t" "mov 0*8(%[u]), %%rdx\n\t" \
  "mulx 8(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w1]\n\t" "adcx %[hi], %[w2]\n\t" \
  "mulx 16(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w2]\n\t" "adcx %[hi], %[w3]\n\t" \
  "mulx 24(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w3]\n\t" "adcx %[hi], %[w4]\n\t" \
  "mulx 32(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w4]\n\t" "adcx %[hi], %[w5]\n\t" \
  "mulx 40(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w5]\n\t" "adcx %[hi], %[w6]\n\t" \
  "mulx 48(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w6]\n\t" "adcx %[hi], %[w7]\n\t" \
  "mulx 56(%[u]), %[lo], %[w0]\n\t" "adox %[lo], %[w7]\n\t" \
  "adcx %[zero], %[w0]\n\t" "adox %[zero], %[w0]\n\t" \
  "mov %[w1], 1*8(%[out])\n\t" "mov 1*8(%[u]), %%rdx\n\t" \
  "mulx 16(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w3]\n\t" "adcx %[hi], %[w4]\n\t" \
  "mulx 24(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w4]\n\t" "adcx %[hi], %[w5]\n\t" \
  "mulx 32(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w5]\n\t" "adcx %[hi], %[w6]\n\t" \
  "mulx 40(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w6]\n\t" "adcx %[hi], %[w7]\n\t" \
  "mulx 48(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w7]\n\t" "adcx %[hi], %[w0]\n\t" \
  "mulx 56(%[u]), %[lo], %[w1]\n\t" "adox %[lo], %[w0]\n\t" \
  "adcx %[zero], %[w1]\n\t" "adox %[zero], %[w1]\n\t" \
  "mov %[w2], 2*8(%[out])\n\t" "mov 2*8(%[u]), %%rdx\n\t" \
  "mulx 24(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w5]\n\t" "adcx %[hi], %[w6]\n\t" \
  "mulx 32(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w6]\n\t" "adcx %[hi], %[w7]\n\t" \
  "mulx 40(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w7]\n\t" "adcx %[hi], %[w0]\n\t" \
  "mulx 48(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w0]\n\t" "adcx %[hi], %[w1]\n\t" \
  "mulx 56(%[u]), %[lo], %[w2]\n\t" "adox %[lo], %[w1]\n\t" \
  "adcx %[zero], %[w2]\n\t" "adox %[zero], %[w2]\n\t" \
  "mov %[w3], 3*8(%[out])\n\t" "mov 3*8(%[u]), %%rdx\n\t" \
  "mulx 32(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w7]\n\t" "adcx %[hi], %[w0]\n\t" \
  "mulx 40(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w0]\n\t" "adcx %[hi], %[w1]\n\t" \
  "mulx 48(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w1]\n\t" "adcx %[hi], %[w2]\n\t" \
  "mulx 56(%[u]), %[lo], %[w3]\n\t" "adox %[lo], %[w2]\n\t" \
  "adcx %[zero], %[w3]\n\t" "adox %[zero], %[w3]\n\t" \
  "mov %[w4], 4*8(%[out])\n\t" "mov 4*8(%[u]), %%rdx\n\t" \
  "mulx 40(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w1]\n\t" "adcx %[hi], %[w2]\n\t" \
  "mulx 48(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w2]\n\t" "adcx %[hi], %[w3]\n\t" \
  "mulx 56(%[u]), %[lo], %[w4]\n\t" "adox %[lo], %[w3]\n\t" \
  "adcx %[zero], %[w4]\n\t" "adox %[zero], %[w4]\n\t" \
  "mov %[w5], 5*8(%[out])\n\t" "mov 5*8(%[u]), %%rdx\n\t" \
  "mulx 48(%[u]), %[lo], %[hi]\n\t" "adox %[lo], %[w3]\n\t" "adcx %[hi], %[w4]\n\t" \
  "mulx 56(%[u]), %[lo], %[w5]\n\t" "adox %[lo], %[w4]\n\t" \
  "adcx %[zero], %[w5]\n\t" "adox %[zero], %[w5]\n\t" \
  "mov %[w6], 6*8(%[out])\n\t" "mov 6*8(%[u]), %%rdx\n\t" \
  "mulx 56(%[u]), %[lo], %[w6]\n\t" "adox %[lo], %[w5]\n\t" \
  "adcx %[zero], %[w6]\n\t" "adox %[zero], %[w6]\n\t" \
  "mov %[w7], 7*8(%[out])\n\t" "xor %k[w7], %k[w7]\n\t"

__attribute__((always_inline)) inline void triBlock8(Window& win, const limb* u, limb* out) {
  limb w0 = win.w[0], w1 = win.w[1], w2 = win.w[2], w3 = win.w[3], w4 = win.w[4], w5 = win.w[5], w6 = win.w[6],
       w7 = win.w[7], lo, hi;
  __asm__ volatile(VK_TRI_ROWS
                   : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3), [w4] "+r"(w4), [w5] "+r"(w5),
                     [w6] "+r"(w6), [w7] "+r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi)
                   : [u] "r"(u), [out] "r"(out), [zero] "m"(kZeroLimb)
                   : "rdx", "cc", "memory");
  win = Window{{w0, w1, w2, w3, w4, w5, w6, w7}};
}
#undef VK_TRI_ROWS

// The first block of eight reduction rows: chooses u[0..8) so that the eight
// limbs that leave are zero.
__attribute__((always_inline)) inline void redBlock8(Window& win, const limb* m, limb* u, limb rho) {
  limb w0 = win.w[0], w1 = win.w[1], w2 = win.w[2], w3 = win.w[3], w4 = win.w[4], w5 = win.w[5], w6 = win.w[6],
       w7 = win.w[7], lo, hi;
  __asm__ volatile(VK_ROWS(VK_RED_ROW)
                   : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3), [w4] "+r"(w4), [w5] "+r"(w5),
                     [w6] "+r"(w6), [w7] "+r"(w7), [lo] "=&r"(lo), [hi] "=&r"(hi)
                   : [m] "r"(m), [u] "r"(u), [rho] "r"(rho), [zero] "m"(kZeroLimb)
                   : "rdx", "cc", "memory");
  win = Window{{w0, w1, w2, w3, w4, w5, w6, w7}};
}

#undef VK_ADD_MEM
#undef VK_ROWS
#undef VK_RED_ROW
#undef VK_MUL_ROW
#undef VK_ROW_REST
#undef VK_STEP

// The block loops stay rolled: their bodies are long unrolled assembly, and
// the compiler's unrolling of them (the file builds with -funroll-loops for
// the row kernels) grew the code past the decoded-instruction cache, 7-10%
// slower.
#define VK_NO_UNROLL _Pragma("GCC unroll 1")

// Moduli up to this many limbs take the block kernels (8192-bit moduli).
constexpr size_t kBlockMaxLimbs = 128;

bool useBlocks(size_t n) {
  return kHaveAdx && n % 8 == 0 && n >= 8 && n <= kBlockMaxLimbs;
}

// out[0..8) += w + bit + extra for a carry bit and any limb extra; returns
// the carry out (two chains: the bit rides on the first, extra on the second).
inline limb addWindow(limb* out, const Window& win, limb bit, limb extra) {
  limb w0 = win.w[0], w1 = win.w[1], w2 = win.w[2], w3 = win.w[3], w4 = win.w[4], w5 = win.w[5], w6 = win.w[6],
       w7 = win.w[7], c;
  __asm__ volatile(
      "neg %[bit]\n\t"
      "adc 0(%[out]), %[w0]\n\t" "adc 8(%[out]), %[w1]\n\t" "adc 16(%[out]), %[w2]\n\t" "adc 24(%[out]), %[w3]\n\t"
      "adc 32(%[out]), %[w4]\n\t" "adc 40(%[out]), %[w5]\n\t" "adc 48(%[out]), %[w6]\n\t" "adc 56(%[out]), %[w7]\n\t"
      "mov $0, %[c]\n\t"
      "adc $0, %[c]\n\t"
      "add %[extra], %[w0]\n\t" "adc $0, %[w1]\n\t" "adc $0, %[w2]\n\t" "adc $0, %[w3]\n\t"
      "adc $0, %[w4]\n\t" "adc $0, %[w5]\n\t" "adc $0, %[w6]\n\t" "adc $0, %[w7]\n\t"
      "adc $0, %[c]\n\t"
      "mov %[w0], 0(%[out])\n\t" "mov %[w1], 8(%[out])\n\t" "mov %[w2], 16(%[out])\n\t" "mov %[w3], 24(%[out])\n\t"
      "mov %[w4], 32(%[out])\n\t" "mov %[w5], 40(%[out])\n\t" "mov %[w6], 48(%[out])\n\t" "mov %[w7], 56(%[out])\n\t"
      : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3), [w4] "+r"(w4), [w5] "+r"(w5), [w6] "+r"(w6),
        [w7] "+r"(w7), [c] "=&r"(c), [bit] "+r"(bit)
      : [out] "r"(out), [extra] "r"(extra)
      : "cc", "memory");
  return c;
}

// out[0..8) = w + bit (out holds nothing yet; the sum fits).
inline void storeWindow(limb* out, const Window& win, limb bit) {
  limb w0 = win.w[0], w1 = win.w[1], w2 = win.w[2], w3 = win.w[3], w4 = win.w[4], w5 = win.w[5], w6 = win.w[6],
       w7 = win.w[7];
  __asm__ volatile(
      "add %[bit], %[w0]\n\t" "adc $0, %[w1]\n\t" "adc $0, %[w2]\n\t" "adc $0, %[w3]\n\t"
      "adc $0, %[w4]\n\t" "adc $0, %[w5]\n\t" "adc $0, %[w6]\n\t" "adc $0, %[w7]\n\t"
      "mov %[w0], 0(%[out])\n\t" "mov %[w1], 8(%[out])\n\t" "mov %[w2], 16(%[out])\n\t" "mov %[w3], 24(%[out])\n\t"
      "mov %[w4], 32(%[out])\n\t" "mov %[w5], 40(%[out])\n\t" "mov %[w6], 48(%[out])\n\t" "mov %[w7], 56(%[out])\n\t"
      : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3), [w4] "+r"(w4), [w5] "+r"(w5), [w6] "+r"(w6),
        [w7] "+r"(w7)
      : [out] "r"(out), [bit] "r"(bit)
      : "cc", "memory");
}

// r[0..2n) = a * b by groups of eight limbs of b; r must not alias a or b.
// Group g adds its rows into r[g..g+n) (written by the groups before it) and
// stores its top window to r[g+n..g+n+8), which no group has written yet;
// the first group only stores, so r needs no clearing.
void mulBlocks(limb* r, const limb* a, const limb* b, size_t n) {
  VK_NO_UNROLL
  for (size_t g = 0; g < n; g += 8) {
    const limb* u = b + g;
    limb cy = 0;
    Window w{};
    limb* rg = r + g;
    if (g == 0) {
      VK_NO_UNROLL
      for (size_t j = 0; j < n; j += 8) macBlock8<false>(w, a + j, u, rg + j, cy);
    } else {
      VK_NO_UNROLL
      for (size_t j = 0; j < n; j += 8) macBlock8<true>(w, a + j, u, rg + j, cy);
    }
    storeWindow(rg + n, w, cy);
  }
}

// r[0..2n) = 2 r[0..2n) + the squares a[i]^2 at r[2i..2i+2), in one pass: the
// doubling rides on one carry chain (ADCX of a limb with itself), the squares
// on the other (ADOX); n is a multiple of 4. The result fits in 2n limbs.
void doubleAddSquares(limb* r, const limb* a, size_t n) {
  limb lo, hi, t0, t1;
  size_t blocks = n / 4;
  __asm__ volatile(
      "xor %k[t0], %k[t0]\n\t"  // clears CF and OF
      "1:\n\t"
      "mov 0(%[a]), %%rdx\n\t" "mulx %%rdx, %[lo], %[hi]\n\t"
      "mov 0(%[r]), %[t0]\n\t" "mov 8(%[r]), %[t1]\n\t"
      "adcx %[t0], %[t0]\n\t" "adox %[lo], %[t0]\n\t" "adcx %[t1], %[t1]\n\t" "adox %[hi], %[t1]\n\t"
      "mov %[t0], 0(%[r])\n\t" "mov %[t1], 8(%[r])\n\t"
      "mov 8(%[a]), %%rdx\n\t" "mulx %%rdx, %[lo], %[hi]\n\t"
      "mov 16(%[r]), %[t0]\n\t" "mov 24(%[r]), %[t1]\n\t"
      "adcx %[t0], %[t0]\n\t" "adox %[lo], %[t0]\n\t" "adcx %[t1], %[t1]\n\t" "adox %[hi], %[t1]\n\t"
      "mov %[t0], 16(%[r])\n\t" "mov %[t1], 24(%[r])\n\t"
      "mov 16(%[a]), %%rdx\n\t" "mulx %%rdx, %[lo], %[hi]\n\t"
      "mov 32(%[r]), %[t0]\n\t" "mov 40(%[r]), %[t1]\n\t"
      "adcx %[t0], %[t0]\n\t" "adox %[lo], %[t0]\n\t" "adcx %[t1], %[t1]\n\t" "adox %[hi], %[t1]\n\t"
      "mov %[t0], 32(%[r])\n\t" "mov %[t1], 40(%[r])\n\t"
      "mov 24(%[a]), %%rdx\n\t" "mulx %%rdx, %[lo], %[hi]\n\t"
      "mov 48(%[r]), %[t0]\n\t" "mov 56(%[r]), %[t1]\n\t"
      "adcx %[t0], %[t0]\n\t" "adox %[lo], %[t0]\n\t" "adcx %[t1], %[t1]\n\t" "adox %[hi], %[t1]\n\t"
      "mov %[t0], 48(%[r])\n\t" "mov %[t1], 56(%[r])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 64(%[r]), %[r]\n\t"
      "lea -1(%[cnt]), %[cnt]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      : [a] "+r"(a), [r] "+r"(r), [cnt] "+c"(blocks), [lo] "=&r"(lo), [hi] "=&r"(hi), [t0] "=&r"(t0),
        [t1] "=&r"(t1)
      :
      : "rdx", "cc", "memory");
}

// r[0..2n) = a * a: the cross products a[i] * a[j] (i < j) by groups of
// eight rows, each a triangle within the group and then full blocks against
// the limbs above it, written as in mulBlocks (group g covers r[2g..g+n+8));
// then doubled with the squares added in one pass. (Doubling each group's
// final sixteen limbs as soon as they are done measured slower: the carry
// state between the pieces made a chain of its own.)
void sqrBlocks(limb* r, const limb* a, size_t n) {
  VK_NO_UNROLL
  for (size_t g = 0; g < n; g += 8) {
    const limb* u = a + g;
    limb cy = 0;
    limb* rg = r + 2 * g;
    if (g == 0) {
      Window w{};
      triBlock8(w, u, rg);
      VK_NO_UNROLL
      for (size_t j = 8; j < n; j += 8) macBlock8<false>(w, a + j, u, rg + j, cy);
      storeWindow(r + n, w, 0);
    } else {
      Window w{{rg[0], rg[1], rg[2], rg[3], rg[4], rg[5], rg[6], rg[7]}};
      triBlock8(w, u, rg);
      VK_NO_UNROLL
      for (size_t j = 8; g + j < n; j += 8) macBlock8<true>(w, a + g + j, u, rg + j, cy);
      storeWindow(r + g + n, w, cy);
    }
  }
  doubleAddSquares(r, a, n);
}

// r = a - b over n limbs, n a multiple of 8, one borrow chain; returns the
// borrow.
inline limb subBlocks(limb* r, const limb* a, const limb* b, size_t n) {
  limb t0, t1, borrow;
  size_t blocks = n / 8;
  __asm__ volatile(
      "clc\n\t"
      "1:\n\t"
      "mov 0(%[a]), %[t0]\n\t" "mov 8(%[a]), %[t1]\n\t"
      "sbb 0(%[b]), %[t0]\n\t" "sbb 8(%[b]), %[t1]\n\t"
      "mov %[t0], 0(%[r])\n\t" "mov %[t1], 8(%[r])\n\t"
      "mov 16(%[a]), %[t0]\n\t" "mov 24(%[a]), %[t1]\n\t"
      "sbb 16(%[b]), %[t0]\n\t" "sbb 24(%[b]), %[t1]\n\t"
      "mov %[t0], 16(%[r])\n\t" "mov %[t1], 24(%[r])\n\t"
      "mov 32(%[a]), %[t0]\n\t" "mov 40(%[a]), %[t1]\n\t"
      "sbb 32(%[b]), %[t0]\n\t" "sbb 40(%[b]), %[t1]\n\t"
      "mov %[t0], 32(%[r])\n\t" "mov %[t1], 40(%[r])\n\t"
      "mov 48(%[a]), %[t0]\n\t" "mov 56(%[a]), %[t1]\n\t"
      "sbb 48(%[b]), %[t0]\n\t" "sbb 56(%[b]), %[t1]\n\t"
      "mov %[t0], 48(%[r])\n\t" "mov %[t1], 56(%[r])\n\t"
      "lea 64(%[a]), %[a]\n\t"
      "lea 64(%[b]), %[b]\n\t"
      "lea 64(%[r]), %[r]\n\t"
      "lea -1(%[cnt]), %[cnt]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "sbb %[bw], %[bw]\n\t"
      "neg %[bw]\n\t"
      : [a] "+r"(a), [b] "+r"(b), [r] "+r"(r), [cnt] "+c"(blocks), [t0] "=&r"(t0), [t1] "=&r"(t1),
        [bw] "=&r"(borrow)
      :
      : "cc", "memory");
  return borrow;
}

// r = mask ? a : b over n limbs (n a multiple of 4), limb by limb: the
// inputs were just stored a limb at a time, and wider loads of them would
// miss store forwarding.
inline void selectBlocks(limb* r, const limb* a, const limb* b, size_t n, limb mask) {
  limb t0, t1;
  size_t blocks = n / 4;
  __asm__ volatile(
      "1:\n\t"
      "mov 0(%[b]), %[t0]\n\t" "test %[mask], %[mask]\n\t" "cmovnz 0(%[a]), %[t0]\n\t" "mov %[t0], 0(%[r])\n\t"
      "mov 8(%[b]), %[t1]\n\t" "cmovnz 8(%[a]), %[t1]\n\t" "mov %[t1], 8(%[r])\n\t"
      "mov 16(%[b]), %[t0]\n\t" "cmovnz 16(%[a]), %[t0]\n\t" "mov %[t0], 16(%[r])\n\t"
      "mov 24(%[b]), %[t1]\n\t" "cmovnz 24(%[a]), %[t1]\n\t" "mov %[t1], 24(%[r])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[b]), %[b]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "lea -1(%[cnt]), %[cnt]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      : [a] "+r"(a), [b] "+r"(b), [r] "+r"(r), [cnt] "+c"(blocks), [t0] "=&r"(t0), [t1] "=&r"(t1)
      : [mask] "r"(mask)
      : "cc", "memory");
}

// t += U * m for the U that zeroes t[0..n), by groups of eight reduction
// rows (see montReduce); t[n..2n) and the returned carry bit hold t / R.
// Each group's last carry enters the next group's top limbs. Any t below R^2
// may come in: the result is below 2R.
limb reduceRowsBlocks(limb* t, const limb* m, size_t n, limb rho) {
  limb u[8];
  limb carry = 0;
  VK_NO_UNROLL
  for (size_t g = 0; g < n; g += 8) {
    limb* tg = t + g;
    Window w{{tg[0], tg[1], tg[2], tg[3], tg[4], tg[5], tg[6], tg[7]}};
    redBlock8(w, m, u, rho);
    limb cy = 0;
    VK_NO_UNROLL
    for (size_t j = 8; j < n; j += 8) macBlock8<true>(w, m + j, u, tg + j, cy);
    carry = addWindow(tg + n, w, cy, carry);
  }
  secureWipe(u, sizeof u);
  return carry;
}

// r = t / R mod m for t below m R.
void reduceBlocks(limb* r, limb* t, const limb* m, size_t n, limb rho) {
  limb carry = reduceRowsBlocks(t, m, n, rho);
  limb* hi = t + n;
  limb* diff = t;
  limb borrow = subBlocks(diff, hi, m, n);
  limb keepDiff = static_cast<limb>(0) - (carry | (borrow ^ 1));
  selectBlocks(r, diff, hi, n, keepDiff);
}

// r = t / R, less m when it is not below R: below R and congruent, for any t
// below R^2. One masked subtraction instead of a comparison and a select.
void reduceLooseBlocks(limb* r, limb* t, const limb* m, size_t n, limb rho) {
  limb carry = reduceRowsBlocks(t, m, n, rho);
  const limb mask = static_cast<limb>(0) - carry;
  for (size_t i = 0; i < n; ++i) t[i] = m[i] & mask;  // the low half is free now
  subBlocks(r, t + n, t, n);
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

void montReducePortable(limb* r, limb* t, const limb* m, size_t n, limb rho) {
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

void montMulPortable(limb* r, const limb* a, const limb* b, const limb* m, size_t n, limb rho, limb* t) {
  mul(t, a, n, b, n);
  montReducePortable(r, t, m, n, rho);
}

void montSqrPortable(limb* r, const limb* a, const limb* m, size_t n, limb rho, limb* t) {
  sqr(t, a, n);
  montReducePortable(r, t, m, n, rho);
}

bool blockKernels(size_t n) {
  return useBlocks(n);
}

void montReduce(limb* r, limb* t, const limb* m, size_t n, limb rho) {
  if (useBlocks(n))
    reduceBlocks(r, t, m, n, rho);
  else
    montReducePortable(r, t, m, n, rho);
}

void montMul(limb* r, const limb* a, const limb* b, const limb* m, size_t n, limb rho, limb* t) {
  if (useBlocks(n)) {
    mulBlocks(t, a, b, n);
    reduceBlocks(r, t, m, n, rho);
  } else {
    montMulPortable(r, a, b, m, n, rho, t);
  }
}

void montSqr(limb* r, const limb* a, const limb* m, size_t n, limb rho, limb* t) {
  if (useBlocks(n)) {
    sqrBlocks(t, a, n);
    reduceBlocks(r, t, m, n, rho);
  } else {
    montSqrPortable(r, a, m, n, rho, t);
  }
}

void montMulLoose(limb* r, const limb* a, const limb* b, const limb* m, size_t n, limb rho, limb* t) {
  if (useBlocks(n)) {
    mulBlocks(t, a, b, n);
    reduceLooseBlocks(r, t, m, n, rho);
  } else {
    montMulPortable(r, a, b, m, n, rho, t);
  }
}

void montSqrLoose(limb* r, const limb* a, const limb* m, size_t n, limb rho, limb* t, unsigned times) {
  if (times == 0) {
    if (r != a) std::memmove(r, a, n * sizeof(limb));
    return;
  }
  if (useBlocks(n)) {
    sqrBlocks(t, a, n);
    reduceLooseBlocks(r, t, m, n, rho);
    for (unsigned i = 1; i < times; ++i) {
      sqrBlocks(t, r, n);
      reduceLooseBlocks(r, t, m, n, rho);
    }
  } else {
    montSqrPortable(r, a, m, n, rho, t);
    for (unsigned i = 1; i < times; ++i) montSqrPortable(r, r, m, n, rho, t);
  }
}

}  // namespace varnok::mpcore
