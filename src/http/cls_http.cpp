/*
 * Implements the HTTP client object's settings, standing headers, cookies, URL helpers and its
 * simple fetch and download calls. The fetches share a few private workers: one returns text, one
 * returns bytes, one writes to a file, and the public methods around them mostly choose the verb,
 * mode and destination. The byte and file workers fill an HttpExchange and pass it to httpRequest,
 * then judge the outcome from ex.completed and m_lastStatus. A worker holds the object's lock for
 * the whole transfer, so a second call on the same object waits. Results for a caller's BinData or
 * StringBuilder are handed over only after that lock is released.
 */
#include "http/cls_http.h"

#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "certs/cls_cert.h"
#include "core/cls_task.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "data/cls_bin_data.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "fileio/open_wait.h"
#include "fileio/output_file.h"
#include "fileio/target_read.h"
#include "http/aws_signer.h"
#include "http/cls_cache.h"
#include "http/http_auth.h"
#include "http/http_body_request.h"
#include "http/http_reader.h"
#include "http/http_url.h"
#include "net/dns_cache.h"
#include "net/socket_params.h"
#include "net/url_object.h"
#include "platform/code_pages.h"
#include "text/charset_names.h"
#include "text/content_coding.h"
#include "text/sys_time.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// One value for the whole process: setting it through one ClsHttp changes it for all of them. It
// is atomic because the accessors take no object lock.
std::atomic<int> g_sendBufferSize{65535};

}  // namespace

// Returns null when the object's own storage cannot be allocated, so a caller must test the
// result.
ClsHttp* ClsHttp::createNewCls() {
  return new (std::nothrow) ClsHttp();
}

ClsHttp::ClsHttp() {
  m_classId = kClassId;
  m_aws = std::make_unique<_vnAwsS3>();
}

ClsHttp::~ClsHttp() = default;

// ---------------------------------------------------------------- settings

int ClsHttp::get_SendBufferSize() {
  return g_sendBufferSize.load();
}

// Zero and negative values select the default, others are clamped: 0 becomes 65535, 100 becomes
// 300 and 5000000 becomes 3000000. The default is applied first, so a negative number does not end
// up at the lower limit.
void ClsHttp::put_SendBufferSize(int n) {
  if (n <= 0) n = 65535;
  if (n > 3000000) n = 3000000;
  if (n < 300) n = 300;
  g_sendBufferSize.store(n);
}

// The limit is stored twice, in the base class for the property and in the pool for its
// connections. Both must be set, or the reported value and the one the pool holds would differ.
void ClsHttp::put_BandwidthThrottleUp(int v) {
  _clsTcp::put_BandwidthThrottleUp(v);
  m_pool.setSendLimit(v);
}

void ClsHttp::put_BandwidthThrottleDown(int v) {
  _clsTcp::put_BandwidthThrottleDown(v);
  m_pool.setRecvLimit(v);
}

// ---------------------------------------------------------------- header methods

void ClsHttp::ClearHeaders() {
  CritSecExitor lock(this);
  logMethodHeader("ClearHeaders");
  for (const std::string& name : m_customNames) {
    removeStandingField(name);
    if (equalsNoCase(name, "Host"))
      m_autoHost = true;
    else if (equalsNoCase(name, "Content-Type"))
      m_hasContentType = false;
  }
  // Cleared after the loop, since each name there is a reference into this list.
  m_customNames.clear();
}

bool ClsHttp::HasRequestHeader(XString& name) {
  CritSecExitor lock(this);
  logMethodHeader("HasRequestHeader");
  return standingField(name.getUtf8()) != nullptr;
}

bool ClsHttp::GetRequestHeader(XString& name, XString& out) {
  CritSecExitor lock(this);
  logMethodHeader("GetRequestHeader");
  out.clear();
  const std::string* v = standingField(name.getUtf8());
  if (!v) return false;
  out.setFromUtf8(v->c_str());
  return true;
}

