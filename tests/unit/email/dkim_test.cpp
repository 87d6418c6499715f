// The DKIM and DomainKeys engines: signing and verifying with a pre-loaded
// key (no name servers are configured, so any lookup fails at once), the
// settings and tags they refuse, folding, and the errors the callers see.
#include "email/dkim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/logger.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "net/dns_client.h"
#include "pubkey/public_key.h"

namespace varnok {
namespace {

// Reads in binary mode, so line ends stay as stored. A missing file gives an empty string, which
// shows up as a failed key load.
std::string fixture(const char* name) {
  std::ifstream f(std::string(VARNOK_FIXTURES_DIR) + "/dkim/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A message's bytes, usable where a const DataBuffer& is taken.
struct bytes {
  DataBuffer db;
  explicit bytes(const std::string& s) { db.append(s.data(), static_cast<uint32_t>(s.size())); }
  operator const DataBuffer&() const { return db; }
};

std::string text(const DataBuffer& db) {
  return std::string(reinterpret_cast<const char*>(db.getData()), db.getSize());
}

std::string logText(_vnLogger& log) {
  StringBuffer sb;
  log.getText(sb);
  return std::string(sb.getString(), sb.length());
}

// Sets up signer settings and a verifier that share one RSA key pair, so that a test changes just
// the setting it is about, signs, and verifies the result without a network.
class DkimEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    DnsConfig none;
    none.servers.clear();
    setSystemDnsConfig(none);
    LogNull log;
    XString pem, pw;
    pem.setFromUtf8(fixture("rsa1024.pem").c_str());
    ASSERT_TRUE(priv.loadAnyStringPw(true, pem, pw, log));
    auto pub = std::make_unique<_vnPublicKey>();
    ASSERT_TRUE(pub->loadAnyFormat(false, bytes(fixture("rsa1024.pub")), log));
    // The map is keyed by selector, a dot and the domain. Both settings below must match this
    // name, or verification turns to DNS and fails.
    keys["sel.example.com"] = std::move(pub);
    dkim.domain = "example.com";
    dkim.selector = "sel";
    dkim.headers = "from:to:subject";
    // The settings keep a pointer to the fixture's own key, which lives as long as the test.
    dkim.key = &priv;
    dk.domain = "example.com";
    dk.selector = "sel";
    dk.headers = "from:to:subject";
    dk.key = &priv;
  }

  // Clears the log first, so that a later search in it sees the messages of this call alone.
  bool verify(const std::string& signedMsg, int index = 0) {
    log.clearLog();
    return verifyDkimByIndex(index, bytes(signedMsg), info, keys, log);
  }
  // Returns the message with the new signature on top. A signing failure is recorded without
  // stopping the test.
  std::string sign(const std::string& msg) {
    DataBuffer out;
    LogNull quiet;
    EXPECT_TRUE(addDkimSig(dkim, bytes(msg), out, quiet));
    return text(out);
  }
  std::string infoText() const { return std::string(info.getString(), info.length()); }

  _vnPublicKey priv;
  PreloadedKeys keys;
  DkimSettings dkim;
  DomainKeySettings dk;
  StringBuffer info;
  _vnLogger log;
};

const char kMsg[] =
    "From: Alice <a@example.com>\r\nTo: b@example.net\r\nSubject: hi\r\n\r\nHello  world\r\n";

TEST_F(DkimEngine, SignsAndVerifiesEachCanonicalisationAndAlgorithm) {
  struct Case {
    const char* canon;
    const char* alg;
    const char* body;
  } cases[] = {
      {"relaxed", "rsa-sha256", "Hello\r\n"},
      {"simple", "rsa-sha256", "Hello\r\n"},
      {"relaxed", "rsa-sha1", "no final CRLF"},
      {"simple", "rsa-sha1", "no final CRLF"},
      {"relaxed", "rsa-sha256", ""},
      {"simple", "rsa-sha256", ""},
      {"relaxed", "rsa-sha256", "a \t b\r\n\r\n\r\n"},
      {"simple", "rsa-sha1", "\r\n\r\n\r\n"},
  };
  for (const Case& c : cases) {
    dkim.canon = c.canon;
    dkim.alg = c.alg;
    std::string msg = std::string("From: a@example.com\r\nSubject: s\r\n\r\n") + c.body;
    std::string out = sign(msg);
    EXPECT_NE(out.find(std::string("c=") + c.canon + "/" + c.canon), std::string::npos);
    EXPECT_TRUE(verify(out)) << c.canon << " " << c.alg << " " << logText(log);
    EXPECT_NE(infoText().find("\"verified\":\"yes\""), std::string::npos);
  }
}

// The algorithm is left at the default of the settings, so the expected values also pin that
// default to SHA-256.
TEST_F(DkimEngine, EmptyBodyHashesAsRfc6376Says) {
  struct Case {
    const char* canon;
    const char* bh;
  } cases[] = {
      // SHA-256 of "" (relaxed) and of CRLF (simple).
      {"relaxed", "bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"simple", "bh=frcCV1k9oG9oKj3dpUqdJg1PxRT2RSN/XKdLCPjaYaY="},
  };
  for (const Case& c : cases) {
    dkim.canon = c.canon;
    std::string out = sign("From: a@example.com\r\n\r\n");
    EXPECT_NE(out.find(c.bh), std::string::npos) << out;
    EXPECT_TRUE(verify(out));
  }
}

// These values are copied into the signature header, where a semicolon would end the tag and a
// line break would start a new field. A refusal must leave the output empty.
TEST_F(DkimEngine, RefusesUnsafeSettingsAndSmallKeys) {
  struct Case {
    const char* what;
    DkimSettings s;
  };
  std::vector<Case> cases;
  // The explicit length 3 keeps the zero byte, which a plain literal would cut off.
  for (const std::string& bad :
       {std::string("exa;mple.com"), std::string("example.com\r\nX: y"), std::string("a\0b", 3)}) {
    DkimSettings s = dkim;
    // The copy is taken anew before each change, so a case has one bad setting and cannot fail
    // because of another.
    s.domain = bad;
    cases.push_back({"domain", s});
    s = dkim;
    s.selector = bad;
    cases.push_back({"selector", s});
  }
  DkimSettings s = dkim;
  s.headers = "from:to:sub ject\x7f";
  cases.push_back({"header name", s});
  s = dkim;
  // The list must include from, as the DKIM standard requires the From field to be signed.
  s.headers = "to:subject";
  cases.push_back({"no from", s});
  for (const Case& c : cases) {
    DataBuffer out;
    LogNull quiet;
    EXPECT_FALSE(addDkimSig(c.s, bytes(kMsg), out, quiet)) << c.what;
    EXPECT_EQ(out.getSize(), 0u) << c.what;
  }
  _vnPublicKey small;
  LogNull quiet;
  XString pem, pw;
  pem.setFromUtf8(fixture("rsa512.pem").c_str());
  ASSERT_TRUE(small.loadAnyStringPw(true, pem, pw, quiet));
  s = dkim;
  s.key = &small;
  DataBuffer out;
  _vnLogger l;
  EXPECT_FALSE(addDkimSig(s, bytes(kMsg), out, l));
  EXPECT_NE(logText(l).find("private key too small"), std::string::npos);
  EXPECT_EQ(out.getSize(), 0u);
}

TEST_F(DkimEngine, TagsThatFailVerification) {
  std::string good = sign(kMsg);
  // The signature stands above the message, so the first line break before From: is its end;
  // adding 2 keeps that break with the signature.
  size_t sigEnd = good.find("\r\nFrom:");
  std::string sig = good.substr(0, sigEnd + 2);
  std::string rest = good.substr(sigEnd + 2);
  // Inserts a tag right after "v=1;". This alone spoils the signature, since the signature header
  // is part of what is signed, so the logged reason is what proves that the intended check ran.
  auto withTag = [&](const std::string& tag) {
    std::string s = sig;
    s.insert(s.find("v=1;") + 4, " " + tag + ";");
    return s + rest;
  };
  struct Case {
    std::string msg;
    const char* reason;
  } cases[] = {
      {withTag("s=other"), "more than once"},
      {withTag("i=@other.example"), "i= domain"},
      {withTag("x=100"), "expired"},
      {withTag("t=2000000000; x=1999999999"), "not after"},
      {withTag("l=abc"), "l= tag"},
      {good.substr(0, good.find("v=1")) + "v=2" + good.substr(good.find("v=1") + 3), "v= tag"},
      {"From: Mallory <m@evil.example>\r\n" + good, "more From fields"},
      {good.substr(0, good.find("Hello")) + "Jello" + good.substr(good.find("Hello") + 5),
       "body hash does not match"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(verify(c.msg)) << c.reason;
    EXPECT_NE(logText(log).find(c.reason), std::string::npos) << c.reason << logText(log);
  }
  // An unsigned field added below the signature and a header the list names
  // but the message lacks change nothing.
  EXPECT_TRUE(verify(good.substr(0, sigEnd + 2) + "X-Added: yes\r\n" + rest));
}

TEST_F(DkimEngine, HeaderNamedTwiceTakesInstancesFromTheBottom) {
  // Names are matched with fields from the bottom up. The message has one From, so the second name
  // is signed as absent, and a From added later takes that place and breaks the signature.
  dkim.headers = "from:to:subject:from";
  std::string out = sign(kMsg);
  EXPECT_TRUE(verify(out));
  // A From added above is more than h= covers; oversigned, it still fails.
  std::string added = "From: Mallory <m@evil.example>\r\n" + out;
  EXPECT_FALSE(verify(added));
  dkim.headers = "from:from:to:subject";
  std::string over = sign(kMsg);
  EXPECT_TRUE(verify(over));
  // The second attack puts the added field between the signature and the real From, to show that
  // its position above or below the signature doesn't matter.
  size_t at = over.find("\r\nFrom:") + 2;
  EXPECT_FALSE(verify(over.substr(0, at) + "From: m@evil.example\r\n" + over.substr(at)));
}

TEST_F(DkimEngine, BodyLengthIsHonouredAndTheRestReported) {
  // Signs the first 7 bytes of the canonicalised body. Text after them may change without breaking
  // the signature, which is why the verifier must report how much is not covered.
  dkim.bodyLengthCount = 7;
  std::string out = sign(kMsg);
  EXPECT_NE(out.find("l=7;"), std::string::npos);
  EXPECT_TRUE(verify(out));
  std::string appended = out + "appended text\r\n";
  EXPECT_TRUE(verify(appended));
  EXPECT_NE(infoText().find("\"unsignedBodyBytes\":\""), std::string::npos) << infoText();
  dkim.bodyLengthCount = 100000;  // longer than the body: the whole body
  EXPECT_TRUE(verify(sign(kMsg)));
}

TEST_F(DkimEngine, ErrorsTheCallersSee) {
  struct Case {
    std::string msg;
    int index;
    const char* error;
  } cases[] = {
      {kMsg, 0, "No DKIM-Signature header fields are present."},
      {sign(kMsg), 1, "Index out of range."},
      {"DKIM-Signature: v=1; s=sel; h=from; b=x\r\nFrom: a\r\n\r\n", 0,
       "No domain found in DKIM-Signature header."},
      {"DKIM-Signature: v=1; d=example.com; s=nokey; h=from; b=x\r\nFrom: a\r\n\r\n", 0,
       "Failed to DNS lookup public key."},
      {"DKIM-Signature: v=1; a=rsa-sha512; d=example.com; s=sel; h=from; bh=x; b=x\r\nFrom: "
       "a\r\n\r\n",
       0, "Unrecognized hash algorithm"},
      {"DKIM-Signature: v=1; d=example.com; s=sel; h=from\r\nFrom: a\r\n\r\n", 0,
       "No signature found in DKIM-Signature header."},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(verify(c.msg, c.index)) << c.error;
    EXPECT_NE(logText(log).find(c.error), std::string::npos) << c.error << logText(log);
  }
  DataBuffer out;
  _vnLogger l;
  // Unlike a refused setting, a body that cannot be hashed still yields output, so a caller must
  // go by the return value and not by the size of the output.
  EXPECT_FALSE(addDkimSig(dkim, bytes("no line breaks at all"), out, l));
  EXPECT_NE(logText(l).find("Failed to find end of MIME header (double-CRLF)"), std::string::npos);
  EXPECT_NE(logText(l).find("Failed to compute body hash."), std::string::npos);
  EXPECT_GT(out.getSize(), 0u);  // the output is produced all the same
}

TEST_F(DkimEngine, SignatureFolding) {
  StringBuffer b64, out;
  for (int i = 0; i < 200; ++i) b64.appendChar(static_cast<char>('A' + i % 26));
  foldSignature(b64, out);
  std::string f(out.getString(), out.length());
  // The first line takes 68 characters and the next ones 70. The second break is at 68 + 3 + 70 =
  // 141, the remaining 62 characters fit on one line, and two breaks of three characters make 206.
  EXPECT_EQ(f.find("\r\n "), 68u);
  EXPECT_EQ(f.find("\r\n ", 71), 68u + 3 + 70);
  EXPECT_EQ(f.size(), 200u + 2 * 3);
}

TEST_F(DkimEngine, DomainKeysSignAndVerify) {
  // The spelling of the canonicalisation is accepted in either case and copied into c= as given.
  for (const char* canon : {"nofws", "simple", "NOFWS", "Simple"}) {
    dk.canon = canon;
    for (const char* body : {"Hello  world\r\n", "", "\r\n\r\n", "x\r\n\r\n\r\n"}) {
      std::string msg = std::string("Subject: s\r\nFrom: a@example.com\r\nTo: b@x\r\n\r\n") + body;
      DataBuffer out;
      LogNull quiet;
      ASSERT_TRUE(addDomainKeySig(dk, bytes(msg), out, quiet));
      std::string o = text(out);
      EXPECT_NE(o.find(std::string("c=") + canon + ";"), std::string::npos);
      // The order of the message: subject first.
      EXPECT_NE(o.find("h=subject:from:to;"), std::string::npos);
      log.clearLog();
      EXPECT_TRUE(verifyDomainKeyByIndex(0, out, info, keys, log))
          << canon << " [" << body << "] " << logText(log);
    }
  }
}

// Without h= the verifier takes the fields below the signature. After the move these are the same
// three that were signed, in the same order, so the signature still holds.
TEST_F(DkimEngine, DomainKeysWithoutHCoversTheFieldsBelowTheSignature) {
  dk.headers = "from:to:subject";
  std::string msg = "X-Top: t\r\nFrom: a@example.com\r\nTo: b@x\r\nSubject: s\r\n\r\nbody\r\n";
  DataBuffer out;
  LogNull quiet;
  ASSERT_TRUE(addDomainKeySig(dk, bytes(msg), out, quiet));
  std::string o = text(out);
  // Move the signature below X-Top and drop h=: X-Top is then not covered.
  size_t end = o.find("\r\nX-Top");
  std::string sig = o.substr(0, end + 2);
  size_t h = sig.find("\r\n h=");
  // Removes from the line break before h= through its semicolon, leaving the other tags in place.
  // DomainKeys does not sign its own header, so this edit does no harm to the signature.
  sig.erase(h, sig.find(';', h) + 1 - h);
  std::string moved =
      "X-Top: changed\r\n" + sig + o.substr(end + 2 + std::string("X-Top: t\r\n").size());
  log.clearLog();
  EXPECT_TRUE(verifyDomainKeyByIndex(0, bytes(moved), info, keys, log)) << logText(log);
  EXPECT_NE(logText(log).find("AllHeaderFields"), std::string::npos);
}

TEST_F(DkimEngine, DomainKeysRefusesUnsafeSettings) {
  for (const char* bad : {"a;b", "a\rb", "a\nb"}) {
    // Puts the bad text into domain, selector, canonicalisation and header list in turn, leaving
    // the other three valid.
    for (int which = 0; which < 4; ++which) {
      DomainKeySettings s = dk;
      (which == 0 ? s.domain : which == 1 ? s.selector : which == 2 ? s.canon : s.headers) = bad;
      DataBuffer out;
      LogNull quiet;
      EXPECT_FALSE(addDomainKeySig(s, bytes(kMsg), out, quiet)) << which << bad;
      EXPECT_EQ(out.getSize(), 0u);
    }
  }
}

// Nothing is timed here. Searching all fields for each name would take about ten thousand million
// steps, so a quadratic method would show as a test that hardly ends.
TEST_F(DkimEngine, LinearInFieldsAndSignatures) {
  // 100,000 header names over 100,000 fields; and a message with 100,000
  // signatures whose last is verified.
  std::string names, fields;
  for (int i = 0; i < 100000; ++i) {
    names += "x-h" + std::to_string(i) + ":";
    fields += "X-H" + std::to_string(i) + ": v\r\n";
  }
  // names ends in a colon, so "from" can follow directly.
  dkim.headers = names + "from";
  std::string msg = fields + kMsg;
  std::string out = sign(msg);
  EXPECT_TRUE(verify(out));
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "DKIM-Signature: v=1; d=example.com\r\n";
  dkim.headers = "from";
  std::string sigd = sign(many + kMsg);
  // The new signature is on top, so index 0 is the real one. Index 100000 is the last of 100,001
  // and still in range; it fails because that header has no selector or signature.
  EXPECT_TRUE(verify(sigd, 0));
  EXPECT_FALSE(verify(sigd, 100000));
}

}  // namespace
}  // namespace varnok
