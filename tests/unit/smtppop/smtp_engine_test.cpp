// The SMTP engine's parsers and computations: the reply line rule, the EHLO
// capability parse, the data stage's transparency (and its agreement with
// the CRLF form that is signed), envelope address checks
// and wire forms, xtext, CRAM-MD5 (RFC 2195) and DIGEST-MD5 (RFC 2831), and
// MX lookups through MailMan against dnsmasq.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../net/dnsmasq_peer.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/xstring.h"
#include "crypto/md5.h"
#include "data/cls_string_array.h"
#include "net/dns_client.h"
#include "net/socket2.h"
#include "net/socket_params.h"
#include "smtppop/cls_mailman.h"
#include "smtppop/package_exchange.h"
#include "smtppop/smtp_conn.h"
#include "smtppop/smtp_data_output.h"
#include "smtppop/smtp_reply.h"
#include "text/content_coding.h"

using namespace varnok;

TEST(SmtpReply, LineRule) {
  struct Case {
    // The kinds follow the fourth byte: '-' continues, while a space, CR or LF ends the reply. So
    // "ab\r\n", whose fourth byte is LF, is Final without a usable code, while "25\n" has just
    // three bytes and is Bad.
    const char* line;
    SmtpLineKind kind;
    int status;
  } cases[] = {
      {"250-first\r\n", SmtpLineKind::Continue, 0},
      {"250 last\r\n", SmtpLineKind::Final, 250},
      {"250\r\n", SmtpLineKind::Final, 250},
      {"ab\r\n", SmtpLineKind::Final, 0},
      {"25\n", SmtpLineKind::Bad, 0},
      {"250x\r\n", SmtpLineKind::Bad, 0},
      {"421\n", SmtpLineKind::Final, 421},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a match shows that the classifier stored a status, for Continue and
    // Bad lines too.
    int status = -1;
    EXPECT_EQ(classifySmtpLine(c.line, static_cast<uint32_t>(strlen(c.line)), status), c.kind)
        << c.line;
    EXPECT_EQ(status, c.status) << c.line;
  }
}

namespace {

// A connection whose read-ahead holds the server's bytes.
SmtpConnImpl* connWith(const std::string& bytes) {
  // The caller owns the returned object; the tests put it in a unique_ptr.
  auto* c = new SmtpConnImpl();
  Socket2* s = Socket2::createNewSocket2();
  // The socket is never connected here, so these bytes are all that a reply can be read from.
  s->readAhead().append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // Keeps the wait short when a read wants more than the bytes held.
  c->m_readTimeoutMs = 1;
  c->setConnection(s);
  return c;
}

}  // namespace

TEST(SmtpReply, MultiLineReplyAndBounds) {
  // Two replies lie back to back. The first read has to stop after "250 c" and leave "220 next"
  // for the second.
  std::unique_ptr<SmtpConnImpl> c(connWith("250-a\r\n250-b\r\n250 c\r\n220 next\r\n"));
  LogNull log;
  SocketParams sp(nullptr);
  SmtpResponse r;
  ASSERT_TRUE(c->readSmtpResponse("EHLO", r, sp, log));
  EXPECT_EQ(r.m_status, 250);
  ASSERT_EQ(r.m_lines.size(), 3u);
  EXPECT_EQ(r.m_lines[2], "250 c\r\n");
  // The session log has the lines of the first reply and nothing of the one still in the
  // read-ahead.
  EXPECT_EQ(c->m_sessionLog.getString(), std::string("250-a\r\n250-b\r\n250 c\r\n"));
  ASSERT_TRUE(c->readSmtpResponse("x", r, sp, log));
  EXPECT_EQ(r.m_status, 220);

  // Status 0 keeps the connection and gives no reply.
  c.reset(connWith("ab\r\n250 ok\r\n"));
  // "ab\r\n" counts as a final line with status 0, so the read fails although the line itself was
  // complete.
  EXPECT_FALSE(c->readSmtpResponse("x", r, sp, log));
  EXPECT_NE(c->connection(), nullptr);

  // A line over 8 KiB, or more than 1000 lines, closes the connection.
  c.reset(connWith("250 " + std::string(9000, 'x') + "\r\n"));
  // The line is 4 + 9000 + 2 = 9006 bytes, above the limit of 8192.
  EXPECT_FALSE(c->readSmtpResponse("x", r, sp, log));
  EXPECT_EQ(c->connection(), nullptr);
  std::string many;
  // With the final line this makes 1002 lines, so the limit is passed before the reply could end.
  for (int i = 0; i < 1001; ++i) many += "250-x\r\n";
  c.reset(connWith(many + "250 end\r\n"));
  EXPECT_FALSE(c->readSmtpResponse("x", r, sp, log));
  EXPECT_EQ(c->connection(), nullptr);
}

