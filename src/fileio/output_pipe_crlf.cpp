#include "fileio/output_pipe_crlf.h"

#include "core/data_buffer.h"

namespace varnok {

namespace {

constexpr unsigned char CR = '\r';
constexpr unsigned char LF = '\n';

// Each converter reads the previous input byte across write boundaries, so
// a write boundary never changes the output.

// Every bare LF, bare CR and CR LF becomes CR LF. A CR that ends a write
// waits for the next byte to learn whether it was a pair; a stream that ends
// on a CR keeps it bare, as a single write would.
unsigned char* toCrLf(const unsigned char* in, uint32_t n, unsigned char prev, unsigned char* out) {
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char b = in[i];
    if (b == LF && prev != CR) *out++ = CR;
    if (b != LF && prev == CR) *out++ = LF;
    *out++ = b;
    prev = b;
  }
  return out;
}

// CR LF and bare CR become LF.
unsigned char* toLf(const unsigned char* in, uint32_t n, unsigned char prev, unsigned char* out) {
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char b = in[i];
    // The CR before an LF was already written as LF.
    if (b != LF || prev != CR) *out++ = b == CR ? LF : b;
    prev = b;
  }
  return out;
}

// CR LF and bare LF become CR.
unsigned char* toCr(const unsigned char* in, uint32_t n, unsigned char prev, unsigned char* out) {
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char b = in[i];
    if (b != LF)
      *out++ = b;
    else if (prev != CR)
      *out++ = CR;
    prev = b;
  }
  return out;
}

}  // namespace

bool OutputPipeCrlf::_writeRaw(const unsigned char* data, uint32_t n, _vnIoParams& io,
                               LogBase* log) {
  if (!target) return false;
  if (!data || n == 0) return true;
  if (mode == 0) return target->_writeRaw(data, n, io, log);
  // To CR LF at most doubles the bytes; the other modes never add any.
  uint64_t room = mode == 1 ? 2ull * n + 8 : n + 8ull;
  DataBuffer work;
  if (room > 0xFFFFFFFFull || !work.ensureBuffer(static_cast<uint32_t>(room))) return false;
  unsigned char prev = static_cast<unsigned char>(lastByte);
  lastByte = data[n - 1];
  unsigned char* begin = work.getData();
  unsigned char* end = mode == 1   ? toCrLf(data, n, prev, begin)
                       : mode == 2 ? toLf(data, n, prev, begin)
                                   : toCr(data, n, prev, begin);
  uint32_t produced = static_cast<uint32_t>(end - begin);
  return produced == 0 || target->_writeRaw(begin, produced, io, log);
}

}  // namespace varnok
