// Storage of tree nodes. Every node carries a small header naming the block
// it lives in: nodes made one at a time come from the heap, nodes made by
// the parser are carved from shared blocks that are freed when their last
// node goes (nodes may move to other documents and die on other threads).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace varnok {

struct NodeBlock;

class NodeArena {
 public:
  NodeArena() = default;
  ~NodeArena();
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // Room for one object of `size` bytes (header included); null when memory
  // runs out.
  void* allocate(size_t size);

 private:
  NodeBlock* m_block = nullptr;
};

// The allocation functions behind TreeNode's operator new and delete.
void* nodeHeapAllocate(size_t size) noexcept;
void nodeRelease(void* object) noexcept;

}  // namespace varnok
