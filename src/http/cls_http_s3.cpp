// The S3 members of Http: each composes its request (host, path, signing
// fields), signs it with the object's AWS signer and sends it through the
// object's own engine, so that pool, proxies and TLS settings all apply.
#include <cstring>
#include <ctime>
#include <optional>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/hash_util.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_array.h"
#include "fileio/open_wait.h"
#include "fileio/output_file.h"
#include "http/aws_signer.h"
#include "http/cls_http.h"
#include "http/cls_http_response_obj.h"
#include "http/http_reader.h"
#include "net/socket_params.h"
#include "net/url_object.h"
#include "text/cls_date_time.h"
#include "text/content_coding.h"
#include "text/text_ops.h"

namespace varnok {

// One S3 request as the members compose it.
struct S3Call {
  // The defaults describe a plain GET of one object without a body; each public member sets only
  // what differs. s3Prepare fills in v2, host, url, v2res, v4uri and v4query, so these hold
  // nothing useful before it has returned true.
  std::string verb = "GET";
  std::string bucket;  // lower-cased
  std::string object;  // leading "/" removed
  bool bucketOp = false;
  // Set together with bucketOp by S3_ListBuckets. It means there is no bucket name to check or to
  // put in front of the endpoint.
  bool listBuckets = false;
  std::string listParams;  // S3_ListBucketObjects' query, without "?"
  std::string host, url, v2res, v4uri, v4query;
  std::string contentType;
  // With hasBody set, a non-empty filePath wins and body is ignored. An empty body with hasBody
  // set is still a body, of zero bytes.
  std::string body;         // a body in memory
  std::string filePath;     // or a file
  // Used by the file upload, whose bytes are never in memory as a whole, so the signer gets a
  // finished digest instead. Its form must suit the signature version in force when the call is
  // signed.
  std::string precomputed;  // V2: base64 MD5; V4: hex SHA-256 (files)
  bool hasBody = false;
  bool v2 = false;
};

// Keeps the standing fields an S3 call changes and puts them back when the
// call ends, whatever its outcome: nothing it signed or dated is sent with
// a later request of the object.
class _s3SaveRestore {
 public:
  _s3SaveRestore() = default;
  // A guard on which save never ran has a null m_http and restores nothing, so leaving before the
  // signing step is harmless. The ClsHttp must outlive the guard; here the guard is a local of the
  // object's own members.
  virtual ~_s3SaveRestore() { restore(); }
  void save(ClsHttp& http, const std::string& host) {
    m_http = &http;
    m_autoHost = http.m_autoHost;
    m_hasContentType = http.m_hasContentType;
    // m_saved runs parallel to kNames: entry i belongs to name i. An absent field is kept as
    // nullopt, which differs from a field present with an empty value, so that restore removes the
    // one and sets the other.
    for (const char* n : kNames) {
      const std::string* v = http.standingField(n);
      m_saved.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
    }
    // From here until restore the Host field is the one composed for the call. The standing
    // Content-Type goes too, because the call's own type travels with the exchange.
    http.m_autoHost = false;
    http.setStandingField("Host", host);
    http.removeStandingField("Content-Type");
    http.m_hasContentType = false;
  }

 private:
  void restore() {
    if (!m_http) return;
    m_http->m_autoHost = m_autoHost;
    m_http->m_hasContentType = m_hasContentType;
    for (size_t i = 0; i < m_saved.size(); ++i) {
      if (m_saved[i])
        m_http->setStandingField(kNames[i], *m_saved[i]);
      else
        m_http->removeStandingField(kNames[i]);
    }
    // Cleared so that a second restore does nothing.
    m_http = nullptr;
  }
  // A field that signing adds or changes must be listed here, or it would stay in the standing
  // fields and go out with later requests of the object.
  static constexpr const char* kNames[] = {
      "Host",        "Content-Type", "Authorization",       "Date",
      "Content-MD5", "x-amz-date",   "x-amz-content-sha256"};
  ClsHttp* m_http = nullptr;
  bool m_autoHost = true;
  bool m_hasContentType = false;
  std::vector<std::optional<std::string>> m_saved;
};

namespace {

std::string lowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// CR, LF and NUL would break the header or request line the text ends up in. With alsoSpaceHash, a
// space (which ends the request target) and '#' (which begins a fragment) are caught as well, for
// text that becomes part of the URL.
bool hasControl(const std::string& s, bool alsoSpaceHash) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
    if (alsoSpaceHash && (c == ' ' || c == '#')) return true;
  }
  return false;
}

// The form without line breaks is needed because the result is used as a header value.
std::string b64(const DataBuffer& d) {
  StringBuffer s;
  encodeBase64NoCrLf(d.getData(), d.getSize(), s);
  return s.getString();
}

