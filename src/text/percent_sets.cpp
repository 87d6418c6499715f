/*
 * Percent-encodes bytes according to a table of plain characters, and decodes such text again.
 * percentEncode feeds percentEncodeRaw with slices small enough for the staging buffer, while
 * percentDecode writes one character at a time. Both must end with a flush, whose result tells
 * whether the last output reached the sink.
 */
#include "text/percent_sets.h"

#include <cstring>

namespace varnok {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Nibble of a hex digit in either case, or -1.
int nibble(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t percentChangedCount(const unsigned char* in, size_t n, const PercentSet& set) {
  size_t k = 0;
  // A space written as '+' counts too, so n + 2k is an upper limit for the encoded length.
  for (size_t i = 0; i < n; ++i) k += !set.plain[in[i]];
  return k;
}

size_t percentEncodeRaw(const unsigned char* in, size_t n, const PercentSet& set, char* out) {
  char* o = out;
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = in[i];
    if (set.plain[b]) {
      *o++ = static_cast<char>(b);
    } else if (b == ' ' && set.spaceAsPlus) {
      *o++ = '+';
    } else {
      o[0] = '%';
      o[1] = kHex[b >> 4];
      o[2] = kHex[b & 15];
      o += 3;
    }
  }
  return static_cast<size_t>(o - out);
}

bool percentEncode(const unsigned char* in, size_t n, const PercentSet& set, ByteSink& sink) {
  StagedWriter out(sink);
  // A byte grows to at most three characters, so a full slice always fits the stage.
  constexpr size_t kStep = StagedWriter::kSize / 3;
  for (size_t i = 0; i < n; i += kStep) {
    size_t k = n - i < kStep ? n - i : kStep;
    if (!out.room(3 * k)) return false;
    out.advance(percentEncodeRaw(in + i, k, set, out.cursor()));
  }
  return out.flush();
}

bool percentDecode(const char* text, size_t n, ByteSink& sink) {
  auto p = reinterpret_cast<const unsigned char*>(text);
  // Decoding stops at the first null byte, even if n is larger.
  n = strnlen(text, n);
  StagedWriter out(sink);
  for (size_t i = 0; i < n;) {
    if (!out.room(1)) return false;
    unsigned char c = p[i];
    if (c == '+') {
      out.put(' ');
      ++i;
    } else if (c != '%') {
      out.put(static_cast<char>(c));
      // Both digits must lie inside the text: "%41" gives 'A', but a final "%4" is kept as
      // written.
      ++i;
    } else if (n - i >= 3 && nibble(p[i + 1]) >= 0 && nibble(p[i + 2]) >= 0) {
      out.put(static_cast<char>(nibble(p[i + 1]) << 4 | nibble(p[i + 2])));
      i += 3;
    } else {
      out.put('%');  // not an escape: the "%" stays as it is
      ++i;
    }
  }
  return out.flush();
}

}  // namespace varnok
