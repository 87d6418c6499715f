/*
 * Reads one HTTP response from a byte source: the head, the framing it implies, then the body
 * through an optional decoder into a sink. readHttpResponseHead fills the header from which
 * httpResponseFraming and httpContentCoding derive what readHttpBody needs. There bytes pass
 * through the chunk decoder if the framing asks for it, then HttpContentDecoder, then
 * HttpBodySink::write. They are delivered before they are consumed, since they still lie in the
 * source's buffer. Failures travel back as false, and HttpBodyResult tells which stage failed.
 */
#include "http/http_reader.h"

#include <algorithm>
#include <cstring>

#include "compress/inflate_state.h"
#include "core/log_base.h"
#include "fileio/cls_stream.h"
#include "fileio/io_params.h"
#include "fileio/output.h"
#include "fileio/output_file.h"
#include "http/http_conn_pool.h"
#include "net/socket2.h"
#include "net/socket_params.h"

namespace varnok {

// ---------------------------------------------------------------- sources

const unsigned char* HttpConnectionSource::data() {
  return m_c.data();
}
size_t HttpConnectionSource::avail() {
  return m_c.avail();
}
void HttpConnectionSource::consume(size_t n) {
  m_c.consume(n);
}
bool HttpConnectionSource::fill() {
  if (m_inHead) return fillHead();
  return m_c.fill(m_idleMs, m_sp, m_log);
}
// False when a head is already being read: the inner reader then shares the running time instead
// of restarting it, so readHttpHeadBlock inside readHttpResponseHead adds no time.
bool HttpConnectionSource::beginHead() {
  if (m_inHead) return false;
  m_head.restart();
  m_inHead = true;
  return true;
}
// Each wait gets only the time left for the whole head, so a server sending a byte now and then
// cannot stretch it. Other failures return false without a line here; the time-out is logged only
// when the total has passed.
bool HttpConnectionSource::fillHead() {
  if (!m_head.passed()) {
    if (m_c.fill(m_head.leftMs(), m_sp, m_log)) return true;
    // The last wait ends with the time: that is the reason then.
    if (!m_sp.m_timedOut || !m_head.passed()) return false;
  }
  m_log.logError("The response header took longer than the read time-out in total.");
  m_log.logDataUint32("timeoutMs", m_head.timeoutMs());
  m_sp.m_timedOut = true;
  return false;
}
bool HttpConnectionSource::aborted() {
  return m_sp.m_aborted;
}
// A time-out or an abort is not an end, so a body read up to the close is not taken as complete
// after one.
bool HttpConnectionSource::ended() {
  if (m_sp.m_timedOut || m_sp.m_aborted) return false;
  return m_sp.m_connectionClosed || !m_c.sock() || !m_c.sock()->isConnected(m_log);
}

// Drops the consumed front of the buffer before adding the next piece, so pointers from data() do
// not outlive a fill.
bool HttpMemorySource::fill() {
  if (m_next >= m_n) return false;
  size_t take = std::min(m_piece, m_n - m_next);
  m_buf.erase(0, m_pos);
  m_pos = 0;
  m_buf.append(reinterpret_cast<const char*>(m_p + m_next), take);
  m_next += take;
  return true;
}

// ---------------------------------------------------------------- the head

namespace {

// The index just past the blank line ending a head in p[from, n), scanning
// from `from` (a line end before it was already looked at), else 0.
size_t headEnd(const unsigned char* p, size_t n, size_t from) {
  // With "A: b" CR LF CR LF the first LF is at 5, so the result is 5 + 3 = 8. Two bare line feeds
  // in a row end a head as well. A result of 0 also means that more bytes are needed.
  const void* hit;
  for (size_t i = from; i < n; i = static_cast<const unsigned char*>(hit) - p + 1) {
    hit = std::memchr(p + i, '\n', n - i);
    if (!hit) return 0;
    size_t at = static_cast<const unsigned char*>(hit) - p;
    if (at + 1 < n && p[at + 1] == '\n') return at + 2;
    if (at + 2 < n && p[at + 1] == '\r' && p[at + 2] == '\n') return at + 3;
  }
  return 0;
}

}  // namespace

HttpHeadStatus readHttpHeadBlock(HttpByteSource& src, std::string& block, size_t maxBytes) {
  HttpHeadDeadline deadline(src);
  block.clear();
  size_t scanned = 0;
  for (;;) {
    // Line ends before a head are skipped. Once a scan position is set the front must stay put, as
    // `scanned` counts from it.
    if (scanned == 0) {
      size_t skip = 0;
      const unsigned char* d = src.data();
      size_t n = src.avail();
      while (skip < n && (d[skip] == '\r' || d[skip] == '\n')) ++skip;
      src.consume(skip);
    }
    size_t n = src.avail();
    if (n) {
      size_t end = headEnd(src.data(), n, scanned);
      if (end > maxBytes) return HttpHeadStatus::kTooLarge;
      if (end) {
        block.assign(reinterpret_cast<const char*>(src.data()), end);
        src.consume(end);
        return HttpHeadStatus::kOk;
      }
      if (n > maxBytes) return HttpHeadStatus::kTooLarge;
      // Steps back two bytes because the blank line may be split between reads: with LF CR at 18
      // and 19 of 20 bytes, the scan resumes at 18 and finds the LF that arrives at 20.
      scanned = n > 2 ? n - 2 : 0;
    }
    if (!src.fill()) return src.ended() ? HttpHeadStatus::kEnded : HttpHeadStatus::kFailed;
  }
}

HttpHeadStatus readHttpResponseHead(HttpByteSource& src, HttpResponseHeader& h, bool skipInterim,
                                    LogBase& log) {
  // Interim answers and the final head share one deadline.
  HttpHeadDeadline deadline(src);
  std::string block;
  for (;;) {
    HttpHeadStatus st = readHttpHeadBlock(src, block, kMaxHttpHeaderBytes);
    if (st == HttpHeadStatus::kTooLarge) log.logError("The response header is over 1 MiB.");
    if (st != HttpHeadStatus::kOk) return st;
    if (!h.parse(block.data(), block.size(), log)) return HttpHeadStatus::kInvalid;
    // 101 ends the loop like a final answer, since the connection changes protocol after it and no
    // further head of this response follows.
    if (skipInterim && h.m_status >= 100 && h.m_status < 200 && h.m_status != 101) {
      if (log.verbose()) log.logDataInt("interimStatus", h.m_status);
      continue;
    }
    return HttpHeadStatus::kOk;
  }
}

// ---------------------------------------------------------------- framing

bool httpKeepAlive(const HttpResponseHeader& h) {
  return h.m_minorVersion >= 1 ? !h.hasToken("Connection", "close")
                               : h.hasToken("Connection", "keep-alive");
}

namespace {

// The comma-separated items of every field of a name, trimmed.
void listItems(const HttpResponseHeader& h, const char* name, std::vector<std::string>& out) {
  // Empty items are kept: "5,,5" gives three. httpResponseFraming refuses an empty length, while
  // httpContentCoding skips an empty coding.
  for (const HttpField& f : h.m_fields) {
    if (!equalsNoCase(f.name, name)) continue;
    size_t pos = 0;
    for (;;) {
      size_t comma = f.value.find(',', pos);
      out.push_back(trimmed(
          f.value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos)));
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
}

bool decimalValue(const std::string& s, uint64_t& v) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  v = std::stoull(s);
  return true;
}

}  // namespace

// Statuses without a body are settled first, then Transfer-Encoding, and Content-Length only when
// there is no transfer coding. `reusable` is true only if the peer keeps the connection open and
// the body's end is certain.
bool httpResponseFraming(const HttpResponseHeader& h, bool headRequest, HttpFraming& out,
                         LogBase& log) {
  out = HttpFraming();
  bool keep = httpKeepAlive(h);
  int st = h.m_status;
  if (headRequest || st < 200 || st == 204 || st == 304) {
    out.reusable = keep;
    return true;
  }
  std::vector<std::string> te;
  listItems(h, "Transfer-Encoding", te);
  bool hasLength = h.field("Content-Length") != nullptr;
  if (!te.empty()) {
    if (equalsNoCase(te.back(), "chunked")) {
      out.kind = HttpFraming::kChunked;
      // With both a chunked coding and a length the chunks are followed, but the connection is not
      // used again.
      out.reusable = keep && !hasLength;
    } else {
      out.kind = HttpFraming::kToClose;
      out.reusable = false;
    }
    return true;
  }
  if (!hasLength) {
    out.kind = HttpFraming::kToClose;
    out.reusable = false;
    return true;
  }
  std::vector<std::string> lengths;
  listItems(h, "Content-Length", lengths);
  uint64_t len = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    uint64_t v = 0;
    // Repeated equal lengths count as one: "5, 5" is 5, "5, 6" fails on the second item. The test
    // on i keeps the first value from being compared with the initial 0.
    if (!decimalValue(lengths[i], v) || (i && v != len)) {
      log.logError("Invalid Content-Length in the response.");
      log.logData("contentLength", h.field("Content-Length")->substr(0, 80).c_str());
      return false;
    }
    len = v;
  }
  out.kind = HttpFraming::kLength;
  out.length = len;
  out.reusable = keep;
  return true;
}

