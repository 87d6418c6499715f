// XmlCanon: the text-level canonicaliser of XML signatures. Canonical XML
// 1.0 (inclusive) and Exclusive XML Canonicalization 1.0 (with its
// InclusiveNamespaces prefix list), with or without comments, of a whole
// document, of the subtree of the element carrying an Id, or of the subtree
// of the first element at or after a byte offset. One forward pass over the
// text; no tree is built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docsig/xml_dtd.h"

namespace varnok {

class LogBase;

// The canonicalisation algorithm identifiers.
extern const char* const kC14N10;             // inclusive, no comments
extern const char* const kC14N10Comments;     // inclusive, with comments
extern const char* const kExcC14N;            // exclusive, no comments
extern const char* const kExcC14NComments;    // exclusive, with comments
extern const char* const kC14N11Uri;          // Canonical XML 1.1, no comments
extern const char* const kC14N11CommentsUri;  // Canonical XML 1.1, with comments

// True when `name` (an attribute name as written) names an Id attribute:
// "id" in any letter case or "AssertionID", with or without a prefix.
bool xmlIsIdAttrName(std::string_view name);

// What one full scan of a text learns for repeated subset canonicalisations
// of that same text (one per reference of a signature): where each element
// starts, its parent, which elements carry each Id value, and the DOCTYPE.
// A subset is then canonicalised from its ancestors' start tags and its own
// subtree instead of a scan of the whole text; the bytes are the same. The
// owner binds it to a text and binds it again whenever that text changes.
class XmlCanonIndex {
 public:
  void bind(std::string_view text) {
    *this = XmlCanonIndex();
    m_text = text;
  }
  // Whether subset calls on the bound text go through the index now.
  bool ready() const { return m_state == kReady; }

 private:
  friend class XmlCanon;
  struct Element {
    size_t start;
    int parent;
  };
  std::string_view m_text;
  int m_uses = 0;
  enum { kUnbuilt, kReady, kFailed } m_state = kUnbuilt;
  std::vector<Element> m_elements;  // in document order
  // Id value -> the first element carrying it and how many Id attributes do.
  std::unordered_map<std::string, std::pair<int, int>> m_ids;
  _vnXmlDtd m_dtd;
};

class XmlCanon {
 public:
  static constexpr uint32_t kC14N = 1;
  static constexpr uint32_t kExclC14N = 2;
  // Canonical XML 1.1: as 1.0 but a subset inherits only xml:lang and
  // xml:space from its ancestors, and its xml:base is joined with theirs.
  static constexpr uint32_t kC14N11 = 3;

  XmlCanon() = default;
  XmlCanon(const XmlCanon&) = delete;
  XmlCanon& operator=(const XmlCanon&) = delete;
  virtual ~XmlCanon() = default;

  uint32_t canonMode = kExclC14N;
  bool withComments = false;
  _vnXmlDtd dtd;
  // Attributes ordered by their qualified names alone.
  bool sortAttrsByQName = false;
  // False: the inclusive modes render no namespace declarations at all (the
  // form one national container format signs its SignedInfo in).
  bool renderInclusiveNs = true;
  // The PrefixList of exclusive canonicalisation; "#default" (or an empty
  // item) names the default namespace.
  std::vector<std::string> inclusivePrefixes;
  // Elements whose "<" lies at one of these offsets (ascending) are left out
  // with their subtrees (the enveloped-signature transform).
  std::vector<size_t> excludeOffsets;

  // Appends the canonical form to `out`. `fragmentId` null or empty and
  // `startOffset` 0: the whole document.
  bool xmlCanonicalize(std::string_view text, const char* fragmentId, size_t startOffset,
                       std::string& out, LogBase& log);

  // Set by a call that selected a subset: the offset of the apex's "<".
  size_t apexOffset = 0;

  // When set and bound to the very text given, a subset is found through it
  // from the second subset call on (the first costs the same as one scan).
  XmlCanonIndex* index = nullptr;

 private:
  bool buildIndex(XmlCanonIndex& idx, LogBase& log);
  int indexedApex(std::string_view text, std::string_view id, size_t startOffset);
  struct Walk;
  friend struct Walk;
};

}  // namespace varnok
