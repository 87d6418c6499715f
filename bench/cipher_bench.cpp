// Symmetric cipher and PBKDF2 throughput beside OpenSSL's libcrypto in the
// same run: 256 MiB through AES-128-CBC (encryption), AES-128-CTR,
// AES-128-GCM and ChaCha20-Poly1305, each one-shot through the library's
// cipher objects; the two AEADs again as 16 KiB records (one call per record,
// as a TLS record layer makes them); then PBKDF2-HMAC-SHA256 with 100,000
// iterations beside Python's hashlib.pbkdf2_hmac. The cipher rows alternate
// the two sides (five pairs one-shot; fifteen pairs of 32 MiB of records, so
// that a load that comes and goes moves the median little), each run timed
// in the thread's CPU time; they print MB/s of the median runs and the
// library/reference ratio. PBKDF2 runs three times each, in wall time.
//
//   cipher_bench [MiB]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/crypt.h"
#include "crypto/pbkdf.h"
#include "crypto/sym_settings.h"
#include "pair_timing.h"

#ifdef VARNOK_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

using namespace varnok;
using Clock = std::chrono::steady_clock;

namespace {

// Wall-clock span from a to b; only the PBKDF2 rows use it, since the Python side they are set
// against also reports elapsed time.
double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The calling thread's CPU time, for the cipher rows: on a loaded machine a
// side is not charged for the time it waited for a core.
double cpuNow() {
  // Whole seconds and nanoseconds join in one double: 2 s and 500,000,000 ns give 2.5.
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One table row, shared by both sides so that they run the same cipher. keyLen is in bytes, and
// the settings object gets it times 8 (16 becomes 128). evp is the libcrypto function that returns
// the cipher; it exists only in builds with OpenSSL, so the table in main has two forms.
struct Case {
  const char* name;
  int cipherId;
  int mode;
  int keyLen;
#ifdef VARNOK_HAVE_OPENSSL
  const EVP_CIPHER* (*evp)();
#endif
};

// Times one encryptAll over the whole input. The cipher object, key and IV are set up before the
// clock starts, so their cost is not counted. A failed call is reported on stderr, but its time is
// returned all the same.
double ours(const Case& c, const DataBuffer& in, DataBuffer& out) {
  auto crypt = _vnCrypt::createCrypt(c.cipherId);
  _vnSymSettings s;
  s.m_cipherMode = c.mode;
  s.m_keyLength = c.keyLen * 8;
  s.m_paddingScheme = 0;
  // Key bytes run 1, 8, 15 and so on. The reference functions build the same key and IV from the
  // same formulas; change one side alone and the output comparison in main fails.
  for (int i = 0; i < c.keyLen; ++i) s.m_key.appendChar(static_cast<unsigned char>(i * 7 + 1));
  unsigned char iv[16];
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(0xA0 + i);
  // The two AEAD modes take a 12-byte nonce, CBC and CTR a full 16-byte block; reference() makes
  // the same split.
  s.setIvBytes(iv, c.mode == kModeGcm || c.mode == kModeAead ? 12 : 16);
  s.m_aad.append("header", 6);
  LogNull log;
  out.clear();
  const double t0 = cpuNow();
  if (!crypt->encryptAll(s, in, out, log)) std::fprintf(stderr, "%s failed\n", c.name);
  return cpuNow() - t0;
}

#ifdef VARNOK_HAVE_OPENSSL
// The libcrypto side of ours(). Allocating the context and sizing the buffer stay outside the
// clock, while the key setup is inside it. The 64 spare bytes leave room for the padding block
// that CBC adds.
double reference(const Case& c, const DataBuffer& in, std::vector<unsigned char>& out) {
  unsigned char key[32], iv[16];
  for (int i = 0; i < c.keyLen; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(0xA0 + i);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  out.resize(in.getSize() + 64);
  int n = 0, m = 0;
  const double t0 = cpuNow();
  // The cipher is chosen first, without key or IV, because the IV length has to be set before the
  // IV itself is handed over below.
  EVP_EncryptInit_ex(ctx, c.evp(), nullptr, nullptr, nullptr);
  if (c.mode == kModeGcm || c.mode == kModeAead) {
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr);
  }
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv);
  if (c.mode == kModeGcm || c.mode == kModeAead) {
    // A null output pointer marks these six bytes as associated data. The count left in n is
    // overwritten by the next update, so the final call's offset depends on the ciphertext alone.
    EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>("header"), 6);
  }
  EVP_EncryptUpdate(ctx, out.data(), &n, in.getData(), static_cast<int>(in.getSize()));
  // The final block goes right behind the n bytes written so far. The input is a whole number of
  // 16-byte blocks, so CBC adds a full padding block (m = 16), and the other three modes add
  // nothing (m = 0).
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  unsigned char tag[16];
  // Fetching the tag counts as part of the timed work, but it goes to a local array and not to the
  // output that main compares.
  if (c.mode == kModeGcm || c.mode == kModeAead) {
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
  }
  const double t = cpuNow() - t0;
  // Cuts the spare room off again, so that the size tells main how many bytes were really written.
  out.resize(n + m);
  EVP_CIPHER_CTX_free(ctx);
  return t;
}
#endif

