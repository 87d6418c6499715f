// Iterative walks over a subtree; no recursion, so any depth is fine.
#pragma once

#include <cstdint>
#include <vector>

#include "xml/tree_node.h"

namespace varnok {

// Visits `top` and every node below it in document order. `visit` returns
// false to leave a node's subtree out.
template <class F>
void forEachPreorder(TreeNode* top, F visit) {
  TreeNode* n = top;
  while (n) {
    if (visit(n) && n->getNumChildren()) {
      n = n->getFirstChild();
      continue;
    }
    while (n != top && !n->getNextSibling()) n = n->getParent();
    if (n == top) return;
    n = n->getNextSibling();
  }
}

// Breadth-first order over a subtree: the node, its children, then the
// children of those children level by level. The walk state is one vector of
// nodes in visiting order, filled lazily, so a walk can be kept and resumed.
class BreadthFirstWalk {
 public:
  void start(TreeNode* top) {
    m_order.clear();
    m_next = 0;
    m_expanded = 0;
    m_skip.clear();
    m_skipPos = 0;
    if (top) m_order.push_back(top);
  }

  // The next node in order, or null when the walk is over.
  TreeNode* next() {
    while (m_next >= m_order.size()) {
      if (m_expanded >= m_order.size()) return nullptr;
      expandOne();
    }
    return m_order[m_next++];
  }

  // Drops the subtree of the node last returned (it is not expanded).
  void skipChildrenOfLast() { m_skip.push_back(m_next - 1); }

  bool empty() const { return m_order.empty(); }

 private:
  void expandOne() {
    size_t i = m_expanded++;
    if (!m_skip.empty() && m_skipPos < m_skip.size() && m_skip[m_skipPos] == i) {
      ++m_skipPos;
      return;
    }
    TreeNode* n = m_order[i];
    if (!n->isValid()) return;
    int count = n->getNumChildren();
    for (int k = 0; k < count; ++k) m_order.push_back(n->getChild(k));
  }

  std::vector<TreeNode*> m_order;
  std::vector<size_t> m_skip;  // indexes (ascending) of nodes not to expand
  size_t m_skipPos = 0;
  size_t m_next = 0;
  size_t m_expanded = 0;
};

}  // namespace varnok
