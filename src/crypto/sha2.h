// _vnSha2: SHA-256, SHA-384 or SHA-512 chosen by digest size when created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace varnok {

class _vnSha2 {
 public:
  // 48 gives SHA-384, 64 SHA-512, any other size SHA-256.
  explicit _vnSha2(size_t digestLen = 32);

  static std::unique_ptr<_vnSha2> createSha256() { return std::make_unique<_vnSha2>(32); }
  static std::unique_ptr<_vnSha2> createSha384() { return std::make_unique<_vnSha2>(48); }
  static std::unique_ptr<_vnSha2> createSha512() { return std::make_unique<_vnSha2>(64); }

  size_t digestLen() const;
  void initialize();
  void update(const void* data, size_t n);
  // Writes digestLen() bytes and leaves the object initialised.
  void final(uint8_t* out);
  void digestBytes(const void* data, size_t n, uint8_t* out);

 private:
  std::variant<Sha256Hash, Sha384Hash, Sha512Hash> h_;
};

}  // namespace varnok
