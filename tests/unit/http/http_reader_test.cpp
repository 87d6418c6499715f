// The response reader of every face: head, framing (Content-Length rules of
// RFC 9112 6.3), chunked bodies, and gzip, x-gzip and deflate (zlib and raw)
// decoded as the bytes arrive, against data made by Python's zlib module,
// at every piece size from one byte up.
#include "http/http_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "http/http_client.h"

using namespace varnok;

namespace {

// Takes two hex digits per byte, so "1f8b" gives the bytes 0x1f and 0x8b. The loop needs both
// digits of a pair: an odd last digit is dropped, and a pair that does not start with a hex digit
// makes std::stoi throw.
std::string unhex(const char* h) {
  std::string out;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2)
    out += static_cast<char>(std::stoi(std::string(h + i, 2), nullptr, 16));
  return out;
}

// "The quick brown fox jumps over the lazy dog. " 20 times, by Python's
// zlib.compress(t, 9), zlib.compress(t, 9)[2:-4] and gzip.compress(t, mtime=0).
const std::string kText = [] {
  // The sentence with its trailing space is 45 bytes, so the text is 900 bytes long.
  std::string t;
  for (int i = 0; i < 20; ++i) t += "The quick brown fox jumps over the lazy dog. ";
  return t;
}();
const std::string kZlib = unhex(
    "78da0bc94855282ccd4cce56482aca2fcf5348cbaf50c82acd2d2856c82f4b2d5228014ae72456552aa4e4a7eb"
    "29848c2a1e553caa98da8a0147a5431c");
// Raw deflate is the zlib stream without its 2-byte header and 4-byte Adler-32 trailer, hence
// start 2 and a count of size minus 6. kZlib must stay defined above this line, because constants
// of one file are initialised in the order they are written.
const std::string kRaw = kZlib.substr(2, kZlib.size() - 6);
const std::string kGzip = unhex(
    "1f8b08000000000002030bc94855282ccd4cce56482aca2fcf5348cbaf50c82acd2d2856c82f4b2d5228014ae7"
    "2456552aa4e4a7eb29848c2a1e553caa98da8a01e64a66b084030000");

// What one run of readAll found. The flags tell how far it got: after a failed head or framing the
// later members keep their defaults, so an empty body means something only when both flags are
// true.
struct Read {
  bool headOk = false;
  bool framingOk = false;
  HttpFraming framing;
  HttpResponseHeader h;
  HttpBodyResult res;
  std::string body;
  size_t left = 0;  // bytes after the response
};

// Runs the client's three steps in order, head, framing and body, and stops at the first that
// fails. `piece` is handed to the memory source so that a test can vary how the same wire is cut
// up, and `head` tells the framing step that the response answers a HEAD request.
Read readAll(const std::string& wire, size_t piece, HttpBodyRules rules = HttpBodyRules(),
             bool head = false) {
  Read r;
  LogNull log;
  HttpMemorySource src(wire.data(), wire.size(), piece);
  r.headOk = readHttpResponseHead(src, r.h, true, log) == HttpHeadStatus::kOk;
  if (!r.headOk) return r;
  r.framingOk = httpResponseFraming(r.h, head, r.framing, log);
  if (!r.framingOk) return r;
  // The sink fills r.body while the body is being read, so bytes delivered before a failure stay
  // there and tests can check them too.
  HttpStringSink sink(r.body);
  readHttpBody(src, r.framing, httpContentCoding(r.h), sink, rules, r.res, log);
  r.left = src.remaining();
  return r;
}

