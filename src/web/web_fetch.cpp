#include "web/web_fetch.h"

#include "core/progress_monitor.h"
#include "http/http_body_request.h"
#include "http/http_response.h"
#include "net/socket_params.h"

namespace varnok {

namespace {

bool fetch(ClsHttp& http, const std::string& url, std::string& body, ProgressEvent* pev,
           LogBase& log, WebFetchResult* result, unsigned maxBody) {
  LogContextExitor ctx(log, "httpRequestStr");
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(http.get_HeartbeatMs()),
                         static_cast<uint32_t>(http.get_PercentDoneScale()), 0);
  SocketParams sp(pmp.getPm());
  HttpExchange ex;
  ex.verb = "GET";
  ex.url = url;
  unsigned keep = http.get_MaxResponseSize();
  if (maxBody) http.put_MaxResponseSize(maxBody);
  bool ok = http.httpRequest(ex, sp, log);
  http.put_MaxResponseSize(keep);
  int status = http.get_LastStatus();
  if (result) {
    result->completed = ex.completed;
    result->fromCache = ex.fromCache;
    result->status = status;
  }
  if (!ok || !ex.completed) {
    body.clear();
    return false;
  }
  body.swap(ex.body);
  if (status >= 400) {
    log.logDataInt("responseStatus", status);
    log.logError("Returning failed status because of HTTP response code.");
    return false;
  }
  return true;
}

}  // namespace

bool httpRequestStr(ClsHttp& http, const std::string& url, std::string& text, ProgressEvent* pev,
                    LogBase& log, WebFetchResult* result, unsigned maxBody) {
  std::string body;
  bool ok = fetch(http, url, body, pev, log, result, maxBody);
  XString x;
  httpBodyText(body, http.lastResponseHeader(), x);
  text.assign(x.getUtf8(), x.getSizeUtf8());
  return ok;
}

bool httpRequestBytes(ClsHttp& http, const std::string& url, std::string& bytes, ProgressEvent* pev,
                      LogBase& log, WebFetchResult* result, unsigned maxBody) {
  return fetch(http, url, bytes, pev, log, result, maxBody);
}

}  // namespace varnok
