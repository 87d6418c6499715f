// Reads arbitrary bytes as a server's WebSocket frames through the client's
// frame reader, with its fragment and UTF-8 state carried from frame to
// frame. The first byte picks the piece size the bytes arrive in, so every
// header, length and UTF-8 sequence meets its splits. The second picks where
// reads are cut (a time-out or abort before every Nth piece): read again, the
// cut reader must give exactly the frames, and end with exactly the failure,
// of one that was never cut, and a cut leaves no part of its frame in the
// frame data. The untaken frame data must stay within the bytes that arrived
// and within the message bound.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/data_buffer.h"
#include "web/ws_frame.h"

namespace {

class PieceSource : public varnok::WsByteSource {
 public:
  // A cut every `cutEvery` reads (0: none), failing with `cutReason`.
  PieceSource(const uint8_t* p, size_t n, size_t piece, unsigned cutEvery, int cutReason)
      : m_p(p), m_n(n), m_piece(piece), m_cutEvery(cutEvery), m_cutReason(cutReason) {}
  size_t read(unsigned char* dst, size_t max, int& reason) override {
    if (m_cutEvery && ++m_calls % m_cutEvery == 0) {
      reason = m_cutReason;
      return 0;
    }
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
  unsigned m_cutEvery, m_calls = 0;
  int m_cutReason;
};

// What a run read: per frame its opcode, FIN, payload size and a sum of its
// bytes; then the failure that ended it.
struct Run {
  std::vector<uint64_t> frames;
  int failReason = 0, closeToSend = 0;
};

uint64_t sum(const varnok::DataBuffer& d) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < d.getSize(); ++i) h = (h ^ d.getData()[i]) * 1099511628211ull;
  return h;
}

Run readAll(PieceSource& src) {
  Run run;
  varnok::WsFrameReader reader;
  varnok::DataBuffer frameData, control;
  for (int i = 0; i < 100000 && run.frames.size() < 3000; ++i) {
    varnok::WsFrameResult r;
    const uint32_t before = frameData.getSize();
    if (!reader.readFrame(src, frameData, control, r)) {
      if (r.failReason == 4 && !r.closeToSend) __builtin_trap();
      if (r.failReason == 1 || r.failReason == 2) {
        // Cut: the frame data is what it was, whole frames only.
        if (frameData.getSize() != before) __builtin_trap();
        if (r.cut != reader.inFrame()) __builtin_trap();
        continue;
      }
      run.failReason = r.failReason;
      run.closeToSend = r.closeToSend;
      break;
    }
    if (reader.inFrame()) __builtin_trap();
    if (r.opcode >= 8 && (control.getSize() > 125 || !r.fin)) __builtin_trap();
    if (r.opcode == 8 && control.getSize() >= 2 &&
        !varnok::wsCloseCodeValid((control.getData()[0] << 8) | control.getData()[1]))
      __builtin_trap();
    if (!reader.inMessage() && r.opcode == 1 &&
        !varnok::wsUtf8Valid(frameData.getData(), frameData.getSize()))
      __builtin_trap();
    // No message grows past the bound.
    if (frameData.getSize() > varnok::WsFrameReader::kMaxMessage) __builtin_trap();
    const varnok::DataBuffer& got = r.opcode >= 8 ? control : frameData;
    run.frames.push_back((uint64_t(r.opcode) << 1 | r.fin) ^ (uint64_t(got.getSize()) << 8));
    run.frames.push_back(sum(got));
    if (!reader.inMessage()) frameData.clear();
  }
  if (frameData.getSize() > src.m_total) __builtin_trap();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] % 32;
  PieceSource whole(data + 2, size - 2, piece, 0, 0);
  const Run expected = readAll(whole);
  if (!data[1]) return 0;
  // At least one read between two cuts, so that every cut run makes progress.
  PieceSource cut(data + 2, size - 2, piece, 2 + data[1] % 15, data[1] & 0x80 ? 2 : 1);
  const Run got = readAll(cut);
  if (got.frames != expected.frames || got.failReason != expected.failReason ||
      got.closeToSend != expected.closeToSend)
    __builtin_trap();
  return 0;
}
