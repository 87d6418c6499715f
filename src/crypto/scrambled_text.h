// The scrambled text form (a keyless permutation of a buffer's bytes, undone from the
// scrambled bytes alone), XString's obfuscated form built on it, and the log helpers that
// need a digest or unscramble a text. They sit with the digests they use (MD5, the hash
// table); the buffers and the log stay in core.
#pragma once

#include <cstdint>

namespace varnok {

class LogBase;
class StringBuffer;
class XString;

void scramble(StringBuffer& sb);
void unscramble(StringBuffer& sb);
// Appends the plain text of a scrambled base64 text.
bool appendUnscrambled(StringBuffer& sb, const char* scrambled);
bool containsUnscrambled(const StringBuffer& sb, const char* scrambled);
// The text replaced by the scrambled base64 of its UTF-8, and back.
bool obfuscateText(XString& xs);
bool deobfuscateText(XString& xs);

// The digest of the bytes by the named hash, written in the named encoding.
bool logDataHash(LogBase& log, const char* name, const char* hashName, const char* encoding,
                 const void* bytes, uint32_t len);
// Texts kept in the library's scrambled form, logged in the clear.
bool logErrorScrambled(LogBase& log, const char* scrambled);
bool logInfoScrambled(LogBase& log, const char* scrambled);

}  // namespace varnok
