// The HTML charset steps of the Charset type: finding the charset a page
// declares, converting a page and rewriting its META charset tag, and
// decoding numeric character references into a code page. These cover what
// the Charset type needs of the HTML documents subsystem.
#pragma once

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;

// The charset attribute of a META tag, else the value after "CHARSET=" in
// the content of an HTTP-EQUIV Content-Type META tag, else the encoding of an
// XML declaration; out is emptied first and stays empty when there is none.
void htmlDeclaredCharset(const StringBuffer& html, StringBuffer& out);

// Converts a page (replaced in place) from its declared charset (else the
// default, else UTF-8) to the target, through UTF-8, rewriting the declared
// charset to the target; usedCharset receives the source charset. False,
// logging "ToCharset is not valid.", for an unusable target.
bool convertHtmlPage(DataBuffer& page, const char* toCharset, const char* defaultFrom,
                     StringBuffer& usedCharset, LogBase& log);

// Writes UTF-8 text in the target code page (out emptied first) with every
// "&#" decimal ";" and "&#x" hex ";" reference replaced by the character of
// that UTF-16 unit; a reference with more than five digits or without its
// ";" stays as it is.
bool decodeNumericCharRefs(const StringBuffer& utf8, DataBuffer& out, int codePage, LogBase& log);

}  // namespace varnok
