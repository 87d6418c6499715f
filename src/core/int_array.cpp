/*
 * A growing array of 32-bit integers that owns one heap block. append makes room through grow, and
 * setAt, addAt and appendDelimited build on append, so growth happens in one place. Slots below
 * m_count hold values and those up to m_capacity are spare. Reads outside the values give 0, which
 * looks the same as a stored 0.
 */
#include "core/int_array.h"

#include <cstring>
#include <new>

#include "core/str_utils.h"
#include "core/string_buffer.h"

namespace varnok {

namespace {

int32_t* allocSlots(int64_t count) {
  // Counted in 64 bits, so capacity plus step cannot overflow before the check. The limit keeps
  // the byte size within 32 bits.
  if (count <= 0 || count * 4 > 0xFFFFFFFFll) return nullptr;
  return allocInt32Array(static_cast<uint32_t>(count));
}

}  // namespace

ExtIntArray::~ExtIntArray() {
  freeBytes(m_items);
}

ExtIntArray* ExtIntArray::createNewObject() {
  return new (std::nothrow) ExtIntArray();
}

bool ExtIntArray::initCapacity(int initialCapacity, int growBy) {
  m_growBy = growBy;
  // An array that already has a block keeps it; only the growth step changes.
  if (m_items) return true;
  int cap = initialCapacity <= 0 ? 2 : initialCapacity;
  m_items = allocSlots(cap);
  m_capacity = m_items ? cap : 0;
  return m_items != nullptr;
}

bool ExtIntArray::copyFrom(const ExtIntArray& other) {
  if (&other == this) return true;
  if (m_capacity < other.m_capacity) {
    // The new block is obtained before the old one is freed, so a failure leaves this array as it
    // was.
    int32_t* block = allocSlots(other.m_capacity);
    if (!block) return false;
    freeBytes(m_items);
    m_items = block;
    m_capacity = other.m_capacity;
  }
  m_growBy = other.m_growBy;
  m_count = other.m_count;
  if (m_count) std::memcpy(m_items, other.m_items, sizeof(int32_t) * m_count);
  return true;
}

// Grows by the step (at least 4), falling back to 20 for a failed large
// step; the step then follows the capacity up to 500000.
bool ExtIntArray::grow() {
  if (m_growBy < 4) m_growBy = 4;
  int step = m_growBy;
  int32_t* block = allocSlots(int64_t{m_capacity} + step);
  if (!block && step > 1000) {
    step = 20;
    block = allocSlots(int64_t{m_capacity} + step);
  }
  if (!block) return false;
  if (m_count) std::memcpy(block, m_items, sizeof(int32_t) * m_count);
  freeBytes(m_items);
  m_items = block;
  m_capacity += step;
  // The step equals the capacity, so the array doubles: from capacity 2 and step 0 it goes to 6,
  // 12, 24, until the step reaches 500000.
  if (m_growBy < 500000) m_growBy = m_capacity < 500000 ? m_capacity : 500000;
  return true;
}

bool ExtIntArray::append(int32_t value) {
  if (m_count == m_capacity && !grow()) return false;
  m_items[m_count++] = value;
  return true;
}

int32_t ExtIntArray::elementAt(int index) const {
  return index >= 0 && index < m_count && m_items ? m_items[index] : 0;
}

int32_t ExtIntArray::last() const {
  return m_count ? m_items[m_count - 1] : 0;
}

int32_t ExtIntArray::pop() {
  return m_count ? m_items[--m_count] : 0;
}

void ExtIntArray::removeAt(int index) {
  if (index < 0 || index >= m_count) return;
  std::memmove(m_items + index, m_items + index + 1, sizeof(int32_t) * (m_count - index - 1));
  --m_count;
}

void ExtIntArray::removeValue(int32_t value) {
  int k = 0;
  // Compacts in place and keeps the order; k never passes i, so no unread value is overwritten.
  for (int i = 0; i < m_count; ++i)
    if (m_items[i] != value) m_items[k++] = m_items[i];
  m_count = k;
}

int ExtIntArray::firstIndexOf(int32_t value) const {
  return indexOfFrom(value, 0);
}

int ExtIntArray::indexOfFrom(int32_t value, int start) const {
  for (int i = start < 0 ? 0 : start; i < m_count; ++i)
    if (m_items[i] == value) return i;
  return -1;
}

bool ExtIntArray::setAt(int index, int32_t value) {
  if (index < 0) return false;
  // Fills the gap with zeros: setAt(3, 9) on an empty array gives 0, 0, 0, 9. Zeros already
  // appended stay if memory runs out.
  while (m_count <= index)
    if (!append(0)) return false;
  m_items[index] = value;
  return true;
}

bool ExtIntArray::addAt(int index, int32_t delta) {
  // Writes the present value back just to extend the array, so a slot past the end starts from 0.
  if (!setAt(index, elementAt(index))) return false;
  m_items[index] += delta;
  return true;
}

bool ExtIntArray::appendDelimited(const char* text, char delimiter) {
  if (!text || !*text) return true;
  const char* p = text;
  for (;;) {
    if (!append(parseSignedDecimal(p))) return false;
    const char* d = std::strchr(p, delimiter);
    // "3,5," therefore gives two numbers, not three.
    if (!d || !d[1]) return true;  // a delimiter at the very end ends the list
    p = d + 1;
  }
}

bool ExtIntArray::toText(StringBuffer& out, char separator) const {
  for (int i = 0; i < m_count; ++i) {
    if (i && !out.appendChar(separator)) return false;
    if (!out.appendInt(m_items[i])) return false;
  }
  return true;
}

}  // namespace varnok
