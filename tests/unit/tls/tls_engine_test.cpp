// The TLS key derivations against published vectors and openssl, the AEADs
// against Wycheproof, and the record and handshake limits of the client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "../crypto/cipher_test_util.h"
#include "crypto/hash_ids.h"
#include "tls/tls_channel.h"
#include "tls/tls_crypto.h"
#include "tls/tls_protocol.h"

using namespace varnok;
using cipher_test::hex;
using cipher_test::toHex;

namespace {

tls::Secret secretOf(const std::string& h) {
  tls::Secret s;
  cipher_test::Bytes b = hex(h);
  s.assign(b.data(), b.size());
  return s;
}

std::string hexOf(const tls::Secret& s) {
  return toHex(s.data(), s.size());
}

void hkdfVectors(const char* file, int hashId) {
  bool found = false;
  auto cases = cipher_test::loadWycheproof(file, {"ikm", "salt", "info", "size", "okm"}, found);
  ASSERT_TRUE(found) << file;
  for (const auto& c : cases) {
    auto ikm = hex(c.fields[0]), salt = hex(c.fields[1]), info = hex(c.fields[2]);
    size_t size = std::stoul(c.fields[3]);
    tls::Secret prk, okm;
    ASSERT_TRUE(tls::hkdfExtract(hashId, salt.data(), salt.size(), ikm.data(), ikm.size(), prk));
    bool ok = tls::hkdfExpand(hashId, prk, info.data(), info.size(), size, okm);
    if (c.result == "invalid") {
      EXPECT_FALSE(ok) << c.tcId;
    } else {
      ASSERT_TRUE(ok) << c.tcId;
      EXPECT_EQ(hexOf(okm), c.fields[4]) << c.tcId;
    }
  }
}

}  // namespace

TEST(TlsKdf, HkdfWycheproof) {
  hkdfVectors("hkdf_sha256_test.json", kHashSha256);
  hkdfVectors("hkdf_sha384_test.json", kHashSha384);
}

// Expected outputs from `openssl kdf ... TLS1-PRF` with the same inputs.
TEST(TlsKdf, Prf12MatchesOpenssl) {
  struct Case {
    int hashId;
    const char* secret;
    const char* seed;
    size_t len;
    const char* out;
  } cases[] = {
      {kHashSha256, "9bbe436ba940f017b17652849a71db35", "a0ba9f936cda311827a6f796ffd5198c", 100,
       "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a46b4e14b"
       "af9af0fa022f7"
       "077def17abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d122ee42c5a72e5a5110fff701873"
       "47b66"},
      {kHashSha384, "b80b733d6ceefcdc71566ea48e5567df", "cd665cf6a8447dd6ff8b27555edb7465", 48,
       "7b0c18e9ced410ed1804f2cfa34a336a1c14dffb4900bb5fd7942107e81c83cde9ca0faa60be9fe34f82b1233c9"
       "146a0"},
  };
  for (const auto& c : cases) {
    auto seed = hex(c.seed);
    tls::Secret out;
    ASSERT_TRUE(tls::prf12(c.hashId, secretOf(c.secret), "test label", seed.data(), seed.size(),
                           c.len, out));
    EXPECT_EQ(hexOf(out), c.out);
  }
}

// RFC 8446 section 7.1's derived secret from an all-zero early secret
// (the value of RFC 8448's traces).
TEST(TlsKdf, Tls13DerivedSecret) {
  uint8_t zeros[32] = {}, empty[32];
  tls::Secret early, derived;
  ASSERT_TRUE(tls::hkdfExtract(kHashSha256, nullptr, 0, zeros, 32, early));
  EXPECT_EQ(hexOf(early), "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a");
  ASSERT_TRUE(tls::digest(kHashSha256, nullptr, 0, empty));
  ASSERT_TRUE(tls::hkdfExpandLabel(kHashSha256, early, "derived", empty, 32, 32, derived));
  EXPECT_EQ(hexOf(derived), "6f2615a108c702c5678f54fc9dbab69716c076189c48250cebeac3576c3611ba");
}

