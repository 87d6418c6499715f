/*
 * Encrypts or decrypts a message in pieces with counter mode while hashing the ciphertext, then
 * combines the hash with E(J0) into the tag. A start method wipes the old run, sets the cipher and
 * hash key and derives J0 from the IV. Calls of aad() come next, then encrypt() or decrypt(), then
 * finish(), which clears everything. Between pieces, crypt() keeps the rest of a partial block in
 * keystream_ and ksPos_; whole blocks go to bulk().
 */
#include "crypto/gcm.h"

#include <cstring>

#include "crypto/gcm_impl.h"
#include "crypto/secure_wipe.h"

namespace varnok {

namespace {

void putBe64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Only the last four bytes count, wrapping from FF FF FF FF to zero without a carry into byte 11,
// as GCM requires.
void increment32(uint8_t c[16]) {
  for (int i = 15; i >= 12; --i) {
    if (++c[i] != 0) break;
  }
}

}  // namespace

void GcmCore::clear() {
  ghash_.clear();
  secureWipe(j0_, sizeof j0_);
  secureWipe(counter_, sizeof counter_);
  secureWipe(keystream_, sizeof keystream_);
  ksPos_ = 16;
  aadLen_ = textLen_ = 0;
  inText_ = false;
  stitched_ = false;
  aes_ = nullptr;
  fn_ = nullptr;
  ctx_ = nullptr;
}

bool GcmCore::startAes(const AesKey& key, const uint8_t* iv, size_t ivLen, bool allowCpuExt) {
  clear();
  if (!key.isSet()) return false;
  aes_ = &key;
  if (!start(iv, ivLen, allowCpuExt)) return false;
  stitched_ = key.usesAesNi() && ghash_.usesClmul();
  return true;
}

bool GcmCore::startAes(const AesKey& key, const Ghash& hashKey, const uint8_t* iv, size_t ivLen) {
  clear();
  if (!key.isSet()) return false;
  aes_ = &key;
  ghash_ = hashKey;
  ghash_.reset();
  if (!startIv(iv, ivLen)) return false;
  stitched_ = key.usesAesNi() && ghash_.usesClmul();
  return true;
}

bool GcmCore::hashKeyFor(const AesKey& key, Ghash& out, bool allowCpuExt) {
  out.clear();
  if (!key.isSet()) return false;
  uint8_t h[16] = {};
  key.encryptBlock(h, h);
  out.init(h, allowCpuExt);
  secureWipe(h, sizeof h);
  return true;
}

bool GcmCore::startGeneric(GcmBlockFn fn, const void* ctx, const uint8_t* iv, size_t ivLen,
                           bool allowCpuExt) {
  clear();
  if (fn == nullptr) return false;
  fn_ = fn;
  ctx_ = ctx;
  return start(iv, ivLen, allowCpuExt);
}

void GcmCore::encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
  if (aes_ != nullptr) {
    aes_->encryptEcb(in, out, blocks);
  } else {
    fn_(ctx_, in, out, blocks);
  }
}

bool GcmCore::start(const uint8_t* iv, size_t ivLen, bool allowCpuExt) {
  if (iv == nullptr || ivLen == 0) {
    clear();
    return false;
  }
  uint8_t h[16] = {};
  // The hash key is the encryption of a zero block, made in place, so a callback has to accept in
  // == out.
  encryptBlocks(h, h, 1);
  ghash_.init(h, allowCpuExt);
  secureWipe(h, sizeof h);
  return startIv(iv, ivLen);
}

// J0 and the first counter from the IV; the hash key is in place.
bool GcmCore::startIv(const uint8_t* iv, size_t ivLen) {
  if (iv == nullptr || ivLen == 0) {
    clear();
    return false;
  }
  if (ivLen == 12) {
    std::memcpy(j0_, iv, 12);
    // A 12-byte IV gives J0 = IV, 00 00 00 01, so the text starts at counter 2.
    j0_[12] = j0_[13] = j0_[14] = 0;
    j0_[15] = 1;
  } else {
    ghash_.update(iv, ivLen);
    ghash_.pad();
    uint8_t lens[16] = {};
    putBe64(lens + 8, static_cast<uint64_t>(ivLen) * 8);
    ghash_.update(lens, 16);
    ghash_.digest(j0_);
    ghash_.reset();
  }
  std::memcpy(counter_, j0_, 16);
  increment32(counter_);
  return true;
}

void GcmCore::aad(const uint8_t* data, size_t len) {
  if (len == 0) return;
  ghash_.update(data, len);
  aadLen_ += len;
}

