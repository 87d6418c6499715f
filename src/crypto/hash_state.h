// A running digest of any algorithm of the hash id table, and the one-shot
// dispatcher over raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "crypto/md2.h"
#include "crypto/md4.h"
#include "crypto/md5.h"
#include "crypto/ripemd.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha256_tree.h"
#include "crypto/sha3.h"
#include "crypto/sha512.h"

namespace varnok {

class HashState {
 public:
  // Selects and initialises the algorithm; false (and no state) for an id
  // without an incremental digest: HAVAL, GOST, the tree combine, unknown ids.
  bool init(int hashId);
  bool valid() const { return !std::holds_alternative<std::monostate>(h_); }
  int hashId() const { return id_; }
  size_t digestLen() const { return len_; }

  void update(const void* data, size_t n);
  // Writes digestLen() bytes; false without a state or for a tree hash that
  // was fed nothing. The state is initialised again for the same id.
  bool final(uint8_t* out);

 private:
  std::variant<std::monostate, _vnSha1, Sha224Hash, Sha256Hash, Sha384Hash, Sha512Hash, _vnMd2,
               _vnMd4, _vnMd5, Ripemd128, Ripemd160, Ripemd256, Ripemd320, _vnSha3, Sha256TreeHash>
      h_;
  int id_ = 0;
  size_t len_ = 0;
};

// Writes the digest of n bytes under a hash id into out (hashOutputLen(id)
// bytes). False, with nothing written, for HAVAL, GOST, unknown ids and a
// tree combine of input that is empty or not a multiple of 32 bytes.
bool hashBytesToRaw(const void* data, size_t n, int hashId, uint8_t* out);
inline bool hashBytesToBuffer(const void* data, size_t n, int hashId, uint8_t* out) {
  return hashBytesToRaw(data, n, hashId, out);
}

}  // namespace varnok
