/*
 * Computes HMAC from two hash states that have already absorbed the key pads. init builds both and
 * copies the inner one to inner_, which takes the message; final finishes it, runs the outer hash
 * over the result and restores inner_ for the next message. The Hmac functions wrap this for
 * single messages and buffer sets, and need no state kept between calls.
 */
#include "crypto/hmac.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/buffer_set.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/secure_wipe.h"

namespace varnok {

// The keyed start states stand in for the key; each hash state wipes its
// chaining words and partial block when it goes, so nothing more is needed here.
HmacState::~HmacState() = default;

bool HmacState::init(int hashId, const void* key, size_t keyLen) {
  const size_t block = hashHmacBlockLen(hashId);
  if (block == 0 || !innerStart_.init(hashId) || !outerStart_.init(hashId)) return false;
  // The largest block (SHA3-224's rate) bounds the pad buffer.
  uint8_t pad[144] = {};
  // A key longer than the block is replaced by its digest, and a shorter one is filled up with the
  // zeros already in pad. With SHA-256 and its 64-byte block, a 100-byte key becomes 32 digest
  // bytes and 32 zeros, while a 64-byte key is used as it is.
  if (keyLen > block) {
    innerStart_.update(key, keyLen);
    // final also starts innerStart_ afresh, so it can take the inner pad below.
    innerStart_.final(pad);
  } else if (keyLen != 0) {
    std::memcpy(pad, key, keyLen);
  }
  for (size_t i = 0; i < block; ++i) pad[i] ^= 0x36;
  innerStart_.update(pad, block);
  // Cancels the inner constant and applies the outer one in a single step, 0x36 ^ 0x5c being 0x6a,
  // so no second copy of the key is needed.
  for (size_t i = 0; i < block; ++i) pad[i] ^= 0x36 ^ 0x5c;
  outerStart_.update(pad, block);
  // Anyone holding the pad could recover the key, or its digest, by undoing the XOR.
  secureWipe(pad, sizeof pad);
  inner_ = innerStart_;
  return true;
}

bool HmacState::feedInner(const _vnBufferSet& set) {
  return feedBufferSet(set, inner_);
}

// The outer hash runs in inner_ itself: no temporary state to wipe per message.
bool HmacState::final(uint8_t* out) {
  uint8_t innerDigest[64];
  const size_t len = inner_.digestLen();
  // Fails when no algorithm was ever set up by init.
  if (!inner_.final(innerDigest)) return false;
  inner_ = outerStart_;
  inner_.update(innerDigest, len);
  inner_.final(out);
  secureWipe(innerDigest, len);
  // Copying the start state saves hashing the inner pad again for each message.
  inner_ = innerStart_;
  return true;
}

bool Hmac::hmacById(const void* msg, size_t msgLen, const void* key, size_t keyLen, int hashId,
                    uint8_t* out) {
  if (out == nullptr) return false;
  HmacState h;
  if (!h.init(hashId, key, keyLen)) return false;
  h.update(msg, msgLen);
  return h.final(out);
}

bool Hmac::hmacToDb(const void* msg, uint32_t msgLen, const void* key, uint32_t keyLen, int hashId,
                    DataBuffer& out) {
  uint8_t mac[64];
  if (!hmacById(msg, msgLen, key, keyLen, hashId, mac)) return false;
  return out.append(mac, static_cast<uint32_t>(hashOutputLen(hashId)));
}

bool Hmac::hmacToDb(const DataBuffer& msg, const DataBuffer& key, int hashId, DataBuffer& out) {
  return hmacToDb(msg.getData(), msg.getSize(), key.getData(), key.getSize(), hashId, out);
}

bool Hmac::hmacBufferSetToDb(const _vnBufferSet& set, const void* key, uint32_t keyLen, int hashId,
                             DataBuffer& out) {
  HmacState h;
  if (!h.init(hashId, key, keyLen)) return false;
  uint8_t mac[64];
  // A malformed set stops here before final runs, and nothing is appended.
  if (!h.feedInner(set) || !h.final(mac)) return false;
  return out.append(mac, static_cast<uint32_t>(hashOutputLen(hashId)));
}

bool Hmac::hmacBufferSet(const _vnBufferSet& set, const void* key, uint32_t keyLen, int hashId,
                         DataBuffer& out, LogBase& log) {
  // Testing the id first lets the log tell an unsupported hash from other failures, such as a
  // malformed set.
  if (hashHmacBlockLen(hashId) == 0) {
    log.logError("Invalid hash algorithm ID for HMAC");
    log.logDataInt("hashAlg", hashId);
    return false;
  }
  if (hmacBufferSetToDb(set, key, keyLen, hashId, out)) return true;
  log.logError("HMAC over buffer set failed.");
  return false;
}

bool Hmac::hmacSha256(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                      uint8_t out[32]) {
  // The argument order changes here: hmacById takes the message before the key. Both pairs have
  // the same types, so the compiler would not notice a mix-up.
  return hmacById(msg, msgLen, key, keyLen, kHashSha256, out);
}

bool Hmac::hmacSha1(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                    uint8_t out[20]) {
  return hmacById(msg, msgLen, key, keyLen, kHashSha1, out);
}

bool Hmac::hmacMd5(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                   uint8_t out[16]) {
  return hmacById(msg, msgLen, key, keyLen, kHashMd5, out);
}

bool Hmac::hmacSha384(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                      uint8_t out[48]) {
  return hmacById(msg, msgLen, key, keyLen, kHashSha384, out);
}

bool Hmac::hmacSha512(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                      uint8_t out[64]) {
  return hmacById(msg, msgLen, key, keyLen, kHashSha512, out);
}

}  // namespace varnok
