/*
 * Forwards each call through std::visit to the SHA-256, SHA-384 or SHA-512 object held in the
 * variant, which the constructor selects.
 */
#include "crypto/sha2.h"

namespace varnok {

// A variant starts out holding its first alternative, Sha256Hash, so 32 and unknown sizes need no
// branch.
_vnSha2::_vnSha2(size_t digestLen) {
  if (digestLen == 48) {
    h_.emplace<Sha384Hash>();
  } else if (digestLen == 64) {
    h_.emplace<Sha512Hash>();
  }
}

size_t _vnSha2::digestLen() const {
  return std::visit([](const auto& h) { return h.kDigestLen; }, h_);
}

void _vnSha2::initialize() {
  std::visit([](auto& h) { h.initialize(); }, h_);
}

void _vnSha2::update(const void* data, size_t n) {
  std::visit([data, n](auto& h) { h.update(data, n); }, h_);
}

void _vnSha2::final(uint8_t* out) {
  std::visit([out](auto& h) { h.final(out); }, h_);
}

void _vnSha2::digestBytes(const void* data, size_t n, uint8_t* out) {
  std::visit([&](auto& h) { h.digestBytes(data, n, out); }, h_);
}

}  // namespace varnok