// `head` must end with a line break, since the length field is appended straight after it. The
// length is that of the coded body as sent, not of the decoded text.
std::string withLength(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Frames `body` as chunks of at most `chunk` bytes plus the last chunk, with no trailer fields. 30
// bytes in chunks of 13 get the size lines "d", "d" and "4"; an empty body gives the last chunk
// alone. `chunk` must not be 0, or the loop would not advance.
std::string chunked(const std::string& body, size_t chunk) {
  std::string out;
  char line[32];
  for (size_t i = 0; i < body.size(); i += chunk) {
    size_t n = std::min(chunk, body.size() - i);
    std::snprintf(line, sizeof line, "%zx\r\n", n);
    out += line + body.substr(i, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A piece of 1 splits each CRLF, size line and compressed block at every possible place; 65536 is
// longer than any wire these sizes are used with, so there nothing needs to be split at all.
const size_t kPieces[] = {1, 2, 7, 31, 1 << 16};

}  // namespace

TEST(HttpReaderHead, BlankLinesInterimAnswersAndLineEnds) {
  // The rows cover blank lines before the status line, bare LF line ends, interim answers (100 and
  // 103 are passed over and 201 is reported), a 101, which is itself the final answer, and a body
  // without a length that runs to the end of the data.
  struct Case {
    const char* wire;
    int status;
    const char* body;
  } cases[] = {
      {"\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200, "ok"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\nnew",
       201, "new"},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\nframes", 101, ""},
      {"HTTP/1.0 200 OK\r\n\r\nto the end", 200, "to the end"},
  };
  for (const Case& c : cases)
    for (size_t piece : kPieces) {
      Read r = readAll(c.wire, piece);
      ASSERT_TRUE(r.headOk) << c.wire;
      EXPECT_EQ(r.h.m_status, c.status) << c.wire;
      EXPECT_EQ(r.body, c.body) << c.wire << " piece " << piece;
    }
  // A 101 ends the head reading: what follows belongs to the new protocol.
  Read up = readAll(cases[3].wire, 4);
  EXPECT_EQ(up.framing.kind, HttpFraming::kNone);
  // The six bytes of "frames" must still be in the source. A reader that took them as a body would
  // swallow the first data of the upgraded connection.
  EXPECT_EQ(up.left, 6u);
}

TEST(HttpReaderHead, OversizedAndCutHeads) {
  LogNull log;
  // The field value alone is 1048586 bytes, so the head passes 1 MiB before its closing blank line
  // arrives.
  std::string big = "HTTP/1.1 200 OK\r\nX: " + std::string((1 << 20) + 10, 'a') + "\r\n\r\n";
  HttpMemorySource src(big.data(), big.size(), 1 << 16);
  HttpResponseHeader h;
  EXPECT_EQ(readHttpResponseHead(src, h, true, log), HttpHeadStatus::kTooLarge);
  // The lines are well formed but the blank line never comes, so the result has to be kEnded and
  // not kInvalid: a connection that stops early is told apart from a peer that sends something
  // else.
  std::string cut = "HTTP/1.1 200 OK\r\nX: 1\r\n";
  HttpMemorySource src2(cut.data(), cut.size(), 3);
  EXPECT_EQ(readHttpResponseHead(src2, h, true, log), HttpHeadStatus::kEnded);
  // This head is complete, blank line included, so only the protocol name can be the reason for
  // the refusal.
  std::string bad = "HTTX/1.1 200 OK\r\n\r\n";
  HttpMemorySource src3(bad.data(), bad.size());
  EXPECT_EQ(readHttpResponseHead(src3, h, true, log), HttpHeadStatus::kInvalid);
}

TEST(HttpReaderFraming, ContentLengthRulesOfRfc9112) {
  // In rows with `ok` false the last three columns are fillers: the loop below leaves such a row
  // before it compares them. A repeated length is accepted when its values agree ("5, 5" counts as
  // 5) and refused when they differ.
  struct Case {
    const char* fields;
    bool ok;
    HttpFraming::Kind kind;
    uint64_t length;
    // Whether the connection can carry another exchange after this response. A body that runs to
    // the close can never leave it reusable, as the last kToClose rows show.
    bool reusable;
  } cases[] = {
      {"Content-Length: 5\r\n", true, HttpFraming::kLength, 5, true},
      {"Content-Length: 5, 5\r\n", true, HttpFraming::kLength, 5, true},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", true, HttpFraming::kLength, 5, true},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", false, HttpFraming::kNone, 0, false},
      {"Content-Length: 5, 6\r\n", false, HttpFraming::kNone, 0, false},
      {"Content-Length: +5\r\n", false, HttpFraming::kNone, 0, false},
      {"Content-Length: 5 5\r\n", false, HttpFraming::kNone, 0, false},
      {"Content-Length: \r\n", false, HttpFraming::kNone, 0, false},
      {"Content-Length: -1\r\n", false, HttpFraming::kNone, 0, false},
      // Chunked wins over a length, and such a connection is not reused.
      {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", true, HttpFraming::kChunked, 0,
       false},
      {"Transfer-Encoding: gzip, chunked\r\n", true, HttpFraming::kChunked, 0, true},
      {"Transfer-Encoding: gzip\r\n", true, HttpFraming::kToClose, 0, false},
      {"", true, HttpFraming::kToClose, 0, false},
      {"Connection: close\r\nContent-Length: 1\r\n", true, HttpFraming::kLength, 1, false},
  };
  for (const Case& c : cases) {
    std::string wire = std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\n";
    LogNull log;
    HttpResponseHeader h;
    HttpMemorySource src(wire.data(), wire.size());
    // The head must parse even in the rows with a bad length. Refusing those is the work of
    // httpResponseFraming, and a failure here would hide which of the two steps said no.
    ASSERT_EQ(readHttpResponseHead(src, h, true, log), HttpHeadStatus::kOk) << c.fields;
    HttpFraming f;
    EXPECT_EQ(httpResponseFraming(h, false, f, log), c.ok) << c.fields;
    if (!c.ok) continue;
    EXPECT_EQ(f.kind, c.kind) << c.fields;
    EXPECT_EQ(f.length, c.length) << c.fields;
    EXPECT_EQ(f.reusable, c.reusable) << c.fields;
  }
  // No body for HEAD, 204 and 304 whatever they announce.
  for (const char* wire : {"HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n",
                           "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
    // The wires end after the head. With any other framing the reader would wait for nine bytes or
    // a chunk that a server does not send with these statuses.
    Read r = readAll(wire, 5);
    EXPECT_EQ(r.framing.kind, HttpFraming::kNone) << wire;
  }
  // The status is a plain 200 here, so only the last argument, the HEAD flag, can turn the
  // announced nine bytes into no body.
  EXPECT_EQ(readAll("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", 5, {}, true).framing.kind,
            HttpFraming::kNone);
}

TEST(HttpReaderBody, CodingsDecodeAtEveryPieceSize) {
  struct Case {
    const char* name;
    std::string head;
    std::string body;
  } cases[] = {
      {"zlib", "Content-Encoding: deflate\r\n", kZlib},
      {"raw deflate", "Content-Encoding: deflate\r\n", kRaw},
      {"gzip", "Content-Encoding: gzip\r\n", kGzip},
      {"x-gzip", "Content-Encoding: x-gzip\r\n", kGzip},
      {"two gzip members", "Content-Encoding: gzip\r\n", kGzip + kGzip},
  };
  // Five bodies, two framings and five piece sizes make 50 reads. The 13-byte chunks cut the coded
  // stream at places that do not depend on the piece size, so decoder state has to survive both
  // kinds of boundary.
  for (const Case& c : cases)
    for (bool asChunks : {false, true})
      for (size_t piece : kPieces) {
        std::string head = "HTTP/1.1 200 OK\r\n" + c.head;
        std::string wire = asChunks
                               ? head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(c.body, 13)
                               : withLength(head, c.body);
        Read r = readAll(wire, piece);
        // c.name is a plain char pointer, so one side is made a std::string to compare the
        // characters and not the addresses. Two gzip members in a row must decode to the text
        // twice, which fails if the reader stops at the first member's trailer.
        std::string want = c.name == std::string("two gzip members") ? kText + kText : kText;
        EXPECT_TRUE(r.res.ok) << c.name << " piece " << piece;
        EXPECT_EQ(r.body, want) << c.name << " piece " << piece;
        // Counts the bytes that come out of the decoder, 900 or 1800 here, not those on the wire.
        EXPECT_EQ(r.res.decodedBytes, want.size());
      }
  // Left coded when asked (Rest's Content-Length bodies into a stream).
  HttpBodyRules coded;
  coded.decode = false;
  EXPECT_EQ(
      readAll(withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", kGzip), 9, coded).body,
      kGzip);
  // An unknown coding, or two of them, is left alone.
  EXPECT_EQ(readAll(withLength("HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n", kGzip), 9).body,
            kGzip);
  // The payload is a real single gzip member, so a reader that applied just one of the listed
  // codings would return kText, and this comparison would fail.
  EXPECT_EQ(
      readAll(withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip\r\n", kGzip), 9).body,
      kGzip);
}

TEST(HttpReaderBody, BrokenCodingsFailAndKeepTheRawBytes) {
  std::string badCrc = kGzip;
  // A gzip member ends with a 4-byte CRC and a 4-byte length. Size minus 6 lies inside the CRC, so
  // the data still inflates and only the check at the end can notice the changed bit.
  badCrc[badCrc.size() - 6] ^= 1;
  std::string badAdler = kZlib;
  // The last four bytes of a zlib stream are its Adler-32, so this also breaks the check value and
  // leaves the compressed data alone.
  badAdler.back() ^= 1;
  std::string corrupt = kGzip;
  // The gzip header here is 10 bytes long, so index 14 is the fifth byte of the deflate data
  // itself.
  corrupt[14] ^= 0x55;
  // The first row loses five bytes, the whole length field and the last CRC byte, so all the text
  // can be decoded and the member is still incomplete. The last row stops in the middle of the
  // compressed data.
  struct Case {
    const char* name;
    const char* coding;
    std::string body;
  } cases[] = {
      {"gzip cut short", "gzip", kGzip.substr(0, kGzip.size() - 5)},
      {"gzip crc", "gzip", badCrc},
      {"gzip corrupt data", "gzip", corrupt},
      {"not gzip", "gzip", kText},
      {"zlib adler", "deflate", badAdler},
      {"zlib cut short", "deflate", kZlib.substr(0, 20)},
  };
  for (const Case& c : cases)
    for (size_t piece : {size_t(1), size_t(1) << 16}) {
      HttpBodyRules keep;
      keep.keepRaw = true;
      Read r = readAll(
          withLength(std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + c.coding + "\r\n",
                     c.body),
          piece, keep);
      EXPECT_FALSE(r.res.ok) << c.name;
      EXPECT_TRUE(r.res.decodeFailed) << c.name;
      // The raw copy has to be the whole coded body, also when decoding fails early. For "not
      // gzip" the first bytes are already wrong, yet all 900 must be kept, so reading goes on to
      // the framed end.
      EXPECT_EQ(r.res.raw, c.body) << c.name;
    }
}

TEST(HttpReaderBody, DecodedLimitStopsABomb) {
  // 8 MiB of zeros in a gzip member of about 8 KiB: the limit counts decoded bytes.
  std::string zeros(8 << 20, '\0');
  std::string gz;
  {
    LogNull log;
    DataBuffer out;
    HttpMemoryWire wire(out);
    // With `false` the writer adds no chunk framing, so `out` receives the bare gzip member, which
    // withLength can then announce with a Content-Length.
    HttpBodyWriter w(wire, false, HttpCoding::kGzip);
    ASSERT_TRUE(w.write(reinterpret_cast<const unsigned char*>(zeros.data()), zeros.size(), log));
    // The compressor may hold data back until finish, which also writes the gzip trailer, so `out`
    // must not be copied before it.
    ASSERT_TRUE(w.finish(log));
    gz.assign(reinterpret_cast<const char*>(out.getData()), out.getSize());
  }
  // Makes sure that the coded body is far below the 1 MiB limit. Otherwise the limit could be hit
  // by the wire bytes and the test would prove nothing about decoded ones.
  ASSERT_LT(gz.size(), 64u << 10);
  HttpBodyRules rules;
  rules.maxDecoded = 1 << 20;
  Read r = readAll(withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", gz), 4096, rules);
  EXPECT_FALSE(r.res.ok);
  EXPECT_TRUE(r.res.limitExceeded);
  // The output may reach the limit but not pass it, so the bytes that would go over must not be
  // handed to the sink first.
  EXPECT_LE(r.body.size(), size_t(1) << 20);
  // The same body under a limit it fits decodes whole.
  rules.maxDecoded = 8 << 20;
  EXPECT_EQ(
      readAll(withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", gz), 4096, rules).body,
      zeros);
}

TEST(HttpReaderBody, ChunkedEdgesAndLimits) {
  // "1a" is 26, the length of the alphabet, so the extension must not disturb the size. In "data
  // without CRLF" the three bytes are delivered before the missing line end is seen, hence a body
  // of "abc" with `ok` false. 80000000 is one more than the maxChunk set below and is refused at
  // its size line, so "ab" never reaches the body.
  struct Case {
    const char* name;
    const char* chunks;
    bool ok;
    const char* body;
  } cases[] = {
      {"extension", "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", true,
       "abcdefghijklmnopqrstuvwxyz"},
      {"trailer read and dropped", "3\r\nabc\r\n0\r\nX-Sum: 3\r\n\r\n", true, "abc"},
      {"no hex digits", "zz\r\nabc\r\n0\r\n\r\n", false, ""},
      {"data without CRLF", "3\r\nabcX0\r\n\r\n", false, "abc"},
      {"past 31 bits", "80000000\r\nab", false, ""},
  };
  for (const Case& c : cases)
    for (size_t piece : kPieces) {
      HttpBodyRules rules;
      rules.maxChunk = 0x7fffffff;
      Read r =
          readAll(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + c.chunks,
                  piece, rules);
      EXPECT_EQ(r.res.ok, c.ok) << c.name;
      EXPECT_EQ(r.body, c.body) << c.name;
    }
  // A chunk past 64 bits fails for every face.
  Read r = readAll("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", 3);
  EXPECT_FALSE(r.res.ok);
  EXPECT_EQ(r.res.chunkError, ChunkedDecoder::Error::kSizeLine);
}

TEST(HttpHeadWriter, RefusesLineBreaksAndNulEverywhere) {
  LogNull log;
  std::string out;
  {
    HttpHeadWriter w;
    w.startLine("GET", "/a");
    w.field("Host", "h.test");
    // Takes ready-made field lines, each with its own CRLF, and copies them in behind the single
    // fields.
    w.lines(std::string("Accept: */*\r\nX-A: 1\r\n"));
    ASSERT_TRUE(w.finish(out, log));
    EXPECT_EQ(out, "GET /a HTTP/1.1\r\nHost: h.test\r\nAccept: */*\r\nX-A: 1\r\n\r\n");
  }
  // Each row has one fault among otherwise good values: a space or line break in the request line,
  // a NUL, CR, LF or colon where it does not belong, a folded line, a bare LF, or a line without a
  // colon.
  struct Bad {
    const char* verb;
    const char* target;
    // Strings and not char pointers, because a pointer would end at the NUL that one of the rows
    // carries inside its value.
    std::string name, value, lines;
  } bad[] = {
      {"GET", "/a b", "X", "1", ""},     {"G T", "/a", "X", "1", ""},
      {"GET", "/a\r\n", "X", "1", ""},   {"GET", "/a", "X", std::string("a\0b", 3), ""},
      {"GET", "/a", "X", "a\rb", ""},    {"GET", "/a", "X\nY", "1", ""},
      {"GET", "/a", "X: Y", "1", ""},    {"GET", "/a", "X", "1", "Y: 2\r\n folded\r\n"},
      {"GET", "/a", "X", "1", "Y: 2\n"}, {"GET", "/a", "X", "1", "no colon\r\n"},
  };
  for (const Bad& b : bad) {
    // A new writer for each row, so that one refusal cannot carry over to the next. The calls
    // before finish report nothing here; finish is where a bad value shows.
    HttpHeadWriter w;
    w.startLine(b.verb, b.target);
    w.field(b.name, b.value);
    if (!b.lines.empty()) w.lines(b.lines);
    EXPECT_FALSE(w.finish(out, log)) << b.verb << " " << b.target << " " << b.name;
  }
}

TEST(HttpBodyWriter, ChunksAndCompressionRoundTrip) {
  LogNull log;
  for (HttpCoding coding : {HttpCoding::kNone, HttpCoding::kGzip, HttpCoding::kDeflate}) {
    DataBuffer out;
    HttpMemoryWire wire(out);
    HttpBodyWriter w(wire, true, coding);
    // 900 bytes go in as nine writes of 100, so one compressed stream has to continue across
    // writes instead of starting anew with each.
    for (size_t i = 0; i < kText.size(); i += 100)
      ASSERT_TRUE(w.write(reinterpret_cast<const unsigned char*>(kText.data()) + i,
                          std::min<size_t>(100, kText.size() - i), log));
    ASSERT_TRUE(w.finish(log));
    std::string body(reinterpret_cast<const char*>(out.getData()), out.getSize());
    const char* ce = coding == HttpCoding::kGzip      ? "gzip"
                     : coding == HttpCoding::kDeflate ? "deflate"
                                                      : "identity";
    // The output is checked by reading it back, not byte by byte, since compressed bytes may
    // differ between zlib builds while the decoded text may not.
    Read r = readAll(std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + ce +
                         "\r\nTransfer-Encoding: chunked\r\n\r\n" + body,
                     5);
    EXPECT_TRUE(r.res.ok);
    EXPECT_EQ(r.body, kText);
  }
  // A piece of 300 bytes is one chunk "12c"; the body ends with the last chunk.
  DataBuffer out;
  // 300 is 0x12c (256 + 44). Without a coding the output is fully determined, so here the exact
  // bytes are compared.
  HttpMemoryWire wire(out);
  HttpBodyWriter w(wire, true, HttpCoding::kNone);
  std::string piece(300, 'p');
  ASSERT_TRUE(w.write(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), log));
  // An empty write must produce nothing. Framed like the others it would become a chunk of size 0,
  // which is the end mark, and the body would be closed before finish.
  ASSERT_TRUE(w.write(nullptr, 0, log));
  ASSERT_TRUE(w.finish(log));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()),
            "12c\r\n" + piece + "\r\n0\r\n\r\n");
}
