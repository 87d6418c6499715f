// A first program: converts a UTF-8 text to windows-1252 and to Shift-JIS,
// shows the bytes, and converts them back.
#include <cstdio>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "module/module_seams.h"
#include "platform/code_pages.h"
#include "text/encoding_convert.h"

using namespace varnok;

namespace {

void printHex(const char* label, const DataBuffer& db) {
  std::printf("  %-22s", label);
  for (uint32_t i = 0; i < db.getSize(); ++i) std::printf(" %02X", db.byteAt(i));
  std::printf("\n");
}

// Success needs both conversions to work and the text to come back with its first byte count. The
// windows-1252 sample is 10 bytes of UTF-8 and 7 once converted.
bool roundTrip(const char* name, int codePage, const std::string& utf8) {
  EncodingConvert conv;
  LogNull log;
  DataBuffer in, encoded, decoded;
  in.append(utf8.data(), static_cast<uint32_t>(utf8.size()));
  bool ok = conv.EncConvert(65001, codePage, in.getData(), in.getSize(), encoded, log);
  // The call stands before "&& ok", so the way back runs and is shown even after a failed first
  // step.
  ok = conv.EncConvert(codePage, 65001, encoded.getData(), encoded.getSize(), decoded, log) && ok;
  std::printf("%s (code page %d):\n", name, codePage);
  printHex("UTF-8 in:", in);
  printHex("converted:", encoded);
  std::printf("  %-22s %.*s\n", "back to UTF-8:", static_cast<int>(decoded.getSize()),
              reinterpret_cast<const char*>(decoded.getData()));
  return ok && decoded.getSize() == utf8.size();
}

}  // namespace

int main() {
  varnok::wireSeams();
  std::printf("ANSI code page %u, OEM code page %u\n\n", platform::ansiCodePage(),
              platform::oemCodePage());
  // The literal is split before the 5 because a hex escape takes every hex digit that follows:
  // "\xAC5" would be read as one escape.
  bool ok = roundTrip("windows-1252", 1252,
                      "Caf\xC3\xA9 \xE2\x82\xAC"
                      "5");
  ok = roundTrip("shift_jis", 932, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xEF\xBD\xB1") && ok;
  return ok ? 0 : 1;
}
