// Conversion loops between a table code page and code points held in plain
// memory as 1-, 2- or 4-byte units (the forms a text object keeps), over the
// flat tables of direct_code_tables.h. A byte or character without a mapping
// is dropped, as the default error action does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/direct_code_tables.h"

namespace varnok {

// What decoding n bytes of a single-byte page gives: the bitwise OR of the
// non-ASCII units (below 0x80: the text is ASCII; below 0x100: it fits one
// byte per character) and the count of bytes without a character.
struct SingleByteScan {
  uint32_t unitBits = 0;
  size_t dropped = 0;
};
SingleByteScan scanSingleByte(const DirectDecodeTable& t, const unsigned char* in, size_t n);

// Writes the units of n bytes of a single-byte page, n - scan.dropped of
// them: one byte each when all are below 0x100, else two.
void decodeSingleByte8(const DirectDecodeTable& t, const unsigned char* in, size_t n,
                       uint8_t* out, const SingleByteScan& scan);
void decodeSingleByte16(const DirectDecodeTable& t, const unsigned char* in, size_t n,
                        uint16_t* out, const SingleByteScan& scan);

// Decodes n bytes of a multi-byte page into at most n units; returns the
// count written and sets unitBits to the OR of the non-ASCII units.
size_t decodeMultiByte(const DirectDecodeTable& t, const unsigned char* in, size_t n,
                       uint16_t* out, uint32_t& unitBits);

// Encoding n code points into out, which has room for n bytes per byte of
// the page's longest code (one or two).
struct DirectEncoded {
  size_t written = 0;
  // A character the page lacks was dropped.
  bool dropped = false;
  // The text holds U+0000 or a surrogate, which the caller must refuse;
  // written is then meaningless.
  bool refused = false;
};
DirectEncoded encodeDirect(const DirectEncodeTable& t, const uint8_t* in, size_t n,
                           unsigned char* out);
DirectEncoded encodeDirect(const DirectEncodeTable& t, const uint16_t* in, size_t n,
                           unsigned char* out);
DirectEncoded encodeDirect(const DirectEncodeTable& t, const uint32_t* in, size_t n,
                           unsigned char* out);

}  // namespace varnok
