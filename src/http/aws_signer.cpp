/*
 * Signs AWS requests with Signature Version 2 (HMAC-SHA1) and Version 4 (HMAC-SHA256), either as
 * an Authorization header value or as a presigned URL. Each signer brings path, query and headers
 * into a canonical form, builds the string to sign and passes it to signStringV2 or signV4, which
 * use the secret key held in the object. The service repeats the same steps on what it receives,
 * so one differing byte in encoding, order or line breaks makes the signature fail. Keys, and the
 * region and service where a signer takes them from the object, must be set before signing. The
 * test clock is shared by the whole process and sets the time for the V4 signers.
 */
#include "http/aws_signer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/hmac.h"
#include "crypto/secure_wipe.h"
#include "crypto/sha256.h"
#include "text/content_coding.h"
#include "text/hex_simd.h"

namespace varnok {

namespace {

// 0 means that the system clock is used. Atomic, so that it can be set while other threads sign.
std::atomic<int64_t> g_testClock{0};

const char kHex[] = "0123456789ABCDEF";
const char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The characters that RFC 3986 calls unreserved. Plain ranges instead of std::isalnum keep the
// locale out of the signature.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Escapes use upper-case hex digits, as AWS computes them, whereas digests are written in lower
// case by awsHexLower.
void pctByte(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The shared encoder: `keepSlash` keeps "/" (paths); an escape already
// present stays one.
std::string encodeKeepingEscapes(const std::string& raw, bool keepSlash) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 4);
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (isUnreserved(c) || (keepSlash && c == '/')) {
      // Unreserved characters must stay bare, since the service does not escape them either.
      out += static_cast<char>(c);
    } else if (c == '%' && i + 2 < raw.size() && isHex(raw[i + 1]) && isHex(raw[i + 2])) {
      out += '%';
      // An existing escape is copied with its digits made upper case, so encoding twice gives the
      // same as encoding once: "a b%2f" becomes "a%20b%2F" both times. A "%" without two hex
      // digits behind it becomes "%25".
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(raw[i + 1])));
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(raw[i + 2])));
      i += 2;
    } else {
      pctByte(out, c);
    }
  }
  return out;
}

}  // namespace

std::string awsHexLower(const void* p, size_t n) {
  // The string is sized before the call because the encoder writes straight into its buffer, two
  // characters for each byte.
  std::string s(n * 2, '0');
  hexEncodeFast(static_cast<const unsigned char*>(p), n, &s[0], true);
  return s;
}

