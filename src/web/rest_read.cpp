// REST response reading on the engine's reader: the head, the body by its
// framing (Content-Length, chunked, to the end of the connection) into
// memory or a Stream, text by the response charset, server-sent event
// streams cut into events, and the response halves of the full requests.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "data/cls_bin_data.h"
#include "data/cls_string_builder.h"
#include "fileio/cls_stream.h"
#include "http/cls_url.h"
#include "http/http_auth.h"
#include "http/http_client.h"
#include "http/http_conn_pool.h"
#include "http/http_url.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "text/text_ops.h"
#include "web/cls_rest.h"
#include "web/rest_events.h"

namespace varnok {

namespace {

std::string lowered(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for the negative values that bytes
  // above 127 have where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Lets readHttpBody write into a DataBuffer. It keeps a reference and owns nothing, so the buffer
// must outlive the sink.
class DataBufferSink : public HttpBodySink {
 public:
  explicit DataBufferSink(DataBuffer& d) : m_d(d) {}
  bool write(const unsigned char* p, size_t n, LogBase&) override {
    return m_d.append(p, static_cast<uint32_t>(n));
  }

 private:
  DataBuffer& m_d;
};

}  // namespace

// ---------------------------------------------------------------- the head

int ClsRest::readResponseHeader(SocketParams& sp, LogBase& log, bool interimWanted) {
  // -1 is both the failure result and the status left behind when no head could be read.
  m_statusCode = -1;
  m_statusText.clear();
  if (!m_conn) {
    log.logError("No socket connection object.");
    return -1;
  }
  if (!wireFlush(sp, log)) {
    log.logInfo("Failed.");
    return -1;
  }
  HttpConnectionSource src(*m_conn, idleMs(), sp, log);
  // Interim answers and the final head share one deadline.
  HttpHeadDeadline deadline(src);
  for (;;) {
    std::string block;
    HttpHeadStatus st = readHttpHeadBlock(src, block, kMaxHttpHeaderBytes);
    if (st != HttpHeadStatus::kOk) {
      if (st == HttpHeadStatus::kTooLarge)
        log.logError("The response header is over 1 MiB.");
      else
        log.logError("End of response header not found.");
      // The rest of a broken or oversized head is still unread, and a later read would take it for
      // the start of a response, so the connection is given up.
      abandonConnection(log);
      log.logInfo("Failed.");
      return -1;
    }
    if (log.verbose()) log.logData("responseHeader", maskedHeader(block).c_str());
    // A fresh object for each head: it moves into m_response after the interim test, so a skipped
    // 1xx answer never replaces what is stored there.
    auto h = std::make_unique<HttpResponseHeader>();
    int lineError = 0;
    if (!h->parseLenient(block.data(), block.size(), lineError, log)) {
      static const char* const kWhy[] = {
          "Failed to set response header.", "Unrecognized 1st response line.",
          "Invalid 1st response line.", "Did not find response status code."};
      // lineError indexes kWhy, so the table must stay in step with the parser's codes. 0 is the
      // general failure; the others concern the first line, and for those it is logged too, cut to
      // 200 bytes.
      log.logError(kWhy[lineError]);
      if (lineError) log.logData("firstLine", h->m_statusLine.substr(0, 200).c_str());
      log.logInfo("Failed.");
      return -1;
    }
    // With interimWanted false, a 100 followed by a 200 takes two passes and returns 200. A 101 is
    // not skipped, because no further HTTP head follows it on this connection.
    int status = h->m_status;
    // Interim answers come before the final one (RFC 9110 15.2).
    if (!interimWanted && status >= 100 && status < 200 && status != 101) continue;
    m_response = std::move(h);
    m_statusCode = status;
    m_statusText = m_response->m_statusText;
    HttpFraming f;
    LogNull quiet;
    bool framed = httpResponseFraming(*m_response, m_lastVerbHead, f, quiet);
    // No body follows a 1xx or a response framed as kNone. Framing that cannot be worked out
    // counts as a pending body: the check is silent here, and readResponseBody repeats it with the
    // real log and reports the failure.
    m_step = (status >= 100 && status < 200) || (framed && f.kind == HttpFraming::kNone)
                 ? Step::kIdle
                 : Step::kBodyPending;
    if (status == 101) m_conn->m_upgraded = true;  // kept for the new protocol only
    // This overrides the kIdle set just above: after a wanted 100 the final head is still to come.
    if (status == 100 && interimWanted) m_step = Step::kAwaitingResponse;
    log.logDataInt("responseStatusCode", status);
    return status;
  }
}

// ---------------------------------------------------------------- the body

bool ClsRest::isConnectionClose() {
  const std::string* c = m_response ? m_response->field("Connection") : nullptr;
  return c && equalsNoCase(trimmed(*c), "close");
}

void ClsRest::closeIfConnectionClose(LogBase& log) {
  // The socket is closed before dropConnection, while m_conn can still be used to reach it.
  if (!m_conn || !isConnectionClose()) return;
  if (m_conn->sock()) m_conn->sock()->sockClose(idleMs(), log);
  dropConnection();
}

void ClsRest::progressTotal(SocketParams& sp, int64_t total, LogBase& log) {
  if (sp.progressMonitor) sp.progressMonitor->progressReset(total, log);
}

bool ClsRest::readResponseBody(DataBuffer* out, ClsStream* stream, SocketParams& sp, LogBase& log) {
  // Clearing first means that a failed read leaves out empty, except for a body that did not
  // decode, which is returned in its received form.
  if (out) out->clear();
  if (!m_response) {
    log.logError("No response header has been previously received.");
    return false;
  }
  // These two statuses have no body whatever their header fields say, so waiting for a
  // Content-Length given with a 304 would hang.
  if (m_statusCode == 304 || m_statusCode == 204) {
    m_step = Step::kIdle;
    return true;
  }
  HttpFraming f;
  // The request verb matters here: the answer to a HEAD may name a Content-Length and still have
  // no body. When the framing is invalid the end of the body cannot be found, so the connection
  // cannot be used again.
  if (!httpResponseFraming(*m_response, m_lastVerbHead, f, log)) {
    abandonConnection(log);
    return false;
  }
  if (f.kind == HttpFraming::kNone) {
    m_step = Step::kIdle;
    return true;
  }
  const std::string* ctp = m_response->field("Content-Type");
  std::string ct = ctp ? lowered(trimmed(*ctp)) : std::string();
  // Without a Content-Length an event stream may run on indefinitely, so its events are delivered
  // as they arrive. One that has a length is read below like any other body. The test is on the
  // start of the type, so parameters such as "; charset=utf-8" do not matter.
  if (ct.rfind("text/event-stream", 0) == 0 && f.kind != HttpFraming::kLength) {
    if (stream || sp.progressMonitor) return readEventStream(stream, sp, log);
    log.logError(
        "Internal error: reading an HTTP event stream requires a progress callback for "
        "abort/cancellation.");
    return true;
  }
  if (!m_conn) {
    log.logError("No connection.");
    return false;
  }
  // A DataBuffer counts its bytes in 32 bits. A Content-Length of 5000000000 is refused here
  // before any of the body is consumed, while a stream target has no such limit.
  if (f.kind == HttpFraming::kLength && !stream && f.length > 0xffffffffull) {
    log.logError("Response size is too large to hold entirely in memory.");
    log.logDataInt64("contentLength", static_cast<int64_t>(f.length));
    return false;
  }
  if (f.kind == HttpFraming::kToClose && log.verbose())
    log.logInfo("Reading response body until connection is closed..");
  HttpBodyRules rules;
  // A length-framed body goes to a stream as it was sent; chunked ones and
  // memory bodies are decoded.
  rules.decode = !(stream && f.kind == HttpFraming::kLength);
  rules.maxChunk = 0x7fffffff;
  // Only a coded memory body keeps its bytes as received too (for a body
  // that does not decode): a plain one is held once.
  HttpCoding coding = httpContentCoding(*m_response);
  rules.keepRaw = stream == nullptr && coding != HttpCoding::kNone;
  // The Content-Length test above cannot cover chunked bodies, nor coded ones that grow when
  // decoded, so the same 32-bit bound is set on the decoded size.
  if (!stream) rules.maxDecoded = 0xffffffffull;
  // Bytes are counted as received, not as decoded, because callers take the progress total from
  // Content-Length, which measures the coded body. A true from consumeProgress is turned into
  // false, which stops the reading.
  rules.onWireBytes = [&](size_t n) {
    return !sp.progressMonitor ||
           !sp.progressMonitor->consumeProgress(static_cast<int64_t>(n), log);
  };
  // When the caller passes neither a stream nor a buffer, the body is still read, into scratch, so
  // that it does not stay in the connection. It is declared before the sink because the sink may
  // refer to it.
  DataBuffer scratch;
  std::unique_ptr<HttpBodySink> sink;
  if (stream)
    sink = std::make_unique<HttpStreamSink>(*stream, sp);
  else
    sink = std::make_unique<DataBufferSink>(out ? *out : scratch);
  HttpConnectionSource src(*m_conn, idleMs(), sp, log);
  HttpBodyResult res;
  bool ok = readHttpBody(src, f, coding, *sink, rules, res, log);
  if (!ok) {
    m_step = Step::kIdle;
    // A false result with a non-empty out marks this case for the callers: fullRequestGetResponse,
    // readRespBodyString and ReadRespBodyString still turn those bytes into text.
    if (res.decodeFailed && out) {
      // The body that does not decode is handed back as it was received.
      out->clear();
      out->append(res.raw.data(), static_cast<uint32_t>(res.raw.size()));
      log.logError("The response body did not decode; it is kept as received.");
      // A decoding failure says nothing about the framing, so a connection that is still reusable
      // is kept.
      if (!res.reusable) dropConnection();
      return false;
    }
    // Whatever was read before the failure is discarded, so that a partial body is not taken for a
    // whole one.
    if (out) out->clear();
    if (f.kind == HttpFraming::kChunked) {
      using E = ChunkedDecoder::Error;
      if (res.chunkError == E::kSizeLine || res.chunkError == E::kTooLarge ||
          res.chunkError == E::kLineTooLong)
        log.logError("Failed to get next chunk size.");
      else if (res.chunkError == E::kDataCrlf)
        log.logError("internal chunked response error (4)");
      else
        log.logError("Failed to read response body chunk.");
    } else {
      log.logError("Failed to read response body.");
    }
    abandonConnection(log);
    return false;
  }
  m_step = Step::kIdle;
  if (!res.reusable) {
    if (m_conn && m_conn->sock() && isConnectionClose()) m_conn->sock()->sockClose(idleMs(), log);
    dropConnection();
  }
  return true;
}

// ---------------------------------------------------------------- event streams

bool ClsRest::readEventStream(ClsStream* stream, SocketParams& sp, LogBase& log) {
  if (!m_conn) {
    log.logError("No connection.");
    return false;
  }
  HttpFraming f;
  // The result is not tested because readResponseBody, which calls this, has already found valid
  // framing that is neither kNone nor kLength. That also rules out a HEAD, hence the false.
  httpResponseFraming(*m_response, false, f, log);
  bool chunked = f.kind == HttpFraming::kChunked;
  RestEventCutter cutter;
  // Chunk payloads go straight into the cutter, so chunk borders mean nothing to the events: one
  // split over two chunks comes out whole.
  ChunkedDecoder chunks([&](const unsigned char* p, size_t n) {
    cutter.append(p, n);
    return true;
  });
  chunks.setMaxChunk(0x7fffffff);
  bool logTimeouts = sp.m_logTimeouts;
  // The loop below waits in short turns and running out of time is normal there, so timeouts are
  // not logged. From here on, leave through done, which restores the setting.
  sp.m_logTimeouts = false;
  // readResponseToStream may pass a stream of its own as the target. The application closes the
  // one it knows, and that is the one m_eventWatch points to.
  ClsStream* watched = m_eventWatch ? m_eventWatch : stream;
  // Passing true means the reading ended on request or at the end of the stream; false means a
  // failure and also gives up the connection.
  auto done = [&](bool ok) {
    sp.m_logTimeouts = logTimeouts;
    m_step = Step::kIdle;
    if (!ok) abandonConnection(log);
    return ok;
  };
  for (;;) {
    if (watched && watched->get_IsWriteClosed()) {
      log.logError("Stream is closed.");
      return done(true);
    }
    std::string ev;
    // Complete events are delivered before the limit, the final chunk or the connection is looked
    // at. When the last event and the final chunk arrive together, testing chunks.done() first
    // would lose that event.
    while (cutter.next(ev)) {
      if (stream) {
        // Tested per event, since one fill can bring many and the reader may close the stream
        // between two of them.
        if (stream->get_IsWriteClosed()) {
          log.logError("Stream is closed.");
          return done(true);
        }
        if (!stream->writeSinkBytes(reinterpret_cast<const unsigned char*>(ev.data()),
                                    static_cast<uint32_t>(ev.size()), sp, log)) {
          log.logError("Unable to write event to output stream.");
          return done(true);
        }
      } else if (sp.progressMonitor) {
        sp.progressMonitor->reportTextEvent(ev.c_str());
      }
    }
    if (cutter.overLimit()) {
      log.logError("An event passed 1 MiB without its end; the connection is dropped.");
      return done(false);
    }
    if (chunked && chunks.done()) return done(true);
    // Bytes already buffered, perhaps by the read of the head, are used up before waiting for
    // more.
    if (!m_conn->avail()) {
      // The flags are reset so that the tests after fill speak of this wait alone.
      sp.initFlags();
      if (!m_conn->fill(300, sp, log)) {
        // A quiet server is not an error, as events may be far apart. The short wait gives the
        // loop its chance to notice an abort request or a closed stream before trying again.
        if (sp.m_timedOut && !sp.m_aborted) {
          if (sp.progressMonitor && sp.progressMonitor->abortCheck(log)) return done(true);
          continue;
        }
        if (sp.m_aborted) return done(true);
        // The server ended the stream: what it sent was the whole of it.
        bool ended = sp.m_connectionClosed || !m_conn->sock()->isConnected(log);
        if (!ended) log.logError("Failed to get event.");
        return done(ended);
      }
    }
    if (chunked) {
      // Just the bytes the decoder took are consumed, so anything it leaves stays buffered in the
      // connection.
      size_t used = 0;
      bool fed = chunks.feed(m_conn->data(), m_conn->avail(), used, log);
      m_conn->consume(used);
      if (!fed) {
        log.logError("Failed to get event.");
        return done(false);
      }
    } else {
      cutter.append(m_conn->data(), m_conn->avail());
      m_conn->consume(m_conn->avail());
    }
  }
}

// ---------------------------------------------------------------- text

bool ClsRest::getResponseCharset(std::string& out, LogBase& log) {
  // False means an image type. True with an empty out means that no charset was named. JSON is
  // taken as UTF-8 whatever its header says: "application/json; charset=iso-8859-1" gives "utf-8".
  out.clear();
  const std::string* ctp = m_response ? m_response->field("Content-Type") : nullptr;
  std::string ct = ctp ? lowered(trimmed(*ctp)) : std::string();
  if (ct.rfind("image/", 0) == 0) return false;
  if (ct.find("json") != std::string::npos) {
    out = "utf-8";
    return true;
  }
  out = ctp ? contentTypeCharset(*ctp) : std::string();
  if (!out.empty() && log.verbose()) log.logData("contentType_charset", out.c_str());
  return true;
}

bool ClsRest::responseBodyToText(DataBuffer& body, XString& out, LogBase& log) {
  // The type decides the route. An image is refused, XML is converted in place and then handled as
  // UTF-8, JSON is handled as UTF-8 directly, and other types go by the charset they name, or as
  // UTF-8 if they name none. The body may give up its memory to the text, so a caller must not
  // count on its content afterwards.
  const std::string* ctp = m_response ? m_response->field("Content-Type") : nullptr;
  std::string ct = ctp ? lowered(trimmed(*ctp)) : std::string();
  if (ct.rfind("image/", 0) == 0) {
    log.logError("Non-text response cannot be returned as a string.");
    log.logData("ContentType", ct.c_str());
    return false;
  }
  if (ct.find("text/xml") != std::string::npos || ct.find("application/xml") != std::string::npos) {
    convertXmlToUtf8(body, log);
  } else if (ct.find("json") == std::string::npos) {
    std::string cs = ctp ? contentTypeCharset(*ctp) : std::string();
    if (!cs.empty()) {
      if (log.verbose()) log.logData("contentType_charset", cs.c_str());
      XString text;
      // When conversion by the named charset fails, the bytes are taken as UTF-8, so the caller
      // still gets a text.
      if (!bytesToStringByCharsetName(cs.c_str(), body, text, log)) text.takeUtf8Db(body);
      // Text already in out is kept and the new text goes after it.
      if (out.isEmpty())
        out.takeUtf8Sb(text.getUtf8SbRw());
      else
        out.appendSbUtf8(text.getUtf8Sb());
      return true;
    }
    if (log.verbose()) log.logInfo("Assuming a utf-8 response..");
  }
  if (out.isEmpty())
    out.takeUtf8Db(body);  // the body's block becomes the text: no copy
  else
    out.appendUtf8N(reinterpret_cast<const char*>(body.getData()), body.getSize());
  return true;
}

// ---------------------------------------------------------------- streams as targets

bool ClsRest::readResponseToStream(ClsStream& stream, bool autoSetCharset, SocketParams& sp,
                                   LogBase& log) {
  std::string cs;
  // The charset is set before the first byte of the body is written. An image type or a response
  // that names no charset leaves the stream's own setting alone.
  if (autoSetCharset && getResponseCharset(cs, log) && !cs.empty()) {
    log.logData("settingStreamCharset", cs.c_str());
    XString x;
    x.setFromUtf8(cs.c_str());
    stream.put_StringCharset(x);
  }
  // A stream without a sink of its own is written through one whose sink it
  // is, so that whoever reads the given stream gets the bytes.
  ClsStream* temp = nullptr;
  if (!stream.hasSink()) {
    temp = ClsStream::createNewCls();
    if (!temp || !temp->SetSinkStream(&stream)) {
      if (temp) temp->decRefCount();
      DataBuffer none;
      stream.SetSourceBytes(none);
      return false;
    }
  }
  ClsStream& target = temp ? *temp : stream;
  // An event stream ends when the application closes the stream it reads.
  m_eventWatch = &stream;
  // The steps after the read depend on their order: a failed body drops its sink file first,
  // because WriteClose, which runs after failures too, is what commits the file. The temporary
  // stream is released last, since target may refer to it.
  bool ok = readResponseBody(nullptr, &target, sp, log);
  // The member holds no reference to the stream, so it must not outlast this call.
  m_eventWatch = nullptr;
  // A body cut short never replaces the file a sink file names.
  if (!ok) target.dropSinkFile(log);
  // A sink file whose commit fails did not get the body.
  if (!target.WriteClose()) ok = false;
  if (temp) temp->decRefCount();
  return ok;
}

bool ClsRest::readExpect100ResponseBody(XString& out, SocketParams& sp, LogBase& log) {
  out.clear();
  DataBuffer body;
  if (!readResponseBody(&body, nullptr, sp, log)) {
    log.logError("Failed to read Expect-100 response body.");
    return false;
  }
  bool ok = responseBodyToText(body, out, log);
  if (!out.isEmpty())
    log.logData("expect100responseBody", std::string(out.getUtf8()).substr(0, 4000).c_str());
  return ok;
}

// The range is inclusive and set by SetResponseBodyStream. With 200 to 299, a 404 fails the test
// and its body goes to the caller's own output instead of the stream.
bool ClsRest::bodyStreamApplies() {
  return m_responseBodyStream && m_statusCode >= m_expectLow && m_statusCode <= m_expectHigh;
}

// The head of a full request's response (a pretended 201 in DebugMode);
// `more` tells whether a body is to be read.
bool ClsRest::fullResponseHead(bool headOnly, bool text, bool& more, SocketParams& sp,
                               LogBase& log) {
  // Callers must test more before they touch m_response: debug mode returns true with m_response
  // reset, and fullRequestGetResponse would then dereference null.
  more = false;
  if (m_debugMode) {
    log.logInfo(
        "In REST debug mode, not actually reading a response. Pretending we received a 201 "
        "response.");
    m_statusCode = 201;
    m_statusText = "OK";
    m_response.reset();
    m_step = Step::kIdle;
    return true;
  }
  log.logInfo(text ? "Reading response header..." : "Reading response header..");
  if (readResponseHeader(sp, log) < 0) {
    log.logError("Failed to read response header.");
    return false;
  }
  if (headOnly) {
    m_step = Step::kIdle;
    return true;
  }
  log.logInfo(text ? "Reading response body ..." : "Reading response body...");
  more = true;
  return true;
}

bool ClsRest::fullRequestGetResponse(bool headOnly, XString& out, SocketParams& sp, LogBase& log) {
  out.clear();
  bool more = false;
  if (!fullResponseHead(headOnly, true, more, sp, log)) return false;
  if (!more) return true;
  // When a full request reports its percentage on the sending side, the total is neither reset nor
  // completed by the response.
  bool setTotal = !(m_fullRequestActive && m_percentDoneOnSend);
  const std::string* cl = m_response->field("Content-Length");
  // Without a Content-Length, as in a chunked response, the total is 0.
  int64_t total = cl ? std::atoll(cl->c_str()) : 0;
  if (bodyStreamApplies()) {
    if (setTotal) progressTotal(sp, total, log);
    bool ok = readResponseToStream(*m_responseBodyStream, m_autoSetStreamCharset, sp, log);
    // The body went to the stream, so the text result carries just the outcome.
    out.setFromUtf8(ok ? "OK" : "FAIL");
    return ok;
  }
  if (setTotal) progressTotal(sp, total, log);
  DataBuffer body;
  if (!readResponseBody(&body, nullptr, sp, log)) {
    log.logError("Failed to read response body.");
    // This applies to a body that did not decode: its received bytes are still offered as text,
    // but the result stays false.
    if (body.getSize()) responseBodyToText(body, out, log);
    return false;
  }
  bool ok = responseBodyToText(body, out, log);
  if (log.verbose() && m_statusCode >= 400 && !out.isEmpty())
    log.logData("responseBody", std::string(out.getUtf8()).substr(0, 4000).c_str());
  if (ok && setTotal && sp.progressMonitor) sp.progressMonitor->consumeRemaining(log);
  return ok;
}

bool ClsRest::fullRequestGetBinaryResponse(bool headOnly, DataBuffer& out, SocketParams& sp,
                                           LogBase& log) {
  out.clear();
  bool more = false;
  if (!fullResponseHead(headOnly, false, more, sp, log)) return false;
  if (!more) return true;
  if (bodyStreamApplies())
    return readResponseToStream(*m_responseBodyStream, m_autoSetStreamCharset, sp, log);
  bool ok = readResponseBody(&out, nullptr, sp, log);
  if (log.verbose() && m_statusCode >= 400) {
    // The conversion can rewrite the buffer or take its memory, so the log works on a copy and the
    // caller's bytes stay as they were read.
    DataBuffer copy;
    copy.appendDb(out);
    XString text;
    responseBodyToText(copy, text, log);
    log.logData("responseBody", std::string(text.getUtf8()).substr(0, 4000).c_str());
  }
  return ok;
}

bool ClsRest::readRespBodyString(XString& out, ProgressMonitorPtr& pmp, LogBase& log) {
  // For callers that bring their own progress monitor and log. Unlike ReadRespBodyString, it sets
  // no progress total.
  CritSecExitor lock(this);
  out.clear();
  SocketParams sp(pmp.getPm());
  DataBuffer body;
  bool ok = readResponseBody(&body, nullptr, sp, log);
  if (!ok) {
    if (body.getSize()) responseBodyToText(body, out, log);
    return false;
  }
  return responseBodyToText(body, out, log);
}

// ---------------------------------------------------------------- public readers

int ClsRest::ReadResponseHeader(ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReadResponseHeader");
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  return readResponseHeader(sp, m_log);
}

// A body read by a public reader: the progress total is the Content-Length,
// completed on success.
bool ClsRest::readBodyCounted(DataBuffer* out, ClsStream* stream, bool autoSetCharset,
                              ProgressEvent* pev) {
  ProgressMonitorPtr pmp(pev, static_cast<uint32_t>(m_heartbeatMs),
                         static_cast<uint32_t>(m_percentDoneScale), 0);
  SocketParams sp(pmp.getPm());
  const std::string* cl = m_response ? m_response->field("Content-Length") : nullptr;
  progressTotal(sp, cl ? std::atoll(cl->c_str()) : 0, m_log);
  if (stream) stream->lookAtSinkFile();
  bool ok = stream ? readResponseToStream(*stream, autoSetCharset, sp, m_log)
                   : readResponseBody(out, nullptr, sp, m_log);
  // After a failed read the progress is left where it stopped instead of being completed.
  if (ok && sp.progressMonitor) sp.progressMonitor->consumeRemaining(m_log);
  return ok;
}

bool ClsRest::ReadRespBodyString(XString& out, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReadRespBodyString");
  out.clear();
  DataBuffer body;
  bool ok = readBodyCounted(&body, nullptr, false, pev);
  // The test is on the size, not on ok, so that a body that did not decode still becomes text; the
  // combined result then stays false. An empty body skips the conversion, so an image type without
  // content is no failure.
  if (body.getSize()) {
    bool text = responseBodyToText(body, out, m_log);
    ok = ok && text;
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsRest::ReadRespSb(ClsStringBuilder* sb, ProgressEvent* pev) {
  XString text;
  bool ok = ReadRespBodyString(text, pev);
  // The text is handed over after a failure as well, since it may hold a body that did not decode.
  giveTextTo(sb, text, true);
  return ok;
}

bool ClsRest::ReadRespBodyBinary(DataBuffer& out, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReadRespBodyBinary");
  out.clear();
  bool ok = readBodyCounted(&out, nullptr, false, pev);
  logSuccessFailure(ok);
  return ok;
}

bool ClsRest::ReadRespBd(ClsBinData* bd, ProgressEvent* pev) {
  DataBuffer b;
  bool ok = ReadRespBodyBinary(b, pev);
  // As in ReadRespSb, the bytes are passed on whatever the result.
  giveBytesTo(bd, b, false);
  return ok;
}

bool ClsRest::ReadRespBodyStream(ClsStream* stream, bool autoSetStreamCharset, ProgressEvent* pev) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "ReadRespBodyStream");
  // The extra reference keeps the stream alive through a long read, even if the application
  // releases its own meanwhile.
  stream->incRefCount();
  bool ok = readBodyCounted(nullptr, stream, autoSetStreamCharset, pev);
  stream->decRefCount();
  logSuccessFailure(ok);
  return ok;
}

bool ClsRest::SetResponseBodyStream(int expectedStatus, bool autoSetStreamCharset,
                                    ClsStream* stream) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "SetResponseBodyStream");
  // The new reference is taken before the old one is released, and setting the same stream again
  // changes no counts.
  if (stream != m_responseBodyStream) {
    if (stream) stream->incRefCount();
    if (m_responseBodyStream) m_responseBodyStream->decRefCount();
    m_responseBodyStream = stream;
  }
  m_autoSetStreamCharset = autoSetStreamCharset;
  // A negative value stands for a range by its trailing zeros: -200 gives 200 to 299, -210 gives
  // 210 to 219, and -404 gives 404 alone. A positive 201 matches exactly 201.
  if (expectedStatus >= 0) {
    m_expectLow = m_expectHigh = expectedStatus;
  } else {
    m_expectLow = -expectedStatus;
    if (m_expectLow % 100 == 0)
      m_expectHigh = m_expectLow + 99;
    else if (m_expectLow % 10 == 0)
      m_expectHigh = m_expectLow + 9;
    else
      m_expectHigh = m_expectLow;
  }
  logSuccessFailure(true);
  return true;
}

