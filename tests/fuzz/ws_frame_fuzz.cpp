// Reads arbitrary bytes as a server's WebSocket frames through the client's
// frame reader, with its fragment and UTF-8 state carried from frame to
// frame. The first byte picks the piece size the bytes arrive in, so every
// header, length and UTF-8 sequence meets its splits. The untaken frame data
// must stay within the bytes that arrived and within the message bound.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/data_buffer.h"
#include "web/ws_frame.h"

namespace {

class PieceSource : public varnok::WsByteSource {
 public:
  PieceSource(const uint8_t* p, size_t n, size_t piece) : m_p(p), m_n(n), m_piece(piece) {}
  size_t read(unsigned char* dst, size_t max, int& reason) override {
    size_t k = m_n < max ? m_n : max;
    if (k > m_piece) k = m_piece;
    if (!k) {
      reason = 3;
      return 0;
    }
    std::memcpy(dst, m_p, k);
    m_p += k;
    m_n -= k;
    m_total += k;
    return k;
  }
  size_t m_total = 0;

 private:
  const uint8_t* m_p;
  size_t m_n, m_piece;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  PieceSource src(data + 1, size - 1, 1 + data[0] % 32);
  varnok::WsFrameReader reader;
  varnok::DataBuffer frameData, control;
  for (int i = 0; i < 1000; ++i) {
    varnok::WsFrameResult r;
    if (!reader.readFrame(src, frameData, control, r)) {
      if (r.failReason == 4 && !r.closeToSend) __builtin_trap();
      break;
    }
    if (r.opcode >= 8 && (control.getSize() > 125 || !r.fin)) __builtin_trap();
    if (r.opcode == 8 && control.getSize() >= 2 &&
        !varnok::wsCloseCodeValid((control.getData()[0] << 8) | control.getData()[1]))
      __builtin_trap();
    if (!reader.inMessage() && r.opcode == 1 &&
        !varnok::wsUtf8Valid(frameData.getData(), frameData.getSize()))
      __builtin_trap();
    // No message grows past the bound.
    if (frameData.getSize() > varnok::WsFrameReader::kMaxMessage) __builtin_trap();
    if (!reader.inMessage()) frameData.clear();
  }
  if (frameData.getSize() > src.m_total) __builtin_trap();
  return 0;
}