// Sets, replaces or, with an empty value, removes a standing header. The name is trimmed, the
// value is kept exactly as given. An invalid name or value leaves the earlier header untouched,
// because the checks come before the first change.
void ClsHttp::SetRequestHeader(XString& nameX, XString& valueX) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetRequestHeader");
  std::string name = trimmed(nameX.getUtf8());
  std::string value = valueX.getUtf8();
  if (name.empty()) {
    m_log.logError("No header name.");
    return;
  }
  // The explicit lengths 6 and 3 are needed because the character lists contain a NUL: without
  // them the strings would end there, and the colon, space and tab would not be looked for.
  if (name.find_first_of(std::string("\r\n\0: \t", 6)) != std::string::npos ||
      value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    // A CR or LF would start a header line of its own: refused.
    m_log.logError(
        "A header name or value with CR or LF (or a name that is not a token) is refused.");
    return;
  }
  // For a sensitive header the log gets the name alone, never the value.
  if (sensitiveHeaderName(name))
    m_log.logData("name", name.c_str());
  else {
    m_log.logData("name", name.c_str());
    m_log.logData("value", value.c_str());
  }
  // A caller's Host switches the automatic one off even when the value is empty. ClearHeaders or
  // RemoveRequestHeader switches it on again.
  if (equalsNoCase(name, "Host")) m_autoHost = false;
  // An empty value means removal unless the uncommon option AllowEmptyHeaders is set, in which
  // case the field is stored with no value.
  if (value.empty() && !m_log.hasUncommonOption("AllowEmptyHeaders"))
    removeStandingField(name);
  else
    setStandingField(name, value);
  if (equalsNoCase(name, "Content-Type")) m_hasContentType = !value.empty();
  // Drops earlier spellings of the name so that the list holds it once: after "X-Id" and then
  // "x-id" only "x-id" remains. The index does not advance after an erase, because the next
  // element has moved into its place.
  for (size_t i = 0; i < m_customNames.size();) {
    if (equalsNoCase(m_customNames[i], name.c_str()))
      m_customNames.erase(m_customNames.begin() + static_cast<long>(i));
    else
      ++i;
  }
  // Recorded even when the value was empty and the field removed, so that ClearHeaders still finds
  // "Host" here and restores m_autoHost.
  m_customNames.push_back(name);
}

// Unlike setting an empty value, this gives Host back to the automatic handling. Removing
// Content-Encoding also leaves a lasting mark, which nothing in ClearHeaders takes back.
void ClsHttp::RemoveRequestHeader(XString& nameX) {
  CritSecExitor lock(this);
  std::string name = trimmed(nameX.getUtf8());
  removeStandingField(name);
  if (equalsNoCase(name, "Host"))
    m_autoHost = true;
  else if (equalsNoCase(name, "Content-Type"))
    m_hasContentType = false;
  else if (equalsNoCase(name, "Content-Encoding"))
    m_contentEncodingRemoved = true;
  for (size_t i = 0; i < m_customNames.size();) {
    if (equalsNoCase(m_customNames[i], name.c_str()))
      m_customNames.erase(m_customNames.begin() + static_cast<long>(i));
    else
      ++i;
  }
}

// ---------------------------------------------------------------- URL variables and helpers

bool ClsHttp::SetUrlVar(XString& name, XString& value) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetUrlVar");
  std::string n = name.getUtf8();
  if (n.empty()) {
    m_log.logError("No variable name.");
    logSuccessFailure(false);
    return false;
  }
  // Setting a name again replaces its value. Names are kept as given, neither trimmed nor checked
  // beyond being non-empty.
  m_urlVars[n] = value.getUtf8();
  return true;
}

void ClsHttp::ClearUrlVars() {
  CritSecExitor lock(this);
  m_urlVars.clear();
}

