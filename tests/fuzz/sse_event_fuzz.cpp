// Arbitrary text through ServerSentEvent's LoadEvent parse, then through the
// event cutter and each cut event parsed again: no crash, and the data field
// holds its lines joined by LF, so never a CR.
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/cls_server_sent_event.h"
#include "web/rest_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  varnok::ClsServerSentEvent e;
  e.loadEventText(text);
  const std::string& d = e.data();
  if (d.find('\r') != std::string::npos) __builtin_trap();
  varnok::RestEventCutter cut;
  size_t piece = size ? 1 + data[0] % 17 : 1;
  for (size_t i = 0; i < size; i += piece) {
    cut.append(data + i, size - i < piece ? size - i : piece);
    std::string ev;
    while (cut.next(ev)) e.loadEventText(ev);
    if (cut.overLimit()) break;
  }
  return 0;
}