// The signature in an Authorization value as "****", for logs.
std::string maskedAuthorization(const std::string& v) {
  // The V4 form is tried first: "...Signature=ab12" becomes "...Signature=****", where 10 is the
  // length of "Signature=". Otherwise the text is cut after the first colon, so "AWS KEY:c2ln"
  // becomes "AWS KEY:****". A value with neither is masked whole.
  size_t p = v.find("Signature=");
  if (p != std::string::npos) return v.substr(0, p + 10) + "****";
  p = v.find(':');
  return p == std::string::npos ? "****" : v.substr(0, p + 1) + "****";
}

}  // namespace

// ---------------------------------------------------------------- settings

void ClsHttp::get_AwsAccessKey(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_aws->m_accessKey.getString());
}
void ClsHttp::put_AwsAccessKey(XString& v) {
  CritSecExitor lock(this);
  m_aws->m_accessKey.setString(v.getUtf8());
}
void ClsHttp::get_AwsSecretKey(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_aws->m_secretKey.getString());
}
void ClsHttp::put_AwsSecretKey(XString& v) {
  CritSecExitor lock(this);
  m_aws->m_secretKey.secureClear();
  m_aws->m_secretKey.setString(v.getUtf8());
}
void ClsHttp::get_AwsRegion(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_aws->m_region.getString());
}
void ClsHttp::put_AwsRegion(XString& v) {
  CritSecExitor lock(this);
  m_aws->m_region.setString(v.getUtf8());
}
int ClsHttp::get_AwsSignatureVersion() {
  CritSecExitor lock(this);
  return m_aws->m_signatureVersion;
}
void ClsHttp::put_AwsSignatureVersion(int v) {
  CritSecExitor lock(this);
  // Only 2 and 4 are ever stored here: 0 and 3 become 2, while 5 becomes 4.
  m_aws->m_signatureVersion = v < 4 ? 2 : 4;
}
void ClsHttp::get_AwsEndpoint(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_awsEndpoint.c_str());
}
// Stored as given; s3Prepare checks it when a request is composed, so a bad endpoint shows up as a
// failed call and not here.
void ClsHttp::put_AwsEndpoint(XString& v) {
  CritSecExitor lock(this);
  m_awsEndpoint = v.getUtf8();
}
void ClsHttp::get_AwsSubResources(XString& out) {
  CritSecExitor lock(this);
  out.setFromUtf8(m_awsSubResources.c_str());
}
void ClsHttp::put_AwsSubResources(XString& v) {
  CritSecExitor lock(this);
  // s3Prepare puts its own "?" in front, so leading ones are dropped: "?acl" is kept as "acl".
  std::string s = v.getUtf8();
  while (!s.empty() && s[0] == '?') s.erase(0, 1);
  m_awsSubResources = s;
}
bool ClsHttp::get_S3Ssl() {
  CritSecExitor lock(this);
  return m_s3Ssl;
}
void ClsHttp::put_S3Ssl(bool b) {
  CritSecExitor lock(this);
  m_s3Ssl = b;
}

// ---------------------------------------------------------------- composing and signing

bool ClsHttp::s3Prepare(S3Call& c, LogBase& log) {
  c.v2 = m_aws->m_signatureVersion < 4;
  // Variables are replaced first, so that the lower-casing, the slash removal and the name check
  // below all see the final names.
  if (!substituteUrlVars(c.bucket, log) || !substituteUrlVars(c.object, log)) return false;
  c.bucket = lowerAscii(c.bucket);
  while (!c.object.empty() && c.object[0] == '/') c.object.erase(0, 1);
  // The bucket becomes a label of the host name, hence the check. A listing of all buckets has no
  // name to check.
  if (!c.listBuckets && !awsBucketNameOk(c.bucket, log)) return false;
  // The endpoint is pasted between the scheme and the path, so a character that would end the host
  // part or turn it into user information is refused. A port such as ":9000" passes.
  if (m_awsEndpoint.empty() || hasControl(m_awsEndpoint, true) ||
      m_awsEndpoint.find_first_of("/?@") != std::string::npos) {
    log.logError("AwsEndpoint is not a host name.");
    return false;
  }
  if (hasControl(c.listParams, true) || hasControl(m_awsSubResources, true)) {
    log.logError("A query with CR, LF, NUL, space or '#' is refused.");
    return false;
  }
  if (hasControl(c.contentType, false)) {
    log.logError("A content type with CR, LF or NUL is refused.");
    return false;
  }
  // The bucket goes into the host and not into the path: bucket "photos" is asked for at "photos."
  // followed by the endpoint.
  c.host = c.listBuckets ? m_awsEndpoint : c.bucket + "." + m_awsEndpoint;
  std::string encObj = awsEncodePath(c.object);
  // Because the bucket is in the host, the V4 path holds the object alone, and an operation on the
  // bucket itself has the path "/".
  c.v4uri = "/" + (c.bucketOp ? std::string() : encObj);
  // The V2 resource does name the bucket, since V2 signs this string and not the host. For bucket
  // "photos" and object "a.txt" it is "/photos/a.txt", and for a bucket operation "/photos/".
  std::string res = "/" + c.bucket + "/" + (c.bucketOp ? std::string() : encObj);
  if (c.listBuckets) res = "/";
  if (!m_awsSubResources.empty()) res += "?" + m_awsSubResources;
  // The search resumes at the same position after each erase, so longer runs shrink to one slash:
  // "/b/x///y" becomes "/b/x//y" and then "/b/x/y".
  for (size_t p = res.find("//"); p != std::string::npos; p = res.find("//", p)) res.erase(p, 1);
  c.v2res = res;
  // The parameters of a listing take precedence over AwsSubResources; the two are not joined.
  c.v4query = !c.listParams.empty() ? c.listParams : m_awsSubResources;
  if (c.listBuckets) c.v4query.clear();
  // The query goes out as given (checked above); servers sign what they
  // decode of it, as the signer does.
  const std::string& q = c.v4query;
  // The URL is built from the same host, path and query that are handed to the signer. Changing
  // one of them later means changing the URL too, as the redirect and the multiple delete do.
  c.url =
      std::string(m_s3Ssl ? "https://" : "http://") + c.host + c.v4uri + (q.empty() ? "" : "?" + q);
  log.logData("bucketName", c.bucket.c_str());
  if (!c.bucketOp) log.logData("objectName", c.object.c_str());
  return true;
}

