// Text primitives of the FTP engine: trimming, collapsing and splitting
// listing lines, a bounded scanf-like reader of numbers and words, and the
// reply texts that carry numbers (PASV, EPSV, the 150 size, MDTM, PWD).
// Every read stays inside its string and every number is overflow-checked:
// a number out of range counts as not read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::ftp {

// Space, TAB, CR, LF (inline: the listing parsers test every byte).
inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
std::string trimmed(std::string_view s);
void trimInPlace(std::string& s);
// Trims, turns TAB, CR and LF into spaces and reduces runs of spaces to one.
std::string collapsed(std::string_view s);
// Parts between single spaces (consecutive spaces give empty parts).
std::vector<std::string> splitSpaces(std::string_view s);
// Raw split at every space, where a part between double quotes is not split.
std::vector<std::string> splitRawQuoted(std::string_view s);
// At most maxParts parts: the last takes the rest of the text.
std::vector<std::string> splitSpacesMax(std::string_view s, size_t maxParts);
std::string lowered(std::string_view s);
std::string uppered(std::string_view s);
bool containsNoCase(std::string_view hay, std::string_view needle);
size_t findNoCase(std::string_view hay, std::string_view needle);
bool startsWith(std::string_view s, std::string_view p);
bool endsWith(std::string_view s, std::string_view p);
bool allDigits(std::string_view s);  // true for an empty text as well
// Leading blanks, an optional sign and decimal digits up to the first
// non-digit; false without digits or when the value leaves int64 (out 0).
bool readInt64(std::string_view s, int64_t& out);
int64_t int64OrZero(std::string_view s);
// The same into 32 bits.
bool readInt32(std::string_view s, int& out);
// A '*'-wildcard match; case-sensitive unless noCase.
bool wildMatch(std::string_view pattern, std::string_view text, bool noCase);
// Replaces every occurrence.
void replaceAll(std::string& s, std::string_view from, std::string_view to);
// "&" -> "&amp;", "<" -> "&lt;" (and with `full` ">" and '"' too).
std::string xmlEscape(std::string_view s, bool full);

// A reader in the manner of sscanf over a bounded text. Directives: "%d"
// (blanks skipped, signed decimal), "%Nd" (at most N characters), "%s" (a
// word up to white space), "%Ns" (at most N characters), "%f" (a decimal
// fraction), literal characters (a blank matches any run of white space).
// The number of conversions made.
int scanText(std::string_view text, const char* format, int* ints, std::string* words = nullptr,
             double* fraction = nullptr);

// One reply line judged: 1 a status line that ends the reply, 2 the first
// line of a multi-line reply, 3 reply text, -1 too short as a first line,
// -2 no status code on a first line, -3 a final code that differs.
int classifyReplyLine(std::string_view line, bool firstLine, int firstCode, int& code);

// PASV: the six numbers; false as "Malformed PASV reply (3)" (kind 3) or
// "(4)" (kind 4). Numbers must be 0..255 and the port 1..65535 (kind 5).
bool parsePasvReply(std::string_view reply, int nums[6], int& failKind);
// EPSV: the port after the third delimiter; failKind 1 no "(", 2 no ")"
// far enough, 3 a missing delimiter, 4 no number, 5 delimiters differ or the
// port is out of range.
bool parseEpsvReply(std::string_view reply, int& port, int& failKind);
// The text between the first two double quotes (doubled quotes inside taken
// as one, RFC 959 appendix II); false without two quotes.
bool parsePwdReply(std::string_view reply, std::string& dir);
// YYYYMMDDhhmmss read from text (six numbers); false otherwise.
bool parseMdtmStamp(std::string_view text, int parts[6]);

// What a 150 reply tells of the size (before the restart adjustment).
struct RetrSizeInfo {
  bool found = false;
  bool knownZero = false;
  bool ignoreSize = false;
  int64_t size = 0;
  int form = 0;  // 1..4: which of the forms gave it
};
void parseRetrSize(std::string_view reply, RetrSizeInfo& out);

// RFC 2289 one-time password: the response of `count` rounds over seed and
// pass phrase with "md4", "md5" or "sha1", as four blank-ended groups of
// four upper-case hex digits.
bool otpResponse(const std::string& alg, int count, const std::string& seed,
                 const std::string& passPhrase, std::string& out);

// The fields of an upload plan's "p," line: split at commas not preceded by a
// backslash, "\," then read as ",".
std::vector<std::string> splitPlanLine(std::string_view line);

// True when the text holds CR, LF or NUL: refused as a command argument.
bool hasLineBreakOrNul(std::string_view s);

}  // namespace varnok::ftp
