// Marker search over random-access data: four bytes whose little-endian
// value equals a 32-bit marker (the signatures of ZIP records).
#include <cstring>

#include "core/str_utils.h"
#include "fileio/memory_data.h"

namespace varnok {

namespace {

constexpr uint32_t kPieceSize = 20000;

bool isMarkerAt(const unsigned char* p, uint32_t marker) {
  return readUint32(true, p) == marker;
}

}  // namespace

bool FileAccess::findMarker(uint64_t& position, uint32_t marker, DataBuffer& out) {
  if (!m_file.isHandleOpen()) return false;
  if (position != m_position) {
    if (!m_file.setFilePointerAbsolute(static_cast<int64_t>(position), nullptr)) return false;
    m_position = position;
  }
  out.clear();
  DataBuffer work;
  if (!work.ensureBuffer(kPieceSize + 3)) return false;
  unsigned char* buf = work.getData();
  uint32_t have = 0;  // bytes in buf
  uint64_t bufStart = position;
  for (bool first = true;; first = false) {
    uint32_t got = 0;
    bool eof = false;
    bool ok = m_file.readBytesChunked(buf + have, kPieceSize, &got, &eof, nullptr);
    m_position += got;
    if (!ok || got == 0 || (first && got < 4)) return false;
    have += got;
    for (uint32_t i = 0; i + 4 <= have; ++i) {
      if (isMarkerAt(buf + i, marker)) {
        position = bufStart + i;
        return out.append(buf + i, 4);
      }
    }
    // The last three bytes may begin a marker that the next piece completes.
    uint32_t keep = have < 3 ? have : 3;
    std::memmove(buf, buf + have - keep, keep);
    bufStart += have - keep;
    have = keep;
  }
}

const unsigned char* MemoryData::findMarker(uint64_t& address, uint32_t marker) {
  if (m_fileMode) {
    uint64_t found = address;
    if (!m_access.findMarker(found, marker, m_cache)) return nullptr;
    address = found;
    m_windowAddress = found;
    m_windowLength = 4;
    return m_cache.getData();
  }
  if (!m_data || m_length < 4) return nullptr;
  for (uint64_t a = address; a + 4 <= m_length; ++a) {
    if (isMarkerAt(m_data + a, marker)) {
      address = a;
      return m_data + a;
    }
  }
  return nullptr;
}

}  // namespace varnok
