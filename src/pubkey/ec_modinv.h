// Constant-time inversion modulo an odd m below 2^(64N) by division steps
// (the Bernstein-Yang gcd): f = m and g = x shrink by a fixed number of
// branch-free steps, 62 at a time on the low words only, and each batch's
// 2x2 transition matrix is then applied to the full f, g and to the
// coefficients d, e that track f = d x c^-1, g = e x c^-1 (mod m). The step
// count is the proven bound for 64N-bit inputs, so the time depends on N
// alone. Values are held as signed 62-bit limbs (the top limb signed).
#pragma once

#include <cstdint>

namespace varnok {
namespace ec {

template <int N>
class DivstepInverse {
 public:
  static constexpr int kLimbs = 64 * N / 62 + 1;
  // Steps for f^2 + 4 g^2 <= 5 * 2^(2 d), d = 64N: (49 d + 57) / 17 from
  // d = 46 up, rounded up to whole batches.
  static constexpr int kSteps = (49 * 64 * N + 57 + 16) / 17;
  static constexpr int kBatches = (kSteps + 61) / 62;

  // m odd; m and the limbs are least significant first.
  void init(const uint64_t* m) {
    toSigned(m, m_m);
    uint64_t inv = 1;  // m^-1 mod 2^64 by Newton steps
    for (int i = 0; i < 6; ++i) inv *= 2 - m[0] * inv;
    m_minv = inv & kMask;
  }

  // out = c x^-1 mod m for x below 2^(64N) and prime to m, c below m;
  // out = 0 for x = 0. For any other x (a nonzero multiple of m, or one that
  // shares a factor with m) the value is meaningless.
  void invert(const uint64_t* x, const uint64_t* c, uint64_t* out) const {
    int64_t f[kLimbs], g[kLimbs], d[kLimbs], e[kLimbs];
    for (int i = 0; i < kLimbs; ++i) {
      f[i] = m_m[i];
      d[i] = 0;
    }
    toSigned(x, g);
    toSigned(c, e);
    int64_t delta = 1;
    for (int b = 0; b < kBatches; ++b) {
      Matrix t;
      delta = steps62(delta, static_cast<uint64_t>(f[0]), static_cast<uint64_t>(g[0]), t);
      applyFg(t, f, g);
      applyDe(t, d, e);
    }
    // g is zero and f is +-1: the result is d times the sign of f.
    const int64_t neg = f[kLimbs - 1] >> 63;
    negateMod(d, neg);
    fromSigned(d, out);
  }

 private:
  static constexpr int64_t kMask = (int64_t{1} << 62) - 1;
  using i128 = __int128;

  struct Matrix {
    int64_t u, v, q, r;
  };

  // 62 division steps on the low words of f and g (f odd). With the scaled
  // matrix, f_62 = (u f + v g) / 2^62 and g_62 = (q f + r g) / 2^62.
  // Kept out of line: inlined whole into its callers, the unrolled steps
  // crowd the register allocation of the point code around them.
  __attribute__((noinline)) static int64_t steps62(int64_t delta, uint64_t f, uint64_t g, Matrix& t) {
    uint64_t u = 1, v = 0, q = 0, r = 1;
    int64_t eta = -delta;  // its sign bit is the test delta > 0
    // Unrolled whole: faster than the partial unrolling the compiler picks.
#pragma GCC unroll 62
    for (int i = 0; i < 62; ++i) {
      // With delta > 0 the odd g takes f away, g - f, and f becomes the old
      // g (f + (g - f)); otherwise an odd g adds f. Then g halves, which the
      // f row's doubling stands for in the scaled matrix.
      const uint64_t pos = static_cast<uint64_t>(eta >> 63);
      const uint64_t odd = 0 - (g & 1);
      const uint64_t x = (f ^ pos) - pos, y = (u ^ pos) - pos, z = (v ^ pos) - pos;
      g += x & odd;
      q += y & odd;
      r += z & odd;
      const uint64_t swap = pos & odd;
      eta = (eta ^ static_cast<int64_t>(swap)) - 1 - static_cast<int64_t>(swap);
      f += g & swap;
      u += q & swap;
      v += r & swap;
      g >>= 1;
      u <<= 1;
      v <<= 1;
    }
    delta = -eta;
    t.u = static_cast<int64_t>(u);
    t.v = static_cast<int64_t>(v);
    t.q = static_cast<int64_t>(q);
    t.r = static_cast<int64_t>(r);
    return delta;
  }

  // (f, g) = (u f + v g, q f + r g) / 2^62, exact.
  static void applyFg(const Matrix& t, int64_t* f, int64_t* g) {
    i128 cf = (i128)t.u * f[0] + (i128)t.v * g[0];
    i128 cg = (i128)t.q * f[0] + (i128)t.r * g[0];
    cf >>= 62;
    cg >>= 62;
    for (int i = 1; i < kLimbs; ++i) {
      cf += (i128)t.u * f[i] + (i128)t.v * g[i];
      cg += (i128)t.q * f[i] + (i128)t.r * g[i];
      f[i - 1] = static_cast<int64_t>(cf) & kMask;
      g[i - 1] = static_cast<int64_t>(cg) & kMask;
      cf >>= 62;
      cg >>= 62;
    }
    f[kLimbs - 1] = static_cast<int64_t>(cf);
    g[kLimbs - 1] = static_cast<int64_t>(cg);
  }

