// Bytes read as one unsigned big-endian number, in decimal, and back (the
// "decimal" encoding).
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class StringBuffer;

// Appends the decimal digits of the number ("0" for no bytes or only zeros).
bool bytesToDecimal(const unsigned char* data, uint32_t n, StringBuffer& out);

// Reads leading blanks and then digits up to the first other character;
// appends the number's bytes without leading zero bytes (nothing for 0).
bool decimalToBytes(const char* text, DataBuffer& out);

}  // namespace varnok
