// The percent-encoding loops and the byte sets that stay plain in each of
// the library's URL, query, form and signature encodings.
#pragma once

#include <array>
#include <cstddef>

#include "text/byte_sink.h"

namespace varnok {

// Which bytes stay as they are (letters and digits always do); with
// spaceAsPlus a space becomes "+".
struct PercentSet {
  std::array<bool, 256> plain{};
  bool spaceAsPlus = false;
};

constexpr PercentSet makePercentSet(const char* extra, bool spaceAsPlus) {
  PercentSet s{};
  for (int c = '0'; c <= '9'; ++c) s.plain[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) s.plain[c] = s.plain[c + 32] = true;
  for (const char* p = extra; *p; ++p) s.plain[static_cast<unsigned char>(*p)] = true;
  s.spaceAsPlus = spaceAsPlus;
  return s;
}

// Sets of the free URL functions (url_coding.h).
inline constexpr PercentSet kUrlSet = makePercentSet(",-._~", false);
inline constexpr PercentSet kUnreservedSet = makePercentSet("-._~", false);
// "+" is escaped even though RFC 1738 lets it stand: the decoder reads it as
// a space, and the round trip must hold.
inline constexpr PercentSet kRfc1738Set = makePercentSet("$-_.!*'(),", false);
inline constexpr PercentSet kRfc2396Set = makePercentSet("-_.!~*'()", false);
inline constexpr PercentSet kFormBodySet = makePercentSet("&=", true);

// Sets of the StringBuffer operations (string_buffer_escapes.cpp).
inline constexpr PercentSet kPathSet = makePercentSet("%-./:_~", false);
inline constexpr PercentSet kUriCharsSet = makePercentSet("!$%'()*+-./:<=>@_~", false);
inline constexpr PercentSet kQueryCharsSet = makePercentSet("%&-./=?_~", false);
inline constexpr PercentSet kRfc3986Set = makePercentSet("-._~", false);
inline constexpr PercentSet kFormPlusSet = makePercentSet("!$%'()-./:<>?@_~", true);
inline constexpr PercentSet kFormPlusAmpEqSet = makePercentSet("!$%&'()-./:<=>?@_~", true);

// Number of bytes that the set changes (percent-encoded or space to "+").
size_t percentChangedCount(const unsigned char* in, size_t n, const PercentSet& set);

// Encodes n bytes with upper-case hex digits.
bool percentEncode(const unsigned char* in, size_t n, const PercentSet& set, ByteSink& out);

// Into a caller block of at least n + 2 * (changed count) bytes; returns the length.
size_t percentEncodeRaw(const unsigned char* in, size_t n, const PercentSet& set, char* out);

// Percent-decoding: "+" is a space, "%" and two hex digits give a byte, and
// a "%" not followed by two hex digits stays as it is. Reads n bytes
// (stopping at a NUL).
bool percentDecode(const char* text, size_t n, ByteSink& out);

}  // namespace varnok
