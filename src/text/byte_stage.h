// A small staging block in front of a DataBuffer: converters put bytes one or
// two at a time and the block is appended whenever it fills, so the output
// buffer grows in few steps instead of byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/data_buffer.h"

namespace varnok {

template <size_t N>
class ByteStage {
 public:
  explicit ByteStage(DataBuffer& out) : out_(out) {}
  ~ByteStage() { flush(); }
  ByteStage(const ByteStage&) = delete;
  ByteStage& operator=(const ByteStage&) = delete;

  void put(uint8_t b) {
    if (n_ == N) flush();
    buf_[n_++] = b;
  }
  void put2(uint8_t a, uint8_t b) {
    if (n_ + 2 > N) flush();
    buf_[n_] = a;
    buf_[n_ + 1] = b;
    n_ += 2;
  }
  void putN(const uint8_t* p, size_t n) {
    if (n_ + n > N) flush();
    if (n > N) {
      ok_ = out_.append(p, static_cast<unsigned int>(n)) && ok_;
      return;
    }
    std::memcpy(buf_ + n_, p, n);
    n_ += n;
  }
  bool flush() {
    if (n_) ok_ = out_.append(buf_, static_cast<unsigned int>(n_)) && ok_;
    n_ = 0;
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  DataBuffer& out_;
  size_t n_ = 0;
  bool ok_ = true;
  uint8_t buf_[N];
};

}  // namespace varnok
