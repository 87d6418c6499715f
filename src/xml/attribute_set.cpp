/*
 * Stores an ordered list of attributes in two growing arrays and offers lookup, matching, editing
 * and serializing over them. m_text holds names and values back to back without separators, and
 * m_lens holds a name length and a value length for each attribute, so a position is found by
 * adding up the lengths before it. Adding goes through appendLen() and appendRaw(), and the
 * attribute counts once m_count is raised. Edits must keep both arrays in step, as a wrong length
 * shifts each attribute behind it.
 */
#include "xml/attribute_set.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/str_utils.h"
#include "core/string_buffer.h"

namespace varnok {

namespace {

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equalsNoCaseN(const char* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

bool namesEqual(const char* a, uint32_t al, const char* b, uint32_t bl, bool caseSensitive) {
  if (al != bl) return false;
  return caseSensitive ? std::memcmp(a, b, al) == 0 : equalsNoCaseN(a, b, al);
}

// Wildcard match of a value held by length (not NUL-terminated).
bool valueMatches(const char* v, uint32_t vl, const char* pattern) {
  // An empty value matches an empty pattern or one made of asterisks alone.
  if (vl == 0) {
    for (const char* p = pattern; *p; ++p)
      if (*p != '*') return false;
    return true;
  }
  // Names and values in m_text run into each other, so the value is copied to get a terminated
  // string for wildcardMatch().
  StringBuffer copy;
  copy.appendN(v, vl);
  return wildcardMatch(copy.getString(), pattern, true);
}

}  // namespace

AttributeSet::~AttributeSet() { removeAllAttributes(); }

// Gives null when memory runs out instead of throwing.
AttributeSet* AttributeSet::createNewObject() { return new (std::nothrow) AttributeSet(); }

uint32_t AttributeSet::offsetOf(int index) const {
  uint32_t off = 0;
  // With a="1" and bc="23" the text is "a1bc23" and the lengths are 1, 1, 2, 2, so attribute 1
  // starts at 2. The cost grows with the index, which is why the loops over all attributes keep a
  // running offset.
  for (int i = 0; i < index; ++i) off += m_lens[2 * i] + m_lens[2 * i + 1];
  return off;
}

const char* AttributeSet::nameAt(int index, uint32_t& len) const {
  len = 0;
  if (index < 0 || static_cast<uint32_t>(index) >= m_count) return nullptr;
  len = m_lens[2 * index];
  // The pointer leads into m_text: it is valid until the set is next changed, and the name ends
  // after len bytes, not at a NUL.
  return m_text + offsetOf(index);
}

const char* AttributeSet::valueAt(int index, uint32_t& len) const {
  len = 0;
  if (index < 0 || static_cast<uint32_t>(index) >= m_count) return nullptr;
  len = m_lens[2 * index + 1];
  return m_text + offsetOf(index) + m_lens[2 * index];
}

int AttributeSet::findName(const char* name, uint32_t len) const {
  uint32_t off = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    uint32_t nl = m_lens[2 * i];
    // Compares exact bytes and returns the first match. Case is not folded even when
    // m_lowercaseNames is set, so a lookup must pass the name as it is stored.
    if (nl == len && std::memcmp(m_text + off, name, len) == 0) return static_cast<int>(i);
    off += nl + m_lens[2 * i + 1];
  }
  return -1;
}

void AttributeSet::getAttributeName(int index, StringBuffer& out) const {
  out.clearKeepMemory();
  uint32_t n = 0;
  const char* p = nameAt(index, n);
  if (p) out.appendN(p, n);
}

bool AttributeSet::getAttributeValue(int index, StringBuffer& out) const {
  out.clearKeepMemory();
  uint32_t n = 0;
  const char* p = valueAt(index, n);
  if (!p) return false;
  out.appendN(p, n);
  return true;
}

bool AttributeSet::getAttributeAt(int index, StringBuffer& name, StringBuffer& value) const {
  name.clearKeepMemory();
  value.clearKeepMemory();
  if (index < 0 || static_cast<uint32_t>(index) >= m_count) return false;
  getAttributeName(index, name);
  return getAttributeValue(index, value);
}

bool AttributeSet::getAttributeValueByName(const char* name, StringBuffer& out) const {
  out.clearKeepMemory();
  if (!name || !*name) return false;
  int i = findName(name, static_cast<uint32_t>(std::strlen(name)));
  return i >= 0 && getAttributeValue(i, out);
}

bool AttributeSet::hasAttribute(const char* name) const {
  if (!name || !*name) return false;
  return findName(name, static_cast<uint32_t>(std::strlen(name))) >= 0;
}

bool AttributeSet::hasAttributeWithValue(const char* name, const char* value) const {
  if (!name || !*name) return false;
  if (!value) value = "";
  uint32_t len = static_cast<uint32_t>(std::strlen(name));
  uint32_t vlen = static_cast<uint32_t>(std::strlen(value));
  uint32_t off = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    uint32_t nl = m_lens[2 * i], vl = m_lens[2 * i + 1];
    // Looks at each attribute of that name, so a duplicate further back can match, whereas
    // getAttributeValueByName() sees the first one.
    if (nl == len && vl == vlen && std::memcmp(m_text + off, name, len) == 0 &&
        std::memcmp(m_text + off + nl, value, vl) == 0)
      return true;
    off += nl + vl;
  }
  return false;
}

