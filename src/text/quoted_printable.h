// Quoted-printable loops behind ContentCoding's encoders and decoder.
#pragma once

#include <cstddef>

#include "text/byte_sink.h"

namespace varnok {

class DataBuffer;

// Encodes n bytes as quoted-printable lines of at most maxLine characters
// (the soft-break "=" included), CR LF line breaks, "." and "From " protected
// at line starts. False when the sink refuses output.
bool qpEncode(const unsigned char* in, size_t n, int maxLine, ByteSink& sink);

// An upper bound of the encoded size, to reserve room in one step.
size_t qpEncodedBound(const unsigned char* in, size_t n, int maxLine);

// Decodes quoted-printable text (up to n bytes or the first NUL): trailing
// blanks of each line dropped, soft breaks joined, LF line ends written as
// CR LF. With charRefs, "=00" + four hex digits + ";" becomes an HTML decimal
// character reference. False when the sink refuses output.
bool qpDecode(const char* text, size_t n, bool charRefs, ByteSink& sink);
// The same, appended to a DataBuffer in place. False when memory ran out.
bool qpDecodeAppend(const char* text, size_t n, bool charRefs, DataBuffer& out);

}  // namespace varnok
