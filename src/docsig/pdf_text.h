// PDF text strings: PDFDocEncoding (the single-byte encoding of text
// strings without a byte-order mark) both ways, and a text string's bytes
// as UTF-8 by its byte-order mark.
#pragma once

#include <string>

namespace varnok {

// The PDFDocEncoding bytes of a UTF-8 text; false when a character has none.
bool utf8ToPdfDocEncoding(const std::string& utf8, std::string& out);

// The UTF-8 text of a text string's bytes: UTF-16BE after FE FF, UTF-8
// after EF BB BF, PDFDocEncoding otherwise (its undefined codes give U+FFFD).
std::string pdfTextToUtf8(const std::string& bytes);

}  // namespace varnok
