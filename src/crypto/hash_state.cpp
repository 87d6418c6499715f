/*
 * Runs any supported digest behind one type: init picks a variant alternative from the hash id,
 * and update and final visit the one that is held. With no algorithm held, update does nothing and
 * final returns false, so init has to succeed first. The one-shot function takes the same path,
 * except for the two tree operations, which go to their own routines.
 */
#include "crypto/hash_state.h"

#include "crypto/hash_ids.h"

namespace varnok {

bool HashState::init(int hashId) {
  id_ = hashId;
  len_ = hashOutputLen(hashId);
  switch (hashId) {
    case kHashSha1:
      h_.emplace<_vnSha1>();
      break;
    case kHashSha224:
      h_.emplace<Sha224Hash>();
      break;
    case kHashSha256:
      h_.emplace<Sha256Hash>();
      break;
    case kHashSha384:
      h_.emplace<Sha384Hash>();
      break;
    case kHashSha512:
      h_.emplace<Sha512Hash>();
      break;
    case kHashMd2:
      h_.emplace<_vnMd2>();
      break;
    case kHashMd4:
      h_.emplace<_vnMd4>();
      break;
    case kHashMd5:
      h_.emplace<_vnMd5>();
      break;
    case kHashRipemd128:
      h_.emplace<Ripemd128>();
      break;
    case kHashRipemd160:
      h_.emplace<Ripemd160>();
      break;
    case kHashRipemd256:
      h_.emplace<Ripemd256>();
      break;
    case kHashRipemd320:
      h_.emplace<Ripemd320>();
      break;
    case kHashSha3_224:
    case kHashSha3_256:
    case kHashSha3_384:
    case kHashSha3_512:
      // One type serves the four SHA-3 sizes and takes the digest length, which is why len_ is set
      // before the switch.
      h_.emplace<_vnSha3>(len_);
      break;
    case kHashSha256TreeHash:
      h_.emplace<Sha256TreeHash>().initialize();
      break;
    default:
      h_.emplace<std::monostate>();
      // The table may give a length for an id that has no running digest. id_ keeps the refused
      // id, so valid() tells the outcome, not hashId().
      len_ = 0;
      return false;
  }
  return true;
}

void HashState::update(const void* data, size_t n) {
  std::visit(
      [data, n](auto& h) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(h)>, std::monostate>) {
          h.update(data, n);
        }
      },
      h_);
}

bool HashState::final(uint8_t* out) {
  return std::visit(
      [out](auto& h) {
        using T = std::decay_t<decltype(h)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<T, Sha256TreeHash>) {
          return h.final(out);
        } else {
          h.final(out);
          return true;
        }
      },
      h_);
}

bool hashBytesToRaw(const void* data, size_t n, int hashId, uint8_t* out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The running tree hash refuses empty input, while this direct form reports success for any
  // length.
  if (hashId == kHashSha256TreeHash) {
    sha256TreeHash(p, n, out);
    return true;
  }
  if (hashId == kHashSha256TreeCombine) return sha256TreeCombine(p, n, out);
  HashState h;
  if (!h.init(hashId)) return false;
  h.update(p, n);
  return h.final(out);
}

}  // namespace varnok
