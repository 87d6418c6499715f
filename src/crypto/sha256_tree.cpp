/*
 * Hashes data piece by piece, stores the digests back to back and reduces them to one root. The
 * one-shot function and the incremental class give the same result for the same non-empty bytes;
 * for empty input the first writes a plain SHA-256 and the second returns false.
 */
#include "crypto/sha256_tree.h"

#include <cstring>

namespace varnok {

bool sha256TreeCombine(const uint8_t* digests, size_t n, uint8_t out[32]) {
  if (n == 0 || n % 32 != 0) return false;
  std::vector<uint8_t> level(digests, digests + n);
  while (level.size() > 32) {
    size_t w = 0;
    // Reduces in place, the write offset w staying at half of r. Five digests shrink from 160
    // bytes to 96, 64 and then 32.
    for (size_t r = 0; r < level.size(); r += 64, w += 32) {
      if (r + 64 <= level.size()) {
        sha256OfBytes(level.data() + r, 64, level.data() + w);
      } else {
        std::memmove(level.data() + w, level.data() + r, 32);
      }
    }
    level.resize(w);
  }
  std::memcpy(out, level.data(), 32);
  return true;
}

void sha256TreeHash(const uint8_t* p, size_t n, uint8_t out[32]) {
  if (n <= kTreeHashPiece) {
    sha256OfBytes(p, n, out);
    return;
  }
  std::vector<uint8_t> digests;
  // Rounds up to whole pieces: 2.5 MiB gives three digests, 96 bytes.
  digests.resize((n + kTreeHashPiece - 1) / kTreeHashPiece * 32);
  for (size_t off = 0, i = 0; off < n; off += kTreeHashPiece, ++i) {
    const size_t len = n - off < kTreeHashPiece ? n - off : kTreeHashPiece;
    sha256OfBytes(p + off, len, digests.data() + 32 * i);
  }
  sha256TreeCombine(digests.data(), digests.size(), out);
}

void Sha256TreeHash::initialize() {
  piece_.initialize();
  pieceUsed_ = 0;
  total_ = 0;
  digests_.clear();
}

void Sha256TreeHash::update(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  total_ += n;
  while (n != 0) {
    const size_t take = n < kTreeHashPiece - pieceUsed_ ? n : kTreeHashPiece - pieceUsed_;
    piece_.update(p, take);
    pieceUsed_ += take;
    p += take;
    n -= take;
    // A full piece is closed at once, and the next one relies on final having left piece_
    // initialised.
    if (pieceUsed_ == kTreeHashPiece) {
      digests_.resize(digests_.size() + 32);
      piece_.final(digests_.data() + digests_.size() - 32);
      pieceUsed_ = 0;
    }
  }
}

bool Sha256TreeHash::final(uint8_t out[32]) {
  if (total_ == 0) return false;
  // Data ending exactly on a piece boundary adds no digest for an empty piece.
  if (pieceUsed_ != 0) {
    digests_.resize(digests_.size() + 32);
    piece_.final(digests_.data() + digests_.size() - 32);
    pieceUsed_ = 0;
  }
  const bool ok = sha256TreeCombine(digests_.data(), digests_.size(), out);
  initialize();
  return ok;
}

}  // namespace varnok
