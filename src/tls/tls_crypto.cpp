#include "tls/tls_crypto.h"

#include <cstring>

#include "crypto/chacha20.h"
#include "crypto/gcm.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/hmac.h"
#include "crypto/poly1305.h"
#include "crypto/secure_wipe.h"

namespace varnok {
namespace tls {

Secret& Secret::operator=(const Secret& o) {
  if (this != &o) {
    wipe();
    b_ = o.b_;
  }
  return *this;
}

void Secret::wipe() {
  if (!b_.empty()) secureWipe(b_.data(), b_.size());
  b_.clear();
}

void Secret::assign(const uint8_t* p, size_t n) {
  wipe();
  b_.assign(p, p + n);
}

bool equalConstTime(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t d = 0;
  for (size_t i = 0; i < n; ++i) d |= static_cast<uint8_t>(a[i] ^ b[i]);
  return d == 0;
}

size_t digestLen(int hashId) {
  return hashOutputLen(hashId);
}

bool digest(int hashId, const uint8_t* p, size_t n, uint8_t* out) {
  return hashBytesToRaw(p, n, hashId, out);
}

bool hmac(int hashId, const uint8_t* key, size_t keyLen, const uint8_t* msg, size_t msgLen,
          uint8_t* out) {
  HmacState h;
  if (!h.init(hashId, key, keyLen)) return false;
  h.update(msg, msgLen);
  return h.final(out);
}

bool hkdfExtract(int hashId, const uint8_t* salt, size_t saltLen, const uint8_t* ikm, size_t ikmLen,
                 Secret& out) {
  size_t hl = digestLen(hashId);
  if (!hl) return false;
  uint8_t zeros[64] = {};
  if (!salt || !saltLen) {
    salt = zeros;
    saltLen = hl;
  }
  out.wipe();
  out.resize(hl);
  return hmac(hashId, salt, saltLen, ikm, ikmLen, out.data());
}

bool hkdfExpand(int hashId, const Secret& prk, const uint8_t* info, size_t infoLen, size_t outLen,
                Secret& out) {
  size_t hl = digestLen(hashId);
  if (!hl || outLen > 255 * hl) return false;
  HmacState h;
  if (!h.init(hashId, prk.data(), prk.size())) return false;
  Secret result;
  result.resize(outLen);
  uint8_t t[64];
  size_t tLen = 0, done = 0;
  for (uint8_t counter = 1; done < outLen; ++counter) {
    h.update(t, tLen);
    h.update(info, infoLen);
    h.update(&counter, 1);
    if (!h.final(t)) return false;
    tLen = hl;
    size_t take = outLen - done < hl ? outLen - done : hl;
    std::memcpy(result.data() + done, t, take);
    done += take;
  }
  secureWipe(t, sizeof t);
  out = result;
  return true;
}

bool hkdfExpandLabel(int hashId, const Secret& secret, const char* label, const uint8_t* ctx,
                     size_t ctxLen, size_t outLen, Secret& out) {
  size_t labelLen = std::strlen(label);
  if (labelLen + 6 > 255 || ctxLen > 255) return false;
  Bytes info;
  info.reserve(4 + labelLen + 6 + ctxLen);
  info.push_back(static_cast<uint8_t>(outLen >> 8));
  info.push_back(static_cast<uint8_t>(outLen));
  info.push_back(static_cast<uint8_t>(labelLen + 6));
  const char* prefix = "tls13 ";
  info.insert(info.end(), prefix, prefix + 6);
  info.insert(info.end(), label, label + labelLen);
  info.push_back(static_cast<uint8_t>(ctxLen));
  if (ctxLen) info.insert(info.end(), ctx, ctx + ctxLen);
  return hkdfExpand(hashId, secret, info.data(), info.size(), outLen, out);
}

bool prf12(int hashId, const Secret& secret, const char* label, const uint8_t* seed, size_t seedLen,
           size_t outLen, Secret& out) {
  size_t hl = digestLen(hashId);
  HmacState h;
  if (!hl || !h.init(hashId, secret.data(), secret.size())) return false;
  size_t labelLen = std::strlen(label);
  Bytes ls(label, label + labelLen);
  ls.insert(ls.end(), seed, seed + seedLen);
  uint8_t a[64], block[64];
  // A(1) = HMAC(secret, label + seed)
  h.update(ls.data(), ls.size());
  if (!h.final(a)) return false;
  Secret result;
  result.resize(outLen);
  for (size_t done = 0; done < outLen;) {
    h.update(a, hl);
    h.update(ls.data(), ls.size());
    if (!h.final(block)) return false;
    size_t take = outLen - done < hl ? outLen - done : hl;
    std::memcpy(result.data() + done, block, take);
    done += take;
    h.update(a, hl);
    if (!h.final(a)) return false;
  }
  secureWipe(a, sizeof a);
  secureWipe(block, sizeof block);
  out = result;
  return true;
}

// ---------------------------------------------------------------- AEAD

Aead::~Aead() {
  clear();
}

void Aead::clear() {
  aes_.clear();
  secureWipe(chachaKey_, sizeof chachaKey_);
  kind_ = kNone;
}

bool Aead::setKey(Kind kind, const uint8_t* key, size_t keyLen) {
  clear();
  if (kind == kAesGcm) {
    if (!aes_.setKey(key, keyLen)) return false;
  } else if (kind == kChaCha20Poly1305) {
    if (keyLen != 32) return false;
    std::memcpy(chachaKey_, key, 32);
  } else {
    return false;
  }
  kind_ = kind;
  return true;
}

bool Aead::chachaTag(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* ct,
                     size_t len, uint8_t tag[16]) const {
  ChaCha20 c;
  if (!c.setKey(chachaKey_, 32)) return false;
  c.setNonce(nonce, 0);
  uint8_t block[64];
  c.keystreamBlock(block);
  _vnPoly1305 mac;
  mac.init(block);
  secureWipe(block, sizeof block);
  static const uint8_t zeros[16] = {};
  mac.update(aad, aadLen);
  if (aadLen % 16) mac.update(zeros, 16 - aadLen % 16);
  mac.update(ct, len);
  if (len % 16) mac.update(zeros, 16 - len % 16);
  uint8_t lens[16];
  uint64_t a = aadLen, t = len;
  for (int i = 0; i < 8; ++i) {
    lens[i] = static_cast<uint8_t>(a >> (8 * i));
    lens[8 + i] = static_cast<uint8_t>(t >> (8 * i));
  }
  mac.update(lens, 16);
  mac.final(tag);
  return true;
}

bool Aead::seal(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, uint8_t* data,
                size_t len, uint8_t tag[16]) const {
  if (kind_ == kAesGcm) {
    GcmCore g;
    if (!g.startAes(aes_, nonce, 12)) return false;
    g.aad(aad, aadLen);
    g.encrypt(data, data, len);
    g.finish(tag);
    return true;
  }
  if (kind_ != kChaCha20Poly1305) return false;
  ChaCha20 c;
  if (!c.setKey(chachaKey_, 32)) return false;
  c.setNonce(nonce, 1);
  c.crypt(data, data, len);
  return chachaTag(nonce, aad, aadLen, data, len, tag);
}

bool Aead::open(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, uint8_t* data,
                size_t len, const uint8_t tag[16]) const {
  uint8_t computed[16];
  if (kind_ == kAesGcm) {
    GcmCore g;
    if (!g.startAes(aes_, nonce, 12)) return false;
    g.aad(aad, aadLen);
    g.decrypt(data, data, len);
    g.finish(computed);
    if (!equalConstTime(computed, tag, 16)) {
      secureWipe(data, len);
      return false;
    }
    return true;
  }
  if (kind_ != kChaCha20Poly1305) return false;
  if (!chachaTag(nonce, aad, aadLen, data, len, computed)) return false;
  if (!equalConstTime(computed, tag, 16)) return false;
  ChaCha20 c;
  if (!c.setKey(chachaKey_, 32)) return false;
  c.setNonce(nonce, 1);
  c.crypt(data, data, len);
  return true;
}

}  // namespace tls
}  // namespace varnok
