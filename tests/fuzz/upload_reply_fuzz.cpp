// Reads arbitrary bytes as the reply to an upload, handed over in pieces
// whose size the first byte picks, so that every framing meets its splits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "http/upload_reply.h"

namespace {

class PieceSource : public varnok::ReplySource {
 public:
  PieceSource(const uint8_t* p, size_t n, size_t piece) : m_p(p), m_n(n), m_piece(piece) {}
  const unsigned char* data() override {
    return reinterpret_cast<const unsigned char*>(m_buf.data()) + m_pos;
  }
  size_t avail() override { return m_buf.size() - m_pos; }
  void consume(size_t n) override { m_pos += n; }
  bool fill() override {
    if (m_next >= m_n) return false;
    size_t take = std::min(m_piece, m_n - m_next);
    m_buf.erase(0, m_pos);
    m_pos = 0;
    m_buf.append(reinterpret_cast<const char*>(m_p + m_next), take);
    m_next += take;
    return true;
  }
  bool ended() override { return true; }

 private:
  const uint8_t* m_p;
  size_t m_n, m_piece, m_next = 0, m_pos = 0;
  std::string m_buf;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = 1 + data[0] % 64;
  PieceSource src(data + 1, size - 1, piece);
  varnok::LogNull log;
  varnok::UploadReply r;
  varnok::readUploadReply(src, false, r, log);
  return 0;
}
