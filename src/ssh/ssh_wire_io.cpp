/*
 * Writes and reads the big-endian, length-prefixed fields of SSH messages and picks a common
 * algorithm from two name lists. Writer calls append to one string and return the writer, so they
 * chain in wire order. The reader walks forward through memory it does not own and must be called
 * in field order; once a read falls short, later reads give zero or empty.
 */
#include "ssh/ssh_wire_io.h"

namespace varnok {

SshWriter& SshWriter::u32(uint32_t v) {
  char t[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  b.append(t, 4);
  return *this;
}

SshWriter& SshWriter::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v >> 32));
  return u32(static_cast<uint32_t>(v));
}

SshWriter& SshWriter::str(std::string_view s) {
  u32(static_cast<uint32_t>(s.size()));
  b.append(s);
  return *this;
}

SshWriter& SshWriter::mpintUnsigned(const uint8_t* p, size_t n) {
  while (n && *p == 0) {
    ++p;
    --n;
  }
  // An mpint is signed: 0x80 goes out as length 2 with bytes 00 80, 0x7F as length 1, and zero as
  // a bare length of 0.
  const bool pad = n && (*p & 0x80);
  u32(static_cast<uint32_t>(n + (pad ? 1 : 0)));
  if (pad) b.push_back('\0');
  b.append(reinterpret_cast<const char*>(p), n);
  return *this;
}

uint8_t SshReader::byte() {
  if (!need(1)) return 0;
  return p_[pos_++];
}

uint32_t SshReader::u32() {
  if (!need(4)) return 0;
  const uint8_t* q = p_ + pos_;
  pos_ += 4;
  return (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3];
}

std::string_view SshReader::str() {
  const uint32_t len = u32();
  // Fails too when the length itself could not be read, since ok_ is then already false.
  if (!need(len)) return {};
  std::string_view s(reinterpret_cast<const char*>(p_ + pos_), len);
  pos_ += len;
  return s;
}

std::string_view SshReader::mpintUnsigned() {
  std::string_view s = str();
  if (!ok_) return {};
  if (!s.empty() && (static_cast<uint8_t>(s[0]) & 0x80)) {
    ok_ = false;
    return {};
  }
  while (!s.empty() && s[0] == '\0') s.remove_prefix(1);
  return s;
}

bool sshNameListHas(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t c = list.find(',');
    if (list.substr(0, c) == name) return true;
    if (c == std::string_view::npos) break;
    list.remove_prefix(c + 1);
  }
  return false;
}

// Our order decides: "a,b" against "b,a" gives "a".
std::string sshNegotiate(std::string_view ours, std::string_view theirs) {
  while (!ours.empty()) {
    const size_t c = ours.find(',');
    std::string_view name = ours.substr(0, c);
    if (!name.empty() && sshNameListHas(theirs, name)) return std::string(name);
    if (c == std::string_view::npos) break;
    ours.remove_prefix(c + 1);
  }
  return {};
}

}  // namespace varnok
