// The Http methods that return an HttpResponse (texts, bytes, files, JSON,
// XML, forms, prepared HttpRequest objects, the quick road's QuickGetObj
// and QuickRequest), the service-account token requests, and
// GetServerSslCert.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "certs/certificate.h"
#include "certs/cls_cert.h"
#include "certs/system_certs.h"
#include "compress/gzip_member.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "data/cls_bin_data.h"
#include "data/cls_hashtable.h"
#include "data/cls_json_object.h"
#include "data/cls_string_builder.h"
#include "http/cls_http.h"
#include "http/cls_http_internal.h"
#include "http/cls_http_request_obj.h"
#include "http/cls_http_response_obj.h"
#include "http/http_body_request.h"
#include "http/http_client.h"
#include "http/http_conn_pool.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "net/tls_hook.h"
#include "net/url_object.h"
#include "pubkey/cls_private_key.h"
#include "pubkey/cls_rsa.h"
#include "text/content_coding.h"

namespace varnok {

namespace {

// What PostUrlEncoded sets on its request: the URL, the verb, the form's
// content type.
bool urlEncodedPost(HttpRequestModel& m, const std::string& url, LogBase& log) {
  if (!m.setFromUrl(url, false, log)) return false;
  m.setVerb("POST");
  m.m_contentType = "application/x-www-form-urlencoded";
  return true;
}

std::string hostOf(const std::string& url) {
  UrlObject u;
  LogNull quiet;
  return u.loadUrl(url.c_str(), quiet) ? std::string(u.m_host.getString()) : std::string();
}

std::string textIn(XString& text, const std::string& charset, LogBase& log) {
  std::string cs = trimmed(charset);
  if (cs.empty() || equalsNoCase(cs, "utf-8") || equalsNoCase(cs, "utf8")) return text.getUtf8();
  DataBuffer db;
  if (!text.getConvertedByName(cs.c_str(), false, db)) {
    log.logInfo("Warning: Failed to convert text body to the given charset");
    log.logData("charset", cs.c_str());
    if (!db.getSize()) return text.getUtf8();
  }
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

}  // namespace

// ---------------------------------------------------------------- roads

ClsHttpResponse* ClsHttp::exchangeToResponse(HttpExchange& ex, ProgressEvent* pev,
                                             bool keepLastResult, bool& ok) {
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  int savedStatus = m_lastStatus;
  HttpResponseHeader savedHeader = m_lastHeader;
  HttpBodyResponse r;
  ok = httpRunExchange(*this, ex, r, sp, m_log);
  m_lastResponseBody.clear();
  ClsHttpResponse* resp = nullptr;
  if (r.status != 0) {
    resp = ClsHttpResponse::createNewCls();
    if (resp) resp->setFrom(r, hostOf(ex.url));
  }
  if (keepLastResult) {
    m_lastStatus = savedStatus;
    m_lastHeader = savedHeader;
  }
  if (ok && r.status >= 400) {
    m_log.logDataInt("responseStatus", r.status);
    ok = false;
  }
  return resp;
}

// A body request into a new response: the standing headers go with it.
ClsHttpResponse* ClsHttp::bodyToResponse(const char* verb, XString& url, std::string bytes,
                                         const std::string& filePath,
                                         const std::string& contentType, bool md5, bool gzip,
                                         ProgressEvent* pev, bool& ok) {
  ok = false;
  HttpBodyRequest rq;
  HttpRequestBody body;
  if (!filePath.empty()) {
    if (gzip || md5) {
      if (!body.addFile(filePath, 0, -1, m_log) || !body.readAll(bytes, m_log)) return nullptr;
      body.clear();
    } else if (!body.addFile(filePath, 0, -1, m_log)) {
      return nullptr;
    }
  }
  if (filePath.empty() || gzip || md5) {
    if (!codeBody(bytes, md5, gzip, rq, m_log)) return nullptr;
    body.addBytes(std::move(bytes));
  }
  HttpExchange ex;
  ex.verb = verb;
  ex.url = url.getUtf8();
  ex.headers = std::move(rq.headers);
  ex.contentType = contentType;
  ex.reqBody = &body;
  return exchangeToResponse(ex, pev, true, ok);
}

// A prepared HttpRequest into a new response: no standing headers.
ClsHttpResponse* ClsHttp::modelToResponse(HttpRequestModel& model, const std::string& url,
                                          ProgressEvent* pev, bool& ok, bool addAcceptEncoding) {
  ok = false;
  HttpRequestHead head;
  HttpRequestBody body;
  if (!model.generate(m_log.uncommonOptions().getString(), head, body, m_log)) return nullptr;
  HttpExchange ex;
  ex.verb = model.verb();
  ex.url = url;
  ex.prepared = true;
  ex.target = head.target;
  ex.hostValue = head.hostValue;
  ex.httpVersion = model.m_httpVersion;
  ex.headers = std::move(head.fields);
  ex.cookieSlot = head.cookieSlot;
  ex.reqBody = &body;
  ex.addAcceptEncoding = addAcceptEncoding;
  return exchangeToResponse(ex, pev, true, ok);
}

// ---------------------------------------------------------------- quick road

ClsHttpResponse* ClsHttp::quickObject(const char* method, const char* verb, XString& url,
                                      ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  m_log.logDataX("url", url);
  m_log.logData("verb", verb);
  HttpExchange ex;
  ex.verb = verb;
  ex.url = url.getUtf8();
  bool ok = false;
  ClsHttpResponse* r = exchangeToResponse(ex, pev, false, ok);
  if (r && !ok && m_lastStatus >= 400) ok = true;  // any status comes back
  logSuccessFailure(r != nullptr && ok);
  return r;
}

ClsHttpResponse* ClsHttp::QuickGetObj(XString& url) {
  return quickObject("QuickGetObj", "GET", url, nullptr);
}

ClsHttpResponse* ClsHttp::QuickRequest(XString& verb, XString& url) {
  std::string v = trimmed(verb.getUtf8());
  return quickObject("QuickRequest", v.c_str(), url, nullptr);
}

// ---------------------------------------------------------------- texts, bytes, files

ClsHttpResponse* ClsHttp::pTextRequest(const char* method, XString& verb, XString& url,
                                       XString& text, XString& charset, XString& contentType,
                                       bool md5, bool gzip) {
  return pBinaryRequest(method, verb, url, std::string(), contentType, md5, gzip, &text,
                        charset.getUtf8());
}

ClsHttpResponse* ClsHttp::PText(XString& verb, XString& url, XString& text, XString& charset,
                                XString& contentType, bool md5, bool gzip) {
  return pTextRequest("PText", verb, url, text, charset, contentType, md5, gzip);
}

ClsHttpResponse* ClsHttp::PTextSb(XString& verb, XString& url, ClsStringBuilder* sb,
                                  XString& charset, XString& contentType, bool md5, bool gzip) {
  XString text;
  copyTextOf(sb, text);
  return pTextRequest("PTextSb", verb, url, text, charset, contentType, md5, gzip);
}

// The body is `bytes`, or the text in the charset when `text` is given.
ClsHttpResponse* ClsHttp::pBinaryRequest(const char* method, XString& verb, XString& url,
                                         std::string bytes, XString& contentType, bool md5,
                                         bool gzip, XString* text, const std::string& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  m_log.logDataX("url", url);
  if (text) bytes = textIn(*text, charset, m_log);
  bool ok = false;
  std::string v = trimmed(verb.getUtf8());
  ClsHttpResponse* r = bodyToResponse(v.c_str(), url, std::move(bytes), "", contentType.getUtf8(),
                                      md5, gzip, nullptr, ok);
  logSuccessFailure(ok);
  return r;
}

ClsHttpResponse* ClsHttp::PBinary(XString& verb, XString& url, DataBuffer& bytes,
                                  XString& contentType, bool md5, bool gzip) {
  std::string b(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  return pBinaryRequest("PBinary", verb, url, std::move(b), contentType, md5, gzip);
}

ClsHttpResponse* ClsHttp::PBinaryBd(XString& verb, XString& url, ClsBinData* bd,
                                    XString& contentType, bool md5, bool gzip) {
  DataBuffer bytes;
  copyBytesOf(bd, bytes);
  std::string b(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  return pBinaryRequest("PBinaryBd", verb, url, std::move(b), contentType, md5, gzip);
}

ClsHttpResponse* ClsHttp::PFile(XString& verb, XString& url, XString& localPath,
                                XString& contentType, bool md5, bool gzip) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "PFile");
  m_log.logDataX("url", url);
  m_log.logDataX("localFilePath", localPath);
  std::string path = localPath.getUtf8();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    m_log.logError("Local file does not exist.");
    logSuccessFailure(false);
    return nullptr;
  }
  bool ok = false;
  std::string v = trimmed(verb.getUtf8());
  ClsHttpResponse* r = bodyToResponse(v.c_str(), url, std::string(), path, contentType.getUtf8(),
                                      md5, gzip, nullptr, ok);
  logSuccessFailure(ok);
  return r;
}

// ---------------------------------------------------------------- JSON and XML

ClsHttpResponse* ClsHttp::postJsonText(const char* method, XString& url,
                                       const std::string& contentType, const std::string& json) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  m_log.logDataX("url", url);
  HttpRequestBody body;
  body.addBytes(json);
  HttpExchange ex;
  ex.verb = "POST";
  ex.url = url.getUtf8();
  // The method's Accept gives way to a standing one.
  if (!standingField("Accept")) ex.headers.push_back({"Accept", contentType});
  if (!m_contentEncodingRemoved && !standingField("Content-Encoding"))
    ex.headers.push_back({"Content-Encoding", "identity"});
  ex.contentType = contentType;
  ex.reqBody = &body;
  bool ok = false;
  ClsHttpResponse* r = exchangeToResponse(ex, nullptr, true, ok);
  logSuccessFailure(ok);
  return r;
}

