// Random sources handed to key generation and signing: _vnPrng is the
// interface, _vnPrngR250 draws from the process-wide generator, and
// _vnPrngFortuna is a Fortuna generator of its own (32 entropy pools feeding
// the AES-256 counter-mode generator). Each locks itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>

#include "crypto/fortuna_generator.h"
#include "crypto/sha256.h"

namespace varnok {

class DataBuffer;
class LogBase;

class _vnPrng {
 public:
  virtual ~_vnPrng() = default;
  // Appends exactly n random bytes; false (nothing appended) when it cannot.
  virtual bool prngRead(uint32_t n, DataBuffer& out) = 0;
};

class _vnPrngR250 : public _vnPrng {
 public:
  bool prngRead(uint32_t n, DataBuffer& out) override;
};

class _vnPrngFortuna : public _vnPrng {
 public:
  static constexpr int kPools = 32;
  static constexpr uint32_t kMinPoolBytes = 64;

  _vnPrngFortuna() = default;
  ~_vnPrngFortuna() override;
  _vnPrngFortuna(const _vnPrngFortuna&) = delete;
  _vnPrngFortuna& operator=(const _vnPrngFortuna&) = delete;

  // Seeds from the operating system's generator.
  bool initialize(LogBase& log);
  // Adds entropy bytes to the next pool in turn.
  void addEntropy(const unsigned char* bytes, uint32_t n);
  // Reseeds now from the pools the schedule allows (pool i every 2^i reseeds).
  bool reseed();
  // Generator output; reseeds first when pool 0 has enough entropy and 100
  // ms have passed, and seeds from the system when never seeded or forked.
  bool prngRead(uint32_t n, DataBuffer& out) override;

 private:
  bool reseedLocked();
  bool seedFromSystemLocked();

  std::mutex m_mutex;
  FortunaGenerator m_gen;
  Sha256Hash m_pools[kPools];
  uint32_t m_poolBytes[kPools] = {};
  uint32_t m_reseedCount = 0;
  int m_nextPool = 0;
  std::chrono::steady_clock::time_point m_lastReseed{};
  pid_t m_pid = 0;
};

}  // namespace varnok
