// The control lines of SCP: "C0644 12 name", "D0755 0 name", "E" and
// "T<mtime> 0 <atime> 0", read from a remote source and written by us.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnok {

struct ScpFileInfo {
  bool isDir = false;
  bool isEnd = false;
  int mode = 0644;
  int64_t lastModTime = 0;
  int64_t lastAccessTime = 0;
  bool timesValid = false;
  std::string name;
  int64_t size = 0;
};

// Parses a "C" or "D" line (without its line feed); false with err set when
// it is malformed or the size is negative.
bool parseScpHeader(std::string_view line, ScpFileInfo& info, std::string& err);
// Parses a "T" line into the times; false (times left unset) when fewer
// than four numbers are there.
bool parseScpTimes(std::string_view line, ScpFileInfo& info);
// "C0644 12 name\n" or "D0755 0 name\n", the mode masked to 0777.
std::string scpHeaderLine(const ScpFileInfo& info);
std::string scpTimesLine(const ScpFileInfo& info);
// The argument quoted for a POSIX shell; a leading '-' gets "./" so that
// scp never reads it as an option.
std::string scpShellQuote(std::string_view arg);

}  // namespace varnok
