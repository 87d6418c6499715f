// Reads arbitrary bytes as a server-sent event stream the way Rest does:
// through the chunked decoder when the first byte says so (with Rest's
// 31-bit chunk limit), then cut into events in pieces whose size that byte
// picks. Every event ends with its terminator, no byte is lost or added but
// the CR of an LF-only event, and an unfinished event never passes 1 MiB
// unnoticed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "http/http_response.h"
#include "web/rest_events.h"

namespace {

bool endsAnEvent(const std::string& e) {
  auto ends = [&](const char* t, size_t n) {
    return e.size() >= n && e.compare(e.size() - n, n, t) == 0;
  };
  // LF LF stays as it came when the event holds a CR elsewhere.
  return ends("\r\n\r\n", 4) || ends("\r\r", 2) || ends("\n\n", 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool chunked = data[0] & 1;
  size_t piece = 1 + (data[0] >> 1) % 64;
  ++data;
  --size;
  varnok::LogNull log;
  varnok::RestEventCutter cutter;
  uint64_t in = 0, out = 0, added = 0;
  std::string ev;
  auto drain = [&]() {
    while (cutter.next(ev)) {
      if (!endsAnEvent(ev)) __builtin_trap();
      out += ev.size();
    }
    if (cutter.pending() > varnok::RestEventCutter::kMaxEvent + 65536) __builtin_trap();
  };
  varnok::ChunkedDecoder chunks([&](const unsigned char* p, size_t n) {
    in += n;
    for (size_t i = 0; i < n; ++i) added += p[i] == '\n';
    cutter.append(p, n);
    return true;
  });
  chunks.setMaxChunk(0x7fffffff);
  for (size_t pos = 0; pos < size && !cutter.overLimit(); pos += piece) {
    size_t n = size - pos < piece ? size - pos : piece;
    if (chunked) {
      size_t used = 0;
      if (!chunks.feed(data + pos, n, used, log) || chunks.done()) break;
    } else {
      in += n;
      for (size_t i = 0; i < n; ++i) added += data[pos + i] == '\n';
      cutter.append(data + pos, n);
    }
    drain();
  }
  drain();
  // Events and what is left hold the input, with at most one CR per LF added.
  if (out + cutter.pending() < in || out + cutter.pending() > in + added) __builtin_trap();
  return 0;
}
