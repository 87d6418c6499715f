// MD2 (RFC 1319).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class _vnMd2 {
 public:
  static constexpr size_t kDigestLen = 16;

  _vnMd2() { initialize(); }
  ~_vnMd2();
  _vnMd2(const _vnMd2&) = default;
  _vnMd2& operator=(const _vnMd2&) = default;

  void initialize();
  void update(const void* data, size_t n);
  // Writes the digest and leaves the object initialised for a new message.
  void final(uint8_t out[kDigestLen]);
  void digestBytes(const void* data, size_t n, uint8_t out[kDigestLen]);

 private:
  void block(const uint8_t* m);

  uint8_t x_[48];
  uint8_t checksum_[16];
  uint8_t buf_[16];
  size_t used_ = 0;
};

}  // namespace varnok
