#include "compress/unshrink.h"

#include <memory>
#include <new>

#include "compress/expand_sink.h"
#include "core/data_buffer.h"

namespace varnok {

namespace {

constexpr uint32_t kTableSize = 8192;
constexpr uint16_t kRoot = 256;       // parent of a single-byte code
constexpr uint16_t kFree = 0x2000;    // parent of a code not in use
constexpr uint16_t kMarked = 0x4000;  // kept through a partial clear
constexpr uint16_t kParentMask = 0x1FFF;
constexpr uint32_t kControl = 256;
constexpr uint32_t kFirstFree = 257;
constexpr int kMinWidth = 9;
constexpr int kMaxWidth = 13;

// Codes taken least significant bit first from a byte string.
class CodeReader {
 public:
  CodeReader(const unsigned char* p, uint32_t n) : m_p(p), m_end(p + n) {}
  // False once fewer bits remain than `width` (trailing bits are ignored).
  bool next(int width, uint32_t& code) {
    while (m_count <= 24 && m_p < m_end) {
      m_bits |= static_cast<uint32_t>(*m_p++) << m_count;
      m_count += 8;
    }
    if (m_count < width) return false;
    code = m_bits & ((1u << width) - 1);
    m_bits >>= width;
    m_count -= width;
    return true;
  }

 private:
  const unsigned char* m_p;
  const unsigned char* m_end;
  uint32_t m_bits = 0;
  int m_count = 0;
};

// The code table and the state of one expansion.
class ShrinkTable {
 public:
  bool allocate() {
    m_parent.reset(new (std::nothrow) uint16_t[kTableSize]);
    m_suffix.reset(new (std::nothrow) unsigned char[kTableSize]);
    // One byte past the longest string: room for the byte a not-yet-entered code adds.
    m_stack.reset(new (std::nothrow) unsigned char[kTableSize + 1]);
    if (!m_parent || !m_suffix || !m_stack) return false;
    for (uint32_t c = 0; c < kTableSize; ++c) {
      m_parent[c] = c < 256 ? kRoot : kFree;
      m_suffix[c] = static_cast<unsigned char>(c);
    }
    return true;
  }

  bool isFree(uint32_t code) const { return code == kControl || m_parent[code] == kFree; }

  // The string of a code in use, written just before the stack's last byte; its length, or 0
  // when the parent links do not lead to a root within the stack (damaged data).
  uint32_t spell(uint32_t code, unsigned char*& start) {
    uint32_t n = 0;
    unsigned char* top = m_stack.get() + kTableSize;
    while (true) {
      if (n == kTableSize) return 0;
      *--top = m_suffix[code];
      ++n;
      const uint16_t parent = m_parent[code];
      if (parent == kRoot) break;
      if (parent & kFree) return 0;
      code = parent & kParentMask;
      if (code == kControl) break;
    }
    start = top;
    return n;
  }

  // Enters prefix + suffix at the lowest free code above the one entered last; when
  // none is left the entry is skipped until a partial clear frees codes again.
  void add(uint32_t prefix, unsigned char suffix) {
    while (m_nextFree < kTableSize && m_parent[m_nextFree] != kFree) ++m_nextFree;
    if (m_nextFree >= kTableSize) return;
    m_parent[m_nextFree] = static_cast<uint16_t>(prefix);
    m_suffix[m_nextFree] = suffix;
    ++m_nextFree;
  }

  // Frees every code above 256 that is not the parent of another code in use.
  void partialClear() {
    for (uint32_t c = kFirstFree; c < kTableSize; ++c) {
      const uint16_t parent = m_parent[c];
      if (parent & kFree) continue;
      const uint32_t p = parent & kParentMask;
      if (p >= kFirstFree) m_parent[p] |= kMarked;
    }
    for (uint32_t c = kFirstFree; c < kTableSize; ++c) {
      if (m_parent[c] & kMarked)
        m_parent[c] &= static_cast<uint16_t>(~kMarked);
      else
        m_parent[c] = kFree;
    }
    m_nextFree = kFirstFree;
  }

  // The code the next entry will take (kTableSize when the table is full).
  uint32_t nextFree() {
    while (m_nextFree < kTableSize && m_parent[m_nextFree] != kFree) ++m_nextFree;
    return m_nextFree;
  }

 private:
  std::unique_ptr<uint16_t[]> m_parent;
  std::unique_ptr<unsigned char[]> m_suffix;
  std::unique_ptr<unsigned char[]> m_stack;
  uint32_t m_nextFree = kFirstFree;
};

}  // namespace

bool Unshrink::expand(const unsigned char* data, uint32_t size, DataBuffer& output) {
  ShrinkTable table;
  if (!table.allocate()) return false;
  if (!data || size == 0) return true;
  ExpandSink sink(output, m_limit);
  CodeReader reader(data, size);
  int width = kMinWidth;
  uint32_t prev = 0;
  if (!reader.next(width, prev)) return true;
  if (!sink.put(static_cast<unsigned char>(prev))) return false;
  uint32_t code = 0;
  while (!sink.full() && reader.next(width, code)) {
    if (code == kControl) {
      uint32_t sub = 0;
      if (!reader.next(width, sub)) break;
      if (sub == 1 && width < kMaxWidth) ++width;
      if (sub == 2) table.partialClear();
      continue;
    }
    unsigned char* str = nullptr;
    uint32_t n = 0;
    if (table.isFree(code)) {
      // Only the code about to be entered may arrive before its entry exists: its
      // string is the previous one followed by that string's first byte.
      if (code != table.nextFree()) break;
      n = table.spell(prev, str);
      if (n == 0) break;
      str[n] = str[0];
      ++n;
    } else {
      n = table.spell(code, str);
      if (n == 0) break;
    }
    if (!sink.put(str, n)) return false;
    table.add(prev, str[0]);
    prev = code;
  }
  return true;
}

}  // namespace varnok
