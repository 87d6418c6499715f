// Authentication and the disk cache of the HTTP exchange.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "http/cls_cache.h"
#include "http/cls_http.h"
#include "http/cls_http_internal.h"
#include "http/http_auth.h"
#include "http/http_cookies.h"
#include "net/varnok_sspi.h"
#include "text/content_coding.h"
#include "text/sys_time.h"

namespace varnok {

namespace {

std::string base64Of(const DataBuffer& d) {
  StringBuffer sb;
  encodeBase64NoCrLf(d.getData(), d.getSize(), sb);
  return sb.getString();
}

const HttpChallenge* findScheme(const std::vector<HttpChallenge>& chs, const char* scheme) {
  for (const HttpChallenge& c : chs)
    if (equalsNoCase(c.scheme, scheme)) return &c;
  return nullptr;
}

}  // namespace

struct _clsHttp::DigestReuse {
  std::string scheme, host, user, cnonce;
  int port = 0;
  HttpChallenge challenge;
  unsigned nc = 1;
};

std::string _clsHttp::authorizationFor(const HttpExchange& ex, const Target& t, AuthState& auth,
                                      LogBase& log) {
  // Credentials stay with their origin.
  if (!t.sameOrigin) return std::string();
  if (!auth.answer.pending.empty()) {
    std::string v = auth.answer.pending;
    auth.answer.pending.clear();
    return v;
  }
  if (!m_authToken.isEmpty()) return std::string("Bearer ") + m_authToken.getUtf8();
  if (m_authMethod == "oauth1") return oauth1Authorization(ex, t, auth, log);
  std::string user = t.urlLogin.empty() ? m_login.getUtf8() : t.urlLogin;
  std::string pass = t.urlLogin.empty() ? m_password.getUtf8() : t.urlPassword;
  if (m_authMethod == "basic" && !user.empty()) {
    auth.answer.answered = "Basic";
    return basicAuthValue(user, pass);
  }
  // The last Digest challenge of this origin answers again with the next
  // nonce count; a 401 in reply brings a fresh challenge (answerChallenge).
  const DigestReuse* d = m_digestReuse.get();
  if (d && auth.answer.answered.empty() && (m_authMethod == "digest" || m_authMethod.empty()) &&
      d->scheme == t.scheme && d->host == t.host && d->port == t.port && d->user == user) {
    LogNull quiet;
    std::string v = digestAuthValue(d->challenge, user, pass, ex.verb, t.pathQuery, d->cnonce,
                                    ++m_digestReuse->nc, quiet);
    if (!v.empty()) {
      if (log.verbose()) log.logInfo("Reusing the Digest nonce of this server.");
      auth.answer.answered = "Digest";
      auth.answer.reused = true;
      return v;
    }
  }
  return std::string();
}

bool _clsHttp::answerChallenge(const HttpExchange& ex, const Target& t, const HttpResponseHeader& h,
                              AuthState& auth, LogBase& log) {
  LogContextExitor ctx(log, "authChallenge");
  if (h.m_status == 407) return answerProxyChallenge(t, h, auth, log);
  if (!t.sameOrigin) {
    log.logInfo("Credentials are not sent to another scheme, host or port.");
    return false;
  }
  std::vector<std::string> values;
  h.fieldsNamed("WWW-Authenticate", values);
  std::vector<HttpChallenge> chs;
  parseChallenges(values, chs);
  std::string user = t.urlLogin.empty() ? m_login.getUtf8() : t.urlLogin;
  std::string pass = t.urlLogin.empty() ? m_password.getUtf8() : t.urlPassword;

  // The second leg of NTLM or Negotiate, on the same connection.
  if (auth.answer.sspi && auth.answer.sspiStep == 1) {
    const HttpChallenge* ch = findScheme(chs, auth.answer.answered.c_str());
    if (!ch || ch->token.empty()) {
      log.logError("The server did not continue the authentication exchange.");
      return false;
    }
    DataBuffer in, out;
    decodeBase64(ch->token.data(), static_cast<uint32_t>(ch->token.size()), in);
    bool finished = false, authenticated = false;
    if (!auth.answer.sspi->sspiNext(in, out, finished, authenticated, log)) return false;
    auth.answer.pending = auth.answer.answered + " " + base64Of(out);
    auth.answer.sspiStep = 2;
    return true;
  }
  if (auth.answer.reused) {
    // The kept nonce is stale or no longer accepted: answer the new challenge.
    if (log.verbose()) log.logInfo("The server refused the reused Digest nonce.");
    m_digestReuse.reset();
    auth.answer = HttpAuthAnswer();
  }
  if (!auth.answer.answered.empty()) {
    m_digestReuse.reset();
    log.logError("The server refused the credentials.");
    log.logData("scheme", auth.answer.answered.c_str());
    return false;
  }
  const HttpChallenge* ch = nullptr;
  std::string scheme;
  if (m_authMethod == "digest")
    scheme = "Digest";
  else if (m_authMethod == "ntlm")
    scheme = "NTLM";
  else if (m_authMethod == "negotiate")
    scheme = "Negotiate";
  else if (m_authMethod.empty())
    scheme = findScheme(chs, "Digest") ? "Digest" : "Basic";
  else
    return false;
  if ((scheme == "NTLM" || scheme == "Negotiate") && user.empty()) {
    // The logged-on user's credentials have no stand-in here.
    log.logError("notSupported");
    log.logError("Current-user NTLM, Negotiate and Kerberos need the Windows logon; set Login and Password.");
    return false;
  }
  ch = findScheme(chs, scheme.c_str());
  if (!ch) {
    log.logError("The server offers no challenge for the selected authentication method.");
    log.logData("method", scheme.c_str());
    return false;
  }
  if (scheme == "NTLM" || scheme == "Negotiate") {
    auth.answer.sspi = std::make_unique<VarnokSSPI>();
    XString d, u, p;
    d.copyFromX(m_loginDomain);
    u.setFromUtf8(user.c_str());
    p.setSecureX(true);
    p.setFromUtf8(pass.c_str());
    DataBuffer token;
    if (!auth.answer.sspi->sspiBegin(scheme.c_str(), d, u, p, token, log)) return false;
    auth.answer.pending = scheme + " " + base64Of(token);
    auth.answer.answered = scheme;
    auth.answer.sspiStep = 1;
    return true;
  }
  if (user.empty()) {
    log.logError("No Login for the server's authentication challenge.");
    return false;
  }
  if (scheme == "Basic") {
    auth.answer.pending = basicAuthValue(user, pass);
    auth.answer.answered = "Basic";
    return true;
  }
  StringBuffer cnonce;
  randomEncoded(16, "hex", cnonce);
  std::string v = digestAuthValue(*ch, user, pass, ex.verb, t.pathQuery, cnonce.getString(), 1, log);
  if (v.empty()) return false;
  auth.answer.pending = v;
  auth.answer.answered = "Digest";
  auto reuse = std::make_shared<DigestReuse>();
  reuse->scheme = t.scheme;
  reuse->host = t.host;
  reuse->port = t.port;
  reuse->user = user;
  reuse->cnonce = cnonce.getString();
  reuse->challenge = *ch;
  m_digestReuse = std::move(reuse);
  return true;
}

bool _clsHttp::answerProxyChallenge(const Target& t, const HttpResponseHeader& h, AuthState& auth,
                                   LogBase& log) {
  std::vector<std::string> values;
  h.fieldsNamed("Proxy-Authenticate", values);
  std::vector<HttpChallenge> chs;
  parseChallenges(values, chs);
  const HttpChallenge* ntlm = findScheme(chs, "NTLM");
  // An NTLM proxy is answered on the connection of the plain request itself
  // (absolute form); with ProxyAuthMethod "ntlm" the request went through a
  // CONNECT tunnel that the connection layer authenticated instead.
  bool basicOnly = equalsNoCase(std::string(_clsHttpProxyClient::m_authMethod.getUtf8()), "basic");
  if (!t.absoluteForm || !ntlm || basicOnly || m_proxyUsername.isEmpty()) {
    log.logError("The proxy requires authentication (407).");
    return false;
  }
  log.logData("proxyAuthMethodRequired", "ntlm");
  if (!m_proxyAnswer) m_proxyAnswer = std::make_shared<HttpAuthAnswer>();
  HttpAuthAnswer& a = *m_proxyAnswer;
  // The second leg: the proxy's Type 2 message on the same connection.
  if (a.sspi && a.sspiStep == 1 && !ntlm->token.empty()) {
    DataBuffer in, out;
    decodeBase64(ntlm->token.data(), static_cast<uint32_t>(ntlm->token.size()), in);
    bool finished = false, authenticated = false;
    if (!a.sspi->sspiNext(in, out, finished, authenticated, log)) return false;
    a.pending = "NTLM " + base64Of(out);
    a.sspiStep = 2;
    return true;
  }
  if (auth.proxyRounds > 0) {
    *m_proxyAnswer = HttpAuthAnswer();
    log.logError("The proxy refused the credentials.");
    return false;
  }
  ++auth.proxyRounds;
  a = HttpAuthAnswer();
  a.sspi = std::make_unique<VarnokSSPI>();
  XString d, u, p;
  d.copyFromX(m_proxyDomain);
  u.copyFromX(m_proxyUsername);
  StringBuffer pw;
  getProxyPasswordUtf8(pw);
  p.setSecureX(true);
  p.setFromUtf8(pw.getString());
  pw.secureClear();
  DataBuffer token;
  if (!a.sspi->sspiBegin("NTLM", d, u, p, token, log)) return false;
  a.pending = "NTLM " + base64Of(token);
  a.sspiStep = 1;
  if (log.verbose()) log.logInfo("Answering the proxy's NTLM challenge.");
  return true;
}

std::string _clsHttp::proxyAuthorization(const Target& t, const HttpResponseHeader* h, LogBase& log) {
  (void)h;
  (void)log;
  if (!t.absoluteForm || m_proxyUsername.isEmpty()) return std::string();
  if (m_proxyAnswer && !m_proxyAnswer->pending.empty()) {
    std::string v = std::move(m_proxyAnswer->pending);
    m_proxyAnswer->pending.clear();
    return v;
  }
  // NTLM authenticated the connection: nothing more to send on it.
  if (m_proxyAnswer && m_proxyAnswer->sspiStep == 2) return std::string();
  StringBuffer pw;
  getProxyPasswordUtf8(pw);
  std::string v = basicAuthValue(m_proxyUsername.getUtf8(), pw.getString());
  pw.secureClear();
  return v;
}

// ---------------------------------------------------------------- cache

namespace {

// The items of the comma lists in the fields of a name, trimmed, lower case.
void listItems(const HttpResponseHeader& h, const char* name, std::vector<std::string>& out) {
  std::vector<std::string> values;
  h.fieldsNamed(name, values);
  for (const std::string& v : values) {
    size_t pos = 0;
    while (pos <= v.size()) {
      size_t comma = v.find(',', pos);
      if (comma == std::string::npos) comma = v.size();
      std::string tok = trimmed(v.substr(pos, comma - pos));
      for (char& c : tok) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!tok.empty()) out.push_back(tok);
      pos = comma + 1;
    }
  }
}

void cacheControlTokens(const HttpResponseHeader& h, std::vector<std::string>& out) {
  listItems(h, "Cache-Control", out);
  listItems(h, "Pragma", out);
}

bool hasToken(const std::vector<std::string>& toks, const char* t) {
  for (const std::string& s : toks)
    if (s == t) return true;
  return false;
}

bool hasPrivate(const std::vector<std::string>& toks) {
  for (const std::string& s : toks)
    if (s == "private" || s.compare(0, 8, "private=") == 0) return true;
  return false;
}

// A response to a request with credentials may serve another request only
// when it says a shared cache may keep it (RFC 9111 3.5).
bool sharedAfterAuthorization(const std::vector<std::string>& toks) {
  if (hasToken(toks, "public") || hasToken(toks, "must-revalidate")) return true;
  for (const std::string& s : toks)
    if (s.compare(0, 9, "s-maxage=") == 0) return true;
  return false;
}

// The request fields a response's Vary names, lower case; "*" among them
// when it has one.
std::vector<std::string> varyNames(const HttpResponseHeader& h) {
  std::vector<std::string> names;
  listItems(h, "Vary", names);
  return names;
}

// What a request head sent in a field, as a digest ("-" when absent), so
// that no credential or cookie reaches the disk; several fields of the name
// are joined with ", ".
std::string fieldDigest(const std::string& head, const std::string& name) {
  std::string joined;
  bool found = false;
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t b = pos + 2;
    size_t e = head.find("\r\n", b);
    if (e == std::string::npos) e = head.size();
    size_t colon = head.find(':', b);
    if (colon != std::string::npos && colon < e && colon - b == name.size() &&
        equalsNoCase(head.substr(b, colon - b), name.c_str())) {
      if (found) joined += ", ";
      joined += trimmed(head.substr(colon + 1, e - colon - 1));
      found = true;
    }
    pos = e < head.size() ? e : std::string::npos;
  }
  if (!found) return "-";
  uint8_t d[32];
  sha256OfBytes(joined.data(), joined.size(), d);
  std::fill(joined.begin(), joined.end(), '\0');
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The request facts of a record: "authorized" and a digest per Vary field,
// one line each.
std::string requestFacts(const std::string& head, bool authorized, const HttpResponseHeader& h) {
  std::string facts = authorized ? "authorized\n" : "";
  for (const std::string& n : varyNames(h)) facts += n + ":" + fieldDigest(head, n) + "\n";
  return facts;
}

}  // namespace

