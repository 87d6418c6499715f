// StringList: StringArray's strings in their order. An item is a
// StringBuffer or a line of a loaded text that nobody has asked for as a
// buffer yet: the line loader copies its text once into a block (CRs
// dropped, a NUL after every line) and such an item is the place and length
// of its line there; its StringBuffer is made the first time it is asked for
// (sbAt), so a load of many lines costs one copy of the text instead of an
// object per line. The list owns every item; its buffers come from blocks
// of many (StringBufferBlocks) or live on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <vector>

#include "data/string_buffer_blocks.h"

namespace varnok {

class StringBuffer;

class StringList {
 public:
  StringList() = default;
  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;
  ~StringList() { clear(); }

  int getSize() const { return static_cast<int>(m_items.size()); }
  // The item's buffer, made from its line when it has none yet; null when
  // the index is out of range or memory runs out.
  StringBuffer* sbAt(int index);
  // The item's text without making a buffer: NUL-terminated, n bytes; false
  // when the index is out of range.
  bool textAt(int index, const char*& p, uint32_t& n) const;
  // Whether the item is still a line without its buffer.
  bool isLine(int index) const {
    return index >= 0 && index < getSize() && !m_items[static_cast<size_t>(index)].made;
  }

  // Takes over sb (a heap buffer, or one from newBuffer); index < 0 or past
  // the end appends. False (sb still the caller's) when memory runs out.
  bool insertAt(int index, StringBuffer* sb);
  bool append(StringBuffer* sb) { return insertAt(-1, sb); }
  // A new empty buffer for insertAt, from a block when the list is taking
  // many (`more` is how many have come in this run); null when memory runs out.
  StringBuffer* newBuffer(uint32_t more);
  // Destroys a buffer that newBuffer made or the list held.
  void disposeSb(StringBuffer* sb);
  // Destroys the item.
  bool removeAt(int index);
  void clear();
  // Sorts by the buffers' byte order (the library's quicksort over them).
  bool sortSbs(bool ascending);

  // The line loader's text: room for n bytes and a NUL; the lines then
  // appended through appendLine lie in it. False when memory runs out.
  char* beginText(uint32_t n);
  // Room for `more` items beyond those held (a hint); false when memory runs out.
  bool reserveMore(size_t more);
  // A line of the text from beginText: n bytes at p, a NUL at p[n].
  bool appendLine(const char* p, uint32_t n) {
    if (!m_curText || m_items.size() >= 0x7FFFFFFF) return false;
    try {
      m_items.push_back(Item{const_cast<char*>(p), n, false});
    } catch (const std::bad_alloc&) {
      return false;
    }
    ++m_curText->lines;
    ++m_lineCount;
    return true;
  }
  // Ends the text: what was not used of its room is kept as it is.
  void endText();
  // Takes back the lines of the text begun last, down to `count` items, and
  // frees the text.
  void abandonText(size_t count);

 private:
  struct Item {
    void* ptr;   // the StringBuffer, or the line's first byte
    uint32_t n;  // the line's length
    bool made;   // ptr is a StringBuffer
  };
  struct Text {
    char* base;
    uint32_t size;
    uint32_t lines;  // items that are still lines of it
  };
  using TextMap = std::map<uintptr_t, Text>;

  TextMap::iterator textOf(const char* p);
  void dropLine(const char* p);

  std::vector<Item> m_items;
  StringBufferBlocks m_blocks;
  TextMap m_texts;
  Text* m_curText = nullptr;
  size_t m_lineCount = 0;
};

}  // namespace varnok