bool ClsHttp::GetDomain(XString& url, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetDomain");
  out.clear();
  UrlObject u;
  bool ok = u.loadUrl(url.getUtf8(), m_log);
  if (ok) out.setFromSbUtf8(u.m_host);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::GetUrlPath(XString& url, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetUrlPath");
  out.clear();
  UrlObject u;
  bool ok = u.loadUrl(url.getUtf8(), m_log);
  if (ok) out.setFromSbUtf8(u.m_path);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::UrlEncode(XString& text, XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(urlEncode(text.getUtf8()).c_str());
  return true;
}

bool ClsHttp::UrlDecode(XString& text, XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(urlDecode(text.getUtf8()).c_str());
  return true;
}

bool ClsHttp::GenTimeStamp(XString& out) {
  CritSecExitor lock(this);
  VarnokSysTime t;
  t.setCurrentGmt();
  StringBuffer sb;
  t.getRfc822Sb(sb);
  out.setFromSbUtf8(sb);
  return true;
}

// Scans the text tag by tag without parsing the HTML and returns the first refresh target found.
// For <meta http-equiv="refresh" content="5; url=/next"> the attribute text is "5; url=/next" and
// the result is "/next". The URL is returned as written, so a relative one stays relative.
bool ClsHttp::ExtractMetaRefreshUrl(XString& html, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ExtractMetaRefreshUrl");
  out.clear();
  std::string h = html.getUtf8();
  size_t pos = 0;
  while ((pos = h.find('<', pos)) != std::string::npos) {
    size_t end = h.find('>', pos);
    // A "<" with no ">" after it ends the search, as no complete tag can follow.
    if (end == std::string::npos) break;
    std::string tag = h.substr(pos, end - pos);
    // Moved on before the tests below, so that each continue resumes after this tag and the loop
    // always advances.
    pos = end;
    if (!containsNoCase(tag, "<meta") || !containsNoCase(tag, "refresh")) continue;
    size_t c = std::string::npos;
    // The loop does not stop at a match, so c ends just behind the last "content" in the tag.
    for (size_t i = 0; i + 7 < tag.size(); ++i)
      if (equalsNoCase(tag.substr(i, 7), "content")) c = i + 7;
    if (c == std::string::npos) continue;
    size_t q = tag.find_first_of("\"'", c);
    if (q == std::string::npos) continue;
    // The closing quote must be the same character as the opening one, which lets
    // content="0;url='a.html'" keep its inner single quotes. With no closing quote the rest of the
    // tag is taken.
    size_t q2 = tag.find(tag[q], q + 1);
    std::string content =
        tag.substr(q + 1, q2 == std::string::npos ? std::string::npos : q2 - q - 1);
    for (size_t i = 0; i + 4 <= content.size(); ++i) {
      if (!equalsNoCase(content.substr(i, 4), "url=")) continue;
      std::string u = trimmed(content.substr(i + 4));
      // Strips quotes placed around the URL itself: 'next.html' is 11 characters, and the 9 from
      // index 1 are kept.
      if (!u.empty() && (u[0] == '\'' || u[0] == '"')) u = u.substr(1, u.size() - 2);
      out.setFromUtf8(u.c_str());
      return true;
    }
  }
  m_log.logError("No meta refresh URL found.");
  return false;
}

// The progress event is not used, so closing reports no progress and cannot be aborted through it.
bool ClsHttp::CloseAllConnections(ProgressEvent*) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "CloseAllConnections");
  const bool delivered = m_pool.closeAll(m_log);
  logSuccessFailure(delivered);
  return delivered;
}

// The task is asked for its caller under kClassId, which the static_cast at the end relies on. The
// lookup is done before this object's lock is taken, so the two are not nested here.
ClsHttp* ClsHttp::LoadTaskCaller(ClsTask* task) {
  ClsBase* caller = task ? task->GetCallerObject(kClassId) : nullptr;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "LoadTaskCaller");
  logSuccessFailure(caller != nullptr);
  return static_cast<ClsHttp*>(caller);
}

void ClsHttp::DnsCacheClear() {
  dnsCacheClear();
}

