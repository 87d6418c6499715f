// Building and reading SSH messages (RFC 4251 section 5): a writer that
// appends the wire types to a byte string and a bounds-checked reader whose
// failure is sticky, so a parser checks ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnok {

class SshWriter {
 public:
  std::string b;

  SshWriter& byte(uint8_t v) {
    b.push_back(static_cast<char>(v));
    return *this;
  }
  SshWriter& boolean(bool v) { return byte(v ? 1 : 0); }
  SshWriter& u32(uint32_t v);
  SshWriter& u64(uint64_t v);
  SshWriter& str(std::string_view s);
  SshWriter& str(const void* p, size_t n) { return str(std::string_view(static_cast<const char*>(p), n)); }
  // An mpint from unsigned big-endian bytes: leading zeros dropped, a zero
  // byte in front when the top bit is set.
  SshWriter& mpintUnsigned(const uint8_t* p, size_t n);
  SshWriter& raw(std::string_view s) {
    b.append(s);
    return *this;
  }
};

class SshReader {
 public:
  SshReader(const void* p, size_t n) : p_(static_cast<const uint8_t*>(p)), n_(n) {}
  explicit SshReader(std::string_view s) : SshReader(s.data(), s.size()) {}

  uint8_t byte();
  bool boolean() { return byte() != 0; }
  uint32_t u32();
  // A string; empty on failure. The view points into the reader's memory.
  std::string_view str();
  // An mpint as unsigned big-endian bytes without leading zeros; negative
  // values fail.
  std::string_view mpintUnsigned();
  bool ok() const { return ok_; }
  size_t remaining() const { return ok_ ? n_ - pos_ : 0; }
  std::string_view rest() const {
    return ok_ ? std::string_view(reinterpret_cast<const char*>(p_ + pos_), n_ - pos_) : std::string_view();
  }
  bool atEnd() const { return ok_ && pos_ == n_; }

 private:
  bool need(size_t k) {
    if (!ok_ || n_ - pos_ < k) ok_ = false;
    return ok_;
  }
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// True when the comma-separated name list holds the name.
bool sshNameListHas(std::string_view list, std::string_view name);
// The first name of ours (client preference) that the server's list holds;
// empty when there is none.
std::string sshNegotiate(std::string_view ours, std::string_view theirs);

}  // namespace varnok
