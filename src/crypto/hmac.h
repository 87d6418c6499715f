// HMAC (RFC 2104) over the hashes of the hash id table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash_state.h"

namespace varnok {

class DataBuffer;
class LogBase;
class _vnBufferSet;

// A keyed HMAC that can be reused: after final() it is ready for the next
// message under the same key, without hashing the key pads again.
class HmacState {
 public:
  HmacState() = default;
  ~HmacState();
  HmacState(const HmacState&) = default;
  HmacState& operator=(const HmacState&) = default;

  // False for an id without HMAC (HAVAL, GOST, the tree hashes, unknown ids).
  bool init(int hashId, const void* key, size_t keyLen);
  size_t macLen() const { return inner_.digestLen(); }
  void update(const void* data, size_t n) { inner_.update(data, n); }
  // Feeds the ranges of a buffer set; false for a malformed set.
  bool feedInner(const _vnBufferSet& set);
  bool final(uint8_t* out);

 private:
  HashState innerStart_;
  HashState outerStart_;
  HashState inner_;
};

class Hmac {
 public:
  // Appends the HMAC of a message under a key (hashOutputLen(id) bytes).
  // False, appending nothing, for an id without HMAC (HAVAL, GOST R 34.11-94,
  // the tree hashes, unknown ids) or when the output cannot grow.
  static bool hmacToDb(const void* msg, uint32_t msgLen, const void* key, uint32_t keyLen,
                       int hashId, DataBuffer& out);
  static bool hmacToDb(const DataBuffer& msg, const DataBuffer& key, int hashId, DataBuffer& out);
  // The HMAC of the ranges of a buffer set, in order, as one message.
  static bool hmacBufferSetToDb(const _vnBufferSet& set, const void* key, uint32_t keyLen,
                                int hashId, DataBuffer& out);
  // The same, with the reason of a failure in the log.
  static bool hmacBufferSet(const _vnBufferSet& set, const void* key, uint32_t keyLen, int hashId,
                            DataBuffer& out, LogBase& log);

  // HMAC of a message by hash id into out (hashOutputLen(id) bytes); false
  // for an id without HMAC or a null output.
  static bool hmacById(const void* msg, size_t msgLen, const void* key, size_t keyLen, int hashId,
                       uint8_t* out);

  // The fixed forms take the key first, then the message.
  static bool hmacSha256(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                         uint8_t out[32]);
  static bool hmacSha1(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                       uint8_t out[20]);
  static bool hmacMd5(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                      uint8_t out[16]);
  static bool hmacSha384(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                         uint8_t out[48]);
  static bool hmacSha512(const void* key, size_t keyLen, const void* msg, size_t msgLen,
                         uint8_t out[64]);
};

}  // namespace varnok
