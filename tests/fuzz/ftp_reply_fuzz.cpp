// Reads arbitrary bytes as FTP reply text: every line classified as the reply
// reader does, the whole text read as a PASV, EPSV, 150, PWD and MDTM reply,
// and each line split as an upload plan's line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftp/ftp_text.h"

using namespace varnok::ftp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  bool first = true;
  int firstCode = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    std::string line =
        text.substr(start, lf == std::string::npos ? std::string::npos : lf - start + 1);
    int code = 0;
    int kind = classifyReplyLine(line, first, firstCode, code);
    if (first && kind > 0) firstCode = code, first = false;
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  int nums[6];
  int kind = 0, port = 0;
  if (parsePasvReply(text, nums, kind)) {
    for (int n : nums)
      if (n < 0 || n > 255) __builtin_trap();
  }
  if (parseEpsvReply(text, port, kind) && (port < 1 || port > 65535)) __builtin_trap();
  RetrSizeInfo info;
  parseRetrSize(text, info);
  if (info.found && info.size < 0) __builtin_trap();
  std::string dir;
  parsePwdReply(text, dir);
  int parts[6];
  parseMdtmStamp(text, parts);
  int64_t v = 0;
  readInt64(text, v);
  std::string words[2];
  int ints[2];
  scanText(text, "%s %d %s", ints, words);
  wildMatch(text.substr(0, 64), text, true);
  // Upload plans: every line split as PutPlan splits its "p," lines.
  size_t from = 0;
  while (from <= text.size()) {
    size_t lf = text.find('\n', from);
    splitPlanLine(std::string_view(text).substr(
        from, lf == std::string::npos ? std::string::npos : lf - from));
    if (lf == std::string::npos) break;
    from = lf + 1;
  }
  return 0;
}
