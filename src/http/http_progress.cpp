/*
 * Passes HTTP events and body progress to the call's monitor; each function does nothing without
 * one, so callers need no check of their own.
 */
#include "http/http_progress.h"

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "http/http_auth.h"
#include "http/http_response.h"
#include "net/socket_params.h"

namespace varnok {

void httpReportInfo(SocketParams& sp, const char* name, const std::string& value) {
  if (ProgressMonitor* pm = sp.progressMonitor) pm->reportInfo(name, value.c_str());
}

void httpReportRequest(SocketParams& sp, const std::string& verb, const std::string& url,
                       const std::string& header) {
  if (!sp.progressMonitor) return;
  httpReportInfo(sp, "HttpRequestBegin", verb + "," + url);
  httpReportInfo(sp, "RequestHeader", maskedHeader(header));
}

void httpReportResponse(SocketParams& sp, const HttpResponseHeader& h) {
  if (!sp.progressMonitor) return;
  httpReportInfo(sp, "ResponseHeader", maskedHeader(h.m_text));
  httpReportInfo(sp, "HttpStatusCode", std::to_string(h.m_status));
}

void httpProgressBody(SocketParams& sp, const HttpResponseHeader& h, int64_t already, LogBase& log) {
  ProgressMonitor* pm = sp.progressMonitor;
  if (!pm) return;
  int64_t total = 0;
  if (const std::string* cl = h.field("Content-Length")) {
    std::string v = trimmed(*cl);
    // At most 18 digits always fit, so std::stoull cannot throw. A missing or malformed length
    // leaves total 0, and then `already` is not counted either.
    if (!v.empty() && v.size() <= 18 && v.find_first_not_of("0123456789") == std::string::npos)
      total = static_cast<int64_t>(std::stoull(v));
  }
  if (already < 0) already = 0;
  // Resuming with 400 bytes held and 600 to come gives a total of 1000, with 400 counted at once.
  pm->progressReset(total ? total + already : 0, log);
  if (already && total) pm->consumeProgressNoHeartbeat(already, log);
}

bool httpProgressBytes(SocketParams& sp, size_t n, LogBase& log) {
  ProgressMonitor* pm = sp.progressMonitor;
  if (!pm) return true;
  if (pm->consumeProgress(static_cast<int64_t>(n), log)) {
    // HttpConnectionSource::aborted reads this flag, which lets readHttpBody tell a stop by the
    // application from a lost connection.
    sp.m_aborted = true;
    log.logError("Aborted by the application.");
    return false;
  }
  return true;
}

void httpProgressEnd(SocketParams& sp, LogBase& log) {
  if (ProgressMonitor* pm = sp.progressMonitor) pm->consumeRemaining(log);
}

}  // namespace varnok