// Only a single coding is decoded. "gzip, identity" counts one and gives gzip; two codings or an
// unknown one give kNone, and the body is passed on as received.
HttpCoding httpContentCoding(const HttpResponseHeader& h) {
  std::vector<std::string> codings;
  listItems(h, "Content-Encoding", codings);
  HttpCoding found = HttpCoding::kNone;
  int count = 0;
  for (const std::string& c : codings) {
    if (c.empty() || equalsNoCase(c, "identity")) continue;
    ++count;
    if (equalsNoCase(c, "gzip") || equalsNoCase(c, "x-gzip"))
      found = HttpCoding::kGzip;
    else if (equalsNoCase(c, "deflate"))
      found = HttpCoding::kDeflate;
    else
      return HttpCoding::kNone;
  }
  return count == 1 ? found : HttpCoding::kNone;
}

// ---------------------------------------------------------------- sinks

namespace {

constexpr size_t kFileBuffer = 1 << 20;

}  // namespace

HttpFileSink::HttpFileSink(std::string path, bool append, bool whole, const TargetStart* start)
    : m_path(std::move(path)), m_append(append), m_whole(whole), m_start(start) {}

HttpFileSink::HttpFileSink(std::string path, std::unique_ptr<OutputFile> opened)
    : m_path(std::move(path)), m_append(true), m_whole(false), m_start(nullptr),
      m_out(std::move(opened)) {}

