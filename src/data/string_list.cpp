/*
 * Holds an ordered list whose items are either buffers or bare lines inside a loaded text, and
 * swaps a line for a buffer when one is asked for. A loader calls beginText, appendLine for its
 * lines, then endText, or abandonText to roll back. A text lives as long as some item is still a
 * line of it: dropLine counts those down and frees it with the last. m_lineCount counts such lines
 * over all texts and sizes the next block of buffers.
 */
#include "data/string_list.h"

#include <new>
#include <stdexcept>

#include "core/ptr_array.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"

namespace varnok {

StringBuffer* StringList::sbAt(int index) {
  if (index < 0 || index >= getSize()) return nullptr;
  Item& it = m_items[static_cast<size_t>(index)];
  if (it.made) return static_cast<StringBuffer*>(it.ptr);
  // The lines still unmade stand in for the length of the run, capped at 65536: with 5000 left,
  // newBuffer gets 5000 and may call startBlock with 10000.
  StringBuffer* sb =
      newBuffer(m_lineCount < 0x10000 ? static_cast<uint32_t>(m_lineCount) : 0x10000);
  const auto* line = static_cast<const char*>(it.ptr);
  if (!sb || !sb->appendN(line, it.n)) {
    disposeSb(sb);
    return nullptr;
  }
  // Must follow the copy, because dropLine may free the text that line points into.
  dropLine(line);
  it.ptr = sb;
  it.made = true;
  return sb;
}

bool StringList::textAt(int index, const char*& p, uint32_t& n) const {
  if (index < 0 || index >= getSize()) return false;
  const Item& it = m_items[static_cast<size_t>(index)];
  if (it.made) {
    const auto* sb = static_cast<const StringBuffer*>(it.ptr);
    p = sb->getString();
    n = sb->length();
  } else {
    p = static_cast<const char*>(it.ptr);
    n = it.n;
  }
  return true;
}

bool StringList::insertAt(int index, StringBuffer* sb) {
  // The size cap keeps getSize, which returns an int, from going negative.
  if (!sb || !sb->isValid() || m_items.size() >= 0x7FFFFFFF) return false;
  try {
    const Item item{sb, 0, true};
    if (index < 0 || index >= getSize())
      m_items.push_back(item);
    else
      m_items.insert(m_items.begin() + index, item);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

StringBuffer* StringList::newBuffer(uint32_t more) {
  StringBuffer* sb = m_blocks.make();
  // Past its first strings a run takes them from blocks.
  if (!sb && more >= StringBufferBlocks::kMinBlock / 2 && m_blocks.startBlock(2 * more))
    sb = m_blocks.make();
  return sb ? sb : StringBuffer::createNewObject();
}

void StringList::disposeSb(StringBuffer* sb) {
  if (!m_blocks.dispose(sb)) StringBuffer::deleteSb(sb);
}

bool StringList::removeAt(int index) {
  if (index < 0 || index >= getSize()) return false;
  Item it = m_items[static_cast<size_t>(index)];
  m_items.erase(m_items.begin() + index);
  if (it.made)
    disposeSb(static_cast<StringBuffer*>(it.ptr));
  else
    dropLine(static_cast<const char*>(it.ptr));
  return true;
}

void StringList::clear() {
  for (const Item& it : m_items)
    if (it.made) disposeSb(static_cast<StringBuffer*>(it.ptr));
  m_items.clear();
  m_blocks.clear();
  for (auto& [base, t] : m_texts) freeBytes(t.base);
  m_texts.clear();
  m_curText = nullptr;
  m_lineCount = 0;
}

bool StringList::sortSbs(bool ascending) {
  if (m_items.size() < 2) return true;
  ExtPtrArray order;
  // Sorting needs buffers, so remaining lines are made here. A failure returns with the order
  // unchanged, though some lines may have become buffers.
  for (int i = 0; i < getSize(); ++i)
    if (!sbAt(i) || !order.appendSb(static_cast<StringBuffer*>(m_items[i].ptr))) return false;
  order.sortSbs(ascending);
  for (int i = 0; i < getSize(); ++i) m_items[static_cast<size_t>(i)].ptr = order.sbAt(i);
  return true;
}

char* StringList::beginText(uint32_t n) {
  endText();
  // With this n, n + 1 would wrap to 0.
  if (n == 0xFFFFFFFFu) return nullptr;
  auto* base = static_cast<char*>(allocBytes(n + 1));
  if (!base) return nullptr;
  try {
    // Map nodes do not move, so m_curText stays valid while other texts come and go.
    auto it = m_texts.emplace(reinterpret_cast<uintptr_t>(base), Text{base, n + 1, 0}).first;
    m_curText = &it->second;
  } catch (const std::bad_alloc&) {
    freeBytes(base);
    return nullptr;
  }
  return base;
}

bool StringList::reserveMore(size_t more) {
  const size_t want = m_items.size() + more;
  if (want <= m_items.capacity()) return true;
  try {
    // Geometric, so that many small loads still cost linear time.
    m_items.reserve(want > 2 * m_items.capacity() ? want : 2 * m_items.capacity());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void StringList::endText() {
  // A text without lines would never be freed by dropLine, so it goes here.
  if (m_curText && m_curText->lines == 0) {
    freeBytes(m_curText->base);
    m_texts.erase(reinterpret_cast<uintptr_t>(m_curText->base));
  }
  m_curText = nullptr;
}

void StringList::abandonText(size_t count) {
  if (!m_curText) return;
  while (m_items.size() > count && !m_items.back().made) {
    m_items.pop_back();
    --m_curText->lines;
    --m_lineCount;
  }
  endText();
}

StringList::TextMap::iterator StringList::textOf(const char* p) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  auto it = m_texts.upper_bound(a);
  if (it == m_texts.begin()) return m_texts.end();
  // Steps back to the greatest base not above p. With a text at 1000 of size 50, address 1049
  // belongs to it and 1050 to none.
  --it;
  const auto base = reinterpret_cast<uintptr_t>(it->second.base);
  return a >= base && a < base + it->second.size ? it : m_texts.end();
}

// One line of a text became a buffer or went: the text is freed with its
// last line.
void StringList::dropLine(const char* p) {
  --m_lineCount;
  auto it = textOf(p);
  if (it == m_texts.end() || --it->second.lines) return;
  // Otherwise appendLine would go on counting in a freed text.
  if (&it->second == m_curText) m_curText = nullptr;
  freeBytes(it->second.base);
  m_texts.erase(it);
}

}  // namespace varnok
