/*
 * Turns an MHTML archive into a folder of files plus an HTML page that points at them.
 * unpackMhtFile loads the text and hands it to unpackMime, which parses it, picks the HTML part
 * and the container of its related parts, and then walks that container. For each part it takes,
 * buildPartPath yields a disk path and a path for use in the HTML; with renameParts set,
 * doHtmlReplacements swaps references in the in-memory HTML for the latter. The HTML is written
 * after the parts because the loop is still editing it. Files go through one UnpackDir, committed
 * or discarded as a whole. The used names, counter and HTML name are members reset per run, so one
 * object handles one run at a time.
 */
#include "web/mhtml_unpack.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "http/http_url.h"
#include "mime/mime_message.h"
#include "net/varnok_url.h"
#include "text/charset_names.h"
#include "web/unpack_dir.h"
#include "web/web_text.h"
#include "xml/html_help.h"

namespace varnok {

using webtext::hasNoCase;
using webtext::lower;
using webtext::replaceAll;
using webtext::replaceAllNoCase;
using webtext::startsNoCase;

namespace {

// Names made for parts that carry none, numbered across the process.
std::atomic<int> g_generatedName{1};

// Copies by length, so zero bytes inside the text survive. convertHtmlToUtf8 depends on this, as
// it searches for zero bytes in HTML that may have passed through here.
std::string sbText(const StringBuffer& sb) {
  return std::string(sb.getString(), sb.length());
}

std::string sbText(const CompactText& text) {
  return std::string(text.getString(), text.length());
}

// The value is trimmed, so a header holding only blanks reads as empty. Callers treat an empty
// result as "no such header".
std::string headerField(MimeMessage2& part, const char* name, LogBase& log) {
  StringBuffer v;
  part.getHeaderFieldUtf8(name, v, log);
  return webtext::trimmed(sbText(v));
}

// Returns a copy of the body bytes, so edits to the HTML string leave the MIME part unchanged.
std::string bodyText(MimeMessage2& part) {
  const DataBuffer& b = part.getBodyBuffer();
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// The name as a file name: no directory, no control bytes or quotes, no
// dot names (those get a generated name).
std::string safeName(std::string name) {
  // Both slash kinds count as separators on every platform: "a/b\c.png" becomes "c.png". The
  // result can be empty, for instance for "a/", and callers must then supply another name.
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  for (char& c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '"') c = '_';
  }
  name = webtext::trimmed(name);
  if (name == "." || name == "..") name.clear();
  return name;
}

// Builds the extension from the content subtype: "image/png" gives a name such as
// "vnContent_1.png". Without a slash in the type, or with nothing usable after it, the extension
// is "dat". The subtype goes through safeName because it comes from the archive and may hold
// characters unfit for a file name. The atomic increment keeps numbers distinct between threads.
std::string generatedName(MimeMessage2& part) {
  std::string ct = sbText(part.getContentType());
  size_t slash = ct.find('/');
  std::string ext = ct.empty() || slash == std::string::npos ? "dat" : ct.substr(slash + 1);
  ext = safeName(ext);
  if (ext.empty()) ext = "dat";
  return "vnContent_" + std::to_string(g_generatedName.fetch_add(1)) + "." + ext;
}

// %XX escapes decoded; a "+" stays a plus in a location.
std::string percentDecode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must exist and be valid before stoi runs, since stoi throws when it finds no
    // digits. "%20" becomes a space, while "%4" at the end or "%zz" is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An empty directory and "." both mean the current level, so the name comes back without a "./"
// prefix.
std::string joinDir(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

bool MhtmlUnpack::hasPartsSubdir() const {
  XString& p = const_cast<XString&>(partsDir);
  std::string d = p.getUtf8();
  return !d.empty() && d != ".";
}

// Leading slashes are dropped so that the path stays relative to the unpack directory: "\img\a"
// becomes "img/a". A relative path is what buildPartPath joins names to and what UnpackDir is
// given.
std::string MhtmlUnpack::partsDirPath() const {
  std::string d = const_cast<XString&>(partsDir).getUtf8();
  size_t i = 0;
  while (i < d.size() && (d[i] == '/' || d[i] == '\\')) ++i;
  d.erase(0, i);
  replaceAll(d, "\\", "/");
  return d;
}

std::string MhtmlUnpack::absolutePath(const std::string& rel) const {
  XString joined, full;
  XString base, r;
  base.setFromUtf8(const_cast<XString&>(unpackDir).getUtf8());
  r.setFromUtf8(rel.c_str());
  FileSys::combinePaths(base, r, joined);
  FileSys::getFullPath(joined, full);
  std::string out = full.getUtf8();
  if (out.size() > 1 && out[1] == ':') out = "file:///" + out;
  return out;
}

// Returns the container whose direct children are to be unpacked and sets htmlPart, which stays
// null if no HTML is found, so callers must test it. Both pointers refer into the tree under root,
// and root must outlive them.
MimeMessage2* MhtmlUnpack::findMpRelatedPart(MimeMessage2* root, MimeMessage2*& htmlPart,
                                             LogBase& log) {
  LogContextExitor ctx(log, "findMpRelatedPart");
  htmlPart = nullptr;
  MimeMessage2* container = root;
  if (root->isMultipartMixed() || root->isMultipartAlternative()) {
    MimeMessage2* first = root->getNumParts() ? root->getPart(0) : nullptr;
    if (first && first->isMultipartRelated())
      container = first;
    else if (MimeMessage2* r = root->findMultipartRelated())
      container = r;
    else if (log.verbose())
      log.logInfo("Assuming multipart/related part is topmost MIME part.");
  }
  // The parts may sit in a nested related container while the HTML sits outside it. The HTML is
  // therefore searched from the outer container, and only the returned pointer moves inward.
  MimeMessage2* returned = container;
  if (MimeMessage2* inner = container->findMultipartRelated()) {
    if (inner != container) {
      log.logInfo("Found multipart/related under higher-level multipart/related.");
      returned = inner;
    }
  }
  htmlPart = container->findHtmlBody();
  if (!htmlPart) {
    if (log.verbose()) log.logInfo("Assuming HTML is the 1st part...");
    // A message without subparts can still be a single HTML page. It is then its own HTML part,
    // and returning root gives the caller zero parts to loop over.
    if (root->getNumParts() == 0) {
      htmlPart = root->getContentType().beginsWithNoCase("text/html") ? root : nullptr;
      return root;
    }
    MimeMessage2* first = root->getPart(0);
    if (first && first->getContentType().equalsNoCase("text/html")) {
      htmlPart = first;
    } else {
      MimeMessage2* parent = nullptr;
      htmlPart = root->findPartByContentType("text/html", &parent);
      // HTML found deeper in the tree brings its parent along, so the parts unpacked are the
      // siblings of that HTML.
      if (htmlPart && parent) returned = parent;
    }
  }
  return returned;
}

void MhtmlUnpack::getHtmlContentLocation(MimeMessage2& htmlPart, std::string& out, LogBase& log) {
  LogContextExitor ctx(log, "getHtmlContentLocation");
  std::string loc = headerField(htmlPart, "Content-Location", log);
  log.logData("htmlContentLocation", loc.c_str());
  out = loc;
  size_t slash = loc.rfind('/');
  if (slash != std::string::npos) {
    std::string cut = loc.substr(0, slash + 1);
    size_t bs = loc.rfind('\\');
    if (webtext::lower(cut) == "file://" && bs != std::string::npos && bs > slash)
      cut = loc.substr(0, bs + 1);
    if (cut.size() >= 2 && cut.compare(cut.size() - 2, 2, "//") == 0) {
      out = loc + "/";
      log.logData("htmlOriginalDir2", out.c_str());
    } else {
      out = cut;
      log.logData("htmlOriginalDir1", out.c_str());
    }
  }
  if (startsNoCase(out, "file://") && !startsNoCase(out, "file:///")) out.replace(0, 7, "file:///");
}

// Rewrites each spelling of the base directory found in the HTML to one form with escapes decoded,
// forward slashes, and spaces as %20. baseDir is altered too: after the last round it has forward
// slashes and %20, and the caller continues with that value.
void MhtmlUnpack::checkFixHtmlContentLocations(std::string& html, std::string& baseDir,
                                               LogBase& log) {
  if (baseDir.empty()) return;
  LogContextExitor ctx(log, "checkFixHtmlContentLocations");
  std::string recoded = percentDecode(baseDir);
  replaceAll(recoded, " ", "%20");
  replaceAll(recoded, "\\", "/");
  const char* names[] = {"htmlContentLocationReplace", "htmlContentLocationReplace2A",
                         "htmlContentLocationReplace2B"};
  for (int round = 0; round < 3; ++round) {
    if (round == 1) replaceAll(baseDir, "\\", "/");
    if (round == 2) replaceAll(baseDir, " ", "%20");
    if (recoded != baseDir && html.find(baseDir) != std::string::npos) {
      LogContextExitor c2(log, names[round]);
      size_t n = replaceAll(html, baseDir, recoded);
      log.logData("htmlContentLocation", baseDir.c_str());
      log.logData("htmlContentLocRecoded", recoded.c_str());
      log.logDataInt("numReplaced", static_cast<int>(n));
    }
  }
}

// Despite the name, the conversion at the end runs from UTF-8 to the charset the HTML declares, so
// that bytes and declaration agree. HTML with no declared charset gets a utf-8 meta tag and is not
// converted.
void MhtmlUnpack::convertHtmlToUtf8(MimeMessage2& htmlPart, std::string& html, LogBase& log) {
  LogContextExitor ctx(log, "convertHtmlToUtf8");
  int partCp = htmlPart.getCharsetCodePage();
  log.logDataInt("htmlCodePage", partCp);
  StringBuffer sb;
  sb.appendN(html.data(), static_cast<uint32_t>(html.size()));
  StringBuffer cs;
  _vnHtmlHelp::getCharset(sb, cs);
  std::string charset = sbText(cs);
  int declaredCp = charset.empty() ? 0 : charsetToCodePageStr(charset.c_str());
  // These are the UTF-16 and UTF-32 code pages. The meta tag naming one is removed, but the local
  // charset variable keeps the name for the checks below.
  if (declaredCp == 1200 || declaredCp == 1201 || declaredCp == 12000 || declaredCp == 12001) {
    _vnHtmlHelp::removeContentTypeMetaTags(sb, log);
    html = sbText(sb);
  }
  log.logData("htmlCharset", charset.c_str());
  if (charset.empty()) {
    _vnHtmlHelp::addCharsetMetaTag(sb, "utf-8", log);
    html = sbText(sb);
    charset = "utf-8";
  }
  if (webtext::lower(charset) == "unicode" || webtext::lower(charset) == "utf-16") {
    // Real UTF-16 markup has a zero byte beside every ASCII character, so its absence from the
    // first 1000 bytes shows the label is wrong. The part's own code page then decides: 0 gives
    // windows-1252, 1200 gives utf-8, and anything else uses the part's charset name.
    bool zero = html.substr(0, 1000).find('\0') != std::string::npos;
    if (!zero) {
      log.logInfo("Must not really be unicode HTML, no zero bytes found...");
      charset = partCp == 0 ? "windows-1252" : partCp == 1200 ? "utf-8" : htmlPart.getCharsetName();
    }
  }
  if (charset == "utf-8") return;
  int toCp = charsetToCodePageStr(charset.c_str());
  log.logDataInt("toCodePage", toCp);
  // Code page 0 means the charset name was not recognised, so the text is left alone. 65001 is
  // UTF-8 and catches spellings such as "UTF-8" that the exact comparison above lets through.
  if (toCp == 0 || toCp == 65001) return;
  if (toCp == 65000) {
    // The text is already UTF-8 here, so only the label has to change.
    replaceAll(html, "utf-7", "utf-8");
    return;
  }
  log.logInfo("Converting from utf-8 to toCodePage...");
  std::string body = bodyText(htmlPart);
  XString x;
  x.setFromUtf8N(body.data(), static_cast<uint32_t>(body.size()));
  DataBuffer out;
  if (x.getConvertedByName(charset.c_str(), false, out))
    html.assign(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// Tries the Content-Type name, then the last segment of Content-Location, then the part's
// filename, and finally a generated name. The result is never empty, which buildPartPath relies
// on.
void MhtmlUnpack::getContentFilename(MimeMessage2& part, std::string& out, LogBase& log) {
  LogContextExitor ctx(log, "getContentFilename");
  out = webtext::trimmed(sbText(part.contentType().m_name));
  if (!out.empty()) log.logData("content-name", out.c_str());
  if (out.empty()) {
    std::string loc = headerField(part, "Content-Location", log);
    if (!loc.empty()) {
      log.logData("content-location", loc.c_str());
      webtext::cutAt(loc, '#');
      webtext::cutAt(loc, '?');
      size_t slash = loc.rfind('/');
      out = slash == std::string::npos ? loc : loc.substr(slash + 1);
      log.logData("content-location2", out.c_str());
    }
  }
  if (out.empty()) {
    out = sbText(part.getFilenameSb());
    if (!out.empty()) log.logData("disp-filename", out.c_str());
  }
  out = webtext::trimmed(out);
  out = safeName(out);
  if (out.empty()) {
    out = generatedName(part);
    log.logData("generated-name", out.c_str());
  }
}

// Sets partPath, where the file goes below the unpack directory, and htmlPath, what the HTML will
// refer to. On failure both stay empty; unpackMime tests partPath rather than the return value.
bool MhtmlUnpack::buildPartPath(MimeMessage2& part, std::string& partPath, std::string& htmlPath,
                                LogBase& log) {
  LogContextExitor ctx(log, "buildPartPath");
  partPath.clear();
  htmlPath.clear();
  // In this mode the location itself is the relative path and the HTML is not rewritten, so the
  // file has to land exactly where the HTML already points. A full URL cannot serve as such a path
  // and is refused.
  if (!renameParts) {
    std::string loc = headerField(part, "Content-Location", log);
    if (startsNoCase(loc, "http://") || startsNoCase(loc, "https://") ||
        startsNoCase(loc, "file:/")) {
      log.logError("Cannot unpack in this mode when Content-Location contains URLs.");
      return false;
    }
    if (loc.empty()) return false;
    log.logData("content-location", loc.c_str());
    webtext::cutAt(loc, '#');
    webtext::cutAt(loc, '?');
    replaceAll(loc, "\\", "/");
    size_t i = 0;
    while (i < loc.size() && loc[i] == '/') ++i;
    loc.erase(0, i);
    for (char& c : loc)
      if (c == '*' || c == '?') c = '_';
    if (!UnpackDir::acceptable(loc)) {
      log.logError("Cannot unpack this Content-Location in direct mode.");
      return false;
    }
    partPath = htmlPath = loc;
    return true;
  }
  std::string name;
  getContentFilename(part, name, log);
  log.logData("filenameNoPath", name.c_str());
  std::string prefix = filePrefix.getUtf8();
  // A name in use (by an earlier part or the HTML file) gets a number, and
  // the numbered name is checked again.
  const std::string original = name;
  while (m_usedNames.count(lower(prefix + name)) || lower(prefix + name) == m_htmlName) {
    if (log.verbose()) log.logInfo("Making filename unique...");
    // The number goes before the first dot, and always into the original name so that suffixes do
    // not pile up: "x.tar.gz" becomes "x_1.tar.gz", then "x_2.tar.gz". Names are compared in lower
    // case, since "A.png" and "a.png" are one file on some file systems.
    std::string n = "_" + std::to_string(m_uniqueCounter++);
    size_t dot = original.find('.');
    if (dot != std::string::npos)
      name = original.substr(0, dot) + n + "." + original.substr(dot + 1);
    else
      name = original + n;
  }
  m_usedNames.insert(lower(prefix + name));
  std::string urlDir = partsUrlDir.getUtf8();
  std::string dir = partsDirPath();
  htmlPath = joinDir(urlDir, prefix + name);
  partPath = joinDir(dir, prefix + name);
  for (std::string* p : {&htmlPath, &partPath}) {
    // The pair must be replaced before single backslashes. A directory "img\" joined to "a.png"
    // reads "img\/a.png", which would otherwise end up as "img//a.png".
    replaceAll(*p, "\\/", "/");
    replaceAll(*p, "\\", "/");
  }
  if (!relativePartPaths) {
    LogContextExitor c2(log, "relPartPaths");
    // The file itself is still written below the unpack directory.
  }
  // Web addresses are already absolute; other paths are resolved against the unpack directory.
  if (!relativeHtmlPaths && !startsNoCase(htmlPath, "http://") &&
      !startsNoCase(htmlPath, "https://")) {
    LogContextExitor c3(log, "relPartUrlPaths");
    htmlPath = absolutePath(htmlPath);
  }
  for (std::string* p : {&htmlPath, &partPath})
    for (char& c : *p)
      if (c == '*' || c == '?') c = '_';
  log.logData("partPath", partPath.c_str());
  log.logData("htmlPartPath", htmlPath.c_str());
  return !partPath.empty();
}

int MhtmlUnpack::replaceCids(std::string& html, const std::string& cid, const std::string& path,
                             LogBase& log) {
  // A path with a space would break an unquoted attribute, so it is inserted with quotes. Where
  // the HTML had quotes already, src="cid:x" becomes src=""my pic.png"", and the later replacement
  // folds the doubled quotes back into one pair.
  bool quote = path.find(' ') != std::string::npos;
  std::string repl = quote ? "\"" + path + "\"" : path;
  int n = static_cast<int>(webtext::replaceAllWholeWord(html, "cid:" + cid, repl));
  n += static_cast<int>(webtext::replaceAllWholeWord(html, "CID:" + cid, repl));
  if (quote) replaceAll(html, "\"\"" + path + "\"\"", "\"" + path + "\"");
  if (log.verbose()) log.logDataInt("numReplaced", n);
  return n;
}

int MhtmlUnpack::replaceContentLocation2(std::string& html, const std::string& search,
                                         const std::string& replace, LogBase& log) {
  int n = static_cast<int>(replaceAllNoCase(html, search, replace));
  // Callers pass locations with escapes decoded, while the HTML may still write a space as %20, so
  // that spelling is searched as well.
  if (search.find(' ') != std::string::npos) {
    std::string s2 = search;
    replaceAll(s2, " ", "%20");
    n += static_cast<int>(replaceAllNoCase(html, s2, replace));
  }
  if (log.verbose() && n) {
    log.logData("searchStr", search.c_str());
    log.logData("replaceStr", replace.c_str());
    log.logDataInt("numReplaced", n);
  }
  return n;
}

// loc must not be empty, or the last search would match every "background=". The quoted searches
// include the closing quote, so "a.png" does not match inside "a.png?x". They expect no blanks
// around the equals sign, which unpackMime has squeezed out beforehand.
int MhtmlUnpack::replaceContentLocationInHtml(std::string& html, const std::string& loc,
                                              const std::string& path, LogBase& log) {
  int n = replaceContentLocation2(html, "src=\"" + loc + "\"", "src=\"" + path + "\"", log);
  n += replaceContentLocation2(html, "href=\"" + loc + "\"", "href=\"" + path + "\"", log);
  n += replaceContentLocation2(html, "background=\"" + loc + "\"", "background=\"" + path + "\"",
                               log);
  n += replaceContentLocation2(html, "background=" + loc, "background=" + path, log);
  return n;
}

int MhtmlUnpack::replaceWithName(MimeMessage2& part, const std::string& path, std::string& html,
                                 LogBase& log) {
  std::string name = sbText(part.contentType().m_name);
  if (name.empty()) return 0;
  return replaceContentLocation2(html, "src=\"" + name + "\"", "src=\"" + path + "\"", log);
}

// Returns the number of references replaced. The Content-ID is tried first, then the location
// relative to baseDir, in full, and in a shortened form. The part's name and re-encoded spellings
// are tried only while the count is still zero.
int MhtmlUnpack::doHtmlReplacements(MimeMessage2& part, const std::string& htmlPath,
                                    const std::string& baseDir, std::string& html, LogBase& log) {
  LogContextExitor ctx(log, "doHtmlReplacements");
  log.logData("replacementPath", htmlPath.c_str());
  std::string cid = sbText(part.getContentIdSb());
  if (cid.empty()) cid = headerField(part, "Content-ID", log);
  // Content-ID headers wrap the value in angle brackets but cid: links do not: "<img1@h>" has to
  // become "img1@h".
  for (char& c : cid)
    if (c == '<' || c == '>') c = ' ';
  cid = webtext::trimmed(cid);
  if (!cid.empty()) log.logData("CID", cid.c_str());
  std::string loc = percentDecode(headerField(part, "Content-Location", log));
  if (!loc.empty()) log.logData("contentLocation", loc.c_str());
  std::string loc2;
  if (startsNoCase(loc, "http:") || startsNoCase(loc, "https:")) {
    VarnokUrl::getPathFromUrl(loc, loc2);
  } else {
    size_t slash = loc.find_last_of("/\\");
    loc2 = slash == std::string::npos ? loc : loc.substr(slash + 1);
  }
  // An identical short form is cleared so that the same search is not run twice.
  if (loc2 == loc) loc2.clear();
  if (!loc2.empty()) log.logData("contentLocation2", loc2.c_str());
  int n = 0;
  if (!cid.empty()) n += replaceCids(html, cid, htmlPath, log);
  std::string rel;
  if (!loc.empty()) {
    if (!baseDir.empty() && loc.compare(0, baseDir.size(), baseDir) == 0) {
      rel = loc.substr(baseDir.size());
      if (!rel.empty()) {
        LogContextExitor c2(log, "relativeContentLocation");
        n += replaceContentLocationInHtml(html, rel, htmlPath, log);
      }
    }
    n += replaceContentLocationInHtml(html, loc, htmlPath, log);
  }
  if (!loc2.empty() && loc2 != loc) n += replaceContentLocationInHtml(html, loc2, htmlPath, log);
  if (n == 0) n += replaceWithName(part, htmlPath, html, log);
  if (n == 0) {
    for (const std::string* cand : {&rel, &loc, &loc2}) {
      const std::string& c = *cand;
      // Only a candidate with "&" or a space can change under the re-encoding below. One that
      // already holds "&amp;" is skipped, as it would become "&amp;amp;".
      if (c.empty() || (c.find('&') == std::string::npos && c.find(' ') == std::string::npos) ||
          hasNoCase(c, "&amp;"))
        continue;
      std::string alt = c;
      replaceAll(alt, "&", "&amp;");
      replaceAll(alt, " ", "+");
      n += replaceContentLocationInHtml(html, alt, htmlPath, log);
      if (n) break;
    }
  }
  return n;
}

// Strips the page down to what lies between the body tags, so "<body x>Hi</body></html>" leaves
// "Hi". Each cut is made only if its tag is found, so an HTML fragment without these tags stays as
// it is.
void MhtmlUnpack::keepBodyContent(std::string& html) {
  size_t head = webtext::findNoCase(html, "<head", 0);
  if (head != std::string::npos) {
    size_t endHead = webtext::findNoCase(html, "</head>", head);
    if (endHead != std::string::npos) html.erase(head, endHead + 7 - head);
  }
  size_t body = webtext::findNoCase(html, "<body", 0);
  if (body != std::string::npos) {
    size_t gt = html.find('>', body);
    if (gt != std::string::npos) html.erase(0, gt + 1);
  }
  size_t endBody = webtext::findNoCase(html, "</body", 0);
  if (endBody != std::string::npos) html.erase(endBody);
}

// Empties mhtText once it is parsed, so the caller loses its content. The HTML is appended to
// htmlOut, not assigned, and this happens even when writing failed and false is returned.
bool MhtmlUnpack::unpackMime(StringBuffer& mhtText, DataBuffer* htmlOut, LogBase& log) {
  LogContextExitor ctx(log, "unpackMime");
  if (mhtText.length() == 0) {
    log.logError("MHT is empty.");
    return false;
  }
  // The archive is read first: one without HTML writes nothing, not even a directory.
  MimeMessage2 root;
  root.loadMimeSb(mhtText, log, false);
  mhtText.clear();
  MimeMessage2* htmlPart = nullptr;
  MimeMessage2* related = findMpRelatedPart(&root, htmlPart, log);
  if (!htmlPart) {
    log.logError("Unable to find HTML MIME body.");
    return false;
  }
  std::string dir = unpackDir.getUtf8();
  if (dir.empty()) dir = ".";
  // The files take their names together at the end; a failed run removes
  // what it made, folders included.
  UnpackDir out(dir);
  if (!out.isOpen()) {
    log.logError("Unpack directory does not exist.");
    out.discard(&log);
    return false;
  }
  if (renameParts && hasPartsSubdir()) {
    std::string pd = partsDirPath();
    log.logData("creatingPartsDir", (dir + "/" + pd).c_str());
    if (!out.makeDirs(pd, false, log)) {
      out.discard(&log);
      return false;
    }
  }
  log.logDataInt("numRelatedParts", related->getNumParts());
  std::string baseDir;
  if (renameParts) getHtmlContentLocation(*htmlPart, baseDir, log);
  std::string html = bodyText(*htmlPart);
  log.logDataInt64("htmlSize", static_cast<int64_t>(html.size()));
  if (renameParts) {
    checkFixHtmlContentLocations(html, baseDir, log);
    convertHtmlToUtf8(*htmlPart, html, log);
    for (const char* attr : {"src", "href", "background"}) {
      std::string a(attr);
      // The replacement searches look for the attribute name, equals sign and quote with nothing
      // between them, so a single blank on either side of the sign is removed here, before any
      // part is handled.
      replaceAllNoCase(html, a + " =\"", a + "=\"");
      replaceAllNoCase(html, a + "= \"", a + "=\"");
    }
  }
  m_usedNames.clear();
  m_uniqueCounter = 1;
  std::string htmlName = htmlFileName.getUtf8();
  m_htmlName.clear();
  // Parts can clash with the HTML file only when they share its folder. Otherwise the reserved
  // name stays empty and blocks nothing.
  if (renameParts && !hasPartsSubdir()) m_htmlName = lower(htmlName);
  // A part skipped for its location makes the result false while the rest is
  // still written; a file that could not be written takes the whole run back.
  bool ok = true;
  bool written = true;
  for (int i = 0; i < related->getNumParts(); ++i) {
    MimeMessage2* part = related->getPart(i);
    // The HTML is written separately after the loop, and a multipart/alternative child is a
    // container, not a file to save.
    if (!part || part == htmlPart || part->isMultipartAlternative()) continue;
    std::string ctxName = "part_" + std::to_string(i);
    LogContextExitor pc(log, ctxName.c_str());
    std::string partPath, htmlPath;
    buildPartPath(*part, partPath, htmlPath, log);
    if (partPath.empty()) {
      log.logError("content location is empty.");
      ok = false;
      continue;
    }
    if (renameParts && doHtmlReplacements(*part, htmlPath, baseDir, html, log) == 0)
      log.logData("nothingReplacedFor", htmlPath.c_str());
    log.logData("writingPartFile", (dir + "/" + partPath).c_str());
    const DataBuffer& b = part->getBodyBuffer();
    if (!out.writeFile(partPath, b.getData(), b.getSize(), log)) {
      log.logError("Failed to write part file.");
      ok = written = false;
    }
  }
  if (renameParts) {
    StringBuffer sb;
    sb.appendN(html.data(), static_cast<uint32_t>(html.size()));
    sb.toCRLF();
    html = sbText(sb);
    if (!keepWholeHtml) keepBodyContent(html);
  }
  if (writeHtmlFile) {
    log.logData("writingHtmlFile", (dir + "/" + htmlName).c_str());
    if (!out.writeFile(htmlName, html.data(), html.size(), log)) {
      log.logError("Failed to write HTML output file.");
      ok = written = false;
    }
  }
  // The commit depends on written, not on ok, so a skipped part does not stop the other files from
  // taking their names. A failed commit is followed by the same discard as a failed write.
  if (written && !out.commit(log)) ok = written = false;
  if (!written) out.discard(&log);
  if (htmlOut) htmlOut->append(html.data(), static_cast<uint32_t>(html.size()));
  log.logDataInt("success", ok ? 1 : 0);
  return ok;
}

bool MhtmlUnpack::unpackMhtFile(const char* path, LogBase& log) {
  DataBuffer db;
  if (!loadFileUtf8(db, path, &log)) return false;
  StringBuffer sb;
  sb.appendN(reinterpret_cast<const char*>(db.getData()), db.getSize());
  // Zero bytes in the raw archive become spaces before parsing. The HTML goes only to disk on this
  // route, as no output buffer is passed.
  sb.replaceChar('\0', ' ');
  return unpackMime(sb, nullptr, log);
}

}  // namespace varnok
