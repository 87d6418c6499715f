// The generator of Fortuna (Ferguson, Schneier and Kohno): AES-256 in counter
// mode over a 128-bit little-endian counter, with the key replaced by two
// further output blocks after every request, so that earlier output cannot
// be recomputed from a later state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"

namespace varnok {

class FortunaGenerator {
 public:
  FortunaGenerator() = default;
  ~FortunaGenerator() { clear(); }
  FortunaGenerator(const FortunaGenerator&) = delete;
  FortunaGenerator& operator=(const FortunaGenerator&) = delete;

  // Key = the 32 given bytes, counter = 1: the state right after a first
  // reseed. allowCpuExt false keeps the portable AES.
  void setKey(const uint8_t key[32], bool allowCpuExt = true);
  // New key = the 32 bytes XOR two blocks of output under the old key.
  void mixKey(const uint8_t seed[32]);
  // Replaces the key by K' (the caller derives it, e.g. by hashing) and steps the counter.
  void rekey(const uint8_t key[32]);
  const uint8_t* key() const { return key_; }

  bool isSeeded() const { return seeded_; }
  // n bytes of output; false while unseeded. Requests above 1 MiB are served
  // in 1 MiB steps, each followed by a rekey.
  bool generate(uint8_t* out, size_t n);
  void clear();

 private:
  void blocks(uint8_t* out, size_t count);
  void takeKey(const uint8_t key[32]);
  void rekeyFromOutput();

  AesKey aes_;
  uint8_t key_[32] = {};
  uint8_t counter_[16] = {};  // little-endian
  bool seeded_ = false;
  bool allowCpuExt_ = true;
};

}  // namespace varnok
