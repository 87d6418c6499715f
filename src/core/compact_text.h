// CompactText: a stored byte string that costs one pointer. The empty text is
// a null pointer; any other text is one heap block of exactly its length, a
// terminating NUL and the length. It is for the many small texts that a
// large tree keeps (header fields, content-type parameters, cached header
// values), where a StringBuffer's inline storage would cost more than the
// texts themselves. Texts are built in a StringBuffer and stored here.
#pragma once

#include <cstdint>

namespace varnok {

class StringBuffer;

class CompactText {
 public:
  CompactText() = default;
  ~CompactText() { clear(); }
  // A copy that cannot be allocated is empty.
  CompactText(const CompactText& other) { set(other.getString(), other.length()); }
  CompactText& operator=(const CompactText& other);
  CompactText(CompactText&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
  CompactText& operator=(CompactText&& other) noexcept;

  // ---- Setting (false only when memory runs out; the text is then empty) ----
  bool set(const char* p, uint32_t n);
  bool setString(const char* s);
  bool setSb(const StringBuffer& sb);
  void clear();

  // ---- Reading ----
  const char* getString() const { return m_block ? m_block + kHead : ""; }
  uint32_t length() const;
  uint32_t getSize() const { return length(); }
  bool isEmpty() const { return m_block == nullptr; }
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
  // The block holds the 32-bit length, then the text and its NUL.
  static constexpr uint32_t kHead = 4;
  char* m_block = nullptr;
};

}  // namespace varnok