TEST(SmtpReply, EhloParse) {
  LogNull log;
  SmtpCaps caps;
  StringBuffer method;
  // The calls share caps and method, so capabilities add up from line to line until a test step
  // clears them.
  auto parse = [&](const char* line) { parseEhloLine(line, strlen(line), caps, method, log); };
  parse("250-AUTH=LOGIN PLAIN\r\n");
  EXPECT_TRUE(caps.login && caps.plain);
  // Without this the flags set by the line above would still stand and hide what the next one
  // does.
  caps.clear();
  parse("250-AUTH=PLAIN\r\n");
  // The "AUTH=" form with PLAIN alone sets no mechanism, unlike "AUTH=LOGIN PLAIN" above.
  EXPECT_FALSE(caps.anyMechanism());
  parse("250-AUTH LOGIN PLAIN CRAM-MD5 XOAUTH2 NTLM\r\n");
  EXPECT_TRUE(caps.login && caps.plain && caps.cramMd5 && caps.xoauth2 && caps.ntlm);
  parse("250-DSN\r\n");
  parse("250-SIZE 1000\r\n");
  parse("250 PIPELINING\r\n");
  EXPECT_TRUE(caps.dsn && caps.pipelining);
  // Emptied first, so that "NONE" can come from nothing but the bare AUTH line.
  method.clear();
  parse("250-AUTH\r\n");
  EXPECT_STREQ(method.getString(), "NONE");
}

namespace {

// Sends the text through the transform in two pieces that share one state, as if it came in two
// writes. split may be 0 or in.size(), which makes one piece empty; a larger value makes substr
// throw.
std::string wire(const std::string& in, size_t split) {
  SmtpDataOutput::State st;
  DataBuffer out;
  auto feed = [&](const std::string& s) {
    SmtpDataOutput::transform(reinterpret_cast<const unsigned char*>(s.data()),
                              static_cast<uint32_t>(s.size()), st, out);
  };
  feed(in.substr(0, split));
  feed(in.substr(split));
  // Has to follow the last piece: until the input ends, a trailing CR may still be the first half
  // of a CRLF.
  SmtpDataOutput::finishTransform(st, out);
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

}  // namespace

TEST(SmtpData, TransparencyAtEverySplit) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {".first\r\nx\r\n.second", "..first\r\nx\r\n..second"},
      {"a\nb\rc\r\n", "a\r\nb\r\nc\r\n"},
      {"a\r\n.\r\nb", "a\r\n..\r\nb"},
      {"a\n.\nb", "a\r\n..\r\nb"},
      {"a\r.\rb\r", "a\r\n..\r\nb\r\n"},
      {"\r\r\n\n", "\r\n\r\n\r\n"},
  };
  // A cut may fall inside a CRLF or between a line end and a dot. "a\r\n.\r\nb" cut at 2 gives
  // "a\r" and "\n.\r\nb"; the state must keep the LF from making a second line end and still
  // double the dot.
  for (const Case& c : cases)
    for (size_t split = 0; split <= c.in.size(); ++split)
      EXPECT_EQ(wire(c.in, split), c.out) << c.in << " split " << split;
}

