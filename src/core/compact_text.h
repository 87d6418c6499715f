// CompactText: a stored byte string that costs one pointer. The empty text is
// a null pointer; any other text is one heap block of exactly its length, a
// terminating NUL and the length. It is for the many small texts that a
// large tree keeps (header fields, content-type parameters, cached header
// values), where a StringBuffer's inline storage would cost more than the
// texts themselves. Texts are built in a StringBuffer and stored here. A
// text that many objects hold alike (a common header name) can refer to a
// CompactLiteral in static storage instead of owning a copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class StringBuffer;

// A constant text laid out as a CompactText block: its length, then the
// bytes and (from the zero fill of the array) a NUL.
template <size_t N>
struct CompactLiteral {
  uint32_t length;
  char text[N];
};

class CompactText {
 public:
  CompactText() = default;
  ~CompactText() { clear(); }
  // A copy that cannot be allocated is empty; a literal is shared.
  CompactText(const CompactText& other);
  CompactText& operator=(const CompactText& other);
  CompactText(CompactText&& other) noexcept : m_bits(other.m_bits) { other.m_bits = 0; }
  CompactText& operator=(CompactText&& other) noexcept;

  // ---- Setting (false only when memory runs out; the text is then empty) ----
  bool set(const char* p, uint32_t n);
  bool setString(const char* s);
  bool setSb(const StringBuffer& sb);
  // Refers to the literal, which outlives every text (static storage).
  template <size_t N>
  void setLiteral(const CompactLiteral<N>& literal) {
    clear();
    m_bits = reinterpret_cast<uintptr_t>(&literal) | kLiteral;
  }
  void clear();

  // ---- Reading ----
  const char* getString() const { return m_bits ? block() + kHead : ""; }
  uint32_t length() const;
  uint32_t getSize() const { return length(); }
  bool isEmpty() const { return m_bits == 0; }
  unsigned char charAt(uint32_t i) const {
    return i < length() ? static_cast<unsigned char>(getString()[i]) : 0;
  }
  // False only when the buffer cannot grow.
  bool appendTo(StringBuffer& out) const;
  // The text replaces the buffer's content.
  bool copyTo(StringBuffer& out) const;

  // ---- Comparison and search, as the StringBuffer members of these names ----
  bool equals(const char* s) const;
  bool equalsNoCase(const char* s) const;
  bool beginsWith(const char* s) const;
  bool beginsWithNoCase(const char* s) const;
  bool contains(const char* s) const;
  bool containsNoCase(const char* s) const;
  bool containsChar(char c) const;

 private:
  // The block holds the 32-bit length, then the text and its NUL. Blocks are
  // at least 4-byte aligned, so the low bit marks a literal (never freed).
  static constexpr uint32_t kHead = 4;
  static constexpr uintptr_t kLiteral = 1;
  const char* block() const { return reinterpret_cast<const char*>(m_bits & ~kLiteral); }
  uintptr_t m_bits = 0;
};

}  // namespace varnok
