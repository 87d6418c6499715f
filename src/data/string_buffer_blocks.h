// StringBufferBlocks: StringBuffer objects made in place in blocks of many,
// for a list that takes thousands of strings at once (a text split into
// lines): one allocation per block instead of one per string. A string made
// here is an ordinary StringBuffer (its text grows onto the heap as any
// other), except that it is given back through dispose, never deleted. A
// block is freed when the last string made in it has been disposed of (the
// current block is kept for the strings to come).
#pragma once

#include <cstdint>
#include <map>

namespace varnok {

class StringBuffer;

class StringBufferBlocks {
 public:
  // Strings per block: at least kMinBlock (fewer strings are not worth a
  // block), at most kMaxBlock (so that a block is freed on its own).
  static constexpr uint32_t kMinBlock = 32;
  static constexpr uint32_t kMaxBlock = 16384;

  StringBufferBlocks() = default;
  StringBufferBlocks(const StringBufferBlocks&) = delete;
  StringBufferBlocks& operator=(const StringBufferBlocks&) = delete;
  ~StringBufferBlocks();  // clear()

  // A new empty StringBuffer in the current block; null when that block is
  // full (or there is none).
  StringBuffer* make() {
    if (m_cur == nullptr || m_cur->used == m_cur->capacity) return nullptr;
    return makeAt(*m_cur);
  }
  // Starts a new current block with room for `count` strings (clamped to
  // kMinBlock..kMaxBlock); false when memory runs out.
  bool startBlock(uint32_t count);
  // Destroys sb and gives true when one of the blocks holds it; false (sb
  // untouched) for a buffer that lives on its own.
  bool dispose(StringBuffer* sb);
  // Frees every block; their strings must have been disposed of first.
  void clear();
  bool empty() const { return m_blocks.empty(); }

 private:
  struct Block {
    char* base;
    uint32_t capacity;
    uint32_t used;  // slots handed out, in order
    uint32_t live;  // of those, not yet disposed of
  };
  using Map = std::map<uintptr_t, Block>;  // by the block's start address

  StringBuffer* makeAt(Block& b);
  Map::iterator find(const StringBuffer* sb);

  Map m_blocks;
  Block* m_cur = nullptr;                 // where make() takes its slots
  Map::iterator m_last = m_blocks.end();  // the block the last dispose found
};

}  // namespace varnok
