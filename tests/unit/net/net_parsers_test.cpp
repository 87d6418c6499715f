// Address texts, host normalisation, URLs, the session log rendering, the
// proxy handshakes over replayed replies, and the system proxy settings.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <string>

#include "core/log_base.h"
#include "core/xstring.h"
#include "net/data_log.h"
#include "net/dns_cache.h"
#include "net/proxy_client.h"
#include "net/socket_params.h"
#include "net/tcp_settings.h"
#include "net/url_object.h"
#include "net/varnok_socket.h"

using namespace varnok;

namespace {

std::string v6(const char* text) {
  unsigned char b[16];
  EXPECT_EQ(inet_pton(AF_INET6, text, b), 1) << text;
  StringBuffer out;
  ipv6ToText(b, out);
  return out.getString();
}

}  // namespace

TEST(NetText, Ipv6TextForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7"},
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
      {"::", "::"},
      {"::1", "::1"},
      {"::10.1.2.3", "::10.1.2.3"},
      {"fe80::abcd", "fe80::abcd"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
  };
  for (const Case& c : cases) EXPECT_EQ(v6(c.in), c.out) << c.in;
}

TEST(NetText, Ipv4Literals) {
  EXPECT_TRUE(isIpv4Literal("1.2.3.4"));
  EXPECT_TRUE(isIpv4Literal("010.1.1.1"));
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4.", "a.b.c.d", ""})
    EXPECT_FALSE(isIpv4Literal(bad)) << bad;
}

TEST(NetText, HostNormalisation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  http://host.test/ ", "host.test"},
      {"LocalHost", "127.0.0.1"},
      {"[::1]", "::1"},
      {"ftp://x.test", "x.test"},
  };
  for (const Case& c : cases) {
    StringBuffer h;
    h.append(c.in);
    SocketParams sp(nullptr);
    LogNull log;
    ASSERT_TRUE(normalizeHostname(h, sp, log));
    EXPECT_STREQ(h.getString(), c.out);
  }
  StringBuffer empty;
  empty.append("  / ");
  SocketParams sp(nullptr);
  LogNull log;
  EXPECT_FALSE(normalizeHostname(empty, sp, log));
  EXPECT_EQ(sp.m_connectFailReason, 1);
}

TEST(NetText, UrlParsing) {
  LogNull log;
  UrlObject u;
  ASSERT_TRUE(u.loadUrl("https://user:pw@Example.test:8443/a/b?q=1#frag", log));
  EXPECT_STREQ(u.m_scheme.getString(), "https");
  EXPECT_STREQ(u.m_host.getString(), "Example.test");
  EXPECT_EQ(u.m_port, 8443);
  EXPECT_TRUE(u.m_ssl);
  EXPECT_STREQ(u.m_path.getString(), "/a/b");
  EXPECT_STREQ(u.m_query.getString(), "q=1");
  EXPECT_STREQ(u.m_login.getString(), "user");
  ASSERT_TRUE(u.loadUrl("http://[::1]/", log));
  EXPECT_STREQ(u.m_host.getString(), "::1");
  EXPECT_EQ(u.m_port, 80);
  for (const char* bad : {"http://:80/", "http://host:99999/", "http://host:8a/", "http:///x"})
    EXPECT_FALSE(u.loadUrl(bad, log)) << bad;
}

TEST(NetText, SessionLogRendering) {
  DataLog d;
  const unsigned char bytes[] = {'a', '\n', '\\', 0x01, ' ', 0xFF, 'z'};
  d.appendData("SendBytes", bytes, sizeof bytes, 0);
  d.appendData("SendBytes", bytes, 0, 0);  // empty: ignored
  XString esc, hex;
  d.renderLog("esc", esc);
  EXPECT_STREQ(esc.getUtf8(), "\r\nSendBytes: a\\n\r\n\t\\\\\\x01\\x20\\xFFz\r\n");
  d.renderLog("HEX", hex);
  EXPECT_STREQ(hex.getUtf8(), "\r\nSendBytes: 610A5C0120FF7A\r\n");
  std::string long_line(100, 'x');
  DataLog w;
  w.appendData("L", reinterpret_cast<const unsigned char*>(long_line.data()), 100, 0);
  XString wrapped;
  w.renderLog(nullptr, wrapped);
  EXPECT_NE(std::string(wrapped.getUtf8()).find(std::string(80, 'x') + "\r\n\t" + std::string(20, 'x')),
            std::string::npos);
}

