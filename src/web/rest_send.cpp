// REST request bodies and their senders: text, bytes, forms, Streams and
// multipart trees, with a Content-Length or chunked, compressed (gzip or
// deflate) and transfer-encoded (base64, quoted-printable) as the request or
// part header asks; the send sequence with its 100-continue wait and the
// retries on a fresh connection.
#include <algorithm>
#include <cstring>
#include <memory>

#include "compress/gzip_member.h"
#include "compress/varnok_deflate.h"
#include "core/log_base.h"
#include "core/progress_monitor.h"
#include "fileio/cls_stream.h"
#include "http/http_client.h"
#include "http/http_conn_pool.h"
#include "mime/content_type.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "text/content_coding.h"
#include "text/text_ops.h"
#include "text/url_coding.h"
#include "web/cls_rest.h"
#include "web/rest_hosts.h"

namespace varnok {

// The REST object's wire as the engine's body writer sees it.
class RestWire : public HttpWire {
 public:
  RestWire(ClsRest& r, SocketParams& sp, LogBase& log) : m_r(r), m_sp(sp), m_log(log) {}
  bool send(const unsigned char* p, size_t n, LogBase&) override {
    m_sent += n;
    return m_r.wireSend(p, n, m_sp, m_log);
  }

 private:
  ClsRest& m_r;
  SocketParams& m_sp;
  LogBase& m_log;
};

namespace {

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string fieldValue(MimeHeader& h, const char* name) {
  StringBuffer v;
  h.getFieldValue(name, v);
  return std::string(v.getString(), v.getSize());
}

// The wire of one chunked body seen as a plain wire: each send is a chunk.
class ChunkWire : public HttpWire {
 public:
  explicit ChunkWire(HttpBodyWriter& outer) : m_outer(outer) {}
  bool send(const unsigned char* p, size_t n, LogBase& log) override {
    m_sent += n;
    return m_outer.chunk(p, n, log);
  }

