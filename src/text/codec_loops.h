// Raw encode and decode loops of the byte-to-text codings, over plain memory.
// The buffer-level codecs (content_coding.h, url_coding.h, the DataBuffer and
// StringBuffer encodings) stage their output through these loops in large
// chunks, so the per-byte work stays in tight table-driven code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

inline constexpr char kBase64Alphabet[65] =  // A-Z a-z 0-9 + /
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kBase64UrlAlphabet[65] =  // A-Z a-z 0-9 - _
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Characters of n input bytes in unbroken base64 (with padding).
inline size_t base64RawEncodedLen(size_t n) {
  return (n + 2) / 3 * 4;
}

// Encodes n bytes as base64 with the standard (url = false) or the URL
// alphabet; the final group is padded with "=" when pad is set. Returns the
// number of characters written to out (at most base64RawEncodedLen(n)).
size_t base64EncodeRaw(const unsigned char* in, size_t n, char* out, bool url, bool pad);

// Room that base64DecodeRaw may need for n text bytes (includes write slack).
inline size_t base64DecodeBound(size_t n) {
  return n / 4 * 3 + 8;
}

// Lenient base64 decoding: reads at most n bytes, stops at the first "=" or
// NUL, skips every byte outside the standard alphabet; 2 or 3 characters left
// over give 1 or 2 bytes, a single one gives nothing. Returns the byte count.
size_t base64DecodeRaw(const char* in, size_t n, unsigned char* out);

// Two hexadecimal digits per byte, upper case unless lower is set.
size_t hexEncodeRaw(const unsigned char* in, size_t n, char* out, bool lower);

// Digit pairs to bytes. With an odd count the first digit alone forms the
// first byte; a single digit gives nothing. Bytes that are not hexadecimal
// digits read as 0 (they are not checked). Returns the byte count.
size_t hexDecodeRaw(const char* in, size_t n, unsigned char* out);

// Value of a hexadecimal digit (either case), or -1.
int hexDigitValue(unsigned char c);

}  // namespace varnok
