/*
 * Serves reads, seeks and marker scans from one block through a single cursor, m_position, which
 * stays between 0 and m_size. Non-empty input reaches adopt, which lets go of the previous block,
 * records whether the new one is owned and puts the cursor at the start. Because the cursor cannot
 * pass the size, the remaining count m_size - m_position cannot wrap.
 */
#include "fileio/memory_data_source.h"

#include <algorithm>
#include <cstring>

#include "core/data_buffer.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"

namespace varnok {

void _vnMemoryDataSource::adopt(const unsigned char* data, uint32_t n, bool owned) {
  // Closing first would free an owned block that is about to be used again, so the same pointer
  // only gets a new size and cursor.
  if (data != m_data) _closeSource();
  m_data = data;
  m_size = data ? n : 0;
  m_position = 0;
  ownsData = owned && data;
}

void _vnMemoryDataSource::borrowData(const void* data, uint32_t n) {
  adopt(static_cast<const unsigned char*>(data), n, false);
}

void _vnMemoryDataSource::takeData(unsigned char* data, uint32_t n) {
  adopt(data, n, true);
}

void _vnMemoryDataSource::takeFromDataBuffer(DataBuffer& db) {
  if (db.getSize() == 0) {
    _closeSource();
    return;
  }
  // The size is taken in its own statement because the order in which call arguments are evaluated
  // is not fixed, and releaseData gives the block away.
  uint32_t n = db.getSize();
  adopt(db.releaseData(), n, true);
}

void _vnMemoryDataSource::takeFromStringBuffer(StringBuffer& sb) {
  if (sb.getSize() == 0) {
    _closeSource();
    return;
  }
  uint32_t n = 0;
  char* block = sb.detachString(&n);
  adopt(reinterpret_cast<unsigned char*>(block), n, true);
}

// Clearing ownsData and the pointer lets this run again, as the destructor does, without freeing
// the block twice.
void _vnMemoryDataSource::_closeSource() {
  if (ownsData) freeBytes(const_cast<unsigned char*>(m_data));
  m_data = nullptr;
  m_size = 0;
  m_position = 0;
  ownsData = false;
}

bool _vnMemoryDataSource::_readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream,
                                      _vnIoParams&, uint32_t, LogBase*) {
  if (numRead) *numRead = 0;
  if (endOfStream) *endOfStream = false;
  // Asking for zero bytes is a failure, while reading an empty source succeeds and reports the
  // end.
  if (!buf || n == 0) return false;
  if (!m_data || m_size == 0) {
    if (endOfStream) *endOfStream = true;
    return true;
  }
  // Reading everything into the block the source points at copies nothing.
  if (buf == m_data && n == m_size) {
    if (m_position != 0) return false;
    if (numRead) *numRead = n;
    m_position = m_size;
    if (endOfStream) *endOfStream = true;
    return true;
  }
  uint64_t k = std::min<uint64_t>(n, m_size - m_position);
  std::memcpy(buf, m_data + m_position, k);
  m_position += k;
  if (numRead) *numRead = static_cast<uint32_t>(k);
  if (endOfStream) *endOfStream = m_position >= m_size || k == 0;
  return true;
}

bool _vnMemoryDataSource::_readSourceDb(DataBuffer& out, bool* endOfStream, _vnIoParams&,
                                        uint32_t maxBytes, uint32_t, LogBase*) {
  if (endOfStream) *endOfStream = false;
  if (!m_data || m_size == 0) {
    if (endOfStream) *endOfStream = true;
    return true;
  }
  uint64_t remaining = m_size - m_position;
  if (remaining == 0) {
    if (endOfStream) *endOfStream = true;
    return true;
  }
  // A maxBytes of 0 means 1024 per call: 2500 bytes arrive as 1024, 1024 and 452.
  uint64_t k = std::min<uint64_t>(maxBytes == 0 ? 1024 : maxBytes, remaining);
  bool ok = out.append(m_data + m_position, static_cast<uint32_t>(k));
  m_position += k;
  if (endOfStream && m_position >= m_size) *endOfStream = true;
  return ok;
}

bool _vnMemoryDataSource::_seekAbsolute(int64_t position, LogBase*) {
  m_position = position < 0 ? 0 : std::min<uint64_t>(position, m_size);
  return true;
}

bool _vnMemoryDataSource::_seekRelative(int64_t distance, LogBase*) {
  // With size 100 and cursor 90, a distance of 20 gives 110 and stops at 100; -95 gives -5 and
  // stops at 0.
  int64_t target = static_cast<int64_t>(m_position) + distance;
  return _seekAbsolute(target, nullptr);
}

// A match leaves the cursor just after the marker: found at offset 10, the next read starts at 14.
// Without a match the bytes left are skipped and the cursor stands at the end.
bool _vnMemoryDataSource::_scanForMarker(uint32_t marker, LogBase*) {
  if (!m_data) return false;
  if (m_size - m_position < 4) {
    m_position = m_size;
    return false;
  }
  for (uint64_t i = m_position; i + 4 <= m_size; ++i) {
    const unsigned char* p = m_data + i;
    // The first byte is the lowest, so 01 02 03 04 reads as 0x04030201. The cast keeps a top byte
    // of 0x80 or more from being shifted into the sign bit of an int.
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    if (v == marker) {
      m_position = i + 4;
      return true;
    }
  }
  m_position = m_size;
  return false;
}

}  // namespace varnok
