// AES block cipher (FIPS 197) over raw byte ranges. The key schedule and the
// bulk routines pick the AES-NI code at run time when the CPU has it; the
// portable code is bitsliced, so no table is ever indexed by secret data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class AesKey {
 public:
  AesKey() = default;
  ~AesKey();
  AesKey(const AesKey& o);
  AesKey& operator=(const AesKey& o);
  AesKey(AesKey&& o) noexcept;
  AesKey& operator=(AesKey&& o) noexcept;

  // Key of 16, 24 or 32 bytes; false for any other length. With allowCpuExt
  // false the portable code is used even when AES-NI is present.
  bool setKey(const uint8_t* key, size_t keyLen, bool allowCpuExt = true);
  void clear();
  // True when the schedule is the one setKey(key, keyLen, allowCpuExt) makes:
  // the first round keys are the key itself, compared in constant time.
  bool holdsKey(const uint8_t* key, size_t keyLen, bool allowCpuExt = true) const;

  int rounds() const { return rounds_; }
  bool usesAesNi() const { return aesni_; }
  bool isSet() const { return rounds_ != 0; }

  void encryptBlock(const uint8_t in[16], uint8_t out[16]) const { encryptEcb(in, out, 1); }
  void decryptBlock(const uint8_t in[16], uint8_t out[16]) const { decryptEcb(in, out, 1); }

  // Whole blocks; in and out may be the same range.
  void encryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const;
  void decryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const;
  // iv is the chaining value, updated to the last ciphertext block.
  void encryptCbc(uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) const;
  void decryptCbc(uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) const;
  // Counter mode over whole blocks: the counter block is encrypted and
  // XORed into the data, then increased as a big-endian number over its last
  // 16 bytes (ctr128) or its last 4 bytes (ctr32, the GCM form).
  void ctr128(uint8_t counter[16], const uint8_t* in, uint8_t* out, size_t blocks) const;
  void ctr32(uint8_t counter[16], const uint8_t* in, uint8_t* out, size_t blocks) const;

  // Round keys as bytes, 16 per round (rounds() + 1 of them), for the
  // accelerated GCM code.
  const uint8_t* encRoundKeys() const { return enc_; }

 private:
  void wipeRoundKeys();
  void copyFrom(const AesKey& o);
  void takeFrom(AesKey& o) noexcept;
  const uint64_t* sliced() const;

  alignas(16) uint8_t enc_[15 * 16] = {};
  alignas(16) uint8_t dec_[15 * 16] = {};  // AES-NI equivalent inverse cipher keys
  // Bitsliced round keys of the portable code (kSlicedWords words), made
  // only on that path, since the AES-NI code never reads them.
  static constexpr size_t kSlicedWords = 15 * 8;
  uint64_t* sliced_ = nullptr;
  int rounds_ = 0;
  bool aesni_ = false;
};

}  // namespace varnok