TEST(NetProxy, MasksSecretsInHeaders) {
  StringBuffer in, out;
  in.append("CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: Basic YWxpY2U6cHc=\r\nCookie: a=b\r\n"
            "Authorization: NTLM TlRMTVNTUAAB\r\nHost: h\r\n\r\n");
  maskAuthHeaders(in, out);
  std::string s = out.getString();
  EXPECT_EQ(s.find("YWxpY2U"), std::string::npos);
  EXPECT_EQ(s.find("a=b"), std::string::npos);
  EXPECT_EQ(s.find("TlRMTVNTUAAB"), std::string::npos);
  EXPECT_NE(s.find("Proxy-Authorization: ****\r\n"), std::string::npos);
  EXPECT_NE(s.find("Host: h\r\n"), std::string::npos);
}

TEST(NetProxy, ResponseHeaderParsing) {
  StringBuffer h;
  h.append("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
           "Proxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\nContent-Length: 10\r\n\r\n");
  ProxyResponse r;
  ASSERT_TRUE(parseProxyResponseHeader(h, r));
  EXPECT_EQ(r.status, 407);
  EXPECT_TRUE(r.offersBasic);
  EXPECT_TRUE(r.offersNtlm);
  EXPECT_STREQ(r.ntlmChallenge.getString(), "TlRMTVNTUAACAAAA");
  EXPECT_EQ(r.contentLength, 10);
  StringBuffer bad;
  bad.append("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n");
  EXPECT_FALSE(parseProxyResponseHeader(bad, r));
  StringBuffer junk;
  junk.append("SSH-2.0-x\r\n\r\n");
  EXPECT_FALSE(parseProxyResponseHeader(junk, r));
}

TEST(NetProxy, BodyAfterConnectIsConsumedAndTargetBytesKept) {
  const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789TARGET";
  MemoryProxyChannel ch(reinterpret_cast<const unsigned char*>(reply), sizeof reply - 1);
  SocketParams sp(nullptr);
  LogNull log;
  StringBuffer header;
  ASSERT_TRUE(ch.recvHeader(header, sp, log));
  ProxyResponse r;
  ASSERT_TRUE(parseProxyResponseHeader(header, r));
  ASSERT_TRUE(skipProxyResponseBody(ch, r, sp, log));
  DataBuffer rest;
  ASSERT_TRUE(ch.recvExact(6, rest, sp, log));
  EXPECT_TRUE(rest.equalsBytes("TARGET", 6));
}

