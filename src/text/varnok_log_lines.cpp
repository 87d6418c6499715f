// The clock of the file log's lines: each line starts with the local time.
#include "core/varnok_log.h"
#include "text/date_parser.h"
#include "text/text_seams.h"

namespace varnok {

void registerLogLineClock() {
  setLogLineClock(&_vnDateParser::currentLocalIso8601);
}

}  // namespace varnok
