// The byte layers of encoded XML content: raw deflate and the content
// cipher (AES-128-CBC, zero IV, PKCS#7 padding, key the MD5 of the UTF-8
// password).
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;

// Inflated content larger than this is refused, so that a small document
// cannot make the library allocate without bound.
constexpr uint32_t kMaxInflatedContent = 256u * 1024 * 1024;

bool xmlDeflateRaw(const DataBuffer& in, DataBuffer& out, LogBase& log);
// False (with a logged reason) for data that does not inflate or inflates
// beyond kMaxInflatedContent; `out` is then left empty.
bool xmlInflateRaw(const DataBuffer& in, DataBuffer& out, LogBase& log);

bool xmlEncryptContent(const DataBuffer& in, const char* password, DataBuffer& out);
// False when the data is not whole blocks.
bool xmlDecryptContent(const DataBuffer& in, const char* password, DataBuffer& out);

}  // namespace varnok
