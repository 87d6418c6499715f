#include "crypto/zip_crc.h"

#include <array>
#include <cstring>

#include "core/log_base.h"
#include "crypto/cpu_ext.h"
#include "crypto/hash_block.h"

namespace varnok {
namespace {

constexpr uint32_t kPoly = 0xedb88320u;

// Slicing-by-8 tables: t[k][b] is the register change of byte b followed by k zero bytes.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables makeTables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[0][b] = c;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xff];
  }
  return t;
}

constexpr Tables kTables = makeTables();

// Braided tables: the loop keeps five independent registers, one per 8-byte
// lane of each 40-byte block, so that their table look-ups overlap. braid[j][b]
// is the change from byte b at position j of a word followed by the rest of
// its word and the four other lanes' words (all zero for this lane).
constexpr int kLanes = 5;

constexpr Tables makeBraid() {
  const Tables t = makeTables();
  Tables braid{};
  for (int j = 0; j < 8; ++j) {
    const int zeros = (7 - j) + (kLanes - 1) * 8;
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t r = t[0][b];
      for (int z = 0; z < zeros; ++z) r = t[0][r & 0xff] ^ (r >> 8);
      braid[j][b] = r;
    }
  }
  return braid;
}

constexpr Tables kBraid = makeBraid();

// Eight table steps over one 64-bit word already XORed with its register.
VARNOK_HASH_INLINE uint32_t wordStep(const Tables& t, uint64_t v) {
  return t[0][v & 0xff] ^ t[1][(v >> 8) & 0xff] ^ t[2][(v >> 16) & 0xff] ^ t[3][(v >> 24) & 0xff] ^
         t[4][(v >> 32) & 0xff] ^ t[5][(v >> 40) & 0xff] ^ t[6][(v >> 48) & 0xff] ^ t[7][v >> 56];
}

// The plain table form of one word: byte 0 goes through the deepest table.
VARNOK_HASH_INLINE uint32_t serialWord(uint32_t reg, const uint8_t* p) {
  const uint64_t v = hashdetail::load64le(p) ^ reg;
  const auto& t = kTables;
  return t[7][v & 0xff] ^ t[6][(v >> 8) & 0xff] ^ t[5][(v >> 16) & 0xff] ^ t[4][(v >> 24) & 0xff] ^
         t[3][(v >> 32) & 0xff] ^ t[2][(v >> 40) & 0xff] ^ t[1][(v >> 48) & 0xff] ^ t[0][v >> 56];
}

using CrcFn = uint32_t (*)(uint32_t, const uint8_t*, size_t);

CrcFn chooseUpdate() {
  return cpu::hasPclmul() ? &ZipCRC::updatePclmul : &ZipCRC::updatePortable;
}

}  // namespace

uint32_t ZipCRC::updatePortable(uint32_t reg, const uint8_t* p, size_t n) {
  const auto& t = kTables;
  while (n != 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    reg = t[0][(reg ^ *p++) & 0xff] ^ (reg >> 8);
    --n;
  }
  constexpr size_t kBlock = 8 * kLanes;
  if (n >= 2 * kBlock) {
    // All blocks but the last through the braid; each lane register then
    // stands at its word of the last block, which is finished serially.
    const size_t blocks = n / kBlock;
    uint32_t c0 = reg, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    for (size_t b = 1; b < blocks; ++b, p += kBlock) {
      c0 = wordStep(kBraid, hashdetail::load64le(p) ^ c0);
      c1 = wordStep(kBraid, hashdetail::load64le(p + 8) ^ c1);
      c2 = wordStep(kBraid, hashdetail::load64le(p + 16) ^ c2);
      c3 = wordStep(kBraid, hashdetail::load64le(p + 24) ^ c3);
      c4 = wordStep(kBraid, hashdetail::load64le(p + 32) ^ c4);
    }
    reg = serialWord(c0, p);
    reg = serialWord(reg ^ c1, p + 8);
    reg = serialWord(reg ^ c2, p + 16);
    reg = serialWord(reg ^ c3, p + 24);
    reg = serialWord(reg ^ c4, p + 32);
    p += kBlock;
    n -= blocks * kBlock;
  }
  for (; n >= 8; n -= 8, p += 8) reg = serialWord(reg, p);
  while (n-- != 0) reg = t[0][(reg ^ *p++) & 0xff] ^ (reg >> 8);
  return reg;
}

bool ZipCRC::pclmulAvailable() {
  return cpu::hasPclmul();
}

uint32_t crc32Update(uint32_t crc, const void* data, size_t n) {
  static const CrcFn fn = chooseUpdate();
  return ~fn(~crc, static_cast<const uint8_t*>(data), n);
}

void ZipCRC::moreData(const void* data, size_t n) {
  static const CrcFn fn = chooseUpdate();
  reg_ = fn(reg_, static_cast<const uint8_t*>(data), n);
}

}  // namespace varnok
