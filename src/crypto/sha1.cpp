/*
 * Runs SHA-1 compression over whole 64-byte blocks in portable C++ and selects between that and
 * the SHA-NI version on the first call of compressBlocks. Around it sit the starting state, an
 * 8-byte fold of the digest and one-shot hashing of a DataBuffer, which all work through the hash
 * base class that _vnSha1 derives from.
 */
#include "crypto/sha1.h"

#include <cstring>

#include "core/data_buffer.h"
#include "crypto/cpu_ext.h"

namespace varnok {
namespace {

using hashdetail::load32be;
using hashdetail::rotl32;
using hashdetail::store32le;

#define SHA1_W0(i) (w[i] = load32be(p + 4 * (i)))
// The 80-word schedule lives in a ring of 16: modulo 16, i + 13, i + 8 and i + 2 are i - 3, i - 8
// and i - 14. For i = 16 it reads w[13], w[8], w[2] and w[0], then overwrites w[0], so rounds must
// run strictly in order.
#define SHA1_W(i) \
  (w[(i)&15] = rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// The new a is left in e and only b is rotated; the caller renames the variables instead of moving
// five values.
#define SHA1_R0(a, b, c, d, e, i)                                    \
  e += ((b & (c ^ d)) ^ d) + SHA1_W0(i) + 0x5a827999 + rotl32(a, 5); \
  b = rotl32(b, 30);
#define SHA1_R1(a, b, c, d, e, i)                                   \
  e += ((b & (c ^ d)) ^ d) + SHA1_W(i) + 0x5a827999 + rotl32(a, 5); \
  b = rotl32(b, 30);
#define SHA1_R2(a, b, c, d, e, i)                           \
  e += (b ^ c ^ d) + SHA1_W(i) + 0x6ed9eba1 + rotl32(a, 5); \
  b = rotl32(b, 30);
#define SHA1_R3(a, b, c, d, e, i)                                         \
  e += (((b | c) & d) | (b & c)) + SHA1_W(i) + 0x8f1bbcdc + rotl32(a, 5); \
  b = rotl32(b, 30);
#define SHA1_R4(a, b, c, d, e, i)                           \
  e += (b ^ c ^ d) + SHA1_W(i) + 0xca62c1d6 + rotl32(a, 5); \
  b = rotl32(b, 30);
// Five rounds bring the names full circle, so groups can follow each other with the same argument
// order.
#define SHA1_FIVE(R, i)     \
  R(a, b, c, d, e, (i))     \
  R(e, a, b, c, d, (i) + 1) \
  R(d, e, a, b, c, (i) + 2) \
  R(c, d, e, a, b, (i) + 3) \
  R(b, c, d, e, a, (i) + 4)

using CompressFn = void (*)(uint32_t*, const uint8_t*, size_t);

CompressFn chooseCompress() {
  return cpu::hasShaNi() ? &_vnSha1::compressShaNi : &_vnSha1::compressPortable;
}

}  // namespace

void _vnSha1::initState(uint32_t state[5]) {
  std::memcpy(state, hashdetail::kMdIv, 20);
}

void _vnSha1::compressPortable(uint32_t state[5], const uint8_t* p, size_t blocks) {
  // Loaded once, not per block: the next block starts from these locals, so feedForward has to
  // update them together with state.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t w[16];
    // Rounds 15 to 19 are written out singly because loading words gives way to expanding them at
    // round 16, inside a group of five.
    SHA1_FIVE(SHA1_R0, 0)
    SHA1_FIVE(SHA1_R0, 5)
    SHA1_FIVE(SHA1_R0, 10)
    SHA1_R0(a, b, c, d, e, 15)
    SHA1_R1(e, a, b, c, d, 16)
    SHA1_R1(d, e, a, b, c, 17)
    SHA1_R1(c, d, e, a, b, 18)
    SHA1_R1(b, c, d, e, a, 19)
    SHA1_FIVE(SHA1_R2, 20)
    SHA1_FIVE(SHA1_R2, 25)
    SHA1_FIVE(SHA1_R2, 30)
    SHA1_FIVE(SHA1_R2, 35)
    SHA1_FIVE(SHA1_R3, 40)
    SHA1_FIVE(SHA1_R3, 45)
    SHA1_FIVE(SHA1_R3, 50)
    SHA1_FIVE(SHA1_R3, 55)
    SHA1_FIVE(SHA1_R4, 60)
    SHA1_FIVE(SHA1_R4, 65)
    SHA1_FIVE(SHA1_R4, 70)
    SHA1_FIVE(SHA1_R4, 75)
    hashdetail::feedForward(state, a, b, c, d, e);
  }
}

bool _vnSha1::shaNiAvailable() {
  return cpu::hasShaNi();
}

void _vnSha1::compressBlocks(uint32_t state[5], const uint8_t* p, size_t blocks) {
  // Initialised once, even with several threads calling; later calls reuse the pointer.
  static const CompressFn fn = chooseCompress();
  fn(state, p, blocks);
}

void _vnSha1::finalFold(uint8_t out[8]) {
  // Padding must be compressed first, since the fold reads the finished words straight from
  // state_.
  finishPadding();
  store32le(out, state_[0] ^ state_[2] ^ state_[4]);
  store32le(out + 4, state_[1] ^ state_[3]);
  initialize();
}

void _vnSha1::hashDb(const DataBuffer& in, uint8_t out[kDigestLen]) {
  _vnSha1 h;
  h.digestData(in, out);
}

bool _vnSha1::hashDbToDb(const DataBuffer& in, DataBuffer& out) {
  uint8_t digest[kDigestLen];
  hashDb(in, digest);
  // The digest is complete in a local array before out changes, so in and out may be the same
  // buffer.
  return out.append(digest, kDigestLen);
}

}  // namespace varnok