// Signs the call into the standing fields; `guard` keeps what it changes.
static bool s3SignInto(ClsHttp& http, _vnAwsS3& aws, S3Call& c, _s3SaveRestore& guard,
                       std::vector<HttpField>& standing, LogBase& log);

// Signs and sends one composed call. The guard lives until the return, so the signed fields stand
// for the whole of httpRequest and are taken back afterwards, on failure too. It can be called
// again for the same S3Call, as after a redirect.
bool ClsHttp::s3Exchange(S3Call& c, HttpExchange& ex, SocketParams& sp, LogBase& log) {
  _s3SaveRestore guard;
  if (!s3SignInto(*this, *m_aws, c, guard, m_standing, log)) return false;
  ex.verb = c.verb;
  ex.url = c.url;
  HttpRequestBody body;
  // The test is on hasBody and not on the size, so that uploading an empty string still sends a
  // body.
  if (c.hasBody) {
    if (!c.filePath.empty()) {
      if (!body.addFile(c.filePath, 0, -1, log)) return false;
    } else {
      body.addBytes(c.body);
    }
    ex.reqBody = &body;
    ex.contentType = c.contentType;
  }
  bool ok = httpRequest(ex, sp, log);
  // The body is a local of this function while the exchange belongs to the caller, so the pointer
  // must not outlive the call.
  ex.reqBody = nullptr;
  return ok;
}

// Computes the Authorization value for V2 or V4 and places it in the standing fields. V2 signs a
// filtered copy before the guard changes anything; V4 signs the standing fields themselves, so
// they must be complete, Host included, before its signer is called.
static bool s3SignInto(ClsHttp& http, _vnAwsS3& aws, S3Call& c, _s3SaveRestore& guard,
                       std::vector<HttpField>& standing, LogBase& log) {
  std::string date = awsRfc822Date(awsNow());
  std::string md5, auth;
  // Null for a call without a body and for a file; in the file case the signer works from
  // precomputed.
  const void* body = c.hasBody && c.filePath.empty() ? c.body.data() : nullptr;
  uint64_t len = body ? c.body.size() : 0;
  if (c.v2) {
    // A V2 call never takes an x-amz-date of an earlier V4 call as its date.
    std::vector<HttpField> fields;
    // The copy leaves the standing fields alone, which matters because the guard has not saved
    // them yet.
    for (const HttpField& f : standing)
      if (lowerAscii(f.name) != "x-amz-date" && lowerAscii(f.name) != "x-amz-content-sha256")
        fields.push_back(f);
    aws.awsAuthHeaderV2(c.verb.c_str(), fields, c.v2res.c_str(), body, len,
                        c.precomputed.empty() ? nullptr : c.precomputed.c_str(),
                        c.hasBody && !c.contentType.empty() ? c.contentType.c_str() : nullptr,
                        date.c_str(), md5, auth, log);
  }
  // Must come before the first set or drop below, or the changed values would be saved as if they
  // were the object's own.
  guard.save(http, c.host);
  // Names are compared without regard to case, as HTTP does, so a standing "authorization" is
  // replaced and not doubled.
  auto set = [&](const char* n, const std::string& v) {
    for (HttpField& f : standing)
      if (lowerAscii(f.name) == lowerAscii(n)) {
        f.value = v;
        return;
      }
    standing.push_back({n, v});
  };
  // Removes every match. The index stands still after an erase because the next field has moved
  // into that place.
  auto drop = [&](const char* n) {
    for (size_t i = 0; i < standing.size();)
      if (lowerAscii(standing[i].name) == lowerAscii(n))
        standing.erase(standing.begin() + static_cast<long>(i));
      else
        ++i;
  };
  // Dates and hashes left in the standing fields would contradict the ones made for this call. The
  // guard has already saved them, so the object gets them back.
  drop("x-amz-date");
  drop("x-amz-content-sha256");
  // Without a body there is nothing for a standing MD5 to describe.
  if (!c.hasBody) drop("Content-MD5");
  if (c.v2) {
    if (!md5.empty()) set("Content-MD5", md5);
  } else {
    // S3 expects a digest with its multiple-object delete, which is sent as a POST. The field is
    // set before V4 signing so that it is among the fields given to the signer.
    if (c.verb == "POST" && body) {
      DataBuffer d;
      hashBytesToDb(body, static_cast<uint32_t>(len), kHashMd5, d);
      set("Content-MD5", b64(d));
    }
    // A copy, so that c.precomputed stays as it was for the second signing that follows a
    // redirect.
    std::string payload = c.precomputed;
    if (!aws.awsAuthHeaderV4(c.verb.c_str(), c.v4uri, c.v4query, standing, body, len, payload, auth,
                             log))
      return false;
  }
  // The full value goes into the request only; the log gets the masked one.
  log.logData("Authorization", maskedAuthorization(auth).c_str());
  set("Authorization", auth);
  set("Date", date);
  return true;
}

