// AES-128-GCM beside OpenSSL's libcrypto EVP interface, alternating in one
// process: 16 KiB records (one set-up, one call and one tag per record, the
// key kept from record to record, as a record layer keeps it) through the GCM
// core and through the cipher object's encryptAll / decryptAll, each way; and
// one 64 MiB message each way. Each row gives the median and the best of its
// alternating slices (ours / libcrypto, above 1 is faster); the best is the
// figure least moved by a loaded machine.
//
//   gcm_bench [--quick]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/aes.h"
#include "crypto/crypt.h"
#include "crypto/gcm.h"
#include "crypto/sym_settings.h"
#include "pair_timing.h"

#ifdef VARNOK_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

using namespace varnok;

namespace {

constexpr uint32_t kRecord = 16384;
const unsigned char kAad[13] = {0x17, 0x03, 0x03, 0x40, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};

struct Data {
  std::vector<uint8_t> key, plain, cipher, tags;  // tags: 16 per record
  uint32_t records = 0;
};

void iv(unsigned char out[12], uint32_t r) {
  for (int i = 0; i < 12; ++i) out[i] = static_cast<unsigned char>(0xA0 + i);
  out[8] = static_cast<unsigned char>(r >> 24);
  out[9] = static_cast<unsigned char>(r >> 16);
  out[10] = static_cast<unsigned char>(r >> 8);
  out[11] = static_cast<unsigned char>(r);
}

// ---- the GCM core (the TLS and SSH record path) ----

void coreRecords(const Data& d, uint8_t* out, bool enc, size_t recLen) {
  static AesKey key;
  key.setKey(d.key.data(), 16);
  GcmCore g;
  unsigned char n[12];
  uint8_t tag[16];
  for (uint32_t r = 0; r < d.records; ++r) {
    iv(n, r);
    g.startAes(key, n, 12);
    g.aad(kAad, sizeof kAad);
    const size_t off = size_t(r) * recLen;
    if (enc) {
      g.encrypt(d.plain.data() + off, out + off, recLen);
    } else {
      g.decrypt(d.cipher.data() + off, out + off, recLen);
    }
    g.finish(tag);
    if (!enc && std::memcmp(tag, d.tags.data() + 16 * r, 16) != 0) std::puts("ERROR core tag");
  }
}

// ---- the cipher object (Crypt2's one-shot calls) ----

struct ObjectRun {
  std::unique_ptr<_vnCrypt> crypt = _vnCrypt::createCrypt(kCipherAes);
  _vnSymSettings s;
  DataBuffer in, out;
  explicit ObjectRun(const Data& d) {
    s.m_cipherMode = kModeGcm;
    s.m_keyLength = 128;
    s.m_paddingScheme = 0;
    s.m_key.append(d.key.data(), 16);
    s.m_aad.append(kAad, sizeof kAad);
  }
};

void objectRecords(ObjectRun& o, const Data& d, bool enc) {
  LogNull log;
  unsigned char n[12];
  for (uint32_t r = 0; r < d.records; ++r) {
    iv(n, r);
    o.s.setIvBytes(n, 12);
    const size_t off = size_t(r) * kRecord;
    o.in.clear();
    o.in.borrowData(enc ? d.plain.data() + off : d.cipher.data() + off, kRecord);
    o.out.clear();
    bool ok;
    if (enc) {
      ok = o.crypt->encryptAll(o.s, o.in, o.out, log);
    } else {
      o.s.m_authTag.clear();
      o.s.m_authTag.append(d.tags.data() + 16 * r, 16);
      ok = o.crypt->decryptAll(o.s, o.in, o.out, log);
    }
    if (!ok) std::puts("ERROR object run failed");
  }
}

#ifdef VARNOK_HAVE_OPENSSL
void evpRecords(const Data& d, uint8_t* out, bool enc, size_t recLen) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char n[12];
  unsigned char tag[16];
  int len = 0;
  if (enc) {
    EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, d.key.data(), nullptr);
  } else {
    EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, d.key.data(), nullptr);
  }
  for (uint32_t r = 0; r < d.records; ++r) {
    iv(n, r);
    const size_t off = size_t(r) * recLen;
    if (enc) {
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, n);
      EVP_EncryptUpdate(ctx, nullptr, &len, kAad, sizeof kAad);
      EVP_EncryptUpdate(ctx, out + off, &len, d.plain.data() + off, static_cast<int>(recLen));
      EVP_EncryptFinal_ex(ctx, out + off + len, &len);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    } else {
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, n);
      EVP_DecryptUpdate(ctx, nullptr, &len, kAad, sizeof kAad);
      EVP_DecryptUpdate(ctx, out + off, &len, d.cipher.data() + off, static_cast<int>(recLen));
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16,
                          const_cast<uint8_t*>(d.tags.data() + 16 * r));
      if (EVP_DecryptFinal_ex(ctx, out + off + len, &len) != 1) std::puts("ERROR evp tag");
    }
  }
  EVP_CIPHER_CTX_free(ctx);
}
#endif

struct Result {
  double median, best;
};

