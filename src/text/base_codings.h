// Loops of the base32, base58, ascii85 and 43-character ("eda") codings,
// writing through a ByteSink. The buffer-level functions of content_coding.h
// wrap them and log their failures.
#pragma once

#include <cstddef>

#include "text/byte_sink.h"

namespace varnok {

extern const char kBase32Alphabet[33];     // RFC 4648 base32
extern const char kBase32HexAlphabet[33];  // RFC 4648 extended hex
extern const char kBase58Alphabet[59];     // the Bitcoin alphabet
extern const char kEdaAlphabet[44];

// Result of a decoder that can reject its input: null on success, else the
// text to log as the error.
using CodingError = const char*;

// Groups of 5 bytes as 8 characters, "=" padding, no line breaks.
bool base32Encode(const unsigned char* in, size_t n, const char* alphabet, ByteSink& out);
// Whole groups of 8 characters (a shorter trailing group is ignored); lower
// case accepted; a character outside the alphabet reads as 31.
bool base32Decode(const char* text, size_t n, const char* alphabet, ByteSink& out);

// Leading zero bytes become "1"; the rest in base 58. Sets *err on an
// internal consistency failure.
bool base58Encode(const unsigned char* in, size_t n, ByteSink& out, CodingError* err);
// NUL-terminated text; leading "1" are zero bytes.
bool base58Decode(const char* text, ByteSink& out, CodingError* err);

// Pairs of bytes as three characters, a last single byte as two.
bool edaEncode(const unsigned char* in, size_t n, ByteSink& out);
bool edaDecode(const char* text, size_t n, ByteSink& out);

// Ascii85 without framing and line breaks ("z" for four zero bytes).
bool ascii85Encode(const unsigned char* in, size_t n, ByteSink& out);
// Optional leading blanks and "<~", data up to "~>" or the end.
bool ascii85Decode(const char* text, size_t n, ByteSink& out, CodingError* err);

}  // namespace varnok
