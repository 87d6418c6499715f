/*
 * Holds a request body as an ordered list of segments, each a run of bytes in memory or a range of
 * a local file, and hands it out in pieces. Adding a file records its path and range only; its
 * contents are read when next() reaches them. The read position, a segment index plus an offset in
 * that segment, and the one open file are shared by next(), readAll() and rewind(), so a second
 * pass needs rewind() first.
 */
#include "http/http_request_body.h"

#include <sys/stat.h>

#include "core/log_base.h"

namespace varnok {

HttpRequestBody::~HttpRequestBody() {
  if (m_f) std::fclose(m_f);
}

void HttpRequestBody::clear() {
  if (m_f) std::fclose(m_f);
  m_f = nullptr;
  m_segs.clear();
  m_size = 0;
  m_cur = 0;
  m_curPos = 0;
}

void HttpRequestBody::addBytes(std::string bytes) {
  if (bytes.empty()) return;
  m_size += bytes.size();
  // An empty path marks a memory segment. Joining adjacent ones keeps a body built from several
  // calls available through single().
  if (!m_segs.empty() && m_segs.back().path.empty()) {
    m_segs.back().bytes += bytes;
    m_segs.back().length = m_segs.back().bytes.size();
    return;
  }
  Segment s;
  s.length = bytes.size();
  s.bytes = std::move(bytes);
  m_segs.push_back(std::move(s));
}

void HttpRequestBody::addBytes(const void* p, size_t n) {
  addBytes(std::string(static_cast<const char*>(p), n));
}

bool HttpRequestBody::addFile(const std::string& path, int64_t offset, int64_t length,
                              LogBase& log) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    log.logError("Failed to open the local file.");
    log.logData("localFilePath", path.c_str());
    return false;
  }
  uint64_t fsize = static_cast<uint64_t>(st.st_size);
  uint64_t off = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  if (off > fsize) {
    log.logError("The offset is past the end of the file.");
    return false;
  }
  uint64_t len = length < 0 ? fsize - off : static_cast<uint64_t>(length);
  // Compared by subtraction, so a huge length cannot overflow: offset 90 and length 50 in a
  // 100-byte file give 10.
  if (len > fsize - off) len = fsize - off;
  if (!len) return true;
  Segment s;
  s.path = path;
  s.offset = off;
  s.length = len;
  m_segs.push_back(std::move(s));
  m_size += len;
  return true;
}

// Null when the body has a file segment or several segments; the pointer refers to the body's own
// storage, so changing the body can invalidate it.
const std::string* HttpRequestBody::single() const {
  if (m_segs.empty()) {
    static const std::string kEmpty;
    return &kEmpty;
  }
  if (m_segs.size() == 1 && m_segs[0].path.empty()) return &m_segs[0].bytes;
  return nullptr;
}

void HttpRequestBody::rewind() {
  if (m_f) std::fclose(m_f);
  m_f = nullptr;
  m_cur = 0;
  m_curPos = 0;
}

// True with an empty piece means the end, so `max` must not be zero. A piece may span segments.
bool HttpRequestBody::next(std::string& piece, size_t max, LogBase& log) {
  piece.clear();
  while (m_cur < m_segs.size() && piece.size() < max) {
    Segment& s = m_segs[m_cur];
    uint64_t left = s.length - m_curPos;
    if (!left) {
      // Closed here so that a following file segment opens its own path.
      if (m_f) std::fclose(m_f);
      m_f = nullptr;
      ++m_cur;
      m_curPos = 0;
      continue;
    }
    size_t take = static_cast<size_t>(left < max - piece.size() ? left : max - piece.size());
    if (s.path.empty()) {
      piece.append(s.bytes, static_cast<size_t>(m_curPos), take);
    } else {
      if (!m_f) {
        m_f = std::fopen(s.path.c_str(), "rb");
        // Seeks only on opening; later reads continue from there, in step with m_curPos.
        if (!m_f || fseeko(m_f, static_cast<off_t>(s.offset + m_curPos), SEEK_SET) != 0) {
          log.logError("Failed to read the local file.");
          log.logData("localFilePath", s.path.c_str());
          return false;
        }
      }
      size_t at = piece.size();
      piece.resize(at + take);
      size_t got = std::fread(&piece[at], 1, take, m_f);
      // A short read must fail, as the length is already counted in m_size.
      if (got != take) {
        log.logError("The local file became shorter while it was being sent.");
        log.logData("localFilePath", s.path.c_str());
        return false;
      }
    }
    m_curPos += take;
  }
  return true;
}

bool HttpRequestBody::readAll(std::string& out, LogBase& log) {
  out.clear();
  out.reserve(static_cast<size_t>(m_size));
  rewind();
  std::string piece;
  while (true) {
    if (!next(piece, 1 << 20, log)) return false;
    if (piece.empty()) break;
    out += piece;
  }
  rewind();
  return true;
}

}  // namespace varnok
