// Output staging for the codecs: a codec writes into a fixed block and the
// block is handed to a sink whenever it fills, so large inputs cost a few
// appends to the final buffer or output instead of one per byte.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace varnok {

// Receives staged bytes; false stops the codec (the target could not grow or
// a write failed).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool write(const char* p, size_t n) = 0;
};

// A sink that appends to a std::string (tests and scratch work).
class StringSink : public ByteSink {
 public:
  explicit StringSink(std::string& s) : s_(s) {}
  bool write(const char* p, size_t n) override {
    s_.append(p, n);
    return true;
  }

 private:
  std::string& s_;
};

// A fixed staging block in front of a sink. room(k) guarantees k free bytes
// (flushing first when needed); put* then store without checks.
class StagedWriter {
 public:
  static constexpr size_t kSize = 16384;

  explicit StagedWriter(ByteSink& sink) : sink_(sink) {}
  StagedWriter(const StagedWriter&) = delete;
  StagedWriter& operator=(const StagedWriter&) = delete;

  bool room(size_t k) {
    if (kSize - len_ >= k) return ok_;
    return flush() && kSize - len_ >= k;
  }
  char* cursor() { return buf_ + len_; }
  void advance(size_t k) { len_ += k; }
  void put(char c) { buf_[len_++] = c; }
  void put2(char a, char b) {
    buf_[len_] = a;
    buf_[len_ + 1] = b;
    len_ += 2;
  }
  // Copies any amount, flushing as often as needed.
  bool putN(const char* p, size_t n) {
    while (n) {
      if (len_ == kSize && !flush()) return false;
      size_t k = kSize - len_ < n ? kSize - len_ : n;
      std::memcpy(buf_ + len_, p, k);
      len_ += k;
      p += k;
      n -= k;
    }
    return ok_;
  }
  bool flush() {
    if (ok_ && len_) ok_ = sink_.write(buf_, len_);
    len_ = 0;
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  ByteSink& sink_;
  size_t len_ = 0;
  bool ok_ = true;
  char buf_[kSize];
};

}  // namespace varnok
