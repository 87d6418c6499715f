// ExtIntArray: a growable array of signed 32-bit integers (message numbers,
// offsets, lengths, counters).
#pragma once

#include <cstdint>

namespace varnok {

class StringBuffer;

class ExtIntArray {
 public:
  ExtIntArray() = default;
  ExtIntArray(const ExtIntArray&) = delete;
  ExtIntArray& operator=(const ExtIntArray&) = delete;
  virtual ~ExtIntArray();

  static ExtIntArray* createNewObject();

  int getSize() const { return m_count; }
  int getCapacity() const { return m_capacity; }
  int getGrowBy() const { return m_growBy; }
  void setGrowBy(int step) { m_growBy = step; }
  // Allocates the first block (2 slots for a size of 0 or less); true at once
  // when a block exists.
  bool initCapacity(int initialCapacity, int growBy);
  bool copyFrom(const ExtIntArray& other);

  bool append(int32_t value);
  int32_t elementAt(int index) const;
  int32_t last() const;
  int32_t pop();
  void removeAt(int index);
  void removeValue(int32_t value);
  int firstIndexOf(int32_t value) const;
  int indexOfFrom(int32_t value, int start) const;
  // Appends zeros until the index exists, then stores (or adds to) the slot.
  bool setAt(int index, int32_t value);
  bool addAt(int index, int32_t delta);
  void clear() { m_count = 0; }

  // Parses a signed decimal number at the start and after every delimiter.
  bool appendDelimited(const char* text, char delimiter);
  bool toText(StringBuffer& out, char separator) const;

 private:
  bool grow();

  int m_growBy = 50;
  int m_capacity = 0;
  int m_count = 0;
  int32_t* m_items = nullptr;
};

}  // namespace varnok