// Seconds the response stays fresh: s-maxage (this cache is shared), else
// max-age, else Expires, else a share of its age since Last-Modified, else
// the default period.
static int64_t freshSeconds(const HttpResponseHeader& h, bool ignoreNoCache,
                            bool ignoreMustRevalidate, int algorithm, int lmFactor, int defaultMin,
                            int minMin, int maxMin) {
  std::vector<std::string> toks;
  cacheControlTokens(h, toks);
  // no-cache="field" forbids serving those fields unrevalidated: the
  // response is revalidated as for a bare no-cache (RFC 9111 5.2.2.4).
  bool noCache = hasToken(toks, "no-cache");
  for (const std::string& s : toks)
    if (s.compare(0, 9, "no-cache=") == 0) noCache = true;
  if (!ignoreNoCache && noCache) return 0;
  if (!ignoreMustRevalidate && hasToken(toks, "must-revalidate")) return 0;
  for (const std::string& s : toks)
    if (s.compare(0, 9, "s-maxage=") == 0) return std::strtoll(s.c_str() + 9, nullptr, 10);
  for (const std::string& s : toks)
    if (s.compare(0, 8, "max-age=") == 0) return std::strtoll(s.c_str() + 8, nullptr, 10);
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  int64_t t = 0;
  if (const std::string* e = h.field("Expires")) {
    if (!parseCookieDate(*e, t)) return 0;
    int64_t date = now;
    if (const std::string* d = h.field("Date")) parseCookieDate(*d, date);
    return t > date ? t - date : 0;
  }
  int64_t secs = static_cast<int64_t>(defaultMin) * 60;
  if (const std::string* lm = h.field("Last-Modified"); lm && algorithm == 1 && parseCookieDate(*lm, t) && t < now)
    secs = (now - t) * lmFactor / 100;
  if (secs < static_cast<int64_t>(minMin) * 60) secs = static_cast<int64_t>(minMin) * 60;
  if (secs > static_cast<int64_t>(maxMin) * 60) secs = static_cast<int64_t>(maxMin) * 60;
  return secs;
}

