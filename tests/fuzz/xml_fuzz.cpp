// The XML parser over any bytes, with both attribute-flag settings and both
// trimming modes; the tree is then written, searched, copied, written again
// after a parse of its own output, and freed.
#include <cstddef>
#include <cstdint>

#include "core/string_buffer.h"
#include "fuzz_util.h"
#include "xml/tree_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  varnok::StringBuffer text;
  text.appendN(in.data(), in.size());
  varnok::TreeNode* root =
      varnok::TreeNode::parseXmlSb(text, nullptr, sel & 1, sel & 2, sel & 4);
  if (!root) return 0;
  // Callers that write a document name its encoding first (an empty
  // declaration is written as "<?xml?>", which reads back as an instruction).
  root->setXmlEncoding("utf-8");
  varnok::StringBuffer out;
  root->emitXml((sel & 8) != 0, out, 0, 0, false);
  root->searchForTag(nullptr, "*:a");
  root->searchAllForContent(nullptr, "*x*");
  varnok::StringBuffer acc;
  root->accumulateTagContent("*", acc, "b|c");
  varnok::TreeNode* copy = root->cloneTree();
  // The writer's output parses to a tree that writes the same text again.
  varnok::TreeNode* again = varnok::TreeNode::parseXmlSb(out, nullptr, true, false, false);
  if (again) {
    varnok::StringBuffer out2, out3;
    again->emitXml(true, out2, 0, 0, false);
    varnok::TreeNode* third = varnok::TreeNode::parseXmlSb(out2, nullptr, true, false, false);
    if (third) {
      third->emitXml(true, out3, 0, 0, false);
      if (!out2.equalsSb(out3)) fuzz::fail("written XML does not read back the same");
      varnok::deleteTreeInfo(third->getDocument());
    }
    varnok::deleteTreeInfo(again->getDocument());
  }
  if (copy) varnok::deleteTreeInfo(copy->getDocument());
  if (root->getNumChildren()) root->removeChildAt(0);
  varnok::deleteTreeInfo(root->getDocument());
  return 0;
}
