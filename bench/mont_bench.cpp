// The Montgomery kernels under RSA, one CRT half at a time (1024-bit and
// 2048-bit moduli): square, product, reduction and a full exponentiation with
// an exponent as long as the modulus, beside libcrypto's Montgomery product
// and constant-time exponentiation on the same numbers. Each side runs
// alternately; the figure is per-thread CPU time per call, best of the rounds
// (the machine is shared, so the best round is the one least disturbed), and
// the ratio theirs / ours (above 1: ours is faster).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "quick_flag.h"

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "pubkey/mp_core.h"
#include "pubkey/mp_int.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"

#if VARNOK_HAVE_OPENSSL
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#endif

using namespace varnok;
using mpcore::limb;

namespace {

double cpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Nanoseconds per call of fn over `calls` calls.
double perCall(const std::function<void()>& fn, int calls) {
  // The loop and the std::function call are part of the figure for both sides alike; many calls
  // per reading keep the cost of the clock itself small.
  double t0 = cpuNow();
  for (int i = 0; i < calls; ++i) fn();
  return (cpuNow() - t0) / calls * 1e9;
}

// An empty theirs leaves out the libcrypto column. The two sides take turns within each round, so
// a busy spell on the machine tends to touch both, and the ratio compares the best round of each.
void row(const char* name, const std::function<void()>& ours, const std::function<void()>& theirs, int calls) {
  int rounds = benchutil::g_quick ? 5 : 25;
  double bo = 1e30, bt = 1e30;
  for (int r = 0; r < rounds; ++r) {
    bo = std::min(bo, perCall(ours, calls));
    if (theirs) bt = std::min(bt, perCall(theirs, calls));
  }
  if (theirs)
    std::printf("%-34s ours %9.1f ns  libcrypto %9.1f ns  ratio %.3f\n", name, bo, bt, bt / bo);
  else
    std::printf("%-34s ours %9.1f ns\n", name, bo);
  // Flushed so that a finished row shows at once even when the output goes to a pipe.
  std::fflush(stdout);
}

// Reducing just the top limb is enough: the result's top limb is below that of m, so the whole
// number is below m whatever the lower limbs hold. The top limb of m must not be zero, or the
// remainder is undefined.
std::vector<limb> randomBelow(std::mt19937_64& rng, const std::vector<limb>& m) {
  std::vector<limb> v(m.size());
  for (auto& x : v) x = rng();
  v.back() %= m.back();
  return v;
}

void benchSize(size_t n) {
  // The seed depends on the size alone, so each run times the same numbers.
  std::mt19937_64 rng(1000 + n);
  std::vector<limb> m(n);
  for (auto& x : m) x = rng();
  // Montgomery arithmetic needs an odd modulus, and this must come before montRho reads m[0]. The
  // top bit set next gives the modulus its full length and keeps randomBelow from dividing by
  // zero.
  m[0] |= 1;
  m[n - 1] |= static_cast<limb>(1) << 63;
  const limb rho = mpcore::montRho(m[0]);
  std::vector<limb> a = randomBelow(rng, m), b = randomBelow(rng, m), x = randomBelow(rng, m);
  x.back() |= static_cast<limb>(1) << 62;  // a full-length exponent
  std::vector<limb> r(n), t(2 * n + 2), big(2 * n + 2);
  // The upper half is a, which is below m, so big is below m times 2^(64n), the range a Montgomery
  // reduction accepts. For n = 16, limbs 0 to 15 are random, 16 to 31 come from a, and the last
  // two stay zero.
  for (size_t i = 0; i < 2 * n; ++i) big[i] = i < n ? rng() : a[i - n];
  const int bits = static_cast<int>(64 * n);
  char name[64];

  std::function<void()> tSqr, tMul, tRed, tExp;
#if VARNOK_HAVE_OPENSSL
  BN_CTX* ctx = BN_CTX_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  // Turns limbs, least significant first, into the big-endian bytes BN_bin2bn reads. With two
  // limbs, the low byte of v[0] lands in be[15] and the high byte of v[1] in be[0]. The caller
  // owns the result.
  auto bnOf = [](const std::vector<limb>& v) {
    std::vector<unsigned char> be(v.size() * 8);
    for (size_t i = 0; i < v.size(); ++i)
      for (int k = 0; k < 8; ++k) be[be.size() - 1 - (8 * i + k)] = static_cast<unsigned char>(v[i] >> (8 * k));
    return BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr);
  };
  BIGNUM *bm = bnOf(m), *ba = bnOf(a), *bb = bnOf(b), *bx = bnOf(x), *br = BN_new(), *bbig = bnOf(big);
  BN_MONT_CTX_set(mont, bm, ctx);
  BN_set_flags(bx, BN_FLG_CONSTTIME);
  // A separate copy, because the square and product rows overwrite it while the exponentiation
  // still needs ba.
  BIGNUM* acc = BN_dup(ba);
  // These functions copy the pointers, not the numbers, so the BIGNUMs and contexts must live
  // until the last row has run. Each result is the next call's input, as with accO on our side, so
  // the calls form a dependent chain.
  tSqr = [=] { BN_mod_mul_montgomery(acc, acc, acc, mont, ctx); };
  tMul = [=] { BN_mod_mul_montgomery(acc, acc, bb, mont, ctx); };
  tRed = [=] { BN_from_montgomery(br, bbig, mont, ctx); };
  tExp = [=] { BN_mod_exp_mont_consttime(br, ba, bx, bm, ctx, mont); };
#endif
  std::vector<limb> accO = a;
  std::snprintf(name, sizeof name, "%d-bit Montgomery square", bits);
  row(name, [&] { mpcore::montSqr(accO.data(), accO.data(), m.data(), n, rho, t.data()); }, tSqr, 2000);
  std::snprintf(name, sizeof name, "%d-bit Montgomery product", bits);
  row(name, [&] { mpcore::montMul(accO.data(), accO.data(), b.data(), m.data(), n, rho, t.data()); }, tMul, 2000);
  std::snprintf(name, sizeof name, "%d-bit Montgomery reduction", bits);
  row(name, [&] {
    // Refilled before each call so that each reduction starts from the same 2n limbs, whatever is
    // left in t; the copy is inside the timing.
    std::memcpy(t.data(), big.data(), 2 * n * sizeof(limb));
    mpcore::montReduce(r.data(), t.data(), m.data(), n, rho);
  }, tRed, 2000);

