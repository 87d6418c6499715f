// Feeds arbitrary lines to the SCP control-line readers and writes back
// what they accept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sftp/scp_record.h"
#include "sftp/sftp_wire.h"

// Cuts the input at each LF and gives every line to both parsers, whatever the first one returned.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  while (!all.empty()) {
    const size_t nl = all.find('\n');
    const std::string_view line = all.substr(0, nl);
    ScpFileInfo info;
    std::string err;
    if (parseScpHeader(line, info, err)) {
      sftpSafeLocalName(info.name);
      scpHeaderLine(info);
    }
    if (parseScpTimes(line, info)) scpTimesLine(info);
    scpShellQuote(line);
    // npos + 1 wraps to 0, so without this break a last line lacking LF would be parsed forever.
    if (nl == std::string_view::npos) break;
    all.remove_prefix(nl + 1);
  }
  return 0;
}