void ClsRest::ClearResponseBodyStream() {
  CritSecExitor lock(this);
  if (m_responseBodyStream) m_responseBodyStream->decRefCount();
  // Setting null keeps a second call from releasing the same reference twice.
  m_responseBodyStream = nullptr;
}

// A Location resolved against the URL of the last request (the origin of
// the connection and the target of its start line) by RFC 3986 5.2, keeping
// the reference's fragment.
std::string ClsRest::requestUrlJoin(const std::string& ref) {
  // An absolute URL stands as it is.
  size_t colon = ref.find(':');
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(ref[0])) &&
      ref.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
          colon)
    return ref;
  // The target lies between the first and the last space: "GET /a HTTP/1.1" gives "/a". A line
  // without two spaces gives "/".
  std::string start = m_lastStartLine.getString();
  size_t sp1 = start.find(' ');
  size_t sp2 = start.rfind(' ');
  std::string target = sp1 != std::string::npos && sp2 > sp1 ? start.substr(sp1 + 1, sp2 - sp1 - 1)
                                                             : std::string("/");
  std::string base = target;
  // A target that is already a full URL serves as the base unchanged; otherwise the origin is put
  // in front of it.
  if (target.rfind("http://", 0) != 0 && target.rfind("https://", 0) != 0) {
    bool tls = m_connectTls;
    std::string host = headerValue("Host");
    // The Host header wins over the connected name, as the two can differ.
    if (host.empty()) host = m_connectHost;
    base = (tls ? "https://" : "http://") + host;
    // The search for a port starts at the closing bracket, so the colons inside "[::1]" are not
    // mistaken for one, while "[::1]:8443" is seen to have its port.
    size_t bracket = host.rfind(']');
    bool hasPort = host.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
    if (m_connectPort != (tls ? 443 : 80) && !hasPort) base += ":" + std::to_string(m_connectPort);
    if (target.empty() || target[0] != '/') base += '/';
    base += target;
  }
  size_t hash = ref.find('#');
  std::string joined = resolveHttpUrl(base, ref.substr(0, hash));
  if (hash != std::string::npos) joined += ref.substr(hash);
  return joined;
}

ClsUrl* ClsRest::RedirectUrl() {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "RedirectUrl");
  if (!m_response) {
    m_log.logError("No response header.");
    return nullptr;
  }
  const std::string* loc = m_response->field("Location");
  if (!loc) {
    m_log.logError("No Location header.");
    return nullptr;
  }
  // Location may be relative, so it is joined with the request's URL before parsing. On success
  // the caller receives the reference to the new object and must release it; on a parse failure it
  // is released here.
  std::string url = requestUrlJoin(trimmed(*loc));
  ClsUrl* u = ClsUrl::createNewCls();
  XString x;
  x.setFromUtf8(url.c_str());
  if (!u || !u->ParseUrl(x)) {
    if (u) u->decRefCount();
    m_log.logError("Failed to load URL object.");
    m_log.logData("url", url.c_str());
    logSuccessFailure(false);
    return nullptr;
  }
  if (m_log.verbose()) m_log.logData("url", url.c_str());
  logSuccessFailure(true);
  return u;
}

}  // namespace varnok
