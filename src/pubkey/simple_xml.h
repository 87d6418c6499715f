// A reader for small, simple XML texts (the ASN.1-as-XML form and the XML
// key values): elements, attributes, text and the predefined and numeric
// character entities; no DTDs, CDATA or processing beyond the prolog.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnok {

struct XmlElem {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;
  std::vector<XmlElem> kids;

  const std::string* attr(const char* n) const;
  // The tag without its namespace prefix.
  std::string localName() const;
  // Tag test where a "*:" prefix of the pattern matches any namespace prefix.
  bool tagMatches(const char* pattern) const;
  // The first element below this one (depth first) whose tag matches.
  const XmlElem* findDescendant(const char* pattern) const;
  // A direct child whose tag matches.
  const XmlElem* findChild(const char* pattern) const;
};

// Appends a code point as UTF-8.
void appendUtf8Codepoint(std::string& out, uint32_t cp);

// Parses the first element of the text (after an optional prolog); false
// for malformed text or nesting deeper than 80 levels.
bool parseSimpleXml(const char* text, XmlElem& root);

}  // namespace varnok
