// Parses arbitrary text as a signature tree and evaluates the text of every
// XPath element in it, as an XPath transform and as an XPath Filter 2.0
// subtract filter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "docsig/xml_sig_tree.h"
#include "docsig/xml_sig_xpath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  varnok::XmlSigTree tree;
  varnok::LogNull log;
  if (!tree.parse(text, log)) return 0;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.nodes[i].local != "XPath") continue;
    std::string expr = tree.nodes[i].textContent();
    std::vector<int> out;
    std::string why;
    varnok::XmlSigXPath::excludedByXPath(tree, static_cast<int>(i), expr, out, why);
    for (int n : out)
      if (n < 0 || static_cast<size_t>(n) >= tree.nodes.size()) __builtin_trap();
    out.clear();
    varnok::XmlSigXPath::excludedByFilter2(tree, static_cast<int>(i), "subtract", expr, out, why);
    for (int n : out)
      if (n < 0 || static_cast<size_t>(n) >= tree.nodes.size()) __builtin_trap();
  }
  return 0;
}
