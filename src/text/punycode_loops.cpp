/*
 * Converts between code points and Punycode by walking the same states in both directions. A state
 * is a code point n and an insertion place; delta counts the states passed between two insertions
 * and is written as a variable-length number. Both directions must adapt the bias alike after each
 * insertion, or later digits would be read with other thresholds.
 */
#include "text/punycode_loops.h"

#include <algorithm>

namespace varnok {

namespace {

constexpr uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMax = 0xFFFFFFFFu;

// Callers pass a numPoints of at least 1, so the division is defined. The loop leaves delta at 455
// or less, so multiplying it by 36 cannot overflow.
uint32_t adapt(uint32_t delta, uint32_t numPoints, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / numPoints;
  uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

char digitChar(uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

int digitValue(uint32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 26);
  return -1;
}

uint32_t threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTmin;
  if (k >= bias + kTmax) return kTmax;
  return k - bias;
}

}  // namespace

bool punycodeEncodePoints(const std::vector<uint32_t>& in, std::string& result) {
  std::string out;
  for (uint32_t c : in)
    if (c < 0x80) out += static_cast<char>(c);
  const uint32_t basic = static_cast<uint32_t>(out.size());
  if (basic) out += '-';
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
  const auto total = static_cast<uint32_t>(in.size());
  while (handled < total) {
    uint32_t m = kMax;
    for (uint32_t c : in)
      if (c >= n && c < m) m = c;
    if (m - n > (kMax - delta) / (handled + 1)) return false;
    delta += (m - n) * (handled + 1);
    n = m;
    for (uint32_t c : in) {
      // Each smaller code point is one more place passed over; a delta that wraps to 0 is an
      // overflow.
      if (c < n && ++delta == 0) return false;
      if (c != n) continue;
      uint32_t q = delta;
      // For U+00FC alone delta is 124 and the digits are 19, 3 and 0, giving "tda"; the last one
      // is below its threshold, which ends the number.
      for (uint32_t k = kBase;; k += kBase) {
        uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += digitChar(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digitChar(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  result += out;
  return true;
}

bool punycodeDecodePoints(const std::vector<uint32_t>& in, std::vector<uint32_t>& result) {
  std::vector<uint32_t> out;
  size_t start = 0;
  // The last "-" is the delimiter, since the basic part may hold others. A lone one at index 0 is
  // not taken and then fails as a digit.
  for (size_t j = in.size(); j-- > 1;)
    if (in[j] == '-') {
      out.assign(in.begin(), in.begin() + static_cast<long>(j));
      start = j + 1;
      break;
    }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  for (size_t pos = start; pos < in.size();) {
    uint32_t oldi = i, w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (pos >= in.size()) return false;
      int d = digitValue(in[pos++]);
      if (d < 0) return false;
      auto digit = static_cast<uint32_t>(d);
      if (digit > (kMax - i) / w) return false;
      i += digit * w;
      uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMax / (kBase - t)) return false;
      w *= kBase - t;
    }
    auto count = static_cast<uint32_t>(out.size() + 1);
    bias = adapt(i - oldi, count, oldi == 0);
    if (i / count > kMax - n) return false;
    // The quotient is the number of full passes over the places: with count 3, an i of 7 raises n
    // by 2 and inserts at index 1.
    n += i / count;
    i %= count;
    if (n > 0x10FFFF) return false;
    out.insert(out.begin() + i, n);
    ++i;
  }
  result.insert(result.end(), out.begin(), out.end());
  return true;
}

}  // namespace varnok
