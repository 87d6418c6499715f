// RFC 3161 time stamps against `openssl ts`: the request bytes, the reply
// checks, and a signature whose time-stamp token openssl accepts.
#include <gtest/gtest.h>

#include "cms_test_util.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "pkcs/cms_cades.h"
#include "pkcs/cms_sign.h"
#include "pkcs/cms_timestamp.h"
#include "pkcs/pkcs7.h"
#include "text/content_coding.h"

using namespace cmstest;

namespace {

const std::string kContent = "The content that the signatures cover.\n";

int reply(const std::string& file, const X509Ptr& tsa, DataBuffer& token, TextLog& log) {
  std::string r = fixture(file);
  SystemCerts sys;
  sys.addCertDer(x509("ca")->der().getData(), x509("ca")->der().getSize(), log);
  return verifyTimestampReply(reinterpret_cast<const uint8_t*>(r.data()),
                              static_cast<uint32_t>(r.size()), tsa, &sys, token, log);
}

// A TSA on the other end of the poster: `openssl ts -reply` with the fixture key.
struct OpensslTsa {
  TempDir tmp;
  int posts = 0;
  OpensslTsa() {
    setTsaPoster([this](void*, const std::string& url, const DataBuffer& req, const std::string&,
                        const std::string&, DataBuffer& out, LogBase&) {
      ++posts;
      if (url != "http://tsa.invalid/") return false;
      std::string q = tmp.put("q.tsq", bytes(req)), r = tmp.file("r.tsr");
      tmp.put("tsaserial", "01\n");
      std::string cmd = "cd " + tmp.path + " && openssl ts -reply -config " + fx("tsa.cnf") +
                        " -section tsa_sect -queryfile " + q + " -signer " + fx("tsa.crt") +
                        " -inkey " + fx("tsa.key") + " -chain " + fx("ca.crt") + " -out " + r;
      if (run(cmd) != 0) return false;
      std::string body = readFile(r);
      out.append(body.data(), static_cast<uint32_t>(body.size()));
      return true;
    });
  }
  ~OpensslTsa() { setTsaPoster(nullptr); }
};

}  // namespace

TEST(Timestamp, RequestEqualsOpensslQuery) {
  DataBuffer digest, req;
  hashBytesToDb(kContent.data(), static_cast<uint32_t>(kContent.size()), kHashSha256, digest);
  StringBuffer b64;
  encodeBase64NoCrLf(digest.getData(), digest.getSize(), b64);
  TextLog log;
  ASSERT_TRUE(createTimestampRequest("sha256", b64.getString(), "", false, true, req, log));
  EXPECT_EQ(bytes(req), fixture("ts_query.tsq"));
  // A nonce is positive and at most 13 bytes with its sign byte; certReq is always written.
  ASSERT_TRUE(
      createTimestampRequest("sha512", b64.getString(), " 1.2.3.4 ", true, false, req, log));
  TempDir tmp;
  std::string text =
      pubkeytest::runCommand("openssl ts -query -text -in " + tmp.put("q.tsq", bytes(req)));
  EXPECT_NE(text.find("sha512"), std::string::npos) << text;
  EXPECT_NE(text.find("Policy OID: 1.2.3.4"), std::string::npos) << text;
  EXPECT_NE(text.find("Certificate required: no"), std::string::npos) << text;
  EXPECT_EQ(text.find("Nonce: unspecified"), std::string::npos) << text;
}

