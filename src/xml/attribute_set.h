// AttributeSet: an ordered list of name/value byte strings. The attributes of
// XML elements and of the XML declaration, and a small ordered string map
// elsewhere. Names and values are stored back to back in one text with a
// length pair per attribute, so a list costs two allocations at most.
#pragma once

#include <cstdint>

#include "core/varnok_object.h"

namespace varnok {

class StringBuffer;

class AttributeSet : public VarnokObject {
 public:
  AttributeSet() = default;
  ~AttributeSet() override;
  AttributeSet(const AttributeSet&) = delete;
  AttributeSet& operator=(const AttributeSet&) = delete;

  static AttributeSet* createNewObject();

  void setUniqueNames(bool on) { m_uniqueNames = on; }
  void setLowercaseNames(bool on) { m_lowercaseNames = on; }
  bool uniqueNames() const { return m_uniqueNames; }
  bool lowercaseNames() const { return m_lowercaseNames; }

  int getNumAttributes() const { return static_cast<int>(m_count); }
  void getAttributeName(int index, StringBuffer& out) const;
  bool getAttributeValue(int index, StringBuffer& out) const;
  bool getAttributeAt(int index, StringBuffer& name, StringBuffer& value) const;
  bool getAttributeValueByName(const char* name, StringBuffer& out) const;
  bool hasAttribute(const char* name) const;
  bool hasAttributeWithValue(const char* name, const char* value) const;
  bool hasMatchingAttribute(const char* namePattern, bool caseSensitive,
                            const char* valuePattern) const;

  // Direct views of one attribute (no copy); null/0 when out of range.
  const char* nameAt(int index, uint32_t& len) const;
  const char* valueAt(int index, uint32_t& len) const;
  // Index of the first attribute with exactly this name, -1 when none.
  int findName(const char* name, uint32_t len) const;

  bool addAttribute(const char* name, uint32_t nameLen, const char* value, uint32_t valueLen);
  bool addAttributeSb(StringBuffer& name, const char* value, uint32_t valueLen);
  bool removeFirstAttribute(const char* name);
  bool removeAttribute(const char* name);
  void removeAllAttributes();
  bool shrinkAttributeValue(int index, const char* value);
  void lowercaseNames();

  bool serialize(StringBuffer& out) const;
  static bool appendEncodedValue(StringBuffer& out, const char* value, uint32_t len);
  // Appends the serialised list to raw memory managed by the writer.
  template <class Sink>
  void serializeTo(Sink& sink) const;

  // Exchanges the contents of two lists (flags included).
  void swapWith(AttributeSet& other);
  bool copyFrom(const AttributeSet& other);

 private:
  bool appendRaw(const char* p, uint32_t n);
  bool appendLen(uint32_t n);
  uint32_t offsetOf(int index) const;

  bool m_uniqueNames = false;
  bool m_lowercaseNames = false;
  uint32_t* m_lens = nullptr;  // name length, value length, per attribute
  uint32_t m_count = 0;        // attributes
  uint32_t m_lenCap = 0;       // slots in m_lens
  char* m_text = nullptr;
  uint32_t m_textLen = 0;
  uint32_t m_textCap = 0;
};

// The byte escapes of an attribute value: the replacement text for a byte,
// or null when the byte stands for itself.
inline const char* attrEscapeFor(unsigned char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '\t': return "&#x9;";
    case '\n': return "&#xA;";
    case '\r': return "&#xD;";
    default: return nullptr;
  }
}

template <class Sink>
void AttributeSet::serializeTo(Sink& sink) const {
  uint32_t off = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    uint32_t nl = m_lens[2 * i], vl = m_lens[2 * i + 1];
    sink.put(' ');
    sink.put(m_text + off, nl);
    sink.put("=\"", 2);
    const char* v = m_text + off + nl;
    uint32_t start = 0;
    for (uint32_t k = 0; k < vl; ++k) {
      const char* esc = attrEscapeFor(static_cast<unsigned char>(v[k]));
      if (!esc && v[k] != 0) continue;
      sink.put(v + start, k - start);
      if (!esc) {  // a NUL ends the value
        start = vl;
        break;
      }
      sink.putStr(esc);
      start = k + 1;
    }
    if (start < vl) sink.put(v + start, vl - start);
    sink.put('"');
    off += nl + vl;
  }
}

}  // namespace varnok
