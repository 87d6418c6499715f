/*
 * Finds out whether a certificate is revoked by asking OCSP first and CRLs second. Both helpers
 * answer 1, 0 or -1, and only -1 lets the check move on to the next source. Network access goes
 * through one process-wide function pointer, which has to be registered before the first check;
 * until then each check ends in -1.
 */
#include "certs/revocation.h"

#include <strings.h>

#include <atomic>
#include <vector>

#include "certs/crl.h"
#include "certs/ocsp.h"
#include "certs/varnok_x509.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"

namespace varnok {

namespace {

// Atomic because registration and checks may run on different threads.
std::atomic<RevocationFetcher> g_fetcher{nullptr};

// Only plain http URLs without user information are fetched: a revocation
// source is named by the certificate, so nothing of ours goes with it.
bool usableUrl(const std::string& url, LogBase& log) {
  if (url.size() <= 7 || strncasecmp(url.c_str(), "http://", 7) != 0) {
    log.logError("A revocation source whose URL is not http is not followed.");
    log.logData("url", url.c_str());
    return false;
  }
  size_t authEnd = url.find_first_of("/?#", 7);
  if (url.find('@', 7) < authEnd) {
    log.logError("A revocation source whose URL carries user information is not followed.");
    return false;
  }
  log.logData("url", url.c_str());
  return true;
}

int askOcsp(RevocationFetcher fetch, const VarnokX509& cert, const VarnokX509& issuer, int64_t now,
            LogBase& log) {
  LogContextExitor ctx(log, "ocspRevocationCheck");
  StringBuffer url;
  if (!cert.getOcspUrl(url, log) || url.getSize() == 0) {
    log.logInfo("The certificate names no OCSP responder.");
    return -1;
  }
  if (!usableUrl(url.getString(), log)) return -1;
  DataBuffer nonce, request, reply;
  // The nonce is kept for ocspCertStatus, which gets it along with the reply so that the two can
  // be matched.
  if (!ocspRequestForCert(cert, issuer, nonce, request, log)) return -1;
  if (!fetch(url.getString(), "application/ocsp-request", &request, kRevocationSourceTimeoutMs,
             reply, log)) {
    log.logError("The OCSP responder did not answer.");
    return -1;
  }
  int status = ocspCertStatus(reply.getData(), reply.getSize(), cert, issuer, &nonce, now, log);
  log.logDataInt("ocspCertStatus", status);
  // Only these two values are definite. Any other status becomes -1 and is not taken as good.
  if (status == kOcspGood) return 0;
  if (status == kOcspRevoked) return 1;
  log.logInfo("The OCSP reply does not give the certificate's status.");
  return -1;
}

int askCrl(RevocationFetcher fetch, const VarnokX509& cert, const VarnokX509& issuer, int64_t now,
           LogBase& log) {
  LogContextExitor ctx(log, "crlRevocationCheck");
  std::vector<std::string> urls, others;
  crlDistributionUrls(cert, urls, &others);
  // Called for its log lines only; these URLs are not fetched.
  for (const std::string& u : others) usableUrl(u, log);
  if (urls.empty()) {
    log.logInfo("The certificate names no http CRL distribution point.");
    return -1;
  }
  uint32_t serialLen = 0;
  const uint8_t* serial = cert.serialBytes(serialLen);
  for (const std::string& url : urls) {
    // A failure with one URL moves on to the next instead of ending the check.
    if (!usableUrl(url, log)) continue;
    DataBuffer body;
    if (!fetch(url, nullptr, nullptr, kRevocationSourceTimeoutMs, body, log)) {
      log.logError("The CRL could not be fetched.");
      continue;
    }
    CertRevocationList crl;
    // The issuer's signature is checked before the dates or the list are used.
    if (!crl.load(body.getData(), body.getSize(), log) || !crl.signedBy(issuer, log)) continue;
    if (crl.thisUpdate() > now) {
      log.logError("The CRL's thisUpdate is in the future.");
      continue;
    }
    // A nextUpdate of 0 sets no end date, and one equal to now is still accepted.
    if (crl.nextUpdate() != 0 && crl.nextUpdate() < now) {
      log.logError("The CRL is past its nextUpdate: it no longer tells the status.");
      continue;
    }
    // The first CRL that passes the checks decides; later URLs are not asked.
    bool listed = crl.lists(serial, serialLen);
    log.logDataInt("crlListsCert", listed ? 1 : 0);
    return listed ? 1 : 0;
  }
  return -1;
}

}  // namespace

void setRevocationFetcher(RevocationFetcher fetcher) {
  g_fetcher.store(fetcher);
}

int checkCertRevocation(const VarnokX509& cert, const VarnokX509* issuer, int64_t now,
                        LogBase& log) {
  LogContextExitor ctx(log, "checkRevocation");
  if (!issuer) {
    log.logError("The issuer's certificate was not found: revocation is not determined.");
    return -1;
  }
  // Loaded once, so both sources use the same fetcher even if another is registered meanwhile.
  RevocationFetcher fetch = g_fetcher.load();
  if (!fetch) {
    log.logError("Revocation checks wait for the HTTP client's fetcher, which is not registered.");
    return -1;
  }
  int r = askOcsp(fetch, cert, *issuer, now, log);
  if (r < 0) r = askCrl(fetch, cert, *issuer, now, log);
  if (r < 0) log.logError("Neither the OCSP responder nor a CRL gave the certificate's status.");
  return r;
}

}  // namespace varnok
