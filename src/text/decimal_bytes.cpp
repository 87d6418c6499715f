#include "text/decimal_bytes.h"

#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/string_buffer.h"

namespace varnok {

namespace {
constexpr uint32_t kBillion = 1000000000u;
}

bool bytesToDecimal(const unsigned char* data, uint32_t n, StringBuffer& out) {
  std::vector<uint32_t> limbs;  // little-endian, base 10^9
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t carry = data[i];
    for (auto& l : limbs) {
      uint64_t x = (uint64_t{l} << 8) | carry;
      l = static_cast<uint32_t>(x % kBillion);
      carry = x / kBillion;
    }
    if (carry) limbs.push_back(static_cast<uint32_t>(carry));
  }
  if (limbs.empty()) return out.appendChar('0');
  std::string text = std::to_string(limbs.back());
  for (size_t k = limbs.size() - 1; k-- > 0;) {
    std::string part = std::to_string(limbs[k]);
    text.append(9 - part.size(), '0');
    text += part;
  }
  return out.appendN(text.data(), static_cast<uint32_t>(text.size()));
}

bool decimalToBytes(const char* text, DataBuffer& out) {
  if (!text) return true;
  while (*text == ' ' || *text == '\t') ++text;
  std::vector<uint32_t> words;  // little-endian 32-bit words
  for (; *text >= '0' && *text <= '9'; ++text) {
    uint64_t carry = static_cast<uint32_t>(*text - '0');
    for (auto& w : words) {
      uint64_t x = uint64_t{w} * 10 + carry;
      w = static_cast<uint32_t>(x);
      carry = x >> 32;
    }
    if (carry) words.push_back(static_cast<uint32_t>(carry));
  }
  bool started = false;
  for (size_t k = words.size(); k-- > 0;)
    for (int s = 24; s >= 0; s -= 8) {
      auto b = static_cast<unsigned char>(words[k] >> s);
      if (!started && b == 0) continue;
      started = true;
      if (!out.appendChar(b)) return false;
    }
  return true;
}

}  // namespace varnok
