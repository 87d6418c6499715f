#include "xml/html_help.h"

#include <cstring>
#include <functional>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "text/charset_names.h"
#include "text/encoding_convert.h"

namespace varnok {

namespace {

inline bool isWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

const char* skipWs(const char* p) {
  while (*p && isWs(*p)) ++p;
  return p;
}

const char* findNoCase(const char* hay, const char* needle) {
  size_t n = std::strlen(needle);
  for (const char* p = hay; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] && lower(p[i]) == lower(needle[i])) ++i;
    if (i == n) return p;
  }
  return nullptr;
}

void finishTag(StringBuffer& out, LogBase* log, const char* datum) {
  out.removeChar('\r');
  out.replaceChar('\n', ' ');
  if (log) log->logDataSb(datum, out);
}

bool isUnicodeWide(int cp) { return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001; }

// The end of a tag that begins at p: the first ">" outside quoted stretches,
// else the first ">" at all, else the end.
const char* tagEnd(const char* p) {
  char quote = 0;
  for (const char* q = p; *q; ++q) {
    if (quote) {
      if (*q == quote) quote = 0;
    } else if (*q == '"' || *q == '\'') {
      quote = *q;
    } else if (*q == '>') {
      return q;
    }
  }
  const char* gt = std::strchr(p, '>');
  return gt ? gt : p + std::strlen(p);
}

// Calls `visit` with each normalised meta tag in order, with its start and
// end in the text; stops when it returns false.
void forEachMeta(const char* text,
                 const std::function<bool(const StringBuffer&, const char*, const char*)>& visit) {
  const char* p = text;
  while ((p = findNoCase(p, "<meta")) != nullptr) {
    const char* end = tagEnd(p);
    StringBuffer raw, clean;
    raw.appendN(p, static_cast<uint32_t>(end - p));
    raw.appendChar('>');
    _vnHtmlHelp::cleanTagText(raw.getString(), clean, nullptr);
    if (!visit(clean, p, *end ? end + 1 : end)) return;
    p = *end ? end + 1 : end;
  }
}

// The value after a key such as "CHARSET=" in a meta content, up to a
// double quote, else ";", else a space, else the end.
bool valueAfter(const StringBuffer& content, const char* key, StringBuffer& out) {
  const char* at = findNoCase(content.getString(), key);
  if (!at) return false;
  StringBuffer v(at + std::strlen(key));
  for (char stop : {'"', ';', ' '}) {
    if (v.containsChar(stop)) {
      v.truncateAtChar(stop);
      break;
    }
  }
  out.setSb(v);
  return true;
}

}  // namespace

