// Punycode (RFC 3492) of one label held in an XString: no splitting at dots
// and no "xn--" prefix.
#pragma once

namespace varnok {

class XString;
class LogBase;

// Appends the Punycode form of the whole text; false on overflow.
bool punyEncode(const XString& in, XString& out, LogBase& log);
// Appends the decoded text (UTF-8); false for a character outside the digit
// set, an incomplete number or an overflow. Either way failure leaves out unchanged.
bool punyDecode(const XString& in, XString& out, LogBase& log);

}  // namespace varnok
