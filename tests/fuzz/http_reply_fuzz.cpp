// Reads arbitrary bytes as an HTTP response through the reader every face
// uses: the head (interim answers skipped), the framing, and the body with
// its chunked coding and gzip or deflate content coding undone into a sink
// with a decoded-size limit. The first byte picks the piece size the bytes
// arrive in and each face's rules (decoding, the largest chunk, the limit,
// a HEAD request), so that every framing meets its splits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "http/http_reader.h"

namespace {

// Counts what it gets and checks that no byte passes the limit.
class CountingSink : public varnok::HttpBodySink {
 public:
  explicit CountingSink(uint64_t limit) : m_limit(limit) {}
  bool write(const unsigned char*, size_t n, varnok::LogBase&) override {
    m_total += n;
    if (m_limit && m_total > m_limit) __builtin_trap();
    return true;
  }
  uint64_t m_total = 0;

 private:
  uint64_t m_limit;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t piece = 1 + data[0] % 64;
  uint8_t rules = data[1];
  varnok::HttpMemorySource src(data + 2, size - 2, piece);
  varnok::LogNull log;
  varnok::HttpResponseHeader h;
  if (varnok::readHttpResponseHead(src, h, (rules & 1) == 0, log) != varnok::HttpHeadStatus::kOk)
    return 0;
  varnok::HttpFraming framing;
  if (!varnok::httpResponseFraming(h, (rules & 2) != 0, framing, log)) return 0;
  varnok::HttpBodyRules br;
  br.decode = (rules & 4) == 0;
  br.maxChunk = (rules & 8) ? 0x7fffffff : 0;
  br.maxDecoded = (rules & 16) ? 4096 : 0;
  br.keepRaw = (rules & 32) != 0;
  CountingSink sink(br.maxDecoded);
  varnok::HttpBodyResult res;
  varnok::readHttpBody(src, framing, varnok::httpContentCoding(h), sink, br, res, log);
  if (res.decodedBytes != sink.m_total) __builtin_trap();
  if (br.keepRaw && res.raw.size() != res.wireBytes &&
      framing.kind != varnok::HttpFraming::kChunked)
    __builtin_trap();
  return 0;
}
