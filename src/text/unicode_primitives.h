// Small Unicode routines: one UTF-8 character at a time, UTF-8 to and from
// UTF-32, the GSM 7-bit alphabet, and case mapping of UTF-16 code units.
// UTF-16 and UTF-32 are in host byte order unless a routine says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;

// Decodes one UTF-8 character at s + pos (never reading at or past length)
// and advances pos. Decoding is strict: over-long forms, encoded surrogates,
// values above U+10FFFF and lead bytes without their continuation bytes
// fail. The result is the code point below 0x10000, or for a four-byte
// sequence the surrogate pair packed as high | low << 16; 0 on failure, and
// pos then moves past the longest prefix that could have begun a character
// (at least one byte).
uint32_t decodeUtf8Char(const unsigned char* s, uint32_t length, uint32_t& pos);

// Writes 1 to 4 bytes (room for 6 is expected); values above 0x1FFFFF become
// U+FFFD. False with outLen 0 when out is null.
bool encodeUtf8Char(uint32_t codePoint, unsigned char* out, uint32_t& outLen);

// The number of bytes an error action treats as one bad sequence at data:
// the longest prefix of a well-formed sequence, at least 1 (0 for no data).
int utf8BadSequenceLength(const unsigned char* data, int remaining);

// The length of the well-formed sequence at data, 0 when there is none.
uint32_t utf8SequenceLength(const unsigned char* data, uint32_t remaining);

// The length of the longest prefix of p that is well-formed UTF-8.
uint32_t utf8ValidPrefix(const unsigned char* p, uint32_t n);
// Appends the text with each sequence that is not UTF-8 replaced by U+FFFD
// (EF BF BD); false only when memory runs out.
bool appendUtf8Replacing(const unsigned char* p, uint32_t n, DataBuffer& out);

bool utf8ToUtf32(bool bigEndian, const unsigned char* data, uint32_t length, DataBuffer& out);
// UTF-32 units in host order to UTF-8 until a unit that is no Unicode scalar
// value (a surrogate or above U+10FFFF); returns the units converted.
uint32_t utf32ToUtf8Until(const unsigned char* data, uint32_t unitCount, DataBuffer& out);
// All units, skipping those utf32ToUtf8Until stops at; false when it skipped any.
bool utf32ToUtf8(const unsigned char* data, uint32_t unitCount, DataBuffer& out);
bool utf8BufToUtf32(bool bigEndian, const DataBuffer& in, DataBuffer& out);
bool utf32BufToUtf8(const DataBuffer& in, DataBuffer& out);

bool utf8ToGsm(const unsigned char* data, uint32_t length, DataBuffer& out);
bool gsmToUtf8(const unsigned char* data, int length, DataBuffer& out, LogBase& log);

uint16_t toLowerUtf16(uint16_t unit);
uint16_t toUpperUtf16(uint16_t unit);

}  // namespace varnok