namespace {

std::string sha256Hex(const void* p, size_t n) {
  uint8_t d[32];
  sha256OfBytes(p, n, d);
  return awsHexLower(d, 32);
}

// The variant without line breaks is needed, as the result goes into header values and URLs on one
// line.
std::string base64(const void* p, size_t n) {
  StringBuffer b;
  encodeBase64NoCrLf(p, static_cast<uint32_t>(n), b);
  return b.getString();
}

std::string upperTrimmedVerb(const char* verb) {
  // A null or blank verb gives an empty string.
  std::string v = verb ? verb : "";
  size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
  v = b == std::string::npos ? "" : v.substr(b, e - b + 1);
  for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return v;
}

std::string lowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimWs(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Trimmed, inner runs of white space made one space (SigV4 "Trimall").
std::string trimAll(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // A blank is only noted here and written once another character follows, so none is left at
      // either end: "  a \t b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Only s is lowered, so prefix must be given in lower case.
bool startsNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && lowerAscii(s.substr(0, n)) == prefix;
}

// Returns the first match; name must be in lower case. The pointer refers into h and is no longer
// valid once fields are added or removed.
const std::string* fieldValue(const std::vector<HttpField>& h, const char* name) {
  for (const HttpField& f : h)
    if (lowerAscii(f.name) == name) return &f.value;
  return nullptr;
}

// Leaves exactly one field of that name. A second x-amz-date left behind would be joined to the
// first with a comma by constructAmzHeadersV4, and the signed value would no longer be the date.
void setField(std::vector<HttpField>& h, const char* name, const std::string& value) {
  bool done = false;
  for (size_t i = 0; i < h.size();) {
    if (lowerAscii(h[i].name) == lowerAscii(name)) {
      if (done) {
        // i stays where it is, because the next field has moved into this place.
        h.erase(h.begin() + static_cast<long>(i));
        continue;
      }
      h[i].value = value;
      done = true;
    }
    ++i;
  }
  if (!done) h.push_back({name, value});
}

}  // namespace

std::string awsEncodePath(const std::string& raw) {
  return encodeKeepingEscapes(raw, true);
}

// Encodes "/" as well, which is what query names and values need.
std::string awsUriEncode(const std::string& raw) {
  return encodeKeepingEscapes(raw, false);
}

std::string awsUrlDecode(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < raw.size() && isHex(raw[i + 1]) && isHex(raw[i + 2])) {
      // Both characters were tested as hex digits, so std::stoi cannot throw here.
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The path as services other than S3 canonicalize it: dot segments and doubled slashes are
// resolved, then the path already encoded for sending is encoded once more. "/a/./b/../c%20d/"
// becomes "/a/c%2520d/".
std::string awsCanonicalUriNonS3(const std::string& sentPath) {
  if (sentPath.empty()) return "/";
  std::vector<std::string> segs;
  size_t pos = 0;
  while (pos <= sentPath.size()) {
    size_t e = sentPath.find('/', pos);
    if (e == std::string::npos) e = sentPath.size();
    std::string seg = sentPath.substr(pos, e - pos);
    if (seg == "..") {
      // A ".." at the top has nothing to remove and is dropped.
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    pos = e + 1;
  }
  std::string path = sentPath[0] == '/' ? "/" : "";
  for (size_t i = 0; i < segs.size(); ++i) path += (i ? "/" : "") + segs[i];
  // Restores a closing slash, but not when no segment is left, since "/" would then turn into
  // "//".
  if (sentPath.back() == '/' && !segs.empty()) path += '/';
  std::string out;
  for (unsigned char c : path) {
    // Unlike encodeKeepingEscapes this escapes each "%", which produces the double encoding.
    if (isUnreserved(c) || c == '/')
      out += static_cast<char>(c);
    else
      pctByte(out, c);
  }
  return out;
}

std::vector<std::string> awsSplitQuery(const std::string& q) {
  std::vector<std::string> parts;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    if (c == '"') quoted = !quoted;
    // A "&" between double quotes or right after a backslash belongs to the value. The quotes and
    // backslashes themselves stay in the part.
    if (c == '&' && !quoted && (i == 0 || q[i - 1] != '\\')) {
      parts.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  // Added even if empty, so an empty query gives one empty part; the callers here skip those.
  parts.push_back(cur);
  return parts;
}

std::string awsAmzDate(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv;
  // UTC, as AWS expects. Time 0 gives "19700101T000000Z", whose first eight characters the V4
  // signers use as the date stamp.
  gmtime_r(&tt, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tmv);
  return buf;
}

int64_t awsNow() {
  int64_t t = g_testClock.load();
  return t ? t : static_cast<int64_t>(std::time(nullptr));
}

std::string awsRfc822Date(int64_t unixTime) {
  // Fixed English names, because those from strftime would follow the locale. Time 0 gives "Thu,
  // 01 Jan 1970 00:00:00 GMT".
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(unixTime);
  struct tm g;
  gmtime_r(&t, &g);
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[g.tm_wday], g.tm_mday,
           months[g.tm_mon], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return buf;
}

// Fixes the time that awsNow returns, which makes V4 signatures repeatable; 0 goes back to the
// system clock.
void awsSetTestClock(int64_t unixTime) {
  g_testClock.store(unixTime);
}

bool awsBucketNameOk(const std::string& b, LogBase& log) {
  bool ok = !b.empty() && b.size() <= 255;
  for (char c : b)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
      ok = false;
  // ok is tested first since front() and back() are undefined on an empty string. A name like
  // "a..b" has an empty label and would not make a valid host name.
  if (ok && (b.front() == '.' || b.back() == '.' || b.find("..") != std::string::npos)) ok = false;
  if (!ok) {
    log.logError("Invalid bucket name: 1 to 255 of a-z, 0-9, '.', '_', '-', no empty label.");
    log.logData("bucketName", b.c_str());
  }
  return ok;
}

_vnAwsS3::_vnAwsS3() {
  // Set before any key is stored, so that it holds for each value put in later.
  m_secretKey.setSecure(true);
  m_region.setString("us-east-1");
  m_service.setString("s3");
}

_vnAwsS3::~_vnAwsS3() {
  m_secretKey.secureClear();
}

std::string _vnAwsS3::signStringV2(const std::string& toSign) {
  uint8_t mac[20];
  // An HMAC-SHA1 value has 20 bytes, which become 28 base64 characters.
  Hmac::hmacSha1(m_secretKey.getString(), m_secretKey.getSize(), toSign.data(), toSign.size(), mac);
  std::string sig = base64(mac, 20);
  secureWipe(mac, sizeof mac);
  return sig;
}

std::string _vnAwsS3::canonicalizeAmzHeadersV2(const std::vector<HttpField>& header) {
  // Lower-cased names in byte order; a repeated name is one line of
  // ","-joined values (what S3 itself signs).
  std::vector<std::pair<std::string, std::string>> amz;
  for (const HttpField& f : header) {
    std::string n = lowerAscii(trimWs(f.name));
    // x-amz-date is left out because awsAuthHeaderV2 already signs its value in the date line.
    if (!startsNoCase(n, "x-amz-") || n == "x-amz-date") continue;
    auto it = std::find_if(amz.begin(), amz.end(), [&](const auto& p) { return p.first == n; });
    if (it == amz.end())
      amz.push_back({n, trimWs(f.value)});
    else
      it->second += "," + trimWs(f.value);
  }
  // Names are unique after the merging above, so they alone decide the order. Values of a repeated
  // name keep the order of the header: 1 and 2 under x-amz-meta-a give "x-amz-meta-a:1,2".
  std::sort(amz.begin(), amz.end());
  std::string out;
  for (const auto& p : amz) out += p.first + ":" + p.second + "\n";
  return out;
}

// Builds the "AWS key:signature" value. verb must not be null, while the other text pointers may
// be. md5Out returns the Content-MD5 that was signed, and the request has to carry the same value
// or the service computes another signature.
bool _vnAwsS3::awsAuthHeaderV2(const char* verb, const std::vector<HttpField>& header,
                               const char* resource, const void* body, uint64_t bodyLength,
                               const char* contentMd5, const char* contentType, const char* date,
                               std::string& md5Out, std::string& authOut, LogBase& log) {
  LogContextExitor ctx(log, "awsAuthHeaderV2");
  std::string amz = canonicalizeAmzHeadersV2(header);
  if (log.verbose()) log.logData("sbAmzHeaders", amz.c_str());
  std::string theDate = date ? date : "";
  // A non-blank x-amz-date header takes precedence over the date argument, because it is the one
  // the service goes by.
  if (const std::string* xd = fieldValue(header, "x-amz-date"))
    if (!trimWs(*xd).empty()) theDate = trimWs(*xd);
  md5Out.clear();
  // The MD5 of a body that is present wins over the one passed in; contentMd5 counts only without
  // a body.
  if (body && bodyLength) {
    DataBuffer d;
    hashBytesToDb(body, static_cast<uint32_t>(bodyLength), kHashMd5, d);
    md5Out = base64(d.getData(), d.getSize());
  } else if (contentMd5) {
    md5Out = contentMd5;
  }
  std::string canonRes;
  if (resource) {
    std::string r = resource;
    size_t q = r.find('?');
    // Only the path is encoded. Whatever follows "?" is signed as given, so the caller must supply
    // it in the form S3 expects.
    canonRes = q == std::string::npos ? awsEncodePath(r)
                                      : awsEncodePath(r.substr(0, q)) + "?" + r.substr(q + 1);
    if (log.verbose()) log.logData("resource", resource);
  } else if (log.verbose()) {
    log.logInfo("resource is NULL.");
  }
  std::string sts;
  {
    LogContextExitor c2(log, "s3_buildStringToSign");
    // Each line is present even when empty, as the service counts on the positions. amz ends each
    // of its lines itself, hence no separator before canonRes.
    sts = std::string(verb) + "\n" + md5Out + "\n" + (contentType ? contentType : "") + "\n" +
          theDate + "\n" + amz + canonRes;
  }
  if (log.verbose()) log.logData("stringToSign", sts.c_str());
  authOut = std::string("AWS ") + m_accessKey.getString() + ":" + signStringV2(sts);
  return true;
}

bool _vnAwsS3::constructAmzHeadersV4(const std::vector<HttpField>& header, std::string& canon,
                                     std::string& signedHeaders, LogBase& log) {
  LogContextExitor ctx(log, "constructAmzHeadersV4");
  std::vector<std::pair<std::string, std::string>> sig;
  for (const HttpField& f : header) {
    std::string n = lowerAscii(trimWs(f.name));
    // Only these headers are signed. Others may be added or altered on the way without breaking
    // the signature.
    if (!(startsNoCase(n, "x-amz-") || n == "host" || n == "content-type" || n == "content-md5"))
      continue;
    auto it = std::find_if(sig.begin(), sig.end(), [&](const auto& p) { return p.first == n; });
    if (it == sig.end())
      sig.push_back({n, trimAll(f.value)});
    else
      it->second += "," + trimAll(f.value);
  }
  auto has = [&](const char* n) {
    return std::any_of(sig.begin(), sig.end(), [&](const auto& p) { return p.first == n; });
  };
  // Checked after collecting, so that any spelling of the name counts.
  if (!has("host")) {
    log.logError("The AWS Signature Version 4 algorithm requires the HOST header to be present.");
    return false;
  }
  if (!has("x-amz-content-sha256")) {
    log.logError(
        "The AWS Signature Version 4 algorithm requires the x-amz-content-sha256 header to be "
        "present.");
    return false;
  }
  std::sort(sig.begin(), sig.end());
  canon.clear();
  signedHeaders.clear();
  // Both lists come from the same sorted vector, since the names in SignedHeaders must be in the
  // order of the canonical lines.
  for (const auto& p : sig) {
    canon += p.first + ":" + p.second + "\n";
    signedHeaders += (signedHeaders.empty() ? "" : ";") + p.first;
  }
  if (log.verbose()) {
    log.logData("sbAmzHeaders", canon.c_str());
    log.logData("sbSignedHeaders", signedHeaders.c_str());
  }
  return true;
}

std::string _vnAwsS3::canonicalQueryV4(const std::string& query) {
  if (query.empty()) return "";
  std::vector<std::pair<std::string, std::string>> kv;
  for (const std::string& part : awsSplitQuery(query)) {
    if (part.empty()) continue;  // "a=1&&b=2": nothing a service parses
    size_t eq = part.find('=');
    // A name without "=" still gets one in the canonical form: "b=2&a" becomes "a=&b=2".
    if (eq == std::string::npos)
      kv.push_back({awsUriEncode(part), ""});
    else
      kv.push_back({awsUriEncode(part.substr(0, eq)), awsUriEncode(part.substr(eq + 1))});
  }
  // Sorted by encoded name, then value: what the services compute.
  std::sort(kv.begin(), kv.end());
  std::string out;
  for (size_t i = 0; i < kv.size(); ++i) out += (i ? "&" : "") + kv[i].first + "=" + kv[i].second;
  return out;
}

// Differs from canonicalQueryV4 in decoding names and values first, so "+" counts as a space:
// "x=a+b" gives "x=a%20b" here, but "x=a%2Bb" there.
bool _vnAwsS3::buildAwsCanonicalQueryParams(const std::string& queryParams, std::string& out,
                                            LogBase& log) {
  LogContextExitor ctx(log, "buildAwsCanonicalQueryParams");
  log.logData("queryParams", queryParams.c_str());
  std::vector<std::pair<std::string, std::string>> kv;
  for (const std::string& part : awsSplitQuery(queryParams)) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string name = eq == std::string::npos ? part : part.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : awsUrlDecode(part.substr(eq + 1));
    if (log.verbose()) {
      log.logData("name", name.c_str());
      log.logData("value", value.empty() ? "<empty>" : value.c_str());
    }
    kv.push_back({awsUriEncode(awsUrlDecode(name)), awsUriEncode(value)});
  }
  // Sorted after the encoding, because escapes can change the byte order.
  std::sort(kv.begin(), kv.end());
  std::string r;
  for (size_t i = 0; i < kv.size(); ++i) r += (i ? "&" : "") + kv[i].first + "=" + kv[i].second;
  log.logData("canonicalizedQueryParams", r.c_str());
  // Appends, so text already in out is kept in front.
  out += r;
  return true;
}

std::string _vnAwsS3::signV4(const std::string& dateStamp, const std::string& region,
                             const std::string& service, const std::string& toSign) {
  uint8_t key[32], mac[32];
  // The key is derived anew for each signature and wiped below, so no derived key stays in memory.
  signingKey(dateStamp, region, service, key);
  Hmac::hmacSha256(key, 32, toSign.data(), toSign.size(), mac);
  std::string sig = awsHexLower(mac, 32);
  secureWipe(key, 32);
  secureWipe(mac, 32);
  return sig;
}

// Chains four HMACs over date, region, service and a fixed ending, each result being the key of
// the next. The derived key is therefore good for one day, one region and one service.
void _vnAwsS3::signingKey(const std::string& dateStamp, const std::string& region,
                          const std::string& service, uint8_t out[32]) {
  std::string k = std::string("AWS4") + m_secretKey.getString();
  uint8_t a[32], b[32];
  Hmac::hmacSha256(k.data(), k.size(), dateStamp.data(), dateStamp.size(), a);
  // k contains the secret in clear and is not needed after the first step.
  secureWipe(&k[0], k.size());
  Hmac::hmacSha256(a, 32, region.data(), region.size(), b);
  // a and b take turns, so a step never writes into the buffer that holds its own key.
  Hmac::hmacSha256(b, 32, service.data(), service.size(), a);
  Hmac::hmacSha256(a, 32, "aws4_request", 12, out);
  secureWipe(a, 32);
  secureWipe(b, 32);
}

// Signs a request whose canonical URI is already prepared. It changes header, and the request must
// go out with those changed fields because they are part of the signature. On failure authOut is
// empty, but header and payloadHash may already be filled.
bool _vnAwsS3::awsAuthHeaderV4(const char* verb, const std::string& canonicalUri,
                               const std::string& canonicalQuery, std::vector<HttpField>& header,
                               const void* body, uint64_t bodyLength, std::string& payloadHash,
                               std::string& authOut, LogBase& log) {
  LogContextExitor ctx(log, "awsAuthHeaderV4");
  authOut.clear();
  if (log.verbose()) {
    log.logData("canonicalUri", canonicalUri.c_str());
    log.logData("canonicalQueryString", canonicalQuery.c_str());
  }
  // The clock is read once, so that the date header, the scope and the string to sign cannot fall
  // on different days around midnight.
  std::string amzDate = awsAmzDate(awsNow());
  std::string dateStamp = amzDate.substr(0, 8);
  setField(header, "x-amz-date", amzDate);
  // A hash passed in is used as it stands and the body is then not read. An empty one is filled
  // and handed back to the caller.
  if (payloadHash.empty()) {
    if (!body || !bodyLength) {
      payloadHash = kEmptySha256;
    } else {
      LogContextExitor c2(log, "sha256_hash");
      payloadHash = sha256Hex(body, bodyLength);
    }
  }
  // Both fields must be in place before constructAmzHeadersV4, which signs them and refuses a
  // header without the hash.
  setField(header, "x-amz-content-sha256", payloadHash);
  std::string canonHeaders, signedHeaders;
  if (!constructAmzHeadersV4(header, canonHeaders, signedHeaders, log)) return false;
  std::string v = upperTrimmedVerb(verb);
  // canonHeaders ends with a line break already, so the added one makes the blank line that the
  // format requires between the headers and the list of their names.
  std::string cr = v + "\n" + canonicalUri + "\n" + canonicalQueryV4(canonicalQuery) + "\n" +
                   canonHeaders + "\n" + signedHeaders + "\n" + payloadHash;
  if (log.verbose()) log.logData("canonicalRequest", cr.c_str());
  std::string region = m_region.getString(), service = m_service.getString();
  std::string scope = dateStamp + "/" + region + "/" + service + "/aws4_request";
  std::string sts =
      "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + sha256Hex(cr.data(), cr.size());
  if (log.verbose()) log.logData("stringToSign", sts.c_str());
  std::string sig = signV4(dateStamp, region, service, sts);
  log.logData("finalSignature", "****");
  authOut = std::string("AWS4-HMAC-SHA256 Credential=") + m_accessKey.getString() + "/" + scope +
            ",SignedHeaders=" + signedHeaders + ",Signature=" + sig;
  // The signature stands at the end of authOut, so cutting off its length keeps it out of the log.
  log.logData("authHeaderValue", (authOut.substr(0, authOut.size() - sig.size()) + "****").c_str());
  return true;
}

bool _vnAwsS3::presignV2(const std::string& endpoint, const std::string& bucketIn,
                         const std::string& pathIn, int64_t expire, std::string& url,
                         LogBase& log) {
  LogContextExitor ctx(log, "s3_GenerateUrlV2");
  url.clear();
  log.logData("bucketName", bucketIn.c_str());
  log.logData("path", pathIn.c_str());
  // Upper-case letters are folded before the check, so "MyBucket" is accepted and signed as
  // "mybucket".
  std::string bucket = lowerAscii(bucketIn);
  std::string path = pathIn;
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (!awsBucketNameOk(bucket, log)) return false;
  if (!m_accessKey.getSize() || !m_secretKey.getSize()) {
    log.logError("AwsAccessKey and AwsSecretKey properties must be set.");
    return false;
  }
  // expire is a point in time in Unix seconds, not a duration, and has to fit the 32-bit value
  // written to the URL.
  if (expire < 0 || expire > 0xFFFFFFFFLL) {
    log.logError("The expiry must lie between 1970 and 2106.");
    return false;
  }
  // A space becomes "+" (S3 reads "+" in a path as a space, so a "+" of
  // the key is %2B); every other byte goes through the path encoder, so
  // that "?", "#" or "&" never cut the URL.
  std::string enc;
  size_t pos = 0;
  // Encodes the stretches between spaces and joins them with "+": "my file+1.txt" becomes
  // "my+file%2B1.txt".
  for (size_t sp = path.find(' '); sp != std::string::npos; sp = path.find(' ', pos)) {
    enc += awsEncodePath(path.substr(pos, sp - pos)) + "+";
    pos = sp + 1;
  }
  enc += awsEncodePath(path.substr(pos));
  std::string exp = std::to_string(static_cast<uint32_t>(expire));
  // The two empty lines after GET stand for Content-MD5 and content type. The bucket is always
  // part of the signed resource, even when the URL carries it in the host name.
  std::string sts = "GET\n\n\n" + exp + "\n/" + bucket + "/" + enc;
  // Base64 can hold "+", "/" and "=", which would be misread in a query, so the signature is
  // encoded.
  std::string sig = awsUriEncode(signStringV2(sts));
  // A bucket with dots goes into the path, since a wildcard TLS certificate covers only one label
  // in front of the endpoint.
  std::string host =
      bucket.find('.') != std::string::npos ? endpoint + "/" + bucket : bucket + "." + endpoint;
  url = "https://" + host + "/" + enc + "?AWSAccessKeyId=" + m_accessKey.getString() +
        "&Expires=" + exp + "&Signature=" + sig;
  return true;
}

bool _vnAwsS3::presignV4(const std::string& verbIn, bool https, const std::string& endpoint,
                         const std::string& bucketIn, const std::string& pathIn, int secondsValid,
                         const std::string& service, std::string& url, LogBase& log) {
  LogContextExitor ctx(log, "s3_GenerateUrlV4");
  url.clear();
  std::string verb = trimWs(verbIn);
  log.logData("bucketName", bucketIn.c_str());
  log.logData("path", pathIn.c_str());
  // Here the validity is a duration, counted from the signing time; 604800 is 7 * 86400.
  if (secondsValid < 1 || secondsValid > 604800) {
    log.logError("The validity must be 1 to 604800 seconds (7 days).");
    return false;
  }
  if (!m_accessKey.getSize() || !m_secretKey.getSize()) {
    log.logError("AwsAccessKey and AwsSecretKey properties must be set.");
    return false;
  }
  // A line break inside the verb would shift the lines of the canonical request.
  if (verb.empty() || verb.find_first_of(" \t\r\n") != std::string::npos) {
    log.logError("The verb must be one token.");
    return false;
  }
  std::string bucket = lowerAscii(bucketIn);
  if (!awsBucketNameOk(bucket, log)) return false;
  std::string path = pathIn;
  while (!path.empty() && path[0] == '/') path.erase(0, 1);
  bool pathStyle = bucket.find('.') != std::string::npos;
  // The same encoded path goes into the canonical request and the URL, so the two cannot drift
  // apart.
  std::string urlPath = awsEncodePath(pathStyle ? bucket + "/" + path : path);
  std::string amzDate = awsAmzDate(awsNow());
  std::string dateStamp = amzDate.substr(0, 8);
  std::string host = pathStyle ? endpoint : bucket + "." + endpoint;
  std::string region = m_region.getString();
  // Inside the query the slashes of the scope must be escaped, while the string to sign uses them
  // plain, hence the two spellings.
  std::string scope = dateStamp + "%2F" + region + "%2F" + service + "%2Faws4_request";
  // The parameters are already written in sorted order, as the canonical request demands; one
  // added here must keep that order.
  std::string query = std::string("X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=") +
                      awsUriEncode(m_accessKey.getString()) + "%2F" + scope +
                      "&X-Amz-Date=" + amzDate + "&X-Amz-Expires=" + std::to_string(secondsValid) +
                      "&X-Amz-SignedHeaders=host";
  // The host is the only signed header, so the client that opens the URL needs no special headers.
  // The body is unknown at this point, and the fixed word at the end takes the place of its hash.
  std::string cr =
      verb + "\n/" + urlPath + "\n" + query + "\nhost:" + host + "\n\nhost\nUNSIGNED-PAYLOAD";
  std::string plainScope = dateStamp + "/" + region + "/" + service + "/aws4_request";
  std::string sts =
      "AWS4-HMAC-SHA256\n" + amzDate + "\n" + plainScope + "\n" + sha256Hex(cr.data(), cr.size());
  std::string sig = signV4(dateStamp, region, service, sts);
  std::string prefix = std::string(https ? "https://" : "http://") + host + "/" + urlPath + "?";
  // The signature is appended last because it cannot be part of the query it signs; the service
  // leaves it out when checking.
  url = prefix + query + "&X-Amz-Signature=" + sig;
  if (log.verbose()) {
    log.logData("canonicalRequest", cr.c_str());
    log.logData("stringToSign", sts.c_str());
    log.logData("signature", "****");
    log.logData("signedUrl", (prefix + query + "&X-Amz-Signature=****").c_str());
  }
  return true;
}

}  // namespace varnok