bool AttributeSet::hasMatchingAttribute(const char* namePattern, bool caseSensitive,
                                        const char* valuePattern) const {
  if (!namePattern || !*namePattern || m_count == 0) return false;
  if (!valuePattern) valuePattern = "";
  // The prefix "*:" asks for a match on the local name; any other asterisk in the name pattern is
  // taken literally. "*:href" matches both "href" and "xlink:href", where the colon at 5 gives
  // skip 6 and leaves 4 characters to compare.
  bool local = namePattern[0] == '*' && namePattern[1] == ':';
  const char* want = local ? namePattern + 2 : namePattern;
  uint32_t wantLen = static_cast<uint32_t>(std::strlen(want));
  uint32_t off = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    uint32_t nl = m_lens[2 * i], vl = m_lens[2 * i + 1];
    const char* n = m_text + off;
    uint32_t cmpLen = nl;
    if (local) {
      const void* colon = std::memchr(n, ':', nl);
      if (colon) {
        uint32_t skip = static_cast<uint32_t>(static_cast<const char*>(colon) - n) + 1;
        n += skip;
        cmpLen -= skip;
      }
    }
    if (namesEqual(n, cmpLen, want, wantLen, caseSensitive) &&
        valueMatches(m_text + off + nl, vl, valuePattern))
      return true;
    off += nl + vl;
  }
  return false;
}

bool AttributeSet::appendRaw(const char* p, uint32_t n) {
  // One byte beyond the text is kept for a closing NUL. With 40 bytes held, adding 30 needs 71, so
  // a capacity of 50 becomes 100. p must not point into m_text, as realloc may move the block.
  if (m_textLen + n + 1 > m_textCap) {
    uint32_t cap = m_textCap ? m_textCap : 50;
    while (cap < m_textLen + n + 1) cap = cap * 2;
    char* grown = static_cast<char*>(std::realloc(m_text, cap));
    if (!grown) return false;
    m_text = grown;
    m_textCap = cap;
  }
  // p may be null when n is 0, as for an attribute without a value.
  if (n) std::memcpy(m_text + m_textLen, p, n);
  m_textLen += n;
  m_text[m_textLen] = 0;
  return true;
}

bool AttributeSet::appendLen(uint32_t n) {
  // Makes room for both lengths but writes just the name's. The caller stores the value's length
  // and raises m_count once the text is in place.
  if (2 * m_count + 2 > m_lenCap) {
    uint32_t cap = m_lenCap ? m_lenCap * 2 : 6;
    uint32_t* grown = static_cast<uint32_t*>(std::realloc(m_lens, cap * sizeof(uint32_t)));
    if (!grown) return false;
    m_lens = grown;
    m_lenCap = cap;
  }
  m_lens[2 * m_count] = n;
  return true;
}

bool AttributeSet::addAttribute(const char* name, uint32_t nameLen, const char* value,
                                uint32_t valueLen) {
  // An attribute without a name is skipped and reported as success.
  if (!name || !*name || nameLen == 0) return true;
  if (!value) valueLen = 0;
  std::string lowered;
  if (m_lowercaseNames) {
    lowered.assign(name, nameLen);
    for (char& c : lowered) c = asciiLower(c);
    name = lowered.c_str();
  }
  // Checked after lowercasing, so "ID" replaces a stored "id". The old entry is removed and the
  // new one goes to the end, which changes its position.
  if (m_uniqueNames && findName(name, nameLen) >= 0) {
    // removeAttribute() wants a terminated string, and the caller's name is bounded only by
    // nameLen.
    std::string copy(name, nameLen);
    removeAttribute(copy.c_str());
  }
  if (!appendLen(nameLen)) return false;
  uint32_t before = m_textLen;
  if (!appendRaw(name, nameLen) || !appendRaw(value, valueLen)) {
    // The name may have been appended before the value failed. Leaving it would shift the offset
    // of the next attribute added.
    m_textLen = before;
    if (m_text) m_text[before] = 0;
    return false;
  }
  m_lens[2 * m_count + 1] = valueLen;
  ++m_count;
  return true;
}

bool AttributeSet::addAttributeSb(StringBuffer& name, const char* value, uint32_t valueLen) {
  if (name.length() == 0) return true;
  if (m_lowercaseNames) {
    // Lowercases the caller's own buffer, so the change is visible there after the call.
    char* p = const_cast<char*>(name.getString());
    for (uint32_t i = 0; i < name.length(); ++i) p[i] = asciiLower(p[i]);
  }
  return addAttribute(name.getString(), name.length(), value, valueLen);
}

