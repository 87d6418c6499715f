/*
 * Finds the charset name a page declares, converts pages between charsets, and turns numeric
 * character references into characters. findDeclaration reports a position and length instead of a
 * string, so one caller can copy the name and the other can overwrite it in place. Conversion goes
 * through UTF-8 and looks for the declaration twice, in the source bytes and again in the UTF-8
 * text. The functions keep no state between calls.
 */
#include "text/html_charset.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"
#include "text/encoding_convert.h"
#include "text/vn_charset.h"

namespace varnok {

namespace {

// Only ASCII letters change and the length stays the same, so an offset found in the copy is valid
// in the original text.
std::string lowerCopy(const char* s, size_t n) {
  std::string t(s, n);
  for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}

// The value of an attribute inside one tag (quotes removed), or empty.
std::string attributeValue(const std::string& tag, const std::string& lowerTag, const char* name) {
  size_t at = 0;
  const size_t len = std::strlen(name);
  while ((at = lowerTag.find(name, at)) != std::string::npos) {
    size_t p = at + len;
    // The name must start a word, so "accept-charset" does not count as "charset". std::strchr
    // also matches the terminating null, which makes a null byte in the page count as a delimiter
    // here.
    bool wordStart = at == 0 || std::strchr(" \t\r\n\"'/<", lowerTag[at - 1]);
    while (p < tag.size() && std::strchr(" \t\r\n", tag[p])) ++p;
    if (!wordStart || p >= tag.size() || tag[p] != '=') {
      at += len;
      continue;
    }
    ++p;
    while (p < tag.size() && std::strchr(" \t\r\n", tag[p])) ++p;
    // With an opening quote the value runs to the matching quote, or to the end of the tag if
    // there is none; without one it ends at white space, '>', '/' or ';'.
    char quote = p < tag.size() && (tag[p] == '"' || tag[p] == '\'') ? tag[p++] : 0;
    size_t end = p;
    while (end < tag.size() && (quote ? tag[end] != quote : !std::strchr(" \t\r\n>/;", tag[end])))
      ++end;
    // The first name followed by '=' settles the result, even when its value is empty.
    return tag.substr(p, end - p);
  }
  return {};
}

// Position and length of the declared charset name within the page; false
// when the page declares none.
bool findDeclaration(const std::string& page, size_t& pos, size_t& len) {
  const std::string lower = lowerCopy(page.data(), page.size());
  std::string fromContent;
  size_t contentPos = 0, contentLen = 0;
  for (size_t at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 5)) {
    size_t end = lower.find('>', at);
    // A tag that is never closed ends the scan, but a name remembered from an earlier tag still
    // counts.
    if (end == std::string::npos) break;
    const std::string tag = page.substr(at, end - at);
    const std::string ltag = lower.substr(at, end - at);
    std::string cs = attributeValue(tag, ltag, "charset");
    if (!cs.empty()) {
      // The search starts at the first "charset" in the tag, so equal text before it is not taken.
      // In <meta charset="UTF-8"> the name starts 15 characters after the '<'.
      pos = at + ltag.find(lowerCopy(cs.data(), cs.size()), ltag.find("charset"));
      len = cs.size();
      return true;
    }
    // The first such tag is only remembered and the scan goes on, because a charset attribute in a
    // later tag takes precedence.
    if (contentLen == 0 && ltag.find("http-equiv") != std::string::npos &&
        ltag.find("content-type") != std::string::npos) {
      size_t c = ltag.find("charset=");
      if (c != std::string::npos) {
        // For content="text/html;charset=utf-8" s stands on the 'u' and e stops at the closing
        // quote, giving a length of 5.
        size_t s = c + 8, e = s;
        while (e < ltag.size() && !std::strchr(" \t\r\n\"';>", ltag[e])) ++e;
        if (e > s) {
          contentPos = at + s;
          contentLen = e - s;
        }
      }
    }
  }
  if (contentLen) {
    pos = contentPos;
    len = contentLen;
    return true;
  }
  size_t decl = lower.find("<?xml");
  if (decl == std::string::npos) return false;
  size_t end = lower.find("?>", decl);
  if (end == std::string::npos) return false;
  const std::string tag = page.substr(decl, end - decl);
  const std::string ltag = lower.substr(decl, end - decl);
  std::string cs = attributeValue(tag, ltag, "encoding");
  if (cs.empty()) return false;
  pos = decl + ltag.find(lowerCopy(cs.data(), cs.size()), ltag.find("encoding"));
  len = cs.size();
  return true;
}

}  // namespace

void htmlDeclaredCharset(const StringBuffer& html, StringBuffer& out) {
  out.clear();
  std::string page(html.getString(), html.length());
  size_t pos = 0, len = 0;
  // The name is copied in the page's own spelling, not in lower case.
  if (findDeclaration(page, pos, len)) out.appendN(page.data() + pos, static_cast<uint32_t>(len));
}