  // (d, e) = (u d + v e, q d + r e) / 2^62 mod m, with d and e in [0, m)
  // before and after: the multiple of m that clears the low 62 bits is added
  // (the sum stays in (-2^62 m, 2^63 m)), and the quotient, in (-m, 2m), is
  // brought back into [0, m) by masked additions.
  void applyDe(const Matrix& t, int64_t* d, int64_t* e) const {
    i128 cd = (i128)t.u * d[0] + (i128)t.v * e[0];
    i128 ce = (i128)t.q * d[0] + (i128)t.r * e[0];
    const int64_t md = static_cast<int64_t>((0 - static_cast<uint64_t>(cd) * static_cast<uint64_t>(m_minv)) &
                                            static_cast<uint64_t>(kMask));
    const int64_t me = static_cast<int64_t>((0 - static_cast<uint64_t>(ce) * static_cast<uint64_t>(m_minv)) &
                                            static_cast<uint64_t>(kMask));
    cd += (i128)md * m_m[0];
    ce += (i128)me * m_m[0];
    cd >>= 62;
    ce >>= 62;
    for (int i = 1; i < kLimbs; ++i) {
      cd += (i128)t.u * d[i] + (i128)t.v * e[i] + (i128)md * m_m[i];
      ce += (i128)t.q * d[i] + (i128)t.r * e[i] + (i128)me * m_m[i];
      d[i - 1] = static_cast<int64_t>(cd) & kMask;
      e[i - 1] = static_cast<int64_t>(ce) & kMask;
      cd >>= 62;
      ce >>= 62;
    }
    d[kLimbs - 1] = static_cast<int64_t>(cd);
    e[kLimbs - 1] = static_cast<int64_t>(ce);
    normalize(d);
    normalize(e);
  }

  // a += m & mask, carries propagated (limbs back in [0, 2^62), top signed).
  void addMasked(int64_t* a, int64_t mask) const {
    int64_t c = 0;
    for (int i = 0; i < kLimbs - 1; ++i) {
      c += a[i] + (m_m[i] & mask);
      a[i] = c & kMask;
      c >>= 62;
    }
    a[kLimbs - 1] += c + (m_m[kLimbs - 1] & mask);
  }

  // a in (-m, 2m) to [0, m).
  void normalize(int64_t* a) const {
    addMasked(a, a[kLimbs - 1] >> 63);
    int64_t w[kLimbs];
    int64_t c = 0;
    for (int i = 0; i < kLimbs - 1; ++i) {
      c += a[i] - m_m[i];
      w[i] = c & kMask;
      c >>= 62;
    }
    w[kLimbs - 1] = a[kLimbs - 1] - m_m[kLimbs - 1] + c;
    const int64_t keep = w[kLimbs - 1] >> 63;  // a - m negative: keep a
    for (int i = 0; i < kLimbs; ++i) a[i] = (a[i] & keep) | (w[i] & ~keep);
  }

  // a = m - a when mask is all ones and a is not zero (a in [0, m)).
  void negateMod(int64_t* a, int64_t mask) const {
    int64_t nz = 0;
    for (int i = 0; i < kLimbs; ++i) nz |= a[i];
    mask &= (nz | (0 - nz)) >> 63;
    int64_t c = 0;
    for (int i = 0; i < kLimbs; ++i) {
      const int64_t x = (a[i] ^ mask) - mask;  // -a, limb by limb
      c += x;
      a[i] = i + 1 < kLimbs ? (c & kMask) : c;
      c >>= 62;
    }
    addMasked(a, mask);
  }

  static void toSigned(const uint64_t* x, int64_t* out) {
    for (int i = 0; i < kLimbs; ++i) {
      const int bit = 62 * i, w = bit >> 6, s = bit & 63;
      uint64_t v = w < N ? x[w] >> s : 0;
      if (s > 2 && w + 1 < N) v |= x[w + 1] << (64 - s);
      out[i] = static_cast<int64_t>(v) & kMask;
    }
  }

  static void fromSigned(const int64_t* a, uint64_t* out) {
    for (int w = 0; w < N; ++w) out[w] = 0;
    for (int i = 0; i < kLimbs; ++i) {
      const int bit = 62 * i, w = bit >> 6, s = bit & 63;
      const uint64_t v = static_cast<uint64_t>(a[i]);
      if (w < N) out[w] |= v << s;
      if (s > 2 && w + 1 < N) out[w + 1] |= v >> (64 - s);
    }
  }

  int64_t m_m[kLimbs] = {};
  int64_t m_minv = 0;
};

}  // namespace ec
}  // namespace varnok
