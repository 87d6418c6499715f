// Reading until a delimiter: a source hands out the input in receives of fuzzed sizes, some
// of it already buffered, and the reader asks for one or two delimiters, a count, or the
// rest; whatever it returns plus what stays buffered must be the bytes received, in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/data_buffer_view.h"
#include "core/log_base.h"
#include "fileio/io_params.h"
#include "fileio/read_until_match.h"
#include "fuzz_util.h"

namespace {

class ChunkedSource : public varnok::ReadUntilMatchSrc {
 public:
  ChunkedSource(const uint8_t* data, uint32_t n, uint8_t chunkSeed)
      : m_data(data), m_size(n), m_seed(chunkSeed) {}
  varnok::DataBufferView view;
  uint32_t delivered() const { return m_pos; }

  varnok::DataBufferView* rumGetBuffered() override { return &view; }
  bool rumIsConnected(varnok::LogBase&) override { return m_pos < m_size; }
  bool rumReceiveBytes(varnok::DataBuffer& out, uint32_t maxBytes, uint32_t, bool& end,
                       varnok::_vnIoParams&, varnok::LogBase&) override {
    m_seed = static_cast<uint8_t>(m_seed * 37 + 11);
    uint32_t n = std::min<uint32_t>(m_size - m_pos, 1u + m_seed % 23);
    if (maxBytes != 0) n = std::min(n, maxBytes);
    out.append(m_data + m_pos, n);
    m_pos += n;
    end = m_pos == m_size;
    return true;
  }

 private:
  const uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_pos = 0;
  uint8_t m_seed;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  const uint8_t len1 = in.take() % 5;
  const uint8_t len2 = in.take() % 4;
  const uint8_t pre = in.take();
  if (in.size() < len1 + len2) return 0;
  const uint8_t* match1 = in.data();
  const uint8_t* match2 = in.data() + len1;
  const uint8_t* body = in.data() + len1 + len2;
  const uint32_t bodyLen = in.size() - len1 - len2;
  const uint32_t buffered = std::min<uint32_t>(bodyLen, pre % 32);
  ChunkedSource src(body + buffered, bodyLen - buffered, sel);
  src.view.append(body, buffered);
  varnok::_vnIoParams io(nullptr);
  varnok::LogNull log;
  std::string got;
  // Several requests in a row, so that each starts from what the last one left buffered.
  for (int round = 0; round < 4; ++round) {
    varnok::DataBuffer out;
    bool ended = false;
    const uint32_t recvSize = 1u + (sel >> 3) % 64;
    switch ((sel + round) % 3) {
      case 0:
        if (len1 == 0) continue;
        // A failed search that did not reach the end puts its bytes back in the buffer.
        if (!varnok::rumReceiveUntilMatchDb(src, match1, len1, len2 ? match2 : nullptr, len2, out,
                                            recvSize, 1000, ended, io, log) &&
            !ended)
          continue;
        break;
      case 1:
        varnok::rumReceiveN(src, (pre >> 5) + round, out, recvSize, 1000, io, log);
        break;
      default:
        varnok::rumReceiveMore(src, out, recvSize, 1000, io, log);
        break;
    }
    got.append(reinterpret_cast<const char*>(out.getData()), out.getSize());
  }
  varnok::DataBuffer rest;
  rest.appendView(src.view);
  got.append(reinterpret_cast<const char*>(rest.getData()), rest.getSize());
  const uint32_t total = buffered + src.delivered();
  if (got.size() != total || std::memcmp(got.data(), body, total) != 0)
    fuzz::fail("bytes were lost, repeated or reordered");
  return 0;
}
