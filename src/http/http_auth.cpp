/*
 * Builds the values that answer an HTTP authentication challenge, and a signature over query
 * parameters. basicAuthValue and digestAuthValue return a finished header value and send nothing;
 * mwsSignature changes the caller's parameter list and returns the signature apart from it. The
 * functions keep no state between calls, so the client nonce and the nonce count come from the
 * caller.
 */
#include "http/http_auth.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/hmac.h"
#include "net/varnok_sspi.h"
#include "text/content_coding.h"

namespace varnok {

// Defined here and not in the header, where VarnokSSPI is only declared: unique_ptr needs the
// complete type to delete it.
HttpAuthAnswer::HttpAuthAnswer() = default;
HttpAuthAnswer::~HttpAuthAnswer() = default;
HttpAuthAnswer::HttpAuthAnswer(HttpAuthAnswer&&) noexcept = default;
HttpAuthAnswer& HttpAuthAnswer::operator=(HttpAuthAnswer&&) noexcept = default;

namespace {

// Lower-case hex matters, because the text of one digest is hashed again inside the next: byte
// 0xAF must become "af".
std::string hexDigest(const std::string& s, int hashId) {
  DataBuffer out;
  hashBytesToDb(s.data(), static_cast<uint32_t>(s.size()), hashId, out);
  static const char* hex = "0123456789abcdef";
  std::string h;
  for (uint32_t i = 0; i < out.getSize(); ++i) {
    h += hex[out.getData()[i] >> 4];
    h += hex[out.getData()[i] & 15];
  }
  return h;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// User "bob" with password "x" gives "Basic Ym9iOng=". The working copies are overwritten, but the
// result still carries the password in a form anyone can decode, so keep it out of logs.
std::string basicAuthValue(const std::string& user, const std::string& password) {
  std::string up = user + ":" + password;
  StringBuffer b64;
  encodeBase64NoCrLf(up.data(), static_cast<uint32_t>(up.size()), b64);
  std::string v = "Basic ";
  v += b64.getString();
  b64.secureClear();
  for (char& c : up) c = 0;
  return v;
}

std::string digestAuthValue(const HttpChallenge& ch, const std::string& user,
                            const std::string& password, const std::string& method,
                            const std::string& uri, const std::string& cnonce, unsigned nc,
                            LogBase& log) {
  const std::string* realmP = ch.param("realm");
  const std::string* nonceP = ch.param("nonce");
  if (!nonceP) {
    log.logError("Digest challenge without a nonce.");
    return std::string();
  }
  std::string realm = realmP ? *realmP : std::string();
  // A challenge that names no algorithm means MD5. The server's own spelling is kept in `alg` for
  // the reply, while the upper-case copy is used for comparing.
  std::string alg = ch.param("algorithm") ? *ch.param("algorithm") : "MD5";
  std::string algUpper;
  for (char c : alg) algUpper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "MD5-sess" becomes "MD5-SESS" and leaves the base "MD5". The size test also keeps size() - 5
  // from wrapping on short names.
  bool sess = algUpper.size() > 5 && algUpper.compare(algUpper.size() - 5, 5, "-SESS") == 0;
  std::string base = sess ? algUpper.substr(0, algUpper.size() - 5) : algUpper;
  int hashId;
  if (base == "MD5")
    hashId = kHashMd5;
  else if (base == "SHA-256")
    hashId = kHashSha256;
  else {
    log.logError("Unsupported Digest algorithm.");
    log.logData("algorithm", alg.c_str());
    return std::string();
  }
  bool qopAuth = false;
  if (const std::string* q = ch.param("qop")) {
    size_t pos = 0;
    // The list is split at commas: "auth-int, auth" is accepted, "auth-int" alone is refused.
    // Without any qop parameter the older response form is used, with no count or client nonce in
    // the hash.
    while (pos <= q->size()) {
      size_t comma = q->find(',', pos);
      if (comma == std::string::npos) comma = q->size();
      if (trimmed(q->substr(pos, comma - pos)) == "auth") qopAuth = true;
      pos = comma + 1;
    }
    if (!qopAuth) {
      log.logError("The Digest challenge offers no qop this client answers (auth).");
      return std::string();
    }
  }
  std::string ha1 = hexDigest(user + ":" + realm + ":" + password, hashId);
  // The session forms hash the first digest again with both nonces.
  if (sess) ha1 = hexDigest(ha1 + ":" + *nonceP + ":" + cnonce, hashId);
  std::string ha2 = hexDigest(method + ":" + uri, hashId);
  char ncText[16];
  // Eight hex digits, so a count of 1 is "00000001". The same text goes into the hash and the
  // header; if they differed, the server would compute another response.
  std::snprintf(ncText, sizeof ncText, "%08x", nc);
  std::string response = qopAuth
                             ? hexDigest(ha1 + ":" + *nonceP + ":" + ncText + ":" + cnonce + ":auth:" + ha2, hashId)
                             : hexDigest(ha1 + ":" + *nonceP + ":" + ha2, hashId);
  for (char& c : ha1) c = 0;
  std::string v = "Digest username=" + quoted(user) + ", realm=" + quoted(realm) +
                  ", nonce=" + quoted(*nonceP) + ", uri=" + quoted(uri) + ", algorithm=" + alg +
                  ", response=" + quoted(response);
  if (const std::string* opaque = ch.param("opaque")) v += ", opaque=" + quoted(*opaque);
  if (qopAuth) v += ", qop=auth, nc=" + std::string(ncText) + ", cnonce=" + quoted(cnonce);
  return v;
}

bool mwsSignature(const std::string& verb, const std::string& domain, const std::string& path,
                  std::vector<std::pair<std::string, std::string>>& params,
                  const std::string& secretKey, std::string& signature, LogBase& log) {
  // Makes the call repeatable on the same list: an old signature must not be signed along with the
  // rest, and a second Timestamp must not pile up.
  std::erase_if(params,
                [](const auto& p) { return p.first == "Signature" || p.first == "Timestamp"; });
  std::time_t now = std::time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char ts[64];
  std::snprintf(ts, sizeof ts, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  log.logData("timestamp", ts);
  params.emplace_back("Timestamp", ts);
  // Sorted after Timestamp is added, so that it is signed in its place. The order is by byte
  // value, with capitals before small letters, and equal names keep their order.
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto enc = [](const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string o;
    // Works byte by byte on UTF-8: a space becomes "%20", not "+", and "é" becomes "%C3%A9".
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        o += static_cast<char>(c);
      } else {
        o += '%';
        o += hex[c >> 4];
        o += hex[c & 15];
      }
    }
    return o;
  };
  std::string sts = verb + "\n" + domain + "\n" + path + "\n";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) sts += "&";
    sts += enc(params[i].first) + "=" + enc(params[i].second);
  }
  log.logData("stringToSign", sts.c_str());
  uint8_t mac[32];
  if (!Hmac::hmacSha256(secretKey.data(), secretKey.size(), sts.data(), sts.size(), mac))
    return false;
  StringBuffer b64;
  encodeBase64NoCrLf(mac, sizeof mac, b64);
  // This is plain base64, which can hold '+', '/' and '='; it is not percent-encoded here.
  signature = b64.getString();
  log.logData("signature", "****");  // a signature is a credential: never logged
  return true;
}

}  // namespace varnok