HttpFileSink::~HttpFileSink() = default;

bool HttpFileSink::open(LogBase& log, const OpenWait& wait) {
  if (!m_out) m_out.reset(!m_append ? OutputFile::createNewFile(m_path.c_str(), &log,
                                                    BesideTarget::Mode::kReplace, &wait, m_start)
              : m_whole ? OutputFile::openForAppendWhole(m_path.c_str(), &log, &wait)
                        : OutputFile::openForAppend(m_path.c_str(), &log, &wait));
  if (!m_out) {
    log.logError("Failed to open the local file for writing.");
    log.logData("localPath", m_path.c_str());
    return false;
  }
  m_buf.reserve(kFileBuffer);
  return true;
}

// A failure is sticky: after it each flush and write returns false, and commit passes false to the
// file.
bool HttpFileSink::flush(LogBase& log) {
  if (m_buf.empty() || m_failed) return !m_failed;
  _vnIoParams io(nullptr);
  if (!m_out || !m_out->writeBytes(m_buf.data(), static_cast<uint32_t>(m_buf.size()), io, &log)) {
    log.logError("Failed to write to the local file.");
    log.logData("localPath", m_path.c_str());
    m_failed = true;
    return false;
  }
  m_buf.clear();
  return true;
}

bool HttpFileSink::write(const unsigned char* p, size_t n, LogBase& log) {
  if (m_failed) return false;
  if (m_buf.size() + n > kFileBuffer && !flush(log)) return false;
  // The buffer is empty here: anything in it plus n would have been over the limit and flushed
  // above. So assign loses nothing, and the large block goes straight out.
  if (n >= kFileBuffer) {
    m_buf.assign(reinterpret_cast<const char*>(p), n);
    if (!flush(log)) return false;
  } else {
    m_buf.append(reinterpret_cast<const char*>(p), n);
  }
  m_written += n;
  return true;
}

