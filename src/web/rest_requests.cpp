// The REST request methods: the send-only ones (SendReq...), which leave
// the response to the readers, and the full requests (FullRequest...), which
// read it too and, with auto-reconnect, repeat the request on a fresh
// connection when the kept one turned out to be closed.
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_stream.h"
#include "http/http_client.h"
#include "net/socket_params.h"
#include "web/cls_rest.h"

namespace varnok {

// The frame of every request method: the object lock, the log context,
// the record of the last call emptied, the path with its parameters, the
// call's progress monitor, and the full-request flag.
class RestCall {
 public:
  RestCall(ClsRest& r, const char* name, XString& verb, XString& path, ProgressEvent* pev,
           bool full)
      : m_r(r),
        m_lock(&r),
        m_ctx(&r, name),
        m_pmp(pev, static_cast<uint32_t>(r.m_heartbeatMs),
              static_cast<uint32_t>(r.m_percentDoneScale), 0),
        sp(m_pmp.getPm()),
        m_full(full) {
    r.m_debugRequest.clear();
    r.m_sentHeads.clear();
    r.pathWithParams(path, this->path);
    r.m_lastVerbHead = equalsNoCase(std::string(verb.getUtf8()), "HEAD");
    this->verb = verb.getUtf8();
    if (full) {
      r.m_fullRequestActive = true;
      r.m_log.logData("uriPath", path.getUtf8());
      // A response body stream's sink file is looked at before the request goes.
      if (r.m_responseBodyStream) r.m_responseBodyStream->lookAtSinkFile();
    }
  }
  ~RestCall() {
    if (m_full) m_r.m_fullRequestActive = false;
  }
  bool finish(bool ok) {
    m_r.logSuccessFailure(ok);
    return ok;
  }
  LogBase& log() { return m_r.m_log; }

 private:
  ClsRest& m_r;
  CritSecExitor m_lock;
  LogContextExitor m_ctx;
  ProgressMonitorPtr m_pmp;

 public:
  SocketParams sp;
  std::string path;
  std::string verb;