constexpr uint32_t kRecord = 16384;
constexpr int kWholePairs = 5;
constexpr int kRecordPairs = 15;

// Records per timed run: 32 MiB of them, or the whole input when smaller.
uint32_t recordCount(const DataBuffer& in) {
  // The cap is 33,554,432 / 16,384 = 2048 records. An input of 256 MiB holds 16,384 and is capped
  // at 2048; one of 1 MiB holds 64 and uses them all.
  const uint32_t cap = (32u << 20) / kRecord;
  const uint32_t all = in.getSize() / kRecord;
  return all < cap ? all : cap;
}

// 16 KiB records, one encryption call each, as a record layer makes them.
double oursRecords(const Case& c, const DataBuffer& in, DataBuffer& out) {
  // Settings and key are built once, before the clock; in the loop just the nonce changes between
  // calls.
  auto crypt = _vnCrypt::createCrypt(c.cipherId);
  _vnSymSettings s;
  s.m_cipherMode = c.mode;
  s.m_keyLength = c.keyLen * 8;
  s.m_paddingScheme = 0;
  for (int i = 0; i < c.keyLen; ++i) s.m_key.appendChar(static_cast<unsigned char>(i * 7 + 1));
  unsigned char iv[12];
  for (int i = 0; i < 12; ++i) iv[i] = static_cast<unsigned char>(0xA0 + i);
  s.m_aad.append("header", 6);
  DataBuffer record;
  // The same first 16 KiB are encrypted for every record, so the input must hold at least one
  // record. Its size otherwise only decides how many calls are made.
  record.append(in.getData(), kRecord);
  LogNull log;
  const uint32_t records = recordCount(in);
  const double t0 = cpuNow();
  for (uint32_t r = 0; r < records; ++r) {
    // The low eight bits of the record number go into the last nonce byte, as in
    // referenceRecords().
    iv[11] = static_cast<unsigned char>(r);
    s.setIvBytes(iv, 12);
    out.clear();
    if (!crypt->encryptAll(s, record, out, log)) std::fprintf(stderr, "%s failed\n", c.name);
  }
  return cpuNow() - t0;
}

#ifdef VARNOK_HAVE_OPENSSL
// The libcrypto side of oursRecords(). No IV length is set, because 12 bytes is already the
// default for both AEAD ciphers that main passes here.
double referenceRecords(const Case& c, const DataBuffer& in, std::vector<unsigned char>& out) {
  unsigned char key[32], iv[12];
  for (int i = 0; i < c.keyLen; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
  for (int i = 0; i < 12; ++i) iv[i] = static_cast<unsigned char>(0xA0 + i);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  out.resize(kRecord + 64);
  const uint32_t records = recordCount(in);
  unsigned char tag[16];
  int n = 0, m = 0;
  const double t0 = cpuNow();
  // The key is set once for the run, inside the clock; each record then supplies only a new nonce
  // and keeps the key.
  EVP_EncryptInit_ex(ctx, c.evp(), nullptr, key, nullptr);
  for (uint32_t r = 0; r < records; ++r) {
    iv[11] = static_cast<unsigned char>(r);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>("header"), 6);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.getData(), static_cast<int>(kRecord));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
  }
  const double t = cpuNow() - t0;
  EVP_CIPHER_CTX_free(ctx);
  return t;
}
#endif

