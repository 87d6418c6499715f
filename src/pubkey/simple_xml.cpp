#include "pubkey/simple_xml.h"

#include <cstdint>
#include <cstring>

#include "text/codec_loops.h"
#include "text/unicode_primitives.h"

namespace varnok {

void appendUtf8Codepoint(std::string& out, uint32_t cp) {
  unsigned char buf[6];
  uint32_t n = 0;
  if (encodeUtf8Char(cp, buf, n)) out.append(reinterpret_cast<const char*>(buf), n);
}

namespace {

// A reader for the restricted XML of this form: elements, attributes, text
// and the predefined and numeric character entities.
struct XmlReader {
  const char* p;
  int depth = 0;

  void skipSpace() {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  }
  void skipProlog() {
    while (true) {
      skipSpace();
      if (std::strncmp(p, "<?", 2) == 0) {
        const char* e = std::strstr(p, "?>");
        if (!e) return;
        p = e + 2;
      } else if (std::strncmp(p, "<!--", 4) == 0) {
        const char* e = std::strstr(p, "-->");
        if (!e) return;
        p = e + 3;
      } else {
        return;
      }
    }
  }
  static bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
  }
  bool name(std::string& out) {
    const char* s = p;
    while (nameChar(*p)) ++p;
    out.assign(s, p);
    return !out.empty();
  }
  bool text(std::string& out, char stop) {
    while (*p && *p != stop) {
      if (*p != '&') {
        out += *p++;
        continue;
      }
      const char* semi = std::strchr(p, ';');
      if (!semi || semi - p > 10) return false;
      std::string ent(p + 1, semi);
      p = semi + 1;
      if (ent == "amp") out += '&';
      else if (ent == "lt") out += '<';
      else if (ent == "gt") out += '>';
      else if (ent == "quot") out += '"';
      else if (ent == "apos") out += '\'';
      else if (ent.size() > 1 && ent[0] == '#') {
        bool hex = ent[1] == 'x';
        uint32_t cp = 0;
        size_t start = hex ? 2 : 1;
        if (start >= ent.size()) return false;
        for (size_t k = start; k < ent.size(); ++k) {
          int d = hex ? hexDigitValue(static_cast<unsigned char>(ent[k])) : (ent[k] >= '0' && ent[k] <= '9' ? ent[k] - '0' : -1);
          if (d < 0 || cp > 0x10FFFF) return false;
          cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        if (cp == 0 || cp > 0x10FFFF) return false;
        appendUtf8Codepoint(out, cp);
      } else {
        return false;
      }
    }
    return true;
  }
  bool element(XmlElem& e) {
    if (++depth > 80) return false;
    skipProlog();
    if (*p != '<') return false;
    ++p;
    if (!name(e.name)) return false;
    while (true) {
      skipSpace();
      if (*p == '/' && p[1] == '>') {
        p += 2;
        --depth;
        return true;
      }
      if (*p == '>') {
        ++p;
        break;
      }
      std::pair<std::string, std::string> a;
      if (!name(a.first)) return false;
      skipSpace();
      if (*p++ != '=') return false;
      skipSpace();
      char q = *p++;
      if (q != '"' && q != '\'') return false;
      if (!text(a.second, q) || *p++ != q) return false;
      e.attrs.push_back(std::move(a));
    }
    while (true) {
      if (!text(e.text, '<')) return false;
      if (*p != '<') return false;
      if (p[1] == '/') {
        p += 2;
        std::string endName;
        if (!name(endName) || endName != e.name) return false;
        skipSpace();
        if (*p++ != '>') return false;
        --depth;
        return true;
      }
      if (std::strncmp(p, "<!--", 4) == 0) {
        const char* c = std::strstr(p, "-->");
        if (!c) return false;
        p = c + 3;
        continue;
      }
      XmlElem kid;
      if (!element(kid)) return false;
      e.kids.push_back(std::move(kid));
    }
  }
};

}  // namespace

const std::string* XmlElem::attr(const char* n) const {
  for (const auto& a : attrs)
    if (a.first == n) return &a.second;
  return nullptr;
}

std::string XmlElem::localName() const {
  size_t c = name.find(':');
  return c == std::string::npos ? name : name.substr(c + 1);
}

bool XmlElem::tagMatches(const char* pattern) const {
  if (std::strncmp(pattern, "*:", 2) == 0) return localName() == pattern + 2;
  return name == pattern;
}

const XmlElem* XmlElem::findDescendant(const char* pattern) const {
  for (const XmlElem& k : kids) {
    if (k.tagMatches(pattern)) return &k;
    if (const XmlElem* d = k.findDescendant(pattern)) return d;
  }
  return nullptr;
}

const XmlElem* XmlElem::findChild(const char* pattern) const {
  for (const XmlElem& k : kids)
    if (k.tagMatches(pattern)) return &k;
  return nullptr;
}

bool parseSimpleXml(const char* text, XmlElem& root) {
  if (!text) return false;
  XmlReader r{text};
  return r.element(root);
}

}  // namespace varnok
