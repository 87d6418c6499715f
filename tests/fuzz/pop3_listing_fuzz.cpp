// Reads arbitrary bytes as the texts of STAT, LIST n, UIDL n and CAPA
// replies and of whole LIST and UIDL listings, through the parsers that
// fill the session tables.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "smtppop/pop3.h"
#include "smtppop/pop3_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  uint32_t n = static_cast<uint32_t>(size);
  int64_t a = 0, b = 0;
  varnok::pop3ParseStat(p, n, a, b);
  varnok::pop3ParseIntPair(p, n, a, b);
  const char* rest = nullptr;
  uint32_t restLen = 0;
  if (varnok::pop3AfterWords(p, n, 2, rest, restLen) && restLen > n) __builtin_trap();
  varnok::Pop3 pop;
  varnok::LogNull log;
  pop.parseListAllResponse(p, n, log);
  varnok::pop3ForEachListingLine(p, n, [](const char* line, uint32_t len) {
    int64_t num = 0;
    const char* w = nullptr;
    uint32_t wlen = 0;
    if (varnok::pop3ParseNumWord(line, len, num, w, wlen) && (w < line || w + wlen > line + len))
      __builtin_trap();
  });
  for (int i = 1; i < 8; ++i) pop.sizeOfMsgNum(i);
  return 0;
}
