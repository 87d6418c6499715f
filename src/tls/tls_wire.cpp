/*
 * Reads length-prefixed fields by moving a position over a byte range the reader does not own, and
 * appends such fields to a vector the caller keeps. Nested structures go through sub(), whose
 * reader is confined to one field's content. On the writing side open() reserves the length bytes
 * and close() fills them once the content is there.
 */
#include "tls/tls_wire.h"

namespace varnok {
namespace tls {

bool WireReader::u8(uint8_t& v) {
  if (n_ - i_ < 1) return false;
  v = p_[i_++];
  return true;
}

bool WireReader::u16(uint16_t& v) {
  if (n_ - i_ < 2) return false;
  v = static_cast<uint16_t>(p_[i_] << 8 | p_[i_ + 1]);
  i_ += 2;
  return true;
}

bool WireReader::u24(uint32_t& v) {
  if (n_ - i_ < 3) return false;
  v = static_cast<uint32_t>(p_[i_]) << 16 | static_cast<uint32_t>(p_[i_ + 1]) << 8 | p_[i_ + 2];
  i_ += 3;
  return true;
}

bool WireReader::take(size_t len, const uint8_t*& out) {
  // Compared with the bytes left, because i_ + len could wrap for a huge len.
  if (n_ - i_ < len) return false;
  out = p_ + i_;
  i_ += len;
  return true;
}

bool WireReader::sub(int lenBytes, WireReader& out) {
  uint32_t len = 0;
  if (lenBytes == 1) {
    uint8_t v;
    if (!u8(v)) return false;
    len = v;
  } else if (lenBytes == 2) {
    uint16_t v;
    if (!u16(v)) return false;
    len = v;
  } else if (!u24(len)) {
    return false;
  }
  const uint8_t* p;
  if (!take(len, p)) return false;
  out = WireReader(p, len);
  return true;
}

bool WireReader::copy(int lenBytes, std::vector<uint8_t>& out) {
  WireReader r(nullptr, 0);
  if (!sub(lenBytes, r)) return false;
  out.assign(r.p_, r.p_ + r.n_);
  return true;
}

void WireWriter::u16(uint32_t v) {
  b_.push_back(static_cast<uint8_t>(v >> 8));
  b_.push_back(static_cast<uint8_t>(v));
}

void WireWriter::u24(uint32_t v) {
  b_.push_back(static_cast<uint8_t>(v >> 16));
  u16(v & 0xFFFF);
}

size_t WireWriter::open(int lenBytes) {
  size_t mark = b_.size();
  b_.insert(b_.end(), static_cast<size_t>(lenBytes), 0);
  return mark;
}

// Call this when the content is complete. Example: mark 10, lenBytes 2 and 300 content bytes give
// size 312, so len is 300 (0x012C); 0x2C goes to index 11, then 0x01 to index 10.
void WireWriter::close(size_t mark, int lenBytes) {
  size_t len = b_.size() - mark - static_cast<size_t>(lenBytes);
  for (int i = lenBytes - 1; i >= 0; --i) {
    b_[mark + static_cast<size_t>(i)] = static_cast<uint8_t>(len);
    len >>= 8;
  }
}

}  // namespace tls
}  // namespace varnok