// CPU time of this thread: on a machine loaded by other work, the time the
// thread was descheduled does not count against either side.
double cpuSeconds(const std::function<void()>& fn) {
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  fn();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  return double(b.tv_sec - a.tv_sec) + 1e-9 * double(b.tv_nsec - a.tv_nsec);
}

// The median of the pairs' ratios, and the ratio of each side's best time.
Result alternate(int pairs, const std::function<void()>& ours,
                 const std::function<void()>& theirs) {
  std::vector<double> ratios;
  double bestOurs = 1e30, bestTheirs = 1e30;
  for (int i = 0; i < pairs; ++i) {
    const double o = cpuSeconds(ours);
    const double t = cpuSeconds(theirs);
    bestOurs = std::min(bestOurs, o);
    bestTheirs = std::min(bestTheirs, t);
    ratios.push_back(t / o);
  }
  std::sort(ratios.begin(), ratios.end());
  return {ratios[ratios.size() / 2], bestTheirs / bestOurs};
}

void print(const char* name, double bytes, double seconds, Result r) {
  std::printf("%-40s %8.0f MB/s  median %.2f  best %.2f\n", name, bytes / seconds / 1e6, r.median,
              r.best);
}

}  // namespace

int main(int argc, char** argv) {
  benchutil::takeQuickFlag(argc, argv);
  const bool quick = benchutil::g_quick;
  Data recs;
  recs.records = quick ? 256 : 1024;  // 4 or 16 MiB per slice
  const size_t recBytes = size_t(recs.records) * kRecord;
  recs.key.resize(16);
  for (int i = 0; i < 16; ++i) recs.key[i] = static_cast<uint8_t>(i * 7 + 1);
  recs.plain.resize(recBytes);
  for (size_t i = 0; i < recBytes; ++i) recs.plain[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  recs.cipher.resize(recBytes);
  recs.tags.resize(16 * size_t(recs.records));
  {
    // Ciphertext and tags for the decryption rows, from the object path.
    ObjectRun o(recs);
    LogNull log;
    unsigned char n[12];
    for (uint32_t r = 0; r < recs.records; ++r) {
      iv(n, r);
      o.s.setIvBytes(n, 12);
      o.in.clear();
      o.in.append(recs.plain.data() + size_t(r) * kRecord, kRecord);
      o.out.clear();
      o.crypt->encryptAll(o.s, o.in, o.out, log);
      std::memcpy(recs.cipher.data() + size_t(r) * kRecord, o.out.getData(), kRecord);
      std::memcpy(recs.tags.data() + 16 * r, o.s.m_authTag.getData(), 16);
    }
  }
  std::vector<uint8_t> out(recBytes), ref(recBytes);
  const int pairs = quick ? 5 : 41;
#ifdef VARNOK_HAVE_OPENSSL
  for (bool enc : {true, false}) {
    std::vector<double> t;
    const Result r = alternate(
        pairs,
        [&] { t.push_back(cpuSeconds([&] { coreRecords(recs, out.data(), enc, kRecord); })); },
        [&] { evpRecords(recs, ref.data(), enc, kRecord); });
    if (out != ref) std::puts("ERROR core output differs");
    print(enc ? "GcmCore 16 KiB records encrypt" : "GcmCore 16 KiB records decrypt",
          static_cast<double>(recBytes), benchutil::median(t), r);
  }
  for (bool enc : {true, false}) {
    ObjectRun o(recs);
    std::vector<double> t;
    const Result r = alternate(
        pairs, [&] { t.push_back(cpuSeconds([&] { objectRecords(o, recs, enc); })); },
        [&] { evpRecords(recs, ref.data(), enc, kRecord); });
    print(enc ? "encryptAll 16 KiB records" : "decryptAll 16 KiB records",
          static_cast<double>(recBytes), benchutil::median(t), r);
  }
  // One message of 64 MiB (16 MiB with --quick), through the core.
  Data big;
  big.records = 1;
  const size_t bigBytes = size_t(quick ? 16 : 64) << 20;
  big.key = recs.key;
  big.plain.resize(bigBytes);
  for (size_t i = 0; i < bigBytes; ++i) big.plain[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  big.cipher.resize(bigBytes);
  big.tags.resize(16);
  {
    AesKey k;
    k.setKey(big.key.data(), 16);
    GcmCore g;
    unsigned char n[12];
    iv(n, 0);
    g.startAes(k, n, 12);
    g.aad(kAad, sizeof kAad);
    g.encrypt(big.plain.data(), big.cipher.data(), bigBytes);
    g.finish(big.tags.data());
  }
  std::vector<uint8_t> bigOut(bigBytes), bigRef(bigBytes);
  for (bool enc : {true, false}) {
    std::vector<double> t;
    const Result r = alternate(
        quick ? 3 : 11,
        [&] { t.push_back(cpuSeconds([&] { coreRecords(big, bigOut.data(), enc, bigBytes); })); },
        [&] { evpRecords(big, bigRef.data(), enc, bigBytes); });
    if (bigOut != bigRef) std::puts("ERROR one-shot output differs");
    print(enc ? "GcmCore one message encrypt" : "GcmCore one message decrypt",
          static_cast<double>(bigBytes), benchutil::median(t), r);
  }
#else
  std::puts("gcm_bench: built without libcrypto, nothing to compare");
#endif
  return 0;
}