// ---------------------------------------------------------------- body-less operations

bool ClsHttp::s3TextOp(const char* method, S3Call& c, XString& out, int wantStatus) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  out.clear();
  bool ok = s3Prepare(c, m_log);
  if (ok) {
    ProgressMonitorPtr pmp(nullptr, static_cast<uint32_t>(m_heartbeatMs),
                           static_cast<uint32_t>(m_percentDoneScale), 0);
    SocketParams sp(pmp.getPm());
    HttpExchange ex;
    ok = s3Exchange(c, ex, sp, m_log) && ex.completed;
    // The text is handed over even when the status will fail the call, so the caller can read the
    // XML error of, say, a 403.
    if (ex.completed) {
      bodyToText(ex.body, m_lastHeader, out);
      // A text above 65536 bytes is kept as the last response body only if m_keepResponseBody asks
      // for it; otherwise the previous value stays.
      if (m_keepResponseBody || out.getSizeUtf8() <= 65536) m_lastResponseBody = out.getUtf8();
    }
    if (ok && wantStatus == 204) {
      m_log.logData("responseHeader", m_lastHeader.m_text.c_str());
      m_log.logData("responseBody", out.getUtf8());
    }
    // With wantStatus 204 an answer of 200 fails, while with 0 an answer of 200 or 301 passes and
    // 404 fails.
    if (ok && (wantStatus ? m_lastStatus != wantStatus : m_lastStatus >= 400)) {
      m_log.logDataInt("responseStatus", m_lastStatus);
      m_log.logError("Returning failed status because of HTTP response code.");
      ok = false;
    }
    if (ok && c.listBuckets) m_log.logData("responseBody", out.getUtf8());
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::S3_ListBuckets(XString& out) {
  S3Call c;
  c.listBuckets = true;
  c.bucketOp = true;
  return s3TextOp("S3_ListBuckets", c, out, 0);
}

bool ClsHttp::S3_ListBucketObjects(XString& bucket, XString& out) {
  S3Call c;
  c.bucketOp = true;
  std::string b = bucket.getUtf8();
  // The bucket argument may carry listing parameters: "photos?prefix=a&max-keys=5" gives bucket
  // "photos" and the query "prefix=a&max-keys=5". The split comes before s3Prepare, whose name
  // check would otherwise see the query.
  size_t q = b.find('?');
  if (q != std::string::npos) {
    c.listParams = b.substr(q + 1);
    b.erase(q);
  }
  c.bucket = b;
  return s3TextOp("S3_ListBucketObjects", c, out, 200);
}

bool ClsHttp::S3_CreateBucket(XString& bucket) {
  S3Call c;
  c.verb = "PUT";
  c.bucketOp = true;
  c.bucket = bucket.getUtf8();
  XString out;
  return s3TextOp("S3_CreateBucket", c, out, 0);
}

bool ClsHttp::S3_DeleteBucket(XString& bucket) {
  S3Call c;
  c.verb = "DELETE";
  c.bucketOp = true;
  c.bucket = bucket.getUtf8();
  XString out;
  return s3TextOp("S3_DeleteBucket", c, out, 204);
}

bool ClsHttp::S3_DeleteObject(XString& bucket, XString& object) {
  S3Call c;
  c.verb = "DELETE";
  c.bucket = bucket.getUtf8();
  c.object = object.getUtf8();
  XString out;
  // S3 also answers 204 for a key that does not exist, so success does not show that there was an
  // object.
  return s3TextOp("S3_DeleteObject", c, out, 204);
}

// ---------------------------------------------------------------- downloads

// The status of the object's GET or HEAD (0 when none came), its body into
// memory or a file.
int ClsHttp::s3_downloadObject(S3Call& c, DataBuffer* mem, const std::string* filePath,
                               LogBase& log) {
  if (!s3Prepare(c, log)) return 0;
  ProgressMonitorPtr pmp(nullptr, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  HttpExchange ex;
  std::unique_ptr<HttpFileSink> sink;
  HttpRefusingSink refuse;
  // The state of the target is taken before the request is sent, and the sink created later is
  // given it.
  const TargetStart start = filePath ? OutputFile::lookAtStart(filePath->c_str()) : TargetStart();
  if (filePath) {
    ex.chooseSink = [&](const HttpResponseHeader& h, LogBase& l) -> HttpBodySink* {
      // Any other status leaves the body in memory, where the error handling below reads it, and
      // no file sink is created, so an error page is not written to the path.
      if (h.m_status != 200) return nullptr;
      sink = std::make_unique<HttpFileSink>(*filePath, false, false, &start);
      if (sink->open(l, OpenWait(m_readTimeoutMs, &sp))) return sink.get();
      // Dropping the sink keeps the commit below from running on a file that did not open.
      sink.reset();
      return &refuse;
    };
  }
  bool ok = s3Exchange(c, ex, sp, log) && ex.completed;
  // Commit is called after a failed exchange as well, and is told the outcome. A failed commit
  // fails the download even though the server said 200.
  if (sink && !sink->commit(ok, log)) ok = false;
  if (!ex.completed) return 0;
  int status = m_lastStatus;
  if (status > 299) {
    log.logDataInt64("responseBodySize", static_cast<int64_t>(ex.body.size()));
    if (!ex.body.empty() && (log.verbose() || ex.body.size() <= 8192))
      log.logData("errResponseBody", ex.body.c_str());
    // A body above 65536 bytes is replaced by an empty string, so the last response body never
    // shows an older answer here.
    m_lastResponseBody = ex.body.size() <= 65536 ? ex.body : std::string();
  } else if (mem) {
    mem->append(ex.body.data(), static_cast<uint32_t>(ex.body.size()));
  }
  // A 200 whose transfer or commit failed must not look like success to callers that compare with
  // 200.
  if (!ok && status == 200) return 0;
  return status;
}

bool ClsHttp::s3_downloadToBuffer(const char* method, XString& bucket, XString& object,
                                  DataBuffer& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  out.clear();
  S3Call c;
  c.bucket = bucket.getUtf8();
  c.object = object.getUtf8();
  bool ok = s3_downloadObject(c, &out, nullptr, m_log) == 200;
  // The shared download appends the body for every status up to 299, so what a 206, for example,
  // left behind is removed here.
  if (!ok) out.clear();
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::S3_DownloadBytes(XString& bucket, XString& object, DataBuffer& out) {
  return s3_downloadToBuffer("S3_DownloadBytes", bucket, object, out);
}

bool ClsHttp::S3_DownloadBd(XString& bucket, XString& object, ClsBase* bdBase) {
  ClsBinData* bd = static_cast<ClsBinData*>(bdBase);
  // The bytes go through a local buffer, and this object's lock is released before the BinData is
  // touched. On failure the BinData keeps its content.
  DataBuffer b;
  bool ok = s3_downloadToBuffer("S3_DownloadBd", bucket, object, b);
  if (ok) giveBytesTo(bd, b, false);
  return ok;
}

bool ClsHttp::S3_DownloadString(XString& bucket, XString& object, XString& charset, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "S3_DownloadString");
  out.clear();
  m_log.logDataX("charset", charset);
  S3Call c;
  c.bucket = bucket.getUtf8();
  c.object = object.getUtf8();
  DataBuffer b;
  bool ok = s3_downloadObject(c, &b, nullptr, m_log) == 200;
  if (ok) {
    m_log.logDataInt64("numContentBytes", b.getSize());
    // An empty charset name means utf-8. A failed conversion fails the whole call although the
    // download worked.
    ok = bytesToStringByCharsetName(charset.isEmpty() ? "utf-8" : charset.getUtf8(), b, out, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::S3_DownloadFile(XString& bucket, XString& object, XString& path) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "S3_DownloadFile");
  m_log.logDataX("localFilePath", path);
  S3Call c;
  c.bucket = bucket.getUtf8();
  c.object = object.getUtf8();
  std::string p = path.getUtf8();
  bool ok = s3_downloadObject(c, nullptr, &p, m_log) == 200;
  logSuccessFailure(ok);
  return ok;
}

int ClsHttp::S3_FileExists(XString& bucket, XString& object) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "S3_FileExists");
  S3Call c;
  c.verb = "HEAD";
  c.bucket = bucket.getUtf8();
  c.object = object.getUtf8();
  int status = s3_downloadObject(c, nullptr, nullptr, m_log);
  // Three results: -1 when no answer came, 1 for a status from 200 to 399, and 0 for the rest. A
  // 404 gives 0, but so does a 403, so 0 does not prove that the object is absent.
  int r = status == 0 ? -1 : (status >= 200 && status <= 399 ? 1 : 0);
  m_log.logDataInt("fileExists", r);
  logSuccessFailure(r >= 0);
  return r;
}

// ---------------------------------------------------------------- uploads

bool ClsHttp::s3__uploadData(S3Call& c, LogBase& log) {
  LogContextExitor ctx(log, "s3__uploadData");
  c.verb = "PUT";
  c.hasBody = true;
  if (!s3Prepare(c, log)) return false;
  bool follow = m_followRedirects;
  // The engine must not follow redirects itself, since the signature was made for the first host.
  // The setting is switched off only after s3Prepare, whose early return would skip putting it
  // back.
  m_followRedirects = false;
  ProgressMonitorPtr pmp(nullptr, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  HttpExchange ex;
  bool ok = s3Exchange(c, ex, sp, log) && ex.completed;
  const std::string* loc = m_lastHeader.field("Location");
  // One hop at most: a second 307 falls through to the status check and fails, as does a 307
  // without a Location.
  if (ok && m_lastStatus == 307 && loc && !loc->empty()) {
    // Sent once more to the Location, signed again for its host and path.
    UrlObject u;
    // Copied because loc points into m_lastHeader, which belongs to the answer just received and
    // not to the one about to be requested.
    std::string target = *loc;
    log.logData("redirectUrl", target.c_str());
    if (!u.loadUrl(target.c_str(), log)) {
      ok = false;
    } else if (m_s3Ssl && !u.m_ssl) {
      log.logError("A redirect from https to http is not followed.");
      ok = false;
    } else {
      c.host = u.m_host.getString();
      // The port is named only when it is not the scheme's default: https on 443 gives the bare
      // host, on 9000 the host with ":9000". The v2res field is left alone, as V2 does not sign
      // the host.
      if (u.m_port != (u.m_ssl ? 443 : 80)) c.host += ":" + std::to_string(u.m_port);
      c.v4uri = u.m_path.getString();
      c.v4query = u.m_query.getString();
      c.url = u.m_urlText.getString();
      HttpExchange ex2;
      ok = s3Exchange(c, ex2, sp, log) && ex2.completed;
      // What is logged and kept below is then the answer to the second request.
      ex.body = std::move(ex2.body);
    }
  }
  m_followRedirects = follow;
  if (ex.completed || ok) {
    m_lastResponseBody = ex.body.size() <= 65536 ? ex.body : std::string();
    log.logData("responseBody", ex.body.c_str());
  }
  if (ok && m_lastStatus != 200) {
    log.logDataInt("responseStatus", m_lastStatus);
    ok = false;
  }
  return ok;
}

bool ClsHttp::S3_UploadString(XString& text, XString& charset, XString& contentType,
                              XString& bucket, XString& object) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "S3_UploadString");
  m_log.logDataX("charset", charset);
  m_log.logDataX("contentType", contentType);
  S3Call c;
  std::string cs = charset.isEmpty() ? "utf-8" : charset.getUtf8();
  DataBuffer db;
  bool ok = true;
  // The text is taken as UTF-8 directly for these two spellings, in any case; other charsets are
  // converted first, and a failure there sends nothing.
  if (lowerAscii(cs) == "utf-8" || lowerAscii(cs) == "utf8") {
    c.body = text.getUtf8();
  } else if (!text.getConvertedByName(cs.c_str(), false, db)) {
    m_log.logError("Failed to convert the text to the charset.");
    ok = false;
  } else {
    c.body.assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
  }
  if (ok) {
    m_log.logDataInt64("numBytesToUpload", static_cast<int64_t>(c.body.size()));
    c.contentType = contentType.getUtf8();
    c.bucket = bucket.getUtf8();
    c.object = object.getUtf8();
    ok = s3__uploadData(c, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::s3UploadMemory(const char* method, const DataBuffer& bytes, XString& contentType,
                             XString& bucket, XString& object) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, method);
  m_log.logDataX("contentType", contentType);
  m_log.logDataInt64("numBytes", bytes.getSize());
  S3Call c;
  c.body.assign(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  c.contentType = contentType.getUtf8();
  c.bucket = bucket.getUtf8();
  c.object = object.getUtf8();
  bool ok = s3__uploadData(c, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::S3_UploadBytes(DataBuffer& bytes, XString& contentType, XString& bucket,
                             XString& object) {
  return s3UploadMemory("S3_UploadBytes", bytes, contentType, bucket, object);
}

bool ClsHttp::S3_UploadBd(ClsBase* bdBase, XString& contentType, XString& bucket, XString& object) {
  // The bytes are copied under the BinData's lock alone before the upload.
  DataBuffer bytes;
  copyBytesOf(static_cast<ClsBinData*>(bdBase), bytes);
  return s3UploadMemory("S3_UploadBd", bytes, contentType, bucket, object);
}

// Hashes the file first, because the signature in the header needs the digest before the first
// body byte is sent. s3Exchange then opens the path again to send it, so the file must not change
// in between.
bool ClsHttp::s3_UploadFileInner(XString& pathX, XString& contentType, XString& bucket,
                                 XString& object, LogBase& log) {
  std::string path = pathX.getUtf8();
  HttpRequestBody file;
  if (!file.addFile(path, 0, -1, log)) return false;
  bool v2 = m_aws->m_signatureVersion < 4;
  uint64_t started = static_cast<uint64_t>(std::time(nullptr));
  HashState h;
  h.init(v2 ? kHashMd5 : kHashSha256);
  {
    LogContextExitor ctx(log, "hashFile");
    std::string piece;
    file.rewind();
    while (true) {
      // Read in pieces of 1 MiB, so memory use does not grow with the file. An empty piece marks
      // the end; a read error ends the upload before anything is sent.
      if (!file.next(piece, 1 << 20, log)) return false;
      if (piece.empty()) break;
      h.update(piece.data(), piece.size());
    }
  }
  // Sized for SHA-256; MD5 fills only the first 16 bytes, and only those are appended below.
  uint8_t d[32];
  h.final(d);
  DataBuffer digest;
  digest.append(d, v2 ? 16 : 32);
  // Hashing for 9 seconds closes the pool and for 8 does not. The subtraction is unsigned, so a
  // clock set back meanwhile gives a huge number and closes it too.
  if (static_cast<uint64_t>(std::time(nullptr)) - started > 8) {
    // A pooled connection may have gone stale while the file was hashed.
    m_pool.closeAll(log);
  }
  S3Call c;
  c.filePath = path;
  // V2 gets 24 characters of base64 and V4 gets 64 hex digits. The choice uses the same version
  // test as s3Prepare, under the same lock, so the two agree.
  c.precomputed = v2 ? b64(digest) : awsHexLower(digest.getData(), digest.getSize());
  log.logData(v2 ? "fileMd5" : "fileSha256", c.precomputed.c_str());
  c.contentType = contentType.getUtf8();
  c.bucket = bucket.getUtf8();
  c.object = object.getUtf8();
  return s3__uploadData(c, log);
}

bool ClsHttp::S3_UploadFile(XString& path, XString& contentType, XString& bucket, XString& object) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "S3_UploadFile");
  m_log.logDataX("localFilePath", path);
  m_log.logDataX("contentType", contentType);
  bool ok = s3_UploadFileInner(path, contentType, bucket, object, m_log);
  logSuccessFailure(ok);
  return ok;
}

// ---------------------------------------------------------------- delete many

std::string ClsHttp::buildS3DeleteXml(ClsBase* namesBase) {
  ClsStringArray* names = static_cast<ClsStringArray*>(namesBase);
  // The names' lock alone (the caller takes its own after): one consistent list.
  CritSecExitor lock(names);
  StringBuffer x;
  // In quiet mode S3 reports only the keys it could not delete.
  x.append("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Delete>\r\n    <Quiet>true</Quiet>\r\n");
  int n = names ? names->get_Count() : 0;
  for (int i = 0; i < n; ++i) {
    XString e;
    names->GetString(i, e);
    std::string entry = e.getUtf8(), key = entry, version;
    size_t semi = entry.find(';');
    // An entry may name a version: a.txt; VersionId="v1" splits at the first semicolon into the
    // key a.txt and the version v1, after blanks and one pair of quotes are removed. A semicolon
    // without "VersionId=" anywhere belongs to the key, and the entry is kept whole.
    if (semi != std::string::npos && entry.find("VersionId=") != std::string::npos) {
      key = entry.substr(0, semi);
      std::string rest = entry.substr(semi + 1);
      size_t eq = rest.find('=');
      version = eq == std::string::npos ? "" : rest.substr(eq + 1);
      size_t b = version.find_first_not_of(" \t"), en = version.find_last_not_of(" \t");
      version = b == std::string::npos ? "" : version.substr(b, en - b + 1);
      if (version.size() >= 2 && version.front() == '"' && version.back() == '"')
        version = version.substr(1, version.size() - 2);
    }
    x.append("    <Object>\r\n        <Key>");
    // Keys may hold characters such as & and <, which would break the XML if not escaped.
    appendXmlEscaped(x, key.c_str(), static_cast<uint32_t>(key.size()));
    x.append("</Key>\r\n");
    // An entry with an empty version, such as "a.txt;VersionId=", is sent as a plain key.
    if (!version.empty()) {
      x.append("        <VersionId>");
      appendXmlEscaped(x, version.c_str(), static_cast<uint32_t>(version.size()));
      x.append("</VersionId>\r\n");
    }
    x.append("    </Object>\r\n");
  }
  x.append("</Delete>\r\n");
  return x.getString();
}

ClsHttpResponse* ClsHttp::S3_DeleteMultipleObjects(XString& bucket, ClsBase* names) {
  // Built before this object's lock is taken, so the locks of the list and of this object are
  // never held together here.
  const std::string xmlBody = buildS3DeleteXml(names);
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "S3_DeleteMultipleObjects");
  S3Call c;
  c.verb = "POST";
  c.bucketOp = true;
  c.bucket = bucket.getUtf8();
  c.hasBody = true;
  c.contentType = "application/xml";
  ClsHttpResponse* resp = nullptr;
  std::string saved = m_awsSubResources;
  // Stands in for the caller's AwsSubResources while s3Prepare composes the call, and is put back
  // at once, whether or not that worked.
  m_awsSubResources = "delete";
  bool ok = s3Prepare(c, m_log);
  m_awsSubResources = saved;
  if (ok) {
    c.v2res = "/" + c.bucket + "/?delete";
    // V4 signs a parameter without a value as its name followed by "=", while the V2 resource and
    // the URL keep the bare "delete".
    c.v4query = "delete=";
    c.url = std::string(m_s3Ssl ? "https://" : "http://") + c.host + "/?delete";
    // The body must be in place before signing, since the signer and the MD5 field are computed
    // from it.
    c.body = xmlBody;
    m_log.logData("xmlBody", xmlBody.c_str());
    // The guard ends with this block, after the exchange, so the standing fields are already back
    // when the result is logged.
    _s3SaveRestore guard;
    ok = s3SignInto(*this, *m_aws, c, guard, m_standing, m_log);
    if (ok) {
      HttpRequestBody body;
      body.addBytes(c.body);
      HttpExchange ex;
      ex.verb = "POST";
      ex.url = c.url;
      ex.reqBody = &body;
      ex.contentType = "application/xml";
      bool sent = false;
      resp = exchangeToResponse(ex, nullptr, false, sent);
      m_log.logData("responseHeader", m_lastHeader.m_text.c_str());
      // Success here means that a response came. Its HTTP status is not looked at, so the caller
      // has to check the response object, including the per-key errors in its body.
      ok = resp != nullptr;
    }
  }
  logSuccessFailure(ok);
  return resp;
}

// ---------------------------------------------------------------- presigned URLs

bool ClsHttp::S3_GenerateUrl(XString& bucket, XString& path, ClsBase* expire, XString& out) {
  // The expiry is read under its own lock alone, before this object's.
  const int64_t t = expire ? static_cast<ClsDateTime*>(expire)->GetAsUnixTime64(false) : 0;
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "S3_GenerateUrl");
  out.clear();
  bool ok = false;
  if (!expire) {
    m_log.logError("No expiry date-time.");
  } else {
    std::string url;
    // Nothing is sent: the URL is computed locally from the settings and the expiry in Unix
    // seconds.
    ok = m_aws->presignV2(m_awsEndpoint, bucket.getUtf8(), path.getUtf8(), t, url, m_log);
    if (ok) out.setFromUtf8(url.c_str());
  }
  logSuccessFailure(ok);
  return ok;
}

