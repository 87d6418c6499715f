/*
 * Turns a web page, a local HTML file or HTML text into one MIME document that holds the page
 * together with the content it refers to. The three entry points set the state of the call (mode
 * flags, credential origin, counters, context stack) and end in convertHtml1, which builds the
 * multipart root and lets convertHtml2 rewrite the HTML. externalContent then fetches the
 * references held in the current context and runs convertHtml2 again for an HTML part, under a
 * context pushed for it. This state lives in members, so conversions on one object must run one
 * after another.
 */
#include "web/mhtml.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/cls_base.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/random.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "fileio/output_file.h"
#include "http/cls_cache.h"
#include "http/cls_http_base.h"
#include "http/http_body_request.h"
#include "http/http_response.h"
#include "mime/mime_message.h"
#include "net/url_object.h"
#include "net/varnok_url.h"
#include "text/date_parser.h"
#include "text/text_ops.h"
#include "web/web_text.h"
#include "xml/html_help.h"

namespace varnok {

using webtext::findNoCase;
using webtext::hasNoCase;
using webtext::lower;
using webtext::replaceAll;
using webtext::startsNoCase;

namespace {

const char kFirefox68[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:68.0) Gecko/20100101 Firefox/68.0";

std::string sbText(const StringBuffer& sb) {
  return std::string(sb.getString(), sb.length());
}

void toSb(const std::string& s, StringBuffer& sb) {
  sb.clear();
  sb.appendN(s.data(), static_cast<uint32_t>(s.size()));
}

// Judges by the scheme prefix alone, so a file: URL, a disk path and a relative reference all
// count as not being on the web.
bool isHttpUrl(const std::string& u) {
  return startsNoCase(u, "http:") || startsNoCase(u, "https:");
}

// Scheme, host and port of a URL, lower-cased: the origin credentials go to.
std::string originOf(const std::string& url) {
  CrackedUrl c;
  VarnokUrl::crackUrl(url, c);
  // The port is part of the result, so https on port 443 and https on port 8443 are two origins,
  // and a login for one is not sent to the other.
  return lower(startsNoCase(url, "https:") ? "https" : "http") + "://" + c.host + ":" +
         std::to_string(c.port);
}

// convertHtml2 later treats each occurrence of the mark as a slot for a stored block. The UUID
// keeps text of the page itself from matching by chance.
std::string randomMark(const char* what) {
  StringBuffer u;
  generateUuid(u);
  return std::string("<varnok_") + what + "_" + sbText(u) + ">";
}

}  // namespace

// What OutputFile reported about the debug targets when the call began. `frames` stands for the
// current folder, where the files of single frames go.
struct Mhtml::DebugStarts {
  TargetStart before, after, frames;
};

Mhtml::CallHold::CallHold(Mhtml& m, const char* pageUrl) : m_mhtml(m) {
  // The cache roots are resolved once, now, for the whole page: each part
  // fetched is saved into the folders held from here.
  if (m.m_http->cache() && m.m_http->cache()->get_NumRoots())
    m_cacheRoots = std::make_unique<ClsCache::Hold>(*m.m_http->cache(), pageUrl);
  // Only the hold that creates m_debugStarts sets m_holds and clears the record when it ends; one
  // made while another is alive leaves the outer record in place. The same return serves a call
  // without debug files, and writeDebugFile then does nothing.
  if (m.m_debugStarts || (m.debugHtmlBefore.empty() && m.debugHtmlAfter.empty())) return;
  m.m_debugStarts = std::make_unique<DebugStarts>();
  m_holds = true;
  if (!m.debugHtmlBefore.empty())
    m.m_debugStarts->before =
        OutputFile::lookAtStart(m.debugHtmlBefore.c_str(), BesideTarget::Mode::kReplace);
  if (!m.debugHtmlAfter.empty()) {
    m.m_debugStarts->after =
        OutputFile::lookAtStart(m.debugHtmlAfter.c_str(), BesideTarget::Mode::kReplace);
    // Frame files are named from frameCounter during the conversion, so only their folder can be
    // looked at this early. They are written only when an "after" file is asked for.
    m.m_debugStarts->frames = OutputFile::lookAtFolderStart(".");
  }
}

Mhtml::CallHold::~CallHold() {
  if (m_holds) m_mhtml.m_debugStarts.reset();
}

// `which` is 0 for the HTML before rewriting, 1 for the HTML after it and 2 for a frame file. The
// first two use the start recorded when the call began; the name of a frame file is known only
// now, so its start is looked up within the recorded folder.
void Mhtml::writeDebugFile(int which, const std::string& name, const std::string& text,
                           LogBase& log) {
  if (!m_debugStarts) return;
  if (which == 2) {
    const TargetStart start = OutputFile::lookAtNameIn(m_debugStarts->frames, name.c_str(),
                                                       BesideTarget::Mode::kReplaceEntry);
    writeWholeFileBeside(start.final.c_str(), nullptr, 0, text.data(), text.size(),
                         BesideTarget::Mode::kReplaceEntry, &log, nullptr, 0, &start);
    return;
  }
  const TargetStart& start = which == 0 ? m_debugStarts->before : m_debugStarts->after;
  writeWholeFileBeside(name.c_str(), nullptr, 0, text.data(), text.size(),
                       BesideTarget::Mode::kReplace, &log, nullptr, 0, &start);
}

Mhtml::Mhtml() {
  password.setSecureX(true);
  m_http = new _clsHttp();
  XString v;
  v.setFromUtf8("memory");
  m_http->put_CookieDir(v);
  m_http->put_SendCookies(true);
  m_http->put_SaveCookies(true);
  m_http->put_AllowGzip(true);
  m_http->put_MaxUrlLen(1024);
  m_http->put_ReadTimeout(60);
  m_http->put_FetchFromCache(false);
  m_http->put_UpdateCache(false);
  // The same limit that readLocalFile applies to files, so a part is held to one size whether it
  // comes from the web or from disk.
  m_http->put_MaxResponseSize(static_cast<unsigned>(kMaxFileBytes));
  v.setFromUtf8(kFirefox68);
  m_http->put_UserAgent(v);
  resetContexts();
}

Mhtml::~Mhtml() {
  // The constructor's reference is given back here; the object is reference counted and must not
  // be deleted directly.
  if (m_http) m_http->decRefCount();
}

void Mhtml::addCustomHeader(const std::string& nameIn, const std::string& value, LogBase&) {
  std::string name = webtext::trimmed(nameIn);
  if (name.empty()) return;
  XString n, v;
  n.setFromUtf8(name.c_str());
  v.setFromUtf8(value.c_str());
  // These two names have settings of their own on the http object, and the constructor has already
  // filled the user agent, so a caller's value takes its place. Other names become standing
  // fields.
  if (lower(name) == "accept-language")
    m_http->put_AcceptLanguage(v);
  else if (lower(name) == "user-agent")
    m_http->put_UserAgent(v);
  else
    m_http->addStandingField(name, value);
}

void Mhtml::removeCustomHeader(const std::string& name) {
  // Removal is written as setting an empty value, under the trimmed name that addCustomHeader also
  // uses.
  m_http->setStandingHeader(webtext::trimmed(name), "");
}

void Mhtml::clearCustomHeaders() {
  m_http->clearStandingFields();
}

void Mhtml::closeAllConnections(LogBase& log) {
  m_http->pool().closeAll(log);
}

// The caller's connection, TLS and proxy settings, taken once per conversion.
void Mhtml::takeCallerSettings() {
  // The entry points set m_caller just before this. The page login is not among the settings
  // taken, since quickRequest decides on it for each request.
  if (!m_caller) return;
  m_http->copyTlsSettings(*m_caller);
  m_http->copySocksSettings(*m_caller);
  m_http->copyProxySettings(*m_caller);
  m_http->put_ConnectTimeoutMs(m_caller->get_ConnectTimeoutMs());
  m_http->put_PreferIpv6(m_caller->get_PreferIpv6());
}

// The context of the page or frame being converted now. Ask again after contexts is pushed or
// popped, because the answer is then another context.
MhtmlContext& Mhtml::ctx() {
  if (contexts.empty()) contexts.emplace_back();
  return contexts.back();
}

void Mhtml::resetContexts() {
  contexts.clear();
  contexts.emplace_back();
}

std::string Mhtml::toUtf8(const std::string& text) const {
  // An unset charset counts as UTF-8, and a failed conversion returns the text unchanged, so the
  // caller has a location to try in either case.
  if (charset.empty() || lower(charset) == "utf-8") return text;
  DataBuffer db;
  db.append(text.data(), static_cast<uint32_t>(text.size()));
  XString x;
  LogNull quiet;
  if (!bytesToStringByCharsetName(charset.c_str(), db, x, quiet)) return text;
  return x.getUtf8();
}

// ---------------------------------------------------------------- fetching

bool Mhtml::quickRequest(const std::string& url, std::string& bytes, LogBase& log,
                         std::string* respCharset) {
  bytes.clear();
  // A hook takes over the whole request: nothing is counted, no credentials are set, and
  // respCharset is left as the caller passed it.
  if (m_fetchHook) return m_fetchHook(url, bytes, m_fetchArg);
  // A refused request raises the counter too, so the limit stays in force until an entry point
  // sets it back to zero.
  if (++m_fetches > kMaxFetches) {
    log.logError("The conversion reached its limit of fetches: the reference stays as written.");
    return false;
  }
  // Credentials answer only the page's own origin.
  bool own = !m_credOrigin.empty() && originOf(url) == m_credOrigin;
  // For another origin these stay empty and are still put on the http object. Without that, an
  // image on host B would be requested with the login that an earlier request to the page's host A
  // had left there.
  XString l, p, d, a;
  if (own) {
    l.setFromUtf8(login.c_str());
    p.setSecureX(true);
    p.copyFromX(password);
    d.setFromUtf8(loginDomain.c_str());
  }
  m_http->put_Login(l);
  m_http->put_Password(p);
  m_http->put_LoginDomain(d);
  m_http->put_NtlmAuth(own && authMethod == "ntlm");
  bool verbose = log.verbose();
  // Verbose logging is off for the request alone; the caller's setting returns right after it.
  log.setVerbose(false);
  HttpRequestOutcome res;
  bool ok = m_http->httpRequestBody("GET", url, bytes, nullptr, log, &res);
  log.setVerbose(verbose);
  // The password does not stay on the http object between requests: the local copy is wiped first
  // and then put back as an empty value.
  l.clear();
  p.secureClear();
  m_http->put_Password(p);
  if (respCharset) {
    // Cleared before the header is read, so a response without a Content-Type gives an empty
    // charset and not the one of an earlier page.
    respCharset->clear();
    if (const std::string* ct = m_http->lastResponseHeader().field("Content-Type"))
      *respCharset = contentTypeCharset(*ct);
  }
  if (res.status) log.logDataInt("HttpResponseCode", res.status);
  // A 404 page must not be embedded as if it were the image asked for, so only 200 to 299 counts
  // as success. A body from the cache is exempt from the status test.
  if (ok && !res.fromCache && (res.status < 200 || res.status > 299)) ok = false;
  return ok;
}

bool Mhtml::getWebPageUtf8(const std::string& url, std::string& bytes, std::string& respCharset,
                           LogBase& log) {
  LogContextExitor c(log, "getWebPageUtf8");
  bool ok = quickRequest(url, bytes, log, &respCharset);
  int status = m_http->get_LastStatus();
  // There is one retry at most, with the same arguments, and only when a login or NTLM is set. Its
  // outcome replaces the first one in ok, bytes and respCharset.
  if (status == 401 && (authMethod == "ntlm" || !login.empty())) {
    log.logInfo(
        "Retrying after 401 response because application indicates authentication may be needed.");
    log.logData("authMethod", authMethod.c_str());
    log.logData("loginName", login.c_str());
    log.logInfo(
        "Must retry because some HTTP servers won't authenticate on 1st try when the Authorization "
        "header is pre-set.");
    ok = quickRequest(url, bytes, log, &respCharset);
  }
  if (!ok) return false;
  // Relative references have to resolve against the address that answered, not the one asked for:
  // after a redirect from /a/ to /b/, pic.gif means /b/pic.gif.
  if (m_http->get_WasRedirected()) {
    log.logInfo("Resetting root and base URLs because of redirection.");
    XString f;
    m_http->get_FinalRedirectUrl(f);
    setRootAndBaseUrls(f.getUtf8(), log);
  }
  // A page that begins with a zero byte loses everything before its first angle bracket. Without a
  // bracket it becomes empty and still counts as fetched.
  if (!bytes.empty() && bytes[0] == '\0') {
    size_t lt = bytes.find('<');
    bytes.erase(0, lt == std::string::npos ? bytes.size() : lt);
  }
  return true;
}

bool Mhtml::fetchMhtPart(std::string url, std::string& bytes, LogBase& log) {
  LogContextExitor c(log, "fetchMhtPart");
  // Nothing lies above the root of a site, so each pass takes one leading step up off the path:
  // /../../x.gif becomes /../x.gif and then /x.gif. The bound ends the loop on a very long chain.
  for (int i = 0; i < 100; ++i) {
    std::string path;
    VarnokUrl::getPathFromUrl(url, path);
    if (path.compare(0, 4, "/../") != 0) break;
    size_t p = url.find("/../");
    if (p == std::string::npos) break;
    url.replace(p, 4, "/");
  }
  replaceAll(url, " ", "%20");
  // The reference was written in HTML, where an ampersand is spelled as an entity. The server has
  // to get the plain character, or it would read wrong parameter names after the first one.
  replaceAll(url, "&amp;", "&");
  // A URI is ASCII: bytes past it go percent-encoded, as a browser sends them.
  std::string wire;
  for (unsigned char c : url) {
    // The unsigned type matters: a negative char would give an index outside kHex. The two UTF-8
    // bytes of é go out as %C3%A9, while a percent sign passes unchanged, so escapes already in
    // the URL are not escaped twice.
    if (c >= 0x80 || c < 0x21) {
      static const char kHex[] = "0123456789ABCDEF";
      wire += '%';
      wire += kHex[c >> 4];
      wire += kHex[c & 15];
    } else {
      wire += static_cast<char>(c);
    }
  }
  return quickRequest(wire, bytes, log);
}

bool Mhtml::allowedLocal(const std::string& location, LogBase& log) {
  // A local file may be read only when none of three signs of network content holds: the whole
  // conversion is remote, the current context is, or this very reference is listed in
  // m_remoteRefs. Otherwise a web page could name a file on this machine and have it placed in the
  // archive.
  if (!m_remote && !ctx().remote && !m_remoteRefs.count(location)) return true;
  log.logError("A reference made by content from the network names a local file: not read.");
  log.logData("reference", location.c_str());
  return false;
}

bool Mhtml::readLocalFile(const std::string& path, std::string& bytes, LogBase& log) {
  bytes.clear();
  // The hook that stands in for web requests stands in for disk reads too, with the path in place
  // of the URL.
  if (m_fetchHook) return m_fetchHook(path, bytes, m_fetchArg);
  DataBuffer db;
  LogNull quiet;
  if (!loadFileUtf8(db, path.c_str(), &quiet)) return false;
  if (db.getSize() > kMaxFileBytes) {
    log.logError("The file is larger than 64 MiB: not embedded.");
    return false;
  }
  bytes.assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
  return true;
}

// Fetches any referenced part, not only images. fileDirectory is filled only when a path joined to
// baseDirectory was read; externalContent then resolves a frame's own references from that folder.
bool Mhtml::getImage(const std::string& url, const std::string& baseDirectory, std::string& bytes,
                     std::string& fileDirectory, LogBase& log) {
  LogContextExitor c(log, "getImage");
  fileDirectory.clear();
  if (isHttpUrl(url)) return fetchMhtPart(url, bytes, log);
  if (!allowedLocal(url, log)) return false;
  std::string path = url;
  for (const char* p : {"file:///", "file://", "file:/", "file:"})
    if (startsNoCase(path, p)) path.erase(0, std::strlen(p));
  replaceAll(path, "&amp;", "&");
  auto withSpaces = [](std::string p) {
    replaceAll(p, "%20", " ");
    return p;
  };
  if (baseDirectory.empty() || FileSys::isAbsolutePath(path.c_str())) {
    log.logData("loadingFile2", path.c_str());
    if (readLocalFile(path, bytes, log)) return true;
    // A file name can really contain %20, so the path is tried as written first. Only when that
    // fails is a%20b.gif looked for as "a b.gif".
    if (path.find("%20") == std::string::npos) return false;
    log.logData("loadingFile2a", path.c_str());
    return readLocalFile(withSpaces(path), bytes, log);
  }
  log.logData("filePath", path.c_str());
  XString base, rel, joined;
  base.setFromUtf8(baseDirectory.c_str());
  rel.setFromUtf8(path.c_str());
  FileSys::combinePaths(base, rel, joined);
  std::string full = joined.getUtf8();
  log.logData("loadingFile1", full.c_str());
  bool ok = readLocalFile(full, bytes, log);
  if (!ok && full.find("%20") != std::string::npos) {
    log.logData("loadingFile1a", full.c_str());
    ok = readLocalFile(withSpaces(full), bytes, log);
  }
  if (ok) {
    XString dir;
    dir.setFromUtf8(full.c_str());
    FileSys::stripFilename(dir);
    fileDirectory = dir.getUtf8();
  }
  return ok;
}

// Replaces each include directive with the file it names, recursively. `open` holds the files on
// the current chain, not all files seen, so one file may be included twice side by side but not
// within itself. Relative names in nested files resolve against the same baseDirectory as those in
// the outer document.
void Mhtml::processIncludes(std::string& text, const std::string& baseDirectory, int depth,
                            std::set<std::string>& open, LogBase& log) {
  if (!hasNoCase(text, "<!--#include")) return;
  replaceAll(text, "<!--#INCLUDE", "<!--#include");
  size_t pos = 0;
  for (;;) {
    size_t start = findNoCase(text, "<!--#include", pos);
    if (start == std::string::npos) break;
    size_t end = text.find("-->", start);
    // A directive that is not closed ends the search, and the rest of the text stays as written.
    if (end == std::string::npos) break;
    std::string directive = text.substr(start, end + 3 - start);
    log.logData("ssinclude", directive.c_str());
    std::string cleaned;
    cleanTag(directive, cleaned, log);
    std::string file;
    getAttr(cleaned, "file", file);
    log.logData("filename", file.c_str());
    std::string content;
    if (!file.empty()) {
      std::string full = file;
      if (!FileSys::isAbsolutePath(file.c_str())) {
        XString base, rel, joined;
        base.setFromUtf8(baseDirectory.c_str());
        rel.setFromUtf8(file.c_str());
        FileSys::combinePaths(base, rel, joined);
        full = joined.getUtf8();
      }
      log.logData("loadingIncludeFile", full.c_str());
      if (depth >= kMaxIncludeDepth || open.count(full)) {
        log.logError("Includes nest too deep or include themselves: the directive is dropped.");
      } else if (readLocalFile(full, content, log)) {
        // A byte order mark is meaningful only at the start of a document; here it would land in
        // the middle of the page.
        if (content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
        open.insert(full);
        processIncludes(content, baseDirectory, depth + 1, open, log);
        open.erase(full);
      } else {
        content.clear();
      }
    }
    text.replace(start, end + 3 - start, content);
    // The search goes on behind the inserted text, which the recursive call has already expanded.
    // A directive whose file could not be read is replaced by nothing, and the search resumes
    // where it stood.
    pos = start + content.size();
  }
}

// ---------------------------------------------------------------- entries

void Mhtml::setRootAndBaseUrls(const std::string& urlIn, LogBase& log) {
  std::string url = urlIn.substr(0, 999);
  // The query and the fragment go first, because either can contain slashes that the searches
  // below would take for path separators.
  webtext::cutAt(url, '?');
  webtext::cutAt(url, '#');
  // A URL without a path is its authority and "/" (RFC 3986 6.2.3).
  size_t ss = url.find("//");
  if (ss != std::string::npos && url.find('/', ss + 2) == std::string::npos) url += "/";
  // A last segment without a dot is cut off here, and one with a dot falls away when the base is
  // taken below. So host/a/b and host/a/b.html both end with the base host/a, without a closing
  // slash.
  if (!url.empty() && url.back() != '/') {
    size_t slash = url.rfind('/');
    if (slash != std::string::npos && url.find('.', slash) == std::string::npos)
      url.erase(slash + 1);
  }
  MhtmlContext& c = ctx();
  size_t schemeEnd = url.find("//");
  // The first slash after the authority ends the root. Without a scheme the search begins at 1,
  // past a leading slash, so /srv/site/p.html gives the root /srv.
  size_t firstSlash = url.find('/', schemeEnd == std::string::npos ? 1 : schemeEnd + 2);
  c.rootUrl = firstSlash == std::string::npos ? url : url.substr(0, firstSlash);
  log.logData("root_url", c.rootUrl.c_str());
  size_t skip = startsNoCase(url, "http://") ? 7 : startsNoCase(url, "https://") ? 8 : 0;
  size_t last = url.rfind('/');
  c.baseUrl = last != std::string::npos && last >= skip ? url.substr(0, last) : url;
  log.logData("base_url", c.baseUrl.c_str());
}

bool Mhtml::convertHttpGetUtf8(const std::string& urlIn, _clsTls& caller, std::string& out,
                               bool mhtResult, LogBase& log, ProgressMonitor* pm) {
  m_caller = &caller;
  takeCallerSettings();
  m_pm = pm;
  pageUrl.clear();
  resetContexts();
  textMode = false;
  log.logData("mht_get_url", urlIn.c_str());
  std::string url = urlIn.substr(0, 999);
  // A fragment names a place inside the page and is not part of what a server is asked for.
  webtext::cutAt(url, '#');
  localMode = false;
  pageUrl = url;
  charset.clear();
  m_credOrigin = originOf(url);
  // Has to live until this method returns, because convertHtml1 saves parts and writes debug files
  // while it is held.
  const CallHold held(*this, url.c_str());
  m_fetches = 0;
  m_archiveBytes = 0;
  setRootAndBaseUrls(url, log);
  // Makes allowedLocal refuse every local file this page refers to. It must follow resetContexts,
  // which would discard the flag.
  ctx().remote = true;
  // The page itself is fetched with both cache settings off. They are put back before the parts
  // are fetched, and also before the return on failure.
  bool fromCache = m_http->get_FetchFromCache(), updateCache = m_http->get_UpdateCache();
  m_http->put_FetchFromCache(false);
  m_http->put_UpdateCache(false);
  std::string page, respCharset;
  bool ok = getWebPageUtf8(url, page, respCharset, log);
  // The wait equals the 0.1 seconds the tag asks for. The second answer is used as it comes, even
  // if it asks for another refresh.
  if (ok && page.find("<META HTTP-EQUIV=\"Refresh\" CONTENT=\"0.1\">") != std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log.logInfo("Getting web page from META refresh...");
    ok = getWebPageUtf8(url, page, respCharset, log);
  }
  m_http->put_FetchFromCache(fromCache);
  m_http->put_UpdateCache(updateCache);
  if (!ok) return false;
  // The charset of the HTTP header comes first; a different one declared in the HTML replaces it
  // below, once the bytes have been converted to it.
  if (!respCharset.empty()) charset = respCharset;
  if (page.size() > 3 && page.compare(0, 3, "\xEF\xBB\xBF") == 0) page.erase(0, 3);
  if (!respCharset.empty()) {
    StringBuffer sb, declared;
    toSb(page, sb);
    _vnHtmlHelp::getCharset(sb, declared);
    std::string d = sbText(declared);
    // The declaration was found by reading single bytes. If no angle bracket is followed by a zero
    // byte, the page is not little-endian UTF-16 text, whatever it declares, and the claim is
    // dropped.
    if (lower(d) == "utf-16" && page.find(std::string("<\0", 2)) == std::string::npos) d.clear();
    if (!d.empty() && lower(d) != lower(respCharset)) {
      DataBuffer db;
      db.append(page.data(), static_cast<uint32_t>(page.size()));
      XString x;
      DataBuffer conv;
      // Both conversions must succeed before page and charset change. With iso-8859-1 in the
      // header and utf-8 in the HTML, the byte E9 becomes C3 A9 and the charset becomes utf-8.
      if (bytesToStringByCharsetName(respCharset.c_str(), db, x, log) &&
          x.getConvertedByName(d.c_str(), false, conv)) {
        log.logInfo("Charset in HTML does not match charset in HTTP response.");
        log.logData("ConvertFromCodePage", respCharset.c_str());
        log.logData("ConvertToCodePage", d.c_str());
        page.assign(reinterpret_cast<const char*>(conv.getData()), conv.getSize());
        charset = d;
      }
    }
  }
  return convertHtml1(page, mhtResult, out, "", log);
}

bool Mhtml::convertFileUtf8(const std::string& path, _clsTls& caller, const std::string& baseUrl,
                            bool mhtResult, std::string& out, LogBase& log, ProgressMonitor* pm) {
  LogContextExitor c(log, "convertFileUtf8");
  m_caller = &caller;
  takeCallerSettings();
  const CallHold held(*this, nullptr);
  m_pm = pm;
  return convertFileUtf8_2(path, baseUrl, mhtResult, out, log);
}

bool Mhtml::convertFileUtf8_2(const std::string& pathIn, const std::string& baseUrl, bool mhtResult,
                              std::string& out, LogBase& log) {
  pageUrl.clear();
  charset.clear();
  textMode = false;
  resetContexts();
  log.logData("filename", pathIn.c_str());
  localMode = true;
  m_fetches = 0;
  m_archiveBytes = 0;
  // Parts on the origin of a web base URL get the login. For any other base the origin is empty,
  // and quickRequest then sends no credentials at all.
  m_credOrigin = isHttpUrl(baseUrl) ? originOf(baseUrl) : std::string();
  std::string path = webtext::trimmed(pathIn);
  replaceAll(path, "\\", "/");
  size_t slash = path.rfind('/');
  // Taken while a file: prefix may still be there, which is why the prefix is removed from
  // baseDirectory separately further down. A bare file name gives the current folder.
  std::string baseDirectory = slash == std::string::npos ? "./" : path.substr(0, slash);
  ctx().baseUrl = baseUrl;
  log.logData("baseDir", baseDirectory.c_str());
  log.logData("baseUrl", baseUrl.c_str());
  std::string doc;
  std::string readPath = path;
  for (const char* p : {"file:///", "file://", "file:/", "file:"})
    if (startsNoCase(readPath, p)) {
      readPath.erase(0, std::strlen(p));
      break;
    }
  if (!readLocalFile(readPath, doc, log)) {
    log.logError("Failed to read the HTML file.");
    return false;
  }
  if (doc.size() > 3 && doc.compare(0, 3, "\xEF\xBB\xBF") == 0) doc.erase(0, 3);
  // Text with a UTF-16 mark is recoded to UTF-8, which makes its own charset tags wrong, so they
  // are replaced. This has to come before zero bytes are turned into spaces below, as that would
  // ruin UTF-16 text.
  if (doc.size() > 2 &&
      ((doc[0] == '\xFE' && doc[1] == '\xFF') || (doc[0] == '\xFF' && doc[1] == '\xFE'))) {
    DataBuffer db;
    db.append(doc.data(), static_cast<uint32_t>(doc.size()));
    XString x;
    bytesToStringByCharsetName(doc[0] == '\xFE' ? "utf-16be" : "utf-16", db, x, log);
    StringBuffer sb;
    sb.appendN(x.getUtf8(), x.getSizeUtf8());
    _vnHtmlHelp::removeContentTypeMetaTags(sb, log);
    _vnHtmlHelp::addCharsetMetaTag(sb, "utf-8", log);
    doc = sbText(sb);
  }
  for (char& ch : doc)
    if (ch == '\0') ch = ' ';
  for (const char* p : {"file:///", "file://", "file:/", "file:"})
    if (startsNoCase(baseDirectory, p)) {
      baseDirectory.erase(0, std::strlen(p));
      break;
    }
  // Include directives are written as HTML comments, which convertHtml2 removes when mhtMode is
  // off, so they are expanded before it runs.
  std::set<std::string> open;
  processIncludes(doc, baseDirectory, 0, open, log);
  return convertHtml1(doc, mhtResult, out, baseDirectory, log);
}

bool Mhtml::convertHtml(const std::string& baseUrl, _clsTls& caller, const std::string& html,
                        bool mhtResult, std::string& out, LogBase& log, ProgressMonitor* pm) {
  m_caller = &caller;
  takeCallerSettings();
  const CallHold held(*this, nullptr);
  m_pm = pm;
  pageUrl.clear();
  charset.clear();
  resetContexts();
  ctx().baseUrl = baseUrl;
  textMode = true;
  // HTML text names its files relative to a local BaseUrl directory.
  localMode = !isHttpUrl(baseUrl);
  m_fetches = 0;
  m_archiveBytes = 0;
  m_credOrigin = isHttpUrl(baseUrl) ? originOf(baseUrl) : std::string();
  // A local base is used as the directory itself, with no file name taken off it. A web base gives
  // no directory on disk.
  std::string baseDirectory = isHttpUrl(baseUrl) ? std::string() : baseUrl;
  return convertHtml1(html, mhtResult, out, baseDirectory, log);
}

// The entry points must have set the mode flags, charset, page URL and base URL before this. html
// is taken by value because convertHtml2 rewrites it in place. The finished message is appended to
// `out`, which is not cleared first.
bool Mhtml::convertHtml1(std::string html, bool mhtResult, std::string& out,
                         const std::string& baseDirectory, LogBase& log) {
  m_scriptMark = randomMark("script");
  m_styleMark = randomMark("style");
  StringBuffer sb, href;
  toSb(html, sb);
  // A base address in the page overrides the one the entry point set. When it is a web address,
  // localMode goes off, while baseDirectory stays as passed in.
  if (_vnHtmlHelp::getBaseHref(sb, href) && href.length()) {
    ctx().baseUrl = sbText(href);
    if (startsNoCase(ctx().baseUrl, "http")) localMode = false;
  }
  // Entries left from an earlier conversion would make externalContent pass over locations that
  // this message does not hold yet.
  addedLocations.clear();
  m_remoteRefs.clear();
  m_remote = false;
  frameCounter = 0;
  m_frameDepth = 0;
  styleBaseUrl.clear();
  if (!debugHtmlBefore.empty()) writeDebugFile(0, debugHtmlBefore, html, log);
  MimeMessage2 root;
  root.newMultipartRelated(log);
  std::string unused;
  bool ok = convertHtml2(html, unused, false, root, baseDirectory, log);
  addedLocations.clear();
  root.setHeaderField("MIME-Version", "1.0", log);
  if (unsentMarker) root.setHeaderField("X-Unsent", "1", log);
  if (mhtResult) {
    root.removeHeaderField("Date", true);
  } else {
    StringBuffer date;
    _vnDateParser::generateCurrentDateRFC822(date);
    root.setHeaderField("Date", date.getString(), log);
  }
  // A lone part needs no multipart wrapper, so its type, encoding and body move up to the root.
  // They are copied before deleteAllParts, after which `only` must not be used.
  if (root.getNumParts() == 1) {
    MimeMessage2* only = root.getPart(0);
    StringBuffer ct, cte;
    only->getHeaderFieldUtf8("Content-Type", ct, log);
    only->getHeaderFieldUtf8("Content-Transfer-Encoding", cte, log);
    DataBuffer body;
    only->copyBodyTo(body);
    root.deleteAllParts();
    root.setHeaderField("Content-Type", ct.getString(), log);
    root.refreshContentType(log);
    root.setTransferEncoding(cte.getString(), log);
    root.setBodyRaw(body.getData(), body.getSize());
  }
  DataBuffer text;
  root.getMimeTextDb(text, false, log);
  out.append(reinterpret_cast<const char*>(text.getData()), text.getSize());
  resetContexts();
  return ok;
}

namespace {

bool isXmlDocument(const std::string& html) {
  size_t i = html.find_first_not_of(" \t\r\n");
  // XHTML pages may open with an XML declaration too; the DOCTYPE test keeps those as text/html.
  // The comparison starts at the first character that is not white space.
  return i != std::string::npos && html.compare(i, 6, "<?xml ") == 0 &&
         html.find("<!DOCTYPE html") == std::string::npos;
}

void setPartText(MimeMessage2& part, const std::string& text) {
  part.setBodyRaw(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

// With subPart false this creates the page's own part and appends it to root. With subPart true
// the rewritten text goes to outText and externalContent puts it into the part it already made.
// The parts found on the way are added to root in both cases, and false is returned only when the
// page's part cannot be created.
bool Mhtml::convertHtml2(std::string& html, std::string& outText, bool subPart, MimeMessage2& root,
                         const std::string& baseDirectory, LogBase& log) {
  if (!mhtMode)
    for (char& c : html)
      if (c == '\r') c = ' ';
  html = webtext::trimmed(html);
  // The searches further down are case-sensitive and look for the lower-case tag names, so this
  // must run before them, including the noscript test just below.
  static const char* const kSpellings[][2] = {{"<BODY", "<body"},
                                              {"<FRAME", "<frame"},
                                              {"<TABLE", "<table"},
                                              {"<TD", "<td"},
                                              {"<IFRAME", "<iframe"},
                                              {"<NOSCRIPT", "<noscript"},
                                              {"<SCRIPT", "<script"},
                                              {"</IFRAME", "</iframe"},
                                              {"</NOSCRIPT", "</noscript"},
                                              {"</SCRIPT", "</script"},
                                              {"</TITLE", "</title"},
                                              {"<TITLE", "<title"},
                                              {"<INPUT", "<input"},
                                              {"<IMG", "<img"},
                                              {"<IMAGE", "<img"},
                                              {"<image", "<img"},
                                              {"<LINK", "<link"},
                                              {"BACKGROUND-IMAGE", "background-image"},
                                              {"<V:", "<v:"}};
  for (const auto& s : kSpellings) replaceAll(html, s[0], s[1]);
  removeScripts = noScripts || (!preferMhtScripts && html.find("<noscript>") != std::string::npos);
  if (!mhtMode) ensureDoctype(html);
  addExtraStyleSheets(html, baseDirectory, log);
  // Style and script blocks are taken out and marks left in their place, so the tag rewriting in
  // between does not work on their text. putBack returns them at the end.
  std::vector<std::string> styles, scripts;
  extractStyles(html, true, baseDirectory, styles, log);
  // Must come before extractScripts, which takes the script blocks out of html.
  if (mhtMode && !removeScripts) updateSrcRefs("<script", html, log);
  extractScripts(html, scripts, log);
  if (!mhtMode) {
    log.logInfo("Removing IFRAME tags..");
    removeIframes(html, log);
    log.logInfo("Removing HTML comments..");
    removeHtmlComments(html);
  }
  if (!mhtMode || removeScripts) {
    log.logInfo("Removing NOSCRIPT tags..");
    removeNoscriptTags(html);
  }
  StringBuffer declared;
  {
    StringBuffer sb;
    toSb(html, sb);
    _vnHtmlHelp::getCharset(sb, declared);
  }
  std::string htmlCharset = sbText(declared);
  log.logData("htmlCharset", htmlCharset.c_str());
  MimeMessage2* htmlPart = nullptr;
  if (!subPart) {
    htmlPart = MimeMessage2::createNewObject();
    if (!htmlPart) return false;
    htmlPart->setContentType(isXmlDocument(html) ? "text/xml" : "text/html", true, log);
    // A charset known already wins, and a page that declares none gets a meta tag right after its
    // title. Otherwise the declared charset is adopted for the whole conversion, and toUtf8 then
    // reads locations in it. A page without a closing title tag gets no meta tag.
    if (!charset.empty()) {
      htmlPart->setCharsetByName(charset.c_str(), log);
      log.logData("CodePage1", charset.c_str());
      if (htmlCharset.empty()) {
        size_t t = html.find("</title>");
        if (t != std::string::npos)
          html.replace(t, 8,
                       "</title><META http-equiv=\"Content-Type\" content=\"text/html;charset=" +
                           charset + "\">");
      }
    } else if (!htmlCharset.empty()) {
      htmlPart->setCharsetByName(htmlCharset.c_str(), log);
      charset = htmlCharset;
      log.logData("codePage2", htmlCharset.c_str());
    }
  }
  getFrameUrlsAndUpdate("<frame ", html, log);
  // Outside mhtMode the iframes were taken out above, so there is nothing to look for.
  if (mhtMode) getFrameUrlsAndUpdate("<iframe ", html, log);
  getImageUrlsAndUpdate2("<img", html, log);
  getImageUrlsAndUpdate2("<v:", html, log);
  updateSrcRefs("<input", html, log);
  {
    LogContextExitor c(log, "makeAbsoluteUrls");
    makeTagUrlAbsolute("<area", "HREF", html, log);
    // The one-letter tag is matched with the white space after it, one call for each kind, because
    // the bare prefix would also match longer names such as abbr or article.
    makeTagUrlAbsolute("<a ", "HREF", html, log);
    makeTagUrlAbsolute("<a\r", "HREF", html, log);
    makeTagUrlAbsolute("<a\n", "HREF", html, log);
    makeTagUrlAbsolute("<a\t", "HREF", html, log);
    makeTagUrlAbsolute("<embed", "SRC", html, log);
    makeTagUrlAbsolute("<form", "ACTION", html, log);
  }
  if (mhtMode && !removeScripts) updateMouseOvers(html, log);
  updateLinkHrefs(html, baseDirectory, log);
  if (!mhtMode || removeScripts) removeEventHandlers(html);
  {
    LogContextExitor c(log, "updateTagBackgroundImages");
    updateTagBackgroundImage2("<body", html, log);
    updateTagBackgroundImage2("<table", html, log);
    updateTagBackgroundImage2("<td", html, log);
  }
  // Scripts and styles go back in order.
  auto putBack = [&html](const std::string& mark, const std::vector<std::string>& items,
                         bool drop) {
    // The k-th mark receives the k-th item, so the text aMbM with the items x and y becomes axby.
    // A dropped item leaves nothing in its place. Inserted text goes straight to `out` and is not
    // searched for marks.
    std::string out;
    size_t pos = 0, k = 0;
    for (size_t hit; (hit = html.find(mark, pos)) != std::string::npos; pos = hit + mark.size()) {
      out.append(html, pos, hit - pos);
      if (!drop && k < items.size()) out += items[k];
      ++k;
    }
    out.append(html, pos, std::string::npos);
    html.swap(out);
  };
  putBack(m_scriptMark, scripts, !mhtMode || removeScripts);
  putBack(m_styleMark, styles, false);
  if (!subPart) {
    if (!debugHtmlAfter.empty()) writeDebugFile(1, debugHtmlAfter, html, log);
    setPartText(*htmlPart, html);
    htmlPart->setTransferEncoding("quoted-printable", log);
    if (!pageUrl.empty()) htmlPart->setHeaderField("Content-Location", pageUrl.c_str(), log);
    // Appended before externalContent adds the others, because a reader of multipart/related takes
    // the first part as the root document unless a start parameter names another.
    root.appendPart(htmlPart);
    m_archiveBytes += html.size();
  }
  externalContent(root, html, baseDirectory, log);
  if (!subPart) {
    bool applied = false;
    // externalContent erases the entries of the content it fetched, so the ones left here get
    // their original reference back in place of the cid. A key of four bytes or fewer is no more
    // than the "cid:" prefix, and replacing that would hit every reference in the page.
    for (const auto& kv : restoreMap) {
      if (kv.first.size() <= 4) continue;
      if (replaceAll(html, kv.first, kv.second)) applied = true;
    }
    if (applied) setPartText(*htmlPart, html);
  } else {
    outText = html;
  }
  return true;
}

void Mhtml::externalContent(MimeMessage2& root, const std::string& html,
                            const std::string& baseDirectory, LogBase& log) {
  size_t n = ctx().references.size();
  for (size_t i = 0; i < n; ++i) {
    auto start = std::chrono::steady_clock::now();
    // Copies, because a frame pushes onto contexts below and location is still read after that.
    std::string location = ctx().references[i].first;
    std::string cid = ctx().references[i].second;
    // addedLocations covers the page and its frames together, so an image used by both is embedded
    // once.
    if (location.empty() || addedLocations.count(location)) continue;
    LogContextExitor c(log, "externalContent");
    log.logData("contentLocation", location.c_str());
    log.logData("contentCID", cid.c_str());
    // In cid mode, content whose cid no longer occurs in the HTML is left out. Pages with a
    // frameset and locations that isPageUrl accepts are exempt.
    if (useCids && html.find(cid) == std::string::npos && !hasNoCase(html, "<frameset") &&
        !isPageUrl(location)) {
      log.logInfo("Skipping content because it is not referenced in the HTML.");
      continue;
    }
    if (isExcludedUrl(location)) {
      log.logInfo("Skipping because explicitly excluded.");
      continue;
    }
    std::string utf8Location = toUtf8(location);
    std::string bytes, fileDirectory;
    // The archive limit is tested before the fetch, to spare the request when the archive is full,
    // and again afterwards, when the size of the part is known.
    bool fetched = m_archiveBytes < kMaxArchiveBytes &&
                   getImage(utf8Location, baseDirectory, bytes, fileDirectory, log);
    if (fetched && m_archiveBytes + bytes.size() > kMaxArchiveBytes) {
      log.logError("The archive would pass 512 MiB: the reference stays as written.");
      fetched = false;
    }
    if (!fetched) {
      log.logError("Failed to download or include external content.");
      continue;
    }
    restoreMap.erase("cid:" + cid);
    // Recorded before the content is converted, so a frame that refers to itself finds its own
    // location here and is not fetched again.
    addedLocations.insert(location);
    MimeMessage2* part = MimeMessage2::createNewObject();
    if (!part) return;
    std::string contentType;
    bool image = false, binary = false, skip = false;
    examineContentData(bytes, location, contentType, image, binary, skip, log);
    if (skip) {
      // root receives the part only at the end of the loop, so on this path it has to be deleted
      // here.
      delete part;
      continue;
    }
    part->setContentType(contentType.c_str(), true, log);
    std::string name = generateMimeNameAttr(contentType, utf8Location);
    part->setNameParam(name.c_str(), log);
    if (useInline || useFilename)
      part->setDisposition("inline", useFilename ? name.c_str() : nullptr, log);
    // ext holds everything after the last dot, a query included. Scripts and pages are therefore
    // tested by their first three characters: .html?x=1 still matches .ht.
    size_t dot = location.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : lower(location.substr(dot));
    std::string encoding = "base64";
    bool htmlSub = false;
    if (dot == std::string::npos) {
      encoding = "base64";
    } else if (ext.compare(0, 3, ".js") == 0) {
      encoding = "quoted-printable";
    } else if (ext == ".css") {
      encoding = "quoted-printable";
      part->setCharsetByName("iso-8859-1", log);
    } else if (image || binary) {
      encoding = "base64";
    } else if (ext.compare(0, 3, ".ht") == 0 || ext.compare(0, 3, ".as") == 0 ||
               ext.compare(0, 3, ".cf") == 0 || lower(contentType) == "text/html") {
      encoding = "quoted-printable";
      StringBuffer sb, declared;
      toSb(bytes, sb);
      _vnHtmlHelp::getCharset(sb, declared);
      // The part gets the charset that the frame itself declares; the charset of the page is not
      // passed on to it.
      if (declared.length()) part->setCharsetByName(declared.getString(), log);
      htmlSub = true;
    }
    if (useCids) {
      // The header field needs angle brackets around the id, while a cid reference in HTML is
      // written without them.
      std::string id = cid[0] == '<' ? cid : "<" + cid + ">";
      part->setHeaderField("Content-ID", id.c_str(), log);
    } else {
      part->setHeaderField("Content-Location", utf8Location.c_str(), log);
    }
    if (htmlSub && m_frameDepth < kMaxFrameDepth) {
      LogContextExitor hc(log, "htmlSubPart");
      int before = ++frameCounter;
      if (!debugHtmlAfter.empty())
        writeDebugFile(2, "beforeFrame_" + std::to_string(frameCounter) + ".html", bytes, log);
      // The frame's base URL and references stay apart from the page's in a context of its own.
      // The two mode flags are members, so their values are kept in that context and restored from
      // it before it is popped.
      MhtmlContext sub;
      sub.savedLocalMode = localMode;
      sub.savedTextMode = textMode;
      // Remoteness is inherited, so a frame inside a web page cannot regain access to local files.
      // It is read from the enclosing context and has to be computed before the push.
      sub.remote = ctx().remote || isHttpUrl(location);
      contexts.push_back(sub);
      setRootAndBaseUrls(location, log);
      textMode = false;
      localMode = !startsNoCase(location, "http");
      std::string frameDir = fileDirectory;
      if (frameDir.empty() && localMode) {
        std::string p = location;
        while (startsNoCase(p, "file:")) {
          p.erase(0, 5);
          while (!p.empty() && p[0] == '/' && p.size() > 1 && p[1] == '/') p.erase(0, 1);
        }
        replaceAll(p, "\\", "/");
        size_t s = p.rfind('/');
        frameDir = s == std::string::npos ? std::string() : p.substr(0, std::min<size_t>(s, 259));
      }
      ++m_frameDepth;
      std::string converted;
      std::string text = bytes;
      // The content of the frame is appended to the same root, as siblings and ahead of the
      // frame's own part, which follows below.
      convertHtml2(text, converted, true, root, frameDir, log);
      --m_frameDepth;
      setPartText(*part, converted);
      // Nested frames have moved the counter on. If the first frame holds one other, `before` is 1
      // and `reached` is 2: the files are beforeFrame_1 and afterFrame_0, and numbering then goes
      // on from 2.
      int reached = frameCounter;
      frameCounter = before - 1;
      localMode = ctx().savedLocalMode;
      textMode = ctx().savedTextMode;
      contexts.pop_back();
      if (!debugHtmlAfter.empty())
        writeDebugFile(2, "afterFrame_" + std::to_string(frameCounter) + ".html", converted, log);
      frameCounter = reached;
      m_archiveBytes += converted.size();
    } else {
      if (htmlSub) log.logError("Frames nest more than 8 deep: the frame is embedded unconverted.");
      part->setBodyRaw(bytes.data(), static_cast<uint32_t>(bytes.size()));
      // Bytes are counted before transfer encoding; base64 makes the message about a third larger
      // than this sum.
      m_archiveBytes += bytes.size();
    }
    part->setTransferEncoding(encoding.c_str(), log);
    log.logInfo("Successfully added content (2)");
    log.logData("content_type", contentType.c_str());
    root.appendPart(part);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    log.logDataInt64("contentPartTime", static_cast<int64_t>(ms));
  }
}

void Mhtml::examineContentData(const std::string& data, const std::string& location,
                               std::string& contentType, bool& image, bool& binary, bool& skip,
                               LogBase& log) {
  image = binary = skip = false;
  auto at = [&data](size_t i) { return static_cast<unsigned char>(data[i]); };
  // The first bytes decide before the extension does, so a PNG stored under the name a.gif goes
  // out as image/png.
  if (data.size() > 4) {
    if (data.compare(0, 4, "GIF8") == 0) {
      contentType = "image/gif";
      image = true;
      return;
    }
    if (at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) {
      contentType = "image/jpeg";
      image = true;
      return;
    }
    if (at(0) == 0x89 && data.compare(1, 3, "PNG") == 0) {
      contentType = "image/png";
      image = true;
      return;
    }
    // Plain text can begin with the letters BM as well, so a zero byte somewhere in the data is
    // required too.
    if (data.compare(0, 2, "BM") == 0 && data.find('\0') != std::string::npos) {
      contentType = "image/bmp";
      image = true;
      return;
    }
  }
  if (data.size() >= 6 && data.compare(0, 5, "%PDF-") == 0) {
    contentType = "application/pdf";
    binary = true;
    return;
  }
  size_t dot = location.rfind('.');
  if (dot == std::string::npos) {
    contentType = "application/octet-stream";
    return;
  }
  std::string ext = lower(location.substr(dot + 1));
  // ext can hold more than an extension: for example.com/ it is "com/". The closing slash shows a
  // folder address, which is answered with a page.
  if (!ext.empty() && ext.back() == '/') {
    contentType = "text/html";
    return;
  }
  std::string bare = ext;
  // The query is cut for the lookup only, so style.css?v=3 is looked up as css.
  webtext::cutAt(bare, '?');
  const char* found = contentTypeByExtension(bare.c_str());
  if (found && *found) {
    contentType = found;
    if (contentType == "application/x-javascript" || contentType == "application/javascript" ||
        contentType == "text/javascript") {
      // A script that is kept travels as plain binary data; one that is not wanted is reported
      // through `skip`, and externalContent then drops the part.
      contentType = "application/octet-stream";
      if (!mhtMode || removeScripts) {
        log.logInfo("Not including because this is a script.");
        skip = true;
      }
    }
    return;
  }
  // An unlisted extension on a web address is taken for a page, which lets externalContent convert
  // it as a frame. A local file with such an extension stays plain data.
  contentType = startsNoCase(location, "http") ? "text/html" : "application/octet-stream";
}

// Builds the name from the last path segment without its query. For the listed image types the
// ending from the first dot on is replaced to fit the detected type: photo.v2.png?s=1 that is
// really a JPEG becomes photo.jpg, and photo without a dot becomes photo.jpeg.
std::string Mhtml::generateMimeNameAttr(const std::string& contentType,
                                        const std::string& location) {
  size_t slash = location.rfind('/');
  std::string name = slash == std::string::npos ? location : location.substr(slash + 1);
  webtext::cutAt(name, '?');
  std::string clean;
  // Semicolons and equals signs separate parameters in a MIME header, so they are left out of the
  // name.
  for (char c : name)
    if (c != ';' && c != '=') clean += c;
  name = clean;
  if (contentType.compare(0, 5, "image") == 0) {
    static const char* const kTypes[][3] = {{"image/gif", ".gif", ".gif"},
                                            {"image/jpeg", ".jpg", ".jpeg"},
                                            {"image/png", ".png", ".png"},
                                            {"image/bmp", ".bmp", ".bmp"}};
    for (const auto& t : kTypes) {
      if (contentType != t[0]) continue;
      size_t dot = name.find('.');
      if (dot != std::string::npos)
        name = name.substr(0, dot) + t[1];
      else
        name += t[2];
    }
  }
  return name;
}

// Runs convertHtml2 alone: the message goes into a local root that is dropped, and the rewritten
// html is the result. The mode flags, charset and counters keep the values the object had before.
// References are still fetched, through m_fetchHook when one is set.
void Mhtml::rewriteForTest(std::string& html, LogBase& log) {
  resetContexts();
  m_scriptMark = randomMark("script");
  m_styleMark = randomMark("style");
  addedLocations.clear();
  MimeMessage2 root;
  root.newMultipartRelated(log);
  std::string unused;
  convertHtml2(html, unused, false, root, "", log);
  resetContexts();
}

}  // namespace varnok
