// Poly1305 one-time authenticator (RFC 8439), 44/44/42-bit limbs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;

class _vnPoly1305 {
 public:
  static constexpr size_t kKeyLen = 32;
  static constexpr size_t kTagLen = 16;

  _vnPoly1305() = default;
  ~_vnPoly1305();
  _vnPoly1305(const _vnPoly1305&) = delete;
  _vnPoly1305& operator=(const _vnPoly1305&) = delete;

  // The key is r (clamped here) followed by s.
  void init(const uint8_t key[kKeyLen]);
  void update(const void* data, size_t n);
  // Writes the tag; a new init() is needed before the next message.
  void final(uint8_t tag[kTagLen]);

  static void computeMac(const uint8_t key[kKeyLen], const void* data, size_t n,
                         uint8_t tag[kTagLen]);
  // Appends the tag of n bytes under a 32-byte key; any other key length
  // fails with the reason in the log.
  static bool computeMac(const DataBuffer& key, const void* data, uint32_t n, DataBuffer& out,
                         LogBase& log);

 private:
  void blocks(const uint8_t* p, size_t n, uint64_t hibit);

  uint64_t r_[3] = {};
  uint64_t h_[3] = {};
  uint64_t pad_[2] = {};
  uint8_t buf_[16] = {};
  size_t used_ = 0;
};

}  // namespace varnok
