// Percent-encoding of URLs, query strings, form bodies and OAuth signature
// bases, and percent-decoding. Every encoder appends to its output, writes
// "%" and two upper-case hex digits for a byte outside its plain set, and
// fails only when the output cannot grow.
#pragma once

#include <cstdint>

namespace varnok {

class StringBuffer;
class DataBuffer;

// Plain: letters, digits and , - . _ ~
bool urlEncode(const void* data, uint32_t n, StringBuffer& out);
// Plain: letters, digits and - . _ ~ (RFC 3986 unreserved)
bool urlEncodeUnreserved(const void* data, uint32_t n, StringBuffer& out);
// Plain: letters, digits and $ - _ . + ! * ' ( ) ,
bool urlEncodeRfc1738(const void* data, uint32_t n, StringBuffer& out);
// Plain: letters, digits and - _ . ! ~ * ' ( )
bool urlEncodeRfc2396(const void* data, uint32_t n, StringBuffer& out);
// Plain: letters, digits and & =; a space becomes "+"
bool urlEncodeForm(const void* data, uint32_t n, StringBuffer& out);
bool urlEncodeDb(const DataBuffer& data, StringBuffer& out);
// Replaces the text by its urlEncode form.
bool urlEncodeInPlace(StringBuffer& text);

// Appends the decoded bytes of a NUL-terminated text ("+" is a space).
bool urlDecode(const char* text, DataBuffer& out);
// Replaces the text by its decoded bytes (a decoded NUL byte included).
bool urlDecodeInPlace(StringBuffer& text);

}  // namespace varnok
