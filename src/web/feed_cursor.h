// The n-th child of an element with a tag, for the feed types' index getters.
// A program that walks items 0, 1, 2 ... gets each in constant time: the
// cursor remembers where the previous one stood and steps on from there,
// and falls back to a scan when the element's children moved.
#pragma once

#include <cstdint>
#include <string>

namespace varnok {

class TreeNode;

struct ChildCursor {
  const TreeNode* parent = nullptr;
  std::string tag;
  int index = -1;
  int pos = -1;
  const TreeNode* node = nullptr;
  int numChildren = -1;
  void reset() {
    parent = nullptr;
    index = -1;
  }
};

// The caller holds the document's lock.
TreeNode* nthChildWithTag(TreeNode* parent, const char* tag, int n, ChildCursor& c);

}  // namespace varnok
