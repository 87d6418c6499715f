// Punycode (RFC 3492) over code points, one label, no "xn--" prefix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnok {

// Appends the Punycode form of the code points to out; false on overflow
// (out unchanged).
bool punycodeEncodePoints(const std::vector<uint32_t>& in, std::string& out);

// Appends the decoded code points of a Punycode text; false for a character
// outside the digit set, an incomplete number or an overflow (out unchanged).
// The basic part before the delimiter is given as code points as well.
bool punycodeDecodePoints(const std::vector<uint32_t>& in, std::vector<uint32_t>& out);

}  // namespace varnok
