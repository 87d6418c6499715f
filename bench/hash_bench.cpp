// Hashes 256 MiB (64 MiB with --quick) with SHA-1, SHA-256, SHA-512, SHA3-256/384/512, MD5 and
// CRC-32, beside OpenSSL's libcrypto and zlib in the same run. For the portable comparison
// run it with OPENSSL_ia32cap=0 and VARNOK_NO_CPU_EXT=1.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "crypto/cpu_ext.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha3.h"
#include "crypto/sha512.h"
#include "crypto/zip_crc.h"
#include "pair_timing.h"

#if VARNOK_HAVE_OPENSSL
#include <openssl/evp.h>
#endif
#if VARNOK_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// Reads g_quick at the moment of the call, so main has to take the quick flag before it sizes the
// buffer. The MB/s figures are worked out from this function too, and would be wrong if the flag
// changed in between.
size_t dataSize() {
  return benchutil::g_quick ? 64u << 20 : 256u << 20;
}
// One byte of each digest or CRC is folded in here and main's exit status depends on it, so the
// optimizer cannot drop the timed work as unused.
uint8_t g_sink;

// The two sides run alternately, five times each, so that both meet the same
// machine load; the median time of each side counts. Results in MB/s.
struct Pair {
  double mine = 0;
  // Stays 0 when there is no reference library, and report then prints no ratio.
  double theirs = 0;
};

Pair measure(const std::function<void()>& mine, const std::function<void()>& theirs) {
  std::vector<double> tMine, tTheirs;
  for (int i = 0; i < 5; ++i) {
    tMine.push_back(benchutil::seconds(mine));
    // Calling an empty std::function would throw, so a missing reference is skipped here and its
    // median is never asked for below.
    if (theirs) tTheirs.push_back(benchutil::seconds(theirs));
  }
  // MB means 10^6 bytes although the sizes are in MiB: 256 MiB is 268.4 MB, so a median of 0.5 s
  // gives about 537 MB/s.
  const double mb = dataSize() / 1e6;
  return {mb / benchutil::median(tMine), theirs ? mb / benchutil::median(tTheirs) : 0};
}

// The returned function holds a reference to data, so the vector must outlive it. The hasher is
// built inside the call, so each run starts from a fresh state; 64 bytes hold the longest digest
// used here, that of SHA-512.
template <class H>
std::function<void()> ours(const std::vector<uint8_t>& data) {
  return [&data] {
    H h;
    uint8_t out[64];
    h.update(data.data(), data.size());
    h.final(out);
    g_sink ^= out[0];
  };
}

#if VARNOK_HAVE_OPENSSL
std::function<void()> openssl(const std::vector<uint8_t>& data, const EVP_MD* md) {
  return [&data, md] {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    g_sink ^= out[0];
  };
}
#endif

void report(const char* name, const Pair& r, const char* ref) {
  if (r.theirs > 0) {
    std::printf("%-8s varnok %8.1f MB/s   %-8s %8.1f MB/s   ratio %.2f\n", name, r.mine, ref,
                r.theirs, r.mine / r.theirs);
  } else {
    std::printf("%-8s varnok %8.1f MB/s   (%s not linked)\n", name, r.mine, ref);
  }
}

// The wider SHA-3 variants run the same permutation at smaller rates.
std::function<void()> oursSha3(const std::vector<uint8_t>& data, size_t digestLen) {
  // digestLen is captured by value because the parameter no longer exists when the function runs.
  return [&data, digestLen] {
    varnok::_vnSha3 h(digestLen);
    uint8_t out[64];
    h.update(data.data(), data.size());
    h.final(out);
    g_sink ^= out[0];
  };
}

void reportSha3Wide(const std::vector<uint8_t>& data) {
#if VARNOK_HAVE_OPENSSL
  report("SHA3-384", measure(oursSha3(data, 48), openssl(data, EVP_sha3_384())), "OpenSSL");
  report("SHA3-512", measure(oursSha3(data, 64), openssl(data, EVP_sha3_512())), "OpenSSL");
#else
  report("SHA3-384", measure(oursSha3(data, 48), {}), "OpenSSL");
  report("SHA3-512", measure(oursSha3(data, 64), {}), "OpenSSL");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  benchutil::takeQuickFlag(argc, argv);
  std::vector<uint8_t> data(dataSize());
  // A fixed seed gives the same input on each run. The top byte is taken because the low bits of a
  // generator modulo 2^32 repeat after short periods; the first step gives x = 3554416254, so the
  // first byte is 0xD3.
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  const char* cap = std::getenv("OPENSSL_ia32cap");
  std::printf("%zu MiB; varnok CPU extensions %s; OPENSSL_ia32cap=%s\n", dataSize() >> 20,
              varnok::cpu::extensionsAllowed() ? "on" : "off", cap ? cap : "(unset)");
  std::printf("varnok paths: SHA-NI %s, PCLMUL %s, BMI2 %s\n",
              varnok::cpu::hasShaNi() ? "yes" : "no", varnok::cpu::hasPclmul() ? "yes" : "no",
              varnok::cpu::hasBmi2() ? "yes" : "no");
#if VARNOK_HAVE_OPENSSL
#define REFERENCE(md) openssl(data, md())
#else
// The argument is dropped unexpanded, so the EVP names need not exist in a build without OpenSSL.
#define REFERENCE(md) std::function<void()>()
#endif
  report("SHA-1", measure(ours<varnok::_vnSha1>(data), REFERENCE(EVP_sha1)), "OpenSSL");
  report("SHA-256", measure(ours<varnok::Sha256Hash>(data), REFERENCE(EVP_sha256)), "OpenSSL");
  report("SHA-512", measure(ours<varnok::Sha512Hash>(data), REFERENCE(EVP_sha512)), "OpenSSL");
  report("SHA3-256", measure(ours<varnok::_vnSha3>(data), REFERENCE(EVP_sha3_256)), "OpenSSL");
  reportSha3Wide(data);
  report("MD5", measure(ours<varnok::_vnMd5>(data), REFERENCE(EVP_md5)), "OpenSSL");
  // Left empty without zlib, which measure accepts as no reference.
  std::function<void()> zlibCrc;
#if VARNOK_HAVE_ZLIB
  zlibCrc = [&data] {
    g_sink ^= static_cast<uint8_t>(
        crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
  };
#endif
  const auto mineCrc = [&data] {
    g_sink ^= static_cast<uint8_t>(varnok::ZipCRC::crc32Bytes(data.data(), data.size()));
  };
  report("CRC-32", measure(mineCrc, zlibCrc), "zlib");
  return g_sink == 0x5a ? 1 : 0;
}