 private:
  HttpBodyWriter& m_outer;
};

// Counts what would be written (the counting pass of a multipart body).
class CountWire : public HttpWire {
 public:
  bool send(const unsigned char*, size_t n, LogBase&) override {
    m_sent += n;
    return true;
  }
};

HttpCoding codingOf(MimeHeader& h, LogBase& log) {
  std::string ce = lowered(trimmed(fieldValue(h, "Content-Encoding")));
  if (ce == "gzip") return HttpCoding::kGzip;
  if (ce == "deflate") return HttpCoding::kDeflate;
  if (!ce.empty()) log.logData("unhandledContentEncoding", ce.c_str());
  return HttpCoding::kNone;
}

// Form values: a space as "+", letters, digits and ! $ ' ( ) - . / : < > ? @
// _ ~ as they are, every other byte (a "%" too, so that values survive
// decoding) as %XX.
void formEncode(const std::string& v, std::string& out) {
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : v) {
    if (std::isalnum(c) || (c < 0x80 && std::strchr("!$'()-./:<>?@_~", c) && c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// A body for the log, with the values of secret form fields and JSON
// members masked.
std::string maskedBody(const std::string& body) {
  static const char* const kSecret[] = {"client_secret", "password", "refresh_token", "code",
                                        "assertion"};
  std::string out = body;
  for (const char* name : kSecret) {
    size_t n = std::strlen(name);
    for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + n)) {
      size_t e = at + n;
      bool formName = (at == 0 || out[at - 1] == '&') && e < out.size() && out[e] == '=';
      bool jsonName = at > 0 && out[at - 1] == '"' && e < out.size() && out[e] == '"';
      if (formName) {
        size_t end = out.find('&', e + 1);
        if (end == std::string::npos) end = out.size();
        out.replace(e + 1, end - e - 1, "****");
      } else if (jsonName) {
        size_t q = out.find('"', out.find(':', e) + 1);
        size_t end = q == std::string::npos ? q : out.find('"', q + 1);
        if (end != std::string::npos) out.replace(q + 1, end - q - 1, "****");
      }
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- bodies

bool ClsRest::textBodyToBinary(MimeHeader& h, XString& text, DataBuffer& out, LogBase& log) {
  StringBuffer cs;
  std::string charset;
  if (h.getFieldAttribute("Content-Type", "charset", cs, log)) {
    charset = trimmed(cs.getString());
    if (log.verbose()) log.logData("charsetFromContentType", charset.c_str());
  } else {
    std::string ct = lowered(trimmed(fieldValue(h, "Content-Type")));
    if (ct.find("json") != std::string::npos) {
      charset = "utf-8";
    } else if (ct.find("xml") != std::string::npos) {
      // The encoding of the text's XML declaration.
      std::string t = text.getUtf8();
      std::string low = lowered(t.substr(0, 4096));
      size_t p = low.find("encoding");
      if (p != std::string::npos && (p = low.find('=', p)) != std::string::npos) {
        ++p;
        while (p < low.size() && (low[p] == ' ' || low[p] == '\t')) ++p;
        if (p < low.size() && (low[p] == '"' || low[p] == '\'')) ++p;
        size_t e = low.find_first_of("\"'", p);
        if (e != std::string::npos) charset = t.substr(p, e - p);
      }
    }
  }
  if (charset.empty() || equalsNoCase(charset, "utf-8")) {
    const StringBuffer& u = text.getUtf8Sb();
    return out.append(u.getString(), u.getSize());
  }
  DataBuffer conv;
  if (text.getConvertedByName(charset.c_str(), false, conv)) return out.appendDb(conv);
  const StringBuffer& u = text.getUtf8Sb();
  return out.append(u.getString(), u.getSize());
}

bool ClsRest::checkCompressBody(MimeHeader& h, DataBuffer& in, DataBuffer& out, LogBase& log) {
  if (log.verbose()) log.logDataInt64("uncompressedSize", in.getSize());
  out.clear();
  StringBuffer v;
  if (!h.getFieldValue("Content-Encoding", v)) return true;
  std::string ce = lowered(trimmed(v.getString()));
  if (ce == "gzip") {
    if (log.verbose()) log.logInfo("gzip compressing body...");
    if (!gzipDb(in, 6, out, log, nullptr)) {
      log.logError("Failed to gzip request body.");
      return false;
    }
  } else if (ce == "deflate") {
    if (log.verbose()) log.logInfo("deflate compressing body...");
    if (!VarnokDeflate::deflateDb(true, in, out, 6, nullptr, log)) {
      log.logError("Failed to deflate request body.");
      return false;
    }
  } else {
    log.logData("unhandledContentEncoding", ce.c_str());
    return true;
  }
  if (log.verbose()) log.logDataInt64("compressedSize", out.getSize());
  return true;
}

bool ClsRest::checkEncodeBody(MimeHeader& h, DataBuffer& in, DataBuffer& out, LogBase& log) {
  std::string cte = lowered(std::string(leadingToken(fieldValue(h, "Content-Transfer-Encoding"))));
  bool b64 = cte == "base64";
  if (!b64 && cte.rfind("quot", 0) != 0) return true;
  if (log.verbose()) {
    log.logInfo("encoding body...");
    log.logData("encoding", cte.c_str());
  }
  StringBuffer enc;
  if (!encodeDB(in, b64 ? "base64" : "quoted-printable", enc)) {
    log.logError("Failed to encode request body.");
    log.logData("Content-Transfer-Encoding", cte.c_str());
    return false;
  }
  return out.append(enc.getString(), enc.getSize());
}

bool ClsRest::transformBody(MimeHeader& h, DataBuffer& bytes, bool encode, LogBase& log) {
  DataBuffer compressed, coded;
  if (!checkCompressBody(h, bytes, compressed, log)) return false;
  DataBuffer& mid = compressed.getSize() ? compressed : bytes;
  if (encode && !checkEncodeBody(h, mid, coded, log)) return false;
  if (coded.getSize()) {
    bytes.clear();
    return bytes.appendDb(coded);
  }
  if (compressed.getSize()) {
    bytes.clear();
    return bytes.appendDb(compressed);
  }
  return true;
}

void ClsRest::genFormUrlEncodedBody(MimeHeader& h, const RestParams& params, StringBuffer& out,
                                    LogBase& log) {
  bool mws = restHostMatches(RestHostList::kMws, fieldValue(h, "Host"), false, true);
  if (mws) log.logInfo("This is an Amazon MWS request.");
  StringBuffer cs;
  std::string charset;
  if (h.getFieldAttribute("Content-Type", "charset", cs, log)) {
    charset = lowered(trimmed(cs.getString()));
    if (log.verbose()) log.logData("charsetFromContentType", charset.c_str());
  }
  bool convert = !charset.empty() && charset != "utf-8";
  std::string body;
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i].first.empty()) continue;
    if (i) body += '&';
    body += params[i].first;
    body += '=';
    std::string value = params[i].second;
    if (convert) {
      XString x;
      x.setFromUtf8(value.c_str());
      DataBuffer db;
      if (x.getConvertedByName(charset.c_str(), false, db))
        value.assign(reinterpret_cast<const char*>(db.getData()), db.getSize());
    }
    if (mws) {
      StringBuffer e;
      urlEncodeUnreserved(value.data(), static_cast<uint32_t>(value.size()), e);
      body.append(e.getString(), e.getSize());
    } else {
      formEncode(value, body);
    }
  }
  out.append(body.c_str());
  std::fill(body.begin(), body.end(), '\0');
}

bool ClsRest::expects100Continue(LogBase& log) {
  StringBuffer v;
  if (!m_requestHeader.getFieldValue("Expect", v)) return false;
  std::string e = lowered(trimmed(v.getString()));
  if (e == "100-continue") return true;
  log.logError("Unusual Expect header.");
  log.logData("expectHeaderValue", v.getString());
  return false;
}

// ---------------------------------------------------------------- the sequence

bool ClsRest::reconnectCondition(SocketParams& sp) {
  return httpConnectionFoundClosed(sp) && m_autoReconnect;
}

void ClsRest::retryLabel(const char* label, SocketParams& sp, LogBase& log) {
  { LogContextExitor ctx(log, label); }
  disconnect(100, sp, log);
  sp.initFlags();
}

bool ClsRest::sendReqHeader(const std::string& verb, const std::string& path,
                            StringBuffer& bodyDigest, int64_t bodyLength, bool setProgressTotal,
                            SocketParams& sp, LogBase& log) {
  log.logDataBool("omitContentType", m_omit.contentType);
  std::string ct;
  bool hadType = false;
  if (m_omit.contentType) {
    StringBuffer v;
    hadType = m_requestHeader.getFieldValue("Content-Type", v);
    ct = v.getString();
    m_requestHeader.removeField("Content-Type", true);
  }
  bool ok = sendReqHeader2(verb, path, bodyDigest, sp, bodyLength, setProgressTotal, log);
  if (hadType) m_requestHeader.appendNewField("Content-Type", ct.c_str(), log);
  return ok;
}

bool ClsRest::sendSequence(const std::string& verb, const std::string& path, StringBuffer& digest,
                           int64_t bodyLength, bool setProgressTotal, const char* const labels[3],
                           const char* staleMessage, SocketParams& sp, LogBase& log) {
  bool expect = !m_omit.expect && !m_debugMode && expects100Continue(log);
  // Without a 100-continue wait the head goes out with the start of the body.
  auto head = [&]() {
    return sendReqHeader(verb, path, digest, bodyLength, setProgressTotal, sp, log) &&
           (!expect || wireFlush(sp, log));
  };
  if (!head()) {
    if (!labels[0] || !reconnectCondition(sp) || sp.m_aborted) {
      log.logError("Failed to send request header.");
      return false;
    }
    retryLabel(labels[0], sp, log);
    if (!head()) {
      log.logError("Failed to send request header.");
      return false;
    }
  }
  if (expect) {
    { LogContextExitor ctx(log, "readExpect100Continue"); }
    int st = readResponseHeader(sp, log, true);
    if (st < 0 && labels[1] && reconnectCondition(sp) && !sp.m_aborted) {
      retryLabel(labels[1], sp, log);
      if (!head()) {
        log.logError("Failed to send request header.");
        return false;
      }
      st = readResponseHeader(sp, log, true);
    }
    if (st == 100) {
      m_step = Step::kAwaitingResponse;
      return true;
    }
    // The server answered in place of 100 Continue: its status stays.
    XString body;
    if (st >= 0) readExpect100ResponseBody(body, sp, log);
    return false;
  }
  if (labels[2] && m_conn && m_conn->sock() && !m_conn->sock()->isConnected(log)) {
    retryLabel(labels[2], sp, log);
    if (!head()) {
      log.logError(staleMessage);
      return false;
    }
  }
  return true;
}

bool ClsRest::sendBodyBytes(const DataBuffer& body, SocketParams& sp, LogBase& log) {
  bool ok = wireSend(body.getData(), body.getSize(), sp, log) && wireFlush(sp, log);
  if (!ok) abandonConnection(log);
  return ok;
}

// ---------------------------------------------------------------- senders

bool ClsRest::sendReqNoBody(XString& verbX, const std::string& path, SocketParams& sp,
                            LogBase& log) {
  verbX.toUpperCase();
  std::string verb = verbX.getUtf8();
  bool postOrPut = verb == "POST" || verb == "PUT";
  m_omit = OmitFlags();
  m_omit.contentLength = !postOrPut;
  m_omit.expect = m_omit.transferEncoding = m_omit.contentEncoding = true;
  m_omit.contentTransferEncoding = true;
  m_omit.contentType = m_authAws.get() != nullptr;
  if (postOrPut) m_requestHeader.replaceField("Content-Length", "0", log);
  StringBuffer digest;
  static const char* const kLabels[3] = {"retryWithNewConnection40", nullptr, nullptr};
  if (!sendSequence(verb, path, digest, 0, true, kLabels, nullptr, sp, log)) return false;
  if (wireFlush(sp, log)) return true;
  if (!reconnectCondition(sp) || sp.m_aborted) return false;
  retryLabel(kLabels[0], sp, log);
  return sendSequence(verb, path, digest, 0, true, kLabels, nullptr, sp, log) && wireFlush(sp, log);
}

bool ClsRest::sendReqBody(const std::string& verb, const std::string& path, bool omitCte,
                          bool rawBody, DataBuffer& bytesIn, SocketParams& sp, LogBase& log) {
  DataBuffer body;
  body.appendDb(bytesIn);
  if (!rawBody && !transformBody(m_requestHeader, body, true, log)) return false;
  m_requestHeader.replaceField("Content-Length", std::to_string(body.getSize()).c_str(), log);
  m_omit = OmitFlags();
  m_omit.transferEncoding = true;
  m_omit.contentTransferEncoding = omitCte;
  if (m_authAws) {
    m_omit.contentTransferEncoding = true;
    if (body.getSize() >= 10485760) m_requestHeader.replaceField("Expect", "100-continue", log);
  }
  if (!m_fullRequestActive || m_percentDoneOnSend) progressTotal(sp, body.getSize(), log);
  StringBuffer digest;
  awsBodyDigest(body, digest);
  static const char* const kLabels[3] = {"retryWithNewConnection12", "retryWithNewConnection13",
                                         "retryWithNewConnection14"};
  if (!sendSequence(verb, path, digest, body.getSize(), true, kLabels,
                    "Failed to send request header..", sp, log))
    return false;
  if (log.verbose()) {
    std::string ct = lowered(fieldValue(m_requestHeader, "Content-Type"));
    if (ct.find("json") != std::string::npos || ct.find("xml") != std::string::npos) {
      uint32_t n = body.getSize();
      if (n > 8192) {
        log.logInfo("Logging 1st 8K of request body in QP encoding...");
        n = 8192;
      }
      std::string shown = maskedBody(std::string(reinterpret_cast<const char*>(body.getData()), n));
      DataBuffer s;
      s.append(shown.data(), static_cast<uint32_t>(shown.size()));
      StringBuffer qp;
      encodeDB(s, "quoted-printable", qp);
      log.logData("requestBody", qp.getString());
    }
  }
  return sendBodyBytes(body, sp, log);
}

bool ClsRest::sendReqStringBody(const std::string& verb, const std::string& path, XString& text,
                                SocketParams& sp, LogBase& log) {
  DataBuffer bytes;
  if (!textBodyToBinary(m_requestHeader, text, bytes, log)) return false;
  return sendReqBody(verb, path, false, false, bytes, sp, log);
}

bool ClsRest::sendReqFormUrlEncoded(XString& verbX, const std::string& path, SocketParams& sp,
                                    LogBase& log) {
  CritSecExitor lock(this);
  std::string verb = verbX.getUtf8();
  m_requestHeader.replaceField("Content-Type", "application/x-www-form-urlencoded", log);
  StringBuffer form;
  form.setSecure(true);
  genFormUrlEncodedBody(m_requestHeader, m_queryParams, form, log);
  m_lastFormBody.setSb(form);
  if (log.verbose())
    log.logData("requestBody", maskedBody(std::string(form.getString(), form.getSize())).c_str());
  m_requestHeader.replaceField("Content-Length", std::to_string(form.getSize()).c_str(), log);
  m_omit = OmitFlags();
  m_omit.transferEncoding = m_omit.contentEncoding = m_omit.contentTransferEncoding = true;
  if (!m_fullRequestActive || m_percentDoneOnSend) progressTotal(sp, form.getSize(), log);
  StringBuffer digest;
  if (m_authAws) {
    DataBuffer formBytes;
    formBytes.append(form.getString(), form.getSize());
    awsBodyDigest(formBytes, digest);
    formBytes.secureClear();
  }
  static const char* const kLabels[3] = {"retryWithNewConnection15", "retryWithNewConnection16",
                                         "retryWithNewConnection17"};
  if (!sendSequence(verb, path, digest, form.getSize(), true, kLabels,
                    "Failed to send request header..", sp, log))
    return false;
  DataBuffer body;
  body.setSecure(true);
  body.append(form.getString(), form.getSize());
  form.secureClear();
  bool ok = sendBodyBytes(body, sp, log);
  body.secureClear();
  return ok;
}

// ---------------------------------------------------------------- streams

bool ClsRest::streamBodyChunked(ClsStream& stream, HttpCoding compression, SocketParams& sp,
                                LogBase& log) {
  RestWire wire(*this, sp, log);
  HttpBodyWriter w(wire, true, compression);
  bool ok = true;
  for (bool end = false; ok && !end;) {
    DataBuffer chunk;
    ok = httpReadStreamChunk(stream, chunk, end, idleMs(), sp, log) &&
         w.write(chunk.getData(), chunk.getSize(), log);
  }
  ok = ok && w.finish(log) && wireFlush(sp, log);
  stream.closeSourceFile();
  return ok;
}

bool ClsRest::streamBodyNonChunked(ClsStream& stream, int64_t size, SocketParams& sp,
                                   LogBase& log) {
  if (size <= 0) return true;
  uint64_t left = static_cast<uint64_t>(size);
  bool ok = true, end = false;
  while (ok && left && !end) {
    DataBuffer chunk;
    ok = httpReadStreamChunk(stream, chunk, end, idleMs(), sp, log);
    uint32_t n = chunk.getSize() < left ? chunk.getSize() : static_cast<uint32_t>(left);
    if (ok) ok = wireSend(chunk.getData(), n, sp, log);
    left -= n;
  }
  stream.closeSourceFile();
  if (ok && left) {
    // The server would wait for the missing bytes (RFC 9112 6.2).
    log.logError("The stream ended before its declared length; the connection is dropped.");
    abandonConnection(log);
    return false;
  }
  return ok && wireFlush(sp, log);
}

bool ClsRest::streamToDataBuffer(ClsStream& stream, HttpCoding compression, DataBuffer& out,
                                 SocketParams& sp, LogBase& log) {
  if (log.verbose()) {
    log.logInfo("Streaming to memory...");
    if (compression != HttpCoding::kNone)
      log.logData("compression", compression == HttpCoding::kGzip ? "gzip" : "deflate");
  }
  out.clear();
  HttpMemoryWire wire(out);
  HttpBodyWriter w(wire, false, compression);
  bool ok = true;
  for (bool end = false; ok && !end;) {
    DataBuffer chunk;
    ok = httpReadStreamChunk(stream, chunk, end, idleMs(), sp, log) &&
         w.write(chunk.getData(), chunk.getSize(), log);
  }
  return ok && w.finish(log);
}

bool ClsRest::sendReqStreamNonChunked(const std::string& verb, const std::string& path,
                                      ClsStream& stream, int64_t size, SocketParams& sp,
                                      LogBase& log) {
  if (log.verbose()) log.logDataInt64("szStream", size);
  if (size < 0) {
    log.logError("The size of the stream cannot be less than 0.");
    log.logDataInt64("szStream", size);
    return false;
  }
  m_requestHeader.replaceField("Content-Length", std::to_string(size).c_str(), log);
  m_omit = OmitFlags();
  m_omit.transferEncoding = m_omit.contentEncoding = m_omit.contentTransferEncoding = true;
  StringBuffer digest;
  if (m_authAws) {
    // The stream is not read twice: its digest is the one given.
    RestAwsSettings s;
    m_authAws->restAws(s);
    s.secretKey.secureClear();
    digest.setString(s.signatureVersion >= 4 ? s.precomputedSha256.c_str()
                                             : s.precomputedMd5.c_str());
  }
  static const char* const kLabels[3] = {"retryWithNewConnection9", "retryWithNewConnection10",
                                         "retryWithNewConnection11"};
  bool ok = sendSequence(verb, path, digest, size, true, kLabels, "Failed to send request header.",
                         sp, log);
  m_requestHeader.removeField("Content-Length", true);
  return ok && streamBodyNonChunked(stream, size, sp, log);
}

bool ClsRest::sendReqStreamNC(const std::string& verb, const std::string& path, ClsStream& stream,
                              SocketParams& sp, LogBase& log) {
  int64_t len = stream.getStreamLength();
  HttpCoding compression = codingOf(m_requestHeader, log);
  if (len > 0 && compression == HttpCoding::kNone)
    return sendReqStreamNonChunked(verb, path, stream, len, sp, log);
  DataBuffer body;
  if (!streamToDataBuffer(stream, compression, body, sp, log)) return false;
  return sendReqBody(verb, path, false, true, body, sp, log);
}

bool ClsRest::sendReqStreamAws(const std::string& verb, const std::string& path, ClsStream& stream,
                               SocketParams& sp, LogBase& log) {
  RestAwsSettings s;
  m_authAws->restAws(s);
  s.secretKey.secureClear();
  bool v4 = s.signatureVersion >= 4;
  if (!(v4 ? s.precomputedSha256 : s.precomputedMd5).empty()) {
    log.logInfo("Sending AWS request streaming with  precomputed SHA-256");
    int64_t len = stream.getStreamLength();
    log.logDataInt64("streamSize", len);
    return sendReqStreamNonChunked(verb, path, stream, len, sp, log);
  }
  DataBuffer body;
  if (!streamToDataBuffer(stream, codingOf(m_requestHeader, log), body, sp, log)) return false;
  log.logDataInt64("bodySize", body.getSize());
  return sendReqBody(verb, path, false, true, body, sp, log);
}

bool ClsRest::sendReqStreamBody(const std::string& verb, const std::string& path, ClsStream* given,
                                SocketParams& sp, LogBase& log) {
  if (!given) return false;
  // A stream without a source of its own is read through a stream whose
  // source it is, so that bytes the application writes into it are sent.
  ClsStream* stream = given;
  ClsStream* temp = nullptr;
  if (!given->hasSource()) {
    temp = ClsStream::createNewCls();
    if (!temp) return false;
    temp->SetSourceStream(given);
    stream = temp;
  }
  bool ok;
  std::string host = fieldValue(m_requestHeader, "Host");
  if (host.empty()) host = m_connectHost;
  if (m_authAws) {
    ok = sendReqStreamAws(verb, path, *stream, sp, log);
  } else if (!m_authAzureStorage && !m_streamNonChunked &&
             !restHostMatches(RestHostList::kNoChunk, host, false, false)) {
    StringBuffer before;
    bool had = m_requestHeader.getFieldValue("Transfer-Encoding", before);
    m_requestHeader.replaceField("Transfer-Encoding", "chunked", log);
    m_omit = OmitFlags();
    m_omit.contentLength = m_omit.contentTransferEncoding = true;
    StringBuffer digest;
    static const char* const kLabels[3] = {"retryWithNewConnection6", "retryWithNewConnection7",
                                           "retryWithNewConnection8"};
    ok = sendSequence(verb, path, digest, 0, false, kLabels, "Failed to send request header..", sp,
                      log) &&
         streamBodyChunked(*stream, codingOf(m_requestHeader, log), sp, log);
    if (had)
      m_requestHeader.replaceField("Transfer-Encoding", before.getString(), log);
    else
      m_requestHeader.removeField("Transfer-Encoding", true);
  } else {
    ok = sendReqStreamNC(verb, path, *stream, sp, log);
  }
  if (temp) temp->decRefCount();
  return ok;
}

// ---------------------------------------------------------------- multipart

void ClsRest::partHeaderText(RestRequestPart& part, StringBuffer& out, LogBase& log) {
  part.header.m_allowHeaderFolding = m_allowHeaderFolding;
  part.header.getMimeHeaderHttp2(out, 0, false, true, true, true, false, false, log);
  out.append("\r\n");
}

bool ClsRest::renderBody(RestRequestPart& part, DataBuffer& out, LogBase& log) {
  out.clear();
  switch (part.bodySource) {
    case RestRequestPart::kText:
      if (log.verbose()) {
        log.logInfo("using the text body...");
        log.logDataInt64("szTextBodyUTf8", part.textBody.getSizeUtf8());
      }
      return textBodyToBinary(part.header, part.textBody, out, log) &&
             transformBody(part.header, out, true, log);
    case RestRequestPart::kForm: {
      if (log.verbose()) log.logInfo("using the body params...");
      StringBuffer form;
      genFormUrlEncodedBody(part.header, part.params, form, log);
      return out.append(form.getString(), form.getSize());
    }
    case RestRequestPart::kBytes:
      if (log.verbose()) log.logInfo("using the binary body...");
      return out.appendDb(part.binBody) && transformBody(part.header, out, true, log);
    default:
      log.logError("Unhandled body source");
      log.logDataInt("bodySource", part.bodySource);
      return false;
  }
}

bool ClsRest::renderPart(RestRequestPart& part, DataBuffer& out, LogBase& log) {
  if (log.verbose()) log.logData("contentType", fieldValue(part.header, "Content-Type").c_str());
  StringBuffer boundary;
  // The boundary is added before the header is written, so the header names it.
  if (part.isMultipart() && !part.header.getAddBoundary(boundary, log)) {
    log.logError("Failed to add boundary.");
    return false;
  }
  StringBuffer head;
  partHeaderText(part, head, log);
  out.append(head.getString(), head.getSize());
  if (!part.isMultipart()) {
    DataBuffer body;
    if (!renderBody(part, body, log)) return false;
    return out.appendDb(body);
  }
  std::string b = boundary.getString();
  for (size_t i = 0; i < part.parts.size(); ++i) {
    if (!part.parts[i]) continue;
    std::string open = "--" + b + "\r\n";
    out.append(open.data(), static_cast<uint32_t>(open.size()));
    if (!renderPart(*part.parts[i], out, log)) {
      log.logError("Failed to render sub-part");
      log.logDataInt("subPartNum", static_cast<int>(i) + 1);
      return false;
    }
    out.append("\r\n", 2);
  }
  std::string close = "--" + b + "--\r\n";
  return out.append(close.data(), static_cast<uint32_t>(close.size()));
}

bool ClsRest::renderMultipartBody(DataBuffer& out, LogBase& log) {
  out.clear();
  if (m_parts.empty()) {
    log.logError("No request sub-parts exist.");
    return false;
  }
  StringBuffer boundary;
  if (!m_requestHeader.getAddBoundary(boundary, log)) return false;
  if (log.verbose()) log.logData("boundary", boundary.getString());
  std::string b = boundary.getString();
  for (size_t i = 0; i < m_parts.size(); ++i) {
    if (!m_parts[i]) continue;
    std::string open = "--" + b + "\r\n";
    out.append(open.data(), static_cast<uint32_t>(open.size()));
    if (!renderPart(*m_parts[i], out, log)) {
      log.logError("Failed to render part.");
      log.logDataInt("partNum", static_cast<int>(i) + 1);
      return false;
    }
    out.append("\r\n", 2);
  }
  std::string close = "--" + b + "--\r\n";
  return out.append(close.data(), static_cast<uint32_t>(close.size()));
}

// One pass of a Content-Length multipart body: counted, or written.
bool ClsRest::streamPartNonChunked(RestRequestPart& part, bool count, uint64_t& size,
                                   SocketParams& sp, LogBase& log) {
  auto emit = [&](const void* p, size_t n, bool skeleton) {
    if (count) {
      size += n;
      return true;
    }
    if (skeleton) m_sentHeads.appendN(static_cast<const char*>(p), static_cast<uint32_t>(n));
    return wireSend(static_cast<const unsigned char*>(p), n, sp, log);
  };
  if (log.verbose()) log.logData("contentType", fieldValue(part.header, "Content-Type").c_str());
  StringBuffer boundary;
  if (part.isMultipart() && !part.header.getAddBoundary(boundary, log)) return false;
  StringBuffer head;
  partHeaderText(part, head, log);
  if (!emit(head.getString(), head.getSize(), true)) return false;
  if (part.isMultipart()) {
    std::string b = boundary.getString();
    for (auto& sub : part.parts) {
      if (!sub) continue;
      std::string open = "--" + b + "\r\n";
      if (!emit(open.data(), open.size(), true) ||
          !streamPartNonChunked(*sub, count, size, sp, log) || !emit("\r\n", 2, true))
        return false;
    }
    std::string close = "--" + b + "--\r\n";
    return emit(close.data(), close.size(), true);
  }
  if (part.bodySource == RestRequestPart::kStream) {
    if (log.verbose()) log.logInfo("using the stream body...");
    if (!part.stream) {
      log.logError("Body stream is null.");
      return false;
    }
    int64_t len = part.stream->getStreamLength();
    if (count) {
      size += len > 0 ? static_cast<uint64_t>(len) : 0;
      return true;
    }
    m_sentHeads.append(("{" + std::to_string(len) + " bytes}").c_str());
    return streamBodyNonChunked(*part.stream, len, sp, log);
  }
  DataBuffer body;
  if (!renderBody(part, body, log)) return false;
  if (count) {
    size += body.getSize();
    return true;
  }
  m_sentHeads.append(("{" + std::to_string(body.getSize()) + " bytes}").c_str());
  return emit(body.getData(), body.getSize(), false);
}

bool ClsRest::sendMultipartNonChunkedBody(bool count, uint64_t& size, SocketParams& sp,
                                          LogBase& log) {
  if (log.verbose()) log.logDataBool("computeSizeOnly", count);
  if (!count && !m_conn && !m_debugMode) {
    log.logError("No REST connection.");
    return false;
  }
  StringBuffer boundary;
  if (!m_requestHeader.getAddBoundary(boundary, log)) return false;
  if (log.verbose()) log.logData("boundary", boundary.getString());
  std::string b = boundary.getString();
  auto emit = [&](const std::string& s) {
    if (count) {
      size += s.size();
      return true;
    }
    m_sentHeads.append(s.c_str());
    return wireSend(s, sp, log);
  };
  for (auto& part : m_parts) {
    if (!part) continue;
    if (!emit("--" + b + "\r\n") || !streamPartNonChunked(*part, count, size, sp, log) ||
        !emit("\r\n"))
      return false;
    if (sp.m_aborted || (sp.progressMonitor && sp.progressMonitor->abortCheck(log))) return false;
  }
  return emit("--" + b + "--\r\n") && (count || wireFlush(sp, log));
}

bool ClsRest::streamPartInChunks(RestRequestPart& part, HttpBodyWriter& w, SocketParams& sp,
                                 LogBase& log) {
  StringBuffer boundary;
  if (part.isMultipart() && !part.header.getAddBoundary(boundary, log)) return false;
  StringBuffer head;
  partHeaderText(part, head, log);
  if (!w.chunk(reinterpret_cast<const unsigned char*>(head.getString()), head.getSize(), log))
    return false;
  auto chunk = [&](const std::string& s) {
    return w.chunk(reinterpret_cast<const unsigned char*>(s.data()), s.size(), log);
  };
  if (part.isMultipart()) {
    std::string b = boundary.getString();
    for (auto& sub : part.parts) {
      if (!sub) continue;
      if (!chunk("--" + b + "\r\n") || !streamPartInChunks(*sub, w, sp, log) || !chunk("\r\n"))
        return false;
    }
    return chunk("--" + b + "--\r\n");
  }
  if (part.bodySource != RestRequestPart::kStream) {
    DataBuffer body;
    return renderBody(part, body, log) && w.chunk(body.getData(), body.getSize(), log);
  }
  if (!part.stream) {
    log.logError("Body stream is null.");
    return false;
  }
  if (log.verbose()) log.logInfo("using the stream body...");
  // The part's own content coding, each compressed piece a chunk of the body.
  ChunkWire inner(w);
  HttpBodyWriter pw(inner, false, codingOf(part.header, log));
  bool ok = true;
  for (bool end = false; ok && !end;) {
    DataBuffer piece;
    ok = httpReadStreamChunk(*part.stream, piece, end, idleMs(), sp, log) &&
         pw.write(piece.getData(), piece.getSize(), log);
  }
  part.stream->closeSourceFile();
  return ok && pw.finish(log);
}

bool ClsRest::sendMultipartChunked(const std::string& verb, const std::string& path,
                                   SocketParams& sp, LogBase& log) {
  // The head names the boundary: it is made before the head is written.
  StringBuffer boundary;
  if (!m_requestHeader.getAddBoundary(boundary, log)) return false;
  m_omit = OmitFlags();
  m_omit.contentLength = true;
  StringBuffer digest;
  static const char* const kLabels[3] = {"retryWithNewConnection20", "retryWithNewConnection21",
                                         "retryWithNewConnection22"};
  if (!sendSequence(verb, path, digest, 0, true, kLabels, "Failed to send request header..", sp,
                    log))
    return false;
  if (sp.m_aborted) return false;
  if (m_parts.empty()) {
    log.logError("No request sub-parts exist.");
    return false;
  }
  std::string b = boundary.getString();
  RestWire wire(*this, sp, log);
  HttpBodyWriter w(wire, true, HttpCoding::kNone);
  auto chunk = [&](const std::string& s) {
    return w.chunk(reinterpret_cast<const unsigned char*>(s.data()), s.size(), log);
  };
  for (auto& part : m_parts) {
    if (!part) continue;
    if (!chunk("--" + b + "\r\n") || !streamPartInChunks(*part, w, sp, log) || !chunk("\r\n"))
      return false;
    if (sp.m_aborted) return false;
  }
  return chunk("--" + b + "--\r\n") && w.finish(log) && wireFlush(sp, log);
}

bool ClsRest::sendMultipartNonChunked(const std::string& verb, const std::string& path,
                                      SocketParams& sp, LogBase& log) {
  if (m_parts.empty()) {
    log.logError("No request sub-parts exist.");
    return false;
  }
  uint64_t total = 0;
  if (!sendMultipartNonChunkedBody(true, total, sp, log)) {
    log.logError("Unable to compute the size of the multipart body.");
    return false;
  }
  log.logDataInt64("totalMultipartBodySize", static_cast<int64_t>(total));
  m_requestHeader.replaceField("Content-Length", std::to_string(total).c_str(), log);
  m_omit = OmitFlags();
  m_omit.transferEncoding = m_omit.contentEncoding = m_omit.contentTransferEncoding = true;
  StringBuffer digest;
  static const char* const kLabels[3] = {"retryWithNewConnection30", "retryWithNewConnection31",
                                         "retryWithNewConnection32"};
  if (!sendSequence(verb, path, digest, static_cast<int64_t>(total), true, kLabels,
                    "Failed to send request header..", sp, log))
    return false;
  if (sp.m_aborted) return false;
  uint64_t unused = 0;
  if (!sendMultipartNonChunkedBody(false, unused, sp, log)) {
    log.logError("Unable to send the multipart body.");
    return false;
  }
  return true;
}

bool ClsRest::sendReqMultipart(const std::string& verb, const std::string& path, SocketParams& sp,
                               LogBase& log) {
  StringBuffer ct;
  if (!m_requestHeader.getFieldValue("Content-Type", ct) || !ct.beginsWithNoCase("multipart"))
    m_requestHeader.replaceField("Content-Type", "multipart/form-data", log);
  bool streams = false, unknown = false;
  for (auto& p : m_parts)
    if (p && p->hasStreamPart()) {
      streams = true;
      unknown = unknown || p->streamPartWithoutLength();
    }
  if (streams) {
    if (log.verbose()) log.logInfo("Has streaming body...");
    if (!unknown) return sendMultipartNonChunked(verb, path, sp, log);
    StringBuffer before;
    bool had = m_requestHeader.getFieldValue("Transfer-Encoding", before);
    m_requestHeader.replaceField("Transfer-Encoding", "chunked", log);
    bool ok = sendMultipartChunked(verb, path, sp, log);
    if (had)
      m_requestHeader.replaceField("Transfer-Encoding", before.getString(), log);
    else
      m_requestHeader.removeField("Transfer-Encoding", true);
    return ok;
  }
  DataBuffer body;
  if (!renderMultipartBody(body, log)) {
    log.logError("Failed to render multipart body.");
    return false;
  }
  if (log.verbose()) log.logDataInt64("szMultipartBody", body.getSize());
  return sendReqBody(verb, path, true, false, body, sp, log);
}

}  // namespace varnok