// Has work to do after a failure too, so that the file is discarded or closed. With ok false the
// buffered bytes are dropped unwritten; a second call finds no file and returns false.
bool HttpFileSink::commit(bool ok, LogBase& log) {
  if (!m_out) return false;
  bool flushed = ok && flush(log);
  m_buf.clear();
  // A created file is moved into place or removed; an appended one closed.
  bool kept = m_out->commitOutputFile(flushed, &log);
  m_out.reset();
  return kept && flushed;
}

bool HttpStreamSink::write(const unsigned char* p, size_t n, LogBase& log) {
  while (n) {
    uint32_t piece = n > 0x100000 ? 0x100000 : static_cast<uint32_t>(n);
    if (!m_s.writeSinkBytes(p, piece, m_sp, log)) return false;
    p += piece;
    n -= piece;
  }
  return true;
}

// ---------------------------------------------------------------- decoding

struct HttpContentDecoder::Out : public _vnOutput {
  explicit Out(HttpContentDecoder& d) : m_d(d) {}
  // Turns the inflater's output calls into emit, so that limit and sink are applied while
  // inflating, not after it.
  bool _writeRaw(const unsigned char* p, uint32_t n, _vnIoParams&, LogBase* log) override {
    LogNull quiet;
    return m_d.emit(p, n, log ? *log : quiet);
  }
  HttpContentDecoder& m_d;
};

HttpContentDecoder::HttpContentDecoder(HttpCoding coding, HttpBodySink& sink, uint64_t maxDecoded)
    : m_coding(coding), m_sink(sink), m_max(maxDecoded), m_out(std::make_unique<Out>(*this)) {}

HttpContentDecoder::~HttpContentDecoder() = default;

// The first failure wins; later ones are neither stored nor logged. The result is always false, so
// callers can return it directly.
bool HttpContentDecoder::fail(Fail f, const char* why, LogBase& log) {
  if (m_fail == Fail::kNone) {
    m_fail = f;
    if (why) log.logError(why);
  }
  return false;
}

bool HttpContentDecoder::emit(const unsigned char* p, size_t n, LogBase& log) {
  // Checked before writing, so the sink never gets more than m_max bytes: at 90 of 100, a block of
  // 20 is refused whole. 0 means no limit. The null text leaves the message to readHttpBody.
  if (m_max && m_decoded + n > m_max) return fail(Fail::kLimit, nullptr, log);
  if (!m_sink.write(p, n, log)) return fail(Fail::kSink, nullptr, log);
  m_decoded += n;
  return true;
}

bool HttpContentDecoder::inflate(const unsigned char* p, size_t n, size_t& unused, LogBase& log) {
  unused = 0;
  while (n) {
    uint32_t piece = n > 0x100000 ? 0x100000 : static_cast<uint32_t>(n);
    uint32_t unconsumed = 0;
    LogNull quiet;  // the decoder's own lines would only repeat ours
    if (!m_inflate->inflateBlock(p, piece, unconsumed, *m_out, nullptr, quiet)) {
      const char* why = m_coding == HttpCoding::kGzip ? "Failed to ungzip response data."
                                                      : "Failed to inflate response data.";
      // If emit refused the output, its kLimit or kSink is already stored and this call changes
      // nothing.
      return fail(Fail::kDecode, why, log);
    }
    if (m_inflate->isDone()) {
      unused = unconsumed + (n - piece);
      return true;
    }
    p += piece;
    n -= piece;
  }
  return true;
}

