// ChaCha20-Poly1305 kernels beside libcrypto's, alternating in one process and
// timed in thread CPU time, so that a loaded machine moves the figures little:
// the ChaCha20 key stream (XOR into 16 KiB), Poly1305 over 16 KiB, and the
// AEAD over 16 KiB records through the engine objects a record layer uses
// (ChaCha20's one-pass cryptAndMac with the Poly1305 keyed by key stream
// block 0) and through a
// cipher object's encryptAll, one call per record. Prints the
// best and the median of the rounds, MB/s and ours / anchor.
//
//   chacha_micro [rounds] [--quick]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/chacha20.h"
#include "crypto/crypt.h"
#include "crypto/poly1305.h"
#include "crypto/sym_settings.h"
#include "quick_flag.h"

#ifdef VARNOK_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

using namespace varnok;

namespace {

constexpr size_t kLen = 16384;
constexpr int kReps = 400;  // 6.4 MiB per timed slice

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double timed(const std::function<void()>& fn) {
  const double t0 = cpuSeconds();
  fn();
  return cpuSeconds() - t0;
}

struct Bufs {
  std::vector<uint8_t> in = std::vector<uint8_t>(kLen), out = std::vector<uint8_t>(kLen + 16);
  uint8_t key[32];
  uint8_t nonce[12];
  Bufs() {
    for (size_t i = 0; i < kLen; ++i) in[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    for (int i = 0; i < 12; ++i) nonce[i] = static_cast<uint8_t>(0xA0 + i);
  }
};

void oursChaCha(Bufs& b) {
  ChaCha20 c;
  c.setKey(b.key, 32);
  c.setNonce(b.nonce, 1);
  for (int r = 0; r < kReps; ++r) c.crypt(b.in.data(), b.out.data(), kLen);
}

void oursPoly(Bufs& b) {
  uint8_t tag[16];
  for (int r = 0; r < kReps; ++r) _vnPoly1305::computeMac(b.key, b.in.data(), kLen, tag);
  b.out[0] ^= tag[0];
}

void oursAead(Bufs& b) {
  static const uint8_t zeros[16] = {};
  ChaCha20 c;
  c.setKey(b.key, 32);
  for (int r = 0; r < kReps; ++r) {
    b.nonce[11] = static_cast<uint8_t>(r);
    c.setNonce(b.nonce, 0);
    uint8_t block0[64];
    c.keystreamBlock(block0);
    _vnPoly1305 p;
    p.init(block0);
    p.update("header", 6);
    p.update(zeros, 10);
    c.cryptAndMac(b.in.data(), b.out.data(), kLen, p, true);
    uint8_t lens[16] = {6};
    lens[9] = kLen >> 8;
    p.update(lens, 16);
    p.final(b.out.data() + kLen);
  }
}

// The same records through a cipher object's encryptAll, as the scripting
// layer makes them: a new run (key, nonce, one-time key) per record.
void oursCrypt2(Bufs& b) {
  auto crypt = _vnCrypt::createCrypt(kCipherChaCha);
  _vnSymSettings s;
  s.m_cipherMode = kModeAead;
  s.m_keyLength = 256;
  s.m_paddingScheme = 0;
  s.m_key.append(b.key, 32);
  s.m_aad.append("header", 6);
  DataBuffer in, out;
  in.append(b.in.data(), kLen);
  LogNull log;
  for (int r = 0; r < kReps; ++r) {
    b.nonce[11] = static_cast<uint8_t>(r);
    s.setIvBytes(b.nonce, 12);
    out.clear();
    crypt->encryptAll(s, in, out, log);
  }
}

#ifdef VARNOK_HAVE_OPENSSL
void refChaCha(Bufs& b) {
  uint8_t iv[16] = {1};
  std::memcpy(iv + 4, b.nonce, 12);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, b.key, iv);
  int n = 0;
  for (int r = 0; r < kReps; ++r) EVP_EncryptUpdate(ctx, b.out.data(), &n, b.in.data(), kLen);
  EVP_CIPHER_CTX_free(ctx);
}

void refPoly(Bufs& b) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  uint8_t tag[16];
  size_t n = 0;
  for (int r = 0; r < kReps; ++r) {
    EVP_MAC_init(ctx, b.key, 32, nullptr);
    EVP_MAC_update(ctx, b.in.data(), kLen);
    EVP_MAC_final(ctx, tag, &n, 16);
  }
  b.out[0] ^= tag[0];
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
}

void refAead(Bufs& b) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, b.key, nullptr);
  int n = 0, m = 0;
  for (int r = 0; r < kReps; ++r) {
    b.nonce[11] = static_cast<uint8_t>(r);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, b.nonce);
    EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const uint8_t*>("header"), 6);
    EVP_EncryptUpdate(ctx, b.out.data(), &n, b.in.data(), kLen);
    EVP_EncryptFinal_ex(ctx, b.out.data() + n, &m);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, b.out.data() + kLen);
  }
  EVP_CIPHER_CTX_free(ctx);
}
#endif

void report(const char* name, int rounds, void (*ours)(Bufs&), void (*theirs)(Bufs&)) {
  Bufs b;
  std::vector<double> to, tt;
  for (int i = 0; i < rounds; ++i) {
    to.push_back(timed([&] { ours(b); }));
    if (theirs != nullptr) tt.push_back(timed([&] { theirs(b); }));
  }
  std::sort(to.begin(), to.end());
  std::sort(tt.begin(), tt.end());
  const double bytes = double(kLen) * kReps;
  const double ob = bytes / to.front() / 1e6, om = bytes / to[to.size() / 2] / 1e6;
  if (tt.empty()) {
    std::printf("%-22s best %7.0f median %7.0f MB/s\n", name, ob, om);
    return;
  }
  const double tb = bytes / tt.front() / 1e6, tm = bytes / tt[tt.size() / 2] / 1e6;
  std::printf("%-22s best %7.0f / %7.0f MB/s = %.3f   median %7.0f / %7.0f = %.3f\n", name, ob,
              tb, ob / tb, om, tm, om / tm);
}

}  // namespace

int main(int argc, char** argv) {
  benchutil::takeQuickFlag(argc, argv);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  if (benchutil::g_quick) rounds = std::min(rounds, 5);
#ifdef VARNOK_HAVE_OPENSSL
  report("ChaCha20 16 KiB", rounds, oursChaCha, refChaCha);
  report("Poly1305 16 KiB", rounds, oursPoly, refPoly);
  report("ChaCha20-Poly1305 rec", rounds, oursAead, refAead);
  report("encryptAll 16 KiB rec", rounds, oursCrypt2, refAead);
#else
  report("ChaCha20 16 KiB", rounds, oursChaCha, nullptr);
  report("Poly1305 16 KiB", rounds, oursPoly, nullptr);
  report("ChaCha20-Poly1305 rec", rounds, oursAead, nullptr);
  report("encryptAll 16 KiB rec", rounds, oursCrypt2, nullptr);
#endif
  return 0;
}