TEST(NetProxy, Socks5Exchanges) {
  struct Case {
    std::string reply;
    const char* user;
    const char* pass;
    bool ok;
    std::string bound;
    int port;
  } cases[] = {
      {std::string("\x05\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 12), "", "", true, "127.0.0.1", 8080},
      {std::string("\x05\x02\x01\x00\x05\x00\x00\x03\x04host\x00\x50", 15), "u", "p", true, "host", 80},
      {std::string("\x05\x02\x01\x01", 4), "u", "p", false, "", 0},        // credentials rejected
      {std::string("\x05\xff", 2), "", "", false, "", 0},                  // no method
      {std::string("\x05\x00\x05\x05\x00\x01", 6), "", "", false, "", 0},  // connect refused
      {std::string("\x05\x00\x05\x00\x00\x09\x00", 7), "", "", false, "", 0},  // bad address type
      {std::string("\x05\x00\x05\x00\x00\x01\x7f", 7), "", "", false, "", 0},  // cut short
  };
  for (const Case& c : cases) {
    MemoryProxyChannel ch(reinterpret_cast<const unsigned char*>(c.reply.data()),
                          static_cast<uint32_t>(c.reply.size()));
    SocketParams sp(nullptr);
    LogNull log;
    StringBuffer bound;
    int port = 0;
    EXPECT_EQ(socks5Handshake(ch, "target.test", 443, c.user, c.pass, bound, port, sp, log), c.ok);
    if (c.ok) {
      EXPECT_STREQ(bound.getString(), c.bound.c_str());
      EXPECT_EQ(port, c.port);
    }
  }
  // The request names a dotted target by address and anything else by name.
  MemoryProxyChannel ch(reinterpret_cast<const unsigned char*>("\x05\x00\x05\x00\x00\x01\x01\x02\x03\x04\x00\x01"), 12);
  SocketParams sp(nullptr);
  LogNull log;
  StringBuffer bound;
  int port = 0;
  ASSERT_TRUE(socks5Handshake(ch, "10.0.0.7", 25, "", "", bound, port, sp, log));
  const std::string sent(reinterpret_cast<const char*>(ch.sent().getData()), ch.sent().getSize());
  EXPECT_EQ(sent, std::string("\x05\x01\x00\x05\x01\x00\x01\x0a\x00\x00\x07\x00\x19", 13));
}

TEST(NetProxy, Socks4Exchange) {
  const unsigned char ip[4] = {127, 0, 0, 1};
  for (int code : {90, 91}) {
    unsigned char reply[8] = {0, static_cast<unsigned char>(code), 0, 0, 0, 0, 0, 0};
    MemoryProxyChannel ch(reply, 8);
    SocketParams sp(nullptr);
    LogNull log;
    EXPECT_EQ(socks4Handshake(ch, ip, 8080, "bob", sp, log), code == 90);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ch.sent().getData()), ch.sent().getSize()),
              std::string("\x04\x01\x1f\x90\x7f\x00\x00\x01" "bob\x00", 12));
  }
}

TEST(NetSettings, SystemProxyFromEnvironment) {
  _clsTcp s;
  s.put_UseIEProxy(true);
  setenv("https_proxy", "http://user:secret@127.0.0.1:3128/", 1);
  setenv("http_proxy", "127.0.0.2", 1);
  setenv("no_proxy", "internal.test, .corp.test", 1);
  LogNull log;
  StringBuffer host;
  int port = 0;
  s.getEffectiveHttpProxy(true, "www.example.test", host, port, log);
  EXPECT_STREQ(host.getString(), "127.0.0.1");
  EXPECT_EQ(port, 3128);
  _clsTcp t;
  t.put_UseIEProxy(true);
  t.getEffectiveHttpProxy(false, "a.corp.test", host, port, log);
  EXPECT_STREQ(host.getString(), "");
  t.getEffectiveHttpProxy(false, "other.test", host, port, log);
  EXPECT_STREQ(host.getString(), "127.0.0.2");
  EXPECT_EQ(port, 80);
  _clsTcp off;  // without UseIEProxy the environment is not read
  off.getEffectiveHttpProxy(true, "x.test", host, port, log);
  EXPECT_STREQ(host.getString(), "");
  unsetenv("https_proxy");
  unsetenv("http_proxy");
  unsetenv("no_proxy");
}

TEST(NetSettings, PasswordsHeldSecure) {
  _clsTcp s;
  XString pw;
  pw.setFromUtf8("hunter2");
  s.put_HttpProxyPassword(pw);
  s.put_SocksPassword(pw);
  XString a, b;
  s.get_HttpProxyPassword(a);
  s.get_SocksPassword(b);
  EXPECT_STREQ(a.getUtf8(), "hunter2");
  EXPECT_STREQ(b.getUtf8(), "hunter2");
  EXPECT_TRUE(a.isSecure());
  EXPECT_TRUE(b.isSecure());
  EXPECT_TRUE(pw.isSecure());
}

TEST(NetSettings, Timeouts) {
  _clsTcp s;
  s.put_ConnectTimeout(45);
  EXPECT_EQ(s.get_ConnectTimeoutMs(), 45000);
  s.put_ConnectTimeoutMs(1500);
  EXPECT_EQ(s.get_ConnectTimeout(), 1);
}
