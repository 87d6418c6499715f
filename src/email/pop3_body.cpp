#include "email/pop3_body.h"

#include <cstring>

namespace varnok {

namespace {

// The position of the next dot that opens a line, searched from `from`
// (which follows a dot that opened one), or n.
uint32_t nextLineDot(const unsigned char* p, uint32_t n, uint32_t from) {
  const void* at = memmem(p + from, n - from, "\r\n.", 3);
  return at ? static_cast<uint32_t>(static_cast<const unsigned char*>(at) - p) + 2 : n;
}

}  // namespace

uint32_t unstuffPop3Body(unsigned char* p, uint32_t n) {
  if (!n) return 0;
  uint32_t w = 0;  // end of the message written so far
  uint32_t r = 0;  // start of the bytes not yet written
  uint32_t d = p[0] == '.' ? 0 : nextLineDot(p, n, 0);
  // Only the bytes between the dots that open lines move, in whole runs.
  for (;;) {
    if (w != r) std::memmove(p + w, p + r, d - r);
    w += d - r;
    r = d;
    if (d == n) return w;
    if (d + 3 <= n && p[d + 1] == '\r' && p[d + 2] == '\n') return w;
    if (d + 1 < n && p[d + 1] == '.') r = d + 1;
    d = nextLineDot(p, n, d + 1);
  }
}

}  // namespace varnok
