// Charset names and code page numbers: the lookups between the labels that
// internet formats use and the Windows code page numbers every conversion
// works with. The numbers 1 to 99 other than 37 are the ids of the binary
// encodings (base64, hex, ...), so an encoding name is accepted wherever a
// charset name is.
#pragma once

#include <string>
#include <string_view>

namespace varnok {

class StringBuffer;

// Normalises the name in place (trimmed, lower-cased, "_" read as "-", a
// "no-bom-" or "bom-" marker and all quotes removed) and returns its code
// page or encoding id; 0 when unknown. Names shorter than three characters
// and "ansi" give the process ANSI code page.
int charsetNameToCodePage(StringBuffer& name);
int charsetToCodePageStr(const char* name);
bool isKnownCharset(StringBuffer& name);
bool isKnownCharsetStr(const char* name);

// Empties out, then writes the canonical name; false (out empty) when the
// number has none.
bool codePageToCharsetName(int codePage, StringBuffer& out);

// The canonical name, or null; encoding ids give their encoding's name.
const char* canonicalCharsetName(int codePage);

// The normalisation and lookup steps on their own.
std::string normalizeCharsetName(std::string_view name);
int normalizedCharsetToCodePage(const std::string& normalized);

}  // namespace varnok
