// Reading and writing the big-endian, length-prefixed fields of TLS
// messages. The reader never reads past its end: a short field makes every
// later read fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnok {
namespace tls {

class WireReader {
 public:
  WireReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool u8(uint8_t& v);
  bool u16(uint16_t& v);
  bool u24(uint32_t& v);
  bool take(size_t len, const uint8_t*& out);
  // A field with a 1-, 2- or 3-byte length in front: a reader over its content.
  bool sub(int lenBytes, WireReader& out);
  bool copy(int lenBytes, std::vector<uint8_t>& out);
  bool atEnd() const { return i_ == n_; }
  size_t remaining() const { return n_ - i_; }
  const uint8_t* cur() const { return p_ + i_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t i_ = 0;
};

class WireWriter {
 public:
  explicit WireWriter(std::vector<uint8_t>& out) : b_(out) {}
  void u8(uint32_t v) { b_.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v);
  void u24(uint32_t v);
  void bytes(const uint8_t* p, size_t n) { b_.insert(b_.end(), p, p + n); }
  void bytes(const std::vector<uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); }
  // Opens a length field of 1, 2 or 3 bytes; close() writes the length.
  size_t open(int lenBytes);
  void close(size_t mark, int lenBytes);

 private:
  std::vector<uint8_t>& b_;
};

inline bool contains(const std::vector<uint16_t>& v, uint16_t x) {
  for (uint16_t e : v)
    if (e == x) return true;
  return false;
}

}  // namespace tls
}  // namespace varnok