void _vnHtmlHelp::cleanTag(const char*& cursor, StringBuffer& out, LogBase* log) {
  out.clear();
  const char* p = std::strchr(cursor, '<');
  if (!p) {
    if (log) log->logDataSb("clean_tag_1", out);
    return;
  }
  out.appendChar('<');
  p = skipWs(p + 1);
  const char* name = p;
  while (*p && !isWs(*p)) ++p;
  out.appendN(name, static_cast<uint32_t>(p - name));
  p = skipWs(p);
  if (*p == '>') {
    out.appendChar('>');
    cursor = p + 1;
    if (log) log->logDataSb("clean_tag_2", out);
    return;
  }
  int count = 0;
  StringBuffer attr;
  for (;;) {
    attr.setString(" ");
    while (*p == '"' || *p == '\'') ++p;
    const char* n = p;
    while (*p && !isWs(*p) && *p != '>' && *p != '=') ++p;
    attr.appendN(n, static_cast<uint32_t>(p - n));
    p = skipWs(p);
    if (isAlpha(*p) || *p == '>') {
      out.appendSb(attr);
      if (*p != '>') continue;
      out.appendChar('>');
      cursor = p + 1;
      finishTag(out, log, "clean_tag_6");
      return;
    }
    if (*p != '=') {
      out.trimWhitespace();
      if (out.lastChar() != '>') out.appendChar('>');
      cursor = p;
      finishTag(out, log, "clean_tag_3");
      return;
    }
    out.appendSb(attr);
    out.appendChar('=');
    p = skipWs(p + 1);
    if (*p == '\\') ++p;
    char q = *p;
    if (q == '"' || q == '\'') {
      ++p;
      out.appendChar(q);
      const char* v = p;
      while (*p && !(*p == q && (p == v || p[-1] != '\\'))) ++p;
      out.appendN(v, static_cast<uint32_t>(p - v));
      out.replaceAll("\\\"", "&quot;");
    } else {
      const char* v = p;
      while (*p && *p != '\r' && *p != '\n' && *p != ' ' && *p != '>') ++p;
      bool hasDq = std::memchr(v, '"', static_cast<size_t>(p - v)) != nullptr;
      q = hasDq ? '\'' : '"';
      out.appendChar(q);
      out.appendN(v, static_cast<uint32_t>(p - v));
    }
    p = skipWs(p);
    if (*p == '"' || *p == '\'') ++p;
    if (out.lastChar() == '\\') out.shorten(1);
    out.appendChar(q);
    p = skipWs(p);
    if (*p == '>') {
      out.appendChar('>');
      cursor = p + 1;
      finishTag(out, log, "clean_tag_4");
      return;
    }
    if (++count > 100) {
      cursor = p;
      finishTag(out, log, "clean_tag_5");
      return;
    }
  }
}

void _vnHtmlHelp::cleanTagText(const char* tag, StringBuffer& out, LogBase* log) {
  if (log) log->logData("cleaning_tag", tag ? tag : "");
  const char* cursor = tag ? tag : "";
  cleanTag(cursor, out, log);
}

namespace {

void attrValue(const char* tag, const std::string& name, StringBuffer& out, bool slashes) {
  out.clear();
  for (char q : {'"', '\''}) {
    std::string key = name + "=" + q;
    const char* at = findNoCase(tag, key.c_str());
    if (!at) continue;
    const char* v = at + key.size();
    const char* close = std::strchr(v, q);
    if (!close) return;
    out.appendN(v, static_cast<uint32_t>(close - v));
    out.trimWhitespace();
    if (slashes) out.replaceChar('\\', '/');
    return;
  }
}

}  // namespace

void _vnHtmlHelp::getAttrValue(const char* tag, const char* name, StringBuffer& out) {
  attrValue(tag ? tag : "", name ? name : "", out, true);
}

void _vnHtmlHelp::getSpacedAttrValue(const char* tag, const char* name, StringBuffer& out) {
  attrValue(tag ? tag : "", std::string(" ") + (name ? name : ""), out, false);
}

void _vnHtmlHelp::findCharset(const StringBuffer& html, StringBuffer& out, bool& utf16) {
  out.clear();
  utf16 = false;
  bool ended = false;
  forEachMeta(html.getString(), [&](const StringBuffer& tag, const char*, const char*) {
    StringBuffer v;
    getAttrValue(tag.getString(), "charset", v);
    if (v.length()) {
      int cp = charsetNameToCodePage(v);
      if (isUnicodeWide(cp)) {
        utf16 = true;
        return true;
      }
      out.setSb(v);
      ended = true;
      return false;
    }
    StringBuffer equiv, content;
    getAttrValue(tag.getString(), "HTTP-EQUIV", equiv);
    getAttrValue(tag.getString(), "content", content);
    if (!equiv.equalsNoCase("content-type") || content.length() == 0) return true;
    StringBuffer name;
    if (!valueAfter(content, "CHARSET=", name)) {
      ended = true;
      return false;
    }
    int cp = charsetNameToCodePage(name);
    if (isUnicodeWide(cp)) {
      utf16 = true;
      return true;
    }
    out.setSb(name);
    ended = true;
    return false;
  });
  if (ended) return;
  const char* text = html.getString();
  if (!findNoCase(text, "<?xml ")) return;
  const char* enc = findNoCase(text, "encoding=\"");
  if (!enc) return;
  StringBuffer name(enc + 10);
  if (!name.containsChar('"')) return;
  name.truncateAtChar('"');
  int cp = charsetNameToCodePage(name);
  if (isUnicodeWide(cp)) {
    utf16 = true;
    out.clear();
    return;
  }
  out.setSb(name);
}

