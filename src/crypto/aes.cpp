/*
 * Holds one expanded AES key and runs ECB, CBC and counter mode over whole blocks with it. setKey
 * picks the back end once and records it in aesni_, and the bulk routines branch on that flag.
 * AES-NI decryption needs dec_ and the portable code needs sliced_, and setKey fills just one of
 * them, so the flag must stay in step with the schedule. Chaining values and counters belong to
 * the caller and are updated in place, which lets a long message be passed in several calls.
 */
#include "crypto/aes.h"

#include <cstring>

#include "crypto/aes_impl.h"
#include "crypto/cpu_ext.h"

namespace varnok {

using namespace aes_detail;

AesKey::~AesKey() {
  clear();
}

AesKey::AesKey(const AesKey& o) {
  copyFrom(o);
}

AesKey& AesKey::operator=(const AesKey& o) {
  // copyFrom wipes this object first, so copying onto itself would destroy the key.
  if (this != &o) copyFrom(o);
  return *this;
}

AesKey::AesKey(AesKey&& o) noexcept {
  takeFrom(o);
}

AesKey& AesKey::operator=(AesKey&& o) noexcept {
  if (this != &o) {
    clear();
    takeFrom(o);
  }
  return *this;
}

// Takes o's schedule and its bitsliced block; o is left cleared.
void AesKey::takeFrom(AesKey& o) noexcept {
  std::memcpy(enc_, o.enc_, sizeof enc_);
  std::memcpy(dec_, o.dec_, sizeof dec_);
  rounds_ = o.rounds_;
  aesni_ = o.aesni_;
  // The old pointer is overwritten without being freed, so the caller must be a fresh object or
  // have called clear().
  sliced_ = o.sliced_;
  // Must come before o.clear(), which would otherwise wipe and free the block this object now
  // owns.
  o.sliced_ = nullptr;
  o.clear();
}

void AesKey::copyFrom(const AesKey& o) {
  wipeRoundKeys();
  std::memcpy(enc_, o.enc_, sizeof enc_);
  std::memcpy(dec_, o.dec_, sizeof dec_);
  rounds_ = o.rounds_;
  aesni_ = o.aesni_;
  if (o.sliced_ == nullptr) {
    delete[] sliced_;
    sliced_ = nullptr;
    return;
  }
  if (sliced_ == nullptr) sliced_ = new uint64_t[kSlicedWords];
  std::memcpy(sliced_, o.sliced_, kSlicedWords * sizeof(uint64_t));
}

// The bitsliced keys, or zero keys for a key never set (so a use before
// setKey computes garbage instead of reading through a null pointer).
const uint64_t* AesKey::sliced() const {
  static const uint64_t kZero[kSlicedWords] = {};
  return sliced_ != nullptr ? sliced_ : kZero;
}

// Zeroes every round key, keeping the bitsliced block for a next key.
void AesKey::wipeRoundKeys() {
  // Writing through volatile keeps the compiler from dropping stores to memory that is about to be
  // freed or overwritten.
  volatile uint8_t* e = enc_;
  volatile uint8_t* d = dec_;
  for (size_t i = 0; i < sizeof(enc_); ++i) {
    e[i] = 0;
    d[i] = 0;
  }
  if (sliced_ != nullptr) {
    volatile uint64_t* s = sliced_;
    for (size_t i = 0; i < kSlicedWords; ++i) s[i] = 0;
  }
  rounds_ = 0;
  aesni_ = false;
}

void AesKey::clear() {
  wipeRoundKeys();
  delete[] sliced_;
  sliced_ = nullptr;
}

bool AesKey::setKey(const uint8_t* key, size_t keyLen, bool allowCpuExt) {
  // Wiping comes before the length check, so a rejected key leaves the object unset rather than
  // still holding the previous one.
  wipeRoundKeys();
  if (key == nullptr || (keyLen != 16 && keyLen != 24 && keyLen != 32)) return false;
  aesni_ = allowCpuExt && cpu::hasAesNi();
  expandKey(key, keyLen, enc_, rounds_, aesni_);
  if (aesni_) {
    niInverseKeys(enc_, rounds_, dec_);
    delete[] sliced_;
    sliced_ = nullptr;
  } else {
    if (sliced_ == nullptr) sliced_ = new uint64_t[kSlicedWords];
    sliceRoundKeys(enc_, rounds_, sliced_);
  }
  return true;
}

bool AesKey::holdsKey(const uint8_t* key, size_t keyLen, bool allowCpuExt) const {
  if (key == nullptr || (keyLen != 16 && keyLen != 24 && keyLen != 32)) return false;
  // Lengths 16, 24 and 32 give 10, 12 and 14 rounds. An unset key has 0 and so never matches.
  if (rounds_ != static_cast<int>(keyLen / 4) + 6) return false;
  if (aesni_ != (allowCpuExt && cpu::hasAesNi())) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < keyLen; ++i) diff |= static_cast<uint8_t>(enc_[i] ^ key[i]);
  return diff == 0;
}

