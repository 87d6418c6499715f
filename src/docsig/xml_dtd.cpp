/*
 * Reads the document type declaration of an XML text and keeps what its internal subset says about
 * entities and attributes. loadDtd walks the declarations in order, hands ATTLIST and ENTITY ones
 * to their parsers and steps over the rest. The parsers fill tables that the const lookups answer
 * from, so the lookups find nothing until loadDtd has run. Positions are offsets into one string
 * view: a step returns the offset after what it read, or npos on failure, which ends the load.
 * Character references are decoded and written as UTF-8 by two functions that entity values also
 * go through.
 */
#include "docsig/xml_dtd.h"

#include <cstdint>

#include "core/log_base.h"

namespace varnok {

namespace {

constexpr size_t npos = std::string_view::npos;

bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipWs(std::string_view t, size_t p) {
  while (p < t.size() && isWs(t[p])) ++p;
  return p;
}

// A name runs to white space, ">", a quote, "[" or "(".
size_t nameEnd(std::string_view t, size_t p) {
  // The result equals p when a delimiter stands there, so callers that need a name must test for
  // an empty one. "#" and "%" count as name characters.
  while (p < t.size() && !isWs(t[p]) && t[p] != '>' && t[p] != '"' && t[p] != '\'' && t[p] != '[' &&
         t[p] != '(')
    ++p;
  return p;
}

// Up to and including the next ">" outside quoted literals; npos at the end.
size_t skipDecl(std::string_view t, size_t p) {
  // Holds the quote that opened the literal, so the other kind inside it is plain text: in "it's >
  // 1" neither the apostrophe nor the ">" ends anything.
  char quote = 0;
  for (; p < t.size(); ++p) {
    char c = t[p];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return p + 1;
    }
  }
  return npos;
}

// A quoted literal at p: its content in `lit`, the position after it.
size_t readLiteral(std::string_view t, size_t p, std::string_view& lit) {
  if (p >= t.size() || (t[p] != '"' && t[p] != '\'')) return npos;
  size_t close = t.find(t[p], p + 1);
  if (close == npos) return npos;
  // A view into t, not a copy; on failure `lit` keeps its old value.
  lit = t.substr(p + 1, close - p - 1);
  return close + 1;
}

// The replacement text of an internal entity: line ends normalised and
// character references decoded; other references stay for expansion on use.
bool entityReplacement(std::string_view lit, std::string& out) {
  for (size_t i = 0; i < lit.size(); ++i) {
    char c = lit[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < lit.size() && lit[i + 1] == '\n') ++i;
    } else if (c == '&' && i + 1 < lit.size() && lit[i + 1] == '#') {
      // For "&#65;" at i = 0, semi is 4 and the body is "65", which appends "A". Moving i to the
      // semicolon lets the loop's own increment step past it.
      size_t semi = lit.find(';', i);
      uint32_t cp = 0;
      if (semi == npos || !xmlDecodeCharRef(lit.substr(i + 2, semi - i - 2), cp) ||
          !xmlAppendChar(cp, out))
        return false;
      i = semi;
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace

bool xmlAppendChar(uint32_t cp, std::string& out) {
  // The Char range of XML 1.0: surrogates, U+FFFE, U+FFFF and most control characters are refused,
  // and `out` is then left unchanged.
  bool legal = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
               (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  if (!legal) return false;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return true;
}

// `body` is the part between "&#" and ";", such as "65" or "x41". Only a lower-case "x" marks
// hexadecimal.
bool xmlDecodeCharRef(std::string_view body, uint32_t& cp) {
  cp = 0;
  bool hex = !body.empty() && body[0] == 'x';
  if (hex) body.remove_prefix(1);
  // The limit of 8 digits keeps cp from wrapping: 8 hexadecimal digits reach at most 0xFFFFFFFF.
  if (body.empty() || body.size() > 8) return false;
  for (char c : body) {
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
    cp = cp * (hex ? 16 : 10) + d;
  }
  return cp <= 0x10FFFF;
}

// `p` must be the offset of "<!DOCTYPE" and no greater than t.size(), since compare throws beyond
// that. Returns the offset after the closing ">". The tables are not cleared first, and entries
// read before a failure stay.
size_t _vnXmlDtd::loadDtd(std::string_view t, size_t p, LogBase& log) {
  LogContextExitor ctx(log, "loadDtd");
  if (t.compare(p, 9, "<!DOCTYPE") != 0) {
    log.logError("Did not find <!DOCTYPE");
    return npos;
  }
  p = skipWs(t, p + 9);
  p = nameEnd(t, p);
  p = skipWs(t, p);
  // An external identifier is read past and never fetched.
  while (p < t.size() && t[p] != '[' && t[p] != '>') {
    std::string_view lit;
    if (t[p] == '"' || t[p] == '\'') {
      p = readLiteral(t, p, lit);
      // npos is larger than any size, so the check after the loop reports this as an unclosed
      // DOCTYPE.
      if (p == npos) break;
    } else {
      p = nameEnd(t, p);
      // nameEnd stops at "(" without passing it; without this step the loop would stay at the same
      // offset forever.
      if (p < t.size() && (t[p] == '(')) ++p;
    }
    p = skipWs(t, p);
  }
  if (p >= t.size()) {
    log.logError("Unclosed DOCTYPE");
    return npos;
  }
  if (t[p] == '>') return p + 1;
  ++p;  // the internal subset
  for (;;) {
    p = skipWs(t, p);
    if (p >= t.size()) {
      log.logError("No closing ']>'");
      return npos;
    }
    if (t[p] == ']') {
      p = skipWs(t, p + 1);
      if (p < t.size() && t[p] == '>') return p + 1;
      log.logError("No closing ']>'");
      return npos;
    }
    if (t.compare(p, 4, "<!--") == 0) {
      size_t e = t.find("-->", p + 4);
      if (e == npos) {
        log.logError("Unterminated comment");
        return npos;
      }
      p = e + 3;
    } else if (t.compare(p, 2, "<?") == 0) {
      size_t e = t.find("?>", p + 2);
      if (e == npos) {
        log.logError("Unclosed processing instruction.");
        return npos;
      }
      p = e + 2;
    } else if (t.compare(p, 9, "<!ATTLIST") == 0) {
      p = parseAttlist(t, p + 9);
    } else if (t.compare(p, 8, "<!ENTITY") == 0) {
      p = parseEntity(t, p + 8);
    } else if (t[p] == '<') {
      // Other declarations, such as ELEMENT and NOTATION, are passed over unread.
      p = skipDecl(t, p + 1);
    } else if (t[p] == '%') {
      // A parameter entity reference is skipped, not expanded.
      size_t semi = t.find(';', p);
      p = semi == npos ? npos : semi + 1;
    } else {
      log.logError("Unexpected text in the internal DTD subset.");
      return npos;
    }
    // Shared failure check for the branches above that return npos instead of logging themselves.
    if (p == npos) {
      log.logError("Unterminated declaration in the internal DTD subset.");
      return npos;
    }
  }
}

// Starts after "<!ATTLIST" and reads one element name, then attribute definitions until ">". With
// "doc id ID #IMPLIED kind (a|b) 'a'>" it records type ID for "doc,id", ENUM for "doc,kind", and
// the default "a" for kind alone.
size_t _vnXmlDtd::parseAttlist(std::string_view t, size_t p) {
  p = skipWs(t, p);
  size_t ne = nameEnd(t, p);
  std::string element(t.substr(p, ne - p));
  p = ne;
  for (;;) {
    p = skipWs(t, p);
    if (p >= t.size()) return npos;
    if (t[p] == '>') return p + 1;
    ne = nameEnd(t, p);
    if (ne == p) return npos;
    std::string attr(t.substr(p, ne - p));
    p = skipWs(t, ne);
    std::string type;
    if (p < t.size() && t[p] == '(') {
      size_t close = t.find(')', p);
      if (close == npos) return npos;
      type = "ENUM";
      p = close + 1;
    } else {
      ne = nameEnd(t, p);
      type.assign(t.substr(p, ne - p));
      p = skipWs(t, ne);
      // NOTATION is followed by a parenthesised list of names, which is passed over.
      if (type == "NOTATION") {
        if (p >= t.size() || t[p] != '(') return npos;
        size_t close = t.find(')', p);
        if (close == npos) return npos;
        p = close + 1;
      }
    }
    if (type.empty()) return npos;
    // CDATA is not stored, so an empty answer from attrType means either CDATA or undeclared.
    if (type != "CDATA") m_types[element + "," + attr] = type;
    p = skipWs(t, p);
    std::string_view lit;
    if (p < t.size() && t[p] == '#') {
      ne = nameEnd(t, p);
      std::string_view kw = t.substr(p, ne - p);
      p = skipWs(t, ne);
      // #REQUIRED and #IMPLIED carry no value; after #FIXED a literal must follow, as for a plain
      // default.
      if (kw != "#FIXED") continue;
    }
    p = readLiteral(t, p, lit);
    if (p == npos) return npos;
    // The list is created only once a default was read, so an element without defaults has no
    // entry and defaultAttrs returns null for it.
    auto& list = m_defaults[element];
    bool replaced = false;
    for (auto& d : list) {
      // The first declaration of an attribute is binding.
      if (d.name == attr) replaced = true;
    }
    if (!replaced) list.push_back({attr, std::string(lit)});
  }
}

size_t _vnXmlDtd::parseEntity(std::string_view t, size_t p) {
  p = skipWs(t, p);
  // A "%" standing apart before the name marks a parameter entity; it is parsed to find its end
  // but not stored.
  bool parameter = p < t.size() && t[p] == '%';
  if (parameter) p = skipWs(t, p + 1);
  size_t ne = nameEnd(t, p);
  std::string name(t.substr(p, ne - p));
  p = skipWs(t, ne);
  if (name.empty() || p >= t.size()) return npos;
  Entity ent;
  if (t[p] == '"' || t[p] == '\'') {
    std::string_view lit;
    p = readLiteral(t, p, lit);
    if (p == npos || !entityReplacement(lit, ent.text)) return npos;
  } else {
    // The identifier is not kept: `text` stays empty and the flag tells the user of the entity
    // why.
    ent.external = true;
  }
  // Passes whatever is left up to ">", including the quoted identifiers of an external entity,
  // which may contain ">" themselves.
  p = skipDecl(t, p);
  // The first declaration of an entity is binding; parameter entities only
  // matter inside DTDs, which are not read further.
  if (!parameter && p != npos && !m_entities.count(name))
    m_entities.emplace(std::move(name), std::move(ent));
  return p;
}

// Null means undeclared. The pointer refers to this object's own table, so it must not outlive the
// object.
const _vnXmlDtd::Entity* _vnXmlDtd::findEntity(std::string_view name) const {
  if (m_entities.empty()) return nullptr;
  auto it = m_entities.find(std::string(name));
  return it == m_entities.end() ? nullptr : &it->second;
}

const std::vector<_vnXmlDtd::AttrDefault>* _vnXmlDtd::defaultAttrs(std::string_view element) const {
  if (m_defaults.empty()) return nullptr;
  auto it = m_defaults.find(std::string(element));
  return it == m_defaults.end() ? nullptr : &it->second;
}

std::string_view _vnXmlDtd::attrType(std::string_view element, std::string_view attr) const {
  if (m_types.empty()) return {};
  std::string key(element);
  key += ',';
  key += attr;
  auto it = m_types.find(key);
  // The view points into the stored string, not into a temporary, and is valid only while that
  // entry is.
  return it == m_types.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace varnok