void _vnHtmlHelp::getCharset(const StringBuffer& html, StringBuffer& out) {
  bool utf16 = false;
  findCharset(html, out, utf16);
}

bool _vnHtmlHelp::ensureHtmlHeadBody(StringBuffer& html) {
  bool changed = false;
  if (!html.containsNoCase("<html")) {
    html.prepend("<html>");
    changed = true;
  }
  if (!html.containsNoCase("</html>")) {
    html.append("</html>");
    changed = true;
  }
  if (!html.containsNoCase("<head")) {
    html.replaceFirst("<HTML>", "<html>", false);
    html.replaceFirst("<html>", "<html><head>", false);
    if (html.containsNoCase("<body")) {
      html.replaceFirst("<BODY", "<body", false);
      html.replaceFirst("<body", "</head><body", false);
    } else {
      html.replaceFirst("</HTML>", "</html>", false);
      html.replaceFirst("<head>", "<head></head>", false);
    }
    changed = true;
  }
  if (!html.containsNoCase("<body")) {
    html.replaceFirst("</HEAD>", "</head>", false);
    html.replaceFirst("</head>", "</head><body>", false);
    changed = true;
  }
  if (!html.containsNoCase("</body>")) {
    html.replaceFirst("</HTML>", "</html>", false);
    html.replaceFirst("</html>", "</body></html>", false);
    changed = true;
  }
  return changed;
}

bool _vnHtmlHelp::addCharsetMetaTag(StringBuffer& html, const char* charset, LogBase& log) {
  bool verbose = log.verbose();
  LogContextExitor ctx(log, "addCharsetMetaTag", verbose);
  if (verbose) log.logData("charset", charset ? charset : "");
  ensureHtmlHeadBody(html);
  const char* head = findNoCase(html.getString(), "<head");
  if (!head) return false;
  const char* gt = std::strchr(head, '>');
  if (!gt) return false;
  StringBuffer oldTag, newTag;
  oldTag.appendN(head, static_cast<uint32_t>(gt + 1 - head));
  newTag.setSb(oldTag);
  newTag.replaceFirst("/>", ">", false);
  newTag.append("<META http-equiv=\"Content-Type\" content=\"text/html;charset=");
  newTag.append(charset ? charset : "");
  newTag.append("\">");
  if (!html.replaceFirst(oldTag.getString(), newTag.getString(), false)) {
    if (verbose) log.logError("Failed to replace HTML head tag.");
    return false;
  }
  return true;
}

void _vnHtmlHelp::removeContentTypeMetaTags(StringBuffer& html, LogBase&) {
  StringBuffer kept;
  const char* text = html.getString();
  const char* from = text;
  forEachMeta(text, [&](const StringBuffer& tag, const char* start, const char* end) {
    StringBuffer equiv, content;
    getAttrValue(tag.getString(), "HTTP-EQUIV", equiv);
    getAttrValue(tag.getString(), "content", content);
    if (equiv.equalsNoCase("content-type") && content.length()) {
      kept.appendN(from, static_cast<uint32_t>(start - from));
      from = end;
    }
    return true;
  });
  kept.append(from);
  html.setSb(kept);
}

