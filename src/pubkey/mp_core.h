// Limb-array kernels under mp_int: carries, products, division and the
// Montgomery product. Arrays are least significant limb first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok::mpcore {

using limb = uint64_t;
__extension__ typedef unsigned __int128 u128;

// -1, 0, 1 by value; missing high limbs count as zero.
int compare(const limb* a, size_t na, const limb* b, size_t nb);
// r = a + b over n limbs; returns the carry. r may alias a or b.
limb addN(limb* r, const limb* a, const limb* b, size_t n);
// r = a - b over n limbs; returns the borrow. r may alias a or b.
limb subN(limb* r, const limb* a, const limb* b, size_t n);
// r[0..na+nb) = a * b; r must not alias the inputs.
void mul(limb* r, const limb* a, size_t na, const limb* b, size_t nb);
// r[0..2n) = a * a; r must not alias a.
void sqr(limb* r, const limb* a, size_t n);
// a[0..n) * d added into r[0..n); returns the carry limb.
limb mulAddDigit(limb* r, const limb* a, size_t n, limb d);
// Knuth's algorithm D. q gets na - nb + 1 limbs, r gets nb limbs; nb >= 1,
// b[nb-1] != 0, na >= nb. Either output may be null.
void divMod(const limb* a, size_t na, const limb* b, size_t nb, limb* q, limb* r);
// Remainder of a by a single limb d != 0.
limb modDigit(const limb* a, size_t n, limb d);

// -1/m0 mod 2^64 for an odd m0.
limb montRho(limb m0);
// r = a * b / R mod m over n limbs, a, b < m; r may alias a or b. The final
// subtraction is made with a mask (no branch on the values). t is scratch
// of 2n + 2 limbs.
void montMul(limb* r, const limb* a, const limb* b, const limb* m, size_t n, limb rho, limb* t);
// r = a * a / R mod m; t as above.
void montSqr(limb* r, const limb* a, const limb* m, size_t n, limb rho, limb* t);
// r = t / R mod m for t of 2n limbs (t[2n], t[2n+1] scratch, clobbered).
void montReduce(limb* r, limb* t, const limb* m, size_t n, limb rho);

// Loose forms for chains of products (an exponentiation): a and b below R,
// the result below R and congruent to a * b / R mod m but not always below m
// (it skips the comparison with m; a final montReduce of the chain's result
// makes it exact). Where the block kernels do not apply they give the exact
// result, and then a and b must be below m as above. montSqrLoose squares
// `times` times in a row (times = 0 copies a).
void montMulLoose(limb* r, const limb* a, const limb* b, const limb* m, size_t n, limb rho, limb* t);
void montSqrLoose(limb* r, const limb* a, const limb* m, size_t n, limb rho, limb* t, unsigned times);

// With MULX and ADX, moduli of a multiple of eight limbs (up to 128) run on
// kernels that keep eight limbs of the sum in registers; the row-by-row
// kernels below serve the others and stand as the reference in tests.
bool blockKernels(size_t n);
void montMulPortable(limb* r, const limb* a, const limb* b, const limb* m, size_t n, limb rho, limb* t);
void montSqrPortable(limb* r, const limb* a, const limb* m, size_t n, limb rho, limb* t);
void montReducePortable(limb* r, limb* t, const limb* m, size_t n, limb rho);

// Constant-time select: r = mask ? a : b over n limbs (mask is all ones or zero).
inline void select(limb* r, const limb* a, const limb* b, size_t n, limb mask) {
  for (size_t i = 0; i < n; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

}  // namespace varnok::mpcore
