// The HTTP parsers on inputs split at every byte, the challenge grammar,
// Digest answers against RFC 7616's example, and reference resolution
// against RFC 3986's examples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log_base.h"
#include "http/http_auth.h"
#include "http/http_cookies.h"
#include "http/http_response.h"
#include "http/http_url.h"

using namespace varnok;

namespace {

// Feeds the input in pieces of the given size and collects the decoded body. The result is true
// only when the decoder reached the end of the message, so refused input and input that stops too
// early both give false.
bool decodeInPieces(const std::string& in, size_t piece, std::string& out,
                    std::vector<HttpField>* trailers, size_t* rest) {
  LogNull log;
  ChunkedDecoder dec([&](const unsigned char* p, size_t n) {
    out.append(reinterpret_cast<const char*>(p), n);
    return true;
  });
  size_t pos = 0;
  while (pos < in.size() && !dec.done()) {
    size_t n = std::min(piece, in.size() - pos);
    size_t used = 0;
    if (!dec.feed(reinterpret_cast<const unsigned char*>(in.data()) + pos, n, used, log)) return false;
    // The position moves by what the decoder took, not by what was offered: it may stop inside a
    // piece when the message ends there.
    pos += used;
  }
  if (trailers) *trailers = dec.trailers();
  if (rest) *rest = in.size() - pos;
  return dec.done();
}

}  // namespace

TEST(HttpChunked, SameResultForEveryPieceSize) {
  // The first size line carries an extension, which is skipped. The third chunk is E = 14 bytes
  // long and contains CR LF pairs, which are data because the size covers them. Two trailers
  // follow the last chunk, then bytes that no longer belong to the message.
  const std::string body = "4;name=v\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nX-A: 1\r\nX-B:  two \r\n\r\nNEXT";
  // Runs from one byte at a time to everything at once, so a cut falls inside the size lines, the
  // line ends and the trailers. The decoder must carry its state across calls for the results to
  // agree.
  for (size_t piece = 1; piece <= body.size(); ++piece) {
    std::string out;
    std::vector<HttpField> trailers;
    size_t rest = 0;
    ASSERT_TRUE(decodeInPieces(body, piece, out, &trailers, &rest)) << piece;
    EXPECT_EQ(out, "Wikipedia in\r\n\r\nchunks.");
    ASSERT_EQ(trailers.size(), 2u);
    EXPECT_EQ(trailers[1].value, "two");
    EXPECT_EQ(rest, 4u);  // the next response's bytes stay on the connection
  }
}

// In turn: a size that is not hex, a size of 2^64, a chunk with more data than its size announced,
// and a trailer without a colon.
TEST(HttpChunked, BadFramingFails) {
  for (const char* bad : {"zz\r\n", "10000000000000000\r\n", "5\r\nhelloX\r\n", "0\r\nno colon\r\n\r\n"}) {
    std::string out;
    EXPECT_FALSE(decodeInPieces(bad, 3, out, nullptr, nullptr)) << bad;
  }
  uint64_t n = 0;
  // Sixteen hex digits reach the largest 64-bit value, which is still accepted; one more leading
  // digit overflows and must fail instead of wrapping to a small size.
  EXPECT_TRUE(parseChunkSize("ffffffffffffffff", n));
  EXPECT_EQ(n, UINT64_MAX);
  EXPECT_FALSE(parseChunkSize("1ffffffffffffffff", n));
}

// The parser is given a status line and fields. A line that begins with blanks continues the field
// before it, and the break is replaced by one blank.
TEST(HttpHeader, StatusFieldsAndFolding) {
  LogNull log;
  HttpResponseHeader h;
  const std::string text = "HTTP/1.1 404 Not Found\r\nX-Long: a\r\n  b\r\nConnection: keep-alive, Close\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n";
  ASSERT_TRUE(h.parse(text.data(), text.size(), log));
  EXPECT_EQ(h.m_status, 404);
  EXPECT_EQ(h.m_statusText, "Not Found");
  EXPECT_EQ(*h.field("x-long"), "a b");
  // The field is a list separated by commas, so the token is looked for among its parts and
  // without regard to case.
  EXPECT_TRUE(h.hasToken("connection", "close"));
  std::vector<std::string> cookies;
  // Repeated Set-Cookie fields are returned separately, whatever the case of their names. They
  // cannot be joined with commas, since a cookie's date may contain one.
  h.fieldsNamed("Set-Cookie", cookies);
  EXPECT_EQ(cookies.size(), 2u);
  // Refused are a version without a minor number, a status of two digits, a continuation line with
  // no field before it, and a line without a colon.
  for (const char* bad : {"HTTP/2 200 OK\r\n", "HTTP/1.1 20 OK\r\n", "HTTP/1.1 200 OK\r\n no field before\r\n",
                          "HTTP/1.1 200 OK\r\nNoColon\r\n"})
    EXPECT_FALSE(h.parse(bad, std::strlen(bad), log)) << bad;
}

