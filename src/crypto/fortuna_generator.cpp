/*
 * Produces pseudorandom bytes by encrypting a running counter with AES, and changes the key after
 * each served step of a request. Output is refused until setKey() or rekey() has supplied a key.
 * blocks() advances one counter for output and for new keys alike, and a key change does not set
 * it back; only setKey() and clear() do.
 */
#include "crypto/fortuna_generator.h"

#include <cstring>

#include "crypto/secure_wipe.h"

namespace varnok {

namespace {

constexpr size_t kMaxRequest = 1 << 20;

void incrementLe(uint8_t c[16]) {
  for (int i = 0; i < 16; ++i) {
    if (++c[i] != 0) break;
  }
}

}  // namespace

void FortunaGenerator::clear() {
  aes_.clear();
  secureWipe(key_, sizeof key_);
  secureWipe(counter_, sizeof counter_);
  seeded_ = false;
}

void FortunaGenerator::takeKey(const uint8_t key[32]) {
  std::memcpy(key_, key, 32);
  aes_.setKey(key_, 32, allowCpuExt_);
}

void FortunaGenerator::setKey(const uint8_t key[32], bool allowCpuExt) {
  // Stored first because takeKey() passes it to the AES key setup.
  allowCpuExt_ = allowCpuExt;
  std::memset(counter_, 0, sizeof counter_);
  counter_[0] = 1;
  takeKey(key);
  seeded_ = true;
}

void FortunaGenerator::rekey(const uint8_t key[32]) {
  takeKey(key);
  incrementLe(counter_);
  seeded_ = true;
}

void FortunaGenerator::mixKey(const uint8_t seed[32]) {
  uint8_t k[32];
  blocks(k, 2);
  for (int i = 0; i < 32; ++i) k[i] ^= seed[i];
  takeKey(k);
  secureWipe(k, sizeof k);
}

void FortunaGenerator::blocks(uint8_t* out, size_t count) {
  uint8_t c[128];
  while (count > 0) {
    const size_t n = count < 8 ? count : 8;
    for (size_t b = 0; b < n; ++b) {
      std::memcpy(c + 16 * b, counter_, 16);
      incrementLe(counter_);
    }
    aes_.encryptEcb(c, out, n);
    out += 16 * n;
    count -= n;
  }
}

void FortunaGenerator::rekeyFromOutput() {
  uint8_t k[32];
  blocks(k, 2);
  takeKey(k);
  secureWipe(k, sizeof k);
}

bool FortunaGenerator::generate(uint8_t* out, size_t n) {
  if (!seeded_) return false;
  while (n > 0) {
    const size_t step = n < kMaxRequest ? n : kMaxRequest;
    const size_t whole = step / 16;
    blocks(out, whole);
    // A tail uses a whole block and drops the rest: 40 bytes take two blocks plus one, and the new
    // key takes two more.
    if (step % 16 != 0) {
      uint8_t last[16];
      blocks(last, 1);
      std::memcpy(out + 16 * whole, last, step % 16);
      secureWipe(last, sizeof last);
    }
    rekeyFromOutput();
    out += step;
    n -= step;
  }
  return true;
}

}  // namespace varnok
