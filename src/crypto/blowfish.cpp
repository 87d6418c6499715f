/*
 * Implements the Blowfish block cipher and the key expansion shared by its standard schedule and
 * bcrypt. The state must be loaded before expansion, which mixes in the key and then overwrites
 * the subkeys and S-boxes with chained encryptions. Block calls use that state without changing
 * it.
 */
#include "crypto/blowfish.h"

#include <cstring>

#include "crypto/secure_wipe.h"

namespace varnok {

namespace {

// Four bytes of a cyclic byte stream, big-endian.
uint32_t streamWord(const uint8_t* data, size_t len, size_t& pos) {
  // The position carries over between calls and wraps: key "abc" yields "abca", "bcab", "cabc".
  // len must not be zero, since a byte is read regardless.
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos >= len) pos = 0;
    w = (w << 8) | data[pos++];
  }
  return w;
}

uint32_t loadBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void storeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void BlowfishKey::clear() {
  secureWipe(p_, sizeof p_);
  secureWipe(s_, sizeof s_);
}

void BlowfishKey::initState() {
  std::memcpy(p_, blowfish_detail::kInitP, sizeof p_);
  std::memcpy(s_, blowfish_detail::kInitS, sizeof s_);
}

void BlowfishKey::encryptWords(uint32_t& l, uint32_t& r) const {
  uint32_t a = l, b = r;
  // Two rounds per pass with the roles of a and b alternating, which avoids a swap; the crossed
  // assignment at the end accounts for it.
  for (int i = 0; i < 16; i += 2) {
    a ^= p_[i];
    b ^= f(a);
    b ^= p_[i + 1];
    a ^= f(b);
  }
  l = b ^ p_[17];
  r = a ^ p_[16];
}

void BlowfishKey::expandKey(const uint8_t* salt, size_t saltLen, const uint8_t* key,
                            size_t keyLen) {
  size_t pos = 0;
  for (int i = 0; i < 18; ++i) p_[i] ^= streamWord(key, keyLen, pos);
  pos = 0;
  uint32_t l = 0, r = 0;
  auto next = [&](uint32_t& a, uint32_t& b) {
    if (saltLen > 0) {
      l ^= streamWord(salt, saltLen, pos);
      r ^= streamWord(salt, saltLen, pos);
    }
    encryptWords(l, r);
    a = l;
    b = r;
  };
  // Each encryption already uses the entries replaced before it, so this order is fixed. The salt
  // position runs on from the subkeys into the S-boxes.
  for (int i = 0; i < 18; i += 2) next(p_[i], p_[i + 1]);
  for (auto& box : s_) {
    for (int k = 0; k < 256; k += 2) next(box[k], box[k + 1]);
  }
}

bool BlowfishKey::setKey(const uint8_t* key, size_t keyLen) {
  // Clearing first means a rejected key leaves zeroed tables, not the previous key.
  clear();
  if (key == nullptr || keyLen == 0 || keyLen > 72) return false;
  initState();
  expandKey(nullptr, 0, key, keyLen);
  return true;
}

void BlowfishKey::encryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  uint32_t l = loadBe32(in), r = loadBe32(in + 4);
  encryptWords(l, r);
  storeBe32(out, l);
  storeBe32(out + 4, r);
}

void BlowfishKey::decryptBlock(const uint8_t in[8], uint8_t out[8]) const {
  uint32_t a = loadBe32(in), b = loadBe32(in + 4);
  // The same rounds with the subkeys taken from 17 down to 0.
  for (int i = 17; i > 1; i -= 2) {
    a ^= p_[i];
    b ^= f(a);
    b ^= p_[i - 1];
    a ^= f(b);
  }
  storeBe32(out, b ^ p_[0]);
  storeBe32(out + 4, a ^ p_[1]);
}

}  // namespace varnok
