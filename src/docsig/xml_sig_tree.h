// A light element tree over XML text for the signature code: every element
// with its byte offsets, resolved namespace, raw attributes and text, so
// that the signature that is checked and the elements it names are located
// in one scan of the very text that is canonicalised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnok {

class LogBase;

extern const char* const kXmlDsigNs;

struct XmlSigNode {
  std::string_view qname;
  std::string_view local;
  std::string_view ns;
  size_t start = 0;  // offset of "<"
  size_t end = 0;    // offset just after the element
  int parent = -1;
  bool emptyTag = false;  // written as an empty-element tag
  std::vector<std::pair<std::string_view, std::string_view>> attrs;  // raw values
  std::vector<int> children;
  std::vector<std::string_view> text;  // character data runs directly inside
  std::vector<std::pair<std::string_view, std::string_view>> nsDecls;  // prefix ("" default) -> URI

  std::string_view attr(std::string_view name) const;
  bool hasAttr(std::string_view name) const;
  bool is(std::string_view nsName, std::string_view localName) const {
    return ns == nsName && local == localName;
  }
  // The direct text with character references decoded (entity-free text).
  std::string textContent() const;
};

class XmlSigTree {
 public:
  bool parse(std::string_view text, LogBase& log);

  std::vector<XmlSigNode> nodes;
  // Id attribute value -> node index; -2 when more than one element carries it.
  std::unordered_map<std::string, int> ids;

  // The children of a node with a namespace and local name.
  std::vector<int> childrenNamed(int node, std::string_view ns, std::string_view local) const;
  int firstChild(int node, std::string_view ns, std::string_view local) const;
  // The id's element, -1 when absent, -2 when several carry it.
  int byId(const std::string& id) const;
  bool isAncestor(int ancestor, int node) const;
  // The namespace URI a prefix has in scope at a node ("xml" built in);
  // false when the prefix is not declared (the empty prefix is always
  // known: no namespace unless a default is declared).
  bool lookupNs(int node, std::string_view prefix, std::string_view& uri) const;

 private:
  std::deque<std::string> m_nsStore;
};

}  // namespace varnok
