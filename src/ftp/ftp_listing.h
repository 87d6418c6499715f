// FTP directory listings as data: the entry record, format detection over
// the lines of a LIST reply and the parsers of the seventeen server formats,
// MLSD facts and NLST names. Pure functions over the decoded text, so the
// engine and the fuzz targets run the same code.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace varnok {
class LogBase;
}

namespace varnok::ftp {

// One listed entry (the FTP form of vnFileInfo). Times are Unix seconds
// (UTC); `hasTime` and `hasSeconds` are the two precision flags.
struct FtpEntry {
  std::string name;
  bool isDirectory = false;
  bool isSymlink = false;
  int64_t size = 0;
  std::string permType;
  std::string permissions;
  std::string group;
  std::string owner;
  int64_t lastModTime = 0;
  int64_t createTime = 0;
  int64_t lastAccessTime = 0;
  bool isFile = false;
  bool hasTime = true;
  bool hasSeconds = true;
  bool hasDate = false;  // a time was read (MLSD "modify" or a listing date)
};

// Format codes of parseDirListing.
enum ListFormat {
  kFmtUnix = 0,
  kFmtType1 = 1,
  kFmtNetware = 2,
  kFmtOpenVms = 3,
  kFmtConnectEnterprise = 4,
  kFmtEdi = 5,
  kFmtAs400 = 6,
  kFmtGxs = 7,
  kFmtMvs = 8,
  kFmtEntGateway = 9,
  kFmtU1 = 10,
  kFmtMvsZos = 12,
  kFmtCway = 13,
  kFmtTandem = 14,
  kFmtSimplePaths = 15,
  kFmtSimpleTypeName = 16,
};
const char* listFormatName(int code, bool gxsServices);

// The entries of one listing with the two-key name index.
struct DirListing {
  std::vector<FtpEntry> entries;
  std::unordered_map<std::string, size_t> index;

  void clear() {
    entries.clear();
    index.clear();
  }
  void add(FtpEntry&& e);
  bool hasKey(const std::string& name) const { return index.count(name) != 0; }
  // Exact name first, then its lower-case form; -1 when absent.
  int find(const std::string& name) const;
  // First non-directory entry of that name.
  int findFile(const std::string& name, bool caseSensitive) const;
};

// What the parsers need to know beside the lines.
struct ParseContext {
  std::string listPattern = "*";
  bool listLocalFilter = false;
  // The current local time (for the parts a listing does not show); 0 means now.
  int64_t now = 0;
  // `now` broken into local year, month, day, hour, minute, second: read once per
  // listing (one clock reading and one conversion instead of one per line).
  mutable bool nowKnown = false;
  mutable int nowFields[6] = {};
};

// Detects the format of LIST lines and parses them; the code and whether
// the format was recognised come back. Lines may be trimmed in place.
int parseDirListing(std::vector<std::string>& lines, const ParseContext& ctx, DirListing& out,
                    bool& recognized, bool& gxsServices, LogBase* log);
// Runs one format's parser (for tests and fuzzing of a chosen parser).
void parseAsFormat(int code, bool gxsServices, std::vector<std::string>& lines,
                   const ParseContext& ctx, DirListing& out);
void parseMlsdEntries(const std::vector<std::string>& lines, DirListing& out, LogBase* log);
// One MLSD fact list into an entry; false (with the reason) when it fails.
bool parseMlsdFacts(const std::string& facts, FtpEntry& e, std::string& error);
void parseNlstEntries(const std::vector<std::string>& lines, DirListing& out);

// Splits at LF; the piece after the last LF is a line too.
std::vector<std::string> splitLines(const std::string& text);

int monthNameToNumber(const std::string& lowerMonth);

// A local wall-clock time to Unix seconds (the machine's time zone).
int64_t localToUnix(int y, int mo, int d, int h, int mi, int s);

}  // namespace varnok::ftp