ClsHttpResponse* ClsHttp::PostJson(XString& url, XString& json) {
  return postJsonText("PostJson", url, "application/json", json.getUtf8());
}

ClsHttpResponse* ClsHttp::PostJson2(XString& url, XString& contentType, XString& json) {
  return postJsonText("PostJson2", url, trimmed(contentType.getUtf8()), json.getUtf8());
}

ClsHttpResponse* ClsHttp::PostJson3(XString& url, XString& contentType, ClsJsonObject* json) {
  XString text;
  json->Emit(text);
  return postJsonText("PostJson3", url, trimmed(contentType.getUtf8()), text.getUtf8());
}

ClsHttpResponse* ClsHttp::PostXml(XString& url, XString& xml, XString& charset) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "PostXml");
  m_log.logDataX("url", url);
  std::string bytes = textIn(xml, charset.getUtf8(), m_log);
  bool ok = false;
  ClsHttpResponse* r = bodyToResponse("POST", url, std::move(bytes), "", "application/xml", false,
                                      false, nullptr, ok);
  logSuccessFailure(ok);
  return r;
}

// ---------------------------------------------------------------- request objects

ClsHttpResponse* ClsHttp::PostUrlEncoded(XString& url, ClsHttpRequest* req) {
  // The request is copied under its own lock alone and the POST runs on the
  // copy; the URL, verb and content type the call sets are written into the
  // request afterwards, again under its lock alone: the exchange never holds
  // it. They are set on what the request holds then, so a field another
  // thread changed meanwhile stays, as it would beside a call made then.
  HttpRequestModel m;
  if (req) {
    CritSecExitor reqLock(req);
    m = req->model();
  }
  const std::string u = url.getUtf8();
  ClsHttpResponse* r = nullptr;
  {
    CritSecExitor lock(this);
    LogContextExitor ctx(this, "PostUrlEncoded");
    m_log.logDataX("url", url);
    if (!urlEncodedPost(m, u, m_log)) {
      logSuccessFailure(false);
      return nullptr;
    }
    bool ok = false;
    r = modelToResponse(m, u, nullptr, ok);
    logSuccessFailure(ok);
  }
  if (req) {
    CritSecExitor reqLock(req);
    LogNull quiet;
    urlEncodedPost(req->model(), u, quiet);
  }
  return r;
}

