// Address texts, host normalisation, URLs, the session log rendering, the
// proxy handshakes over replayed replies, and the system proxy settings.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <memory>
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
  EXPECT_STREQ(u.m_host.getString(), "example.test");  // host names are lower-cased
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

// The content of password and security-token elements, whatever their
// prefix, is masked; their neighbours, empty ones and look-alikes are not;
// one cut off by the text's end is masked to the end and reported open.
TEST(NetProxy, SecretElementsMasked) {
  const std::string npos = "-";
  struct Row {
    const char* in;
    const char* out;
    const char* openFrom;  // the text from the open element on, or "-"
  } rows[] = {
      {"<o:Password>p&lt;w</o:Password><o:Username>u</o:Username>",
       "<o:Password>****</o:Password><o:Username>u</o:Username>", "-"},
      {"<Password a=\"1\">pw</Password>", "<Password a=\"1\">****</Password>", "-"},
      {"<wsse:BinarySecurityToken Id=\"C\">t=Ew</wsse:BinarySecurityToken>x<x:Password>q</x:Password>",
       "<wsse:BinarySecurityToken Id=\"C\">****</wsse:BinarySecurityToken>x<x:Password>****</x:Password>",
       "-"},
      {"<o:Password/><o:Passwords>kept</o:Passwords>", "<o:Password/><o:Passwords>kept</o:Passwords>",
       "-"},
      {"a<o:Password>sec", "a<o:Password>****", "<o:Password>sec"},
      {"a<wsse:BinarySecurityToken Id=\"Co", "a<wsse:BinarySecurityToken ****",
       "<wsse:BinarySecurityToken Id=\"Co"},
      {"a<wsse:BinarySec", "a<wsse:BinarySec", "<wsse:BinarySec"},
      {"a <b> c < d", "a <b> c < d", "-"},
  };
  for (const Row& r : rows) {
    StringBuffer in, out;
    in.append(r.in);
    maskAuthHeaders(in, out);
    EXPECT_EQ(std::string(out.getString()), r.out) << r.in;
    const std::string text = r.in;
    const size_t open = openSecretElementAt(text);
    EXPECT_EQ(open == std::string::npos ? npos : text.substr(open), r.openFrom) << r.in;
  }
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

// ---------------------------------------------------------------- SSPI stand-in

#include "net/cls_ntlm.h"
#include "net/varnok_sspi.h"

namespace {

void appendBytes(DataBuffer& d, std::initializer_list<int> v) {
  for (int b : v) d.appendChar(static_cast<unsigned char>(b));
}

}  // namespace

TEST(NetSspi, NegotiateWrapsNtlmInSpnego) {
  VarnokSSPI sspi;
  XString dom, user, pw;
  dom.setFromUtf8("DOM");
  user.setFromUtf8("alice");
  pw.setFromUtf8("secret");
  LogNull log;
  DataBuffer init;
  ASSERT_TRUE(sspi.sspiBegin("Negotiate", dom, user, pw, init, log));
  // [APPLICATION 0] { SPNEGO OID, [0] NegTokenInit { [0] { NTLMSSP OID }, [2] OCTET STRING } }
  ASSERT_GT(init.getSize(), 40u);
  EXPECT_EQ(init.byteAt(0), 0x60);
  DataBuffer head;
  appendBytes(head, {0x06, 0x06, 0x2b, 0x06, 0x01, 0x05, 0x05, 0x02, 0xa0});
  EXPECT_EQ(std::memcmp(init.getData() + 2, head.getData(), head.getSize()), 0);
  DataBuffer ntlmOid;
  appendBytes(ntlmOid, {0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a});
  bool found = false;
  init.indexOfBytes(ntlmOid.getData(), ntlmOid.getSize(), found);
  EXPECT_TRUE(found);
  bool hasType1 = false;
  uint32_t at = init.indexOfBytes("NTLMSSP\0\x01", 9, hasType1);
  ASSERT_TRUE(hasType1);
  EXPECT_EQ(init.byteAt(at - 2), 0x04);  // the OCTET STRING around it

  // The server answers with a NegTokenResp carrying its challenge.
  std::unique_ptr<ClsNtlm, void (*)(ClsNtlm*)> server(ClsNtlm::createNewCls(),
                                                       [](ClsNtlm* n) { n->decRefCount(); });
  XString tn, nb, nd;
  tn.setFromUtf8("DOM");
  nb.setFromUtf8("SRV");
  nd.setFromUtf8("DOM");
  server->put_TargetName(tn);
  server->put_NetBiosComputerName(nb);
  server->put_NetBiosDomainName(nd);
  DataBuffer t1;
  t1.append(init.getData() + at, init.getSize() - at);
  XString t1text, t2text;
  server->encodeBinary(t1, t1text, false, log);
  ASSERT_TRUE(server->genType2(t1text, t2text, log));
  DataBuffer t2;
  server->decodeBinary(t2text, t2, false, log);
  DataBuffer inner, respField, seq, resp;
  appendBytes(inner, {0xa0, 0x03, 0x0a, 0x01, 0x01});  // negState accept-incomplete
  appendBytes(inner, {0xa1, 0x0c});
  inner.appendDb(ntlmOid);
  inner.appendChar(0xa2);
  inner.appendChar(static_cast<unsigned char>(t2.getSize() + 4));
  inner.appendChar(0x04);
  inner.appendChar(0x82);
  inner.appendUint16Be(static_cast<uint16_t>(t2.getSize()));
  inner.appendDb(t2);
  seq.appendChar(0x30);
  seq.appendChar(0x82);
  seq.appendUint16Be(static_cast<uint16_t>(inner.getSize()));
  seq.appendDb(inner);
  resp.appendChar(0xa1);
  resp.appendChar(0x82);
  resp.appendUint16Be(static_cast<uint16_t>(seq.getSize()));
  resp.appendDb(seq);
  DataBuffer answer;
  bool finished = false, authenticated = false;
  ASSERT_TRUE(sspi.sspiNext(resp, answer, finished, authenticated, log));
  EXPECT_TRUE(finished && authenticated);
  DataBuffer t3;
  int negState = 0;
  ASSERT_TRUE(VarnokSSPI::spnegoReadResponse(answer, t3, negState));
  NtlmType3Info info;
  ASSERT_TRUE(server->decodeType3Bytes(t3, info, log));
  EXPECT_STREQ(info.userName.getUtf8(), "alice");
  EXPECT_STREQ(info.domain.getUtf8(), "DOM");
  EXPECT_GT(info.ntResponse.getSize(), 24u);  // an NTLMv2 response
}

TEST(NetSspi, KerberosAndDefaultCredentialsAreMissing) {
  VarnokSSPI sspi;
  XString dom, user, pw, none;
  user.setFromUtf8("default");
  pw.setFromUtf8("default");
  DataBuffer out;
  struct Capture : LogBase {
    std::string text;
    bool logError(const char* t) override {
      text += t;
      text += "\n";
      return true;
    }
  } log;
  EXPECT_FALSE(sspi.sspiBegin("Kerberos", dom, user, pw, out, log));
  EXPECT_NE(log.text.find("The Kerberos package is not available on this platform."), std::string::npos);
  EXPECT_FALSE(sspi.sspiBegin("NTLM", dom, user, pw, out, log));
  EXPECT_FALSE(sspi.sspiBegin("Negotiate", dom, none, none, out, log));
  EXPECT_NE(log.text.find("default credentials are not available"), std::string::npos);
  bool fin = false, auth = false;
  EXPECT_FALSE(sspi.sspiNext(out, out, fin, auth, log));
}