// What the data stage sends is the CRLF form that signatures are made over,
// dot-stuffing aside: for any text, the wire bytes with one dot taken from
// each line that starts with one are the text's DataBuffer::appendCrlfForm.
TEST(SmtpData, WireIsTheCrlfFormThatIsSigned) {
  // A fixed seed makes the texts the same on every run, so a failing round can be repeated by its
  // number.
  uint32_t seed = 99;
  for (int round = 0; round < 500; ++round) {
    std::string text;
    // Lengths run from 0 to 59 and start over, so the empty text is covered too.
    for (int i = 0; i < round % 60; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Takes higher bits because the low bits of this kind of generator repeat after a few steps.
      // Four characters make runs of line ends and dots frequent.
      text.push_back("\r\n.a"[(seed >> 16) % 4]);
    }
    std::string sent = wire(text, text.size() / 2), unstuffed;
    for (size_t at = 0; at < sent.size();) {
      size_t end = sent.find("\r\n", at);
      // The last line may have no CRLF and then runs to the end of the bytes.
      end = end == std::string::npos ? sent.size() : end + 2;
      // Drops one dot and no more: "..a\r\n" becomes ".a\r\n", which is what the text held.
      size_t from = at + (sent[at] == '.' ? 1 : 0);
      unstuffed.append(sent, from, end - from);
      at = end;
    }
    DataBuffer form;
    ASSERT_TRUE(form.appendCrlfForm(text.data(), static_cast<uint32_t>(text.size())));
    EXPECT_EQ(unstuffed, std::string(reinterpret_cast<const char*>(form.getData()), form.getSize()))
        << round;
  }
}

TEST(SmtpEnvelope, AddressChecksAndWireForms) {
  LogNull log;
  // Angle brackets are accepted inside a quoted local part, and so are the empty address and an
  // unpaired quote.
  for (const char* ok : {"a@example.com", "\"a<b>\"@example.com", "", "weird\"@x"})
    EXPECT_TRUE(smtpAddressAcceptable(ok, log)) << ok;
  // CR or LF would end the command line early, and a bracket outside quotes would upset the <...>
  // around the address.
  for (const char* bad : {"a@example.com\r\n", "a\n@x", "<a@x>", "a@x>", "a>@x"})
    EXPECT_FALSE(smtpAddressAcceptable(bad, log)) << bad;
  // A NUL is seen wherever it stands: the command would carry it, or end there.
  for (std::string_view bad : {std::string_view("a\0b@x", 5), std::string_view("\"a\0\"@x", 6),
                               std::string_view("a@x\0", 4)})
    EXPECT_FALSE(smtpAddressAcceptable(bad, log)) << bad.size();
  StringBuffer out;
  // The literal is split because a hex escape takes in every hex digit after it, and the 'c' of
  // "cher" is one. The domain is converted to its ASCII form.
  ASSERT_TRUE(
      smtpRecipientWireForm("buch@b\xc3\xbc"
                            "cher.example",
                            out, log));
  EXPECT_STREQ(out.getString(), "buch@xn--bcher-kva.example");
  // A non-ASCII local part stays as UTF-8, since IDNA covers the domain alone.
  ASSERT_TRUE(smtpRecipientWireForm("j\xc3\xb6rg@example.com", out, log));
  EXPECT_STREQ(out.getString(), "j\xc3\xb6rg@example.com");
  ASSERT_TRUE(smtpRecipientWireForm("x@example.com;", out, log));
  EXPECT_STREQ(out.getString(), "x@example.com");
  StringBuffer x;
  // '+' is escaped as well because it introduces an escape; space (0x20) and 0x01 become '+' and
  // two uppercase hex digits.
  appendXtext("a+b=c d\x01", x);
  EXPECT_STREQ(x.getString(), "a+2Bb+3Dc+20d+01");
}

