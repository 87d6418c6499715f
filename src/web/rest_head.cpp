// The REST request head: the start line, the Host field, the header lines in
// the REST order and every authorization scheme but AWS (Basic, OAuth 1.0a
// in the header or the query, Azure SAS, Google, OAuth2, Azure AD, Azure
// Storage Shared Key and Shared Key Lite), and the Amazon MWS signature.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/hmac.h"
#include "http/aws_signer.h"
#include "http/http_auth.h"
#include "http/http_client.h"
#include "http/http_conn_pool.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "text/content_coding.h"
#include "text/date_parser.h"
#include "text/url_coding.h"
#include "web/cls_rest.h"
#include "web/rest_hosts.h"

namespace varnok {

namespace {

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string encoded(const std::string& s, bool (*enc)(const void*, uint32_t, StringBuffer&)) {
  StringBuffer sb;
  enc(s.data(), static_cast<uint32_t>(s.size()), sb);
  return std::string(sb.getString(), sb.getSize());
}

std::string base64(const void* p, size_t n) {
  StringBuffer sb;
  encodeBase64NoCrLf(p, static_cast<uint32_t>(n), sb);
  return std::string(sb.getString(), sb.getSize());
}

std::string decoded(const std::string& s) {
  DataBuffer d;
  urlDecode(s.c_str(), d);
  return std::string(reinterpret_cast<const char*>(d.getData()), d.getSize());
}

// Splits a query at "&" into (lower-cased, decoded name, decoded value).
RestParams parseQuery(const std::string& q, bool lowerNames) {
  RestParams out;
  size_t pos = 0;
  while (pos <= q.size()) {
    size_t amp = q.find('&', pos);
    std::string item = q.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = item.find('=');
    std::string name = decoded(item.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : decoded(item.substr(eq + 1));
    if (!item.empty()) out.emplace_back(lowerNames ? lowered(name) : name, value);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

// A head for the log: credential fields, and the query values that are
// signatures (MWS "Signature", SAS "sig", "oauth_signature"), masked.
std::string maskedHead(const std::string& head) {
  std::string out = maskedHeader(head);
  size_t lineEnd = out.find("\r\n");
  for (const char* name : {"Signature=", "sig=", "oauth_signature="}) {
    size_t n = std::strlen(name);
    for (size_t at = out.find(name); at != std::string::npos && at < lineEnd;
         at = out.find(name, at + n)) {
      if (at && out[at - 1] != '?' && out[at - 1] != '&') continue;
      size_t end = out.find_first_of("& ", at + n);
      out.replace(at + n, end - at - n, "****");
      lineEnd = out.find("\r\n");
    }
  }
  return out;
}

const char* kInjection =
    "A CR, LF or NUL in the request head, or a space or tab in its verb or "
    "target: refused.";

bool textOk(const char* s, size_t n) {
  return httpFieldTextOk(s, n);
}

}  // namespace

// ---------------------------------------------------------------- inputs

bool ClsRest::headInputsOk(const std::string& verb, const std::string& path, LogBase& log) {
  bool ok = httpTokenOk(verb) && httpTokenOk(path);
  for (int i = 0; ok && i < m_requestHeader.getNumFields(); ++i) {
    MimeField* f = m_requestHeader.getFieldAt(i);
    if (!f) continue;
    ok = textOk(f->name().getString(), f->name().getSize()) &&
         textOk(f->value().getString(), f->value().getSize());
  }
  if (!ok) log.logError(kInjection);
  return ok;
}

// ---------------------------------------------------------------- the head

void ClsRest::appendQueryParamsToPath(std::string& path) {
  if (m_queryParams.empty()) return;
  if (path.find('?') == std::string::npos) path += '?';
  bool sep = path.back() != '?';
  for (const auto& p : m_queryParams) {
    if (p.first.empty()) continue;
    if (sep) path += '&';
    // The name is percent-encoded as the value is: a name of non-ASCII or
    // reserved characters stays one name.
    path += encoded(p.first, &urlEncodeUnreserved);
    path += '=';
    path += encoded(p.second, &urlEncodeUnreserved);
    sep = true;
  }
}

void ClsRest::constructStartLine(const std::string& verb, const std::string& target,
                                 std::string& out) {
  out.clear();
  if (!m_debugMode && m_viaHttpProxy && !connectionTls()) {
    std::string host = headerValue("Host");
    if (host.empty()) host = remoteHostName();
    out = "http://" + host;
    if (target.empty() || target[0] != '/') out += '/';
  }
  out += target;
  (void)verb;
}

bool ClsRest::ensureHostHeader(LogBase& log) {
  if (!trimmed(headerValue("Host")).empty()) return true;
  std::string value;
  auto withPort = [](const std::string& host, int port) {
    std::string v = host;
    if (port != 0 && port != 80 && port != 443) v += ":" + std::to_string(port);
    return v;
  };
  if (m_sharedSocket)
    value = withPort(m_connectHost, m_connectPort);
  else if (m_conn)
    value = withPort(remoteHostName(), remotePort());
  else if (m_debugMode)
    value = "rest-debug.invalid";
  if (value.empty()) {
    log.logError("No value for Host header...");
    return false;
  }
  m_requestHeader.removeField("Host", true);
  m_requestHeader.addField("Host", value.c_str(), true, log);
  return true;
}

void ClsRest::getRequestHeaderText(StringBuffer& out, LogBase& log) {
  out.clear();
  // A provider whose API takes raw bytes: values are never RFC 2047 words.
  bool raw = restHostMatches(RestHostList::kRawHeader, headerValue("Host"), true, false);
  for (int i = 0; i < m_requestHeader.getNumFields(); ++i) {
    MimeField* f = m_requestHeader.getFieldAt(i);
    if (!f) continue;
    f->m_allowEncoding = !raw;
    f->m_allowFolding = false;  // a request head is never folded (RFC 9112 5.2)
  }
  m_requestHeader.m_allowHeaderFolding = false;
  m_requestHeader.getMimeHeaderHttp2(out, 0, m_omit.contentType, m_omit.contentLength,
                                     m_omit.expect, m_omit.transferEncoding, m_omit.contentEncoding,
                                     m_omit.contentTransferEncoding, log);
}

// ---------------------------------------------------------------- schemes

void ClsRest::applyBasic(LogBase& log) {
  if (!m_conn && !m_debugMode) return;
  if (m_oauth1 || m_oauth2 || m_authAws || m_authAzureAD || m_authAzureStorage || m_authGoogle)
    return;
  if (m_basicLogin.isEmpty()) return;
  std::string host = lowered(m_connectHost);
  bool secure = m_debugMode || host == "localhost" || host == "127.0.0.1" ||
                m_log.hasUncommonOption("AllowInsecureBasicAuth") || connectionTls() ||
                (m_conn && m_conn->sock() && m_conn->sock()->isSshTunnel());
  if (!secure) {
    log.logError("Varnok disallows using Basic authentication over a non-secure connection.");
    return;
  }
  StringBuffer user, pass, joined;
  user.setSecure(true);
  pass.setSecure(true);
  joined.setSecure(true);
  m_basicLogin.getSecStringSb(m_credentialKey, user, log);
  m_basicPassword.getSecStringSb(m_credentialKey, pass, log);
  joined.appendSb(user);
  joined.appendChar(':');
  joined.appendSb(pass);
  StringBuffer value;
  value.setSecure(true);
  value.append("Basic ");
  encodeBase64NoCrLf(joined.getString(), joined.getSize(), value);
  m_requestHeader.replaceField("Authorization", value.getString(), log);
  user.secureClear();
  pass.secureClear();
  joined.secureClear();
  value.secureClear();
}

bool ClsRest::addOAuth1Authorization(const std::string& verb, const std::string& path,
                                     LogBase& log) {
  if (!m_oauth1) return false;
  RestParams extra;
  {
    LogContextExitor ctx(log, "addQueryParamsToOAuth1");
    StringBuffer charset;
    bool convert = false;
    if (m_requestHeader.getFieldAttribute("Content-Type", "charset", charset, log)) {
      std::string cs = lowered(trimmed(charset.getString()));
      if (log.verbose()) log.logData("charsetFromContentType", cs.c_str());
      convert = !cs.empty() && cs != "utf-8";
      charset.setString(cs.c_str());
    }
    for (const auto& p : m_queryParams) {
      if (p.first.empty() || p.first == "realm" || p.first.rfind("oauth_", 0) == 0) continue;
      std::string name = p.first, value = p.second;
      if (convert) {
        for (std::string* s : {&name, &value}) {
          XString x;
          x.setFromUtf8(s->c_str());
          DataBuffer db;
          if (x.getConvertedByName(charset.getString(), false, db))
            s->assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
        }
      }
      log.logData("addParamValue", value.c_str());
      extra.emplace_back(name, value);
    }
  }
  // The base string URI carries the port when it is not the scheme's own
  // (RFC 5849 3.4.1.2), as the server computes it.
  std::string url = (m_connectTls ? "https://" : "http://") + m_connectHost;
  if (m_connectPort && m_connectPort != (m_connectTls ? 443 : 80))
    url += ":" + std::to_string(m_connectPort);
  url += path;
  if (log.verbose()) log.logData("oauth1_url", url.c_str());
  RestOAuth1Values v;
  if (!m_oauth1->restOAuth1Sign(verb, url, extra, v, log)) return false;
  static const char* const kNames[] = {
      "realm",           "oauth_callback",         "oauth_consumer_key", "oauth_nonce",
      "oauth_signature", "oauth_signature_method", "oauth_timestamp",    "oauth_token",
      "oauth_verifier",  "oauth_version"};
  for (const char* n : kNames)
    std::erase_if(m_queryParams, [&](const auto& p) { return p.first == n; });
  if (m_oauth1InQuery) {
    auto add = [&](const char* n, const std::string& value, bool always) {
      if (always || !value.empty()) m_queryParams.emplace_back(n, value);
    };
    add("realm", v.realm, false);
    if (v.verifier.empty()) add("oauth_callback", v.callback, false);
    add("oauth_consumer_key", v.consumerKey, false);
    add("oauth_nonce", v.nonce, true);
    add("oauth_signature", v.signature, true);
    add("oauth_signature_method", v.signatureMethod, true);
    add("oauth_timestamp", v.timestamp, true);
    add("oauth_token", v.token, false);
    add("oauth_verifier", v.verifier, false);
    add("oauth_version", v.version, false);
    return true;
  }
  auto item = [](const char* n, const std::string& value) {
    return std::string(n) + "=\"" + encoded(value, &urlEncode) + "\"";
  };
  std::string h = "OAuth ";
  if (!v.token.empty()) h += item("oauth_token", v.token) + ", ";
  h += item("oauth_nonce", v.nonce);
  if (!v.consumerKey.empty()) h += ", " + item("oauth_consumer_key", v.consumerKey);
  h += ", " + item("oauth_signature_method", v.signatureMethod);
  h += ", " + item("oauth_timestamp", v.timestamp);
  if (!v.version.empty()) h += ", oauth_version=\"" + v.version + "\"";
  if (!v.realm.empty()) h += ",  realm=\"" + v.realm + "\"";
  if (!v.callback.empty() && v.verifier.empty()) h += ", " + item("oauth_callback", v.callback);
  h += ", " + item("oauth_signature", v.signature);
  if (!v.verifier.empty()) h += ", " + item("oauth_verifier", v.verifier);
  m_requestHeader.replaceField("Authorization", h.c_str(), log);
  return true;
}

// ---------------------------------------------------------------- Azure Storage

void ClsRest::azureCRS(const std::string& account, bool lite, const std::string& target,
                       std::string& out, LogBase& log) {
  LogContextExitor ctx(log, "azureCRS");
  size_t q = target.find('?');
  std::string path = target.substr(0, q);
  std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
  out = "/" + account + path;
  RestParams params = parseQuery(query, true);
  if (lite) {
    for (const auto& p : params)
      if (p.first == "comp" && !p.second.empty()) {
        out += "?comp=" + p.second;
        break;
      }
  } else {
    out += "\n";
    std::stable_sort(params.begin(), params.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& p : params)
      if (!p.first.empty()) out += p.first + ":" + p.second + "\n";
    out.pop_back();
  }
  if (log.verbose()) log.logData("canonicalizedResourceString", out.c_str());
}

void ClsRest::buildAzureCanonicalizedHeaders(std::string& out, LogBase& log) {
  out.clear();
  std::vector<std::string> names;
  for (int i = 0; i < m_requestHeader.getNumFields(); ++i) {
    MimeField* f = m_requestHeader.getFieldAt(i);
    if (!f || !f->name().beginsWithNoCase("x-ms-")) continue;
    names.push_back(lowered(f->name().getString()));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& n : names) out += n + ":" + trimmed(headerValue(n.c_str())) + "\n";
  if (log.verbose()) log.logData("canonicalizedHeaders", out.c_str());
}

bool ClsRest::addAuthAzureStorage(const std::string& verbIn, const std::string& target,
                                  int64_t bodyLength, StringBuffer& contentMd5, LogBase& log) {
  LogContextExitor ctx(log, "addAuthAzureStorage");
  RestAzureStorageSettings s;
  s.accessKey.setSecure(true);
  m_authAzureStorage->restAzureStorage(s);
  StringBuffer now;
  _vnDateParser::generateCurrentGmtDateRFC822(now, log);
  m_requestHeader.replaceField("x-ms-date", now.getString(), log);
  m_requestHeader.removeField("Date", true);
  if (!s.xMsVersion.empty())
    m_requestHeader.replaceField("x-ms-version", s.xMsVersion.c_str(), log);
  bool sharedKey = equalsNoCase(s.scheme, "SharedKey");
  bool blobLike = equalsNoCase(s.service, "Blob") || equalsNoCase(s.service, "Queue") ||
                  equalsNoCase(s.service, "File");
  // The Table service signs its resource in the short form (only "comp" of
  // the query), whatever the scheme.
  std::string crs;
  azureCRS(s.account, !sharedKey || !blobLike, target, crs, log);
  std::string headers;
  buildAzureCanonicalizedHeaders(headers, log);
  std::string verb = trimmed(verbIn);
  for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string length = bodyLength ? std::to_string(bodyLength) : std::string();
  std::string md5 = contentMd5.getString();
  auto hv = [&](const char* n) { return headerValue(n) + "\n"; };
  std::string toSign;
  if (sharedKey && blobLike) {
    toSign = verb + "\n" + hv("Content-Encoding") + hv("Content-Language") + length + "\n" + md5 +
             "\n" + hv("Content-Type") + hv("Date") + hv("If-Modified-Since") + hv("If-Match") +
             hv("If-None-Match") + hv("If-Unmodified-Since") + hv("Range") + headers + crs;
  } else if (sharedKey) {
    std::string date = trimmed(headerValue("Date"));
    if (date.empty()) date = headerValue("x-ms-date");
    toSign = verb + "\n" + md5 + "\n" + hv("Content-Type") + date + "\n" + crs;
  } else if (blobLike) {
    toSign = verb + "\n" + md5 + "\n" + hv("Content-Type") + hv("Date") + headers + crs;
  } else {
    toSign = hv("Date") + crs;
  }
  if (log.verbose()) log.logData("stringToSign", toSign.c_str());
  DataBuffer key;
  key.setSecure(true);
  decodeBase64(s.accessKey.getString(), s.accessKey.getSize(), key);
  s.accessKey.secureClear();
  if (!key.getSize()) {
    log.logError("No Azure storage access key.");
    return false;
  }
  uint8_t sig[32];
  bool ok = Hmac::hmacSha256(key.getData(), key.getSize(), toSign.data(), toSign.size(), sig);
  key.secureClear();
  if (!ok) {
    log.logError("HMAC-SHA256 failed.");
    return false;
  }
  std::string value = s.scheme + " " + s.account + ":" + base64(sig, sizeof sig);
  m_requestHeader.replaceField("Authorization", value.c_str(), log);
  return true;
}

// ---------------------------------------------------------------- AWS

bool ClsRest::addAuthAws(const std::string& verb, const std::string& target,
                         StringBuffer& bodyDigest, LogBase& log) {
  LogContextExitor ctx(log, "addAuthAws");
  RestAwsSettings s;
  m_authAws->restAws(s);
  bool v4 = s.signatureVersion >= 4;
  if (v4) {
    if (!m_log.hasUncommonOption("AllowAwsV4ContentMD5"))
      m_requestHeader.removeField("Content-MD5", true);
  } else {
    // A Content-MD5 an earlier body left would be sent unsigned with this one.
    m_requestHeader.removeField("Content-MD5", true);
    if (bodyDigest.getSize())
      m_requestHeader.appendNewField("Content-MD5", trimmed(bodyDigest.getString()).c_str(), log);
  }
  size_t q = target.find('?');
  std::string path = target.substr(0, q);
  std::string query = q == std::string::npos ? "" : target.substr(q + 1);
  _vnAwsS3 signer;
  signer.m_signatureVersion = v4 ? 4 : 2;
  signer.m_accessKey.setString(s.accessKey.c_str());
  signer.m_secretKey.setSb(s.secretKey);
  s.secretKey.secureClear();
  signer.m_region.setString(s.region.c_str());
  signer.m_service.setString(s.service.c_str());
  log.logDataInt("AwsSignatureVersion", signer.m_signatureVersion);
  std::vector<HttpField> fields;
  for (int i = 0; i < m_requestHeader.getNumFields(); ++i) {
    StringBuffer n, v;
    m_requestHeader.getFieldNameByIndex(i, n);
    m_requestHeader.getFieldValueByIndex(i, v);
    fields.push_back({n.getString(), v.getString()});
  }
  std::string date = awsRfc822Date(awsNow()), auth, md5;
  bool ok;
  if (!v4) {
    std::string digest = trimmed(bodyDigest.getString());
    std::string ct = headerValue("Content-Type");
    ok = signer.awsAuthHeaderV2(verb.c_str(), fields, s.resourceV2.c_str(), nullptr, 0,
                                digest.empty() ? nullptr : digest.c_str(),
                                ct.empty() ? nullptr : ct.c_str(), date.c_str(), md5, auth, log);
  } else {
    std::string canonQuery;
    signer.buildAwsCanonicalQueryParams(query, canonQuery, log);
    // s3 signs the path as sent; the other services sign it encoded again.
    bool s3 = lowered(trimmed(s.service)) == "s3";
    std::string uri = s3 ? path : awsCanonicalUriNonS3(path);
    std::string payload = lowered(trimmed(bodyDigest.getString()));
    ok = signer.awsAuthHeaderV4(verb.c_str(), uri, canonQuery, fields, nullptr, 0, payload, auth,
                                log);
    if (ok) {
      for (const HttpField& f : fields)
        if (lowered(f.name) == "x-amz-date" || lowered(f.name) == "x-amz-content-sha256")
          m_requestHeader.replaceField(f.name.c_str(), f.value.c_str(), log);
    }
  }
  if (!ok) {
    log.logError("Failed to add AWS authentication.");
    return false;
  }
  m_requestHeader.replaceField("Date", date.c_str(), log);
  m_requestHeader.replaceField("Authorization", auth.c_str(), log);
  return true;
}

void ClsRest::awsBodyDigest(const DataBuffer& body, StringBuffer& digest) {
  digest.clear();
  if (!m_authAws) return;
  RestAwsSettings s;
  m_authAws->restAws(s);
  s.secretKey.secureClear();
  bool v4 = s.signatureVersion >= 4;
  std::string pre = v4 ? s.precomputedSha256 : s.precomputedMd5;
  if (!pre.empty()) {
    digest.setString((v4 ? lowered(pre) : pre).c_str());
    return;
  }
  DataBuffer d;
  hashBytesToDb(body.getData(), body.getSize(), v4 ? kHashSha256 : kHashMd5, d);
  if (v4) {
    digest.setString(awsHexLower(d.getData(), d.getSize()).c_str());
  } else {
    encodeBase64NoCrLf(d.getData(), d.getSize(), digest);
  }
}

// ---------------------------------------------------------------- the writer

bool ClsRest::sendReqHeader2(const std::string& verb, const std::string& pathIn,
                             StringBuffer& bodyDigest, SocketParams& sp, int64_t bodyLength,
                             bool setProgressTotal, LogBase& log) {
  LogContextExitor ctx(log, "sendReqHeader2");
  std::string path = pathIn;
  if (m_authAws) {
    // An AWS-signed path goes out in the one S3 path encoding (existing
    // escapes kept, so "/a b" is sent and signed as "/a%20b"), its query
    // as it stands: what is signed is what is sent.
    size_t q = path.find('?');
    path = awsEncodePath(path.substr(0, q)) + (q == std::string::npos ? "" : path.substr(q));
  }
  if (log.verbose()) log.logData("uriPath", path.c_str());
  if (!headInputsOk(verb, path, log)) return false;
  if (m_conn && (m_step != Step::kIdle || m_conn->m_upgraded)) {
    // The last response was not read in full, or the connection speaks
    // another protocol: it is out of step, and dropped.
    log.logInfo("The connection is out of step with its requests; it is dropped.");
    abandonConnection(log);
  }
  if (!checkEstablishConnection(sp, log)) {
    log.logError("Unable to establish connection.");
    log.logInfo("Failed.");
    return false;
  }
  if (!m_conn && !m_debugMode) {
    log.logError("No socket connection object.");
    return false;
  }
  std::string target = path;
  if (m_oauth1 && m_oauth1InQuery) {
    m_requestHeader.removeField("Authorization", true);
    if (!addOAuth1Authorization(verb, path, log)) {
      log.logError("Unable to add OAuth1 header.");
      return false;
    }
  }
  std::string ct = lowered(trimmed(headerValue("Content-Type")));
  if (ct.find("application/x-www-form-urlencoded") == std::string::npos)
    appendQueryParamsToPath(target);
  std::string written;
  constructStartLine(verb, target, written);
  m_lastStartLine.setString((verb + " " + written + " HTTP/1.1\r\n").c_str());
  m_lastRequestHeader.clear();
  if (!ensureHostHeader(log)) {
    log.logError("Unable to set Host header.");
    return false;
  }
  if (m_oauth1 && !m_oauth1InQuery) {
    m_requestHeader.removeField("Authorization", true);
    if (!addOAuth1Authorization(verb, path, log)) {
      log.logError("Unable to add OAuth1 header..");
      return false;
    }
  }
  applyBasic(log);
  if ((m_conn || m_debugMode) && m_authAzureSas) {
    LogContextExitor sas(log, "addAzureSasAuthorization");
    log.logInfo("Using Azure SAS Authorization...");
    StringBuffer token;
    if (m_authAzureSas->restSasToken(token, log))
      m_requestHeader.replaceField(
          "Authorization", (std::string("SharedAccessSignature ") + token.getString()).c_str(),
          log);
    else
      log.logError("Failed to generate SAS token.");
  }
  if (m_authAws) {
    m_requestHeader.removeField("Date", true);
    m_requestHeader.removeField("Authorization", true);
    if (!addAuthAws(verb, target, bodyDigest, log)) {
      log.logError("Unable to add AWS authorization header.");
      log.logInfo("Failed.");
      return false;
    }
  }
  auto bearer = [&](RestBearerSource* src, const char* missing, bool checkType) {
    StringBuffer token, type;
    token.setSecure(true);
    src->restAccessToken(token, type);
    if (!token.getSize()) {
      log.logError(missing);
      log.logInfo("Failed.");
      return false;
    }
    if (checkType && type.getSize() && !type.equalsNoCase("Bearer")) {
      log.logError("Unrecognized token type");
      log.logData("token_type", type.getString());
      return false;
    }
    StringBuffer value;
    value.setSecure(true);
    value.append("Bearer ");
    value.appendSb(token);
    m_requestHeader.replaceField("Authorization", value.getString(), log);
    token.secureClear();
    value.secureClear();
    return true;
  };
  if (m_authGoogle && !bearer(m_authGoogle.get(), "No Google API access token.", false))
    return false;
  if (m_oauth2 && !bearer(m_oauth2.get(), "No OAuth2 access token.", true)) return false;
  if (m_authAzureAD && !bearer(m_authAzureAD.get(), "No Azure AD access token.", false))
    return false;
  if (m_authAzureStorage) {
    m_requestHeader.removeField("Date", true);
    m_requestHeader.removeField("Authorization", true);
    if (!bodyDigest.getSize()) m_requestHeader.getFieldValue("Content-MD5", bodyDigest);
    if (!addAuthAzureStorage(verb, target, bodyLength, bodyDigest, log)) {
      log.logError("Unable to add Azure authorization.");
      log.logInfo("Failed.");
      return false;
    }
  }
  StringBuffer lines;
  getRequestHeaderText(lines, log);
  m_lastRequestHeader.setSb(lines);
  HttpHeadWriter w;
  w.startLine(verb, written);
  w.lines(lines.getString(), lines.getSize());
  std::string head;
  if (!w.finish(head, log)) return false;
  if (setProgressTotal && (!m_fullRequestActive || m_percentDoneOnSend))
    progressTotal(sp, bodyLength + static_cast<int64_t>(head.size()), log);
  if (log.verbose()) log.logData("requestHeader", maskedHead(head).c_str());
  m_sentHeads.append(head.c_str());
  if (m_debugMode) return m_debugRequest.append(head.data(), static_cast<uint32_t>(head.size()));
  // The head goes out with the start of its body (or alone, at the next flush).
  m_held = std::move(head);
  m_step = Step::kAwaitingResponse;
  return true;
}

// ---------------------------------------------------------------- the wire

bool ClsRest::wireFlush(SocketParams& sp, LogBase& log) {
  if (m_held.empty()) return true;
  std::string head;
  head.swap(m_held);
  return wireSend(head, sp, log);
}

bool ClsRest::wireSend(const unsigned char* p, size_t n, SocketParams& sp, LogBase& log) {
  if (m_debugMode) return m_debugRequest.append(p, static_cast<uint32_t>(n));
  // A head and a body piece up to 64 KiB go in one write.
  if (!m_held.empty()) {
    if (m_held.size() + n <= 0x10000) {
      m_held.append(reinterpret_cast<const char*>(p), n);
      return wireFlush(sp, log);
    }
    if (!wireFlush(sp, log)) return false;
  }
  if (!n) return true;
  if (!m_conn) {
    log.logError("No REST connection.");
    return false;
  }
  uint32_t sent = 0;
  if (m_conn->sendAll(p, n, idleMs(), sp, log, sent)) return true;
  log.logError("Failed to send on the REST connection.");
  abandonConnection(log);
  return false;
}

// ---------------------------------------------------------------- MWS

bool ClsRest::AddMwsSignature(XString& httpVerb, XString& uriPath, XString& domain,
                              XString& mwsSecretKey) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "AddMwsSignature");
  std::string signature;
  bool ok = mwsSignature(httpVerb.getUtf8(), domain.getUtf8(), uriPath.getUtf8(), m_queryParams,
                         mwsSecretKey.getUtf8(), signature, m_log);
  if (ok) m_queryParams.emplace_back("Signature", signature);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