bool _vnHtmlHelp::convertHtml(DataBuffer& html, const char* toCharset, const char* defaultFrom,
                              StringBuffer& fromCharset, LogBase& log) {
  LogContextExitor ctx(log, "convertHtml");
  StringBuffer target(toCharset ? toCharset : "");
  int toCp = charsetNameToCodePage(target);
  bool wide = toCp == 1200 || toCp == 1201;
  StringBuffer text;
  text.appendN(html.getData(), html.getSize());
  for (uint32_t i = 0; i < html.getSize(); ++i)
    if (html.getData()[i] == 0) const_cast<char*>(text.getString())[i] = ' ';
  StringBuffer found;
  getCharset(text, found);
  if (found.length()) {
    log.logDataSb("charsetIndicatedInHtml", found);
  } else if (defaultFrom && *defaultFrom) {
    found.setString(defaultFrom);
    log.logDataSb("defaultFromCharset", found);
  } else {
    found.setString("utf-8");
    log.logInfo("Assuming the from charset is utf-8");
  }
  found.trimWhitespace();
  found.toLowerCase();
  fromCharset.setSb(found);
  StringBuffer lookup(found.getString());
  int fromCp = charsetNameToCodePage(lookup);
  EncodingConvert conv;
  if (fromCp != toCp) {
    DataBuffer converted;
    const auto* bytes = reinterpret_cast<const unsigned char*>(html.getData());
    if (!wide) {
      conv.EncConvert(fromCp, toCp, bytes, html.getSize(), converted, log);
      text.clear();
      text.appendN(converted.getData(), converted.getSize());
    } else if (fromCp && fromCp != 65001) {
      if (log.verbose()) log.logInfo("First converting to utf-8...");
      conv.EncConvert(fromCp, 65001, bytes, html.getSize(), converted, log);
      text.clear();
      text.appendN(converted.getData(), converted.getSize());
    }
  }
  removeContentTypeMetaTags(text, log);
  addCharsetMetaTag(text, target.getString(), log);
  html.clear();
  if (!wide) {
    html.append(text.getString(), text.length());
    return true;
  }
  if (log.verbose()) log.logInfo("Converting HTML from utf-8...");
  if (toCp == 0) {
    log.logError("ToCharset is not valid.");
    log.logData("ToCharset", toCharset ? toCharset : "");
    html.append(text.getString(), text.length());
    return true;
  }
  if (log.verbose()) log.logInfo("Converting from utf-8 to final charset...");
  conv.EncConvert(65001, toCp, reinterpret_cast<const unsigned char*>(text.getString()),
                  text.length(), html, log);
  return true;
}

void _vnHtmlHelp::getTitle(const StringBuffer& html, StringBuffer& out) {
  out.clear();
  const char* text = html.getString();
  const char* start = nullptr;
  if (const char* t = findNoCase(text, "<title>")) {
    start = t + 7;
  } else if (const char* t2 = findNoCase(text, "<title")) {
    const char* gt = std::strchr(t2, '>');
    if (!gt) return;
    start = gt + 1;
  } else {
    return;
  }
  const char* end = findNoCase(start, "</title>");
  if (!end) return;
  out.appendN(start, static_cast<uint32_t>(end - start));
  out.trimWhitespace();
}

bool _vnHtmlHelp::getBaseHref(const StringBuffer& html, StringBuffer& out) {
  out.clear();
  const char* b = findNoCase(html.getString(), "<base ");
  if (!b) return false;
  const char* gt = std::strchr(b, '>');
  StringBuffer tag;
  tag.appendN(b, static_cast<uint32_t>((gt ? gt + 1 : b + std::strlen(b)) - b));
  getAttrValue(tag.getString(), "href", out);
  return out.length() != 0;
}

void _vnHtmlHelp::getMetaContent(const StringBuffer& html, const char* name, StringBuffer& out) {
  out.clear();
  for (const char* attr : {"NAME", "HTTP-EQUIV"}) {
    forEachMeta(html.getString(), [&](const StringBuffer& tag, const char*, const char*) {
      StringBuffer n, content;
      getAttrValue(tag.getString(), attr, n);
      getAttrValue(tag.getString(), "content", content);
      if (!n.equalsNoCase(name ? name : "") || content.length() == 0) return true;
      out.setSb(content);
      return false;
    });
    if (out.length()) return;
  }
}

