// The MHT builder's rewriting of one document: the tag scan, the reference
// rewriters, style sheets (linked, added and imported) with their url()
// images, reference resolution and the text filters.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/log_base.h"
#include "core/ptr_array.h"
#include "core/str_utils.h"
#include "core/string_buffer.h"
#include "crypto/random.h"
#include "net/varnok_url.h"
#include "text/charset_names.h"
#include "web/mhtml.h"
#include "web/web_text.h"
#include "xml/html_help.h"

namespace varnok {

using webtext::findNoCase;
using webtext::hasNoCase;
using webtext::lower;
using webtext::replaceAll;
using webtext::startsNoCase;

namespace {

// Tests the scheme prefix alone, in any case. A scheme-relative reference such as //host/a.gif is
// not http here, so callers that must treat it as remote test for the two slashes themselves.
bool isHttpUrl(const std::string& u) {
  return startsNoCase(u, "http:") || startsNoCase(u, "https:");
}

// The end (position of ">") of the tag starting at `lt`, outside quotes;
// the first ">" when the quotes never close; npos when there is none.
size_t tagEnd(const std::string& s, size_t lt, bool iso2022) {
  // Holds the quote character that opened the current value, or 0 outside quotes. A value in
  // double quotes may therefore contain a single quote or a ">" without ending the tag.
  char quote = 0;
  for (size_t i = lt; i < s.size(); ++i) {
    char c = s[i];
    // Between ESC $ B and ESC ( B the bytes are halves of double-byte characters, and some equal a
    // quote or ">". The whole run is jumped over so that none of them counts as markup. A run that
    // never returns to ASCII ends the scan and leaves the answer to the plain search below.
    if (iso2022 && c == '\x1b' && s.compare(i, 3, "\x1b$B") == 0) {
      size_t e = s.find("\x1b(B", i + 3);
      if (e == std::string::npos) break;
      // The closing escape is three bytes long. Adding 2 puts i on its last byte and the loop's
      // own increment then steps past it.
      i = e + 2;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return s.find('>', lt);
}

// A src of one backslash, as written (the tag cleaner reads a backslash before
// a quote as an escaped quote, so the cleaned tag no longer shows it).
bool isBackslashSrc(const std::string& tag) {
  size_t at = findNoCase(tag, " src=\"\\\"", 0);
  if (at == std::string::npos) return false;
  // The pattern is 8 characters long: space, src, =, quote, backslash, quote. The character after
  // it must end the attribute, so src="\"> matches, while src="\"x" does not, because there the
  // backslash begins an escaped quote.
  size_t next = at + 8;
  return next >= tag.size() || std::strchr(" \t\r\n/>", tag[next]) != nullptr;
}

// The prefix stays in upper case and the UUID is lower-cased. The result is the bare id; callers
// put "cid:" in front when they write it into the document.
std::string newContentId() {
  StringBuffer u;
  generateUuid(u);
  std::string s(u.getString(), u.length());
  return "CID-" + lower(s);
}

}  // namespace

bool Mhtml::isIso2022Jp() const {
  // The comparison is by code page and not by name, so each alias that the charset table maps to
  // 50220 counts. An empty charset means it is not known and answers false.
  return !charset.empty() && charsetToCodePageStr(charset.c_str()) == 50220;
}

void Mhtml::cleanTag(const std::string& tag, std::string& out, LogBase& log) {
  // ISO-2022-JP double-byte runs hold bytes such as '"', '\'', '>' and '\\'
  // that the cleaner would read as markup: they are set aside while it works.
  StringBuffer text;
  text.appendN(tag.data(), static_cast<uint32_t>(tag.size()));
  ExtPtrArraySb runs;
  runs.setOwnsItems(true);
  // The tests run from cheap to costly, and the last one changes `text` and fills `runs`. Only
  // when it succeeded are there runs to put back, which is why the result is remembered for the
  // unshield step after cleaning.
  bool shielded =
      tag.find("\x1b$B") != std::string::npos && isIso2022Jp() && text.shieldIso2022(runs);
  StringBuffer sb;
  _vnHtmlHelp::cleanTagText(text.getString(), sb, debugTagCleaning ? &log : nullptr);
  if (shielded) sb.unshieldIso2022(runs);
  out.assign(sb.getString(), sb.length());
}

// Expects the output of cleanTag: one space, the name, "=" and a quote, with nothing between them.
// The double-quoted form is looked for first in the whole tag, then the single-quoted one. True
// means the attribute is present, even when it is empty; on false `value` is empty, so callers may
// ignore the result and test the string. A value whose quote never closes runs to the end of the
// tag.
bool Mhtml::getAttr(const std::string& cleaned, const char* name, std::string& value) {
  value.clear();
  for (char q : {'"', '\''}) {
    std::string key = std::string(" ") + name + "=" + q;
    size_t at = findNoCase(cleaned, key.c_str(), 0);
    if (at == std::string::npos) continue;
    size_t start = at + key.size();
    size_t end = cleaned.find(q, start);
    value = webtext::trimmed(
        cleaned.substr(start, end == std::string::npos ? std::string::npos : end - start));
    return true;
  }
  return false;
}

// Searches in the same order as getAttr, so it replaces exactly the value that getAttr returned,
// and keeps the quotes around it. A tag without the attribute is left unchanged: nothing is ever
// added.
void Mhtml::setAttr(std::string& cleaned, const char* name, const std::string& value) {
  for (char q : {'"', '\''}) {
    std::string key = std::string(" ") + name + "=" + q;
    size_t at = findNoCase(cleaned, key.c_str(), 0);
    if (at == std::string::npos) continue;
    size_t start = at + key.size();
    size_t end = cleaned.find(q, start);
    if (end == std::string::npos) end = cleaned.size();
    cleaned.replace(start, end - start, value);
    return;
  }
}

// One pass over `text`: each tag that starts with `tagStart` (any case) is
// given to `fn(tagText, cleaned)`, which answers keep, the cleaned tag, or drop.
template <class Fn>
void Mhtml::scanTags(std::string& text, const char* tagStart, bool longTagReread, Fn fn) {
  // Leaves the text untouched, without building a copy, when there is nothing to rewrite. The
  // match is a bare prefix with no word boundary, so "<a" also finds "<area"; a caller that needs
  // one element must put the delimiter into `tagStart`.
  if (findNoCase(text, tagStart, 0) == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t pos = 0;
  bool iso2022 = isIso2022Jp();
  LogNull quiet;
  for (;;) {
    size_t lt = findNoCase(text, tagStart, pos);
    if (lt == std::string::npos) break;
    out.append(text, pos, lt - pos);
    size_t gt = tagEnd(text, lt, iso2022);
    // In a tag of more than 900 bytes the quotes are suspect: one stray quote can make tagEnd run
    // on through the markup that follows. Callers that pass `longTagReread` then settle for the
    // first ">" instead.
    if (longTagReread && gt != std::string::npos && gt - lt > 900) gt = text.find('>', lt);
    bool atEnd = gt == std::string::npos;
    // The tag is cut without its ">" and one is added back, so a tag broken off by the end of the
    // text also reaches `fn` closed.
    std::string tag = text.substr(lt, atEnd ? std::string::npos : gt - lt);
    tag += '>';
    pos = atEnd ? text.size() : gt + 1;
    std::string cleaned;
    cleanTag(tag, cleaned, quiet);
    // `fn` receives `cleaned` by reference and may change it or replace it altogether;
    // updateLinkHrefs puts a whole style element there. Answering keep writes the tag as it was,
    // so changes made to `cleaned` are then lost.
    switch (fn(tag, cleaned)) {
      case TagAction::kKeep:
        out += tag;
        break;
      case TagAction::kCleaned:
        out += cleaned;
        break;
      case TagAction::kDrop:
        break;
    }
    if (atEnd) break;
  }
  out.append(text, pos, std::string::npos);
  text.swap(out);
}

// ---------------------------------------------------------------- references

std::string Mhtml::buildFullUrl(const std::string& ref) {
  // A cid: reference already names a part, and a fragment points into the same document. Resolving
  // either against the base would break it.
  if (startsNoCase(ref, "cid:") || (!ref.empty() && ref[0] == '#')) return ref;
  MhtmlContext& c = ctx();
  std::string base = c.baseUrl;
  // One leading slash means the root of the site, so the root replaces the base. Two slashes name
  // a host and are dealt with below.
  if (!ref.empty() && ref[0] == '/' && (ref.size() < 2 || ref[1] != '/') && !c.rootUrl.empty())
    base = c.rootUrl;
  // Anything containing ":/" or ":\" counts as absolute, which covers other schemes and drive
  // paths such as C:\a.gif as well as the three named ones.
  if (startsNoCase(ref, "http:") || startsNoCase(ref, "https:") || startsNoCase(ref, "file:") ||
      ref.find(":/") != std::string::npos || ref.find(":\\") != std::string::npos)
    return ref;
  if (textMode && base.empty()) return ref;
  if (ref.compare(0, 2, "//") == 0) {
    // A scheme-relative reference takes the document's scheme (http for
    // local documents and text).
    std::string doc = pageUrl.empty() ? c.baseUrl : pageUrl;
    return (startsNoCase(doc, "https:") ? "https:" : "http:") + ref;
  }
  if (startsNoCase(base, "http")) {
    std::string b = base;
    // The slash makes the base's last segment a directory. With a base ending in /a, the reference
    // b.png becomes /a/b.png; without the slash, normal URL resolution would replace the segment
    // and give /b.png.
    if (b.empty() || b.back() != '/') b += '/';
    if (ref.empty()) return b;
    if (ref[0] == '?') {
      std::string noQuery = b;
      return noQuery + ref;
    }
    return VarnokUrl::resolveUrl(b, ref);
  }
  // A base that is not http is joined as plain text with exactly one slash between the two: a base
  // ending in /d and the reference /x.png give /d/x.png. With an empty base the reference comes
  // back unchanged.
  std::string out = base;
  std::string r = ref;
  if (!base.empty()) {
    if (base.back() != '/') out += '/';
    if (!r.empty() && r[0] == '/') r.erase(0, 1);
  }
  return out + r;
}

std::string Mhtml::buildFullImageUrl(const std::string& ref) {
  const std::string& base = ctx().baseUrl;
  if (localMode && (base.empty() || !startsNoCase(base, "file:///"))) {
    if (isHttpUrl(ref) || ref.compare(0, 2, "//") == 0) return buildFullUrl(ref);
    std::string r = ref;
    // The pair \/ has to be replaced first. Otherwise the next line would turn a\/b into a//b
    // instead of a/b.
    replaceAll(r, "\\/", "/");
    replaceAll(r, "\\", "/");
    if (r.size() > 1 && r[1] == ':') r = "file://" + r;
    return r;
  }
  return buildFullUrl(ref);
}

std::string Mhtml::getCidForUrl(std::string url) {
  // The size test keeps a lone quote character from being taken for an opening and a closing one
  // at once.
  if (url.size() >= 2 && url.front() == '\'' && url.back() == '\'')
    url = url.substr(1, url.size() - 2);
  MhtmlContext& c = ctx();
  // Recorded before the lookup, so a location that local text registered first is still marked
  // once network content refers to it too.
  if (m_remote || c.remote) m_remoteRefs.insert(url);
  // The index is keyed by the lower-cased location. Two spellings that differ in case share one
  // content id, and the pair keeps the spelling that was seen first.
  auto it = c.referenceIndex.find(lower(url));
  if (it != c.referenceIndex.end()) return c.references[it->second].second;
  std::string cid = newContentId();
  // The index must be stored before the pair is appended, because the current size is the position
  // the new pair is about to take.
  c.referenceIndex[lower(url)] = c.references.size();
  c.references.emplace_back(url, cid);
  return cid;
}

bool Mhtml::shouldEmbedImage(const std::string& url) const {
  // Turning image embedding off wins over everything. With `embedLocalOnly`, http and https images
  // stay links, while other locations are still embedded.
  return embedImages && (!embedLocalOnly || !isHttpUrl(url));
}

bool Mhtml::isPageUrl(const std::string& url) {
  static const char* const kExt[] = {".htm", ".asp", ".cfm", ".jsp", ".php"};
  bool any = false;
  for (const char* e : kExt) any = any || hasNoCase(url, e);
  if (!any) return false;
  // For a web address the extension has to come after the host. A host named a.php.b with the path
  // /logo.gif passes the first test but is not a page. An address with no path after the host has
  // nothing more to check and counts as one.
  if (!startsNoCase(url, "http")) return true;
  size_t ss = url.find("//");
  size_t slash = ss == std::string::npos ? std::string::npos : url.find('/', ss + 2);
  if (slash == std::string::npos) return true;
  for (const char* e : kExt)
    if (findNoCase(url, e, slash) != std::string::npos) return true;
  return false;
}

bool Mhtml::isExcludedUrl(const std::string& url) const {
  // A pattern can match in two ways: as a wildcard over the URL, or as a plain case-sensitive
  // piece of it. The pattern ads thus excludes /img/ads/1.gif without any asterisks.
  for (const std::string& p : excludePatterns)
    if (wildcardMatch(url.c_str(), p.c_str(), false) || url.find(p) != std::string::npos)
      return true;
  return false;
}

// ---------------------------------------------------------------- rewriters

void Mhtml::getFrameUrlsAndUpdate(const char* tagStart, std::string& text, LogBase& log) {
  scanTags(text, tagStart, false, [&](const std::string& tag, std::string& cleaned) {
    std::string src;
    // This looks at the raw tag, since the cleaner hides a lone backslash; the later test of `src`
    // catches the cases where it survived cleaning.
    if (isBackslashSrc(tag)) return TagAction::kDrop;
    if (!getAttr(cleaned, "SRC", src)) return mhtMode ? TagAction::kKeep : TagAction::kDrop;
    if (src == "\\") return TagAction::kDrop;
    std::string url = buildFullImageUrl(src);
    log.logData("frameUrl", url.c_str());
    // Called for its effect: it registers the frame in the context's references. The id is not
    // used, because a frame keeps its full location in SRC even when `useCids` is set.
    getCidForUrl(url);
    setAttr(cleaned, "SRC", url);
    return TagAction::kCleaned;
  });
}

void Mhtml::getImageUrlsAndUpdate2(const char* tagStart, std::string& text, LogBase& log) {
  // An exact comparison, so the caller must pass "<img" in lower case. It matters for tags without
  // SRC: an img is dropped outside MHT mode, while other elements are kept.
  bool isImg = std::strcmp(tagStart, "<img") == 0;
  scanTags(text, tagStart, false, [&](const std::string& tag, std::string& cleaned) {
    std::string src;
    if (isBackslashSrc(tag)) return TagAction::kDrop;
    if (!getAttr(cleaned, "SRC", src))
      return (!isImg || mhtMode) ? TagAction::kKeep : TagAction::kDrop;
    if (src == "\\") return TagAction::kDrop;
    // A data: image carries its bytes within itself, so there is nothing to fetch or to register.
    if (startsNoCase(src, "data:")) return TagAction::kKeep;
    std::string url = buildFullImageUrl(src);
    log.logData("imageUrl", url.c_str());
    if (!shouldEmbedImage(url)) return TagAction::kKeep;
    log.logData("toBeEmbedded", url.c_str());
    std::string cid = getCidForUrl(url);
    // Lets a cid: reference be traced back to its location later. The entry is made whether or not
    // the tag is written with the cid.
    restoreMap.emplace("cid:" + cid, url);
    setAttr(cleaned, "SRC", useCids ? "cid:" + cid : url);
    return TagAction::kCleaned;
  });
}

void Mhtml::updateSrcRefs(const char* tagStart, std::string& text, LogBase& log) {
  bool script = std::strcmp(tagStart, "<script") == 0;
  scanTags(text, tagStart, false, [&](const std::string&, std::string& cleaned) {
    std::string src;
    if (!getAttr(cleaned, "SRC", src) || src.empty() || src == "#") return TagAction::kKeep;
    std::string url = buildFullImageUrl(src);
    log.logData("srcUrl", url.c_str());
    if (script) {
      bool known = false;
      // A script is registered only when its URL contains one of these extensions. The test looks
      // anywhere in the URL, so /app.js?v=2 passes; a script address without one keeps its tag as
      // written.
      for (const char* e : {".js", ".cfm", ".htm", ".vbs", ".asp"})
        known = known || hasNoCase(url, e);
      if (!known) return TagAction::kKeep;
    }
    std::string cid = getCidForUrl(url);
    setAttr(cleaned, "SRC", useCids ? "cid:" + cid : url);
    return TagAction::kCleaned;
  });
}

void Mhtml::updateTagBackgroundImage2(const char* tagStart, std::string& text, LogBase& log) {
  scanTags(text, tagStart, false, [&](const std::string&, std::string& cleaned) {
    std::string bg;
    if (!getAttr(cleaned, "BACKGROUND", bg) || bg.empty()) return TagAction::kKeep;
    std::string url = buildFullImageUrl(bg);
    log.logData("bgUrl", url.c_str());
    if (isPageUrl(url)) return TagAction::kKeep;
    if (shouldEmbedImage(url)) {
      std::string cid = getCidForUrl(url);
      setAttr(cleaned, "BACKGROUND", useCids ? "cid:" + cid : url);
    } else {
      // Unlike an img that is not embedded, whose tag stays as written, a background gets its full
      // URL here, so it no longer depends on where the document lies.
      setAttr(cleaned, "BACKGROUND", url);
    }
    return TagAction::kCleaned;
  });
}

void Mhtml::makeTagUrlAbsolute(const char* tagStart, const char* attr, std::string& text,
                               LogBase&) {
  scanTags(text, tagStart, true, [&](const std::string&, std::string& cleaned) {
    std::string v;
    if (!getAttr(cleaned, attr, v)) return TagAction::kKeep;
    if (startsNoCase(v, "mailto:")) return TagAction::kKeep;
    if (startsNoCase(v, "javascript:")) {
      // In MHT mode with scripts kept, the code that the link calls stays in the document, so the
      // link is left as it is.
      if (mhtMode && !removeScripts) return TagAction::kKeep;
      v = "#";
    }
    if (v == "#") v.clear();
    if (v.empty() && !getAttr(cleaned, attr, v)) return TagAction::kKeep;
    // A lone "#" or an empty value is resolved as an empty reference, which under an http base
    // gives the base itself with a trailing slash.
    setAttr(cleaned, attr, buildFullUrl(v == "#" ? std::string() : v));
    return TagAction::kCleaned;
  });
}

// Rollover images are named inside script text, as in swap('pic','b.gif'), so no attribute holds
// them and scanTags cannot help. Each anchor with an onmouseover is split at its single quotes
// instead: here pic is copied as it stands, while b.gif is resolved, registered and replaced.
void Mhtml::updateMouseOvers(std::string& text, LogBase& log) {
  size_t pos = 0;
  for (;;) {
    size_t lt = findNoCase(text, "<a", pos);
    if (lt == std::string::npos) break;
    size_t gt = tagEnd(text, lt, false);
    if (gt == std::string::npos) break;
    std::string tag = text.substr(lt, gt - lt);
    pos = gt + 1;
    if (!hasNoCase(tag, "onmouseover")) continue;
    std::string rebuilt;
    size_t p = 0;
    bool changed = false;
    for (;;) {
      size_t q1 = tag.find('\'', p);
      if (q1 == std::string::npos) break;
      size_t q2 = tag.find('\'', q1 + 1);
      if (q2 == std::string::npos) break;
      std::string s = tag.substr(q1 + 1, q2 - q1 - 1);
      // Copies everything up to and including the opening quote. The string follows, then the
      // closing quote, so the quotes survive whatever replaces the text between them.
      rebuilt.append(tag, p, q1 + 1 - p);
      // Five characters are the extension and at least one before it, so a bare ".gif" is not
      // taken for a file.
      bool img =
          s.size() >= 5 && (webtext::endsNoCase(s, ".gif") || webtext::endsNoCase(s, ".jpg") ||
                            webtext::endsNoCase(s, ".bmp") || webtext::endsNoCase(s, ".png"));
      if (img) {
        std::string url = buildFullImageUrl(s);
        log.logData("mouseOverUrl", url.c_str());
        std::string cid = getCidForUrl(url);
        rebuilt += useCids ? "cid:" + cid : url;
        changed = true;
      } else {
        rebuilt += s;
      }
      rebuilt += '\'';
      p = q2 + 1;
    }
    if (!changed) continue;
    rebuilt.append(tag, p, std::string::npos);
    text.replace(lt, gt - lt, rebuilt);
    // The tag has changed length, so the position worked out from `gt` no longer holds. The 1
    // steps over the ">", which was not part of the replaced text.
    pos = lt + rebuilt.size() + 1;
  }
}

void Mhtml::updateLinkHrefs(std::string& text, const std::string& baseDirectory, LogBase& log) {
  scanTags(text, "<link", false, [&](const std::string&, std::string& cleaned) {
    // Undoes values that were quoted twice. HREF="\"x.css\"" first loses the extra quote at the
    // front, giving HREF="x.css\"", and then the one at the end, giving HREF="x.css". It must
    // happen before the attributes are read.
    replaceAll(cleaned, "\"\\\"", "\"");
    replaceAll(cleaned, "\\\"\"", "\"");
    std::string type, rel, href, media, scoped, title;
    getAttr(cleaned, "TYPE", type);
    getAttr(cleaned, "REL", rel);
    getAttr(cleaned, "HREF", href);
    // TYPE takes precedence and REL is consulted only when TYPE is empty. Either one may hold
    // either of the two accepted words.
    std::string kind = type.empty() ? rel : type;
    if (lower(kind) == "text/css" || lower(kind) == "stylesheet") {
      if (href.empty()) {
        log.logError("Cannot find href in link tag");
        log.logData("link_tag", cleaned.c_str());
        return TagAction::kKeep;
      }
      getAttr(cleaned, "MEDIA", media);
      media = lower(webtext::trimmed(media));
      if (log.verbose()) log.logData("mediaAttribute", media.c_str());
      // A sheet for other media, such as print, is dropped from the document. A list such as
      // "print, screen" stays, because the words are searched for anywhere in it.
      if (!media.empty() && media.find("screen") == std::string::npos &&
          media.find("all") == std::string::npos) {
        if (log.verbose()) log.logInfo("Skipping this link tag..");
        return TagAction::kDrop;
      }
      // In local mode a path is passed on as written, since downloadStyle takes the sheet's
      // directory from it.
      std::string url = localMode && !isHttpUrl(href) ? href : buildFullUrl(href);
      if (url.size() >= 2 && url.front() == '\'' && url.back() == '\'')
        url = url.substr(1, url.size() - 2);
      getAttr(cleaned, "SCOPED", scoped);
      getAttr(cleaned, "TITLE", title);
      std::string styles;
      if (downloadStyle(url, media, lower(webtext::trimmed(scoped)), lower(webtext::trimmed(title)),
                        baseDirectory, styles, log)) {
        LogContextExitor c(log, "external_content");
        log.logData("contentLocation1", url.c_str());
        log.logInfo("Successfully added content (1)");
        // The link tag itself is replaced by the finished style element, so the sheet ends up
        // inside the document and needs no part of its own.
        cleaned = styles;
        return TagAction::kCleaned;
      }
      log.logError("Failed to download style sheet");
      log.logData("style_sheet_url", url.c_str());
      return TagAction::kKeep;
    }
    if (href == "#") href.clear();
    if (href.empty()) return TagAction::kKeep;
    // Other links, icons for example, are only made absolute; nothing is registered for them here.
    setAttr(cleaned, "HREF", buildFullUrl(href));
    return TagAction::kCleaned;
  });
}

// ---------------------------------------------------------------- style sheets

void Mhtml::extractStyles(std::string& text, bool top, const std::string& baseDirectory,
                          std::vector<std::string>& styles, LogBase& log) {
  // Only the document's own styles, with no directory given, take the page as their base.
  // downloadStyle passes false for `top`, since by then it has set the base to the sheet's own
  // URL, or cleared it for a local sheet.
  if (top && baseDirectory.empty()) {
    styleBaseUrl = ctx().baseUrl;
    if (styleBaseUrl.empty() || styleBaseUrl.back() != '/') styleBaseUrl += '/';
  }
  std::string out;
  size_t pos = 0;
  bool any = false;
  for (;;) {
    size_t start = findNoCase(text, "<style", pos);
    if (start == std::string::npos) break;
    size_t end = findNoCase(text, "</style>", start);
    // A style element without an end tag stays in the text, along with everything after it.
    if (end == std::string::npos) break;
    any = true;
    out.append(text, pos, start - pos);
    std::string element = text.substr(start, end + 8 - start);
    // Imports are put in first, so that url() images in the imported text are rewritten by the
    // next step as well.
    handleStyleImports(0, element, baseDirectory, log);
    updateStyleBgImages_2(element, baseDirectory, log);
    // Every element leaves the same mark behind, so its place in `styles` is the only thing that
    // ties it to its mark. Whoever puts the styles back must do so in this order.
    styles.push_back(element);
    out += m_styleMark;
    pos = end + 8;
  }
  if (!any) return;
  out.append(text, pos, std::string::npos);
  text.swap(out);
}

void Mhtml::addExtraStyleSheets(std::string& text, const std::string& baseDirectory, LogBase& log) {
  if (extraStyleSheets.empty()) return;
  size_t up = text.find("</HEAD>");
  // The search in the loop is case-sensitive, so the upper-case end tag is brought to the spelling
  // it looks for.
  if (up != std::string::npos) text.replace(up, 7, "</head>");
  for (const std::string& sheet : extraStyleSheets) {
    std::string styles;
    if (!downloadStyle(sheet, "", "", "", baseDirectory, styles, log)) continue;
    size_t h = text.find("</head>");
    if (h == std::string::npos) continue;
    // Each sheet goes directly before the end tag and thus after the one inserted earlier. The
    // sheets keep their list order, and later ones can override earlier ones.
    text.replace(h, 7, styles + "\n</head>");
  }
}

bool Mhtml::downloadStyle(const std::string& urlOrPath, const std::string& media,
                          const std::string& scoped, const std::string& title,
                          const std::string& baseDirectory, std::string& out, LogBase& log) {
  out.clear();
  log.logData("urlOrFilepath", urlOrPath.c_str());
  std::string bgDirectory;
  bool remote = isHttpUrl(urlOrPath);
  if (!remote) {
    size_t slash = urlOrPath.find_last_of("/\\");
    bgDirectory = slash == std::string::npos ? std::string() : urlOrPath.substr(0, slash);
    // These spellings mean the current or the root directory and count as having no directory.
    if (bgDirectory == "." || bgDirectory == "/" || bgDirectory == "./" || bgDirectory == "\\" ||
        bgDirectory == ".\\")
      bgDirectory.clear();
    styleBaseUrl.clear();
  } else {
    styleBaseUrl = urlOrPath;
  }
  std::string sheet, sheetDirectory;
  if (!getImage(toUtf8(urlOrPath), baseDirectory, sheet, sheetDirectory, log)) return false;
  // A UTF-8 byte order mark is valid at the start of a file, but here the sheet lands in the
  // middle of a document.
  if (sheet.size() > 2 && sheet.compare(0, 3, "\xEF\xBB\xBF") == 0) sheet.erase(0, 3);
  bool wasRemote = m_remote;
  // References found while this sheet is processed must be recorded as coming from the network if
  // the sheet did. The flag can be raised here but not lowered, so a local path named by remote
  // text stays remote. The old value returns afterwards, because the document around it may be
  // local.
  m_remote = m_remote || remote;
  std::vector<std::string> inner;
  // A fetched sheet may hold HTML style elements of its own. They are taken out, their marks
  // deleted, and they are written ahead of the new element, since a style element cannot be nested
  // in another.
  extractStyles(sheet, false, sheetDirectory, inner, log);
  replaceAll(sheet, m_styleMark, "");
  handleStyleImports(0, sheet, sheetDirectory, log);
  updateStyleBgImages_2(sheet, bgDirectory, log);
  m_remote = wasRemote;
  for (const std::string& s : inner) out += s;
  out += "\n<style type=\"text/css\"";
  if (!media.empty()) out += " media=\"" + media + "\"";
  if (!scoped.empty()) out += " scoped=\"" + scoped + "\"";
  if (!title.empty()) out += " title=\"" + title + "\"";
  out += ">\n<!--\n" + sheet + "\n-->\n</style>\n";
  return true;
}

void Mhtml::handleStyleImports(int depth, std::string& css, const std::string& baseDirectory,
                               LogBase& log) {
  if (depth > kMaxImportDepth) {
    // Past the depth limit the directives go: generated sheets never end.
    for (size_t at; (at = findNoCase(css, "@import", 0)) != std::string::npos;) {
      size_t semi = css.find(';', at);
      css.erase(at, semi == std::string::npos ? std::string::npos : semi + 1 - at);
    }
    return;
  }
  // Every round starts again from the beginning and either removes one directive, replaces it, or
  // gives up. The count limits the work when imported text keeps bringing in more.
  for (int guard = 0; guard < 10000; ++guard) {
    size_t at = findNoCase(css, "@import", 0);
    if (at == std::string::npos) return;
    size_t p = at + 7;
    while (p < css.size() && std::isspace(static_cast<unsigned char>(css[p]))) ++p;
    if (p < css.size() && startsNoCase(css.substr(p, 4), "url(")) p += 4;
    while (p < css.size() && std::isspace(static_cast<unsigned char>(css[p]))) ++p;
    if (p >= css.size()) return;
    std::string ref;
    size_t end;
    bool quoted = css[p] == '"' || css[p] == '\'';
    if (quoted) {
      size_t close = css.find(css[p], p + 1);
      if (close == std::string::npos) return;
      ref = css.substr(p + 1, close - p - 1);
      end = css.find(';', close);
      // Without a semicolon the end of the directive is unknown. The pass stops and leaves the
      // rest of the sheet as written.
      if (end == std::string::npos) return;
    } else {
      end = css.find(';', p);
      if (end == std::string::npos) return;
      ref = css.substr(p, end - p);
    }
    // The closing bracket of url() is still attached when the name had no quotes: "a.css )" loses
    // the bracket, then the space before it, which is why the text is trimmed twice.
    ref = webtext::trimmed(ref);
    while (!ref.empty() && ref.back() == ')') ref.pop_back();
    ref = webtext::trimmed(ref);
    std::string url =
        !styleBaseUrl.empty() ? VarnokUrl::resolveUrl(styleBaseUrl, ref) : buildFullImageUrl(ref);
    // Together with the line above: only an http or https style base resolves the import; any
    // other base, or none, leaves it to buildFullImageUrl.
    if (!styleBaseUrl.empty() && !isHttpUrl(styleBaseUrl)) url = buildFullImageUrl(ref);
    if (log.verbose()) log.logData("StyleUrlQP", url.c_str());
    // A sheet is put in once, and later imports of it are simply removed.
    if (addedLocations.count(url)) {
      css.erase(at, end + 1 - at);
      continue;
    }
    // Recorded before the fetch, which settles two cases. A sheet that imports itself finds its
    // own URL here and does not recurse without end. After a failed fetch the next round meets the
    // same directive again, finds it recorded and erases it.
    addedLocations.insert(url);
    std::string text, importDirectory;
    if (!getImage(toUtf8(url), baseDirectory, text, importDirectory, log)) continue;
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (hasNoCase(text, "@import")) {
      std::string saved = styleBaseUrl;
      bool wasRemote = m_remote;
      // References inside the imported sheet are relative to that sheet, so it becomes the base
      // while its own imports are handled. The base and the remote flag are then put back for the
      // rest of the outer sheet.
      styleBaseUrl = url;
      m_remote = m_remote || isHttpUrl(url);
      handleStyleImports(depth + 1, text, importDirectory, log);
      styleBaseUrl = saved;
      m_remote = wasRemote;
    }
    css.replace(at, end + 1 - at, text + "\n");
  }
}

void Mhtml::updateStyleBgImages_2(std::string& text, const std::string& bgDirectory, LogBase& log) {
  replaceAll(text, "BACKGROUND-IMAGE", "background-image");
  if (!mhtMode) return;
  // Each call handles one declaration and renames it to a placeholder, so that the next search
  // moves on to another. After 120 rounds the remaining declarations stay as written. The two
  // replacements below turn the placeholders back and must follow the loop.
  for (int i = 0; i < 120 && updateStyleBgImages2_2(text, bgDirectory, log); ++i) {
  }
  replaceAll(text, "ab8s9asdfsld", "background-image");
  replaceAll(text, "ufr8fk37djf7ff", "background");
}

bool Mhtml::updateStyleBgImages2_2(std::string& text, const std::string& bgDirectory,
                                   LogBase& log) {
  replaceAll(text, "background: url(", "background:url(");
  // The long property goes first: the shorthand is looked for only when no background-image is
  // left, since "background" is also the start of that name.
  size_t decl = findNoCase(text, "background-image", 0);
  bool formA = decl != std::string::npos;
  size_t p;
  if (formA) {
    p = decl + 16;
  } else {
    size_t from = 0;
    for (;;) {
      decl = findNoCase(text, "background", from);
      if (decl == std::string::npos) return false;
      // Skips background-color and other longer names. A match at the very end of the text is
      // accepted, and the checks below then reject it.
      if (decl + 10 >= text.size() || text[decl + 10] != '-') break;
      from = decl + 10;
    }
    p = decl + 10;
  }
  auto skipWs = [&]() {
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
  };
  auto mark = [&]() {
    const char* from = formA ? "background-image" : "background:url";
    const char* to = formA ? "ab8s9asdfsld" : "ufr8fk37djf7ff:url";
    size_t m = text.find(from);
    if (m != std::string::npos) {
      text.replace(m, std::strlen(from), to);
      return true;
    }
    // A spelling the exact search misses is marked where it was found.
    text.replace(decl, formA ? 16 : 10, formA ? "ab8s9asdfsld" : "ufr8fk37djf7ff");
    return true;
  };
  if (!startsNoCase(text.substr(p, 4), "url(")) {
    skipWs();
    if (p >= text.size() || text[p] != ':') return false;
    ++p;
    skipWs();
    if (!formA && p < text.size() && text[p] == '#') {
      // Steps over a colour in front of the image: in "background:#ffffff url(a.gif)" the 7 covers
      // the hash and six digits, and the white space after it is skipped next. The minimum keeps p
      // within the text.
      p = std::min(text.size(), p + 7);
      skipWs();
    }
  }
  // A declaration without a url(), such as background-image:none, has to be marked as well;
  // otherwise the next round would find it again.
  if (!startsNoCase(text.substr(p, 4), "url(")) return mark();
  size_t close = text.find(')', p + 4);
  if (close == std::string::npos) return mark();
  std::string ref = text.substr(p + 4, close - p - 4);
  std::string refText = ref;
  replaceAll(ref, "\"", "");
  ref = webtext::trimmed(ref);
  if (ref.size() >= 2 && ref.front() == '\'' && ref.back() == '\'')
    ref = ref.substr(1, ref.size() - 2);
  std::string fullUrl;
  if (!styleBaseUrl.empty()) {
    fullUrl = startsNoCase(ref, "cid:") || startsNoCase(ref, "data:") ? ref
              : isHttpUrl(styleBaseUrl) ? VarnokUrl::resolveUrl(styleBaseUrl, ref)
                                        : buildFullImageUrl(ref);
    // A scheme-relative image goes through buildFullUrl whatever the style base is, because a base
    // that is not http has no scheme to lend it.
    if (ref.compare(0, 2, "//") == 0) fullUrl = buildFullUrl(ref);
    log.logData("combinedBgUrl", fullUrl.c_str());
  } else if (!bgDirectory.empty()) {
    fullUrl = ref;
  } else if (!ref.empty() && ref[0] == '/') {
    fullUrl = buildFullUrl(ref);
  } else {
    fullUrl = ref;
  }
  std::string replacement = fullUrl;
  if (!startsNoCase(fullUrl, "cid:") && !startsNoCase(fullUrl, "data:") &&
      shouldEmbedImage(fullUrl)) {
    std::string cid = getCidForUrl(fullUrl);
    // Without `useCids` the image is still registered, but the style names it by its full URL.
    if (useCids) replacement = "cid:" + cid;
  }
  // Replaces everything between the brackets, including any quotes. `decl` lies before this point,
  // so it is still valid when mark() runs.
  text.replace(p + 4, close - p - 4, replacement);
  return mark();
}

// ---------------------------------------------------------------- filters

void Mhtml::extractScripts(std::string& text, std::vector<std::string>& scripts, LogBase& log) {
  LogContextExitor c(log, "extractScripts");
  // Scripts survive only in MHT mode and when they are not to be removed. `scripts` gets its
  // entries in that case alone; otherwise the elements vanish without a mark.
  bool keep = mhtMode && !removeScripts;
  std::string out;
  size_t pos = 0;
  bool any = false;
  for (;;) {
    size_t start = findNoCase(text, "<script", pos);
    if (start == std::string::npos) break;
    any = true;
    out.append(text, pos, start - pos);
    size_t end = findNoCase(text, "</script>", start);
    if (keep) {
      // With no end tag there is no telling where the script stops. Just the opening tag is
      // copied, and the scan goes on behind it.
      if (end == std::string::npos) {
        size_t gt = text.find('>', start);
        size_t stop = gt == std::string::npos ? text.size() : gt + 1;
        out.append(text, start, stop - start);
        pos = stop;
        continue;
      }
      scripts.push_back(text.substr(start, end + 9 - start));
      // As with styles, all marks are alike, so the order in `scripts` is what allows each script
      // to return to its place.
      out += m_scriptMark;
      pos = end + 9;
      continue;
    }
    if (end != std::string::npos) {
      pos = end + 9;
    } else if (size_t cm = text.find("-->", start); cm != std::string::npos) {
      pos = cm + 3;
    } else {
      size_t gt = text.find('>', start);
      pos = gt == std::string::npos ? text.size() : gt;
    }
  }
  if (!any) return;
  out.append(text, pos, std::string::npos);
  text.swap(out);
}

void Mhtml::removeIframes(std::string& text, LogBase& log) {
  for (;;) {
    size_t start = findNoCase(text, "<iframe", 0);
    if (start == std::string::npos) return;
    size_t end = findNoCase(text, "</iframe>", start);
    // Erasing to the end of the text could take the rest of the page along, so an unclosed frame
    // is logged and left in place, and the loop must stop or it would find it again.
    if (end == std::string::npos) {
      log.logError("Unclosed IFRAME!");
      return;
    }
    text.erase(start, end + 9 - start);
  }
}

void Mhtml::removeHtmlComments(std::string& text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t start = text.find("<!--", pos);
    if (start == std::string::npos) break;
    // The search starts after the opening "<!--", so that the dashes of "<!-->" do not close the
    // comment they begin.
    size_t end = text.find("-->", start + 4);
    if (end == std::string::npos) break;
    // Conditional comments carry meaning and stay. In <!--[if !IE]><!--> text <!--<![endif]--> the
    // first comment ends with the inner "-->", the text lies outside any comment, and the last one
    // is kept by its own test.
    bool keep = text.compare(start, 7, "<!--[if") == 0 || text.compare(start, 5, "<!-->") == 0 ||
                text.compare(start, 8, "<!-- -->") == 0 ||
                text.compare(start, 13, "<!--<![endif]") == 0;
    out.append(text, pos, start - pos);
    if (keep) out.append(text, start, end + 3 - start);
    pos = end + 3;
  }
  out.append(text, pos, std::string::npos);
  text.swap(out);
}

void Mhtml::removeNoscriptTags(std::string& text) {
  // The tags go but what lies between them stays, and so becomes ordinary page content.
  for (const char* t : {"<NOSCRIPT>", "<noscript>", "</NOSCRIPT>", "</noscript>"})
    replaceAll(text, t, "");
}

void Mhtml::ensureDoctype(std::string& text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  // White space before an existing declaration is allowed. A text that is empty or blank gets the
  // declaration too.
  if (i != std::string::npos && startsNoCase(text.substr(i, 9), "<!DOCTYPE")) return;
  text.insert(0, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">");
}

void Mhtml::removeEventHandlers(std::string& text) {
  static const char* const kNames[] = {"onselectionchange",
                                       "onLoad",
                                       "onMouseOut",
                                       "onMouseOver",
                                       "onSelectStart",
                                       "onSelect",
                                       "onMoveEnd",
                                       "onMoveStart",
                                       "onMove",
                                       "onChange",
                                       "onClick",
                                       "onDblClick",
                                       "onMouseDown",
                                       "onMouseMove",
                                       "onMouseEnter",
                                       "onMouseLeave",
                                       "onResizeEnd",
                                       "onResizeStart",
                                       "onResize",
                                       "onAbort",
                                       "onDrop",
                                       "onfinish",
                                       "onstop",
                                       "onstart",
                                       "onscroll",
                                       "onpaste",
                                       "onhelp",
                                       "onBlur",
                                       "onDragDrop",
                                       "onErrorUpdate",
                                       "onError",
                                       "onFocusIn",
                                       "onFocusOut",
                                       "onFocus",
                                       "onKeyDown",
                                       "onKeyPress",
                                       "onKeyUp",
                                       "onReset",
                                       "onSubmit",
                                       "onUnload",
                                       "onbeforeactivate",
                                       "onbeforecopy",
                                       "onbeforecut",
                                       "onbeforedeactivate",
                                       "onbeforeeditfocus",
                                       "onbeforepaste",
                                       "onbeforeprint",
                                       "onbeforeunload",
                                       "onbeforeupdate",
                                       "onactivate",
                                       "onafterprint",
                                       "onafterupdate",
                                       "onbounce",
                                       "oncellchange",
                                       "oncontextmenu",
                                       "oncontrolselect",
                                       "oncopy",
                                       "oncut",
                                       "ondataavailable",
                                       "ondatasetchanged",
                                       "ondatasetcomplete",
                                       "ondeactivate",
                                       "ondragend",
                                       "ondragenter",
                                       "ondragleave",
                                       "ondragover",
                                       "ondragstart",
                                       "ondrag",
                                       "onfilterchange",
                                       "onlayoutcomplete",
                                       "onlosecapture",
                                       "onpropertychange",
                                       "onreadystatechange",
                                       "onrowenter",
                                       "onrowexit",
                                       "onrowsdelete",
                                       "onrowsinserted",
                                       "onmouseup",
                                       "onmousewheel"};
  // The whole text is searched, not just the tags, so script code such as onload = f matches too;
  // scripts that must stay intact have to be out of the text by then.
  for (const char* name : kNames) {
    size_t n = std::strlen(name);
    size_t pos = 0;
    for (;;) {
      size_t at = findNoCase(text, name, pos);
      if (at == std::string::npos) break;
      size_t p = at + n;
      while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
      // The equals sign decides. It also rejects a name that is merely the start of a longer one,
      // like onMove in onMoveEnd=, so the order of the list does not matter.
      if (p >= text.size() || text[p] != '=') {
        pos = at + n;
        continue;
      }
      ++p;
      while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
      size_t end;
      if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
        size_t close = text.find(text[p], p + 1);
        // A quoted value goes together with both quotes; if the quote never closes, everything to
        // the end of the text goes. An unquoted value ends before white space or ">", which stays
        // to close the tag.
        end = close == std::string::npos ? text.size() : close + 1;
      } else {
        end = text.find_first_of(" \t\r\n>", p);
        if (end == std::string::npos) end = text.size();
      }
      text.erase(at, end - at);
      // The text behind the erased handler has moved up to `at`, so the search goes on from there
      // and finds a handler that follows directly.
      pos = at;
    }
  }
}

}  // namespace varnok
