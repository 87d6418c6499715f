/*
 * Keeps a text in one word: 0 for empty, a pointer to an owned block, or a literal's address with
 * the low bit set. The setters build a new block before freeing the old, and the readers go
 * through block(), which strips the mark.
 */
#include "core/compact_text.h"

#include <cstring>
#include <utility>

#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "core/string_bytes.h"

namespace varnok {

CompactText::CompactText(const CompactText& other) {
  *this = other;
}

CompactText& CompactText::operator=(const CompactText& other) {
  if (&other == this) return *this;
  // A literal is shared by copying the marked address, with no allocation that could fail.
  if (other.m_bits & kLiteral) {
    clear();
    m_bits = other.m_bits;
  } else {
    set(other.getString(), other.length());
  }
  return *this;
}

CompactText& CompactText::operator=(CompactText&& other) noexcept {
  if (&other != this) {
    clear();
    // Emptying the source leaves the block with one owner, so it is freed once.
    m_bits = std::exchange(other.m_bits, 0);
  }
  return *this;
}

bool CompactText::set(const char* p, uint32_t n) {
  if (!p || !n) {
    clear();
    return true;
  }
  // The source may be this text itself, so the old block goes last.
  char* block = static_cast<char*>(allocBytes(n + kHead + 1));
  if (block) {
    // "abc" takes 8 bytes: 4 for the length 3, then 3 for the text and 1 for the NUL.
    std::memcpy(block, &n, kHead);
    std::memcpy(block + kHead, p, n);
    block[kHead + n] = 0;
  }
  clear();
  // A failed allocation stores null here, which is the empty text.
  m_bits = reinterpret_cast<uintptr_t>(block);
  return block != nullptr;
}

bool CompactText::setString(const char* s) {
  return set(s, strLenSafe(s));
}

bool CompactText::setSb(const StringBuffer& sb) {
  return set(sb.getString(), sb.length());
}

void CompactText::clear() {
  // Literals live in static storage and must not reach freeBytes.
  if (!(m_bits & kLiteral)) freeBytes(reinterpret_cast<void*>(m_bits));
  m_bits = 0;
}

uint32_t CompactText::length() const {
  uint32_t n = 0;
  if (m_bits) std::memcpy(&n, block(), kHead);
  return n;
}

bool CompactText::appendTo(StringBuffer& out) const {
  return !m_bits || appendAllBytes(out, getString(), length());
}

bool CompactText::copyTo(StringBuffer& out) const {
  out.clear();
  return appendTo(out);
}

bool CompactText::equals(const char* s) const {
  // Null equals just the empty text. strcmp stops at the first NUL, so bytes after one are not
  // compared.
  return s ? std::strcmp(getString(), s) == 0 : isEmpty();
}

bool CompactText::equalsNoCase(const char* s) const {
  return s ? strICmpSafe(getString(), s) == 0 : isEmpty();
}

bool CompactText::beginsWith(const char* s) const {
  return s && std::strncmp(getString(), s, std::strlen(s)) == 0;
}

bool CompactText::beginsWithNoCase(const char* s) const {
  return s && strNICmpSafe(getString(), s, strLenSafe(s)) == 0;
}

bool CompactText::contains(const char* s) const {
  return s && std::strstr(getString(), s) != nullptr;
}

bool CompactText::containsNoCase(const char* s) const {
  return strStrNoCase(getString(), s) != nullptr;
}

// By length: a NUL is a byte of the text, and a byte after it is found.
bool CompactText::containsChar(char c) const {
  return c && m_bits && std::memchr(getString(), c, length()) != nullptr;
}

}  // namespace varnok
