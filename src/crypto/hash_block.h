// Byte-order helpers and the block buffering shared by the iterated hashes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/secure_wipe.h"

namespace varnok::hashdetail {

#define VARNOK_HASH_INLINE inline __attribute__((always_inline))

VARNOK_HASH_INLINE uint32_t load32le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
VARNOK_HASH_INLINE uint32_t load32be(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}
VARNOK_HASH_INLINE uint64_t load64le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
VARNOK_HASH_INLINE uint64_t load64be(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}
VARNOK_HASH_INLINE void store32le(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
VARNOK_HASH_INLINE void store32be(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
VARNOK_HASH_INLINE void store64le(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
VARNOK_HASH_INLINE void store64be(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
VARNOK_HASH_INLINE uint32_t rotl32(uint32_t x, int n) {
  return (x << n) | (x >> ((32 - n) & 31));
}
VARNOK_HASH_INLINE uint32_t rotr32(uint32_t x, int n) {
  return (x >> n) | (x << ((32 - n) & 31));
}
VARNOK_HASH_INLINE uint64_t rotl64(uint64_t x, int n) {
  return (x << n) | (x >> ((64 - n) & 63));
}
VARNOK_HASH_INLINE uint64_t rotr64(uint64_t x, int n) {
  return (x >> n) | (x << ((64 - n) & 63));
}

// Adds the working words to the chaining state and reloads them from it.
template <class W, class... V>
VARNOK_HASH_INLINE void feedForward(W* state, V&... v) {
  size_t i = 0;
  ((v = state[i] += v, ++i), ...);
}

// The partial-block logic of every block-oriented update: tops up the kept
// partial block, hands whole blocks straight from the input to
// `blocks(pointer, count)`, and keeps the rest.
template <class Fn>
VARNOK_HASH_INLINE void bufferedUpdate(uint8_t* buf, size_t& used, size_t block, const uint8_t* p,
                                       size_t n, Fn&& blocks) {
  if (n == 0) return;
  if (used != 0) {
    const size_t take = n < block - used ? n : block - used;
    std::memcpy(buf + used, p, take);
    used += take;
    p += take;
    n -= take;
    if (used < block) return;
    blocks(buf, 1);
    used = 0;
  }
  if (n >= block) {
    blocks(p, n / block);
    p += n - n % block;
    n %= block;
  }
  if (n != 0) {
    std::memcpy(buf, p, n);
    used = n;
  }
}

// Keeps the partial block of an iterated hash. Whole blocks go straight from
// the caller's bytes to `blocks(pointer, count)`, so large inputs are never copied.
template <size_t B>
class BlockBuffer {
 public:
  static constexpr size_t kBlock = B;

  void reset() {
    used_ = 0;
    total_ = 0;
  }
  uint64_t totalBytes() const { return total_; }

  template <class Fn>
  void update(const void* data, size_t n, Fn&& blocks) {
    total_ += n;
    bufferedUpdate(buf_, used_, B, static_cast<const uint8_t*>(data), n, blocks);
  }

  // Appends `padByte`, zeros, and a tail of `tailLen` bytes written by
  // `writeTail(tail, totalBytes)` at the end of the last block.
  template <class Tail, class Fn>
  void finish(uint8_t padByte, size_t tailLen, Tail&& writeTail, Fn&& blocks) {
    buf_[used_++] = padByte;
    if (used_ > B - tailLen) {
      std::memset(buf_ + used_, 0, B - used_);
      blocks(buf_, 1);
      used_ = 0;
    }
    std::memset(buf_ + used_, 0, B - tailLen - used_);
    writeTail(buf_ + B - tailLen, total_);
    blocks(buf_, 1);
    used_ = 0;
  }

  // The usual 0x80 padding with the message length in bits at the end.
  template <class Fn>
  void finishMd(bool bigEndian, size_t lenBytes, Fn&& blocks) {
    finish(
        0x80, lenBytes,
        [bigEndian, lenBytes](uint8_t* tail, uint64_t total) {
          const uint64_t bits = total << 3;
          const uint64_t high = total >> 61;
          std::memset(tail, 0, lenBytes);
          if (bigEndian) {
            store64be(tail + lenBytes - 8, bits);
            if (lenBytes == 16) store64be(tail, high);
          } else {
            store64le(tail, bits);
            if (lenBytes == 16) store64le(tail + 8, high);
          }
        },
        blocks);
  }

  void wipe() {
    secureWipe(buf_, B);
    reset();
  }

 private:
  uint8_t buf_[B] = {};
  size_t used_ = 0;
  uint64_t total_ = 0;
};

// The frame of a Merkle-Damgard hash: D supplies `initState(Word*)` and
// `compressBlocks(Word*, const uint8_t*, size_t)`; the digest is the first
// DigestLen bytes of the state words in the hash's byte order.
template <class D, class Word, size_t StateWords, size_t Block, size_t DigestLen, bool BigEndian,
          size_t LenBytes>
class MdHash {
 public:
  static constexpr size_t kDigestLen = DigestLen;
  static constexpr size_t kBlockLen = Block;

  MdHash() { initialize(); }
  ~MdHash() {
    secureWipe(state_, sizeof state_);
    buf_.wipe();
  }
  MdHash(const MdHash&) = default;
  MdHash& operator=(const MdHash&) = default;

  void initialize() {
    D::initState(state_);
    buf_.reset();
  }
  void update(const void* data, size_t n) {
    buf_.update(data, n, [this](const uint8_t* p, size_t k) { D::compressBlocks(state_, p, k); });
  }
  // Writes the digest and leaves the object initialised for a new message.
  void final(uint8_t* out) {
    finishPadding();
    uint8_t full[StateWords * sizeof(Word)];
    for (size_t i = 0; i < StateWords; ++i) {
      uint8_t* q = full + i * sizeof(Word);
      if constexpr (sizeof(Word) == 8) {
        BigEndian ? store64be(q, state_[i]) : store64le(q, state_[i]);
      } else {
        BigEndian ? store32be(q, state_[i]) : store32le(q, state_[i]);
      }
    }
    std::memcpy(out, full, DigestLen);
    initialize();
  }
  // Restarts the state and digests n bytes in one call.
  void digestBytes(const void* data, size_t n, uint8_t* out) {
    initialize();
    update(data, n);
    final(out);
  }
  // One buffer in one call: a DataBuffer, or anything with getData() and getSize().
  template <class Buffer>
  void digestData(const Buffer& in, uint8_t* out) {
    digestBytes(in.getData(), in.getSize(), out);
  }
  uint64_t totalBytes() const { return buf_.totalBytes(); }

 protected:
  // Pads the message; the state words then hold the digest.
  void finishPadding() {
    buf_.finishMd(BigEndian, LenBytes,
                  [this](const uint8_t* p, size_t k) { D::compressBlocks(state_, p, k); });
  }

  Word state_[StateWords];
  BlockBuffer<Block> buf_;
};

// The initial words that MD4, MD5, SHA-1 and the RIPEMD family share.
inline constexpr uint32_t kMdIv[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// RFC 2289 fold of a 16-byte digest: its two halves XORed.
inline void foldHalves(const uint8_t digest[16], uint8_t out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = digest[i] ^ digest[i + 8];
}

}  // namespace varnok::hashdetail