static void expiryIn(int64_t secs, VarnokSysTime& out) {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  // An expire of 0 would mean "never": a response to revalidate expires now.
  out.setFromUnixTime64(false, now + (secs > 0 ? secs : -1));
}

namespace {

// Whether a shared cache may keep the response (RFC 9111 3, 3.5): not when
// it says no-store or private, nor when it answered credentials without
// saying it may be shared, nor when it varies on everything.
bool sharedCacheMayKeep(const HttpResponseHeader& h, bool authorized, LogBase& log) {
  std::vector<std::string> toks;
  cacheControlTokens(h, toks);
  if (hasToken(toks, "no-store")) {
    log.logInfo("Cache-Control no-store: the response is not cached.");
    return false;
  }
  if (hasPrivate(toks)) {
    log.logInfo("Cache-Control private: the response is not kept in the shared cache.");
    return false;
  }
  if (authorized && !sharedAfterAuthorization(toks)) {
    log.logInfo(
        "A response to a request with credentials is not cached unless it says it may be shared.");
    return false;
  }
  std::vector<std::string> vary = varyNames(h);
  if (std::find(vary.begin(), vary.end(), "*") != vary.end()) {
    log.logInfo("Vary: * - the response is not cached.");
    return false;
  }
  return true;
}

const char kRecordMagic[4] = {'V', 'R', 'Q', '\x01'};

void appendLength(std::string& out, size_t n) {
  uint32_t v = static_cast<uint32_t>(n);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

bool readPart(const unsigned char* p, size_t n, size_t& at, std::string& out) {
  if (n - at < 4) return false;
  const unsigned char* q = p + at;
  uint32_t len = q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<uint32_t>(q[3]) << 24);
  if (len > n - at - 4) return false;
  out.assign(reinterpret_cast<const char*>(q + 4), len);
  at += 4 + len;
  return true;
}

}  // namespace

