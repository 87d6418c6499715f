// The DNS client: message parsing (compression, split TXT strings,
// truncation, malformed answers), resolv.conf, and MX and TXT lookups
// against dnsmasq on loopback (UDP and, for a truncated answer, TCP).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "net/dns_client.h"
#include "dnsmasq_peer.h"

extern char** environ;

using namespace varnok;

namespace {

std::string header(uint16_t id, uint8_t flags2, uint8_t rcode, int an) {
  std::string h;
  h += static_cast<char>(id >> 8);
  h += static_cast<char>(id);
  h += static_cast<char>(0x80 | flags2);
  h += static_cast<char>(rcode);
  h += std::string("\x00\x01", 2);
  h += static_cast<char>(an >> 8);
  h += static_cast<char>(an);
  h += std::string(4, '\0');
  return h;
}

const std::string kQuestion = std::string("\x04mail\x04test\x00\x00\x0f\x00\x01", 15);

std::string rr(uint16_t type, const std::string& rdata) {
  std::string r = std::string("\xc0\x0c", 2);  // the question's name
  r += static_cast<char>(type >> 8);
  r += static_cast<char>(type);
  r += std::string("\x00\x01\x00\x00\x0e\x10", 6);
  r += static_cast<char>(rdata.size() >> 8);
  r += static_cast<char>(rdata.size());
  return r + rdata;
}

int parse(const std::string& msg, int type, std::vector<DnsRecord>& out, bool& tc) {
  return parseDnsResponse(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), 0x1234,
                          type, out, tc);
}

}  // namespace

TEST(DnsParse, MxWithCompressionAndTxtStrings) {
  std::string mx = header(0x1234, 0, 0, 2) + kQuestion +
                   rr(15, std::string("\x00\x0a\x03mx1\xc0\x0c", 8)) +
                   rr(5, std::string("\xc0\x0c", 2));  // a CNAME is skipped
  std::vector<DnsRecord> out;
  bool tc = false;
  ASSERT_EQ(parse(mx, kDnsTypeMx, out, tc), kDnsOk);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].preference, 10);
  EXPECT_EQ(out[0].exchange, "mx1.mail.test");
  std::string txt = header(0x1234, 0, 0, 1) + kQuestion + rr(16, std::string("\x03" "abc\x00\x02" "de", 8));
  ASSERT_EQ(parse(txt, kDnsTypeTxt, out, tc), kDnsOk);
  ASSERT_EQ(out[0].strings.size(), 3u);
  EXPECT_EQ(out[0].strings[0], "abc");
  EXPECT_EQ(out[0].strings[1], "");
  EXPECT_EQ(out[0].strings[2], "de");
}

TEST(DnsParse, StatusAndMalformedAnswers) {
  std::vector<DnsRecord> out;
  bool tc = false;
  EXPECT_EQ(parse(header(0x1234, 0, 3, 0) + kQuestion, kDnsTypeMx, out, tc), kDnsNameError);
  EXPECT_EQ(parse(header(0x1234, 0, 0, 0) + kQuestion, kDnsTypeMx, out, tc), kDnsNoRecords);
  EXPECT_EQ(parse(header(0x9999, 0, 0, 0) + kQuestion, kDnsTypeMx, out, tc), kDnsBadPacket);
  parse(header(0x1234, 0x02, 0, 5) + kQuestion, kDnsTypeTxt, out, tc);
  EXPECT_TRUE(tc);
  // a pointer to itself, a TXT string running past its record, a cut record
  std::string loop = header(0x1234, 0, 0, 1) + kQuestion + std::string("\xc0\x1b", 2);
  EXPECT_EQ(parse(loop, kDnsTypeMx, out, tc), kDnsBadPacket);
  std::string over = header(0x1234, 0, 0, 1) + kQuestion + rr(16, std::string("\x09" "abc", 4));
  EXPECT_EQ(parse(over, kDnsTypeTxt, out, tc), kDnsBadPacket);
  std::string cut = header(0x1234, 0, 0, 1) + kQuestion + rr(16, "\x03" "abc").substr(0, 14);
  EXPECT_EQ(parse(cut, kDnsTypeTxt, out, tc), kDnsBadPacket);
}

TEST(DnsParse, QueryMessage) {
  std::string q;
  ASSERT_TRUE(buildDnsQuery("mail.test.", kDnsTypeMx, 0x1234, q));
  EXPECT_EQ(q, std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + kQuestion);
  EXPECT_FALSE(buildDnsQuery("a..b", kDnsTypeMx, 1, q));
  EXPECT_FALSE(buildDnsQuery(std::string(64, 'x').c_str(), kDnsTypeMx, 1, q));
}

TEST(DnsParse, ResolvConf) {
  char path[] = "/tmp/varnok-resolv-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream f(path);
    f << "# comment\nnameserver 127.0.0.53\nnameserver ::1\nsearch x.test\noptions timeout:3 attempts:4\n";
  }
  DnsConfig cfg;
  ASSERT_TRUE(readResolvConf(path, cfg));
  EXPECT_EQ(cfg.servers.size(), 2u);
  EXPECT_EQ(cfg.servers[1].addr.ss_family, AF_INET6);
  EXPECT_EQ(cfg.timeoutMs, 3000);
  EXPECT_EQ(cfg.attempts, 4);
  unlink(path);
}

TEST(DnsInterop, MxAndTxtFromDnsmasq) {
  ASSERT_EQ(access("/usr/sbin/dnsmasq", X_OK), 0) << "dnsmasq is missing (tools/packages/net.txt)";
  std::string bigRecord;
  for (int i = 0; i < 4; ++i)
    bigRecord += (i ? "," : "") + std::string(200, static_cast<char>('a' + i));
  int port = 0;
  std::unique_ptr<Dnsmasq> d = startDnsmasq({"--mx-host=mail.test,mx1.mail.test,10",
                                              "--mx-host=mail.test,mx2.mail.test,20",
                                              "--txt-record=split.test,v=DKIM1; k=rsa; ,p=MIGf",
                                              "--txt-record=big.test," + bigRecord},
                                             port);
  ASSERT_TRUE(d);
  DnsConfig cfg;
  DnsServer srv;
  ASSERT_TRUE(makeDnsServer("127.0.0.1", port, srv));
  cfg.servers.push_back(srv);
  cfg.timeoutMs = 2000;
  cfg.attempts = 2;
  setSystemDnsConfig(cfg);
  LogNull log;

  std::vector<DnsRecord> mx;
  ASSERT_TRUE(queryMxRecords("mail.test", mx, log));
  ASSERT_EQ(mx.size(), 2u);
  int p10 = mx[0].preference == 10 ? 0 : 1;
  EXPECT_EQ(mx[p10].exchange, "mx1.mail.test");
  EXPECT_EQ(mx[1 - p10].preference, 20);

  StringBuffer txt;
  ASSERT_TRUE(domainKeyDnsLookup("split.test", txt, log));
  EXPECT_STREQ(txt.getString(), "v=DKIM1; k=rsa; p=MIGf");

  // More than 512 bytes: truncated over UDP, complete over TCP.
  StringBuffer big;
  ASSERT_TRUE(domainKeyDnsLookup("big.test", big, log));
  std::string expect;
  for (int i = 0; i < 4; ++i) expect += std::string(200, static_cast<char>('a' + i));
  EXPECT_EQ(std::string(big.getString()), expect);

  std::vector<DnsRecord> nothing;
  EXPECT_FALSE(queryTxtRecords("mail.test", nothing, log));
  EXPECT_FALSE(queryMxRecords("nosuch.test", nothing, log));
}
