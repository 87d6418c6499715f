// Small text helpers of the web-archive, feed and crawler code (ASCII case
// folding; the texts are bytes of the document's own charset).
#pragma once

#include <string>
#include <vector>

namespace varnok::webtext {

bool startsNoCase(const std::string& s, const char* prefix);
bool endsNoCase(const std::string& s, const char* suffix);
// Position of `pattern` in `s` at or after `from`, ignoring ASCII case; npos when absent.
size_t findNoCase(const std::string& s, const char* pattern, size_t from = 0);
bool hasNoCase(const std::string& s, const char* pattern);
std::string lower(std::string s);
std::string trimmed(const std::string& s);
void cutAt(std::string& s, char c);
// Returns the number of replacements.
size_t replaceAll(std::string& s, const std::string& from, const std::string& to);
size_t replaceAllNoCase(std::string& s, const std::string& from, const std::string& to);
// Replaces matches not preceded or followed by a word character (ASCII
// letter, digit, "_" or a Latin-1 letter).
size_t replaceAllWholeWord(std::string& s, const std::string& from, const std::string& to);
// The items of a comma-separated list, trimmed, empty ones left out.
std::vector<std::string> splitCommaList(const std::string& text);

}  // namespace varnok::webtext
