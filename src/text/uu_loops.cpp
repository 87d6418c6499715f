#include "text/uu_loops.h"

#include <strings.h>

namespace varnok {

namespace {

char uuChar(unsigned v) {
  return v ? static_cast<char>(v + 32) : '`';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

bool uuEncodeLines(const unsigned char* in, size_t n, ByteSink& sink) {
  StagedWriter out(sink);
  for (size_t i = 0; i < n; i += 45) {
    if (!out.room(64)) return false;
    size_t k = n - i < 45 ? n - i : 45;
    out.put(static_cast<char>(k + 32));
    for (size_t j = 0; j < k; j += 3) {
      unsigned b0 = in[i + j];
      unsigned b1 = j + 1 < k ? in[i + j + 1] : 0;
      unsigned b2 = j + 2 < k ? in[i + j + 2] : 0;
      char* o = out.cursor();
      o[0] = uuChar(b0 >> 2);
      o[1] = uuChar(((b0 & 3) << 4) | (b1 >> 4));
      o[2] = uuChar(((b1 & 15) << 2) | (b2 >> 6));
      o[3] = uuChar(b2 & 63);
      out.advance(4);
    }
    out.put2('\r', '\n');
  }
  return out.flush();
}

bool uuDecodeLine(const char* line, size_t n, ByteSink& sink, bool* sinkOk) {
  *sinkOk = true;
  if (n == 0) return false;
  auto value = [&](size_t i) -> unsigned {
    return i < n ? (static_cast<unsigned char>(line[i]) - 32u) & 63u : 0u;
  };
  unsigned count = value(0);
  if (count == 0) return false;
  StagedWriter out(sink);
  if (!out.room(64)) {
    *sinkOk = false;
    return true;
  }
  for (unsigned done = 0, i = 1; done < count; i += 4) {
    unsigned v = (value(i) << 18) | (value(i + 1) << 12) | (value(i + 2) << 6) | value(i + 3);
    for (int s = 16; s >= 0 && done < count; s -= 8, ++done) out.put(static_cast<char>(v >> s));
  }
  *sinkOk = out.flush();
  return true;
}

bool uuIsHeaderLine(const char* line, size_t n) {
  return n >= 6 && strncasecmp(line, "begin ", 6) == 0;
}

bool uuParseHeader(const char* line, size_t n, bool requireName, std::string& mode,
                   std::string& name) {
  mode.clear();
  name.clear();
  if (n < 6 || std::string(line, 5) != "begin" || !isBlank(line[5])) return false;
  size_t i = 5;
  while (i < n && isBlank(line[i])) ++i;
  unsigned long v = 0;
  size_t digits = 0;
  for (; i < n && line[i] >= '0' && line[i] <= '7'; ++i, ++digits) v = v * 8 + (line[i] - '0');
  if (digits == 0) return false;
  if (i >= n || !isBlank(line[i])) return false;  // no blank after the mode
  while (i < n && isBlank(line[i])) ++i;
  size_t start = i;
  while (i < n && line[i] != '\r' && line[i] != '\n') ++i;
  name.assign(line + start, i - start);
  if (requireName && name.empty()) return false;
  char oct[24];
  int k = 0;
  do {
    oct[k++] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  } while (v);
  while (k) mode += oct[--k];
  return true;
}

}  // namespace varnok