// The coding name deflate is used for both zlib and raw streams, so two bytes are held until the
// form can be told.
bool HttpContentDecoder::feedDeflate(const unsigned char* p, size_t n, LogBase& log) {
  if (m_gzState == 4) return true;  // after the end of the stream
  if (!m_inflate) {
    m_held.append(reinterpret_cast<const char*>(p), n);
    if (m_held.size() < 2) return true;
    m_inflate = std::make_unique<InflateState>();
    const unsigned char* h = reinterpret_cast<const unsigned char*>(m_held.data());
    // A zlib header has method 8, a window code up to 7, no preset dictionary and a value
    // divisible by 31: 0x78 0x9c is 30876 = 31 * 996.
    bool zlib = (h[0] & 0x0f) == 8 && (h[0] >> 4) <= 7 && !(h[1] & 0x20) &&
                (static_cast<unsigned>(h[0]) * 256 + h[1]) % 31 == 0;
    if (!zlib) m_inflate->setRawDeflate();
    std::string first;
    first.swap(m_held);
    return feedDeflate(reinterpret_cast<const unsigned char*>(first.data()), first.size(), log);
  }
  size_t unused = 0;
  if (!inflate(p, n, unused, log)) return false;
  if (m_inflate->isDone()) {
    if (m_inflate->isZlib() && m_inflate->receivedAdler() != m_inflate->outputAdler())
      return fail(Fail::kDecode, "Adler-32 of the inflated response data does not match.", log);
    m_gzState = 4;
  }
  return true;
}

namespace {

// The length of a gzip member header at the front of `h`: 0 while more
// bytes are needed, -1 when it is no gzip header.
long gzipHeaderLength(const std::string& s) {
  const unsigned char* h = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  if (n >= 1 && h[0] != 0x1f) return -1;
  if (n >= 2 && h[1] != 0x8b) return -1;
  if (n >= 3 && h[2] != 8) return -1;
  if (n < 10) return 0;
  unsigned flags = h[3];
  if (flags & 0xe0) return -1;
  size_t i = 10;
  if (flags & 4) {
    if (n < i + 2) return 0;
    // The extra field is a two-byte little-endian length and that many bytes: a length of 5 moves
    // i from 10 to 17.
    i += 2 + (h[i] | (h[i + 1] << 8));
    if (n < i) return 0;
  }
  // File name, then comment, each ended by a zero byte. i never exceeds n here, so n - i cannot
  // wrap.
  for (unsigned bit : {8u, 16u}) {
    if (!(flags & bit)) continue;
    const void* z = std::memchr(h + i, 0, n - i);
    if (!z) return 0;
    i = static_cast<const unsigned char*>(z) - h + 1;
  }
  if (flags & 2) {
    if (n < i + 2) return 0;
    i += 2;
  }
  return static_cast<long>(i);
}

// A name or comment has no stated length; this bounds what m_held collects while waiting for its
// end.
constexpr size_t kMaxGzipHeader = 1 << 20;

}  // namespace