  mp_int mi, gi, xi, yi;
  auto toInt = [](const std::vector<limb>& v, mp_int& out) {
    out.limbs().assign(v.begin(), v.end());
    out.clamp();
  };
  toInt(m, mi);
  toInt(a, gi);
  toInt(x, xi);
  mp_mont mm;
  // Set up once outside the timing, just as libcrypto is handed its ready-made mont.
  mm.init(mi);
  std::snprintf(name, sizeof name, "%d-bit modexp (%d-bit exponent)", bits, bits);
  row(name, [&] { mm.exptMod(gi, xi, yi); }, tExp, bits > 1024 ? 3 : 10);
#if VARNOK_HAVE_OPENSSL
  // Freed only now, since tSqr, tMul, tRed and tExp hold these pointers.
  BN_free(acc);
  BN_free(bm);
  BN_free(ba);
  BN_free(bb);
  BN_free(bx);
  BN_free(br);
  BN_free(bbig);
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
#endif
}

// A whole RSA signature (PKCS#1 v1.5, SHA-256 digest) on one key, both sides.
void benchSign(int bits) {
  LogNull log;
  rsa_key key;
  unsigned char hash[32];
  for (int i = 0; i < 32; ++i) hash[i] = static_cast<unsigned char>(3 * i + 1);
  std::function<void()> theirs;
#if VARNOK_HAVE_OPENSSL
  EVP_PKEY* k = EVP_RSA_gen(bits);
  unsigned char* der = nullptr;
  // With der null, libcrypto allocates the buffer itself, hence the OPENSSL_free below. Passing
  // the key over as DER lets both sides sign with the same one.
  int len = i2d_PrivateKey(k, &der);
  key.loadRsaDer(der, static_cast<uint32_t>(len), log);
  OPENSSL_free(der);
  // hash is held by reference, which is valid because the function runs only within benchSign. The
  // context is built anew in each call, so its set-up counts in libcrypto's time.
  theirs = [k, bits, &hash] {
    std::vector<unsigned char> sig(bits / 8);
    size_t sl = sig.size();
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(k, nullptr);
    EVP_PKEY_sign_init(c);
    EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(c, EVP_sha256());
    EVP_PKEY_sign(c, sig.data(), &sl, hash, 32);
    EVP_PKEY_CTX_free(c);
  };
#else
  Rsa2::makeKey(bits / 8, 65537, key, log);
#endif
  char name[64];
  std::snprintf(name, sizeof name, "RSA-%d sign", bits);
  row(name, [&] {
    DataBuffer s;
    Rsa2::padAndSignHash(hash, 32, 1, 7, -1, key, 1, true, s, log);
  }, theirs, bits > 2048 ? 2 : 10);
}

}  // namespace

int main(int argc, char** argv) {
  benchutil::takeQuickFlag(argc, argv);
  std::printf("Montgomery kernels (%s)\n", mpcore::blockKernels(16) ? "MULX/ADX blocks" : "rows");
  // Sizes are in 64-bit limbs: 16 and 32 give moduli of 1024 and 2048 bits, the CRT halves of the
  // 2048-bit and 4096-bit keys signed with below.
  benchSize(16);
  benchSize(32);
  benchSign(2048);
  benchSign(4096);
  return 0;
}
