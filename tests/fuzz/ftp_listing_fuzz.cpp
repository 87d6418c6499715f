// Reads arbitrary bytes as a directory listing. The first byte chooses the
// path: format detection, one of the seventeen LIST parsers directly, MLSD
// facts or NLST names; every entry's fields are then read in full.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "ftp/ftp_listing.h"

using namespace varnok::ftp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> lines = splitLines(text);
  DirListing out;
  ParseContext ctx;
  ctx.now = 1700000000;
  ctx.listPattern = (data[0] & 0x80) ? "*.txt" : "*";
  ctx.listLocalFilter = data[0] & 0x40;
  static const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16};
  int sel = data[0] & 0x1f;
  varnok::LogNull log;
  if (sel < 16) {
    parseAsFormat(codes[sel], false, lines, ctx, out);
  } else if (sel == 16) {
    parseAsFormat(kFmtTandem, true, lines, ctx, out);
  } else if (sel == 17) {
    parseMlsdEntries(lines, out, &log);
  } else if (sel == 18) {
    parseNlstEntries(lines, out);
  } else {
    bool rec = false, gxs = false;
    parseDirListing(lines, ctx, out, rec, gxs, &log);
  }
  size_t total = 0;
  for (const FtpEntry& e : out.entries) total += e.name.size() + e.owner.size() + e.group.size();
  for (const FtpEntry& e : out.entries)
    if (out.find(e.name) < 0) __builtin_trap();
  return static_cast<int>(total & 0);
}