void _vnHtmlHelp::getDescription(const StringBuffer& html, StringBuffer& out) {
  getMetaContent(html, "description", out);
  out.trimWhitespace();
}

void _vnHtmlHelp::getKeywords(const StringBuffer& html, StringBuffer& out) {
  getMetaContent(html, "keywords", out);
  out.trimWhitespace();
}

bool _vnHtmlHelp::findMetaRefreshUrl(const StringBuffer& html, StringBuffer& out) {
  out.clear();
  bool found = false;
  forEachMeta(html.getString(), [&](const StringBuffer& tag, const char*, const char*) {
    StringBuffer equiv, content;
    getAttrValue(tag.getString(), "HTTP-EQUIV", equiv);
    getAttrValue(tag.getString(), "content", content);
    if (!equiv.equalsNoCase("refresh") || content.length() == 0) return true;
    found = valueAfter(content, "URL=", out);
    return false;
  });
  return found;
}

void _vnHtmlHelp::stripTags(StringBuffer& text) {
  StringBuffer out;
  const char* p = text.getString();
  while (*p) {
    if (*p != '<') {
      out.appendChar(*p++);
      continue;
    }
    char quote = 0;
    ++p;
    for (; *p; ++p) {
      if (*p == '\\') {
        if (!*++p) break;
        continue;
      }
      if (quote) {
        if (*p == quote) quote = 0;
      } else if (*p == '"' || *p == '\'') {
        quote = *p;
      } else if (*p == '>') {
        ++p;
        break;
      }
    }
  }
  text.setSb(out);
}

bool _vnHtmlHelp::decodeNumericEntities(const StringBuffer& utf8, DataBuffer& out, int codePage,
                                        LogBase& log) {
  out.clear();
  EncodingConvert conv;
  // Consecutive references are gathered as UTF-16 units and converted
  // together, so that a surrogate pair gives one character.
  DataBuffer units;
  auto flushUnits = [&]() {
    if (!units.getSize()) return;
    conv.EncConvert(1200, codePage, units.getData(), units.getSize(), out, log);
    units.clear();
  };
  auto emitText = [&](const char* p, uint32_t n) {
    if (!n) return;
    flushUnits();
    if (codePage == 65001)
      out.append(p, n);
    else
      conv.EncConvert(65001, codePage, reinterpret_cast<const unsigned char*>(p), n, out, log);
  };
  const char* p = utf8.getString();
  const char* end = p + utf8.length();
  const char* run = p;
  while (p < end) {
    if (!(p[0] == '&' && p + 1 < end && p[1] == '#')) {
      ++p;
      continue;
    }
    const char* q = p + 2;
    bool hex = q < end && (*q == 'x' || *q == 'X');
    if (hex) ++q;
    const char* digits = q;
    uint32_t v = 0;
    while (q < end && (hex ? std::strchr("0123456789abcdefABCDEF", *q) != nullptr && *q
                           : (*q >= '0' && *q <= '9'))) {
      char c = *q++;
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(c <= '9' ? c - '0' : (lower(c) - 'a' + 10));
    }
    size_t nd = static_cast<size_t>(q - digits);
    if (q >= end || *q != ';' || nd >= 6) {
      p = q > p + 2 ? q : p + 2;
      continue;
    }
    emitText(run, static_cast<uint32_t>(p - run));
    if (nd > 0 || hex) {
      if (nd == 0) v = 0;
      units.appendUint16Le(static_cast<uint16_t>(v & 0xFFFF));
    }
    p = q + 1;
    run = p;
  }
  flushUnits();
  emitText(run, static_cast<uint32_t>(end - run));
  return true;
}

}  // namespace varnok