bool convertHtmlPage(DataBuffer& page, const char* toCharset, const char* defaultFrom,
                     StringBuffer& usedCharset, LogBase& log) {
  _vnCharset to;
  // The target is checked before anything is changed, so a failure here leaves page and
  // usedCharset as they were.
  if (!toCharset || !to.setByName(toCharset) || to.getCodePage() <= 0) {
    log.logError("ToCharset is not valid.");
    return false;
  }
  std::string text(reinterpret_cast<const char*>(page.getData()), page.getSize());
  size_t pos = 0, len = 0;
  bool declared = findDeclaration(text, pos, len);
  _vnCharset from;
  // defaultFrom is used only when the page declares nothing. A declared name that is not
  // recognised goes straight to utf-8.
  std::string fromName = declared ? text.substr(pos, len) : (defaultFrom ? defaultFrom : "");
  if (!from.setByName(fromName.c_str()) || from.getCodePage() <= 0) {
    log.logInfo("Assuming the from charset is utf-8");
    fromName = "utf-8";
    from.setByName("utf-8");
  }
  usedCharset.setString(fromName.c_str());
  // Through UTF-8, so that the declaration can be rewritten as text.
  EncodingConvert conv;
  DataBuffer utf8;
  bool ok = true;
  if (from.getCodePage() == kCodePageUtf8)
    utf8.append(text.data(), static_cast<uint32_t>(text.size()));
  else
    ok = conv.EncConvert(from.getCodePage(), kCodePageUtf8, page.getData(), page.getSize(), utf8,
                         log);
  std::string u(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
  // The position is looked up again because conversion can change the byte length of the text
  // before it. A page without a declaration does not gain one.
  if (findDeclaration(u, pos, len)) u.replace(pos, len, toCharset);
  DataBuffer result;
  // In the other branch the call stands before "&& ok", so the second conversion runs even when
  // the first one failed.
  if (to.getCodePage() == kCodePageUtf8)
    result.append(u.data(), static_cast<uint32_t>(u.size()));
  else
    ok = conv.EncConvert(kCodePageUtf8, to.getCodePage(),
                         reinterpret_cast<const unsigned char*>(u.data()),
                         static_cast<uint32_t>(u.size()), result, log) &&
         ok;
  // The page is replaced even when a conversion failed; the false result is then the only sign of
  // it.
  page.takeData(result);
  return ok;
}

bool decodeNumericCharRefs(const StringBuffer& utf8, DataBuffer& out, int codePage, LogBase& log) {
  out.clear();
  const char* s = utf8.getString();
  const uint32_t n = utf8.length();
  DataBuffer text;  // UTF-8 with the references replaced
  // First byte not yet copied to text; everything between two references is appended in one go.
  uint32_t start = 0;
  for (uint32_t i = 0; i + 2 < n; ++i) {
    if (s[i] != '&' || s[i + 1] != '#') continue;
    bool hex = s[i + 2] == 'x' || s[i + 2] == 'X';
    uint32_t d = i + (hex ? 3 : 2), e = d;
    uint32_t v = 0;
    // Up to six digits are read, one more than allowed, so that longer references can be told
    // apart. Six hex digits stay below 2^24, so v cannot overflow.
    while (e < n && e - d <= 5) {
      char c = s[e];
      int digit = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
      if (digit < 0) break;
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      ++e;
    }
    // On a mismatch start does not move, so the characters are copied later as ordinary text.
    if (e == d || e - d > 5 || e >= n || s[e] != ';' || v > 0xFFFF) continue;
    text.append(s + start, i - start);
    unsigned char b[3];
    if (v < 0x80) {
      text.appendChar(static_cast<unsigned char>(v));
    } else if (v < 0x800) {
      // "&#233;" gives v = 0xE9, written as the bytes 0xC3 0xA9.
      b[0] = static_cast<unsigned char>(0xC0 | (v >> 6));
      b[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
      text.append(b, 2);
    } else {
      // Surrogates have no UTF-8 form, so each half becomes U+FFFD, even when two references
      // together make a pair.
      if (v >= 0xD800 && v <= 0xDFFF) v = 0xFFFD;
      b[0] = static_cast<unsigned char>(0xE0 | (v >> 12));
      b[1] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
      text.append(b, 3);
    }
    start = e + 1;
    // i stands on the ';' and the loop's increment steps past it.
    i = e;
  }
  text.append(s + start, n - start);
  if (codePage == kCodePageUtf8) return out.appendDb(text);
  EncodingConvert conv;
  return conv.EncConvert(kCodePageUtf8, codePage, text.getData(), text.getSize(), out, log);
}

}  // namespace varnok