namespace {

void aeadVectors(const char* file, tls::Aead::Kind kind) {
  bool found = false;
  auto cases = cipher_test::loadWycheproof(file, {"key", "iv", "aad", "msg", "ct", "tag"}, found);
  ASSERT_TRUE(found) << file;
  int run = 0;
  for (const auto& c : cases) {
    auto key = hex(c.fields[0]), iv = hex(c.fields[1]), aad = hex(c.fields[2]),
         msg = hex(c.fields[3]), ct = hex(c.fields[4]), tag = hex(c.fields[5]);
    if (iv.size() != 12 || tag.size() != 16) continue;
    tls::Aead a;
    if (!a.setKey(kind, key.data(), key.size())) continue;
    ++run;
    auto buf = ct;
    bool ok = a.open(iv.data(), aad.data(), aad.size(), buf.data(), buf.size(), tag.data());
    EXPECT_EQ(ok, c.result != "invalid") << file << " " << c.tcId;
    // Out of place, as records are opened into the caller's buffer.
    std::vector<uint8_t> apart(ct.size() + 1, 0xee);
    bool okApart =
        a.open(iv.data(), aad.data(), aad.size(), ct.data(), apart.data(), ct.size(), tag.data());
    EXPECT_EQ(okApart, ok) << c.tcId;
    EXPECT_EQ(apart.back(), 0xee) << c.tcId;
    apart.pop_back();
    if (c.result == "invalid") {
      for (uint8_t b : buf) EXPECT_EQ(b, 0);  // nothing unauthenticated handed on
      for (uint8_t b : apart) EXPECT_EQ(b, 0);
      continue;
    }
    EXPECT_EQ(toHex(buf), toHex(msg)) << c.tcId;
    EXPECT_EQ(toHex(apart), toHex(msg)) << c.tcId;
    uint8_t t2[16];
    buf = msg;
    ASSERT_TRUE(a.seal(iv.data(), aad.data(), aad.size(), buf.data(), buf.size(), t2));
    EXPECT_EQ(toHex(buf), toHex(ct)) << c.tcId;
    EXPECT_EQ(toHex(t2, 16), toHex(tag)) << c.tcId;
  }
  EXPECT_GT(run, 0);
}

}  // namespace

TEST(TlsAead, Wycheproof) {
  aeadVectors("aes_gcm_test.json", tls::Aead::kAesGcm);
  aeadVectors("chacha20_poly1305_test.json", tls::Aead::kChaCha20Poly1305);
}

TEST(TlsSettings, VersionRange) {
  struct Case {
    const char* text;
    bool ok;
    int lo, hi;
    bool exact;
  } cases[] = {
      {"", true, 0x0301, 0x0304, false},
      {"default", true, 0x0301, 0x0304, false},
      {"TLS 1.2 or higher", true, 0x0303, 0x0304, false},
      {"tls 1.3", true, 0x0301, 0x0304, false},
      {"TLS 1.2", true, 0x0303, 0x0303, true},
      {" TLS 1.1  OR LOWER ", true, 0x0302, 0x0302, true},
      {"SSL 3.0", false, 0, 0, false},
      {"SSL 3.0 or higher", true, 0x0301, 0x0304, false},
  };
  for (const auto& c : cases) {
    int lo = 0, hi = 0;
    bool exact = false;
    EXPECT_EQ(tlsVersionRange(c.text, lo, hi, exact), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(lo, c.lo) << c.text;
    EXPECT_EQ(hi, c.hi) << c.text;
    EXPECT_EQ(exact, c.exact) << c.text;
  }
}

namespace {

// Serves scripted bytes as the peer and records what the client sends.
class ScriptTransport : public TlsTransport {
 public:
  explicit ScriptTransport(cipher_test::Bytes in) : m_in(std::move(in)) {}
  bool readSome(DataBuffer& out, uint32_t, LogBase&) override {
    if (m_pos >= m_in.size()) return false;
    out.append(m_in.data() + m_pos, static_cast<uint32_t>(m_in.size() - m_pos));
    m_pos = m_in.size();
    return true;
  }
  bool writeAll(const uint8_t* p, size_t n, uint32_t, LogBase&) override {
    m_out.emplace_back(p, p + n);
    return true;
  }
  // The description byte of the last alert the client sent, -1 for none.
  int lastAlert() const {
    for (auto it = m_out.rbegin(); it != m_out.rend(); ++it)
      if (it->size() == 7 && (*it)[0] == 21) return (*it)[6];
    return -1;
  }

 private:
  cipher_test::Bytes m_in;
  size_t m_pos = 0;
  std::vector<cipher_test::Bytes> m_out;
};

cipher_test::Bytes record(uint8_t type, const cipher_test::Bytes& body) {
  cipher_test::Bytes r(5 + body.size());
  r[0] = type;
  r[1] = r[2] = 3;
  r[3] = static_cast<uint8_t>(body.size() >> 8);
  r[4] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), r.begin() + 5);
  return r;
}

