// What an e-mail tells about itself without being written: its MIME size,
// and the unique file name it is saved under.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "core/log_base.h"
#include "crypto/random.h"
#include "email/email2.h"
#include "mime/mime_message.h"
#include "platform/ticks.h"
#include "text/sys_time.h"

namespace varnok {

uint32_t Email2::getSize(LogBase& log) const {
  (void)log;
  if (!isValid()) return 0;
  StringBuffer headerOnly;
  m_root->header().getFieldValue("VNZ-HeaderOnly", headerOnly);
  if (headerOnly.length()) {
    StringBuffer size;
    m_root->header().getFieldValue("VNZ-Size", size);
    size.trimWhitespace();
    return static_cast<uint32_t>(strtoul(size.getString(), nullptr, 10));
  }
  uint64_t total = 0;
  std::vector<const MimeMessage2*> work{m_root.get()};
  while (!work.empty()) {
    const MimeMessage2* p = work.back();
    work.pop_back();
    uint64_t body = p->getBodyBuffer().getSize();
    if (p->getTransferEncoding().equalsNoCase("base64")) {
      uint64_t b = (4 * body + 8) / 3;
      body = b + 2 * b / 76 + 3;
    }
    total += body + static_cast<uint64_t>(p->header().getTotalSize()) + 4;
    int n = p->getNumParts();
    if (!n) continue;
    uint64_t boundary = p->contentType().m_boundary.length();
    total += static_cast<uint64_t>(n) * (boundary + 4) + boundary + 6;
    for (int i = 0; i < n; ++i)
      if (const MimeMessage2* c = p->getPart(i)) work.push_back(c);
  }
  return total > 0x7fffffffu ? 0x7fffffffu : static_cast<uint32_t>(total);
}

void Email2::generateEmlFilename(const char* rfc822Date, StringBuffer& out) {
  static std::atomic<unsigned> counter{0};
  uint32_t tick = platform::GetTickCount() & 0xffffff;
  usleep(1000);
  DataBuffer random;
  appendRandomBytes(4, random);
  while (random.getSize() < 4) random.appendChar(0);
  VarnokSysTime t;
  LogNull quiet;
  if (!rfc822Date || !*rfc822Date || !t.setFromRfc822(rfc822Date, quiet)) t.setCurrentLocal();
  // The counter runs from 0 to 999 and starts again.
  unsigned n = counter.fetch_add(1, std::memory_order_relaxed) % 1000;
  const unsigned char* r = random.getData();
  char buf[96];
  snprintf(buf, sizeof(buf), "e_%04u%02u%02u_%02u%02u%02u_%06x%03x%02X%02X%02X%02X.eml",
           t.year % 10000u, t.month % 100u, t.day % 100u, t.hour % 100u, t.minute % 100u,
           t.second % 100u, tick, n, r[0], r[1], r[2], r[3]);
  out.append(buf);
}

}  // namespace varnok
