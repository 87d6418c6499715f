// Hexadecimal encoding and strict decoding over plain memory, with an AVX2
// path chosen at run time and a portable one for the rest.
#pragma once

#include <cstddef>

namespace varnok {

// Two digits per byte (upper case unless lower is set); writes 2n characters.
void hexEncodeFast(const unsigned char* in, size_t n, char* out, bool lower);

// n digits (either case) to n / 2 bytes. False, with out partly written, when
// n is odd or any character is not a hexadecimal digit.
bool hexDecodeStrict(const char* in, size_t n, unsigned char* out);

}  // namespace varnok
