// The SHA-256 tree hash: SHA-256 of each 1 MiB piece, then the pairs of
// piece digests hashed together level by level until one digest remains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/sha256.h"

namespace varnok {

inline constexpr size_t kTreeHashPiece = 1048576;

// Combines a non-empty list of 32-byte digests (n a multiple of 32) into one;
// an unpaired last digest of a level is carried up unchanged. False for any
// other length.
bool sha256TreeCombine(const uint8_t* digests, size_t n, uint8_t out[32]);

// The tree hash of n bytes; input of at most one piece is its plain SHA-256.
void sha256TreeHash(const uint8_t* p, size_t n, uint8_t out[32]);

// The tree hash fed in parts of any size.
class Sha256TreeHash {
 public:
  void initialize();
  void update(const void* data, size_t n);
  // False when no byte was fed (there is no piece to combine).
  bool final(uint8_t out[32]);

 private:
  Sha256Hash piece_;
  size_t pieceUsed_ = 0;
  uint64_t total_ = 0;
  std::vector<uint8_t> digests_;
};

}  // namespace varnok
