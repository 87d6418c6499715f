/*
 * Signs HTTP requests with OAuth 1.0: it builds the signature base string from the verb, URL and
 * parameters, signs it with HMAC or RSA, and formats the Authorization header.
 * oauth1HttpAuthorization is the whole path for one request: it sets the timestamp, nonce, verb
 * and URL in the OAuth1Params, runs oauth1_generate and builds the header from the fields left
 * there. Inputs and results share that object, so it can serve only one request at a time. Code
 * that calls oauth1_generate directly has to set the timestamp and nonce first, because empty
 * fields are left out of what is signed.
 */
#include "http/oauth1_params.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/hmac.h"
#include "crypto/random.h"
#include "pubkey/public_key.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "text/text_ops.h"
#include "text/url_coding.h"

namespace varnok {

namespace {

std::string enc(const std::string& s) {
  StringBuffer sb;
  urlEncodeUnreserved(s.data(), static_cast<uint32_t>(s.size()), sb);
  return std::string(sb.getString(), sb.length());
}

std::string str(const StringBuffer& sb) { return std::string(sb.getString(), sb.length()); }

// Changes ASCII letters only, so the result doesn't depend on the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string decoded(const std::string& s) {
  DataBuffer db;
  urlDecode(s.c_str(), db);
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

}  // namespace

void oauthBaseUri(const char* url, std::string& baseUri,
                  std::vector<std::pair<std::string, std::string>>& params) {
  std::string u = url ? url : "";
  size_t hash = u.find('#');
  if (hash != std::string::npos) u.resize(hash);
  std::string query;
  // The query is cut off before the scheme is looked for, so a "://" inside a parameter value
  // can't be taken for the end of the scheme.
  size_t q = u.find('?');
  if (q != std::string::npos) {
    query = u.substr(q + 1);
    u.resize(q);
  }
  size_t schemeEnd = u.find("://");
  if (schemeEnd != std::string::npos) {
    std::string scheme = lower(u.substr(0, schemeEnd));
    size_t authStart = schemeEnd + 3;
    size_t pathStart = u.find('/', authStart);
    std::string authority = u.substr(authStart, pathStart == std::string::npos ? std::string::npos : pathStart - authStart);
    std::string path = pathStart == std::string::npos ? "/" : u.substr(pathStart);
    // User info is set aside so that its colon isn't read as a port separator and its letter case
    // survives; it goes back in with its "@".
    size_t at = authority.rfind('@');
    std::string userinfo;
    if (at != std::string::npos) {
      userinfo = authority.substr(0, at + 1);
      authority = authority.substr(at + 1);
    }
    std::string host = authority, port;
    size_t colon = authority.rfind(':');
    // A "]" after the last colon means that the colon is part of an IPv6 literal: "[::1]" has no
    // port, while "[::1]:8080" has port 8080.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    host = lower(host);
    // The base string URI omits a scheme's default port; with it left in, the signature would not
    // match the one the server computes.
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
    u = scheme + "://" + userinfo + host + (port.empty() ? "" : ":" + port) + path;
  }
  baseUri = u;
  size_t pos = 0;
  while (!query.empty() && pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!item.empty()) {
      size_t eq = item.find('=');
      // Pairs are stored decoded because oauth1_generate encodes the whole list; kept as sent,
      // "%20" would be encoded again to "%2520". A name without "=" gets an empty value.
      std::string name = decoded(item.substr(0, eq));
      std::string value = eq == std::string::npos ? "" : decoded(item.substr(eq + 1));
      params.emplace_back(name, value);
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
}

OAuth1Params::OAuth1Params() { m_rsaKeyDer.setSecure(true); }

OAuth1Params::~OAuth1Params() {
  // m_hmacKey is built from both secrets, so it has to be wiped along with them.
  m_consumerSecret.secureClear();
  m_tokenSecret.secureClear();
  m_hmacKey.secureClear();
  m_rsaKeyDer.secureClear();
}

bool OAuth1Params::genTimestamp() {
  m_timestamp.clear();
  m_timestamp.appendInt64(static_cast<int64_t>(std::time(nullptr)));
  return true;
}

// Makes a nonce of numBytes bytes in upper-case hex, so 8 gives 16 characters. Zero or less fails,
// and more than 2048 is lowered to 2048. m_timestamp is hashed in as it stands, so genTimestamp
// must run first for the current time to count.
bool OAuth1Params::genNonce(int numBytes, LogBase& log) {
  if (numBytes <= 0) return false;
  if (numBytes > 2048) numBytes = 2048;
  DataBuffer data;
  data.appendSb(m_timestamp);
  if (!appendRandomBytes(16, data)) {
    log.logError("Failed to generate random bytes.");
    return false;
  }
  DataBuffer digest;
  hashBytesToDb(data.getData(), data.getSize(), kHashSha1, digest);
  // SHA-1 gives 20 bytes: a request for 8 drops 12 of them, and one for 32 appends 12 more random
  // bytes.
  if (numBytes < 20) {
    digest.shorten(20 - numBytes);
  } else if (numBytes > 20 && !appendRandomBytes(numBytes - 20, digest)) {
    log.logError("Failed to generate random bytes.");
    return false;
  }
  m_nonce.clear();
  return encodeHexUpper(digest, m_nonce);
}

// Rebuilds every derived field from the current inputs. Clearing them first means that a failed
// call leaves no signature or header from an earlier one.
bool OAuth1Params::oauth1_generate(LogBase& log) {
  LogContextExitor ctx(log, "oauth1_generate");
  for (StringBuffer* sb : {&m_normalizedParams, &m_baseString, &m_hmacKey, &m_signature, &m_encodedSignature,
                           &m_authorizationHeader, &m_generatedUrl})
    sb->clear();
  std::string baseUri;
  std::vector<std::pair<std::string, std::string>> list;
  // The URL's query travels as parameters (RFC 5849 section 3.4.1.3).
  oauthBaseUri(m_url.getString(), baseUri, list);
  for (const auto& p : m_params)
    if (!p.first.empty()) list.push_back(p);
  auto builtin = [&](const char* name, const StringBuffer& v) {
    if (v.length()) list.emplace_back(name, str(v));
  };
  builtin("oauth_consumer_key", m_consumerKey);
  builtin("oauth_nonce", m_nonce);
  builtin("oauth_timestamp", m_timestamp);
  builtin("oauth_signature_method", m_signatureMethod);
  builtin("oauth_verifier", m_verifier);
  builtin("oauth_token", m_token);
  // A verifier shuts the callback out, since the two belong to different steps of the token
  // exchange. oauth1HttpAuthorization applies the same test when it writes the header; if the two
  // differed, the signature would not cover what is sent.
  if (m_verifier.length() == 0) builtin("oauth_callback", m_callback);
  builtin("oauth_version", m_oauthVersion);
  // Encoding precedes sorting because the order is defined on the encoded names, then the encoded
  // values. Repeated names stay separate: b=2, a=3, a=1 becomes "a=1&a=3&b=2".
  for (auto& p : list) p = {enc(p.first), enc(p.second)};
  std::sort(list.begin(), list.end());
  std::string norm;
  for (const auto& p : list) {
    // The realm is sent in the header but is not part of the signed parameters.
    if (lower(p.first) == "realm") continue;
    if (!norm.empty()) norm += '&';
    norm += p.first + "=" + p.second;
  }
  m_normalizedParams.appendN(norm.data(), static_cast<uint32_t>(norm.size()));
  // The already encoded parameter string is encoded again as a single value, so "a=1&b=2" enters
  // the base string as "a%3D1%26b%3D2".
  std::string base = str(m_httpMethod) + "&" + enc(baseUri) + "&" + enc(norm);
  m_baseString.appendN(base.data(), static_cast<uint32_t>(base.size()));
  if (log.verbose()) {
    log.logDataSb("normalizedParams", m_normalizedParams);
    log.logDataSb("signatureBaseString", m_baseString);
  }
  DataBuffer sig;
  const char* method = m_signatureMethod.getString();
  if (!std::strcmp(method, "HMAC-SHA1") || !std::strcmp(method, "HMAC-SHA256")) {
    // The "&" is present even when the token secret is empty, as it is before a token has been
    // issued.
    std::string key = enc(str(m_consumerSecret)) + "&" + enc(str(m_tokenSecret));
    m_hmacKey.appendN(key.data(), static_cast<uint32_t>(key.size()));
    // Index 8 is the first character after "HMAC-SHA": '1' selects SHA-1 and '2' SHA-256.
    int hashId = method[8] == '1' ? kHashSha1 : kHashSha256;
    if (!Hmac::hmacToDb(base.data(), static_cast<uint32_t>(base.size()), key.data(),
                        static_cast<uint32_t>(key.size()), hashId, sig)) {
      log.logError("HMAC failed.");
      return false;
    }
    std::fill(key.begin(), key.end(), '\0');
  } else if (!std::strcmp(method, "PLAINTEXT")) {
    log.logError("Unrecognized OAUTH PLAINTEXT method not yet implemented");
    return false;
  } else if (!std::strncmp(method, "RSA-", 4)) {
    if (m_rsaKeyDer.getSize() == 0) {
      log.logError("No RSA key has been provided for OAUTH RSA-SHA*.");
      return false;
    }
    _vnPublicKey key;
    if (!key.loadAnyDer(m_rsaKeyDer, log) || !key.isRsa() || !key.isPrivateKey()) {
      log.logError("Failed to parse RSA key for OAUTH RSA-SHA*.");
      return false;
    }
    int hashId = !std::strncmp(method, "RSA-SHA2", 8) ? kHashSha256 : kHashSha1;
    DataBuffer digest;
    hashBytesToDb(base.data(), static_cast<uint32_t>(base.size()), hashId, digest);
    if (!Rsa2::padAndSignHash(digest.getData(), digest.getSize(), 1, hashId, 0, *key.rsa(), 1, true, sig, log)) {
      log.logError("Failed to create the RSA signature for OAUTH.");
      return false;
    }
  } else {
    log.logError("Unrecognized OAUTH signature method");
    return false;
  }
  encodeDB(sig, "base64", m_signature);
  log.logData("oauth_signature", "****");  // a signature is a credential: never logged
  std::string header, url = baseUri + "?";
  bool first = true;
  for (const auto& p : list) {
    if (!p.first.compare(0, 6, "oauth_") || p.first == "realm") header += p.first + "=\"" + p.second + "\", ";
    if (!first) url += '&';
    url += p.first + "=" + p.second;
    first = false;
  }
  // Base64 can contain "+", "/" and "=", which need escaping in the header. m_signature itself
  // stays unescaped, because oauth1HttpAuthorization encodes it on its own.
  urlEncode(m_signature.getString(), m_signature.length(), m_encodedSignature);
  header += "oauth_signature=\"" + str(m_encodedSignature) + "\"";
  m_authorizationHeader.appendN(header.data(), static_cast<uint32_t>(header.size()));
  m_generatedUrl.appendN(url.data(), static_cast<uint32_t>(url.size()));
  return true;
}

// Signs one request and leaves the header value in `out`, which stays empty on failure. formParams
// may be null; its pairs are signed but not written to `out`.
bool oauth1HttpAuthorization(OAuth1Params& p, const std::string& fullUrl, const std::string& verb,
                             const std::vector<std::pair<std::string, std::string>>* formParams,
                             std::string& out, LogBase& log) {
  LogContextExitor ctx(log, "addOAuth1Header");
  out.clear();
  // The timestamp must be fresh before the nonce is made, since the hashed data begins with it.
  p.genTimestamp();
  log.logDataSb("oauth_timestamp", p.m_timestamp);
  // The nonce binds the timestamp, 16 random bytes and the URL.
  DataBuffer data;
  data.appendSb(p.m_timestamp);
  if (!appendRandomBytes(16, data)) {
    log.logError("Failed to generate random bytes.");
    return false;
  }
  data.append(fullUrl.data(), static_cast<uint32_t>(fullUrl.size()));
  DataBuffer digest;
  hashBytesToDb(data.getData(), data.getSize(), kHashSha1, digest);
  p.m_nonce.clear();
  encodeHexUpper(digest, p.m_nonce);
  log.logDataSb("oauth_nonce", p.m_nonce);
  if (p.m_consumerKey.length()) log.logDataSb("oauth_consumer_key", p.m_consumerKey);
  if (p.m_realm.length()) log.logDataSb("oauth_realm", p.m_realm);
  if (p.m_verifier.length()) log.logDataSb("oauth_verifier", p.m_verifier);
  // "oob" is the protocol's value for a client that receives no callback. This default and the one
  // for the signature method stay in `p` for later calls.
  if (p.m_callback.length() == 0) p.m_callback.setString("oob");
  if (p.m_signatureMethod.length() == 0) p.m_signatureMethod.setString("HMAC-SHA1");
  log.logDataSb("oauth_callback", p.m_callback);
  log.logDataSb("oauth_signature_method", p.m_signatureMethod);
  log.logData("fullUrl", fullUrl.c_str());
  p.m_httpMethod.setString(verb.c_str());
  p.m_url.setString(fullUrl.c_str());
  p.m_oauthVersion.setString("1.0");
  // m_params is used for this one call only: leftovers are cleared so they aren't signed, and the
  // form data is dropped again afterwards.
  p.m_params.clear();
  if (formParams) p.m_params = *formParams;
  bool ok = p.oauth1_generate(log);
  p.m_params.clear();
  if (!ok) return false;
  // Values in the header keep ',' as well as the unreserved characters;
  // a realm is preceded by one more space.
  auto param = [&](const char* name, const StringBuffer& v) {
    // The first parameter follows the space of "OAuth " and gets no comma; later ones follow a
    // closing quote and do. back() needs a non-empty string, so the prefix must be in `out` before
    // the first call.
    if (out.back() != ' ') out += ", ";
    StringBuffer e;
    urlEncode(v.getString(), v.length(), e);
    out += name;
    out += "=\"";
    out.append(e.getString(), e.length());
    out += '"';
  };
  out = "OAuth ";
  if (p.m_realm.length()) {
    out += ' ';
    param("realm", p.m_realm);
  }
  if (p.m_callback.length() && p.m_verifier.length() == 0) param("oauth_callback", p.m_callback);
  if (p.m_consumerKey.length()) param("oauth_consumer_key", p.m_consumerKey);
  param("oauth_nonce", p.m_nonce);
  param("oauth_signature", p.m_signature);
  param("oauth_signature_method", p.m_signatureMethod);
  param("oauth_timestamp", p.m_timestamp);
  if (p.m_token.length()) param("oauth_token", p.m_token);
  if (p.m_verifier.length()) param("oauth_verifier", p.m_verifier);
  param("oauth_version", p.m_oauthVersion);
  return true;
}

}  // namespace varnok
