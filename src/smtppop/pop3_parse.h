// The pure parsers of POP3 replies: STAT, LIST and UIDL lines and listings.
// They read untrusted server text: every number is range-checked (a value
// that does not fit reads as out of range, never wraps) and nothing is read
// past the given length.
#pragma once

#include <cstdint>
#include <functional>

namespace varnok {

// Message numbers the session tables accept.
constexpr int64_t kPop3MaxMsgNum = 4999999;
// Lines of one LIST or UIDL listing.
constexpr uint32_t kPop3MaxListingLines = 5000000;
// A reply line (RFC 1939 section 3 allows 512 bytes).
constexpr uint32_t kPop3MaxLine = 8192;
constexpr uint32_t kPop3MaxCapa = 65536;

// A decimal integer (optional sign) after optional spaces and tabs; p moves
// past it. Values beyond 64 bits saturate. False when no digit follows.
bool pop3ScanInt(const char*& p, const char* end, int64_t& out);
// "%s %d %d": a word, a count and a size.
bool pop3ParseStat(const char* p, uint32_t n, int64_t& count, int64_t& size);
// "%d %d": a message number and a size.
bool pop3ParseIntPair(const char* p, uint32_t n, int64_t& a, int64_t& b);
// "%d %s": a message number and the next word (set as pointer and length).
bool pop3ParseNumWord(const char* p, uint32_t n, int64_t& num, const char*& word, uint32_t& wlen);
// The lines of a listing: a line ends at the next CR, or at the next LF when
// no CR follows; the CR and LF characters after it are skipped; a last piece
// without a line end is ignored. Each line is trimmed; "+OK" lines (any
// case) and "." are skipped; fn gets the others.
void pop3ForEachListingLine(const char* text, uint32_t n,
                            const std::function<void(const char*, uint32_t)>& fn);
// The text after the first n words of a line and the spaces after them (its
// line end removed); false when nothing is left.
bool pop3AfterWords(const char* p, uint32_t len, int words, const char*& rest, uint32_t& restLen);
// A size as the tables keep it: -1 (unknown) outside 0 .. 2^31-1.
inline int pop3SizeValue(int64_t v) {
  return v < 0 || v > 0x7fffffff ? -1 : static_cast<int>(v);
}

}  // namespace varnok
