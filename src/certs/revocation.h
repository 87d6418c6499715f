// The revocation check of one certificate, with our own parts: an OCSP
// request to the responder its authority-information-access extension names
// and, failing that, the CRL of its distribution points, both over plain
// http. The HTTP client lives above this layer and registers the fetcher at
// module start (wireSeams).
#pragma once

#include <cstdint>
#include <string>

namespace varnok {

class DataBuffer;
class LogBase;
class VarnokX509;

// Fetches a URL: a POST of `body` as `contentType`, or a GET when
// `contentType` is null. True with the body of a 200 answer in `reply`.
// It sends no credentials and follows no redirect; each call ends within
// about `timeoutMs` for connecting and as much for reading.
using RevocationFetcher = bool (*)(const std::string& url, const char* contentType,
                                   const DataBuffer* body, int timeoutMs, DataBuffer& reply,
                                   LogBase& log);
void setRevocationFetcher(RevocationFetcher fetcher);

// The time each revocation source may take to connect, and again to answer.
constexpr int kRevocationSourceTimeoutMs = 5000;

// 1 revoked, 0 not revoked, -1 when neither source answers (no issuer, no
// usable URL, no answer, an answer that does not prove the status, a stale
// or badly signed CRL), with the reason logged.
int checkCertRevocation(const VarnokX509& cert, const VarnokX509* issuer, int64_t now,
                        LogBase& log);

}  // namespace varnok
