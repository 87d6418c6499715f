/*
 * Searches, trims, splits and rewrites byte strings, with case folding limited to ASCII letters so
 * bytes from 0x80 up compare exactly. findNoCase() carries the case-blind work: hasNoCase() and
 * replaceAllNoCase() are built on it. The replace functions share one scheme: copy the text
 * between matches into a new string, swap it in at the end and return the count, so inserted text
 * is not searched again.
 */
#include "web/web_text.h"

#include <cctype>
#include <cstring>

namespace varnok::webtext {

namespace {

inline char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Bytes from 0xC0 up count as letters except 0xD7 and 0xF7, the Latin-1 multiplication and
// division signs.
bool isWordByte(unsigned char c) {
  return std::isalnum(c) || c == '_' || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

}  // namespace

bool startsNoCase(const std::string& s, const char* p) {
  size_t n = std::strlen(p);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (fold(s[i]) != fold(p[i])) return false;
  return true;
}

bool endsNoCase(const std::string& s, const char* p) {
  size_t n = std::strlen(p);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (fold(s[s.size() - n + i]) != fold(p[i])) return false;
  return true;
}

size_t findNoCase(const std::string& s, const char* p, size_t from) {
  size_t n = std::strlen(p);
  // An empty pattern matches at `from` itself as long as that lies within the text or at its end.
  // Past this line n is at least 1, so p[0] is a real character.
  if (n == 0) return from <= s.size() ? from : std::string::npos;
  if (s.size() < n) return std::string::npos;
  char first = fold(p[0]);
  char firstUp = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
  for (size_t i = from; i + n <= s.size(); ++i) {
    char c = s[i];
    if (c != first && c != firstUp) {
      // Skip ahead to the next byte that could start a match.
      const char* a = static_cast<const char*>(std::memchr(s.data() + i, first, s.size() - i));
      // A first character without a second case, such as a digit, needs just the one memchr.
      const char* b =
          first == firstUp
              ? nullptr
              : static_cast<const char*>(std::memchr(s.data() + i, firstUp, s.size() - i));
      const char* next = a && b ? (a < b ? a : b) : (a ? a : b);
      if (!next) return std::string::npos;
      i = static_cast<size_t>(next - s.data());
      // The jump bypasses the loop's own bound test, so it is repeated here; without it the
      // comparison below could read past the end.
      if (i + n > s.size()) return std::string::npos;
    }
    // Starts at 1 because s[i] is already known to match the first character.
    size_t k = 1;
    while (k < n && fold(s[i + k]) == fold(p[k])) ++k;
    if (k == n) return i;
  }
  return std::string::npos;
}

bool hasNoCase(const std::string& s, const char* p) {
  return findNoCase(s, p, 0) != std::string::npos;
}

std::string lower(std::string s) {
  for (char& c : s) c = fold(c);
  return s;
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

void cutAt(std::string& s, char c) {
  size_t p = s.find(c);
  if (p != std::string::npos) s.erase(p);
}

size_t replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty() || s.find(from) == std::string::npos) return 0;
  std::string out;
  out.reserve(s.size());
  size_t n = 0, pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size(), ++n) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos, std::string::npos);
  s.swap(out);
  return n;
}

size_t replaceAllNoCase(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return 0;
  size_t hit = findNoCase(s, from.c_str(), 0);
  if (hit == std::string::npos) return 0;
  std::string out;
  out.reserve(s.size());
  size_t n = 0, pos = 0;
  for (; hit != std::string::npos; hit = findNoCase(s, from.c_str(), pos), ++n) {
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s.swap(out);
  return n;
}

size_t replaceAllWholeWord(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return 0;
  std::string out;
  size_t n = 0, pos = 0, scan = 0;
  for (size_t hit; (hit = s.find(from, scan)) != std::string::npos;) {
    bool before = hit > 0 && isWordByte(static_cast<unsigned char>(s[hit - 1]));
    size_t end = hit + from.size();
    bool after = end < s.size() && isWordByte(static_cast<unsigned char>(s[end]));
    if (before || after) {
      // A rejected match moves the scan by one byte but leaves pos alone, so the passed-over text
      // is still copied later. Replacing "cat" in "concat cat" rejects the hit at 3, resumes at 4
      // and accepts the hit at 7, copying bytes 0 to 6 unchanged.
      scan = hit + 1;
      continue;
    }
    out.append(s, pos, hit - pos);
    out += to;
    pos = scan = end;
    ++n;
  }
  if (!n) return 0;
  out.append(s, pos, std::string::npos);
  s.swap(out);
  return n;
}

std::vector<std::string> splitCommaList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string w =
        trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!w.empty()) out.push_back(w);
    // Tested after the item is stored, so the text behind the last comma is kept too: "a, ,b"
    // gives "a" and "b".
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace varnok::webtext
