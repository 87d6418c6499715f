/*
 * Rewrites a stored HTML text and reads link domains from it with plain string searches; no HTML
 * tree is built. Each rewrite assembles a new string and swaps it in at the end. Collecting
 * domains works on a lower-cased copy instead, so the stored text stays unchanged. Both paths
 * share one decoder for percent codes and numeric references.
 */
#include "email/vn_html.h"

#include <strings.h>

#include <cstring>

namespace varnok {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower case of ASCII letters and of the Latin-1 capitals 0xC0 to 0xDF.
char lowerLatin1(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'A' && u <= 'Z') return static_cast<char>(u + 32);
  if (u >= 0xC0 && u <= 0xDF) return static_cast<char>(u + 32);
  return c;
}

size_t findNoCase(const std::string& s, const char* pat, size_t from) {
  size_t n = strlen(pat);
  for (size_t i = from; i + n <= s.size(); ++i)
    if (strncasecmp(s.data() + i, pat, n) == 0) return i;
  return std::string::npos;
}

// The domain of one link found at `at` (the start of the scheme) of a lower-cased text.
std::string linkDomain(const std::string& t, size_t at, size_t schemeLen) {
  size_t start = at + schemeLen;
  std::string d;
  if (at > 0 && t[at - 1] == '"') {
    size_t end = t.find_first_of("\">", start);
    d = t.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t atSign = d.find('@');
    if (atSign != std::string::npos) d = d.substr(atSign + 1);
    size_t cut = d.find_first_of("/+?&%)\\");
    if (cut != std::string::npos) d.resize(cut);
  } else {
    static const char kStops[] = "\"><) \t\n\r,;/'+]";
    size_t end = t.find_first_of(kStops, start);
    d = t.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  _vnHtml::decodeUrlChars(d);
  return d;
}

}  // namespace

void _vnHtml::decodeUrlChars(std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    char c = text[i];
    // A first digit below 8 keeps the code in ASCII: %3D gives =, while %C3 is copied as it
    // stands. The output is not scanned again, so %2541 ends as %41.
    if (c == '%' && i + 2 < n && static_cast<unsigned char>(text[i + 1]) < '8') {
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '&' && i + 1 < n && text[i + 1] == '#') {
      size_t j = i + 2;
      unsigned value = 0;
      while (j < n && text[j] >= '0' && text[j] <= '9') value = value * 10 + (text[j++] - '0');
      if (j == i + 2) {
        // "&#" without a digit stays as it is.
        out.append("&#");
        i += 2;
        continue;
      }
      out.push_back(static_cast<char>(value & 0xFF));
      if (j >= n) break;
      i = j + 1;  // the character after the digits (normally ";") is dropped
      continue;
    }
    if (c == '&') {
      out.push_back(c);
      if (i + 1 >= n) break;
      out.push_back(text[i + 1]);
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  text.swap(out);
}

void _vnHtml::removeDeclarations() {
  std::string out;
  out.reserve(m_html.size());
  size_t pos = 0;
  while (true) {
    size_t open = m_html.find("<!", pos);
    if (open == std::string::npos) {
      out.append(m_html, pos, std::string::npos);
      break;
    }
    out.append(m_html, pos, open - pos);
    size_t close = m_html.find('>', open + 2);
    if (close == std::string::npos) break;
    pos = close + 1;
  }
  m_html.swap(out);
}

void _vnHtml::decodeAnchorTags() {
  // Must come first: the > of a section placed inside a tag would otherwise be taken for the end
  // of that tag.
  removeDeclarations();
  std::string out;
  out.reserve(m_html.size());
  size_t pos = 0;
  while (true) {
    size_t a = findNoCase(m_html, "<a ", pos);
    if (a == std::string::npos) {
      out.append(m_html, pos, std::string::npos);
      break;
    }
    out.append(m_html, pos, a + 3 - pos);
    size_t close = m_html.find('>', a + 3);
    if (close == std::string::npos) {
      out.append(m_html, a + 3, std::string::npos);
      break;
    }
    // The end of the tag was found before decoding, so a > that decoding produces does not shorten
    // the tag.
    std::string tag = m_html.substr(a + 3, close + 1 - (a + 3));
    decodeUrlChars(tag);
    out.append(tag);
    pos = close + 1;
  }
  m_html.swap(out);
}

void _vnHtml::collectLinkDomains(std::vector<std::string>& out) const {
  std::string t = m_html;
  for (char& c : t) c = lowerLatin1(c);
  size_t resume = 0;
  // The http scheme cannot match inside the https one, where an s stands before the colon, so no
  // link is listed under both.
  for (const char* scheme : {"http://", "https://"}) {
    size_t len = strlen(scheme);
    size_t pos = resume;
    size_t lastFound = resume;
    while ((pos = t.find(scheme, pos)) != std::string::npos) {
      std::string d = linkDomain(t, pos, len);
      // A name without a dot, such as localhost, is left out; a domain linked twice is listed
      // twice.
      if (!d.empty() && d.find('.') != std::string::npos) out.push_back(scheme + d);
      // Moves past the scheme only, so a link carried in another link's query is found too.
      pos += len;
      lastFound = pos;
    }
    resume = lastFound;
  }
}

}  // namespace varnok
