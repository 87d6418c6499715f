// Galois/Counter Mode (SP 800-38D) over a 16-byte block cipher, streaming:
// additional data first, then any number of encrypt or decrypt pieces of any
// length, then the tag. AES takes the fast counter-mode path (one pass of
// interleaved AES-NI and PCLMULQDQ where the CPU has both); any other
// 16-byte cipher is reached through a block callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes.h"
#include "crypto/ghash.h"

namespace varnok {

// Encrypts `blocks` 16-byte blocks (ECB) for a cipher other than AES.
using GcmBlockFn = void (*)(const void* ctx, const uint8_t* in, uint8_t* out, size_t blocks);

class GcmCore {
 public:
  GcmCore() = default;
  ~GcmCore() { clear(); }
  GcmCore(const GcmCore&) = delete;
  GcmCore& operator=(const GcmCore&) = delete;

  // The key object must outlive the run. An IV of any non-zero length is
  // accepted (12 bytes is the standard nonce; others go through GHASH).
  bool startAes(const AesKey& key, const uint8_t* iv, size_t ivLen, bool allowCpuExt = true);
  // The same with the hash key made once for the AES key by hashKeyFor (a
  // caller that runs many messages under one key skips E(0) and its powers).
  bool startAes(const AesKey& key, const Ghash& hashKey, const uint8_t* iv, size_t ivLen);
  // The GHASH key of an AES key: H = E(0) and its powers; false when the key is not set.
  static bool hashKeyFor(const AesKey& key, Ghash& out, bool allowCpuExt = true);
  bool startGeneric(GcmBlockFn fn, const void* ctx, const uint8_t* iv, size_t ivLen,
                    bool allowCpuExt = true);

  void aad(const uint8_t* data, size_t len);
  void encrypt(const uint8_t* in, uint8_t* out, size_t len);
  void decrypt(const uint8_t* in, uint8_t* out, size_t len);
  // The full 16-byte tag; the run is over afterwards.
  void finish(uint8_t tag[16]);
  void clear();

 private:
  bool start(const uint8_t* iv, size_t ivLen, bool allowCpuExt);
  bool startIv(const uint8_t* iv, size_t ivLen);
  void encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks);
  void keystreamBlocks(uint8_t* counter, const uint8_t* in, uint8_t* out, size_t blocks);
  void crypt(const uint8_t* in, uint8_t* out, size_t len, bool encrypting);
  void bulk(const uint8_t* in, uint8_t* out, size_t blocks, bool encrypting);

  const AesKey* aes_ = nullptr;
  GcmBlockFn fn_ = nullptr;
  const void* ctx_ = nullptr;
  Ghash ghash_;
  uint8_t j0_[16] = {};
  uint8_t counter_[16] = {};
  uint8_t keystream_[16] = {};
  size_t ksPos_ = 16;  // unused bytes of keystream_ start here
  uint64_t aadLen_ = 0, textLen_ = 0;
  bool inText_ = false;
  bool stitched_ = false;  // AES-NI with PCLMULQDQ: the one-pass kernel
};

}  // namespace varnok