TEST(Timestamp, ReplyStatusesAndTheTsaCertificate) {
  struct Row {
    const char* file;
    const char* tsa;
    int result;
    const char* meaning;
    const char* message;
  } rows[] = {
      {"ts_granted.tsr", "tsa", 0, "granted", nullptr},
      {"ts_granted.tsr", nullptr, 0, "granted", nullptr},
      {"ts_rejected.tsr", "tsa", 2, "rejection", nullptr},
      {"ts_other.tsr", "tsa", -2, "granted", "Timestamp token verification failed."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    TextLog log;
    DataBuffer token;
    EXPECT_EQ(reply(r.file, r.tsa ? x509(r.tsa) : nullptr, token, log), r.result) << log.text;
    EXPECT_EQ(lastJson(log, "timestampReply.pkiStatus.meaning"), r.meaning);
    EXPECT_EQ(token.getSize() > 0, r.result >= 0 && r.result <= 1);
    if (r.message) {
      EXPECT_TRUE(log.has(r.message)) << log.text;
    }
  }
  TextLog log;
  DataBuffer token;
  std::string garbage = "\x30\x03\x02\x01";
  EXPECT_EQ(verifyTimestampReply(reinterpret_cast<const uint8_t*>(garbage.data()), 4, nullptr,
                                 nullptr, token, log),
            -1);
  EXPECT_TRUE(log.has("No system certs for verification."));
}

TEST(Timestamp, TokenOfAnotherRequestIsRefused) {
  TextLog log;
  DataBuffer token;
  ASSERT_EQ(reply("ts_granted.tsr", x509("tsa"), token, log), 0);
  SystemCerts sys;
  DataBuffer other, imprint;
  other.append("another signature", 17);
  TimestampExpect expect;
  expect.stamped = &other;
  EXPECT_FALSE(checkTimestampToken(token.getData(), token.getSize(), expect, sys, 0, nullptr, log));
  DataBuffer digest;
  hashBytesToDb(kContent.data(), static_cast<uint32_t>(kContent.size()), kHashSha256, digest);
  TimestampExpect right;
  right.hashId = kHashSha256;
  right.imprint = &digest;
  EXPECT_TRUE(checkTimestampToken(token.getData(), token.getSize(), right, sys, 0, nullptr, log))
      << log.text;
  DataBuffer nonce;
  nonce.appendChar(7);
  right.nonce = &nonce;
  EXPECT_FALSE(checkTimestampToken(token.getData(), token.getSize(), right, sys, 0, nullptr, log));
}

TEST(Timestamp, SigningWithoutPosterOrUrlFailsWithItsReason) {
  struct Case {
    const char* attrs;
    const char* message;
  } cases[] = {
      {"{\"contentType\":1,\"messageDigest\":1,\"timestampToken\":{\"enabled\":true}}",
       "timestampToken.tsaUrl is missing."},
      {"{\"contentType\":1,\"messageDigest\":1,\"timestampToken\":{\"enabled\":true,\"tsaUrl\":"
       "\"http://tsa.invalid/\"}}",
       "no HTTP client is registered"},
  };
  for (const Case& c : cases) {
    _clsCades cades;
    cades.m_signingAttributes = c.attrs;
    _vnMemoryDataSource src;
    src.borrowData(kContent.data(), static_cast<uint32_t>(kContent.size()));
    TextLog log;
    DataBuffer out;
    EXPECT_FALSE(createPkcs7Signature(src, true, false, kHashSha256, false, true, cades,
                                      {signer("rsa")}, nullptr, out, log));
    EXPECT_TRUE(log.has(c.message)) << log.text;
    EXPECT_TRUE(log.has("Some or all of the unauthenticated attributes could not be created."));
  }
}

TEST(Timestamp, SignatureCarriesATokenThatOpensslAccepts) {
  OpensslTsa tsa;
  _clsCades cades;
  cades.m_signingAttributes =
      "{\"contentType\":1,\"signingTime\":1,\"messageDigest\":1,\"timestampToken\":{\"enabled\":"
      "true,"
      "\"tsaUrl\":\"http://tsa.invalid/\",\"addNonce\":true,\"requestTsaCert\":true}}";
  _vnMemoryDataSource src;
  src.borrowData(kContent.data(), static_cast<uint32_t>(kContent.size()));
  TextLog log;
  DataBuffer sig;
  ASSERT_TRUE(createPkcs7Signature(src, true, false, kHashSha256, false, true, cades,
                                   {signer("rsa")}, nullptr, sig, log))
      << log.text;
  EXPECT_EQ(tsa.posts, 1);
  // The token over the signature value passes `openssl ts -verify`.
  Pkcs7 p7;
  SystemCerts sys;
  ASSERT_TRUE(p7.loadPkcs7Der(sig.getData(), sig.getSize(), 2, &sys, log));
  const CmsSignerInfo& si = *p7.signers()[0];
  DerTlv set, attr, oid, values, token;
  ASSERT_TRUE(derParseWhole(si.unsignedAttrs.getData(), si.unsignedAttrs.getSize(), set));
  DerReader r(set);
  ASSERT_TRUE(r.next(attr));
  DerReader a(attr);
  ASSERT_TRUE(a.expect(kDerOid, oid) && a.expect(kDerSet, values) && DerReader(values).next(token));
  TempDir tmp;
  std::string tok =
      tmp.put("token.der", std::string(reinterpret_cast<const char*>(token.tlv), token.tlvLen));
  std::string data = tmp.put("sigvalue.bin", bytes(si.signature));
  EXPECT_EQ(run("openssl ts -verify -data " + data + " -in " + tok + " -token_in -CAfile " +
                fx("ca.crt")),
            0);
  EXPECT_NE(run("openssl ts -verify -data " + fx("content.txt") + " -in " + tok +
                " -token_in -CAfile " + fx("ca.crt")),
            0);
  // Our verifier checks the token too, and counts it with ValidateTimestampTokens on.
  cades.m_cmsOptions = "{\"ValidateTimestampTokens\":true}";
  _vnMemoryDataSource again;
  again.borrowData(kContent.data(), static_cast<uint32_t>(kContent.size()));
  TextLog vlog;
  EXPECT_TRUE(p7.verifyDetachedSignature(again, cades, sys, vlog)) << vlog.text;
  const std::string ts = "pkcs7.verify.signerInfo[0].unauthAttr.\"1.2.840.113549.1.9.16.2.14\".";
  EXPECT_EQ(lastJson(vlog, (ts + "timestampSignatureVerified").c_str()), "true");
  EXPECT_EQ(lastJson(vlog, (ts + "tstInfo.tsaPolicyId").c_str()), "1.2.3.4.1");
  EXPECT_EQ(lastJson(vlog, (ts + "tstInfo.messageImprint.hashAlg").c_str()), "sha256");
  EXPECT_NE(lastJson(vlog, (ts + "verify.signerInfo[0].cert.digestAlgOid").c_str()), "");
  // openssl takes the signature with its unsigned attribute as well.
  std::string whole = tmp.put("sig.p7s", bytes(sig));
  EXPECT_EQ(run("openssl cms -verify -binary -inform DER -in " + whole + " -content " +
                fx("content.txt") + " -noverify -out /dev/null"),
            0);
}