// m_gzState is 0 in a member's header, 1 in its deflate data, 2 in its 8-byte trailer, 3 between
// members and 4 once the rest is ignored. m_held collects split headers and trailers across calls
// and must be empty on entering 2 and 3.
bool HttpContentDecoder::feedGzip(const unsigned char* p, size_t n, LogBase& log) {
  while (n) {
    switch (m_gzState) {
      case 3: {  // between members: another one, or bytes we leave alone
        size_t take = std::min<size_t>(n, 2 - m_held.size());
        m_held.append(reinterpret_cast<const char*>(p), take);
        p += take;
        n -= take;
        if (m_held.size() < 2) return true;
        if (static_cast<unsigned char>(m_held[0]) != 0x1f ||
            static_cast<unsigned char>(m_held[1]) != 0x8b) {
          log.logInfo("Bytes after the gzip data are ignored.");
          m_gzState = 4;
          m_held.clear();
          return true;
        }
        m_gzState = 0;  // the magic bytes stay held for the header
        continue;
      }
      case 0: {
        m_held.append(reinterpret_cast<const char*>(p), n);
        n = 0;
        long hl = gzipHeaderLength(m_held);
        if (hl < 0) return fail(Fail::kDecode, "The response body is not gzip data.", log);
        if (hl == 0) {
          if (m_held.size() > kMaxGzipHeader)
            return fail(Fail::kDecode, "The gzip header of the response is too large.", log);
          return true;
        }
        m_inflate = std::make_unique<InflateState>();
        m_inflate->setRawDeflate();
        m_inflate->enableCrc32();
        // The low 32 bits are enough, as the trailer holds the length modulo 2^32. Unsigned
        // subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 is 32.
        m_memberStart = static_cast<uint32_t>(m_decoded);
        m_gzState = 1;
        // All input went into m_held, so the bytes past the header are copied out before it is
        // cleared, and fed again in state 1.
        std::string rest = m_held.substr(static_cast<size_t>(hl));
        m_held.clear();
        if (!rest.empty() &&
            !feedGzip(reinterpret_cast<const unsigned char*>(rest.data()), rest.size(), log))
          return false;
        return true;
      }
      case 1: {
        size_t unused = 0;
        if (!inflate(p, n, unused, log)) return false;
        if (!m_inflate->isDone()) return true;
        // Moves to the first byte after the deflate data; if none is left, the loop ends and a
        // later call reads the trailer.
        p += n - unused;
        n = unused;
        m_gzState = 2;
        continue;
      }
      case 2: {
        size_t take = std::min<size_t>(n, 8 - m_held.size());
        m_held.append(reinterpret_cast<const char*>(p), take);
        p += take;
        n -= take;
        if (m_held.size() < 8) return true;
        const unsigned char* t = reinterpret_cast<const unsigned char*>(m_held.data());
        uint32_t crc = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<uint32_t>(t[3]) << 24);
        uint32_t isize = t[4] | (t[5] << 8) | (t[6] << 16) | (static_cast<uint32_t>(t[7]) << 24);
        m_held.clear();
        if (crc != m_inflate->outputCrc32() ||
            isize != static_cast<uint32_t>(static_cast<uint32_t>(m_decoded) - m_memberStart))
          return fail(Fail::kDecode, "The CRC or length of the gzip response data does not match.",
                      log);
        m_anyMember = true;
        m_gzState = 3;
        continue;
      }
      default:
        return true;
    }
  }
  return true;
}

bool HttpContentDecoder::write(const unsigned char* p, size_t n, LogBase& log) {
  if (m_fail != Fail::kNone) return false;
  if (!n) return true;
  switch (m_coding) {
    case HttpCoding::kGzip:
      return feedGzip(p, n, log);
    case HttpCoding::kDeflate:
      return feedDeflate(p, n, log);
    default:
      return emit(p, n, log);
  }
}

// A gzip body may end only between members or after ignored bytes, so one cut in a header, data or
// trailer is truncated. A deflate body must have reached the end of its stream.
bool HttpContentDecoder::finish(LogBase& log) {
  if (m_fail != Fail::kNone) return false;
  bool complete = true;
  if (m_coding == HttpCoding::kGzip) complete = m_anyMember && (m_gzState == 3 || m_gzState == 4);
  if (m_coding == HttpCoding::kDeflate) complete = m_gzState == 4;
  if (!complete) return fail(Fail::kTruncated, "The compressed response body is incomplete.", log);
  return true;
}

// ---------------------------------------------------------------- the body

namespace {

const char* kLimitText = "The response is larger than MaxResponseSize.";

}  // namespace