void GcmCore::keystreamBlocks(uint8_t* counter, const uint8_t* in, uint8_t* out, size_t blocks) {
  if (aes_ != nullptr) return aes_->ctr32(counter, in, out, blocks);
  uint8_t ks[128];
  while (blocks > 0) {
    const size_t n = blocks < 8 ? blocks : 8;
    for (size_t b = 0; b < n; ++b) {
      std::memcpy(ks + 16 * b, counter, 16);
      increment32(counter);
    }
    fn_(ctx_, ks, ks, n);
    for (size_t i = 0; i < 16 * n; ++i) out[i] = in[i] ^ ks[i];
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  secureWipe(ks, sizeof ks);
}

// Whole blocks in groups that stay in the first-level cache: counter mode,
// then GHASH over the ciphertext.
void GcmCore::bulk(const uint8_t* in, uint8_t* out, size_t blocks, bool encrypting) {
  // The kernel takes groups of eight blocks and returns how many blocks it did: of 21 it does 16,
  // and the loop below does the other 5 from the same counter and hash state.
  if (stitched_) {
    const size_t done =
        gcm_detail::aesniClmulGroups(aes_->encRoundKeys(), aes_->rounds(), ghash_.powers(),
                                     ghash_.state(), counter_, in, out, blocks, encrypting);
    in += 16 * done;
    out += 16 * done;
    blocks -= done;
  }
  constexpr size_t kGroup = 64;
  while (blocks > 0) {
    const size_t n = blocks < kGroup ? blocks : kGroup;
    // The hash is over ciphertext, so encryption hashes out afterwards, while decryption hashes in
    // first, before an in-place call overwrites it.
    if (encrypting) {
      keystreamBlocks(counter_, in, out, n);
      ghash_.blocks(out, n);
    } else {
      ghash_.blocks(in, n);
      keystreamBlocks(counter_, in, out, n);
    }
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
}

void GcmCore::crypt(const uint8_t* in, uint8_t* out, size_t len, bool encrypting) {
  if (!inText_) {
    // The first text call closes the additional data by padding it to a block boundary.
    ghash_.pad();
    inText_ = true;
  }
  textLen_ += len;
  // Use up the keystream left from a previous partial block.
  while (len > 0 && ksPos_ < 16) {
    // c is taken before out is written, since the two buffers may be the same.
    const uint8_t c = encrypting ? static_cast<uint8_t>(*in ^ keystream_[ksPos_]) : *in;
    *out = static_cast<uint8_t>(*in ^ keystream_[ksPos_]);
    ghash_.update(&c, 1);
    ++ksPos_;
    ++in;
    ++out;
    --len;
  }
  // Here either len is 0 or the old keystream is used up, so the text hashed so far ends on a
  // block boundary and whole blocks can follow.
  const size_t whole = len / 16;
  if (whole > 0) {
    bulk(in, out, whole, encrypting);
    in += 16 * whole;
    out += 16 * whole;
    len -= 16 * whole;
  }
  if (len > 0) {
    uint8_t zero[16] = {};
    // XOR with zeros yields the bare keystream block, kept for the next piece: after 20 bytes
    // ksPos_ is 4, and 5 more bytes move it to 9.
    keystreamBlocks(counter_, zero, keystream_, 1);
    uint8_t c[16];
    for (size_t i = 0; i < len; ++i) {
      c[i] = encrypting ? static_cast<uint8_t>(in[i] ^ keystream_[i]) : in[i];
      out[i] = static_cast<uint8_t>(in[i] ^ keystream_[i]);
    }
    ghash_.update(c, len);
    ksPos_ = len;
  }
}

void GcmCore::encrypt(const uint8_t* in, uint8_t* out, size_t len) {
  crypt(in, out, len, true);
}

void GcmCore::decrypt(const uint8_t* in, uint8_t* out, size_t len) {
  crypt(in, out, len, false);
}

void GcmCore::finish(uint8_t tag[16]) {
  ghash_.pad();
  uint8_t lens[16];
  putBe64(lens, aadLen_ * 8);
  putBe64(lens + 8, textLen_ * 8);
  ghash_.update(lens, 16);
  uint8_t s[16], ek[16];
  ghash_.digest(s);
  // Text counters begin one past J0, which leaves E(J0) to mask the hash.
  encryptBlocks(j0_, ek, 1);
  for (int i = 0; i < 16; ++i) tag[i] = s[i] ^ ek[i];
  secureWipe(ek, sizeof ek);
  clear();
}

}  // namespace varnok
