#include "pubkey/asn1_xml.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "pubkey/asn1.h"
#include "pubkey/simple_xml.h"
#include "text/codec_loops.h"
#include "xml/cls_xml.h"

namespace varnok {

namespace {

std::string b64(const std::vector<unsigned char>& v) {
  std::string t(base64RawEncodedLen(v.size()), '\0');
  t.resize(base64EncodeRaw(v.data(), v.size(), t.data(), false, true));
  return t;
}

std::string hexOf(const unsigned char* p, size_t n) {
  std::string t(2 * n, '\0');
  hexEncodeRaw(p, n, t.data(), false);
  return t;
}

void appendEscaped(std::string& out, const std::vector<unsigned char>& v) {
  for (unsigned char c : v) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += static_cast<char>(c);
  }
}

bool isPrintableAscii(const std::vector<unsigned char>& v) {
  for (unsigned char c : v)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Well-formed UTF-8 without control characters (they would not survive XML).
bool isCleanUtf8(const std::vector<unsigned char>& v) {
  size_t i = 0, n = v.size();
  while (i < n) {
    unsigned char c = v[i];
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (extra < 0) return false;
    uint32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= n || (v[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (v[i + k] & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

const char* className(uint8_t cls) {
  return cls == kAsnContext ? "contextSpecific" : cls == kAsnApplication ? "application" : "private";
}

// Joins the primitive leaves of a constructed string.
bool joinLeaves(Asn1& n, std::vector<unsigned char>& out, LogBase& log, int depth = 0) {
  if (depth > Asn1::kMaxDepth || !n.expand(log)) return false;
  if (!n.isConstructed()) {
    out.insert(out.end(), n.content().begin(), n.content().end());
    return true;
  }
  for (int i = 0; i < n.numChildren(); ++i)
    if (!joinLeaves(*n.getChild(i), out, log, depth + 1)) return false;
  return true;
}

struct XmlWriter {
  LogBase& log;
  std::string out;

  void element(const char* name, const std::string& attrs, const std::string& text) {
    out += "<";
    out += name;
    out += attrs;
    out += ">";
    out += text;
    out += "</";
    out += name;
    out += ">";
  }

  void universalFallback(Asn1& n) {
    element("universal", " tag=\"" + std::to_string(n.tag()) + "\"", b64(n.content()));
  }

  bool children(Asn1& n, int depth) {
    for (int i = 0; i < n.numChildren(); ++i)
      if (!node(*n.getChild(i), depth + 1)) return false;
    return true;
  }

  bool constructed(const char* name, const std::string& attrs, Asn1& n, int depth) {
    out += "<";
    out += name;
    out += attrs;
    out += ">";
    if (!children(n, depth)) return false;
    out += "</";
    out += name;
    out += ">";
    return true;
  }

  // Lazily decoded trees are expanded on the way, so the depth is bounded
  // here as the decoder bounds it.
  bool node(Asn1& n, int depth) {
    if (depth > Asn1::kMaxDepth) {
      log.logError("ASN.1 nesting too deep");
      return false;
    }
    if (!n.expand(log)) return false;
    const auto& c = n.content();
    if (n.tagClass() != kAsnUniversal) {
      std::string attrs = " tag=\"" + std::to_string(n.tag()) + "\" constructed=\"" + (n.isConstructed() ? "1" : "0") + "\"";
      if (n.isConstructed()) return constructed(className(n.tagClass()), attrs, n, depth);
      element(className(n.tagClass()), attrs, b64(c));
      return true;
    }
    if (n.isConstructed()) {
      if (n.tag() == kAsnSequence) return constructed("sequence", "", n, depth);
      if (n.tag() == kAsnSet) return constructed("set", "", n, depth);
      if (n.tag() == kAsnOctetString) {
        std::vector<unsigned char> joined;
        if (!joinLeaves(n, joined, log)) return false;
        element("octets", " fromConstructed=\"1\"", b64(joined));
        return true;
      }
      return constructed("universal", " tag=\"" + std::to_string(n.tag()) + "\" constructed=\"1\"", n, depth);
    }
    switch (n.tag()) {
      case kAsnInteger:
        if (c.empty()) break;
        element("int", "", hexOf(c.data(), c.size()));
        return true;
      case kAsnOid: {
        StringBuffer sb;
        if (!n.getOidText(sb)) break;
        element("oid", "", sb.getString());
        return true;
      }
      case kAsnOctetString:
        element("octets", "", b64(c));
        return true;
      case kAsnBitString:
        if (c.empty() || c[0] > 7 || (c.size() == 1 && c[0] != 0)) break;
        element("bits", " n=\"" + std::to_string(8 * (c.size() - 1) - c[0]) + "\"", hexOf(c.data() + 1, c.size() - 1));
        return true;
      case kAsnNull:
        if (!c.empty()) break;
        out += "<null />";
        return true;
      case kAsnUtf8String:
      case kAsnPrintableString:
      case kAsnT61String:
      case kAsnIa5String:
      case kAsnUtcTime: {
        bool ok = n.tag() == kAsnUtf8String ? isCleanUtf8(c) : isPrintableAscii(c);
        if (!ok) break;
        const char* name = n.tag() == kAsnUtf8String        ? "utf8"
                           : n.tag() == kAsnPrintableString ? "printable"
                           : n.tag() == kAsnT61String       ? "t61"
                           : n.tag() == kAsnIa5String       ? "ia5"
                                                            : "utctime";
        std::string text;
        appendEscaped(text, c);
        element(name, "", text);
        return true;
      }
      default:
        break;
    }
    universalFallback(n);
    return true;
  }
};

}  // namespace

bool asn1ToXml(Asn1& node, StringBuffer& out, LogBase& log) {
  XmlWriter w{log, {}};
  if (!w.node(node, 0)) return false;
  return out.appendN(w.out.data(), static_cast<uint32_t>(w.out.size()));
}

bool der_to_xml(const unsigned char* p, uint32_t n, bool flag, StringBuffer& out, LogBase& log) {
  (void)flag;
  if (!p || n == 0) {
    log.logError("No DER to convert to XML.");
    return false;
  }
  uint32_t used = 0;
  Asn1Ref node(Asn1::decode(p, n, used, log));
  if (!node) {
    log.logError("No ASN.1 nodes in the input.");
    return false;
  }
  return asn1ToXml(*node, out, log);
}

bool der_to_xml(const DataBuffer& der, bool flag, StringBuffer& out, LogBase& log) {
  return der_to_xml(der.getData(), der.getSize(), flag, out, log);
}

void logDerAsXml(const unsigned char* p, uint32_t n, LogBase& log) {
  StringBuffer sb;
  LogNull nolog;
  if (der_to_xml(p, n, false, sb, nolog)) log.logData("der_xml", sb.getString());
}

// ---- Reading ----

namespace {

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool hexBytes(const std::string& text, std::vector<unsigned char>& out) {
  std::string h;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (hexDigitValue(static_cast<unsigned char>(c)) < 0) return false;
    h += c;
  }
  if (h.size() % 2) h.insert(h.begin(), '0');
  out.resize(h.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<unsigned char>(hexDigitValue(h[2 * i]) * 16 + hexDigitValue(h[2 * i + 1]));
  return true;
}

std::vector<unsigned char> base64Bytes(const std::string& text) {
  std::vector<unsigned char> out(base64DecodeBound(text.size()));
  out.resize(base64DecodeRaw(text.data(), text.size(), out.data()));
  return out;
}

bool parseTag(const XmlElem& e, uint32_t& tag) {
  const std::string* t = e.attr("tag");
  if (!t || t->empty() || t->size() > 9 || t->find_first_not_of("0123456789") != std::string::npos) return false;
  tag = static_cast<uint32_t>(std::stoul(*t));
  return true;
}

bool isConstructedAttr(const XmlElem& e) {
  const std::string* c = e.attr("constructed");
  return c && (*c == "1" || *c == "true");
}

Asn1* build(const XmlElem& e);

Asn1* buildConstructed(uint8_t cls, uint32_t tag, const XmlElem& e) {
  Asn1Ref n(Asn1::newConstructed(cls, tag));
  if (!n) return nullptr;
  for (const XmlElem& k : e.kids) {
    Asn1* c = build(k);
    if (!c) return nullptr;
    n->appendPart(c);
  }
  return n.release();
}

Asn1* buildString(uint32_t tag, const XmlElem& e) {
  if (!e.kids.empty()) return nullptr;
  return Asn1::newPrimitive(kAsnUniversal, tag, reinterpret_cast<const unsigned char*>(e.text.data()),
                            static_cast<uint32_t>(e.text.size()));
}

Asn1* build(const XmlElem& e) {
  const std::string& nm = e.name;
  std::string text = trimmed(e.text);
  std::vector<unsigned char> v;
  if (nm == "sequence") return buildConstructed(kAsnUniversal, kAsnSequence, e);
  if (nm == "set") return buildConstructed(kAsnUniversal, kAsnSet, e);
  if (!e.kids.empty() && nm != "contextSpecific" && nm != "application" && nm != "private" && nm != "universal")
    return nullptr;
  if (nm == "int") {
    if (text.empty() || !hexBytes(text, v)) return nullptr;
    return Asn1::newPrimitive(kAsnUniversal, kAsnInteger, v.data(), static_cast<uint32_t>(v.size()));
  }
  if (nm == "oid") return Asn1::newOid(text.c_str());
  if (nm == "octets") {
    v = base64Bytes(text);
    return Asn1::newOctetString(v.data(), static_cast<uint32_t>(v.size()));
  }
  if (nm == "bits") {
    if (!hexBytes(text, v)) return nullptr;
    uint32_t unused = 0;
    if (const std::string* n = e.attr("n")) {
      if (n->empty() || n->size() > 9 || n->find_first_not_of("0123456789") != std::string::npos) return nullptr;
      uint64_t bits = std::stoul(*n), avail = 8ull * v.size();
      if (bits > avail || avail - bits > 7) return nullptr;
      unused = static_cast<uint32_t>(avail - bits);
    }
    v.insert(v.begin(), static_cast<unsigned char>(unused));
    return Asn1::newPrimitive(kAsnUniversal, kAsnBitString, v.data(), static_cast<uint32_t>(v.size()));
  }
  if (nm == "null") return Asn1::newNull();
  if (nm == "utf8") return buildString(kAsnUtf8String, e);
  if (nm == "printable") return buildString(kAsnPrintableString, e);
  if (nm == "t61") return buildString(kAsnT61String, e);
  if (nm == "ia5") return buildString(kAsnIa5String, e);
  if (nm == "utctime") return buildString(kAsnUtcTime, e);
  uint8_t cls = nm == "universal"         ? kAsnUniversal
                : nm == "contextSpecific" ? kAsnContext
                : nm == "application"     ? kAsnApplication
                : nm == "private"         ? kAsnPrivate
                                          : 0xFF;
  uint32_t tag = 0;
  if (cls == 0xFF || !parseTag(e, tag)) return nullptr;
  if (isConstructedAttr(e) || !e.kids.empty()) return buildConstructed(cls, tag, e);
  v = base64Bytes(text);
  return Asn1::newPrimitive(cls, tag, v.data(), static_cast<uint32_t>(v.size()));
}

}  // namespace

Asn1* xmlTextToAsn1(const char* xml, LogBase& log) {
  if (!xml) return nullptr;
  XmlElem root;
  if (!parseSimpleXml(xml, root)) {
    log.logError("Invalid ASN.1 XML.");
    return nullptr;
  }
  Asn1* n = build(root);
  if (!n) log.logError("XML is not ASN.1-as-XML.");
  return n;
}

bool xmlTextToDer(const char* xml, DataBuffer& out, LogBase& log) {
  Asn1Ref n(xmlTextToAsn1(xml, log));
  if (!n || !n->encodeToDer(out)) {
    log.logError("Failed to convert XML to DER.");
    return false;
  }
  return true;
}

// The handle's subtree is written out and read by the reader of this form,
// which keeps string contents exactly (leading spaces included).
Asn1* xmlToAsn1(ClsXml& xml, LogBase& log) {
  StringBuffer text;
  if (!xml.getXml(true, text, log)) return nullptr;
  return xmlTextToAsn1(text.getString(), log);
}

Asn1* Asn1::fromXml(ClsXml& xml, LogBase& log) {
  return xmlToAsn1(xml, log);
}

bool xml_to_der(ClsXml& xml, DataBuffer& out, LogBase& log) {
  Asn1Ref n(xmlToAsn1(xml, log));
  if (!n || !n->encodeToDer(out)) {
    log.logError("Failed to convert XML to DER.");
    return false;
  }
  return true;
}

bool bmpStringXmlToText(ClsXml& xml, StringBuffer& out) {
  out.clear();
  StringBuffer tag, tagAttr, content;
  if (!xml.getTag(tag) || !tag.equals("universal") || !xml.getAttrValue("tag", tagAttr) || !tagAttr.equals("30"))
    return false;
  xml.getContentSb(content);
  std::vector<unsigned char> b = base64Bytes(content.getString());
  std::string text;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t cu = static_cast<uint32_t>(b[i]) << 8 | b[i + 1];
    if (cu >= 0xD800 && cu < 0xDC00 && i + 3 < b.size()) {
      uint32_t lo = static_cast<uint32_t>(b[i + 2]) << 8 | b[i + 3];
      if (lo >= 0xDC00 && lo < 0xE000) {
        cu = 0x10000 + ((cu - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    if (cu >= 0xD800 && cu < 0xE000) cu = 0xFFFD;  // an unpaired surrogate
    appendUtf8Codepoint(text, cu);
  }
  return out.append(text.c_str());
}

bool asnPrepareIa5Text(const char* text, StringBuffer& out) {
  const char* t = text ? text : "";
  bool high = false;
  for (const char* p = t; *p; ++p) high |= static_cast<unsigned char>(*p) >= 0x80;
  if (!high) return out.append(t);
  XString x;
  x.appendUtf8(t);
  std::string kept;
  for (const char* p = x.getAnsi(); *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x80) kept += *p;
  return out.append(kept.c_str());
}

}  // namespace varnok