// A TLS 1.2 ServerHello for suite with the given random tail.
cipher_test::Bytes serverHello12(uint16_t suite, const char* randomTail) {
  cipher_test::Bytes b{2, 0, 0, 0, 3, 3};
  for (int i = 0; i < 32; ++i) b.push_back(static_cast<uint8_t>(i));
  if (randomTail) std::memcpy(&b[6 + 24], randomTail, 8);
  b.push_back(0);  // no session id
  b.push_back(static_cast<uint8_t>(suite >> 8));
  b.push_back(static_cast<uint8_t>(suite));
  b.push_back(0);
  size_t len = b.size() - 4;
  b[3] = static_cast<uint8_t>(len);
  return b;
}

struct Outcome {
  bool ok;
  int reason;
  int alert;
};

Outcome runClient(const cipher_test::Bytes& peer, TlsClientConfig cfg = {}) {
  ScriptTransport t(peer);
  TlsProtocol p;
  cipher_test::TextLog log;
  cfg.requireVerify = false;
  int reason = 0;
  bool ok = p.clientHandshake(t, cfg, 1000, reason, log);
  return {ok, reason, t.lastAlert()};
}

}  // namespace

TEST(TlsClient, RefusesOversizedRecordAndMessage) {
  cipher_test::Bytes big{22, 3, 3, 0x48, 0x01};  // 2^14 + 2049 bytes announced
  big.resize(5 + 0x4801, 0);
  EXPECT_EQ(runClient(big).alert, 22);
  cipher_test::Bytes hs{2, 0x04, 0x00, 0x01};  // a 256 KiB + 1 handshake message
  EXPECT_EQ(runClient(record(22, hs)).alert, 50);
}

TEST(TlsClient, ServerHelloChecks) {
  // The TLS 1.3 downgrade markers (TLS 1.2 and below) abort with illegal_parameter.
  for (const char* tail : {"DOWNGRD\x01", "DOWNGRD\x00"}) {
    Outcome o = runClient(record(22, serverHello12(0xC02F, tail)));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.alert, 47);
    EXPECT_EQ(o.reason, 107);
  }
  // Without 1.3 offered the marker is no downgrade; the handshake goes on to wait for more.
  TlsClientConfig only12;
  only12.maxVersion = 0x0303;
  Outcome o = runClient(record(22, serverHello12(0xC02F, "DOWNGRD\x01")), only12);
  EXPECT_NE(o.alert, 47);
  // A suite that was not offered.
  o = runClient(record(22, serverHello12(0x0005, nullptr)));
  EXPECT_EQ(o.alert, 47);
  EXPECT_EQ(o.reason, 102);
  // A version below the settings.
  cipher_test::Bytes old = serverHello12(0xC02F, nullptr);
  old[5] = 1;
  o = runClient(record(22, old));
  EXPECT_EQ(o.alert, 70);
  EXPECT_EQ(o.reason, 107);
}

namespace {

// serverHello12 with an extensions block of (type, data) pairs; renegotiation_info first.
cipher_test::Bytes serverHello12With(
    uint16_t suite, const std::vector<std::pair<uint16_t, cipher_test::Bytes>>& exts) {
  cipher_test::Bytes b = serverHello12(suite, nullptr);
  cipher_test::Bytes block{0xFF, 0x01, 0, 1, 0};
  for (const auto& [type, data] : exts) {
    block.push_back(static_cast<uint8_t>(type >> 8));
    block.push_back(static_cast<uint8_t>(type));
    block.push_back(static_cast<uint8_t>(data.size() >> 8));
    block.push_back(static_cast<uint8_t>(data.size()));
    block.insert(block.end(), data.begin(), data.end());
  }
  b.push_back(static_cast<uint8_t>(block.size() >> 8));
  b.push_back(static_cast<uint8_t>(block.size()));
  b.insert(b.end(), block.begin(), block.end());
  size_t len = b.size() - 4;
  b[2] = static_cast<uint8_t>(len >> 8);
  b[3] = static_cast<uint8_t>(len);
  return b;
}

}  // namespace

