// Key material from a password: MD5 of the bytes followed by MD5 of their
// base64 text (no line breaks), 32 bytes.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class XString;

// out receives the 32 bytes (replacing its content).
bool keyMaterialFromBytes(const unsigned char* bytes, uint32_t n, DataBuffer& out);
bool keyMaterialFromBytes(const DataBuffer& bytes, DataBuffer& out);
// The same over the password's bytes in the named charset.
bool keyMaterialFromPassword(XString& password, const char* charset, DataBuffer& out);

}  // namespace varnok
