// What a DOCTYPE's internal subset declares for canonicalisation: default and
// fixed attribute values, the declared attribute types and the internal
// general entities. Nothing here validates a document, and an external
// subset or external entity is never fetched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnok {

class LogBase;

class _vnXmlDtd {
 public:
  struct Entity {
    std::string text;  // replacement text (character references decoded)
    bool external = false;
  };
  struct AttrDefault {
    std::string name;
    std::string value;  // raw, normalised like any attribute value when used
  };

  // Reads the DOCTYPE declaration at `pos` of `text`; returns the position
  // just after it, or npos on failure (logged).
  size_t loadDtd(std::string_view text, size_t pos, LogBase& log);

  const Entity* findEntity(std::string_view name) const;
  // The defaulted attributes of an element, in declaration order (null: none).
  const std::vector<AttrDefault>* defaultAttrs(std::string_view element) const;
  // The declared type of an attribute ("ID", "NMTOKEN", "ENUM", ...); empty
  // when undeclared or CDATA.
  std::string_view attrType(std::string_view element, std::string_view attr) const;
  bool hasTypedAttrs() const { return !m_types.empty(); }
  bool hasDefaults() const { return !m_defaults.empty(); }
  bool empty() const { return m_entities.empty() && m_defaults.empty() && m_types.empty(); }

 private:
  size_t parseAttlist(std::string_view t, size_t p);
  size_t parseEntity(std::string_view t, size_t p);

  std::unordered_map<std::string, Entity> m_entities;
  std::unordered_map<std::string, std::vector<AttrDefault>> m_defaults;
  std::unordered_map<std::string, std::string> m_types;  // "element,attr" -> type
};

// Appends the UTF-8 form of a code point; false for one that XML 1.0 does
// not allow as a character.
bool xmlAppendChar(uint32_t cp, std::string& out);
// Decodes the character reference body between "&#" and ";" ("x1F" or "31").
bool xmlDecodeCharRef(std::string_view body, uint32_t& cp);

}  // namespace varnok
