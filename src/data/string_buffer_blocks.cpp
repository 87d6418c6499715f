/*
 * Places strings in large blocks and gives each block's memory back when its last string goes.
 * startBlock makes a block current, makeAt hands out its slots in order, and dispose finds the
 * block by address and counts the string out. The map, ordered by start address, owns the blocks;
 * m_cur and m_last point into it and must be reset before their entry is erased.
 */
#include "data/string_buffer_blocks.h"

#include <new>

#include "core/str_utils.h"
#include "core/string_buffer.h"

namespace varnok {

namespace {
constexpr uintptr_t kSlot = sizeof(StringBuffer);
static_assert(kSlot % alignof(StringBuffer) == 0);
}  // namespace

StringBufferBlocks::~StringBufferBlocks() {
  clear();
}

// The count is clamped first: 10 becomes 32 and 100000 becomes 16384. A former block that still
// has live strings stays in the map and is freed by dispose.
bool StringBufferBlocks::startBlock(uint32_t count) {
  if (count < kMinBlock) count = kMinBlock;
  if (count > kMaxBlock) count = kMaxBlock;
  // A current block with no string in use is kept when it is big enough,
  // else freed.
  if (m_cur && m_cur->live == 0) {
    // Its slots are all free here, because dispose sets used back to 0 when the current block's
    // last string goes.
    if (m_cur->capacity >= count) return true;
    auto old = m_blocks.find(reinterpret_cast<uintptr_t>(m_cur->base));
    if (old == m_last) m_last = m_blocks.end();
    freeBytes(m_cur->base);
    m_blocks.erase(old);
    m_cur = nullptr;
  }
  auto* base = static_cast<char*>(allocBytes(static_cast<uint32_t>(count * kSlot)));
  if (!base) return false;
  try {
    auto it = m_blocks.emplace(reinterpret_cast<uintptr_t>(base), Block{base, count, 0, 0}).first;
    // Map entries do not move when others are added or erased, so this pointer stays good until
    // its own entry goes.
    m_cur = &it->second;
  } catch (const std::bad_alloc&) {
    freeBytes(base);
    return false;
  }
  return true;
}

StringBuffer* StringBufferBlocks::makeAt(Block& b) {
  void* slot = b.base + uintptr_t{b.used} * kSlot;
  ++b.used;
  ++b.live;
  return new (slot) StringBuffer();
}

StringBufferBlocks::Map::iterator StringBufferBlocks::find(const StringBuffer* sb) {
  const auto p = reinterpret_cast<uintptr_t>(sb);
  auto holds = [p](const Block& b) {
    const auto base = reinterpret_cast<uintptr_t>(b.base);
    return p >= base && p < base + uintptr_t{b.capacity} * kSlot;
  };
  // Strings are mostly disposed of in the order they were made.
  if (m_last != m_blocks.end() && holds(m_last->second)) return m_last;
  // Blocks do not overlap, so only the last one starting at or below p can hold it. With blocks at
  // 1000 and 5000, p = 5200 gives end(), and one step back is the block at 5000. The range check
  // then rejects an address in a gap.
  auto it = m_blocks.upper_bound(p);
  if (it == m_blocks.begin()) return m_blocks.end();
  --it;
  return holds(it->second) ? it : m_blocks.end();
}

bool StringBufferBlocks::dispose(StringBuffer* sb) {
  if (!sb || m_blocks.empty()) return false;
  auto it = find(sb);
  if (it == m_blocks.end()) return false;
  Block& b = it->second;
  sb->StringBuffer::~StringBuffer();
  // The newest string of the current block gives its slot back.
  if (&b == m_cur && reinterpret_cast<char*>(sb) == b.base + uintptr_t{b.used - 1} * kSlot)
    --b.used;
  if (--b.live) {
    m_last = it;
  } else if (&b == m_cur) {
    b.used = 0;  // kept for the strings to come
    m_last = it;
  } else {
    if (it == m_last) m_last = m_blocks.end();
    // The memory goes before the entry, since b is a reference into that entry.
    freeBytes(b.base);
    m_blocks.erase(it);
  }
  return true;
}

void StringBufferBlocks::clear() {
  // This frees raw memory and runs no StringBuffer destructor.
  for (auto& [base, b] : m_blocks) freeBytes(b.base);
  m_blocks.clear();
  m_cur = nullptr;
  m_last = m_blocks.end();
}

}  // namespace varnok
