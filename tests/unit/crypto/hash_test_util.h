// Helpers shared by the hash tests: hex, digests by algorithm name with
// optional split feeding, and running a reference tool.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "crypto/haval.h"
#include "crypto/md2.h"
#include "crypto/md4.h"
#include "crypto/md5.h"
#include "crypto/ripemd.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha3.h"
#include "crypto/sha512.h"

namespace hashtest {

using Bytes = std::vector<uint8_t>;

inline std::string toHex(const uint8_t* p, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}
inline std::string toHex(const Bytes& b) {
  return toHex(b.data(), b.size());
}

inline Bytes fromHex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
  return b;
}

inline Bytes repeated(const std::string& text, int count) {
  Bytes b;
  b.reserve(text.size() * count);
  for (int i = 0; i < count; ++i) b.insert(b.end(), text.begin(), text.end());
  return b;
}

inline Bytes randomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Feeds the data in one call (seed 0) or in pieces of random sizes.
template <class H>
void feed(H& h, const Bytes& data, unsigned seed) {
  if (seed == 0) {
    h.update(data.data(), data.size());
    return;
  }
  std::mt19937 rng(seed);
  size_t off = 0;
  while (off < data.size()) {
    size_t take = rng() % 300;
    if (rng() % 8 == 0) take = rng() % 5000;
    if (take > data.size() - off) take = data.size() - off;
    h.update(data.data() + off, take);
    off += take;
  }
}

template <class H>
Bytes digestWith(H& h, size_t len, const Bytes& data, unsigned seed) {
  feed(h, data, seed);
  Bytes out(len);
  h.final(out.data());
  return out;
}

// Digest by name ("sha256", "sha3-384", "ripemd160", "haval192,4", ...);
// empty for an unknown name.
inline Bytes digestByName(const std::string& alg, const Bytes& data, unsigned seed = 0) {
  using namespace varnok;
  if (alg.rfind("haval", 0) == 0) {
    Haval2 h;
    h.setNumBits(std::stoi(alg.substr(5)));
    h.setNumPasses(std::stoi(alg.substr(alg.find(',') + 1)));
    h.initialize();
    return digestWith(h, h.digestLen(), data, seed);
  }
  if (alg.rfind("sha3-", 0) == 0) {
    _vnSha3 h(std::stoi(alg.substr(5)) / 8);
    return digestWith(h, h.digestLen(), data, seed);
  }
#define HASHTEST_CASE(name, T)                       \
  if (alg == name) {                                 \
    T h;                                             \
    return digestWith(h, T::kDigestLen, data, seed); \
  }
  HASHTEST_CASE("md2", _vnMd2)
  HASHTEST_CASE("md4", _vnMd4)
  HASHTEST_CASE("md5", _vnMd5)
  HASHTEST_CASE("sha1", _vnSha1)
  HASHTEST_CASE("sha224", Sha224Hash)
  HASHTEST_CASE("sha256", Sha256Hash)
  HASHTEST_CASE("sha384", Sha384Hash)
  HASHTEST_CASE("sha512", Sha512Hash)
  HASHTEST_CASE("ripemd128", Ripemd128)
  HASHTEST_CASE("ripemd160", Ripemd160)
  HASHTEST_CASE("ripemd256", Ripemd256)
  HASHTEST_CASE("ripemd320", Ripemd320)
#undef HASHTEST_CASE
  return {};
}

// Runs a command with `input` on its standard input (through a temporary
// file) and returns its standard output; false when it cannot be run or
// exits non-zero.
inline bool runTool(const std::string& command, const std::string& input, std::string& output) {
  char path[] = "/tmp/varnok_hash_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  FILE* f = fdopen(fd, "wb");
  fwrite(input.data(), 1, input.size(), f);
  fclose(f);
  const std::string full = command + " < " + path + " 2>/dev/null";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) {
    remove(path);
    return false;
  }
  output.clear();
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, got);
  const int status = pclose(p);
  remove(path);
  return status == 0;
}

// A log that keeps its error lines and named data as text, for checking messages.
struct RecordingLog : varnok::LogBase {
  std::string text;
  bool logError(const char* t) override {
    text += t;
    text += "\n";
    return true;
  }
  bool logInfo(const char* t) override { return logError(t); }
  bool logData(const char* name, const char* value) override {
    text += std::string(name) + ": " + value + "\n";
    return true;
  }
};

inline bool haveTool(const char* path) {
  return access(path, X_OK) == 0;
}

}  // namespace hashtest
