// The character-entity tables of the StringBuffer escapes: HTML 4 names of
// the Latin-1 characters, the Windows-1252 names and numeric twins, the
// names that the XML escaper recognises, and Windows-1252 to UTF-8.
#pragma once

#include <cstdint>

namespace varnok {

// One entity and the Windows-1252 byte it stands for (a space for the
// spacing and zero-width entities).
struct HtmlEntity {
  const char* text;  // "&name;" or "&#number;"
  unsigned char byte;
};

// Entities decoded after the five XML ones and "&nbsp;", in their order.
extern const HtmlEntity kHtmlDecodeEntities[];
extern const int kHtmlDecodeEntityCount;

// Name (without "&" and ";") of bytes 0x80-0xFF for encoding; null where the
// byte stays as it is.
const char* cp1252EntityName(unsigned char b);

// Whether "&" followed by name and ";" is one of the names the XML escaper
// leaves alone (case-sensitive); nameLen excludes the ";".
bool isRecognizedEntityName(const char* name, uint32_t nameLen);

// UTF-8 form of a Windows-1252 byte 0x80-0xFF (two or three bytes, the third
// 0 for two-byte characters).
const unsigned char* cp1252ToUtf8(unsigned char b);

}  // namespace varnok
