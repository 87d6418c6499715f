/*
 * Serves bytes from a fixed window of a MemoryData as a sequential, seekable source. setWindow
 * must come first; reads, seeks and marker scans then move m_current, an offset into the whole
 * data, and m_remaining together, so that their sum stays at the window's end. The MemoryData must
 * outlive its use here.
 */
#include "fileio/window_source.h"

#include <algorithm>
#include <cstring>

#include "core/data_buffer.h"
#include "fileio/log_util.h"
#include "fileio/memory_data.h"

namespace varnok {

namespace {

constexpr uint32_t kDbReadSize = 65536;

}  // namespace

void MemDataObjSource::setWindow(MemoryData* data, uint64_t start, uint64_t length) {
  m_data = data;
  m_start = start;
  m_length = length;
  m_current = start;
  m_remaining = static_cast<int64_t>(length);
}

bool MemDataObjSource::_readSource(void* buf, uint32_t n, uint32_t* numRead, bool* endOfStream,
                                   _vnIoParams&, uint32_t, LogBase* log) {
  if (numRead) *numRead = 0;
  if (endOfStream) *endOfStream = false;
  // Tested before the buffer and data checks, so a read at the end succeeds even without a buffer.
  if (m_remaining <= 0) {
    if (endOfStream) *endOfStream = true;
    return true;
  }
  if (!buf || n == 0) {
    fio::logError(log, "Internal error: No output buffer provided.");
    return false;
  }
  if (!m_data) {
    fio::logError(log, "Internal error: No memData.");
    return false;
  }
  uint32_t k = static_cast<uint32_t>(std::min<int64_t>(n, m_remaining));
  uint32_t count = 0;
  const unsigned char* p = m_data->getBytesUpTo(m_current, k, &count, log);
  if (!p) {
    fio::logError(log, "Failed to get bytes at current index.");
    fio::logDataInt64(log, "curIndex", static_cast<int64_t>(m_current));
    return false;
  }
  // The window still promises bytes here, so getting none is an error; returning success could
  // keep a caller looping forever.
  if (count == 0) {
    fio::logDataInt64(log, "curIndex", static_cast<int64_t>(m_current));
    fio::logError(log, "Number of bytes received at current index was 0.");
    return false;
  }
  count = std::min(count, k);
  std::memcpy(buf, p, count);
  if (numRead) *numRead = count;
  m_current += count;
  m_remaining -= count;
  // The end is reported along with the last bytes, without a further empty read.
  if (m_remaining == 0 && endOfStream) *endOfStream = true;
  return true;
}

bool MemDataObjSource::_readSourceDb(DataBuffer& out, bool* endOfStream, _vnIoParams& io,
                                     uint32_t maxBytes, uint32_t reserved, LogBase* log) {
  uint32_t want = maxBytes != 0 ? maxBytes : kDbReadSize;
  unsigned char* dst = out.getAppendPtr(want);
  if (!dst) return false;
  uint32_t got = 0;
  if (!_readSource(dst, want, &got, endOfStream, io, reserved, log)) return false;
  // The size grows by what was read, not by the room asked for, and only after a good read.
  out.addToSize(got);
  return true;
}

bool MemDataObjSource::_seekAbsolute(int64_t position, LogBase*) {
  // Positions count from the window's start and are clamped: in a window of 500 bytes, -3 goes to
  // 0 and 800 to 500.
  uint64_t pos = position < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(position), m_length);
  m_current = m_start + pos;
  m_remaining = static_cast<int64_t>(m_length - pos);
  return true;
}

bool MemDataObjSource::_seekRelative(int64_t distance, LogBase* log) {
  return _seekAbsolute(_getPosition() + distance, log);
}

void MemDataObjSource::_rewind() {
  m_current = m_start;
  m_remaining = static_cast<int64_t>(m_length);
}

bool MemDataObjSource::_scanForMarker(uint32_t marker, LogBase*) {
  uint64_t address = m_current;
  if (m_data && m_data->findMarker(address, marker)) {
    // Steps past the four marker bytes. With a window of 500 bytes from 1000, a marker at 1200
    // gives m_current 1204 and 296 bytes remaining.
    m_current = address + 4;
    m_remaining = static_cast<int64_t>(m_start + m_length) - static_cast<int64_t>(m_current);
    return true;
  }
  // With no marker found the source is left at its end, not where the scan began.
  m_current = m_start + m_length;
  m_remaining = 0;
  return false;
}

}  // namespace varnok