 private:
  bool m_full;
};

bool ClsRest::pathWithParams(XString& pathX, std::string& out) {
  out = pathX.getUtf8();
  for (const auto& p : m_pathParams) {
    if (p.first.empty()) continue;
    for (size_t at = out.find(p.first); at != std::string::npos;
         at = out.find(p.first, at + p.second.size()))
      out.replace(at, p.first.size(), p.second);
  }
  return true;
}

// ---------------------------------------------------------------- send only

bool ClsRest::SendReqNoBody(XString& verb, XString& path, ProgressEvent* pev) {
  RestCall c(*this, "SendReqNoBody", verb, path, pev, false);
  return c.finish(sendReqNoBody(verb, c.path, c.sp, c.log()));
}

bool ClsRest::SendReqStringBody(XString& verb, XString& path, XString& body, ProgressEvent* pev) {
  RestCall c(*this, "SendReqStringBody", verb, path, pev, false);
  c.log().logDataX("uriPath", path);
  return c.finish(sendReqStringBody(c.verb, c.path, body, c.sp, c.log()));
}

bool ClsRest::SendReqSb(XString& verb, XString& path, ClsStringBuilder* body, ProgressEvent* pev) {
  // The body is copied under its own lock before the request starts.
  XString text;
  copyTextOf(body, text);
  RestCall c(*this, "SendReqSb", verb, path, pev, false);
  return c.finish(sendReqStringBody(c.verb, c.path, text, c.sp, c.log()));
}

bool ClsRest::SendReqBinaryBody(XString& verb, XString& path, DataBuffer& body,
                                ProgressEvent* pev) {
  RestCall c(*this, "SendReqBinaryBody", verb, path, pev, false);
  c.log().logDataX("uriPath", path);
  return c.finish(sendReqBody(c.verb, c.path, false, false, body, c.sp, c.log()));
}

bool ClsRest::SendReqBd(XString& verb, XString& path, ClsBinData* body, ProgressEvent* pev) {
  DataBuffer bytes;
  copyBytesOf(body, bytes);
  RestCall c(*this, "SendReqBd", verb, path, pev, false);
  return c.finish(sendReqBody(c.verb, c.path, false, false, bytes, c.sp, c.log()));
}

bool ClsRest::SendReqFormUrlEncoded(XString& verb, XString& path, ProgressEvent* pev) {
  RestCall c(*this, "SendReqFormUrlEncoded", verb, path, pev, false);
  return c.finish(sendReqFormUrlEncoded(verb, c.path, c.sp, c.log()));
}

bool ClsRest::SendReqMultipart(XString& verb, XString& path, ProgressEvent* pev) {
  RestCall c(*this, "SendReqMultipart", verb, path, pev, false);
  return c.finish(sendReqMultipart(c.verb, c.path, c.sp, c.log()));
}

bool ClsRest::SendReqStreamBody(XString& verb, XString& path, ClsStream* stream,
                                ProgressEvent* pev) {
  RestCall c(*this, "SendReqStreamBody", verb, path, pev, false);
  c.log().logDataX("uriPath", path);
  stream->incRefCount();
  bool ok = sendReqStreamBody(c.verb, c.path, stream, c.sp, c.log());
  stream->decRefCount();
  return c.finish(ok);
}

// ---------------------------------------------------------------- full requests

bool ClsRest::sendBodyOrNot(const std::string& verb, const std::string& path, DataBuffer& bytes,
                            SocketParams& sp, LogBase& log) {
  if (bytes.getSize()) {
    log.logInfo("Sending request with body...");
    return sendReqBody(verb, path, false, false, bytes, sp, log);
  }
  log.logInfo("Sending request with no body...");
  XString v;
  v.setFromUtf8(verb.c_str());
  return sendReqNoBody(v, path, sp, log);
}

bool ClsRest::fullRequestBody(const std::string& verb, const std::string& path, DataBuffer& bytes,
                              XString& out, SocketParams& sp, LogBase& log) {
  LogContextExitor ctx(log, "fullRequestBody");
  log.logDataBool("autoReconnect", m_autoReconnect);
  out.clear();
  if (!sendBodyOrNot(verb, path, bytes, sp, log)) {
    if (!reconnectCondition(sp) || sp.m_aborted) return false;
    retryLabel("retryWithNewConnection", sp, log);
    if (!sendBodyOrNot(verb, path, bytes, sp, log)) return false;
  }
  log.logInfo("Sent request.");
  bool head = equalsNoCase(verb, "HEAD");
  if (fullRequestGetResponse(head, out, sp, log)) return true;
  if (!reconnectCondition(sp) || sp.m_aborted) return false;
  retryLabel("retryWithNewConnection", sp, log);
  if (!sendBodyOrNot(verb, path, bytes, sp, log)) return false;
  log.logInfo("Sent request.");
  return fullRequestGetResponse(head, out, sp, log);
}

bool ClsRest::fullRequestBodyBinary(const std::string& verb, const std::string& path,
                                    DataBuffer& bytes, DataBuffer& out, SocketParams& sp,
                                    LogBase& log) {
  out.clear();
  if (!sendBodyOrNot(verb, path, bytes, sp, log)) return false;
  log.logInfo("Sent request.");
  return fullRequestGetBinaryResponse(equalsNoCase(verb, "HEAD"), out, sp, log);
}

bool ClsRest::FullRequestNoBody(XString& verb, XString& path, XString& out, ProgressEvent* pev) {
  RestCall c(*this, "FullRequestNoBody", verb, path, pev, true);
  out.clear();
  DataBuffer none;
  return c.finish(fullRequestBody(c.verb, c.path, none, out, c.sp, c.log()));
}

bool ClsRest::FullRequestString(XString& verb, XString& path, XString& body, XString& out,
                                ProgressEvent* pev) {
  RestCall c(*this, "FullRequestString", verb, path, pev, true);
  out.clear();
  DataBuffer bytes;
  bool ok = textBodyToBinary(m_requestHeader, body, bytes, c.log()) &&
            fullRequestBody(c.verb, c.path, bytes, out, c.sp, c.log());
  return c.finish(ok);
}

bool ClsRest::FullRequestSb(XString& verb, XString& path, ClsStringBuilder* body,
                            ClsStringBuilder* response, ProgressEvent* pev) {
  // The body is copied under its builder's lock alone, before this object's
  // lock; the response is handed over after it.
  XString bodyText, text;
  copyTextOf(body, bodyText);
  bool ok;
  {
    RestCall c(*this, "FullRequestSb", verb, path, pev, true);
    DataBuffer bytes;
    ok = c.finish(textBodyToBinary(m_requestHeader, bodyText, bytes, c.log()) &&
                  fullRequestBody(c.verb, c.path, bytes, text, c.sp, c.log()));
  }
  giveTextTo(response, text, false);
  return ok;
}

bool ClsRest::FullRequestBinary(XString& verb, XString& path, DataBuffer& body, XString& out,
                                ProgressEvent* pev) {
  RestCall c(*this, "FullRequestBinary", verb, path, pev, true);
  out.clear();
  return c.finish(fullRequestBody(c.verb, c.path, body, out, c.sp, c.log()));
}

bool ClsRest::FullRequestBd(XString& verb, XString& path, ClsBinData* body,
                            ClsStringBuilder* response, ProgressEvent* pev) {
  DataBuffer bytes;
  copyBytesOf(body, bytes);
  XString text;
  bool ok;
  {
    RestCall c(*this, "FullRequestBd", verb, path, pev, true);
    ok = c.finish(fullRequestBody(c.verb, c.path, bytes, text, c.sp, c.log()));
  }
  giveTextTo(response, text, false);
  return ok;
}

bool ClsRest::FullRequestNoBodySb(XString& verb, XString& path, ClsStringBuilder* response,
                                  ProgressEvent* pev) {
  // The response is handed over after this object's lock, under the
  // builder's lock alone.
  XString text;
  bool ok;
  {
    RestCall c(*this, "FullRequestNoBodySb", verb, path, pev, true);
    DataBuffer none;
    ok = c.finish(fullRequestBody(c.verb, c.path, none, text, c.sp, c.log()));
  }
  giveTextTo(response, text, false);
  return ok;
}

bool ClsRest::FullRequestNoBodyBd(XString& verb, XString& path, ClsBinData* response,
                                  ProgressEvent* pev) {
  DataBuffer out;
  bool ok;
  {
    RestCall c(*this, "FullRequestNoBodyBd", verb, path, pev, true);
    DataBuffer none;
    ok = fullRequestBodyBinary(c.verb, c.path, none, out, c.sp, c.log());
    if (!ok && reconnectCondition(c.sp) && !c.sp.m_aborted) {
      retryLabel("retryWithNewConnection5", c.sp, c.log());
      ok = fullRequestBodyBinary(c.verb, c.path, none, out, c.sp, c.log());
    }
    ok = c.finish(ok);
  }
  giveBytesTo(response, out, false);
  return ok;
}

bool ClsRest::FullRequestFormUrlEncoded(XString& verb, XString& path, XString& out,
                                        ProgressEvent* pev) {
  RestCall c(*this, "FullRequestFormUrlEncoded", verb, path, pev, true);
  out.clear();
  LogBase& log = c.log();
  log.logData("uriPath", c.path.c_str());
  log.logDataBool("autoReconnect", m_autoReconnect);
  if (!sendReqFormUrlEncoded(verb, c.path, c.sp, log)) {
    if (!reconnectCondition(c.sp) || c.sp.m_aborted) return c.finish(false);
    retryLabel("retryWithNewConnection1", c.sp, log);
    if (!sendReqFormUrlEncoded(verb, c.path, c.sp, log)) return c.finish(false);
  }
  bool head = equalsNoCase(c.verb, "HEAD");
  if (fullRequestGetResponse(head, out, c.sp, log)) return c.finish(true);
  if (!reconnectCondition(c.sp) || c.sp.m_aborted) return c.finish(false);
  retryLabel("retryWithNewConnection2", c.sp, log);
  if (!sendReqFormUrlEncoded(verb, c.path, c.sp, log)) return c.finish(false);
  log.logInfo("Sent request.");
  return c.finish(fullRequestGetResponse(head, out, c.sp, log));
}

bool ClsRest::FullRequestMultipart(XString& verb, XString& path, XString& out, ProgressEvent* pev) {
  RestCall c(*this, "FullRequestMultipart", verb, path, pev, true);
  out.clear();
  LogBase& log = c.log();
  if (!sendReqMultipart(c.verb, c.path, c.sp, log)) {
    if (!reconnectCondition(c.sp) || c.sp.m_aborted) return c.finish(false);
    retryLabel("retryWithNewConnection3", c.sp, log);
    if (!sendReqMultipart(c.verb, c.path, c.sp, log)) return c.finish(false);
  }
  if (log.verbose()) {
    LogContextExitor sent(log, "httpRequestSent");
    log.logData("httpRequest", m_sentHeads.getString());
  }
  if (log.verbose()) log.logInfo("Getting response...");
  bool head = equalsNoCase(c.verb, "HEAD");
  if (fullRequestGetResponse(head, out, c.sp, log)) return c.finish(true);
  if (!reconnectCondition(c.sp) || c.sp.m_aborted) return c.finish(false);
  retryLabel("retryWithNewConnection4", c.sp, log);
  if (!sendReqMultipart(c.verb, c.path, c.sp, log)) return c.finish(false);
  return c.finish(fullRequestGetResponse(head, out, c.sp, log));
}

bool ClsRest::FullRequestStream(XString& verb, XString& path, ClsStream* stream, XString& out,
                                ProgressEvent* pev) {
  RestCall c(*this, "FullRequestStream", verb, path, pev, true);
  out.clear();
  stream->incRefCount();
  bool ok = sendReqStreamBody(c.verb, c.path, stream, c.sp, c.log()) &&
            fullRequestGetResponse(equalsNoCase(c.verb, "HEAD"), out, c.sp, c.log());
  stream->decRefCount();
  return c.finish(ok);
}

}  // namespace varnok
