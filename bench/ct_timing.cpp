// Timing check of the kernels that handle secrets: each runs many times on
// two classes of secret inputs (one fixed value, fresh random values),
// interleaved at random; the cycle counts of the two classes, cut at a few
// percentiles, are compared with Welch's t statistic. |t| above 4.5 points to
// a difference that depends on the secret; below it none was found at this
// sample size. Machine load widens the spread but shifts neither class.
//
//   ct_timing [samples]
#include <x86intrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "crypto/aes.h"
#include "crypto/chacha20.h"
#include "crypto/cpu_ext.h"
#include "crypto/gcm.h"
#include "crypto/poly1305.h"
#include "crypto/sha3.h"
#include "pubkey/curve25519.h"
#include "pubkey/ec_engine.h"
#include "pubkey/ec_modinv.h"
#include "pubkey/mp_int.h"
#include "pubkey/p256.h"
#include "pubkey/p256_field.h"

using namespace varnok;

namespace {

struct Stats {
  double n = 0, mean = 0, m2 = 0;
  void add(double x) {
    n += 1;
    const double d = x - mean;
    mean += d / n;
    m2 += d * (x - mean);
  }
  double var() const { return n > 1 ? m2 / (n - 1) : 0; }
};

double welch(const Stats& a, const Stats& b) {
  const double se = std::sqrt(a.var() / a.n + b.var() / b.n);
  return se > 0 ? (a.mean - b.mean) / se : 0;
}

// run(secret) is the timed call; the secret is the fixed one or a fresh
// random one, chosen at random each time. Prints the largest |t| over the cuts.
void check(const char* name, size_t secretLen, int samples,
           const std::function<void(const uint8_t*)>& run) {
  std::mt19937_64 rng(46);
  // Every input is made before the timing starts, so that the two classes
  // differ in nothing but the secret's bytes.
  std::vector<uint8_t> fixed(secretLen), inputs(secretLen * samples);
  std::vector<int> classes(samples);
  for (auto& b : fixed) b = static_cast<uint8_t>(rng());
  for (int i = 0; i < samples; ++i) {
    classes[i] = static_cast<int>(rng() & 1);
    uint8_t* in = &inputs[secretLen * i];
    for (size_t j = 0; j < secretLen; ++j) {
      in[j] = classes[i] == 0 ? fixed[j] : static_cast<uint8_t>(rng());
    }
  }
  std::vector<double> t[2];
  for (int i = 0; i < samples; ++i) {
    const uint64_t t0 = __rdtsc();
    run(&inputs[secretLen * i]);
    const uint64_t t1 = __rdtsc();
    t[classes[i]].push_back(static_cast<double>(t1 - t0));
  }
  std::vector<double> all(t[0]);
  all.insert(all.end(), t[1].begin(), t[1].end());
  std::sort(all.begin(), all.end());
  double worst = 0;
  for (double pct : {0.5, 0.75, 0.9, 0.99}) {
    const double cut = all[static_cast<size_t>(pct * (all.size() - 1))];
    Stats s[2];
    for (int c = 0; c < 2; ++c) {
      for (double x : t[c]) {
        if (x <= cut) s[c].add(x);
      }
    }
    worst = std::max(worst, std::fabs(welch(s[0], s[1])));
  }
  std::printf("%-34s |t| = %6.2f  %s\n", name, worst,
              worst < 4.5 ? "no secret-dependent difference found" : "DIFFERENCE");
}

// The P-256 field and scalar-field kernels on a secret operand: the
// division-step inversion modulo p and n, the field product and square, and
// ECDSA signing with the nonce as the secret.
void checkP256Field(int samples) {
  const uint64_t p[4] = {~0ULL, 0xffffffffULL, 0, 0xffffffff00000001ULL};
  const uint64_t n[4] = {0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, ~0ULL, 0xffffffff00000000ULL};
  const uint64_t one[4] = {1, 0, 0, 0}, b[4] = {0x1234, 0x5678, 0x9abc, 0x7def};
  auto words = [](const uint8_t* s, uint64_t w[4]) {
    std::memcpy(w, s, 32);
    w[3] &= 0x7fffffffffffffffULL;  // below p and n
  };
  for (const uint64_t* m : {p, n}) {
    ec::DivstepInverse<4> inv;
    inv.init(m);
    check(m == p ? "P-256 inverse mod p, division steps" : "P-256 inverse mod n, division steps", 32, samples,
          [&](const uint8_t* s) {
            uint64_t x[4], r[4];
            words(s, x);
            inv.invert(x, one, r);
            __asm__ volatile("" : : "r"(r) : "memory");
          });
  }
  check("P-256 field product and square", 32, samples, [&](const uint8_t* s) {
    uint64_t x[4], t[5];
    words(s, x);
    for (int i = 0; i < 16; ++i) {
      ec::p256f::mul(t, x, b);
      ec::p256f::sqr(t, t);
      std::memcpy(x, t, 32);
      x[3] &= 0x7fffffffffffffffULL;
    }
    __asm__ volatile("" : : "r"(x) : "memory");
  });
  const ec::CurveOps* ops = ec::curveOps(ec::curveByName("secp256r1"));
  uint8_t d[32], digest[32], r[32], sig[32];
  for (int i = 0; i < 32; ++i) {
    d[i] = static_cast<uint8_t>(i * 11 + 3);
    digest[i] = static_cast<uint8_t>(i * 5);
  }
  d[0] &= 0x7f;
  check("ECDSA P-256 sign, secret nonce", 32, samples / 4, [&](const uint8_t* s) {
    uint8_t k[32];
    std::memcpy(k, s, 32);
    k[0] &= 0x7f;
    k[31] |= 1;
    ops->signWithNonce(d, digest, 32, k, false, r, sig);
  });
}

// The one-pass ChaCha20-Poly1305 step over 4 KiB: the cipher key and the
// one-time Poly1305 key are the secret.
void checkOnePassAead(int samples) {
  if (!(cpu::hasAvx2() && cpu::hasBmi2())) return;
  std::vector<uint8_t> text(4096, 0x5a), ct(4096);
  const uint8_t nonce[12] = {1, 2, 3};
  uint8_t tag[16];
  check("ChaCha20-Poly1305 4 KiB, one pass (AVX2 + MULX)", 32, samples, [&](const uint8_t* s) {
    ChaCha20 c;
    c.setKey(s, 32);
    c.setNonce(nonce, 1);
    _vnPoly1305 p;
    p.init(s);
    c.cryptAndMac(text.data(), ct.data(), text.size(), p, true);
    p.final(tag);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 20000;
  uint8_t u[32], out[32];
  for (int i = 0; i < 32; ++i) u[i] = static_cast<uint8_t>(i * 29 + 5);
  auto clamped = [](const uint8_t* s, uint8_t k[32]) {
    std::memcpy(k, s, 32);
    k[0] &= 248;
    k[31] = static_cast<uint8_t>((k[31] & 63) | 64);
  };
  check("X25519, five-limb ladder", 32, samples, [&](const uint8_t* s) {
    uint8_t k[32];
    clamped(s, k);
    x25519_detail::scalarMultPortable(out, u, k);
  });
  if (cpu::hasBmi2() && cpu::hasAdx()) {
    check("X25519, four-limb MULX/ADX ladder", 32, samples, [&](const uint8_t* s) {
      uint8_t k[32];
      clamped(s, k);
      x25519_detail::scalarMultAdx(out, u, k);
    });
  }
  std::vector<uint8_t> text(1024, 0x5a), ct(1024);
  for (bool ext : {false, true}) {
    if (ext && !(cpu::hasAesNi() && cpu::hasPclmul())) continue;
    check(ext ? "AES-128-GCM 1 KiB, AES-NI/PCLMULQDQ" : "AES-128-GCM 1 KiB, portable", 16, samples,
          [&](const uint8_t* s) {
            AesKey key;
            key.setKey(s, 16, ext);
            GcmCore g;
            g.startAes(key, u, 12, ext);
            g.encrypt(text.data(), ct.data(), text.size());
            g.finish(out);
          });
  }
  for (bool ext : {false, true}) {
    if (ext && !cpu::hasAvx2()) continue;
    check(ext ? "ChaCha20-Poly1305 1 KiB, AVX2" : "ChaCha20-Poly1305 1 KiB, portable", 32, samples,
          [&](const uint8_t* s) {
            ChaCha20 c;
            c.setKey(s, 32, ext);
            c.setNonce(u, 1);
            c.crypt(text.data(), ct.data(), text.size());
            _vnPoly1305 p;
            p.init(s, ext);
            p.update(ct.data(), ct.size());
            p.final(out);
          });
  }
  checkOnePassAead(samples);
  // P-256 ECDH: the private key is the secret (top bit cleared, so every
  // value is below n), the peer point fixed.
  uint8_t peer[65], one[32] = {};
  one[31] = 7;
  p256::encodePoint(peer, p256::baseMult(one));
  check("P-256 ECDH", 32, samples / 4, [&](const uint8_t* s) {
    uint8_t k[32];
    std::memcpy(k, s, 32);
    k[0] &= 0x7f;
    k[31] |= 1;
    p256::ecdh(out, k, peer, sizeof peer);
  });
  check("P-256 ECDH, k below 2^32", 32, samples / 4, [&](const uint8_t* s) {
    uint8_t k[32] = {};
    std::memcpy(k + 28, s, 4);
    k[31] |= 1;
    p256::ecdh(out, k, peer, sizeof peer);
  });
  checkP256Field(samples);
  // P-256 k G (the signing comb): any k, and k below 2^32, whose many zero
  // digits keep the sum at infinity through most windows.
  check("P-256 k G", 32, samples / 4, [&](const uint8_t* s) { p256::baseMult(s); });
  check("P-256 k G, k below 2^32", 32, samples / 4, [&](const uint8_t* s) {
    uint8_t k[32] = {};
    std::memcpy(k + 28, s, 4);
    p256::baseMult(k);
  });
  // The RSA exponentiation modulo a 1024-bit prime-sized odd modulus: the
  // exponent is the secret (top bit set, so every exponent has one length).
  {
    std::vector<uint8_t> mb(128), gb(128);
    std::mt19937_64 r(1024);
    for (auto& b : mb) b = static_cast<uint8_t>(r());
    for (auto& b : gb) b = static_cast<uint8_t>(r());
    mb[0] |= 0x80;
    mb[127] |= 1;
    gb[0] &= 0x7f;
    mp_int m, g, y;
    mpIntFromUnsignedBytes(m, mb.data(), 128);
    mpIntFromUnsignedBytes(g, gb.data(), 128);
    mp_mont mm;
    mm.init(m);
    check(cpu::hasAdx() ? "RSA 1024-bit exponent, MULX/ADX blocks" : "RSA 1024-bit exponent, rows", 128,
          samples / 10, [&](const uint8_t* s) {
            uint8_t e[128];
            std::memcpy(e, s, 128);
            e[0] |= 0x80;
            mp_int x;
            mpIntFromUnsignedBytes(x, e, 128);
            mm.exptMod(g, x, y);
          });
  }
  check("SHA3-256 of a 136-byte secret", 136, samples, [&](const uint8_t* s) {
    _vnSha3 h(32);
    h.digestBytes(s, 136, out);
  });
  return 0;
}
