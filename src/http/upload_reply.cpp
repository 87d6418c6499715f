#include "http/upload_reply.h"

#include <algorithm>
#include <cstdint>

#include "compress/gzip_member.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "http/http_auth.h"
#include "http/http_conn_pool.h"
#include "http/http_response.h"
#include "net/socket2.h"
#include "net/socket_params.h"

namespace varnok {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string charsetOf(const std::string& contentType) {
  size_t at = lower(contentType).find("charset=");
  if (at == std::string::npos) return std::string();
  std::string cs = contentType.substr(at + 8);
  size_t end = cs.find_first_of("; \t");
  if (end != std::string::npos) cs.erase(end);
  if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
  return cs;
}

bool readChunked(ReplySource& src, std::string& body, LogBase& log) {
  if (log.verbose()) log.logInfo("Reading chunked response...");
  ChunkedDecoder dec([&](const unsigned char* p, size_t n) {
    body.append(reinterpret_cast<const char*>(p), n);
    return true;
  });
  for (;;) {
    if (src.avail()) {
      size_t used = 0;
      if (!dec.feed(src.data(), src.avail(), used, log)) return false;
      src.consume(used);
      if (dec.done()) return true;
    }
    if (!src.fill()) {
      log.logError("Failed to get chunked response data");
      return false;
    }
  }
}

bool readLength(ReplySource& src, const std::string& value, std::string& body, LogBase& log) {
  std::string v = trimmed(value);
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) {
    log.logError("Invalid Content-Length.");
    return false;
  }
  uint64_t want = std::stoull(v);
  if (want) log.logDataInt64("contentLength", static_cast<int64_t>(want));
  while (body.size() < want) {
    if (!src.avail() && !src.fill()) {
      log.logError("Failed to read response data.");
      return false;
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(src.avail(), want - body.size()));
    body.append(reinterpret_cast<const char*>(src.data()), take);
    src.consume(take);
  }
  return true;
}

// The body ends where the server closes the connection.
bool readToEnd(ReplySource& src, std::string& body, LogBase& log) {
  for (;;) {
    body.append(reinterpret_cast<const char*>(src.data()), src.avail());
    src.consume(src.avail());
    if (src.fill()) continue;
    if (src.ended()) return true;
    log.logError("Failed to read response data");
    return false;
  }
}

}  // namespace

const unsigned char* ConnectionReplySource::data() { return m_c.data(); }
size_t ConnectionReplySource::avail() { return m_c.avail(); }
void ConnectionReplySource::consume(size_t n) { m_c.consume(n); }
bool ConnectionReplySource::fill() { return m_c.fill(m_idleMs, m_sp, m_log); }
bool ConnectionReplySource::ended() {
  return m_sp.m_connectionClosed || !m_c.sock()->isConnected(m_log);
}

bool readReplyHeaderBlock(ReplySource& src, std::string& block, LogBase& log) {
  for (;;) {
    size_t end = findHeaderEnd(src.data(), src.avail());
    if (end) {
      block.assign(reinterpret_cast<const char*>(src.data()), end);
      src.consume(end);
      return true;
    }
    if (src.avail() > kMaxHttpHeaderBytes) {
      log.logError("The response header is larger than 1 MiB.");
      return false;
    }
    if (!src.fill()) return false;
  }
}

bool readUploadReply(ReplySource& src, bool haveHeader, UploadReply& r, LogBase& log) {
  r.body.clear();
  r.charset.clear();
  r.status = 0;
  if (!haveHeader) {
    if (!readReplyHeaderBlock(src, r.header, log)) {
      log.logError("Failed to receive until double-CRLF");
      return false;
    }
    // Interim answers (100 Continue among them) come before the final one.
    while (r.header.size() > 10 && lower(r.header.substr(0, 10)) == "http/1.1 1") {
      log.logInfo("Processing 100 CONTINUE response..");
      if (!readReplyHeaderBlock(src, r.header, log)) {
        log.logError("Failed to receive after 100 Continue");
        return false;
      }
    }
  }
  if (log.verbose()) log.logData("responseHeader", maskedHeader(trimmed(r.header)).c_str());
  HttpResponseHeader h;
  if (!h.parse(r.header.data(), r.header.size(), log) || h.m_status == 0) {
    log.logError("Received unexpected HTTP response");
    return false;
  }
  r.status = h.m_status;
  if (const std::string* ct = h.field("Content-Type")) r.charset = charsetOf(*ct);
  log.logDataInt("responseStatusCode", h.m_status);

  LogContextExitor ctx(log, "fetchResponseData");
  const std::string* te = h.field("Transfer-Encoding");
  const std::string* cl = h.field("Content-Length");
  bool ok;
  if (te && equalsNoCase(trimmed(*te), "chunked"))
    ok = readChunked(src, r.body, log);
  else if (cl)
    ok = readLength(src, *cl, r.body, log);
  else
    ok = readToEnd(src, r.body, log);
  if (!ok) {
    log.logData("responseHeader", maskedHeader(r.header).c_str());
    log.logError("Failed to fetch response data.");
    return false;
  }
  const std::string* ce = h.field("Content-Encoding");
  if (ce && (equalsNoCase(trimmed(*ce), "gzip") || equalsNoCase(trimmed(*ce), "x-gzip")) &&
      r.body.size() > 10 && static_cast<unsigned char>(r.body[0]) == 0x1f &&
      static_cast<unsigned char>(r.body[1]) == 0x8b) {
    DataBuffer in, out;
    in.append(r.body.data(), static_cast<uint32_t>(r.body.size()));
    if (unGzipDb(in, out, log, nullptr))
      r.body.assign(reinterpret_cast<const char*>(out.getData()), out.getSize());
  }
  return true;
}

}  // namespace varnok