// A comma separates both the parameters of one challenge and the challenges themselves, so the
// first string gives two. The blank after "Basic" shows that a scheme begins there and not another
// parameter.
TEST(HttpChallenges, GrammarOfRfc7235) {
  std::vector<HttpChallenge> chs;
  parseChallenges({"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\"",
                   "NTLM TlRMTVNTUAACAAAA==", "Negotiate"},
                  chs);
  ASSERT_EQ(chs.size(), 4u);
  EXPECT_EQ(chs[0].scheme, "Newauth");
  EXPECT_EQ(*chs[0].param("title"), "Login to \"apps\"");
  EXPECT_EQ(*chs[0].param("type"), "1");
  EXPECT_EQ(*chs[1].param("realm"), "simple");
  // The equals signs at the end are padding of the token, not the start of a parameter's value.
  EXPECT_EQ(chs[2].token, "TlRMTVNTUAACAAAA==");
  EXPECT_TRUE(chs[3].token.empty() && chs[3].params.empty());
}

TEST(HttpDigest, Rfc7616Example) {
  // RFC 7616 section 3.9.1 (SHA-256 and MD5 answers for Mufasa).
  LogNull log;
  std::vector<HttpChallenge> chs;
  parseChallenges({"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
                   "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                   "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""},
                  chs);
  // The comma inside the quoted qop list must not split the challenge in two.
  ASSERT_EQ(chs.size(), 1u);
  // The client nonce and the use count of 1 are passed in, which makes the answer repeatable and
  // comparable with the published one.
  std::string v = digestAuthValue(chs[0], "Mufasa", "Circle of Life", "GET", "/dir/index.html",
                                  "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1, log);
  EXPECT_NE(v.find("response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\""),
            std::string::npos) << v;
  // The parameters keep the order of the header, so index 2 is the algorithm after realm and qop.
  // Changing it tests the other hash with the same challenge.
  chs[0].params[2].value = "MD5";
  v = digestAuthValue(chs[0], "Mufasa", "Circle of Life", "GET", "/dir/index.html",
                      "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1, log);
  EXPECT_NE(v.find("response=\"8ca523f5e9506fed4657c9700eebdbec\""), std::string::npos) << v;
}

// The fragment is left out of the result, so "#s" gives the base itself. "?y" keeps the path and
// replaces the query, and steps above the root are dropped: "../../../g" still gives "/g".
TEST(HttpUrl, Rfc3986ReferenceResolution) {
  const char* base = "http://a/b/c/d;p?q";
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"}, {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"..", "http://a/b/"},
      {"../g", "http://a/b/g"}, {"../../g", "http://a/g"}, {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"}, {"g;x=1/../y", "http://a/b/c/y"}};
  for (const auto& c : cases) EXPECT_EQ(resolveHttpUrl(base, c.first), c.second) << c.first;
}

TEST(HttpCookies, DatesAndMatching) {
  int64_t t = 0;
  ASSERT_TRUE(parseCookieDate("Sun, 06 Nov 1994 08:49:37 GMT", t));
  EXPECT_EQ(t, 784111777);
  // The older form with a two-digit year must give the same instant, 94 being read as 1994.
  ASSERT_TRUE(parseCookieDate("Sunday, 06-Nov-94 08:49:37 GMT", t));
  EXPECT_EQ(t, 784111777);
  EXPECT_FALSE(parseCookieDate("Sun, 06 Nov 1994", t));
  EXPECT_TRUE(domainMatch("www.a.test", "a.test"));
  // The match must begin at a dot, so a longer name with the same ending is another domain.
  // Addresses match as a whole or not at all, since their parts form no hierarchy.
  EXPECT_FALSE(domainMatch("wwwa.test", "a.test"));
  EXPECT_FALSE(domainMatch("1.2.3.4", "2.3.4"));
  EXPECT_TRUE(pathMatch("/docs/web/", "/docs"));
  // A path prefix must end at a slash, or "/docs" would also cover "/docsets".
  EXPECT_FALSE(pathMatch("/docsets", "/docs"));
  // The default is everything before the last slash; when that leaves nothing, as with "/a", it is
  // "/".
  EXPECT_EQ(defaultCookiePath("/a/b/c"), "/a/b");
  EXPECT_EQ(defaultCookiePath("/a"), "/");
}