// The child times the derivation itself, so interpreter start-up and imports are not counted.
// Password, salt and output length must match those in main. Returns 0 when the child cannot be
// started or prints no number.
double hashlibPbkdf2Seconds(int iterations) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import hashlib,time;t=time.perf_counter();"
      "hashlib.pbkdf2_hmac('sha256',b'password',b'saltsaltsaltsalt'," +
      std::to_string(iterations) + ",32);print(time.perf_counter()-t)\"";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  double t = 0;
  if (std::fscanf(p, "%lf", &t) != 1) t = 0;
  pclose(p);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t mib = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 256;
  DataBuffer in;
  unsigned char* p = in.getAppendPtr(mib << 20);
  // The low byte of i * 131 repeats every 256 bytes; adding i >> 9 shifts the pattern every 512.
  // Byte 0 is 0, for example, while byte 512 is 1.
  for (uint32_t i = 0; i < (mib << 20); ++i) p[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
  in.addToSize(mib << 20);

  const Case cases[] = {
#ifdef VARNOK_HAVE_OPENSSL
      {"AES-128-CBC", kCipherAes, kModeCbc, 16, EVP_aes_128_cbc},
      {"AES-128-CTR", kCipherAes, kModeCtr, 16, EVP_aes_128_ctr},
      {"AES-128-GCM", kCipherAes, kModeGcm, 16, EVP_aes_128_gcm},
      {"ChaCha20-Poly1305", kCipherChaCha, kModeAead, 32, EVP_chacha20_poly1305},
#else
      {"AES-128-CBC", kCipherAes, kModeCbc, 16},
      {"AES-128-CTR", kCipherAes, kModeCtr, 16},
      {"AES-128-GCM", kCipherAes, kModeGcm, 16},
      {"ChaCha20-Poly1305", kCipherChaCha, kModeAead, 32},
#endif
  };
  std::printf("%-20s %12s %12s %8s\n", "cipher", "varnok MB/s", "openssl MB/s", "ratio");
  for (const Case& c : cases) {
    DataBuffer out;
    std::vector<double> tOurs, tRef;
#ifdef VARNOK_HAVE_OPENSSL
    std::vector<unsigned char> ref;
    // Key and IV are fixed, so each pass produces the same bytes, and comparing the last pair
    // after the loop is enough.
    for (int r = 0; r < kWholePairs; ++r) {
      tOurs.push_back(ours(c, in, out));
      tRef.push_back(reference(c, in, ref));
    }
    const double mine = in.getSize() / benchutil::median(tOurs) / 1e6;
    const double theirs = in.getSize() / benchutil::median(tRef) / 1e6;
    // Only the length both outputs share is compared, so bytes that one side alone puts at the end
    // do not count as a difference.
    const uint32_t cmp =
        out.getSize() < ref.size() ? out.getSize() : static_cast<uint32_t>(ref.size());
    const bool same = std::memcmp(out.getData(), ref.data(), cmp) == 0;
    std::printf("%-20s %12.0f %12.0f %8.2f%s\n", c.name, mine, theirs, mine / theirs,
                same ? "" : "  (output differs!)");
#else
    for (int r = 0; r < 3; ++r) tOurs.push_back(ours(c, in, out));
    const double mine = in.getSize() / benchutil::median(tOurs) / 1e6;
    std::printf("%-20s %12.0f %12s\n", c.name, mine, "-");
#endif
  }

  for (const Case& c : cases) {
    // The record functions always use a 12-byte nonce and associated data, which fits only the
    // AEAD rows.
    if (c.mode != kModeGcm && c.mode != kModeAead) continue;
    DataBuffer out;
    std::vector<double> tOurs, tRef;
    const std::string name = std::string(c.name) + "/16KiB";
#ifdef VARNOK_HAVE_OPENSSL
    std::vector<unsigned char> ref;
    for (int r = 0; r < kRecordPairs; ++r) {
      tOurs.push_back(oursRecords(c, in, out));
      tRef.push_back(referenceRecords(c, in, ref));
    }
    // Counts the bytes the timed loops really processed, at most 33,554,432, and not the size of
    // the input.
    const double bytes = static_cast<double>(recordCount(in)) * kRecord;
    const double mine = bytes / benchutil::median(tOurs) / 1e6;
    const double theirs = bytes / benchutil::median(tRef) / 1e6;
    std::printf("%-20s %12.0f %12.0f %8.2f\n", name.c_str(), mine, theirs, mine / theirs);
#else
    for (int r = 0; r < kRecordPairs; ++r) tOurs.push_back(oursRecords(c, in, out));
    const double bytes = static_cast<double>(recordCount(in)) * kRecord;
    std::printf("%-20s %12.0f %12s\n", name.c_str(), bytes / benchutil::median(tOurs) / 1e6, "-");
#endif
  }

  const int iterations = 100000;
  DataBuffer salt, key;
  salt.append("saltsaltsaltsalt", 16);
  const unsigned char pw[] = "password";
  LogNull log;
  std::vector<double> tOurs, tPy;
  for (int r = 0; r < 3; ++r) {
    key.clear();
    const auto t0 = Clock::now();
    // The length 8 leaves out the array's terminating zero, which would otherwise become part of
    // the password.
    Pbkdf2(pw, 8, "sha256", salt.getData(), salt.getSize(), iterations, 32, key, log);
    tOurs.push_back(seconds(t0, Clock::now()));
    const double t = hashlibPbkdf2Seconds(iterations);
    // A result of 0 means the child failed; leaving it out keeps it from pulling the median down.
    if (t > 0) tPy.push_back(t);
  }
  const double mineT = benchutil::median(tOurs);
  const double py = tPy.empty() ? 0 : benchutil::median(tPy);
  // The ratio is time against time, hashlib over ours: 30 ms against 20 ms prints 1.50, and above
  // 1 the library is faster.
  std::printf("PBKDF2-HMAC-SHA256 x%d: varnok %.1f ms, hashlib %.1f ms, ratio %.2f\n",
              iterations, mineT * 1e3, py * 1e3, py / mineT);
  return 0;
}
