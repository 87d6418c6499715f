/*
 * Finds the n-th child with a tag by a forward scan that can start right after the match a
 * caller-held cursor recorded on an earlier call.
 */
#include "web/feed_cursor.h"

#include "xml/tree_node.h"

namespace varnok {

TreeNode* nthChildWithTag(TreeNode* parent, const char* tag, int n, ChildCursor& c) {
  if (!parent || !parent->isValid() || n < 0 || !tag) return nullptr;
  int num = parent->getNumChildren();
  int start = 0;
  int seen = 0;
  bool cursorHolds = c.parent == parent && c.index >= 0 && c.index <= n && c.tag == tag &&
                     c.numChildren == num && c.pos < num && parent->getChild(c.pos) == c.node;
  if (cursorHolds) {
    if (c.index == n) return const_cast<TreeNode*>(c.node);
    start = c.pos + 1;
    // With the cursor at index 2 and n at 5, three matches are already counted and the scan needs
    // three more.
    seen = c.index + 1;
  }
  for (int i = start; i < num; ++i) {
    TreeNode* child = parent->getChild(i);
    if (!child->tagMatches(tag, false)) continue;
    if (seen++ == n) {
      c.parent = parent;
      c.tag = tag;
      c.index = n;
      c.pos = i;
      c.node = child;
      c.numChildren = num;
      return child;
    }
  }
  return nullptr;
}

}  // namespace varnok