std::string httpCacheRecord(const std::string& facts, const std::string& head,
                            const std::string& body) {
  std::string record(kRecordMagic, sizeof kRecordMagic);
  appendLength(record, facts.size());
  record += facts;
  appendLength(record, head.size());
  record += head;
  record += body;
  return record;
}

bool parseHttpCacheRecord(const unsigned char* p, size_t n, std::string& facts, std::string& head,
                          size_t& bodyOffset) {
  if (n < sizeof kRecordMagic || std::memcmp(p, kRecordMagic, sizeof kRecordMagic) != 0)
    return false;
  size_t at = sizeof kRecordMagic;
  if (!readPart(p, n, at, facts) || !readPart(p, n, at, head)) return false;
  bodyOffset = at;
  return true;
}

int64_t _clsHttp::cacheFreshSeconds(const HttpResponseHeader& h, bool authorized) const {
  // An authorized response shared under must-revalidate is revalidated as it says.
  return freshSeconds(h, m_ignoreNoCache, m_ignoreMustRevalidate && !authorized,
                      m_freshnessAlgorithm, m_lmFactor, m_defaultFreshPeriod, m_minFreshPeriod,
                      m_maxFreshPeriod);
}

// A cache root is shared by every object and process pointed at it, so it
// keeps what RFC 9111 lets a shared cache keep.
void _clsHttp::cacheStore(const std::string& reqHead, bool authorized, const Target& t,
                          const HttpResponseHeader& h, const std::string& body,
                          const OpenWait& wait, LogBase& log) {
  if (!m_cache || !m_cache->get_NumRoots()) return;
  if (fieldDigest(reqHead, "authorization") != "-") authorized = true;
  if (!sharedCacheMayKeep(h, authorized, log)) return;
  // A record keyed by a credential would put a digest of it on a disk that
  // others share, where a password could be guessed from it offline.
  for (const std::string& n : varyNames(h)) {
    if ((n == "authorization" || n == "proxy-authorization") && fieldDigest(reqHead, n) != "-") {
      log.logInfo("A response that varies on the credentials sent is not cached.");
      return;
    }
  }
  VarnokSysTime expire;
  expiryIn(cacheFreshSeconds(h, authorized), expire);
  std::string record = httpCacheRecord(requestFacts(reqHead, authorized, h), h.m_text, body);
  DataBuffer db;
  db.append(record.data(), static_cast<uint32_t>(record.size()));
  const std::string* etag = h.field("ETag");
  m_cache->saveToCache(t.url.c_str(), expire, etag ? etag->c_str() : "", db, log, &wait);
}

