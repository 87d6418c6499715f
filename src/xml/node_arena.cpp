/*
 * Allocates tree node storage with a 16-byte header in front of each object, holding a pointer to
 * its block or null for a single heap allocation. nodeRelease reads that header to choose how to
 * free the memory. A block goes back to the heap once its nodes and the arena have all dropped
 * their counts.
 */
#include "xml/node_arena.h"

#include <cstdlib>
#include <new>

namespace varnok {

struct NodeBlock {
  std::atomic<uint32_t> live{1};  // nodes in the block, plus one while an arena fills it
  uint32_t used = 0;
  uint32_t capacity = 0;
};

namespace {

constexpr size_t kHeader = 16;  // keeps the object 16-byte aligned
constexpr uint32_t kBlockBytes = 64 * 1024;

inline NodeBlock*& headerOf(void* object) {
  return *reinterpret_cast<NodeBlock**>(static_cast<unsigned char*>(object) - kHeader);
}

unsigned char* blockStart(NodeBlock* b) {
  return reinterpret_cast<unsigned char*>(b) + ((sizeof(NodeBlock) + 15) & ~size_t{15});
}

void dropBlockRef(NodeBlock* b) {
  // Whoever takes the count to zero frees the block; acquire-release ordering makes other threads'
  // earlier work on their nodes visible first.
  if (b->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~NodeBlock();
    std::free(b);
  }
}

}  // namespace

void* nodeHeapAllocate(size_t size) noexcept {
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!p) return nullptr;
  void* object = p + kHeader;
  headerOf(object) = nullptr;
  return object;
}

void nodeRelease(void* object) noexcept {
  if (!object) return;
  NodeBlock* b = headerOf(object);
  if (!b) {
    std::free(static_cast<unsigned char*>(object) - kHeader);
    return;
  }
  dropBlockRef(b);
}

NodeArena::~NodeArena() {
  if (m_block) dropBlockRef(m_block);
}

void* NodeArena::allocate(size_t size) {
  // Rounding keeps the next object 16-byte aligned: a size of 100 takes 128 bytes.
  size_t need = (size + kHeader + 15) & ~size_t{15};
  if (!m_block || m_block->used + need > m_block->capacity) {
    size_t bytes = kBlockBytes;
    void* raw = std::malloc(bytes);
    if (!raw) return nullptr;
    auto* b = new (raw) NodeBlock();
    b->capacity = static_cast<uint32_t>(bytes - (blockStart(b) - static_cast<unsigned char*>(raw)));
    // The arena gives up its own count, so the full block now lasts as long as its nodes.
    if (m_block) dropBlockRef(m_block);
    m_block = b;
  }
  unsigned char* at = blockStart(m_block) + m_block->used;
  m_block->used += static_cast<uint32_t>(need);
  m_block->live.fetch_add(1, std::memory_order_relaxed);
  void* object = at + kHeader;
  headerOf(object) = m_block;
  return object;
}

}  // namespace varnok
