/*
 * Converts between SCP control lines and ScpFileInfo, and quotes arguments for the remote shell.
 * The parsers share one strict number reader and fill the caller's record field by field, so a T
 * line can be parsed first and the C or D line after it into the same record. The writers do the
 * reverse and end each line with a line feed.
 */
#include "sftp/scp_record.h"

#include <cstdio>

namespace varnok {

namespace {

// Reads a decimal number; false when no digit is there or it overflows.
bool readNumber(std::string_view s, size_t& pos, uint64_t& out) {
  const size_t start = pos;
  out = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    // Tested before multiplying, so the value can't wrap round to a small number.
    if (out > (UINT64_MAX - 9) / 10) return false;
    out = out * 10 + uint64_t(s[pos] - '0');
    ++pos;
  }
  return pos > start;
}

}  // namespace

bool parseScpHeader(std::string_view line, ScpFileInfo& info, std::string& err) {
  // Clears what an earlier line left, but not the times, which belong to a preceding T line.
  info.isDir = false;
  info.isEnd = false;
  info.size = 0;
  info.mode = 0644;
  info.name.clear();
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (line.empty() || (line[0] != 'C' && line[0] != 'D')) {
    err = "Unrecognized response";
    return false;
  }
  info.isDir = line[0] == 'D';
  size_t pos = 1;
  int mode = 0;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '7' && pos < 8) mode = mode * 8 + (line[pos++] - '0');
  // Keeps the permission, setuid, setgid and sticky bits.
  info.mode = mode & 07777;
  const size_t sp1 = line.find(' ', 1);
  if (sp1 == std::string_view::npos) {
    err = "Error parsing response line (1)";
    return false;
  }
  const size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    err = "Error parsing response line (2)";
    return false;
  }
  size_t p = sp1 + 1;
  uint64_t size = 0;
  // The number must end exactly at the second space, so "12x" is refused, as is an empty size.
  if (!readNumber(line, p, size) || p != sp2 || size > uint64_t(INT64_MAX)) {
    err = "Invalid size in SCP header.";
    return false;
  }
  info.size = int64_t(size);
  // Everything after the second space is the name: "C0644 12 my file" gives "my file".
  info.name = std::string(line.substr(sp2 + 1));
  return true;
}

bool parseScpTimes(std::string_view line, ScpFileInfo& info) {
  if (line.empty() || line[0] != 'T') return false;
  size_t pos = 1;
  uint64_t v[4];
  for (int i = 0; i < 4; ++i) {
    // Each number but the first needs one space before it.
    if (i && (pos >= line.size() || line[pos++] != ' ')) return false;
    if (!readNumber(line, pos, v[i])) return false;
  }
  info.lastModTime = int64_t(uint32_t(v[0]));
  info.lastAccessTime = int64_t(uint32_t(v[2]));
  info.timesValid = true;
  return true;
}

std::string scpHeaderLine(const ScpFileInfo& info) {
  char head[64];
  // A directory is announced with size 0.
  std::snprintf(head, sizeof head, "%c%04o %lld ", info.isDir ? 'D' : 'C', unsigned(info.mode & 0777),
                static_cast<long long>(info.isDir ? 0 : info.size));
  return head + info.name + "\n";
}

std::string scpTimesLine(const ScpFileInfo& info) {
  char t[64];
  std::snprintf(t, sizeof t, "T%u 0 %u 0\n", unsigned(uint32_t(info.lastModTime)),
                unsigned(uint32_t(info.lastAccessTime)));
  return t;
}

std::string scpShellQuote(std::string_view arg) {
  std::string out = "'";
  if (!arg.empty() && arg[0] == '-') out += "./";
  for (char c : arg) {
    // Closes the quote, adds an escaped quote and reopens: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += "'";
  return out;
}

}  // namespace varnok
