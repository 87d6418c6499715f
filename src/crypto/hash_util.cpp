/*
 * Digests plain bytes or a set of ranges, into a raw array or appended to a DataBuffer. The
 * appending forms build the digest in a local array first, so a failed digest appends nothing. A
 * set is checked whole before its ranges are fed, in order, to one running digest; the two tree
 * ids take detours.
 */
#include "crypto/hash_util.h"

#include <memory>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/buffer_set.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"

namespace varnok {
namespace {

// The count is tested first because it bounds the loop. A null pointer passes when its length is
// 0.
bool wellFormed(const _vnBufferSet& set) {
  if (set.m_count > _vnBufferSet::kMaxRanges) return false;
  for (uint32_t i = 0; i < set.m_count; ++i) {
    if (set.m_pointers[i] == nullptr && set.m_lengths[i] != 0) return false;
  }
  return true;
}

bool appendDigest(const uint8_t* digest, int hashId, DataBuffer& out) {
  return out.append(digest, static_cast<uint32_t>(hashOutputLen(hashId)));
}

}  // namespace

bool hashBytesToDb(const void* data, uint32_t n, int hashId, DataBuffer& out) {
  uint8_t digest[64];
  if (!hashBytesToRaw(data, n, hashId, digest)) return false;
  return appendDigest(digest, hashId, out);
}

bool feedBufferSet(const _vnBufferSet& set, HashState& h) {
  if (!wellFormed(set)) return false;
  for (uint32_t i = 0; i < set.m_count; ++i) h.update(set.m_pointers[i], set.m_lengths[i]);
  return true;
}

bool hashBufferSetToRaw(const _vnBufferSet& set, int hashId, uint8_t* out) {
  if (!wellFormed(set)) return false;
  if (hashId == kHashSha256TreeCombine) {
    // The combine works on the whole list of digests at once.
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < set.m_count; ++i) {
      all.insert(all.end(), set.m_pointers[i], set.m_pointers[i] + set.m_lengths[i]);
    }
    return hashBytesToRaw(all.data(), all.size(), hashId, out);
  }
  if (hashId == kHashSha256TreeHash) {
    // Input within one piece is plain SHA-256, empty input included.
    uint64_t total = 0;
    // Up to 256 lengths of 32 bits each can sum to more than 32 bits hold, hence the 64-bit total.
    for (uint32_t i = 0; i < set.m_count; ++i) total += set.m_lengths[i];
    // This also keeps an empty set away from the running tree hash, whose final fails when nothing
    // was fed.
    if (total <= kTreeHashPiece) hashId = kHashSha256;
  }
  HashState h;
  if (!h.init(hashId)) return false;
  // The result needs no test: the set has already passed the one check that can fail here.
  feedBufferSet(set, h);
  return h.final(out);
}

bool hashBufferSetToDb(const _vnBufferSet& set, int hashId, DataBuffer& out) {
  uint8_t digest[64];
  if (!hashBufferSetToRaw(set, hashId, digest)) return false;
  return appendDigest(digest, hashId, out);
}

}  // namespace varnok
