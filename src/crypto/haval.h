// HAVAL with 3, 4 or 5 passes and a 128, 160, 192, 224 or 256-bit output
// (Zheng, Pieprzyk, Seberry), version 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash_block.h"

namespace varnok {

class LogBase;
class ProgressMonitor;
class _vnDataSource;

class Haval2 {
 public:
  Haval2() { initialize(); }
  ~Haval2();
  Haval2(const Haval2&) = default;
  Haval2& operator=(const Haval2&) = default;

  // Set before initialize(): passes are held to 3..5; the output size is
  // rounded down to 128, 160, 192, 224 or 256 bits (values below 160 give 128).
  void setNumPasses(int passes);
  void setNumBits(int bits);
  int numPasses() const { return passes_; }
  int numBits() const { return bits_; }
  size_t digestLen() const { return static_cast<size_t>(bits_) / 8; }

  void initialize();
  void update(const void* data, size_t n);
  // Writes digestLen() bytes and leaves the object initialised.
  void final(uint8_t* out);
  void digestBytes(const void* data, size_t n, uint8_t* out);
  // Digests the whole source in 20000-byte pieces with progress; false on a
  // read failure or an abort ("Haval hash aborted by application").
  // Defined with the other digests of data sources (fileio/hash_source.cpp).
  bool digestSource(_vnDataSource& src, ProgressMonitor* pm, LogBase& log, uint8_t* out);

  template <int Passes>
  static void compressBlocks(uint32_t state[8], const uint8_t* p, size_t blocks);

 private:
  void compress(const uint8_t* p, size_t blocks);
  void tailor();

  uint32_t state_[8];
  hashdetail::BlockBuffer<128> buf_;
  int passes_ = 3;
  int bits_ = 128;
};

}  // namespace varnok