void AesKey::encryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const {
  if (aesni_) return niEncryptEcb(enc_, rounds_, in, out, blocks);
  portableEncrypt(sliced(), rounds_, in, out, blocks);
}

void AesKey::decryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const {
  if (aesni_) return niDecryptEcb(dec_, rounds_, in, out, blocks);
  portableDecrypt(sliced(), rounds_, in, out, blocks);
}

void AesKey::encryptCbc(uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) const {
  if (aesni_) return niEncryptCbc(enc_, rounds_, iv, in, out, blocks);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    // iv serves as the work block: after encryption it holds the ciphertext, which is also the
    // next chaining value. Each block needs the one before it, so they cannot be grouped by four.
    for (int i = 0; i < 16; ++i) iv[i] ^= in[i];
    portableEncrypt(sliced(), rounds_, iv, iv, 1);
    std::memcpy(out, iv, 16);
  }
}

void AesKey::decryptCbc(uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) const {
  if (aesni_) return niDecryptCbc(dec_, rounds_, iv, in, out, blocks);
  uint8_t buf[64], saved[64];
  while (blocks > 0) {
    const size_t n = blocks < 4 ? blocks : 4;
    std::memcpy(saved, in, 16 * n);  // in and out may overlap
    portableDecrypt(sliced(), rounds_, saved, buf, n);
    for (size_t b = 0; b < n; ++b) {
      // The first block of a group is chained to iv, later ones to the saved ciphertext before
      // them, as in may already be overwritten.
      const uint8_t* prev = b == 0 ? iv : saved + 16 * (b - 1);
      for (int i = 0; i < 16; ++i) out[16 * b + i] = buf[16 * b + i] ^ prev[i];
    }
    std::memcpy(iv, saved + 16 * (n - 1), 16);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
}

namespace {

void incrementBe(uint8_t* counter, int width) {
  for (int i = 15; i >= 16 - width; --i) {
    // A byte that does not wrap to 0 ends the carry. With width 4, ending bytes 00 00 00 FF become
    // 00 00 01 00, and a carry out of byte 12 is dropped.
    if (++counter[i] != 0) break;
  }
}

void portableCtr(const uint64_t* sliced, int rounds, uint8_t* counter, int width, const uint8_t* in,
                 uint8_t* out, size_t blocks) {
  uint8_t ks[64];
  while (blocks > 0) {
    const size_t n = blocks < 4 ? blocks : 4;
    for (size_t b = 0; b < n; ++b) {
      std::memcpy(ks + 16 * b, counter, 16);
      incrementBe(counter, width);
    }
    portableEncrypt(sliced, rounds, ks, ks, n);
    for (size_t i = 0; i < 16 * n; ++i) out[i] = in[i] ^ ks[i];
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
}

}  // namespace

void AesKey::ctr128(uint8_t counter[16], const uint8_t* in, uint8_t* out, size_t blocks) const {
  if (aesni_) return niCtr(enc_, rounds_, counter, true, in, out, blocks);
  portableCtr(sliced(), rounds_, counter, 16, in, out, blocks);
}

void AesKey::ctr32(uint8_t counter[16], const uint8_t* in, uint8_t* out, size_t blocks) const {
  if (aesni_) return niCtr(enc_, rounds_, counter, false, in, out, blocks);
  portableCtr(sliced(), rounds_, counter, 4, in, out, blocks);
}

}  // namespace varnok