// Shared by the two public V4 members, which take the lock and differ only in the verb. An empty
// service name means "s3". The output is cleared first and so stays empty on failure.
bool ClsHttp::s3_GenerateUrlV4(const std::string& verb, bool https, XString& bucket, XString& path,
                               int seconds, XString& service, XString& out, LogBase& log) {
  out.clear();
  std::string url;
  std::string svc = service.isEmpty() ? "s3" : service.getUtf8();
  bool ok = m_aws->presignV4(verb, https, m_awsEndpoint, bucket.getUtf8(), path.getUtf8(), seconds,
                             svc, url, log);
  if (ok) out.setFromUtf8(url.c_str());
  return ok;
}

bool ClsHttp::S3_GenerateUrlV4(bool https, XString& bucket, XString& path, int seconds,
                               XString& service, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "S3_GenerateUrlV4");
  bool ok = s3_GenerateUrlV4("GET", https, bucket, path, seconds, service, out, m_log);
  logSuccessFailure(ok);
  return ok;
}

bool ClsHttp::S3_GenPresignedUrl(XString& verb, bool https, XString& bucket, XString& path,
                                 int seconds, XString& service, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "S3_GenPresignedUrl");
  // The verb is part of what V4 signs, so a URL made for PUT does not work for GET.
  bool ok = s3_GenerateUrlV4(verb.getUtf8(), https, bucket, path, seconds, service, out, m_log);
  logSuccessFailure(ok);
  return ok;
}

}  // namespace varnok