bool readHttpBody(HttpByteSource& src, const HttpFraming& framing, HttpCoding coding,
                  HttpBodySink& sink, const HttpBodyRules& rules, HttpBodyResult& res,
                  LogBase& log) {
  res = HttpBodyResult();
  if (framing.kind == HttpFraming::kNone) {
    res.ok = true;
    res.reusable = framing.reusable;
    return true;
  }
  std::unique_ptr<HttpContentDecoder> dec;
  if (rules.decode && coding != HttpCoding::kNone)
    dec = std::make_unique<HttpContentDecoder>(coding, sink, rules.maxDecoded);
  uint64_t plain = 0;
  bool broken = false;  // the coding failed: the rest is only kept as received
  auto deliver = [&](const unsigned char* p, size_t n) -> bool {
    // Kept before decoding, so res.raw also has the bytes at which the coding breaks.
    if (rules.keepRaw) res.raw.append(reinterpret_cast<const char*>(p), n);
    if (broken) return true;
    if (dec) {
      if (dec->write(p, n, log)) return true;
      HttpContentDecoder::Fail f = dec->failure();
      // A bad coding alone does not stop the read when the raw bytes are wanted: true lets the
      // rest come in, and `broken` turns the result false at the end. A limit or sink failure
      // stops at once.
      broken = rules.keepRaw && (f == HttpContentDecoder::Fail::kDecode ||
                                 f == HttpContentDecoder::Fail::kTruncated);
      return broken;
    }
    if (rules.maxDecoded && plain + n > rules.maxDecoded) {
      res.limitExceeded = true;
      return false;
    }
    if (!sink.write(p, n, log)) {
      res.sinkFailed = true;
      return false;
    }
    plain += n;
    return true;
  };
  auto counted = [&](size_t n) -> bool {
    res.wireBytes += n;
    if (rules.onWireBytes && !rules.onWireBytes(n)) {
      res.aborted = true;
      return false;
    }
    return true;
  };
  // A read the application stopped is an abort, not a lost connection.
  auto lost = [&](const char* why) {
    res.sourceFailed = true;
    if (src.aborted()) {
      res.aborted = true;
      log.logError("Aborted by the application.");
    } else {
      log.logError(why);
    }
    return false;
  };
  bool ok = true;
  if (framing.kind == HttpFraming::kChunked) {
    ChunkedDecoder chunks([&](const unsigned char* p, size_t n) { return deliver(p, n); });
    chunks.setMaxChunk(rules.maxChunk);
    while (ok && !chunks.done()) {
      if (!src.avail() && !src.fill()) {
        ok = lost("Connection lost in the chunked response body.");
        break;
      }
      size_t used = 0;
      bool fed = chunks.feed(src.data(), src.avail(), used, log);
      src.consume(used);
      if (!counted(used)) ok = false;
      if (!fed) {
        // kSink only says that deliver refused; the reason is recorded elsewhere, so it is no
        // chunk error.
        if (chunks.error() != ChunkedDecoder::Error::kSink) res.chunkError = chunks.error();
        ok = false;
      }
    }
  } else if (framing.kind == HttpFraming::kLength) {
    uint64_t left = framing.length;
    while (ok && left) {
      if (!src.avail() && !src.fill()) {
        ok = lost("Connection lost before the whole response body was received.");
        break;
      }
      // Bytes beyond the length stay in the source and make `reusable` false at the end.
      size_t take = src.avail() < left ? src.avail() : static_cast<size_t>(left);
      ok = counted(take) && deliver(src.data(), take);
      src.consume(take);
      left -= take;
    }
  } else {
    for (;;) {
      if (src.avail()) {
        size_t n = src.avail();
        ok = counted(n) && deliver(src.data(), n);
        src.consume(n);
        if (!ok) break;
      }
      if (!src.fill()) {
        // Here the close is the normal end of the body; a fill that fails for another reason, such
        // as a time-out or an abort, is an error.
        if (!src.ended()) ok = lost("Failed to read the response body to its end.");
        break;
      }
    }
  }
  if (ok && broken) ok = false;
  // finish runs only after a full read, so a lost connection is not reported as truncated data
  // too.
  if (ok && dec) ok = dec->finish(log);
  if (dec) {
    res.decodedBytes = dec->decodedBytes();
    switch (dec->failure()) {
      case HttpContentDecoder::Fail::kDecode:
      case HttpContentDecoder::Fail::kTruncated:
        // An incomplete body of a broken connection is the connection's fault.
        if (!res.sourceFailed) res.decodeFailed = true;
        break;
      case HttpContentDecoder::Fail::kLimit:
        res.limitExceeded = true;
        break;
      case HttpContentDecoder::Fail::kSink:
        res.sinkFailed = true;
        break;
      default:
        break;
    }
  } else {
    res.decodedBytes = plain;
  }
  if (res.limitExceeded) log.logError(kLimitText);
  if (res.sinkFailed) log.logError("Failed to write the response body.");
  res.ok = ok;
  // A connection with unread bytes is not offered for reuse: the next response would seem to start
  // with them.
  res.reusable = ok && framing.reusable && src.avail() == 0;
  return ok;
}

}  // namespace varnok
