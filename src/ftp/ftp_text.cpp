/*
 * Turns the loosely formatted text an FTP server sends into numbers, words and flags, and keeps no
 * state between calls: results leave through return values and output parameters. Whole numbers
 * are read by readInt64, on which readInt32, int64OrZero and digitsAfterLastParen build, or by
 * scanText, which has digit loops of its own and serves the PASV, MDTM and kbytes forms. The reply
 * parsers first look for a landmark such as a bracket or a quote and then pass the text behind it
 * to these readers. Several of them report a failure as a numbered kind, so the order of their
 * checks decides which kind a caller sees.
 */
#include "ftp/ftp_text.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "core/str_utils.h"
#include "crypto/md4.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"

namespace varnok::ftp {

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

void trimInPlace(std::string& s) {
  // The trimmed copy is complete before the assignment, so s is never read while it is being
  // replaced.
  s = trimmed(s);
}

std::string collapsed(std::string_view s) {
  std::string t = trimmed(s);
  std::string out;
  out.reserve(t.size());
  bool space = false;
  // t has no blanks at its ends, so none can lead or trail in the result. The flag drops the
  // second and later blanks of a run: "a \t b" becomes "a b".
  for (char c : t) {
    if (isBlank(c)) {
      if (!space) out.push_back(' ');
      space = true;
    } else {
      out.push_back(c);
      space = false;
    }
  }
  return out;
}

std::vector<std::string> splitSpaces(std::string_view s) {
  std::vector<std::string> parts;
  if (s.empty()) return parts;
  size_t start = 0;
  for (;;) {
    size_t sp = s.find(' ', start);
    if (sp == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      break;
    }
    // A space at the very end leaves start equal to the size, and the next pass then adds an empty
    // last part: "a b " gives "a", "b" and "".
    parts.emplace_back(s.substr(start, sp - start));
    start = sp + 1;
  }
  return parts;
}

std::vector<std::string> splitRawQuoted(std::string_view s) {
  std::vector<std::string> parts;
  if (s.empty()) return parts;
  std::string cur;
  bool inQuote = false;
  for (char c : s) {
    // Quotes stay in the part and only switch the splitting off and on. An unclosed quote
    // therefore keeps the whole rest of the text together.
    if (c == '"') inQuote = !inQuote;
    if (c == ' ' && !inQuote) {
      parts.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  parts.push_back(cur);
  return parts;
}

std::vector<std::string> splitSpacesMax(std::string_view s, size_t maxParts) {
  std::vector<std::string> parts;
  if (s.empty()) return parts;
  size_t start = 0;
  // One slot is kept for the rest. The sum stands on the left because maxParts - 1 would wrap for
  // 0. "a b c d" with 3 gives "a", "b", "c d"; both 0 and 1 give the whole text as one part.
  while (parts.size() + 1 < maxParts) {
    size_t sp = s.find(' ', start);
    if (sp == std::string_view::npos) break;
    parts.emplace_back(s.substr(start, sp - start));
    start = sp + 1;
  }
  parts.emplace_back(s.substr(start));
  return parts;
}

std::string lowered(std::string_view s) {
  std::string r(s);
  // Only A-Z change, whatever the locale, so the bytes of multi-byte characters pass through
  // untouched.
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

std::string uppered(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

size_t findNoCase(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return 0;
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    // The casts matter: std::tolower is undefined for the negative values a plain char can hold.
    while (k < needle.size() && std::tolower(static_cast<unsigned char>(hay[i + k])) ==
                                    std::tolower(static_cast<unsigned char>(needle[k])))
      ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool containsNoCase(std::string_view hay, std::string_view needle) {
  return findNoCase(hay, needle) != std::string_view::npos;
}

bool startsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

bool endsWith(std::string_view s, std::string_view p) {
  // The size test has to come first, since the subtraction would wrap for a suffix longer than s.
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool readInt64(std::string_view s, int64_t& out) {
  out = 0;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  uint64_t v = 0;
  // The negative side reaches one further, so that the magnitude of INT64_MIN still fits.
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    uint64_t d = uint64_t(s[i] - '0');
    // Tests v * 10 + d <= limit without computing the product, which could wrap. With v =
    // 922337203685477580 and d = 8, a positive number is refused (the bound is ...579), while a
    // negative one passes (the bound is ...580).
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // Negating in unsigned arithmetic avoids the signed overflow that -INT64_MIN would cause. out is
  // written only here, so each failure above leaves it 0.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

int64_t int64OrZero(std::string_view s) {
  int64_t v = 0;
  // A failed read and a real 0 look the same here; callers that must tell them apart need
  // readInt64.
  return readInt64(s, v) ? v : 0;
}

bool readInt32(std::string_view s, int& out) {
  int64_t v = 0;
  out = 0;
  if (!readInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

bool wildMatch(std::string_view p, std::string_view t, bool noCase) {
  // Iterative match with one backtrack point per star.
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  auto eq = [noCase](char a, char b) {
    if (!noCase) return a == b;
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      // Remembers the latest star and lets it match nothing at first. Earlier stars need no retry,
      // because the latest one can absorb whatever they could.
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && eq(p[pi], t[ti])) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the star takes one more character and the pattern restarts behind it. For
      // "a*c" on "abbc", mark moves from 1 to 3, where "c" matches.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Text used up: only stars may remain in the pattern, as they can match nothing.
  return pi == p.size();
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Skips the inserted text, so replacing "a" by "aa" ends instead of finding its own output
    // again.
    pos += to.size();
  }
}

std::string xmlEscape(std::string_view s, bool full) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // One pass over the input means the "&" of an inserted entity is not escaped a second time.
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (full && c == '>')
      out += "&gt;";
    else if (full && c == '"')
      out += "&quot;";
    else
      out.push_back(c);
  }
  return out;
}

// Walks format and text side by side and stops at the first thing that does not fit, returning the
// conversions made so far; a caller compares that with the number it needs. ints must have room
// for each %d in the format and may be null only if there is none, whereas words and fraction may
// be null and are then just counted.
int scanText(std::string_view text, const char* format, int* ints, std::string* words,
             double* fraction) {
  size_t i = 0;
  int count = 0, ni = 0, nw = 0;
  const char* f = format;
  while (*f) {
    if (*f == ' ') {
      while (i < text.size() && isBlank(text[i])) ++i;
      ++f;
      continue;
    }
    if (*f != '%') {
      if (i >= text.size() || text[i] != *f) return count;
      ++i;
      ++f;
      continue;
    }
    ++f;
    size_t width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + size_t(*f++ - '0');
    char kind = *f ? *f++ : 0;
    if (kind == 'd') {
      while (i < text.size() && isBlank(text[i])) ++i;
      // The width counts from after the skipped blanks and includes a sign. This lets "%4d%2d" cut
      // "202401" into 2024 and 1 without a separator.
      size_t end = width ? std::min(text.size(), i + width) : text.size();
      size_t j = i;
      bool neg = false;
      if (j < end && (text[j] == '-' || text[j] == '+')) neg = text[j++] == '-';
      if (j >= end || text[j] < '0' || text[j] > '9') return count;
      int64_t v = 0;
      for (; j < end && text[j] >= '0' && text[j] <= '9'; ++j) {
        v = v * 10 + (text[j] - '0');
        // Checked after each digit, so v is at most INT32_MAX before the next step and the int64
        // product cannot overflow.
        if (v > INT32_MAX) return count;
      }
      ints[ni++] = static_cast<int>(neg ? -v : v);
      i = j;
      ++count;
    } else if (kind == 's') {
      while (i < text.size() && isBlank(text[i])) ++i;
      size_t end = width ? std::min(text.size(), i + width) : text.size();
      size_t j = i;
      while (j < end && !isBlank(text[j])) ++j;
      if (j == i) return count;
      if (words) words[nw] = std::string(text.substr(i, j - i));
      ++nw;
      i = j;
      ++count;
    } else if (kind == 'f') {
      while (i < text.size() && isBlank(text[i])) ++i;
      size_t j = i;
      double v = 0;
      bool digits = false;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i < 18) {
        v = v * 10 + (text[j++] - '0');
        digits = true;
      }
      if (j < text.size() && text[j] == '.') {
        ++j;
        double scale = 0.1;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
          v += (text[j++] - '0') * scale;
          scale /= 10;
          digits = true;
        }
      }
      // Digits on either side of the point are enough: "5." and ".5" are read, a lone "." is not.
      if (!digits) return count;
      if (fraction) *fraction = v;
      i = j;
      ++count;
    } else {
      return count;
    }
  }
  return count;
}

int classifyReplyLine(std::string_view line, bool firstLine, int firstCode, int& code) {
  code = 0;
  // A status line needs at least one character after the code and its separator; a shorter later
  // line passes as reply text.
  if (line.size() <= 4) return firstLine ? -1 : 3;
  bool status = line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9' &&
                line[2] >= '0' && line[2] <= '9' && (line[3] == ' ' || line[3] == '-');
  if (!status) return firstLine ? -2 : 3;
  int c = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  // Inside a multi-line reply a line such as "226-more" is still text; only a code followed by a
  // space can end the reply.
  if (!firstLine && line[3] == '-') return 3;
  code = c;
  if (firstLine) return line[3] == ' ' ? 1 : 2;
  // The reply must close with the code it opened with. On -3 the differing code is still handed
  // out in code.
  return c == firstCode ? 1 : -3;
}

bool parsePasvReply(std::string_view reply, int nums[6], int& failKind) {
  failKind = 0;
  size_t start;
  // Three ways to find the numbers, tried in order: behind a bracket, behind "MODE ", or at the
  // first digit after "227 ".
  size_t paren = reply.find('(');
  if (paren != std::string_view::npos) {
    start = paren + 1;
  } else {
    size_t mode = reply.find("MODE ");
    if (mode != std::string_view::npos) {
      start = mode + 5;
    } else {
      if (!startsWith(reply, "227 ")) {
        failKind = 3;
        return false;
      }
      start = 4;
      while (start < reply.size() && (reply[start] < '0' || reply[start] > '9')) ++start;
    }
  }
  if (scanText(reply.substr(start), "%d,%d,%d,%d,%d,%d", nums) < 6) {
    failKind = 4;
    return false;
  }
  for (int k = 0; k < 6; ++k) {
    if (nums[k] < 0 || nums[k] > 255) {
      failKind = 5;
      return false;
    }
  }
  // The last two numbers are the high and low byte of the port: 19,137 gives 19 * 256 + 137 =
  // 5001. Both 0 would mean port 0, which cannot be connected to.
  if (nums[4] * 256 + nums[5] == 0) {
    failKind = 5;
    return false;
  }
  return true;
}

bool parseEpsvReply(std::string_view reply, int& port, int& failKind) {
  port = 0;
  failKind = 0;
  size_t open = reply.find('(');
  if (open == std::string_view::npos) {
    failKind = 1;
    return false;
  }
  size_t close = reply.find(')', open);
  // At least four characters must lie between the brackets, which also makes the index reads in[0]
  // to in[2] below valid.
  if (close == std::string_view::npos || close <= open + 4) {
    failKind = 2;
    return false;
  }
  std::string_view in = reply.substr(open + 1, close - open - 1);
  char delim = in[0];
  // RFC 2428 3: <d><d><d><port><d>, all four delimiters equal.
  if (in.size() < 5 || in[1] != delim || in[2] != delim) {
    failKind = 3;
    return false;
  }
  std::string_view rest = in.substr(3);
  size_t end = rest.find(delim);
  if (end == std::string_view::npos) {
    failKind = 3;
    return false;
  }
  std::string_view digits = rest.substr(0, end);
  if (digits.empty() || !allDigits(digits) || digits.size() > 5) {
    failKind = 4;
    return false;
  }
  int p = 0;
  readInt32(digits, p);
  // The port must be followed by exactly one delimiter and nothing else. For "(|||6446|)" rest is
  // "6446|", end is 4, and 4 + 1 equals its size.
  if (p < 1 || p > 65535 || end + 1 != rest.size()) {
    failKind = 5;
    return false;
  }
  port = p;
  return true;
}

bool parsePwdReply(std::string_view reply, std::string& dir) {
  dir.clear();
  size_t q = reply.find('"');
  if (q == std::string_view::npos) return false;
  size_t i = q + 1;
  std::string out;
  while (i < reply.size()) {
    if (reply[i] == '"') {
      // A doubled quote is part of the name, a single one ends it: "/a""b" in quotes yields /a"b.
      if (i + 1 < reply.size() && reply[i + 1] == '"') {
        out.push_back('"');
        i += 2;
        continue;
      }
      // dir is set only once the closing quote is found, so an unfinished reply leaves it empty.
      dir = out;
      return true;
    }
    out.push_back(reply[i++]);
  }
  return false;
}

bool parseMdtmStamp(std::string_view text, int parts[6]) {
  // The widths do the splitting: "20240131235958" gives 2024, 1, 31, 23, 59, 58. The ranges of
  // month, day and time are not checked here.
  return scanText(text, "%4d%2d%2d%2d%2d%2d", parts) == 6;
}

namespace {

// The decimal digits right after the last "(" before `at`.
bool digitsAfterLastParen(std::string_view reply, size_t at, int64_t& size) {
  size_t open = reply.rfind('(', at);
  if (open == std::string_view::npos) return false;
  std::string_view d = reply.substr(open + 1);
  size_t n = 0;
  while (n < d.size() && d[n] >= '0' && d[n] <= '9') ++n;
  int64_t v = 0;
  if (n && !readInt64(d.substr(0, n), v)) return false;
  size = v;
  return true;
}

}  // namespace

// Tries the known wordings in a fixed order and takes the first that fits. out should come in
// fresh, since an ignoreSize already set ends the search and found is not reset.
void parseRetrSize(std::string_view reply, RetrSizeInfo& out) {
  size_t at;
  if (containsNoCase(reply, "Opening data connection for") &&
      reply.find(';') != std::string_view::npos) {
    // 27 is the length of the phrase searched for. The word after it is the file name, and a ";"
    // in it makes the size count as unusable.
    size_t p = findNoCase(reply, "Opening data connection for") + 27;
    while (p < reply.size() && isBlank(reply[p])) ++p;
    size_t e = p;
    while (e < reply.size() && reply[e] != ' ') ++e;
    if (reply.substr(p, e - p).find(';') != std::string_view::npos) out.ignoreSize = true;
  }
  if (reply.find("_ bytes") != std::string_view::npos ||
      reply.find("( 0 : ") != std::string_view::npos)
    out.ignoreSize = true;
  if (out.ignoreSize) return;
  int64_t size = 0;
  if ((at = reply.find("Bytes)")) != std::string_view::npos) {
    if (digitsAfterLastParen(reply, at, size)) out.found = true, out.form = 1;
  } else if ((at = reply.find("bytes)")) != std::string_view::npos) {
    if (digitsAfterLastParen(reply, at, size)) out.found = true, out.form = 2;
  } else if (reply.find("kbytes to") != std::string_view::npos) {
    size_t k = reply.find("kbytes");
    size_t e = k;
    while (e > 0 && reply[e - 1] == ' ') --e;
    size_t b = e;
    while (b > 0 && reply[b - 1] != ' ') --b;
    double v = 0;
    // The bound keeps v * 1000 at or below 9.0e18, inside int64: "1.5 kbytes to" gives 1500.
    if (scanText(reply.substr(b, e - b), "%f", nullptr, nullptr, &v) == 1 && v < 9.0e15) {
      size = static_cast<int64_t>(v * 1000.0);
      out.found = true;
      out.form = 3;
    }
    // The value is rounded to kbytes, so found and ignoreSize can both be set here and a caller
    // has to look at both.
    out.ignoreSize = true;
  } else if (!reply.empty() && reply.back() == ')') {
    size_t open = reply.rfind('(');
    if (open != std::string_view::npos) {
      std::string_view in = reply.substr(open + 1);
      // A bracket with a point or a comma is not taken for a plain byte count.
      if (in.find('.') == std::string_view::npos && in.find(',') == std::string_view::npos) {
        size_t n = 0;
        while (n < in.size() && in[n] >= '0' && in[n] <= '9') ++n;
        int64_t v = 0;
        if (!n || readInt64(in.substr(0, n), v)) {
          size = v;
          out.found = true;
          out.form = 4;
        }
      }
    }
  }
  if (out.found) {
    out.size = size;
    if (size == 0) out.knownZero = true;
  }
}

bool otpResponse(const std::string& alg, int count, const std::string& seed,
                 const std::string& passPhrase, std::string& out) {
  out.clear();
  if (count < 0 || count > 100000) return false;
  // RFC 2289 wants the seed in lower case, while the pass phrase is used exactly as typed.
  std::string first = lowered(seed) + passPhrase;
  uint8_t key[8];
  // Hashes n bytes and folds the digest into the 8 bytes of key. Names other than "md4" and "sha1"
  // select MD5.
  auto round = [&](const void* p, size_t n) {
    if (alg == "md4") {
      _vnMd4 h;
      h.update(p, n);
      h.finalFold(key);
    } else if (alg == "sha1") {
      _vnSha1 h;
      h.update(p, n);
      h.finalFold(key);
    } else {
      _vnMd5 h;
      h.update(p, n);
      h.finalFold(key);
    }
  };
  // This first round comes on top of the count below, so a count of 0 still hashes once.
  round(first.data(), first.size());
  // Holds the pass phrase in clear, so it is wiped as soon as it has been hashed.
  secureZero(first.data(), first.size());
  for (int i = 0; i < count; ++i) {
    uint8_t copy[8];
    std::memcpy(copy, key, 8);
    round(copy, 8);
  }
  static const char* hex = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) {
    out.push_back(hex[key[i] >> 4]);
    out.push_back(hex[key[i] & 15]);
    if (i % 2 == 1) out.push_back(' ');
  }
  secureZero(key, 8);
  return true;
}

std::vector<std::string> splitPlanLine(std::string_view line) {
  std::vector<std::string> f;
  std::string cur;
  for (size_t i = 0; i < line.size(); ++i) {
    // Only the pair "\," is an escape; a backslash before anything else stays as it is. The line
    // "a\,b,c" gives "a,b" and "c".
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == ',') {
      cur.push_back(',');
      ++i;
    } else if (line[i] == ',') {
      f.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(line[i]);
    }
  }
  // The last field has no comma behind it, so it is added here; an empty line gives one empty
  // field.
  f.push_back(cur);
  return f;
}

bool hasLineBreakOrNul(std::string_view s) {
  // CR and LF would end an FTP command early and let the rest be read as a new command. The loop
  // goes by length, so it also sees a NUL inside the text.
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

}  // namespace varnok::ftp