ClsHttpResponse* ClsHttp::GetHead(XString& url) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetHead");
  m_log.logDataX("url", url);
  HttpRequestModel m;
  std::string u = url.getUtf8();
  if (!m.setFromUrl(u, true, m_log)) {
    logSuccessFailure(false);
    return nullptr;
  }
  m.setVerb("HEAD");
  for (const HttpField& f : m_standing) m.setHeaderField(f.name, f.value, true);
  for (const char* n :
       {"User-Agent", "Accept", "Accept-Language", "Content-Type", "Content-Length"})
    m.removeHeaderField(n);
  m.m_contentType.clear();
  bool ok = false;
  ClsHttpResponse* r = modelToResponse(m, u, nullptr, ok);
  logSuccessFailure(ok);
  return r;
}

ClsHttpResponse* ClsHttp::SynchronousRequest(XString& domainX, int port, bool ssl,
                                             ClsHttpRequest* req) {
  // The request is copied under its own lock alone before this object's
  // lock is taken, so neither waits for the other and the request is not
  // held across the exchange.
  HttpRequestModel model;
  std::string originalUrl;
  if (req) {
    CritSecExitor reqLock(req);
    model = req->model();
    originalUrl = req->urlText();
  }
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SynchronousRequest");
  m_log.logDataX("domain", domainX);
  std::string domain = domainX.getUtf8();
  for (char& c : domain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (domain.find("http://") != std::string::npos || domain.find("https://") != std::string::npos) {
    m_log.logError(
        "The 1st argument to the SynchronousRequest method should contain just the domain, NOT the "
        "entire URL.");
    logSuccessFailure(false);
    return nullptr;
  }
  std::string d;
  for (char c : trimmed(domain))
    if (c != '/') d += c;
  m_log.logDataInt("port", port);
  m_log.logDataInt("ssl", ssl ? 1 : 0);
  if (!originalUrl.empty()) m_log.logData("originallySetFromUrl", originalUrl.c_str());
  bool v6 = d.find(':') != std::string::npos;
  if (v6) m_log.logInfo("Assuming an ipv6 address because the domain contains a ':' char.");
  if (port <= 0) port = ssl ? 443 : 80;
  std::string url = std::string(ssl ? "https://" : "http://") + (v6 ? "[" + d + "]" : d) + ":" +
                    std::to_string(port) + "/";
  bool ok = false;
  // It sends what its HttpRequest holds: no Accept-Encoding of its own.
  ClsHttpResponse* r = modelToResponse(model, url, nullptr, ok, false);
  if (r) r->setDomain(domainX.getUtf8());
  // A response of any status comes back; the method fails only without one.
  logSuccessFailure(r != nullptr);
  return r;
}

// ---------------------------------------------------------------- service-account token

namespace {

std::string jsonEscape(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        o += "\\\"";
        break;
      case '\\':
        o += "\\\\";
        break;
      case '\n':
        o += "\\n";
        break;
      case '\r':
        o += "\\r";
        break;
      case '\t':
        o += "\\t";
        break;
      case '\b':
        o += "\\b";
        break;
      case '\f':
        o += "\\f";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          o += buf;
        } else {
          o += static_cast<char>(c);
        }
    }
  }
  return o;
}

