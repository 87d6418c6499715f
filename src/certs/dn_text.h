// Distinguished names as text ("CN=host, O=Example, C=US"): to the DER of a
// Name, one attribute picked out, and the short comparable forms.
#pragma once

#include <string>

namespace varnok {

class DataBuffer;
class LogBase;

// Each attribute its own RDN in text order; unknown attribute names are
// logged ("Unrecognized distinguished name attribute.") and skipped. A
// comma inside double quotes or after a backslash does not split.
bool dnTextToDer(const char* text, DataBuffer& out, LogBase& log);

// The value of the first "name=value" piece with exactly that name.
bool dnGetPart(const std::string& dnText, const char* name, std::string& out);

// "CN=..,O=..,OU=..,L=..,ST=..,C=.." from the first value of each name
// present; false when none is.
bool dnTextToShortForm(const std::string& dnText, std::string& out);

// The text without spaces, tabs, CR and LF at either end.
std::string trimWhitespace(const std::string& text);

// The text less the first occurrence of each attribute keyword.
void stripDnKeywords(const std::string& dnText, std::string& out);

}  // namespace varnok