bool _clsHttp::cacheLookup(HttpExchange& ex, const Target& t, const std::string& reqHead,
                           std::string& etag, bool serveStale, LogBase& log) {
  if (!m_cache || !m_cache->get_NumRoots()) return false;
  DataBuffer b;
  LogNull quiet;
  if (!m_cache->fetchEntry(t.url.c_str(), b, quiet)) return false;
  std::string facts, headText;
  size_t bodyAt = 0;
  if (!parseHttpCacheRecord(b.getData(), b.getSize(), facts, headText, bodyAt)) return false;
  HttpResponseHeader h;
  if (!h.parse(headText.data(), headText.size(), quiet)) return false;
  bool authorized = facts.compare(0, 11, "authorized\n") == 0;
  // The entry serves only a request that sends what its Vary fields name
  // as the stored one did.
  if (requestFacts(reqHead, authorized, h) != facts) {
    if (log.verbose()) log.logInfo("The cached copy was stored for other request fields (Vary).");
    return false;
  }
  if (m_cache->get_LastHitExpired() && !serveStale) {
    etag = m_cache->lastEtag();
    if (log.verbose()) log.logInfo("The cached copy has expired.");
    return false;
  }
  m_lastHeader = h;
  m_lastStatus = h.m_status;
  ex.body.assign(reinterpret_cast<const char*>(b.getData()) + bodyAt, b.getSize() - bodyAt);
  ex.fromCache = true;
  ex.cachedAuthorized = authorized;
  log.logInfo("Served from the cache.");
  return true;
}

