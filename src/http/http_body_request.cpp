/*
 * Runs one request through an Http object and gathers the outcome into an HttpBodyResponse.
 * httpBodyRequest checks the caller's text, turns it into an HttpExchange and passes that to
 * httpRunExchange, which can also be called directly. Both take the object's lock, the second
 * inside the first, so the lock must allow re-entry by its own thread.
 */
#include "http/http_body_request.h"

#include <cstdio>
#include <memory>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "fileio/open_wait.h"
#include "fileio/output_file.h"
#include "http/cls_http.h"
#include "http/http_reader.h"
#include "net/socket_params.h"

namespace varnok {

bool httpBodyRequest(ClsHttp& http, const HttpBodyRequest& rq, HttpBodyResponse& out,
                     SocketParams& sp, LogBase& log) {
  CritSecExitor lock(&http);
  LogContextExitor ctx(log, "httpBodyRequest");
  out = HttpBodyResponse();
  bool tokenOk = !rq.verb.empty() && rq.verb.find_first_of(" \t") == std::string::npos;
  if (!tokenOk || !httpFieldTextOk(rq.verb) || !httpFieldTextOk(rq.url) ||
      !httpFieldTextOk(rq.contentType)) {
    log.logError("A CR, LF or space in the verb, a CR or LF in the URL or Content-Type: refused.");
    return false;
  }
  for (const HttpField& f : rq.headers) {
    if (f.name.empty() || !httpFieldTextOk(f.name) || !httpFieldTextOk(f.value) ||
        f.name.find_first_of(" \t:") != std::string::npos) {
      log.logError("A header name or value holds CR or LF (or the name is not a token): refused.");
      // The name is logged only if its text passed the check, so a line break in it cannot split
      // the log entry.
      log.logData("headerName", httpFieldTextOk(f.name) ? f.name.c_str() : "(unprintable)");
      return false;
    }
  }
  HttpRequestBody mem;
  HttpExchange ex;
  ex.verb = rq.verb;
  ex.url = rq.url;
  ex.headers = rq.headers;
  ex.contentType = rq.contentType;
  if (!rq.noBody) {
    // `parts` wins over `body` when both are set. `mem` lives in this function, which outlasts the
    // exchange that points to it.
    if (rq.parts) {
      ex.reqBody = rq.parts;
    } else {
      mem.addBytes(rq.body);
      ex.reqBody = &mem;
    }
  }
  return httpRunExchange(http, ex, out, sp, log);
}

bool httpRunExchange(ClsHttp& http, HttpExchange& ex, HttpBodyResponse& out, SocketParams& sp,
                     LogBase& log) {
  CritSecExitor lock(&http);
  out = HttpBodyResponse();
  XString streamX;
  http.get_StreamResponseBodyPath(streamX);
  std::string streamPath = streamX.getUtf8();
  std::unique_ptr<HttpFileSink> file;
  HttpRefusingSink refuse;
  // A sink chosen by the caller takes precedence over the stream path, and HEAD is left out
  // because its response has no body to store.
  const bool toFile = !streamPath.empty() && !ex.chooseSink && ex.verb != "HEAD";
  const TargetStart start = toFile ? OutputFile::lookAtStart(streamPath.c_str()) : TargetStart();
  if (toFile) {
    log.logData("streamResponseBodyPath", streamPath.c_str());
    ex.chooseSink = [&](const HttpResponseHeader&, LogBase& l) -> HttpBodySink* {
      file = std::make_unique<HttpFileSink>(streamPath, false, false, &start);
      if (file->open(l, OpenWait(int64_t(http.get_ReadTimeout()) * 1000, &sp))) return file.get();
      file.reset();
      // With the file not open, the refusing sink turns the body away instead of letting it
      // collect in memory.
      return &refuse;
    };
  }
  bool ok = http.httpRequest(ex, sp, log) && ex.completed;
  // Called after a failure too, so the file learns that the body is incomplete. `file` is null
  // when no sink was asked for or opening failed.
  if (file && !file->commit(ok, log)) ok = false;
  // Filled in even when `ok` is false, so the caller can still see a status that arrived before
  // the failure.
  const HttpResponseHeader& h = http.lastResponseHeader();
  out.status = h.m_status;
  out.statusLine = h.m_statusLine;
  out.statusText = h.m_statusText;
  out.header = h.m_text;
  out.fields = h.m_fields;
  out.body = std::move(ex.body);
  out.answeredEarly = ex.answeredEarly;
  XString finX;
  http.get_FinalRedirectUrl(finX);
  out.finalUrl = http.get_WasRedirected() ? std::string(finX.getUtf8()) : ex.url;
  return ok;
}

}  // namespace varnok