// A server answers only what the ClientHello carried (RFC 5246 7.4.1.4): an extension never
// offered is unsupported_extension, an ALPN protocol not offered illegal_parameter. -1 is no
// alert: the ServerHello passed and the client waited for more.
TEST(TlsClient, ServerHelloAnswersOnlyWhatWasOffered) {
  const cipher_test::Bytes h2{0, 3, 2, 'h', '2'};
  const cipher_test::Bytes http11{0, 9, 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  struct Row {
    const char* what;
    uint16_t type;
    cipher_test::Bytes data;
    const char* alpn;
    int alert;
  } rows[] = {
      {"status_request never offered", 5, {}, "", 110},
      {"pre_shared_key never offered", 41, {0, 0}, "", 110},
      {"session_ticket never offered", 35, {}, "", 110},
      {"ALPN without AlpnProtocol", 16, h2, "", 110},
      {"ALPN not among the offered", 16, h2, "http/1.1", 47},
      {"ALPN among the offered", 16, http11, "h2, http/1.1", -1},
      {"extended_master_secret offered", 23, {}, "", -1},
  };
  for (const Row& r : rows) {
    TlsClientConfig cfg;
    cfg.alpn = r.alpn;
    Outcome o = runClient(record(22, serverHello12With(0xC02F, {{r.type, r.data}})), cfg);
    EXPECT_EQ(o.alert, r.alert) << r.what;
  }
  // server_name is offered only with an SNI host.
  TlsClientConfig sni;
  sni.sniHost = "example.test";
  EXPECT_EQ(runClient(record(22, serverHello12With(0xC02F, {{0, {}}})), sni).alert, -1);
  EXPECT_EQ(runClient(record(22, serverHello12With(0xC02F, {{0, {}}}))).alert, 110);
}

// Plaintext records hold at most 2^14 bytes; five warning alerts in a row are read through,
// the sixth is unexpected_message.
TEST(TlsClient, RecordSizeAndWarningFlood) {
  cipher_test::Bytes sh = record(22, serverHello12With(0xC02F, {}));
  for (size_t len : {size_t{16384}, size_t{16385}}) {
    cipher_test::Bytes r{22, 3, 3, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    r.resize(5 + len, 0);
    EXPECT_EQ(runClient(r).alert, len > 16384 ? 22 : 10)
        << len;  // a 2^14 record of zeros: HelloRequests
  }
  for (int warnings : {5, 6}) {
    cipher_test::Bytes peer = sh;
    for (int i = 0; i < warnings; ++i) {
      cipher_test::Bytes a = record(21, {1, 90});
      peer.insert(peer.end(), a.begin(), a.end());
    }
    EXPECT_EQ(runClient(peer).alert, warnings > 5 ? 10 : -1) << warnings;
  }
}

namespace {

// A peer that sends one byte of a record that never completes each time it
// is read, after a pause; it stops after `bytes` bytes.
class DripTransport : public TlsTransport {
 public:
  DripTransport(uint32_t pauseMs, size_t bytes) : m_pauseMs(pauseMs), m_left(bytes) {}
  bool readSome(DataBuffer& out, uint32_t timeoutMs, LogBase&) override {
    if (!m_left) return false;
    if (timeoutMs && timeoutMs < m_pauseMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
      timedOutReads++;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs));
    static const uint8_t head[5] = {22, 3, 3, 0x40, 0x00};
    uint8_t b = m_sent < 5 ? head[m_sent] : 0;
    out.append(&b, 1);
    ++m_sent;
    --m_left;
    return true;
  }
  bool writeAll(const uint8_t*, size_t, uint32_t, LogBase&) override { return true; }
  void timedOut() override { timedOutFlag = true; }
  size_t left() const { return m_left; }
  int timedOutReads = 0;
  bool timedOutFlag = false;

 private:
  uint32_t m_pauseMs;
  size_t m_left;
  size_t m_sent = 0;
};

struct DripOutcome {
  bool ok;
  int reason;
  long long ms;
  std::string errors;
};

DripOutcome runDrip(DripTransport& t, uint32_t timeoutMs) {
  TlsProtocol p;
  cipher_test::TextLog log;
  TlsClientConfig cfg;
  cfg.requireVerify = false;
  int reason = 0;
  auto start = std::chrono::steady_clock::now();
  bool ok = p.clientHandshake(t, cfg, timeoutMs, reason, log);
  auto d = std::chrono::steady_clock::now() - start;
  return {ok, reason, std::chrono::duration_cast<std::chrono::milliseconds>(d).count(), log.errors};
}

}  // namespace

TEST(TlsClient, HandshakeTakesItsTimeoutInTotal) {
  // A byte every 40 ms keeps a 300 ms idle wait alive for the 2 s the drip lasts.
  DripTransport t(40, 50);
  DripOutcome o = runDrip(t, 300);
  EXPECT_FALSE(o.ok);
  EXPECT_LT(o.ms, 1000);
  EXPECT_EQ(o.reason, 103);
  EXPECT_TRUE(t.timedOutFlag || t.timedOutReads > 0);
  EXPECT_NE(o.errors.find("The TLS handshake took longer than its time-out in total."),
            std::string::npos)
      << o.errors;
}

TEST(TlsClient, HandshakeWithoutTimeoutWaitsForTheDrip) {
  // A time-out of 0 sets no limit: the drip's end ends the handshake.
  DripTransport t(1, 200);
  DripOutcome o = runDrip(t, 0);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(t.left(), 0u);
  EXPECT_EQ(o.errors.find("in total"), std::string::npos) << o.errors;
}