std::string base64Url(const void* p, size_t n) {
  StringBuffer sb;
  encodeBase64NoCrLf(p, static_cast<uint32_t>(n), sb);
  std::string s = sb.getString();
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return s;
}

// The identity provider's token endpoint: the setting the OAuth code reads
// too (VARNOK2_GOOGLE_TOKEN_URL), with the same default.
std::string defaultTokenUrl() {
  const char* v = std::getenv("VARNOK2_GOOGLE_TOKEN_URL");
  return v && *v ? std::string(v) : std::string("https://oauth2.googleapis.com/oauth2/v4/token");
}

}  // namespace

bool readAccessTokenReply(const std::string& body, std::string& token) {
  token.clear();
  size_t p = body.find("\"access_token\"");
  if (p == std::string::npos) return false;
  p += 14;
  while (p < body.size() &&
         (body[p] == ' ' || body[p] == '\t' || body[p] == '\r' || body[p] == '\n'))
    ++p;
  if (p >= body.size() || body[p] != ':') return false;
  ++p;
  while (p < body.size() &&
         (body[p] == ' ' || body[p] == '\t' || body[p] == '\r' || body[p] == '\n'))
    ++p;
  if (p >= body.size() || body[p] != '"') return false;
  ++p;
  std::string t;
  while (p < body.size() && body[p] != '"') {
    if (body[p] == '\\') {
      if (p + 1 >= body.size()) return false;
      char e = body[p + 1];
      if (e == 'u') return false;  // tokens are ASCII: an escaped code point is not one
      t += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      p += 2;
      continue;
    }
    t += body[p++];
  }
  if (p >= body.size()) return false;
  token = trimmed(t);
  return !token.empty();
}

