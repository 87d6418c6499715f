// The division-step inversion of the curve fields against mp_int's
// inversion: the modulus is a catalogue curve's p or n, or any odd value of
// four limbs from the input; x any value of the limb count (not reduced, zero
// included) and the factor c below m. Checks out = c x^-1 mod m, and 0 for
// x = 0.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_util.h"
#include "pubkey/ec_engine.h"
#include "pubkey/ec_modinv.h"
#include "pubkey/mp_int.h"

namespace {

using varnok::mp_int;

void toMp(const uint64_t* v, int n, mp_int& out) {
  uint8_t be[72];
  for (int i = 0; i < 8 * n; ++i) be[8 * n - 1 - i] = static_cast<uint8_t>(v[i / 8] >> (8 * (i % 8)));
  varnok::mpIntFromUnsignedBytes(out, be, static_cast<uint32_t>(8 * n));
}

void fromMp(const mp_int& a, int n, uint64_t* v) {
  uint8_t be[72] = {};
  varnok::mpIntToFixedBytes(a, static_cast<uint32_t>(8 * n), be);
  for (int i = 0; i < n; ++i) v[i] = 0;
  for (int i = 0; i < 8 * n; ++i) v[i / 8] |= static_cast<uint64_t>(be[8 * n - 1 - i]) << (8 * (i % 8));
}

template <int N>
void check(const mp_int& m, fuzz::Input& in) {
  uint64_t mv[N], x[N] = {}, c[N] = {}, out[N];
  fromMp(m, N, mv);
  for (int i = 0; i < 8 * N; ++i) x[i / 8] |= static_cast<uint64_t>(in.take()) << (8 * (i % 8));
  for (int i = 0; i < 8 * N; ++i) c[i / 8] |= static_cast<uint64_t>(in.take()) << (8 * (i % 8));
  mp_int xm, cm, want;
  toMp(x, N, xm);
  toMp(c, N, cm);
  varnok::mpIntMod(cm, m, cm);
  fromMp(cm, N, c);
  const bool xZero = xm.isZero();
  varnok::mpIntMod(xm, m, xm);
  if (xZero) {
    want = mp_int();
  } else if (xm.isZero()) {
    return;  // a nonzero multiple of m shares m as a factor
  } else if (!varnok::mpIntInvMod(xm, m, want)) {
    return;  // not invertible (an input-chosen modulus)
  } else {
    varnok::mpIntMulMod(want, cm, m, want);
  }
  varnok::ec::DivstepInverse<N> inv;
  inv.init(mv);
  inv.invert(x, c, out);
  uint64_t w[N];
  fromMp(want, N, w);
  if (std::memcmp(w, out, sizeof w) != 0) fuzz::fail("division-step inverse differs from mp_int");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int sel = in.take();
  mp_int m;
  int limbs = 4;
  if (sel >= 128) {
    uint8_t be[32];
    for (uint8_t& b : be) b = in.take();
    be[31] |= 1;
    varnok::mpIntFromUnsignedBytes(m, be, 32);
    if (varnok::mpIntBitCount(m) < 2) return 0;
  } else {
    const int pick = sel % (2 * varnok::ec::curveCount());
    const varnok::ec::CurveInfo& info = varnok::ec::curveInfo(pick / 2);
    varnok::mpIntFromString(m, pick % 2 ? info.n : info.p, 16);
    limbs = static_cast<int>((info.fieldSize + 7) / 8);
    if (varnok::mpIntBitCount(m) > static_cast<uint32_t>(64 * limbs)) return 0;
  }
  switch (limbs) {
    case 3: check<3>(m, in); break;
    case 4: check<4>(m, in); break;
    case 5: check<5>(m, in); break;
    case 6: check<6>(m, in); break;
    case 8: check<8>(m, in); break;
    case 9: check<9>(m, in); break;
    default: break;
  }
  return 0;
}
