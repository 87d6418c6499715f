// Case-insensitive UTF-16 matching of core strings and containers, over the Unicode case
// tables.
#include <cstring>

#include "core/corruption_hook.h"
#include "core/data_buffer.h"
#include "core/ptr_array.h"
#include "core/str_utils.h"
#include "core/xstring.h"
#include "text/text_ops.h"
#include "text/unicode_primitives.h"

namespace varnok {

// Tries each start in turn and returns a pointer into s at the first match, or null, also for an
// empty pattern. Lengths count 16-bit units; no terminator is needed.
const uint16_t* wcsStrNoCaseN(const uint16_t* s, uint32_t slen, const uint16_t* pattern,
                              uint32_t plen) {
  if (!s || !pattern || plen == 0 || plen > slen) return nullptr;
  for (uint32_t i = 0; i + plen <= slen; ++i) {
    uint32_t j = 0;
    while (j < plen && toLowerUtf16(s[i + j]) == toLowerUtf16(pattern[j])) ++j;
    if (j == plen) return s + i;
  }
  return nullptr;
}

// Returns the number of replacements, scanning left to right without overlap: "aa" in "aaa" counts
// once. The result is built in a second buffer, so a failed append returns 0 with self unchanged.
// A null repl deletes the matches.
uint32_t replaceAllWide(DataBuffer& self, const uint16_t* find, const uint16_t* repl) {
  if (!self.checkCanary()) {
    doNothing();
    return 0;
  }
  if (!find || !*find) return 0;
  uint32_t fn = 0, rn = 0;
  while (find[fn]) ++fn;
  if (repl)
    while (repl[rn]) ++rn;
  uint32_t units = self.getSize() / 2;
  // Joins two bytes, low one first, so the buffer needs no alignment and the host's byte order
  // does not matter.
  auto unitAt = [&self](uint32_t i) {
    return static_cast<uint16_t>(self.getData()[2 * i] | (self.getData()[2 * i + 1] << 8));
  };
  auto matchesAt = [&](uint32_t i) {
    for (uint32_t k = 0; k < fn; ++k)
      if (toLowerUtf16(unitAt(i + k)) != toLowerUtf16(find[k])) return false;
    return true;
  };
  DataBuffer out;
  out.setSecure(self.isSecure());
  uint32_t count = 0, copied = 0;
  for (uint32_t i = 0; i + fn <= units;) {
    if (!matchesAt(i)) {
      ++i;
      continue;
    }
    // Copies the stretch since the last match. Replacing "ab" by "c" in "xABy" appends "x", then
    // "c", and leaves "y" for the tail.
    if (!out.append(self.getData() + 2 * copied, 2 * (i - copied))) return 0;
    for (uint32_t k = 0; k < rn; ++k)
      if (!out.appendUint16Le(repl[k])) return 0;
    ++count;
    i += fn;
    copied = i;
  }
  if (!count) return 0;
  // Counted in bytes, so an odd last byte is kept.
  if (!out.append(self.getData() + 2 * copied, self.getSize() - 2 * copied)) return 0;
  bool secure = self.isSecure();
  self.takeData(out);
  self.setSecure(secure);
  return count;
}

namespace {

// Null for other object types and for strings that fail their integrity check; containsXs skips
// both.
XString* asXs(VarnokObject* item) {
  XString* xs = dynamic_cast<XString*>(item);
  return xs && xs->checkIntegrity() ? xs : nullptr;
}

// Unicode case-insensitive equality of two texts.
bool equalsFolded(XString& a, XString& b) {
  uint32_t n = a.getSizeUtf16() / 2;  // the size is in bytes
  // Folding maps unit to unit, so texts of different length cannot match.
  if (n != b.getSizeUtf16() / 2) return false;
  const uint16_t* pa = a.getUtf16();
  const uint16_t* pb = b.getUtf16();
  for (uint32_t i = 0; i < n; ++i)
    if (toLowerUtf16(pa[i]) != toLowerUtf16(pb[i])) return false;
  return true;
}

}  // namespace

bool ExtPtrArray::containsXs(XString& text, bool ignoreCase) const {
  for (int i = 0; i < m_count; ++i) {
    XString* xs = asXs(elementAt(i));
    if (!xs) continue;
    if (ignoreCase ? equalsFolded(*xs, text) : std::strcmp(xs->getUtf8(), text.getUtf8()) == 0)
      return true;
  }
  return false;
}

}  // namespace varnok