bool ClsHttp::serviceAccountToken(const std::string& iss, const std::string& scope,
                                  const std::string& sub, std::string aud, int numSec,
                                  ClsCert* cert, XString& out) {
  LogContextExitor ctx(this, "G_SvcOauthAccessToken2");
  out.clear();
  if (iss.empty()) m_log.logError("Missing iss param");
  if (scope.empty()) m_log.logError("Missing scope param");
  if (iss.empty() || scope.empty()) {
    m_log.logError("Missing required params");
    logSuccessFailure(false);
    return false;
  }
  if (aud.empty()) aud = defaultTokenUrl();
  m_log.logData("iss", iss.c_str());
  m_log.logData("scope", scope.c_str());
  m_log.logData("sub", sub.c_str());
  m_log.logData("aud", aud.c_str());
  std::string header = "{\"alg\":\"RS256\",\"typ\":\"JWT\"}";
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string claims = "{\"iss\":\"" + jsonEscape(iss) + "\",\"scope\":\"" + jsonEscape(scope) +
                       "\",\"aud\":\"" + jsonEscape(aud) + "\"";
  if (!sub.empty()) claims += ",\"sub\":\"" + jsonEscape(sub) + "\"";
  claims += ",\"exp\":" + std::to_string(now + numSec) + ",\"iat\":" + std::to_string(now) + "}";
  m_log.logData("jwtClaimSet", claims.c_str());
  std::string input =
      base64Url(header.data(), header.size()) + "." + base64Url(claims.data(), claims.size());
  // Sign with the certificate's private key; the key is never logged.
  ClsPrivateKey* key = cert ? cert->ExportPrivateKey() : nullptr;
  if (!key) {
    m_log.logError("The certificate has no private key.");
    logSuccessFailure(false);
    return false;
  }
  ClsRsa* rsa = ClsRsa::createNewCls();
  DataBuffer sig;
  bool signedOk = false;
  if (rsa) {
    if (rsa->ImportPrivateKeyObj(key)) {
      DataBuffer in;
      in.append(input.data(), static_cast<uint32_t>(input.size()));
      signedOk = rsa->hashAndSign("sha256", in, sig, m_log);
    }
    rsa->decRefCount();
  }
  key->decRefCount();
  if (!signedOk) {
    m_log.logError("Failed to sign string.");
    logSuccessFailure(false);
    return false;
  }
  std::string assertion = input + "." + base64Url(sig.getData(), sig.getSize());
  HttpRequestModel m;
  if (!m.setFromUrl(aud, true, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  m.setVerb("POST");
  m.m_contentType = "application/x-www-form-urlencoded";
  m.m_charset = "utf-8";
  m.addParam("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer");
  m.addParam("assertion", assertion);
  bool ok = false;
  ClsHttpResponse* r = modelToResponse(m, aud, nullptr, ok);
  if (!r) {
    logSuccessFailure(false);
    return false;
  }
  XString bodyText;
  r->bodyText(bodyText);
  r->decRefCount();
  std::string token;
  if (!readAccessTokenReply(bodyText.getUtf8(), token)) {
    m_log.logError("access_token not found.");
    logSuccessFailure(false);
    return false;
  }
  out.setFromUtf8(token.c_str());
  logSuccessFailure(true);
  return true;
}

bool ClsHttp::G_SvcOauthAccessToken(XString& iss, XString& scope, XString& sub, int numSec,
                                    ClsCert* cert, XString& out) {
  CritSecPairExitor both(this, cert);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "G_SvcOauthAccessToken");
  return serviceAccountToken(iss.getUtf8(), scope.getUtf8(), sub.getUtf8(), "", numSec, cert, out);
}

bool ClsHttp::G_SvcOauthAccessToken2(ClsHashtable* params, int numSec, ClsCert* cert,
                                     XString& out) {
  // The claims are read under the table's lock alone, before this object's.
  StringBuffer iss, scope, sub, aud;
  if (params) {
    params->getString("iss", iss);
    params->getString("scope", scope);
    params->getString("sub", sub);
    params->getString("aud", aud);
  }
  CritSecPairExitor lock(this, cert);
  return serviceAccountToken(iss.getString(), scope.getString(), sub.getString(), aud.getString(),
                             numSec, cert, out);
}

// ---------------------------------------------------------------- server certificate

ClsCert* ClsHttp::GetServerSslCert(XString& domain, int port) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "GetServerSslCert");
  m_log.logDataX("domain", domain);
  m_log.logDataInt("port", port);
  SocketParams sp(nullptr);
  ClsCert* result = nullptr;
  HttpConnectSpec spec;
  spec.host = domain.getUtf8();
  spec.port = port;
  spec.tls = true;
  spec.idleMs = m_readTimeoutMs;
  httpCheckTlsSession(*this, m_keptTlsGeneration);
  std::unique_ptr<HttpConnection> conn = openHttpConnection(*this, spec, sp, m_log);
  if (conn) {
    TlsChannel* ch = conn->sock()->isTls() ? conn->sock()->tlsChannel() : nullptr;
    // Every certificate the server sent joins this object's sources, so
    // that the returned certificate's chain can be built from them.
    CertPtr leaf;
    int n = ch ? ch->numServerCerts() : 0;
    for (int i = 0; i < n; ++i) {
      DataBuffer der;
      if (!ch->serverCertDer(i, der)) continue;
      CertPtr cert = certCreateFromDer(der.getData(), der.getSize(), nullptr, m_log);
      if (!cert) continue;
      sysCerts().addCertificate(cert, m_log);
      if (i == 0) leaf = cert;
    }
    if (leaf) {
      result = ClsCert::createFromCert(leaf, m_log);
      if (result) result->setSources(m_sysCerts);
    } else {
      m_log.logError("No SSL certificate.");
    }
    LogNull quiet;
    conn->sock()->sockClose(m_readTimeoutMs, quiet);
  } else {
    m_connectFailReason = sp.m_connectFailReason;
  }
  logSuccessFailure(result != nullptr);
  return result;
}

}  // namespace varnok
