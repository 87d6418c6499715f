// What the lenient scanner stores is emitted as valid JSON: a bare token that
// is no JSON number or literal is written as a string, and string text with
// raw control characters, stray backslashes or quotes is escaped on output.
#pragma once

#include <cstdint>
#include <string>

namespace varnok {

class DataBuffer;
class LogBase;

// A JSON number (RFC 8259 grammar) or true, false, null.
bool jsonBareTokenValid(const char* p, uint32_t n);

// Text that may stand between the quotes of a JSON string as it is.
bool jsonStringBodyValid(const char* p, uint32_t n);

// Appends the text as a string body: valid escapes kept, and a backslash that
// begins none, a quote or a control character escaped.
void appendJsonStringBody(const char* p, uint32_t n, std::string& out);

// Replaces each byte sequence of the text that is not UTF-8 by U+FFFD and
// logs the offset of the first; false only when memory runs out.
bool repairJsonUtf8(DataBuffer& text, LogBase& log);

}  // namespace varnok
