// AWS request signing: Signature Version 2 (HMAC-SHA1 over a string to sign)
// and Version 4 ("AWS4-HMAC-SHA256" with a derived signing key), for the
// Authorization header and for presigned URLs. Http's S3 members keep one
// signer; Rest builds one per signed request from an AuthAws object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/string_buffer.h"
#include "http/http_response.h"

namespace varnok {

class LogBase;

// The one encoder of S3 paths (start line, V4 canonical URI, V2 resource and
// presigned paths): letters, digits, "-._~/" kept, an existing %XX escape
// kept (hex upper-cased), a lone "%" as %25, every other byte %XX.
std::string awsEncodePath(const std::string& raw);
// One query name or value: letters, digits, "-._~" kept, an existing %XX
// kept (hex upper-cased), a lone "%" as %25, everything else %XX.
std::string awsUriEncode(const std::string& raw);
// URL-decodes a query value ("+" a space, %XX the byte).
std::string awsUrlDecode(const std::string& raw);
// Lower-case hex of n bytes.
std::string awsHexLower(const void* p, size_t n);
// The canonical URI of services other than s3: the sent path with its dot
// segments and empty segments removed, then encoded again (every "%" too).
std::string awsCanonicalUriNonS3(const std::string& sentPath);
// The parts of a raw query, split at "&" outside double quotes and not after
// a backslash (empty parts kept).
std::vector<std::string> awsSplitQuery(const std::string& query);
// The amz date (yyyymmddThhmmssZ) of a Unix time, and the current UTC time,
// which tests may set.
std::string awsAmzDate(int64_t unixTime);
int64_t awsNow();
// The RFC 822 date in GMT ("Tue, 29 Dec 2026 18:52:12 GMT") of a Unix time.
std::string awsRfc822Date(int64_t unixTime);
void awsSetTestClock(int64_t unixTime);  // 0: the system clock again
// A bucket name an S3 request may put into a host name: lower-cased, 1 to
// 255 of "a-z 0-9 . _ -", no empty label. False with a logged reason.
bool awsBucketNameOk(const std::string& lowered, LogBase& log);

class _vnAwsS3 {
 public:
  _vnAwsS3();
  virtual ~_vnAwsS3();

  int m_signatureVersion = 4;
  StringBuffer m_accessKey;
  StringBuffer m_secretKey;  // secure: wiped when released
  StringBuffer m_region;
  StringBuffer m_service;

  // V2: the Authorization value; md5Out gets the Content-MD5 that was signed.
  bool awsAuthHeaderV2(const char* verb, const std::vector<HttpField>& header, const char* resource,
                       const void* body, uint64_t bodyLength, const char* contentMd5,
                       const char* contentType, const char* date, std::string& md5Out,
                       std::string& authOut, LogBase& log);
  // V4: sets x-amz-date and x-amz-content-sha256 in the header list; an
  // empty payloadHash receives the body's. canonicalUri is used as given
  // (already encoded by the caller).
  bool awsAuthHeaderV4(const char* verb, const std::string& canonicalUri,
                       const std::string& canonicalQuery, std::vector<HttpField>& header,
                       const void* body, uint64_t bodyLength, std::string& payloadHash,
                       std::string& authOut, LogBase& log);
  // The canonical query of the Rest type (values URL-decoded first).
  bool buildAwsCanonicalQueryParams(const std::string& queryParams, std::string& out, LogBase& log);
  // The canonical query of V4 (names and values taken as they stand).
  static std::string canonicalQueryV4(const std::string& query);

  // Presigned URLs; "" and a logged reason when they cannot be made.
  bool presignV2(const std::string& endpoint, const std::string& bucket, const std::string& path,
                 int64_t expireUnix, std::string& url, LogBase& log);
  bool presignV4(const std::string& verb, bool https, const std::string& endpoint,
                 const std::string& bucket, const std::string& path, int secondsValid,
                 const std::string& service, std::string& url, LogBase& log);

  // kSigning of a date stamp, region and service (wiped by the caller).
  void signingKey(const std::string& dateStamp, const std::string& region,
                  const std::string& service, uint8_t out[32]);
  static std::string canonicalizeAmzHeadersV2(const std::vector<HttpField>& header);
  static bool constructAmzHeadersV4(const std::vector<HttpField>& header, std::string& canon,
                                    std::string& signedHeaders, LogBase& log);
  std::string signStringV2(const std::string& toSign);
  // The lower-case hex HMAC-SHA256 under kSigning of the scope.
  std::string signV4(const std::string& dateStamp, const std::string& region,
                     const std::string& service, const std::string& toSign);
};

}  // namespace varnok