TEST(Sasl, CramMd5Rfc2195) {
  DataBuffer challenge;
  const char* b64 = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+";
  // The HMAC is taken over the decoded challenge, not over its base64 text.
  decodeBase64(b64, strlen(b64), challenge);
  StringBuffer out;
  cramMd5Response("tim", "tanstaaftanstaaf", challenge, out);
  EXPECT_STREQ(out.getString(), "tim b913a602c7eda7a495b4e6e7334d3890");
  StringBuffer b;
  encodeBase64NoCrLf(out.getString(), out.length(), b);
  EXPECT_STREQ(b.getString(), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

namespace {

std::string md5hex(const std::string& s) {
  uint8_t d[16];
  _vnMd5 md5;
  StringBuffer sb;
  // The length is passed because the input can be a raw digest with zero bytes in it.
  sb.appendN(s.data(), static_cast<uint32_t>(s.size()));
  md5.digestString(sb, d);
  StringBuffer h;
  appendHexLower(d, 16, h);
  return h.getString();
}

// Gives the value of the first "name=" in the text, without quotes. It matches name endings too:
// "nonce" would also hit "cnonce=". A missing directive and an empty value both give "".
std::string directive(const std::string& text, const std::string& name) {
  size_t p = text.find(name + "=");
  if (p == std::string::npos) return "";
  p += name.size() + 1;
  bool quoted = text[p] == '"';
  if (quoted) ++p;
  size_t e = text.find(quoted ? '"' : ',', p);
  return text.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

std::string b64(const std::string& s) {
  StringBuffer o;
  encodeBase64NoCrLf(s.data(), static_cast<uint32_t>(s.size()), o);
  return o.getString();
}

}  // namespace

TEST(Sasl, DigestMd5SessRfc2831) {
  // The challenge of RFC 2831 4: the response is recomputed from its formulas with
  // the cnonce the client chose.
  LogNull log;
  std::string challenge =
      "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,"
      "charset=utf-8";
  StringBuffer out;
  ASSERT_TRUE(
      digestMd5_calc("chris", "secret", "AUTHENTICATE", "imap", b64(challenge).c_str(), out, log));
  std::string r = out.getString();
  // rfind from position 0 can match at the start alone, so this is a prefix check.
  EXPECT_EQ(r.rfind("charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce="
                    "\"OA6MG9tEQGm2hh\",nc=00000001,cnonce=\"",
                    0),
            0u);
  std::string cnonce = directive(r, "cnonce");
  EXPECT_EQ(cnonce.size(), 24u);
  uint8_t inner[16];
  _vnMd5 md5;
  md5.digestString("chris:elwood.innosoft.com:secret", inner);
  // For md5-sess, A1 starts with the 16 raw digest bytes, not their hex form, followed by the
  // nonce and cnonce.
  std::string a1(reinterpret_cast<char*>(inner), 16);
  a1 += ":OA6MG9tEQGm2hh:" + cnonce;
  std::string ha2 = md5hex("AUTHENTICATE:imap/elwood.innosoft.com");
  std::string want = md5hex(md5hex(a1) + ":OA6MG9tEQGm2hh:00000001:" + cnonce + ":auth:" + ha2);
  EXPECT_EQ(directive(r, "response"), want);
  EXPECT_EQ(r.substr(r.size() - 9), ",qop=auth");
  EXPECT_NE(directive(r, "digest-uri"), "");

  // No realm: A1 with two colons, the URI "imap/" alone, no realm directive.
  ASSERT_TRUE(
      digestMd5_calc("u", "p", "AUTHENTICATE", "imap", b64("nonce=\"n\"").c_str(), out, log));
  r = out.getString();
  EXPECT_EQ(r.find("realm="), std::string::npos);
  EXPECT_EQ(directive(r, "digest-uri"), "imap/");
  // Without qop the hash input is just HA1, nonce and HA2; cnonce and nc stay out. Without
  // md5-sess, A1 is the plain "u::p", its realm empty.
  EXPECT_EQ(directive(r, "response"),
            md5hex(md5hex("u::p") + ":n:" + md5hex("AUTHENTICATE:imap/")));

  // A qop list is answered with "auth"; one without it is refused.
  ASSERT_TRUE(digestMd5_calc("u", "p", "AUTHENTICATE", "imap",
                             b64("nonce=\"n\",qop=\"auth-int,auth\"").c_str(), out, log));
  // "auth" is picked although "auth-int" stands first in the list.
  EXPECT_EQ(std::string(out.getString()).substr(out.length() - 9), ",qop=auth");
  EXPECT_FALSE(digestMd5_calc("u", "p", "AUTHENTICATE", "imap",
                              b64("nonce=\"n\",qop=\"auth-int\"").c_str(), out, log));
}

TEST(Sasl, ExchangePackageOfAnEmpty334) {
  std::unique_ptr<SmtpConnImpl> c(connWith("334 \r\n"));
  Socket2* s = c->connection();
  (void)s;
  // The reply has its code and no payload, which must count as an empty challenge and not as a
  // failure.
  StringBuffer text("334");
  DataBuffer got;
  EXPECT_TRUE(smtp334Payload(text, got));
  EXPECT_EQ(got.getSize(), 0u);
}

TEST(MxLookup, PreferencesThroughMailMan) {
  ASSERT_EQ(access("/usr/sbin/dnsmasq", X_OK), 0)
      << "dnsmasq is missing (tools/packages/smtppop.txt)";
  int port = 0;
  std::unique_ptr<Dnsmasq> d = startDnsmasq(
      {"--mx-host=pref.test,ten.pref.test,10", "--mx-host=pref.test,five.pref.test,5",
       "--mx-host=equal.test,one.equal.test,5", "--mx-host=equal.test,two.equal.test,5",
       "--mx-host=equal.test,nine.equal.test,9"},
      port);
  ASSERT_TRUE(d);
  DnsConfig cfg;
  DnsServer srv;
  ASSERT_TRUE(makeDnsServer("127.0.0.1", port, srv));
  cfg.servers.push_back(srv);
  cfg.timeoutMs = 2000;
  // Must come before the lookups: MxLookup takes no server, so this is how it gets to the local
  // one.
  setSystemDnsConfig(cfg);

  ClsMailMan* m = ClsMailMan::createNewCls();
  XString in, host;
  // Both a domain with blanks around it and a full address with a display name must lead to
  // pref.test.
  for (const char* input : {"  pref.test  ", "Someone <user@pref.test>"}) {
    in.setFromUtf8(input);
    ASSERT_TRUE(m->MxLookup(in, host)) << input;
    EXPECT_STREQ(host.getUtf8(), "five.pref.test");
  }
  // in still holds the address from the last turn of the loop. The list is sorted by preference, 5
  // before 10, although the server was given 10 first.
  ClsStringArray* all = m->MxLookupAll(in);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->get_Count(), 2);
  EXPECT_STREQ(all->stringAt(0), "five.pref.test");
  EXPECT_STREQ(all->stringAt(1), "ten.pref.test");
  all->decRefCount();

  // Equal lowest preferences: the one first in the answer.
  LogNull log;
  std::vector<DnsRecord> answer;
  // Asks the server directly, so the test need not assume in which order it returns equal
  // preferences.
  ASSERT_TRUE(queryMxRecords("equal.test", answer, log));
  std::string first;
  for (const DnsRecord& r : answer)
    if (r.preference == 5 && first.empty()) first = r.exchange;
  in.setFromUtf8("equal.test");
  ASSERT_TRUE(m->MxLookup(in, host));
  EXPECT_EQ(first, host.getUtf8());
  all = m->MxLookupAll(in);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->get_Count(), 3);
  // Just the third place is fixed; the two hosts with preference 5 may come in either order.
  EXPECT_STREQ(all->stringAt(2), "nine.equal.test");
  all->decRefCount();

  in.setFromUtf8("");
  EXPECT_FALSE(m->MxLookup(in, host));
  in.setFromUtf8("nothing.test");
  EXPECT_FALSE(m->MxLookup(in, host));
  XString text;
  // Read straight after the failed lookup of nothing.test, whose error it has to report.
  m->get_LastErrorText(text);
  EXPECT_NE(std::string(text.getUtf8()).find("Failed to lookup MX record"), std::string::npos);
  m->decRefCount();
}
