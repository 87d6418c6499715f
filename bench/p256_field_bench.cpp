// The P-256 field and scalar-field operations one by one, and the point
// formulas built on them: nanoseconds of thread CPU time per operation, the
// best of many rounds (the machine is shared, so the best round is the one
// least disturbed). The curve engine is compiled into this program so that
// its internal operations can be called directly.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "core/str_utils.h"
#include "pubkey/ec_engine.h"
#include "quick_flag.h"

// The engine's own copy; its entry point renamed so that it does not clash
// with the library's, its private members opened to the timings.
#define curveOps benchCurveOps
#define private public
#include "pubkey/ec_engine.cpp"
#undef private
#undef curveOps

using namespace varnok;
using namespace varnok::ec;

namespace {

double cpuNow() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Nanoseconds per call of op (which runs `per` operations), best of rounds.
double bestNs(const std::function<void()>& op, int per, int rounds) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = cpuNow();
    op();
    const double t = (cpuNow() - t0) / per * 1e9;
    if (t < best) best = t;
  }
  return best;
}

volatile uint64_t g_sink;

template <int N>
void sink(const Fe<N>& a) {
  g_sink = g_sink + a.v[0];
}

// The exponentiation inverses, where the engine still has them.
template <class M>
void fermatRows(const M& fp, const M& fn, Fe<4>& v, int rounds) {
  if constexpr (requires { fp.invFermat(v); }) {
    constexpr int kInv = 50;
    std::printf("%-34s %9.1f ns\n", "inverse mod p, Fermat", bestNs([&] {
                  for (int i = 0; i < kInv; ++i) v = fp.invFermat(v);
                }, kInv, rounds));
    std::printf("%-34s %9.1f ns\n", "inverse mod n, Fermat", bestNs([&] {
                  for (int i = 0; i < kInv; ++i) v = fn.invFermat(v);
                }, kInv, rounds));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchutil::takeQuickFlag(argc, argv);
  const int rounds = benchutil::g_quick ? 5 : 30;
  const CurveN<4> c(curveInfo(curveByName("secp256r1")));
  const Mod<4>& fp = c.m_p;
  const Mod<4>& fn = c.m_n;
  Fe<4> x = c.m_g.x, y = c.m_g.y;
  constexpr int kChain = 2000;
  auto row = [](const char* name, double ns) { std::printf("%-34s %9.1f ns\n", name, ns); };

  row("field mul (dependent chain)", bestNs([&] {
        for (int i = 0; i < kChain; ++i) x = fp.mul(x, y);
      }, kChain, rounds));
  row("field sqr (dependent chain)", bestNs([&] {
        for (int i = 0; i < kChain; ++i) x = fp.sqr(x);
      }, kChain, rounds));
  Fe<4> a1 = x, a2 = y, a3 = c.m_b, a4 = c.m_g.x;
  row("field mul (4 chains, per mul)", bestNs([&] {
        for (int i = 0; i < kChain; ++i) {
          a1 = fp.mul(a1, y);
          a2 = fp.mul(a2, y);
          a3 = fp.mul(a3, y);
          a4 = fp.mul(a4, y);
        }
      }, 4 * kChain, rounds));
  sink(a1), sink(a2), sink(a3), sink(a4);
  row("scalar-field mul mod n (chain)", bestNs([&] {
        for (int i = 0; i < kChain; ++i) x = fn.mul(x, y);
      }, kChain, rounds));
  sink(x);

  constexpr int kInv = 50;
  Fe<4> v = c.m_g.x;
  row("inverse mod p", bestNs([&] {
        for (int i = 0; i < kInv; ++i) v = fp.inv(v);
      }, kInv, rounds));
  row("inverse mod n", bestNs([&] {
        for (int i = 0; i < kInv; ++i) v = fn.inv(v);
      }, kInv, rounds));
  fermatRows(fp, fn, v, rounds);
  sink(v);

  constexpr int kPt = 500;
  Pt<4> p = c.m_g, q = c.dbl(c.m_g);
  row("point double, complete", bestNs([&] {
        for (int i = 0; i < kPt; ++i) p = c.dblMinus3(p);
      }, kPt, rounds));
  row("point add, complete", bestNs([&] {
        for (int i = 0; i < kPt; ++i) p = c.addMinus3(p, q);
      }, kPt, rounds));
  row("4 doublings, Jacobian (per dbl)", bestNs([&] {
        for (int i = 0; i < kPt; ++i) p = c.dbl4Jacobian(p);
      }, 4 * kPt, rounds));
  using Jac = CurveN<4>::Jac;
  Jac j{p.x, p.y, p.z}, g{c.m_g.x, c.m_g.y, fp.one};
  row("Jacobian double", bestNs([&] {
        for (int i = 0; i < kPt; ++i) j = c.jacDbl(j);
      }, kPt, rounds));
  row("Jacobian add, affine q", bestNs([&] {
        for (int i = 0; i < kPt; ++i) j = c.jacAdd(j, g, true);
      }, kPt, rounds));
  row("Jacobian add", bestNs([&] {
        for (int i = 0; i < kPt; ++i) j = c.jacAdd(j, Jac{q.x, q.y, q.z}, false);
      }, kPt, rounds));
  sink(p.x), sink(j.x);

  uint8_t d[32], digest[32], r[32], s[32], xy[64];
  for (int i = 0; i < 32; ++i) {
    d[i] = static_cast<uint8_t>(i * 13 + 5);
    digest[i] = static_cast<uint8_t>(i);
  }
  c.mulBase(d, xy);
  uint8_t nonce[32];
  memcpy(nonce, d, 32);
  nonce[5] ^= 0x5a;
  constexpr int kOp = 20;
  row("k G (comb), affine out", bestNs([&] {
        for (int i = 0; i < kOp; ++i) c.mulBase(d, xy);
      }, kOp, rounds));
  row("ECDSA sign, given nonce", bestNs([&] {
        for (int i = 0; i < kOp; ++i) c.signWithNonce(d, digest, 32, nonce, false, r, s);
      }, kOp, rounds));
  row("ECDSA verify", bestNs([&] {
        for (int i = 0; i < kOp; ++i) c.verify(xy, digest, 32, r, s);
      }, kOp, rounds));
  uint8_t out[64];
  row("k P (ECDH), affine out", bestNs([&] {
        for (int i = 0; i < kOp; ++i) c.mul(xy, d, out);
      }, kOp, rounds));
  return 0;
}