bool ClsHttp::SetSslClientCert(ClsCert* cert) {
  CritSecPairExitor lock(this, cert);
  LogContextExitor ctx(this, "SetSslClientCert");
  CertPtr c = cert ? cert->getCertificate() : nullptr;
  bool ok = false;
  if (!c) {
    // A null argument, or a ClsCert holding no certificate, removes the chain set earlier. The
    // call still returns false in that case.
    setClientCertChain({});
    m_log.logError("No certificate.");
  } else if (SysCertsPtr sources = cert->getSources()) {
    ok = buildSslClientCertChain(c, *sources, m_log);
  } else {
    m_log.logError("The certificate has no certificate sources.");
  }
  // Kept connections and the kept session belong to the old certificate.
  m_pool.closeAll(m_log);
  setTlsSession(nullptr);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- cookies

void ClsHttp::ClearInMemoryCookies() {
  CritSecExitor lock(this);
  m_cookies.clearMemory();
}

bool ClsHttp::GetCookieXml(XString& domain, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetCookieXml");
  std::string x;
  // The output is set whatever the result, so after a failure it holds whatever jarXml left in x.
  bool ok = m_cookies.jarXml(m_cookieDir, domain.getUtf8(), x, m_log);
  out.setFromUtf8(x.c_str());
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::SetCookieXml(XString& domain, XString& xml) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetCookieXml");
  bool ok = m_cookies.setJarXml(m_cookieDir, domain.getUtf8(), xml.getUtf8(), m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- requests

void httpBodyText(const std::string& body, const HttpResponseHeader& h, XString& out) {
  std::string charset;
  if (const std::string* ct = h.field("Content-Type")) charset = contentTypeCharset(*ct);
  if (charset.empty()) {
    // An XML text names its own charset: its byte-order mark or declaration.
    // A "utf-16" declaration without a mark names nothing, and UTF-8 is left
    // to the test below, which reads a text that is not UTF-8 after all as
    // before; names of encodings that are no charsets (code pages below 100)
    // are ignored.
    std::string declared =
        xmlDeclaredEncoding(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    int cp = charsetToCodePageStr(declared.c_str());
    // Code page 37 is the one value below 100 that is accepted. A name turned down here leaves
    // charset empty, so the byte test below decides.
    if (declared != "utf-16" && cp != kCodePageUtf8 && (cp > 99 || cp == 37)) charset = declared;
  }
  if (charset.empty()) {
    // No charset: UTF-8 when the bytes are UTF-8, else the old HTTP default
    // ISO-8859-1, read as its superset windows-1252.
    StringBuffer probe;
    probe.appendN(body.data(), static_cast<uint32_t>(body.size()));
    charset = probe.isValidUtf8() ? "utf-8" : "windows-1252";
  }
  // UTF-8 needs no conversion and goes straight to the output, by length, so the size does not
  // depend on a NUL in the body.
  if (equalsNoCase(charset, "utf-8") || equalsNoCase(charset, "utf8")) {
    out.setFromUtf8N(body.data(), static_cast<uint32_t>(body.size()));
    return;
  }
  DataBuffer db;
  db.append(body.data(), static_cast<uint32_t>(body.size()));
  // A failed conversion is not an error of the request: it is kept out of the log, and the bytes
  // are then taken as UTF-8.
  LogNull quiet;
  if (!bytesToStringByCharsetName(charset.c_str(), db, out, quiet))
    out.setFromUtf8N(body.data(), static_cast<uint32_t>(body.size()));
}

// Common body of the calls that return text. The method name serves only the log context, and
// logUrl is false for QuickPutStr, which therefore does not log its URL here.
bool ClsHttp::textRequest(const char* method, const char* verb, XString& urlX, XString& out,
                          ProgressEvent* pev, bool logUrl) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  out.clear();
  if (logUrl) m_log.logDataX("url", urlX);
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  bool ok = httpRequestStr(verb, urlX, out, pmp.getPm(), m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::QuickGetStr(XString& url, XString& out, ProgressEvent* pev) {
  return textRequest("QuickGetStr", "GET", url, out, pev, true);
}

bool ClsHttp::QuickDeleteStr(XString& url, XString& out, ProgressEvent* pev) {
  return textRequest("QuickDeleteStr", "DELETE", url, out, pev, true);
}

bool ClsHttp::QuickPutStr(XString& url, XString& out, ProgressEvent* pev) {
  return textRequest("QuickPutStr", "PUT", url, out, pev, false);
}

bool ClsHttp::QuickGetSb(XString& url, ClsStringBuilder* sb, ProgressEvent* pev) {
  XString text;
  bool ok = textRequest("QuickGetSb", "GET", url, text, pev, true);
  // The text is handed over even when the request failed, and after textRequest has released this
  // object's lock.
  giveTextTo(sb, text, false);
  return ok;
}

// Common body of the calls that return bytes in memory. With failOn400 a status of 400 or more
// makes the call fail, but out still receives the body: a completed 404 gives false together with
// the error page. A status below 400 does not fail the call by itself.
bool ClsHttp::bytesRequest(const char* method, XString& urlX, DataBuffer& out, ProgressEvent* pev,
                           bool failOn400) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  out.clear();
  m_log.logDataX("url", urlX);
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  HttpExchange ex;
  ex.url = urlX.getUtf8();
  bool ok = httpRequest(ex, sp, m_log) && ex.completed;
  // Depends on completion alone, so a transfer that broke off leaves out empty rather than holding
  // a part.
  if (ex.completed) out.append(ex.body.data(), static_cast<uint32_t>(ex.body.size()));
  if (ok && failOn400 && m_lastStatus >= 400) {
    m_log.logDataInt("responseStatus", m_lastStatus);
    m_log.logError("Returning failed status because of HTTP response code.");
    ok = false;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::QuickGet(XString& url, DataBuffer& out, ProgressEvent* pev) {
  return bytesRequest("QuickGet", url, out, pev, true);
}

bool ClsHttp::QuickGetBd(XString& url, ClsBinData* bd, ProgressEvent* pev) {
  DataBuffer b;
  bool ok = bytesRequest("QuickGetBd", url, b, pev, true);
  giveBytesTo(bd, b, false);
  return ok;
}

bool ClsHttp::DownloadBd(XString& url, ClsBinData* bd, ProgressEvent* pev) {
  DataBuffer b;
  bool ok = bytesRequest("DownloadBd", url, b, pev, true);
  giveBytesTo(bd, b, false);
  return ok;
}

bool ClsHttp::DownloadSb(XString& url, XString& charset, ClsStringBuilder* sb, ProgressEvent* pev) {
  DataBuffer b;
  bool ok = bytesRequest("DownloadSb", url, b, pev, true);
  XString text;
  LogNull quiet;
  // An empty charset argument means UTF-8. The Content-Type of the response is not consulted,
  // unlike in httpBodyText, and a failed conversion falls back to reading the bytes as UTF-8.
  if (!bytesToStringByCharsetName(charset.isEmpty() ? "utf-8" : charset.getUtf8(), b, text, quiet))
    text.setFromUtf8N(reinterpret_cast<const char*>(b.getData()), b.getSize());
  giveTextTo(sb, text, false);
  return ok;
}

bool ClsHttp::DownloadHash(XString& url, XString& alg, XString& encoding, XString& out,
                           ProgressEvent* pev) {
  DataBuffer b;
  out.clear();
  bool ok = bytesRequest("DownloadHash", url, b, pev, true);
  // On a failed download out stays empty and nothing is hashed, so an error page's digest is never
  // returned.
  if (!ok) return false;
  int id = hashIdFromName(alg.getUtf8());
  DataBuffer digest;
  if (id <= 0 || !hashBytesToDb(b.getData(), b.getSize(), id, digest)) {
    m_log.logError("Unsupported hash algorithm.");
    // bytesRequest has already reported its own success, so the status must be turned back here by
    // hand.
    m_lastMethodSuccess = false;
    return false;
  }
  StringBuffer enc;
  std::string e = encoding.getUtf8();
  if (equalsNoCase(e, "base64")) {
    encodeBase64NoCrLf(digest.getData(), digest.getSize(), enc);
  } else {
    // Every encoding name other than base64 gives lowercase hex, two digits per byte with the high
    // half first: 0x3F becomes "3f".
    static const char* hex = "0123456789abcdef";
    for (uint32_t i = 0; i < digest.getSize(); ++i) {
      enc.appendChar(hex[digest.getData()[i] >> 4]);
      enc.appendChar(hex[digest.getData()[i] & 15]);
    }
  }
  out.setFromSbUtf8(enc);
  return true;
}

// mode 0: new file; 1: appended; 2: resumed after the bytes the file holds.
bool ClsHttp::downloadToFile(const char* method, XString& urlX, XString& pathX, int mode,
                             ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  m_log.logDataX("url", urlX);
  m_log.logDataX("localFilePath", pathX);
  std::string path = pathX.getUtf8();
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  HttpExchange ex;
  ex.url = urlX.getUtf8();
  // The path is resolved once, now, as open(2) would: an appended body goes
  // into the file opened now (a free name made now), a replacement into the
  // folder held now; a link or file put at the name later is never followed.
  // An appended body goes in whole; a resume writes its rest as it comes.
  std::unique_ptr<OutputFile> appendTo;
  const OpenWait openWait(m_readTimeoutMs, &sp);
  // A resume of a missing or empty file opens nothing to append to, asks for no range and runs as
  // a plain new download.
  if (mode == 1 || (mode == 2 && targetFileSize(path.c_str()) > 0)) {
    appendTo.reset(mode == 1 ? OutputFile::openForAppendWhole(path.c_str(), &m_log, &openWait)
                             : OutputFile::openForAppend(path.c_str(), &m_log, &openWait));
    if (!appendTo) {
      m_log.logError("Failed to open the local file for writing.");
      m_log.logData("localPath", path.c_str());
      logSuccessFailure(false);
      return false;
    }
  }
  // The resume point is the size of the regular file the append writes.
  const int64_t have = mode == 2 && appendTo ? appendTo->getFileSize64(&m_log) : -1;
  // With 1000 bytes in the file the range starts at offset 1000, the first byte not yet held. A
  // 206 is then appended, a 200 replaces the file, and a 416 leaves nothing to write.
  if (mode == 2 && have > 0) {
    ex.rangeStart = have;
    m_log.logDataInt64("resumePoint", have);
  }
  // A replacement takes its owner and mode from what stood at the path now,
  // not from what the reply's head finds there.
  const TargetStart start = mode == 1 ? TargetStart() : OutputFile::lookAtStart(path.c_str());
  std::unique_ptr<HttpFileSink> sink;
  HttpRefusingSink refuse;
  bool sinkOpenFailed = false;
  // Called by httpRequest with a response's header to choose where its body goes. It captures this
  // function's locals by reference, so it may run only while the request below is running.
  // Returning null leaves the body in ex.body, while returning refuse turns it away.
  ex.chooseSink = [&](const HttpResponseHeader& h, LogBase& log) -> HttpBodySink* {
    // Bodies of redirects and errors must not reach the file. They stay in memory, where the
    // failure branch below can keep them.
    if (h.m_status < 200 || h.m_status >= 300) return nullptr;
    if (ex.rangeStart >= 0 && h.m_status == 416) return nullptr;
    // A 200 to a range request is the whole resource: it replaces the file.
    bool append = mode == 1 || (mode == 2 && ex.rangeStart >= 0 && h.m_status == 206);
    if (mode == 2 && ex.rangeStart >= 0 && h.m_status == 200)
      log.logInfo("The server sent the whole resource; the partial file is replaced.");
    if (append && !appendTo) {  // a second body: the file went with the first
      sinkOpenFailed = true;
      sink.reset();
      return &refuse;
    }
    if (append) {
      // The move empties appendTo. The cleanup after the request relies on that: a pointer still
      // set there means that no body was appended.
      sink = std::make_unique<HttpFileSink>(path, std::move(appendTo));
    } else {
      // The file held to append is let go: the whole resource replaces it.
      if (appendTo) appendTo->commitOutputFile(false, &log);
      appendTo.reset();
      // Mode 1 never gets here, so start has always been filled by lookAtStart when it is passed
      // on.
      sink = std::make_unique<HttpFileSink>(path, false, false, &start);
    }
    if (!sink->open(log, OpenWait(m_readTimeoutMs, &sp))) {
      // The body is refused rather than held in memory.
      sinkOpenFailed = true;
      sink.reset();
      return &refuse;
    }
    return sink.get();
  };
  bool ok = httpRequest(ex, sp, m_log);
  // A new file is moved into place only when its download completed.
  if (sink && !sink->commit(ok && ex.completed, m_log)) ok = false;
  // No body was appended: a file made at the start goes while it is still
  // this call's, empty and at the name.
  if (appendTo) appendTo->commitOutputFile(false, &m_log);
  appendTo.reset();
  // Without this, a good reply whose body was refused could pass for a finished download.
  if (ok && sinkOpenFailed) ok = false;
  // Tested before the general status check, which would otherwise count 416 as a failure. A resume
  // from byte 1000 of a 1000-byte resource has nothing left to fetch, and that counts as success.
  if (ok && ex.completed && m_lastStatus == 416 && mode == 2) {
    m_log.logInfo("The file is already complete.");
  } else if (ok && (m_lastStatus < 200 || m_lastStatus >= 300)) {
    m_log.logDataInt("responseStatus", m_lastStatus);
    m_log.logError("Returning failed status because of HTTP response code.");
    // A larger error body is not copied, and m_lastResponseBody is then not changed here.
    if (ex.body.size() <= 65536) m_lastResponseBody = ex.body;
    ok = false;
  }
  if (!ex.completed) ok = false;
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::Download(XString& url, XString& path, ProgressEvent* pev) {
  return downloadToFile("Download", url, path, 0, pev);
}

bool ClsHttp::DownloadAppend(XString& url, XString& path, ProgressEvent* pev) {
  return downloadToFile("DownloadAppend", url, path, 1, pev);
}

bool ClsHttp::ResumeDownload(XString& url, XString& path, ProgressEvent* pev) {
  return downloadToFile("ResumeDownload", url, path, 2, pev);
}

bool ClsHttp::ResumeDownloadBd(XString& urlX, ClsBinData* bd, ProgressEvent* pev) {
  // The BinData's size is read before this object's lock and the bytes are
  // given after it, each under the BinData's lock alone: the download never
  // holds it.
  uint32_t have = 0;
  if (bd) {
    CritSecExitor bdLock(bd);
    have = bd->data.getSize();
  }
  DataBuffer got;
  bool give = false, append = false;
  bool ok;
  {
    CritSecExitor lock(this);
    LogContextExitor ctx(this, "ResumeDownloadBd");
    m_log.logDataX("url", urlX);
    ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(m_heartbeatMs),
                           static_cast<uint32_t>(m_percentDoneScale), 0);
    SocketParams sp(pmp.getPm());
    HttpExchange ex;
    ex.url = urlX.getUtf8();
    // An empty or null BinData asks for the whole resource, as there is nothing to continue.
    if (have) ex.rangeStart = have;
    ok = httpRequest(ex, sp, m_log) && ex.completed;
    if (ok && (m_lastStatus == 206 || m_lastStatus == 200)) {
      // A 200 is the whole resource: it replaces the partial bytes.
      give = true;
      append = m_lastStatus == 206;
      got.append(ex.body.data(), static_cast<uint32_t>(ex.body.size()));
    } else if (ok && !(m_lastStatus == 416 && ex.rangeStart >= 0)) {
      m_log.logDataInt("responseStatus", m_lastStatus);
      m_log.logError("Returning failed status because of HTTP response code.");
      ok = false;
    }
    logSuccessFailure(ok);
  }
  // A 200 replaces what the BinData holds, as it does alone. A 206 continues
  // the bytes the range was asked from: when another thread changed the
  // BinData's size meanwhile, the part would not continue what it holds, so
  // it is not appended and the call fails (the caller may resume again).
  uint32_t now = 0;
  if (give && !append) {
    // A part is added only if the BinData still has the size read at the start: with 500 bytes
    // then and 600 now, the part from offset 500 would not fit behind them.
    giveBytesTo(bd, got, false);
  } else if (give && !giveBytesAfter(bd, got, have, now)) {
    // The first lock and log context ended with the block above, where success was already
    // reported. Both are opened again to record the failure as the final result.
    CritSecExitor lock(this);
    LogContextExitor ctx(this, "ResumeDownloadBd");
    m_log.logError("The BinData changed size during the download: the part was not appended.");
    m_log.logDataUint32("sizeAtStart", have);
    m_log.logDataUint32("sizeNow", now);
    logSuccessFailure(false);
    ok = false;
  }
  return ok;
}

// Gives the request as text instead of a response: under m_renderOnly, httpRequest leaves the text
// in m_rendered. The object lock keeps other calls from seeing the flag while it is set.
bool ClsHttp::RenderGet(XString& urlX, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RenderGet");
  out.clear();
  SocketParams sp(nullptr);
  HttpExchange ex;
  ex.url = urlX.getUtf8();
  m_renderOnly = true;
  bool ok = httpRequest(ex, sp, m_log);
  // Must be reset before the lock is released, or the object's next ordinary request would be
  // rendered too.
  m_renderOnly = false;
  if (ok) out.setFromUtf8(m_rendered.c_str());
  // Cleared on failure as well, so that no text remains for a later call.
  m_rendered.clear();
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
