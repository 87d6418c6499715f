// Appending a value to a StringBuffer by its length: StringBuffer::appendN
// drops the NULs that end what it appends (its texts keep no final NUL),
// while a value read by length (a field's value, a MIME parameter) keeps
// every byte it was sent with.
#pragma once

#include <cstdint>

namespace varnok {

class StringBuffer;
class XString;

// Appends the n bytes at p, NULs at their end included; false when the
// storage cannot grow.
bool appendAllBytes(StringBuffer& out, const void* p, uint32_t n);
// The same for UTF-8 text appended to an XString (a leading byte-order mark
// dropped, as XString::appendUtf8N drops it).
bool appendUtf8AllBytes(XString& out, const char* p, uint32_t n);

}  // namespace varnok
