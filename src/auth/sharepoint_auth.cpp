#include "auth/sharepoint_auth.h"

#include "auth/auth_hosts.h"
#include "auth/jose_util.h"
#include "core/cls_base.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "data/cls_json_object.h"
#include "http/cls_http.h"
#include "http/http_body_request.h"
#include "http/http_conn_pool.h"
#include "http/sharepoint_hook.h"
#include "net/socket_params.h"
#include "text/url_coding.h"
#include "xml/cls_xml.h"

namespace varnok {

namespace {

const char kSoapNs[] = "http://www.w3.org/2003/05/soap-envelope";
const char kAddressingNs[] = "http://www.w3.org/2005/08/addressing";
const char kUtilityNs[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
const char kSecextNs[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
const char kTrustNs[] = "http://schemas.xmlsoap.org/ws/2005/02/trust";
const char kPolicyNs[] = "http://schemas.xmlsoap.org/ws/2004/09/policy";
const char kIssueAction[] = "http://schemas.xmlsoap.org/ws/2005/02/trust/RST/Issue";
const char kAnonymous[] = "http://www.w3.org/2005/08/addressing/anonymous";
const char kNoProofKey[] = "http://schemas.xmlsoap.org/ws/2005/05/identity/NoProofKey";
const char kIssueRequest[] = "http://schemas.xmlsoap.org/ws/2005/02/trust/Issue";

std::string xmlEscaped(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

// The host (with its port when given) of an absolute URL.
std::string authorityOf(const std::string& url) {
  size_t s = url.find("://");
  if (s == std::string::npos) return std::string();
  size_t start = s + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string a = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = a.rfind('@');
  return at == std::string::npos ? a : a.substr(at + 1);
}

void logResponse(const HttpBodyResponse& r, LogBase& log) {
  LogContextExitor ctx(log, "httpResponse");
  log.logDataInt("responseStatusCode", r.status);
  log.logData("responseHeader", r.header.c_str());
  log.logData("responseBody", r.body.c_str());
}

// The helper logs when the caller does; the file it writes is the one the
// sign-in holds (a LogHold given it), never one opened from this path.
void putSessionLog(ClsHttp& h, const std::string& sessionLog) {
  if (sessionLog.empty()) return;
  XString v(sessionLog.c_str());
  h.put_SessionLogFilename(v);
}

bool signIn(ClsHttp& http, const std::string& sessionLog, const std::string& siteUrl,
            const std::string& username, XString& password, ProgressEvent* pev, LogBase& log) {
  SharePointAuth sp;
  sp.m_sessionLog = sessionLog;
  return sp.sharepointAuth(http, siteUrl, username, password, pev, log);
}

}  // namespace

void registerSharePointSignIn() { setSharePointSignIn(&signIn); }

SharePointAuth::SharePointAuth() : m_http(ClsHttp::createNewCls()) {}

SharePointAuth::~SharePointAuth() {
  wipe(m_soapResponse);
  if (m_http) m_http->decRefCount();
}

bool SharePointAuth::sharepointAuth(ClsHttp& http, const std::string& siteUrl, const std::string& username,
                                    XString& password, ProgressEvent* pev, LogBase& log) {
  LogContextExitor ctx(log, "sharepointAuth");
  log.logData("siteUrl", siteUrl.c_str());
  log.logData("username", username.c_str());
  std::string problem = auth::sharePointIdentityProblem();
  if (!problem.empty()) {
    log.logError(problem.c_str());
    return false;
  }
  // The caller's cookie folder is resolved now, before the sign-in's first
  // request, for the cookie its last one saves.
  const auto held = http.holdCallFiles(siteUrl);
  // Its helper requests write their traffic through that same held log.
  m_heldLog = http.pool().heldLog();
  if (!m_http) return false;
  putSessionLog(*m_http, m_sessionLog);
  const HttpConnPool::LogHold helperLog(m_http->pool(), m_heldLog);
  ProgressMonitorPtr pmp(pev, 0, 100, 0);
  SocketParams sp(pmp.getPm());
  return getWwwAuthenticateEndpoint(siteUrl, sp, log) && getUserRealm(username, sp, log) &&
         getBinarySecurityToken(username, password, siteUrl, sp, log) && getSpOidCrlCookie(siteUrl, http, sp, log);
}

bool SharePointAuth::getWwwAuthenticateEndpoint(const std::string& siteUrl, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "getWwwAuthenticateEndpoint");
  ClsHttp* h = ClsHttp::createNewCls();
  if (!h) return false;
  _clsBaseHolder hold;
  hold.holdReference(h);
  putSessionLog(*h, m_sessionLog);
  const HttpConnPool::LogHold helperLog(h->pool(), m_heldLog);
  HttpBodyRequest rq;
  rq.verb = "GET";
  rq.url = siteUrl;
  rq.headers.push_back({"X-IDCRL_ACCEPTED", "t"});
  HttpBodyResponse r;
  if (!httpBodyRequest(*h, rq, r, sp, log)) return false;
  if (r.status != 401) {
    log.logError("Expected 401 response status code.");
    logResponse(r, log);
    return false;
  }
  log.logDataInt("responseStatus", 401);
  log.logData("xResponseHeader", r.header.c_str());
  log.logData("xResponseBody", r.body.c_str());
  const std::string* wa = nullptr;
  for (const HttpField& f : r.fields)
    if (equalsNoCase(f.name, "WWW-Authenticate")) {
      wa = &f.value;
      break;
    }
  if (!wa) {
    log.logError("Expected a WWW-Authenticate header.");
    return false;
  }
  log.logData("WWW_Authenticate", wa->c_str());
  size_t p = wa->find("EndPoint=");
  size_t q1 = p == std::string::npos ? p : wa->find('"', p);
  size_t q2 = q1 == std::string::npos ? q1 : wa->find('"', q1 + 1);
  if (q2 == std::string::npos) {
    log.logError("Expected an EndPoint in the WWW-Authenticate header.");
    return false;
  }
  m_endpointPath = wa->substr(q1 + 1, q2 - q1 - 1);
  log.logData("wwwAuthEndpoint", m_endpointPath.c_str());
  return true;
}

bool SharePointAuth::getUserRealm(const std::string& username, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "getUserRealm");
  if (!m_http) return false;
  HttpBodyRequest rq;
  rq.url = auth::sharePointIdentityUrl() + "/GetUserRealm.srf";
  rq.contentType = "application/x-www-form-urlencoded";
  StringBuffer form("login=");
  urlEncodeUnreserved(username.data(), static_cast<uint32_t>(username.size()), form);
  form.append("&handler=1");
  rq.body.assign(form.getString(), form.length());
  HttpBodyResponse r;
  if (!httpBodyRequest(*m_http, rq, r, sp, log)) return false;
  if (r.status != 200) {
    log.logError("Expected 200 response status code.");
    logResponse(r, log);
    return false;
  }
  m_userRealmJson = r.body;
  log.logData("userRealmJson", m_userRealmJson.c_str());
  return true;
}

bool SharePointAuth::getBinarySecurityToken(const std::string& username, XString& password,
                                            const std::string& siteUrl, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "getBinarySecurityToken");
  if (!m_http) return false;
  m_http->put_SaveCookies(true);
  m_http->put_SendCookies(true);
  XString memory("memory");
  m_http->put_CookieDir(memory);
  std::string endpoint = auth::sharePointIdentityUrl() + "/extSTS.srf";
  bool federated = false;
  if (!m_userRealmJson.empty()) {
    ClsJsonObject* json = ClsJsonObject::createNewCls();
    _clsBaseHolder hold;
    if (json) hold.holdReference(json);
    StringBuffer type, authUrl;
    if (json && jose::parseObject(m_userRealmJson.data(), m_userRealmJson.size(), *json, log)) {
      LogNull quiet;  // an absent member is no error here
      json->stringOfPath("NameSpaceType", type, quiet);
      json->stringOfPath("AuthURL", authUrl, quiet);
    }
    std::string host = authorityOf(authUrl.getString());
    if (type.equals("Federated") && authUrl.length() && !host.empty()) {
      endpoint = "https://" + host + "/adfs/services/trust/13/usernamemixed";
      federated = true;
      log.logInfo("Using Federated AuthURL...");
      log.logData("AuthURL", endpoint.c_str());
    }
  }
  std::string pw = password.getUtf8();
  std::string env;
  env.reserve(2048);
  env += "<s:Envelope xmlns:s=\"" + std::string(kSoapNs) + "\" xmlns:a=\"" + kAddressingNs + "\" xmlns:u=\"" +
         kUtilityNs + "\">";
  env += "<s:Header><a:Action s:mustUnderstand=\"1\">" + std::string(kIssueAction) + "</a:Action>";
  env += "<a:ReplyTo><a:Address>" + std::string(kAnonymous) + "</a:Address></a:ReplyTo>";
  env += "<a:To s:mustUnderstand=\"1\">" + xmlEscaped(endpoint) + "</a:To>";
  env += "<o:Security s:mustUnderstand=\"1\" xmlns:o=\"" + std::string(kSecextNs) + "\"><o:UsernameToken>";
  env += "<o:Username>" + xmlEscaped(username) + "</o:Username>";
  std::string pwEsc = xmlEscaped(pw);
  env += "<o:Password>" + pwEsc + "</o:Password>";
  env += "</o:UsernameToken></o:Security></s:Header>";
  env += "<s:Body><t:RequestSecurityToken xmlns:t=\"" + std::string(kTrustNs) + "\">";
  env += "<wsp:AppliesTo xmlns:wsp=\"" + std::string(kPolicyNs) + "\"><a:EndpointReference><a:Address>" +
         xmlEscaped(siteUrl) + "</a:Address></a:EndpointReference></wsp:AppliesTo>";
  env += "<t:KeyType>" + std::string(kNoProofKey) + "</t:KeyType>";
  env += "<t:RequestType>" + std::string(kIssueRequest) + "</t:RequestType>";
  env += "<t:TokenType>urn:oasis:names:tc:SAML:1.0:assertion</t:TokenType>";
  env += "</t:RequestSecurityToken></s:Body></s:Envelope>";
  wipe(pw);
  wipe(pwEsc);
  HttpBodyRequest rq;
  rq.url = endpoint;
  rq.contentType = federated ? "application/soap+xml; charset=utf-8" : "application/xml";
  rq.body = env;
  wipe(env);
  HttpBodyResponse r;
  bool ok = httpBodyRequest(*m_http, rq, r, sp, log);
  wipe(rq.body);
  if (!ok) return false;
  if (r.status != 200) {
    log.logError("Expected 200 response status code.");
    logResponse(r, log);
    return false;
  }
  // The answer holds the credential: it is kept, not logged.
  m_soapResponse = r.body;
  wipe(r.body);
  return true;
}

bool SharePointAuth::extractBinarySecurityToken(std::string& token, LogBase& log) {
  LogContextExitor ctx(log, "extractBinarySecurityToken");
  token.clear();
  ClsXml* xml = ClsXml::createNewCls();
  if (!xml) return false;
  _clsBaseHolder hold;
  hold.holdReference(xml);
  XString text;
  text.setFromUtf8N(m_soapResponse.data(), static_cast<uint32_t>(m_soapResponse.size()));
  if (!xml->LoadXml(text)) {
    log.logError("Could not find wsse:BinarySecurityToken in SOAP XML.");
    return false;
  }
  ClsXml* found = xml->searchForTag(nullptr, "wsse:BinarySecurityToken");
  if (!found) {
    log.logError("Could not find wsse:BinarySecurityToken in SOAP XML.");
    return false;
  }
  _clsBaseHolder foundHold;
  foundHold.holdReference(found);
  XString content;
  found->get_Content(content);
  token = content.getUtf8();
  content.secureClear();
  return true;
}

bool SharePointAuth::getSpOidCrlCookie(const std::string& siteUrl, ClsHttp& http, SocketParams& sp,
                                       LogBase& log) {
  LogContextExitor ctx(log, "getSpOidCrlCookie");
  std::string token;
  if (!extractBinarySecurityToken(token, log)) return false;
  if (token.empty()) {
    log.logError("Token is empty.");
    return false;
  }
  http.put_SaveCookies(true);
  http.put_SendCookies(true);
  XString dir;
  http.get_CookieDir(dir);
  if (trimmed(dir.getUtf8()).empty()) {
    XString memory("memory");
    http.put_CookieDir(memory);
  }
  std::string url = siteUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += m_endpointPath;
  HttpBodyRequest rq;
  rq.verb = "GET";
  rq.url = url;
  rq.headers.push_back({"Authorization", "BPOSIDCRL " + token});
  rq.headers.push_back({"X-IDCRL_ACCEPTED", "t"});
  wipe(token);
  HttpBodyResponse r;
  bool ok = httpBodyRequest(http, rq, r, sp, log);
  wipe(rq.headers[0].value);
  // Neither header stays on the caller's object, whatever the outcome.
  XString h1("X-IDCRL_ACCEPTED"), h2("Authorization");
  http.RemoveRequestHeader(h1);
  http.RemoveRequestHeader(h2);
  if (!ok) return false;
  if (r.status != 200) {
    log.logError("Expected 200 response status code.");
    logResponse(r, log);
    return false;
  }
  return true;
}

}  // namespace varnok
