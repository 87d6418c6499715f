// GB18030 (code page 54936): one-, two- and four-byte sequences that cover
// all of Unicode. UTF-16 is in host byte order.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;

// Decodes data[pos..length) up to the first invalid sequence and returns its
// length in bytes, pos left on it; returns 0 at the end of the data.
uint32_t gb18030Decode(const unsigned char* data, uint32_t length, uint32_t& pos,
                       DataBuffer& utf16);

// Encodes UTF-16 units[pos..count) up to a lone surrogate (false, pos left on
// it); true when all were written.
bool gb18030Encode(const unsigned char* utf16, uint32_t count, uint32_t& pos, DataBuffer& out);

}  // namespace varnok
