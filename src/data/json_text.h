// Decoding of stored JSON string text.
#pragma once

#include <cstdint>

namespace varnok {

class StringBuffer;

// Appends n bytes of stored JSON string text with its escapes decoded: the
// escapes of quote, backslash and slash give the character, \b \f \n \r \t the control character,
// \u and four hex digits the UTF-8 form of the code point. An escaped surrogate pair becomes its
// one supplementary code point; a lone surrogate becomes U+FFFD, so the result is always UTF-8. A
// backslash before any other byte drops both bytes, a final backslash is dropped, and \u with fewer
// than four bytes left drops the backslash and the u. False only when memory runs out.
bool appendJsonUnescaped(const char* p, uint32_t n, StringBuffer& out);

// Position of the first '"' or '\' in [p, end), or end.
const char* findQuoteOrBackslash(const char* p, const char* end);

}  // namespace varnok
