/*
 * Computes HAVAL digests over 128-byte blocks. Input goes through buf_, which hands whole blocks
 * to compress; that picks the block function compiled for the current pass count and updates the
 * eight words of state_. final adds the padding and a ten-byte trailer, folds the state to the
 * chosen output size, writes it and starts afresh. Pass count and output size outlive each
 * message, and both must stay unchanged while a message is being fed.
 */
#include "crypto/haval.h"

#include <cstring>

#include "core/log_base.h"
#include "crypto/hash_util.h"
#include "crypto/secure_wipe.h"

namespace varnok {
namespace {

using hashdetail::load32le;
using hashdetail::rotr32;
using hashdetail::store32le;

// Message word order of each pass.
constexpr uint8_t kOrder[5][32] = {
    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {5,  14, 26, 18, 11, 28, 7,  16, 0,  23, 20, 22, 1, 10, 4,  8,
     30, 3,  21, 9,  17, 24, 29, 6,  19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9,  4, 20, 28, 17, 8,  22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3,  1,  0,  18, 27, 13, 6,  21, 10, 23, 11, 5,  2},
    {24, 4,  0,  14, 2, 7,  28, 23, 26, 6,  30, 20, 18, 25, 19, 3,
     22, 11, 31, 21, 8, 27, 12, 9,  1,  29, 5,  15, 17, 10, 16, 13},
    {27, 3, 21, 26, 17, 11, 20, 29, 19, 0,  12, 7,  13, 8, 31, 10,
     5,  9, 14, 30, 18, 6,  28, 24, 2,  23, 16, 22, 4,  1, 25, 15},
};

// Additive constants: the fraction of pi after the words of the initial state.
constexpr uint32_t kK[5][32] = {
    {0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
     0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
     0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
     0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
     0x00000000, 0x00000000, 0x00000000, 0x00000000},
    {0x452821e6, 0x38d01377, 0xbe5466cf, 0x34e90c6c, 0xc0ac29b7, 0xc97c50dd, 0x3f84d5b5,
     0xb5470917, 0x9216d5d9, 0x8979fb1b, 0xd1310ba6, 0x98dfb5ac, 0x2ffd72db, 0xd01adfb7,
     0xb8e1afed, 0x6a267e96, 0xba7c9045, 0xf12c7f99, 0x24a19947, 0xb3916cf7, 0x0801f2e2,
     0x858efc16, 0x636920d8, 0x71574e69, 0xa458fea3, 0xf4933d7e, 0x0d95748f, 0x728eb658,
     0x718bcd58, 0x82154aee, 0x7b54a41d, 0xc25a59b5},
    {0x9c30d539, 0x2af26013, 0xc5d1b023, 0x286085f0, 0xca417918, 0xb8db38ef, 0x8e79dcb0,
     0x603a180e, 0x6c9e0e8b, 0xb01e8a3e, 0xd71577c1, 0xbd314b27, 0x78af2fda, 0x55605c60,
     0xe65525f3, 0xaa55ab94, 0x57489862, 0x63e81440, 0x55ca396a, 0x2aab10b6, 0xb4cc5c34,
     0x1141e8ce, 0xa15486af, 0x7c72e993, 0xb3ee1411, 0x636fbc2a, 0x2ba9c55d, 0x741831f6,
     0xce5c3e16, 0x9b87931e, 0xafd6ba33, 0x6c24cf5c},
    {0x7a325381, 0x28958677, 0x3b8f4898, 0x6b4bb9af, 0xc4bfe81b, 0x66282193, 0x61d809cc,
     0xfb21a991, 0x487cac60, 0x5dec8032, 0xef845d5d, 0xe98575b1, 0xdc262302, 0xeb651b88,
     0x23893e81, 0xd396acc5, 0x0f6d6ff3, 0x83f44239, 0x2e0b4482, 0xa4842004, 0x69c8f04a,
     0x9e1f9b5e, 0x21c66842, 0xf6e96c9a, 0x670c9c61, 0xabd388f0, 0x6a51a0d2, 0xd8542f68,
     0x960fa728, 0xab5133a3, 0x6eef0b6c, 0x137a3be4},
    {0xba3bf050, 0x7efb2a98, 0xa1f1651d, 0x39af0176, 0x66ca593e, 0x82430e88, 0x8cee8619,
     0x456f9fb4, 0x7d84a5c3, 0x3b8b5ebe, 0xe06f75d8, 0x85c12073, 0x401a449f, 0x56c16aa6,
     0x4ed3aa62, 0x363f7706, 0x1bfedf72, 0x429b023d, 0x37d0d724, 0xd00a1248, 0xdb0fead3,
     0x49f1c09b, 0x075372c9, 0x80991b7b, 0x25d479d8, 0xf6e8def7, 0xe3fe501a, 0xb6794c3b,
     0x976ce0bd, 0x04c006ba, 0xc1a94fb6, 0x409f60c4},
};

// Every pass count and output size starts from these same words. Results differ through the number
// of passes, the two parameter bytes written in final and the folding in tailor.
constexpr uint32_t kIv[8] = {0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344,
                             0xa4093822, 0x299f31d0, 0x082efa98, 0xec4e6c89};

#define HAVAL_F1(x6, x5, x4, x3, x2, x1, x0) \
  (((x1) & ((x0) ^ (x4))) ^ ((x2) & (x5)) ^ ((x3) & (x6)) ^ (x0))
#define HAVAL_F2(x6, x5, x4, x3, x2, x1, x0)                                          \
  (((x2) & (((x1) & ~(x3)) ^ ((x4) & (x5)) ^ (x6) ^ (x0))) ^ ((x4) & ((x1) ^ (x5))) ^ \
   ((x3) & (x5)) ^ (x0))
#define HAVAL_F3(x6, x5, x4, x3, x2, x1, x0) \
  (((x3) & (((x1) & (x2)) ^ (x6) ^ (x0))) ^ ((x1) & (x4)) ^ ((x2) & (x5)) ^ (x0))
#define HAVAL_F4(x6, x5, x4, x3, x2, x1, x0)                         \
  (((x4) & (((x5) & ~(x2)) ^ ((x3) & ~(x6)) ^ (x1) ^ (x6) ^ (x0))) ^ \
   ((x3) & (((x1) & (x2)) ^ (x5) ^ (x6))) ^ ((x2) & (x6)) ^ (x0))
#define HAVAL_F5(x6, x5, x4, x3, x2, x1, x0) \
  (((x0) & (((x1) & (x2) & (x3)) ^ ~(x5))) ^ ((x1) & (x4)) ^ ((x2) & (x5)) ^ ((x3) & (x6)))

// The boolean function of each pass with its input permutation, by pass count.
#define HAVAL_P31(x6, x5, x4, x3, x2, x1, x0) HAVAL_F1(x1, x0, x3, x5, x6, x2, x4)
// The permutation only renames arguments: here F2 receives this macro's x4 as its own x6, and this
// macro's x6 as its own x0. Swapping two names still compiles but changes every digest.
#define HAVAL_P32(x6, x5, x4, x3, x2, x1, x0) HAVAL_F2(x4, x2, x1, x0, x5, x3, x6)
#define HAVAL_P33(x6, x5, x4, x3, x2, x1, x0) HAVAL_F3(x6, x1, x2, x3, x4, x5, x0)
#define HAVAL_P41(x6, x5, x4, x3, x2, x1, x0) HAVAL_F1(x2, x6, x1, x4, x5, x3, x0)
#define HAVAL_P42(x6, x5, x4, x3, x2, x1, x0) HAVAL_F2(x3, x5, x2, x0, x1, x6, x4)
#define HAVAL_P43(x6, x5, x4, x3, x2, x1, x0) HAVAL_F3(x1, x4, x3, x6, x0, x2, x5)
#define HAVAL_P44(x6, x5, x4, x3, x2, x1, x0) HAVAL_F4(x6, x4, x0, x5, x2, x1, x3)
#define HAVAL_P51(x6, x5, x4, x3, x2, x1, x0) HAVAL_F1(x3, x4, x1, x0, x5, x2, x6)
#define HAVAL_P52(x6, x5, x4, x3, x2, x1, x0) HAVAL_F2(x6, x2, x1, x0, x3, x4, x5)
#define HAVAL_P53(x6, x5, x4, x3, x2, x1, x0) HAVAL_F3(x2, x6, x0, x4, x3, x1, x5)
#define HAVAL_P54(x6, x5, x4, x3, x2, x1, x0) HAVAL_F4(x1, x5, x3, x2, x0, x4, x6)
#define HAVAL_P55(x6, x5, x4, x3, x2, x1, x0) HAVAL_F5(x2, x5, x0, x6, x4, x3, x1)

// x7 is both input and output: its old value, rotated by 11, is added to the rotated function of
// the other seven words, the message word and the constant. All sums wrap modulo 2^32.
#define HAVAL_STEP(F, x7, x6, x5, x4, x3, x2, x1, x0, w, k) \
  x7 = rotr32(F(x6, x5, x4, x3, x2, x1, x0), 7) + rotr32(x7, 11) + (w) + (k);

// Eight steps; the names rotate so that every step writes the next word.
#define HAVAL_EIGHT(F, pass, o)                                                              \
  HAVAL_STEP(F, t7, t6, t5, t4, t3, t2, t1, t0, x[kOrder[pass][(o) + 0]], kK[pass][(o) + 0]) \
  HAVAL_STEP(F, t6, t5, t4, t3, t2, t1, t0, t7, x[kOrder[pass][(o) + 1]], kK[pass][(o) + 1]) \
  HAVAL_STEP(F, t5, t4, t3, t2, t1, t0, t7, t6, x[kOrder[pass][(o) + 2]], kK[pass][(o) + 2]) \
  HAVAL_STEP(F, t4, t3, t2, t1, t0, t7, t6, t5, x[kOrder[pass][(o) + 3]], kK[pass][(o) + 3]) \
  HAVAL_STEP(F, t3, t2, t1, t0, t7, t6, t5, t4, x[kOrder[pass][(o) + 4]], kK[pass][(o) + 4]) \
  HAVAL_STEP(F, t2, t1, t0, t7, t6, t5, t4, t3, x[kOrder[pass][(o) + 5]], kK[pass][(o) + 5]) \
  HAVAL_STEP(F, t1, t0, t7, t6, t5, t4, t3, t2, x[kOrder[pass][(o) + 6]], kK[pass][(o) + 6]) \
  HAVAL_STEP(F, t0, t7, t6, t5, t4, t3, t2, t1, x[kOrder[pass][(o) + 7]], kK[pass][(o) + 7])
// One pass is 32 steps and uses each message word once. After eight steps the names t7 to t0 are
// back in their starting places, so the same eight lines serve all four groups. In pass 1, for
// example, step 0 takes x[5] and step 8 takes x[0]. The caller must have x and t0 to t7 in scope.
#define HAVAL_PASS(F, pass) \
  HAVAL_EIGHT(F, pass, 0) HAVAL_EIGHT(F, pass, 8) HAVAL_EIGHT(F, pass, 16) HAVAL_EIGHT(F, pass, 24)

}  // namespace

// The pass count is a template argument, so it is settled at compile time and not tested for each
// block. Any value other than 3 or 4 gets the five-pass form. p must cover blocks * 128 bytes;
// zero blocks leave the state as it was.
template <int Passes>
void Haval2::compressBlocks(uint32_t state[8], const uint8_t* p, size_t blocks) {
  for (; blocks != 0; --blocks, p += 128) {
    uint32_t x[32];
    for (int i = 0; i < 32; ++i) x[i] = load32le(p + 4 * i);
    uint32_t t0 = state[0], t1 = state[1], t2 = state[2], t3 = state[3];
    uint32_t t4 = state[4], t5 = state[5], t6 = state[6], t7 = state[7];
    if constexpr (Passes == 3) {
      HAVAL_PASS(HAVAL_P31, 0)
      HAVAL_PASS(HAVAL_P32, 1)
      HAVAL_PASS(HAVAL_P33, 2)
    } else if constexpr (Passes == 4) {
      HAVAL_PASS(HAVAL_P41, 0)
      HAVAL_PASS(HAVAL_P42, 1)
      HAVAL_PASS(HAVAL_P43, 2)
      HAVAL_PASS(HAVAL_P44, 3)
    } else {
      HAVAL_PASS(HAVAL_P51, 0)
      HAVAL_PASS(HAVAL_P52, 1)
      HAVAL_PASS(HAVAL_P53, 2)
      HAVAL_PASS(HAVAL_P54, 3)
      HAVAL_PASS(HAVAL_P55, 4)
    }
    // Adding the words from before the block keeps the compression from being run backwards:
    // without it, the steps could be undone one by one from the result.
    state[0] += t0;
    state[1] += t1;
    state[2] += t2;
    state[3] += t3;
    state[4] += t4;
    state[5] += t5;
    state[6] += t6;
    state[7] += t7;
  }
}

// The template body is visible only in this file, so callers elsewhere can link just the pass
// counts instantiated here.
template void Haval2::compressBlocks<3>(uint32_t*, const uint8_t*, size_t);
template void Haval2::compressBlocks<4>(uint32_t*, const uint8_t*, size_t);
template void Haval2::compressBlocks<5>(uint32_t*, const uint8_t*, size_t);

Haval2::~Haval2() {
  // The chaining words and the buffered partial block both derive from the message, which may be
  // secret, so both are wiped.
  secureWipe(state_, sizeof state_);
  buf_.wipe();
}

void Haval2::setNumPasses(int passes) {
  // compress relies on this range, since it treats whatever is not 3 or 4 as 5. It also reads
  // passes_ on each call, so a change in the middle of a message would mix pass counts within one
  // digest.
  passes_ = passes < 3 ? 3 : passes > 5 ? 5 : passes;
}

void Haval2::setNumBits(int bits) {
  // The tests run from the largest size down, so a value between two sizes takes the lower one:
  // 200 gives 192, and 100 gives 128.
  bits_ = bits >= 256 ? 256 : bits >= 224 ? 224 : bits >= 192 ? 192 : bits >= 160 ? 160 : 128;
}

void Haval2::initialize() {
  std::memcpy(state_, kIv, sizeof kIv);
  // Drops any partial block of an unfinished message. passes_ and bits_ are left alone, so the
  // settings carry over to the next message.
  buf_.reset();
}

void Haval2::compress(const uint8_t* p, size_t blocks) {
  if (passes_ == 3) {
    compressBlocks<3>(state_, p, blocks);
  } else if (passes_ == 4) {
    compressBlocks<4>(state_, p, blocks);
  } else {
    compressBlocks<5>(state_, p, blocks);
  }
}

void Haval2::update(const void* data, size_t n) {
  buf_.update(data, n, [this](const uint8_t* p, size_t k) { compress(p, k); });
}

// Folds the eight words into the shorter outputs, as the algorithm defines.
void Haval2::tailor() {
  uint32_t* f = state_;
  uint32_t t;
  switch (bits_) {
    case 128:
      // Each output word gains one byte from each of the four upper words, and the rotation puts
      // them in the order f[7], f[6], f[5], f[4] from the top. If the selected bytes are AA, BB,
      // CC and DD in that order, t is BBCCDDAA and the rotation by 8 gives AABBCCDD. The four
      // masks per source word together cover all its bits once.
      t = (f[7] & 0x000000ff) | (f[6] & 0xff000000) | (f[5] & 0x00ff0000) | (f[4] & 0x0000ff00);
      f[0] += rotr32(t, 8);
      t = (f[7] & 0x0000ff00) | (f[6] & 0x000000ff) | (f[5] & 0xff000000) | (f[4] & 0x00ff0000);
      f[1] += rotr32(t, 16);
      t = (f[7] & 0x00ff0000) | (f[6] & 0x0000ff00) | (f[5] & 0x000000ff) | (f[4] & 0xff000000);
      f[2] += rotr32(t, 24);
      t = (f[7] & 0xff000000) | (f[6] & 0x00ff0000) | (f[5] & 0x0000ff00) | (f[4] & 0x000000ff);
      f[3] += t;
      break;
    case 160:
      // Three spare words are each cut into five fields of 6 or 7 bits, one for each output word.
      // Here bits 19 to 24 of f[5] land at bit 0, bits 25 to 31 of f[6] at bit 6, and bits 0 to 5
      // of f[7] at bit 13, making a 19-bit addend.
      t = (f[7] & 0x3f) | (f[6] & (0x7fu << 25)) | (f[5] & (0x3fu << 19));
      f[0] += rotr32(t, 19);
      t = (f[7] & (0x3fu << 6)) | (f[6] & 0x3f) | (f[5] & (0x7fu << 25));
      f[1] += rotr32(t, 25);
      t = (f[7] & (0x7fu << 12)) | (f[6] & (0x3fu << 6)) | (f[5] & 0x3f);
      f[2] += t;
      t = (f[7] & (0x3fu << 19)) | (f[6] & (0x7fu << 12)) | (f[5] & (0x3fu << 6));
      f[3] += t >> 6;
      t = (f[7] & (0x7fu << 25)) | (f[6] & (0x3fu << 19)) | (f[5] & (0x7fu << 12));
      f[4] += t >> 12;
      break;
    case 192:
      // Two spare words are cut into six fields of 5 or 6 bits. The rotation brings the top six
      // bits of f[6] down to bit 0 and puts the low five bits of f[7] above them, at bit 6.
      t = (f[7] & 0x1f) | (f[6] & (0x3fu << 26));
      f[0] += rotr32(t, 26);
      t = (f[7] & (0x1fu << 5)) | (f[6] & 0x1f);
      f[1] += t;
      t = (f[7] & (0x3fu << 10)) | (f[6] & (0x1fu << 5));
      f[2] += t >> 5;
      t = (f[7] & (0x1fu << 16)) | (f[6] & (0x3fu << 10));
      f[3] += t >> 10;
      t = (f[7] & (0x1fu << 21)) | (f[6] & (0x1fu << 16));
      f[4] += t >> 16;
      t = (f[7] & (0x3fu << 26)) | (f[6] & (0x1fu << 21));
      f[5] += t >> 21;
      break;
    case 224:
      // The single spare word is split from the top into fields of 5, 5, 4, 5, 4, 5 and 4 bits,
      // which add up to 32, so no bit of f[7] is lost.
      f[0] += (f[7] >> 27) & 0x1f;
      f[1] += (f[7] >> 22) & 0x1f;
      f[2] += (f[7] >> 18) & 0x0f;
      f[3] += (f[7] >> 13) & 0x1f;
      f[4] += (f[7] >> 9) & 0x0f;
      f[5] += (f[7] >> 4) & 0x1f;
      f[6] += f[7] & 0x0f;
      break;
    // At 256 bits all eight words are output, so there is nothing to fold.
    default:
      break;
  }
}

void Haval2::final(uint8_t* out) {
  const int bits = bits_;
  const int passes = passes_;
  buf_.finish(
      0x01, 10,
      [bits, passes](uint8_t* tail, uint64_t total) {
        // The low three bits hold the version, 1, the next three the pass count, and the top two
        // the low bits of the output size. Three passes and 128 bits give 0x19 here and 0x20 in
        // the next byte. Digests of one message under different settings are therefore unrelated,
        // not truncations of each other.
        tail[0] = static_cast<uint8_t>(((bits & 0x3) << 6) | ((passes & 0x7) << 3) | 1);
        tail[1] = static_cast<uint8_t>((bits >> 2) & 0xff);
        // The length is counted in bits, hence the shift by 3. Its eight bytes and the two
        // parameter bytes make up the ten asked for above.
        hashdetail::store64le(tail + 2, total << 3);
      },
      [this](const uint8_t* p, size_t k) { compress(p, k); });
  // Folding has to wait until the last padded block is compressed, and has to come before the
  // output, which leaves out the upper words.
  tailor();
  for (int i = 0; i < bits_ / 32; ++i) store32le(out + 4 * i, state_[i]);
  initialize();
}

void Haval2::digestBytes(const void* data, size_t n, uint8_t* out) {
  // Discards whatever an earlier update left unfinished, so the result depends on these bytes and
  // the settings alone.
  initialize();
  update(data, n);
  final(out);
}

}  // namespace varnok