bool AttributeSet::removeFirstAttribute(const char* name) {
  if (!name || !*name) return false;
  int i = findName(name, static_cast<uint32_t>(std::strlen(name)));
  if (i < 0) return false;
  uint32_t off = offsetOf(i);
  uint32_t n = m_lens[2 * i] + m_lens[2 * i + 1];
  // The + 1 takes the closing NUL along. Removing "a" from "a1bc23" moves 5 bytes down and leaves
  // "bc23"; the length pairs behind it then move down by one pair.
  std::memmove(m_text + off, m_text + off + n, m_textLen - off - n + 1);
  m_textLen -= n;
  std::memmove(m_lens + 2 * i, m_lens + 2 * i + 2, (2 * (m_count - i - 1)) * sizeof(uint32_t));
  --m_count;
  return true;
}

bool AttributeSet::removeAttribute(const char* name) {
  bool any = false;
  // Ends at the first miss or after 101 removals; true means at least one was removed.
  for (int i = 0; i < 101 && removeFirstAttribute(name); ++i) any = true;
  return any;
}

void AttributeSet::removeAllAttributes() {
  std::free(m_lens);
  std::free(m_text);
  // Null pointers and zero capacities let the next append start afresh through realloc. The two
  // name flags keep their settings.
  m_lens = nullptr;
  m_text = nullptr;
  m_count = m_lenCap = m_textLen = m_textCap = 0;
}

bool AttributeSet::shrinkAttributeValue(int index, const char* value) {
  if (index < 0 || static_cast<uint32_t>(index) >= m_count) return false;
  if (!value) value = "";
  uint32_t nl = m_lens[2 * index], vl = m_lens[2 * index + 1];
  uint32_t newLen = static_cast<uint32_t>(std::strlen(value));
  // A longer value changes nothing and still returns true; false stands for an index out of range.
  if (newLen > vl) return true;
  uint32_t off = offsetOf(index) + nl;
  // The new value is no longer than the old, so it fits in its place before the gap is closed.
  // Changing "hello" to "hi" writes 2 bytes, then moves the rest, with its NUL, down by 3.
  std::memmove(m_text + off, value, newLen);
  std::memmove(m_text + off + newLen, m_text + off + vl, m_textLen - off - vl + 1);
  m_textLen -= vl - newLen;
  m_lens[2 * index + 1] = newLen;
  return true;
}

void AttributeSet::lowercaseNames() {
  uint32_t off = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    // Folding keeps the lengths, so m_lens needs no change, and values are left as they are.
    for (uint32_t k = 0; k < m_lens[2 * i]; ++k) m_text[off + k] = asciiLower(m_text[off + k]);
    off += m_lens[2 * i] + m_lens[2 * i + 1];
  }
}

namespace {
struct SbSink {
  StringBuffer& out;
  bool ok = true;
  // The append comes first in the expression, so it is still tried after an earlier failure, while
  // ok stays false once it has become false.
  void put(char c) { ok = out.appendChar(c) && ok; }
  void put(const char* p, uint32_t n) { ok = out.appendN(p, n) && ok; }
  void putStr(const char* s) { ok = out.append(s) && ok; }
};
}  // namespace

bool AttributeSet::serialize(StringBuffer& out) const {
  SbSink sink{out};
  serializeTo(sink);
  return sink.ok;
}

bool AttributeSet::appendEncodedValue(StringBuffer& out, const char* value, uint32_t len) {
  if (!value || len == 0) return true;
  // Stops at len or at a NUL, whichever comes first. Characters for which attrEscapeFor() gives
  // null are written as they are; a failed append leaves the part already written in `out`.
  for (uint32_t k = 0; k < len && value[k]; ++k) {
    const char* esc = attrEscapeFor(static_cast<unsigned char>(value[k]));
    if (!(esc ? out.append(esc) : out.appendChar(value[k]))) return false;
  }
  return true;
}

void AttributeSet::swapWith(AttributeSet& other) {
  // The flags travel with the storage, and no text is copied.
  std::swap(m_uniqueNames, other.m_uniqueNames);
  std::swap(m_lowercaseNames, other.m_lowercaseNames);
  std::swap(m_lens, other.m_lens);
  std::swap(m_count, other.m_count);
  std::swap(m_lenCap, other.m_lenCap);
  std::swap(m_text, other.m_text);
  std::swap(m_textLen, other.m_textLen);
  std::swap(m_textCap, other.m_textCap);
}

bool AttributeSet::copyFrom(const AttributeSet& other) {
  // `other` must be a different object, since this set is emptied before anything is read from it.
  removeAllAttributes();
  m_uniqueNames = other.m_uniqueNames;
  m_lowercaseNames = other.m_lowercaseNames;
  uint32_t off = 0;
  for (uint32_t i = 0; i < other.m_count; ++i) {
    uint32_t nl = other.m_lens[2 * i], vl = other.m_lens[2 * i + 1];
    // Name and value are copied in one append, so a failure leaves no half attribute: the set then
    // holds the ones copied before it. Duplicates are taken over without a uniqueness check.
    if (!appendLen(nl) || !appendRaw(other.m_text + off, nl + vl)) return false;
    m_lens[2 * m_count + 1] = vl;
    ++m_count;
    off += nl + vl;
  }
  return true;
}

}  // namespace varnok
