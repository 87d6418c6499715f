/*
 * Brings mbox bytes to CRLF line ends and then cuts the text into messages; mboxForEachMessage
 * finds only "From " lines after a CRLF, so mboxNormalize has to run first.
 */
#include "smtppop/mbox_split.h"

#include <string.h>

#include <cstring>

#include "core/data_buffer.h"
#include "core/string_buffer.h"

namespace varnok {

void mboxNormalize(const DataBuffer& bytes, StringBuffer& out) {
  out.clear();
  const unsigned char* p = bytes.getData();
  uint32_t n = bytes.getSize();
  out.ensureCapacity(n + n / 16 + 16);
  // NUL becomes LF; then CRLF, bare CR and bare LF all become CRLF.
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char c = p[i] ? p[i] : '\n';
    if (c == '\r') {
      out.append2Chars('\r', '\n');
      if (i + 1 < n && p[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out.append2Chars('\r', '\n');
    } else {
      out.appendChar(static_cast<char>(c));
    }
  }
}

void mboxForEachMessage(const StringBuffer& text,
                        const std::function<void(const char*, uint32_t)>& fn) {
  const char* s = text.getString();
  const uint32_t n = text.length();
  if (!n) return;
  uint32_t start = 0;
  while (start < n) {
    const void* at = memmem(s + start, n - start, "\r\nFrom ", 7);
    // The 2 skips the CRLF, which stays with the earlier piece. In "From a\r\nHi\r\nFrom b\r\n"
    // the match is at 10, next is 12 and fn gets "Hi\r\n"; the second piece has only its first
    // line and yields nothing.
    uint32_t next = at ? static_cast<uint32_t>(static_cast<const char*>(at) - s) + 2 : n;
    // Drop the piece's first line.
    const void* crlf = memmem(s + start, next - start, "\r\n", 2);
    if (crlf) {
      uint32_t body = static_cast<uint32_t>(static_cast<const char*>(crlf) - s) + 2;
      if (body < next) fn(s + body, next - body);
    }
    if (!at) break;
    start = next;
  }
}

}  // namespace varnok
