// Poly1305 one-time authenticator (RFC 8439), 44/44/42-bit limbs; long runs
// go four blocks at a time through AVX2 with 26-bit limbs when the CPU has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;

namespace poly1305_detail {
// r^1..r^4 and r^8 (44/44/42-bit limbs) in the 26-bit limbs of the vector code.
void splitPowers(const uint64_t pw[5][3], uint32_t out[5][5]);
// Advances h (44/44/42-bit limbs) over `blocks` whole 16-byte blocks, a
// positive multiple of four, with powers[k] = r^(k+1) for k < 4 and
// powers[4] = r^8, from splitPowers.
void avx2Blocks(uint64_t h[3], const uint32_t powers[5][5], const uint8_t* p, size_t blocks);

// The accumulator in two 64-bit limbs and a small top one (h2 at most 4 on
// entry to a block), and r as r0, r1 and s1 = r1 + r1 / 4: the form the
// one-pass ChaCha20-Poly1305 kernel runs on the integer units.
struct Limbs64 {
  uint64_t h[3];
  uint64_t r[3];
};
// h = (h + block + 2^128) * r, partly reduced, over whole 16-byte blocks.
void blocks64(Limbs64& s, const uint8_t* p, size_t blocks);
}  // namespace poly1305_detail

class _vnPoly1305 {
 public:
  static constexpr size_t kKeyLen = 32;
  static constexpr size_t kTagLen = 16;

  _vnPoly1305() = default;
  ~_vnPoly1305();
  _vnPoly1305(const _vnPoly1305&) = delete;
  _vnPoly1305& operator=(const _vnPoly1305&) = delete;

  // The key is r (clamped here) followed by s. allowCpuExt = false keeps
  // this run on the portable code.
  void init(const uint8_t key[kKeyLen], bool allowCpuExt = true);
  void update(const void* data, size_t n);
  // Writes the tag; a new init() is needed before the next message.
  void final(uint8_t tag[kTagLen]);

  // For the one-pass AEAD kernel: whether the state can leave in 64-bit
  // limbs (the CPU extensions allowed and no partial block held), the state
  // out, and the state back after the kernel absorbed whole blocks.
  bool canExport() const { return vector_ && used_ == 0; }
  void exportLimbs(poly1305_detail::Limbs64& s) const;
  void importLimbs(const poly1305_detail::Limbs64& s);

  static void computeMac(const uint8_t key[kKeyLen], const void* data, size_t n,
                         uint8_t tag[kTagLen]);
  // Appends the tag of n bytes under a 32-byte key; any other key length
  // fails with the reason in the log.
  static bool computeMac(const DataBuffer& key, const void* data, uint32_t n, DataBuffer& out,
                         LogBase& log);

 private:
  void blocks(const uint8_t* p, size_t n);
  void scalarBlocks(const uint8_t* p, size_t n, uint64_t hibit);
  void preparePowers();

  uint64_t r_[3] = {};
  uint32_t powers_[5][5] = {};  // r^1..r^4, r^8 for the vector code, made at first use
  uint64_t h_[3] = {};
  uint64_t pad_[2] = {};
  uint8_t buf_[16] = {};
  size_t used_ = 0;
  bool vector_ = false;
  bool powersReady_ = false;
};

}  // namespace varnok