void _clsHttp::cacheRefresh(const Target& t, const HttpResponseHeader& notModified,
                            const HttpResponseHeader& stored, bool authorized, LogBase& log) {
  // The 304's cache directives replace the stored ones (RFC 9111 4.3.4): an
  // entry they no longer let this cache keep is dropped, so that nobody
  // else is served it without asking the server.
  HttpResponseHeader updated = stored;
  for (const char* name : {"Cache-Control", "Pragma"}) {
    if (!notModified.field(name)) continue;
    auto named = [&](const HttpField& f) { return equalsNoCase(f.name, name); };
    updated.m_fields.erase(std::remove_if(updated.m_fields.begin(), updated.m_fields.end(), named),
                           updated.m_fields.end());
    for (const HttpField& f : notModified.m_fields)
      if (equalsNoCase(f.name, name)) updated.m_fields.push_back(f);
  }
  if (!sharedCacheMayKeep(updated, authorized, log)) {
    XString key;
    key.setFromUtf8(t.url.c_str());
    m_cache->DeleteFromCache(key);
    return;
  }
  // A 304 without freshness fields keeps those of the stored response.
  bool own = notModified.field("Cache-Control") || notModified.field("Expires");
  VarnokSysTime expire;
  expiryIn(cacheFreshSeconds(own ? notModified : stored, authorized), expire);
  m_cache->updateEntryExpiration(t.url.c_str(), expire, log);
}

}  // namespace varnok
