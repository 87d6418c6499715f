// The XPath that signature transforms carry, evaluated over the signature
// tree as the elements whose subtrees the transform leaves out. Only forms
// that select whole element subtrees are evaluated (every form signers use
// to leave out signatures, UBL signature containers and ebXML actor
// elements); any other expression is refused, so a digest is never
// computed over a node set this code does not really know.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnok {

class XmlSigTree;

class XmlSigXPath {
 public:
  // An XPath 1.0 transform: `expr` is the content of its XPath element
  // `xpathNode`, whose in-scope prefixes the expression uses. Forms:
  //   not(P | P ...) with P an ancestor-or-self step: leaves out every
  //     element the step matches;
  //   count(ancestor-or-self::Q | here()/ancestor::Q[1]) >
  //     count(ancestor-or-self::Q): leaves out the nearest Q around here().
  // False (with `why`) for any other expression. `extraNs` holds the
  // declarations of the XPath element itself when it is not in the tree (a
  // signature being made: `xpathNode` is then the element it goes into).
  using NsDecls = std::vector<std::pair<std::string, std::string>>;
  static bool excludedByXPath(const XmlSigTree& tree, int xpathNode, std::string_view expr,
                              std::vector<int>& out, std::string& why,
                              const NsDecls* extraNs = nullptr);

  // One XPath element of an XPath Filter 2.0 transform. Only "subtract"
  // is evaluated: `expr` is a union of location paths (absolute, or from
  // here()) whose elements are appended to `out`.
  static bool excludedByFilter2(const XmlSigTree& tree, int xpathNode, std::string_view filter,
                                std::string_view expr, std::vector<int>& out, std::string& why);
};

}  // namespace varnok
