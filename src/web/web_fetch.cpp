#include "web/web_fetch.h"

#include "core/progress_monitor.h"

namespace varnok {

bool fetchText(_clsHttp& http, const std::string& url, std::string& text, ProgressEvent* pev,
               LogBase& log, HttpRequestOutcome* result, unsigned maxBody) {
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(http.get_HeartbeatMs()),
                         static_cast<uint32_t>(http.get_PercentDoneScale()), 0);
  XString u, x;
  u.setFromUtf8N(url.data(), static_cast<uint32_t>(url.size()));
  bool ok = http.httpRequestStr("GET", u, x, pmp.getPm(), log, result, maxBody);
  text.assign(x.getUtf8(), x.getSizeUtf8());
  return ok;
}

}  // namespace varnok
