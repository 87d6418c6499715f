// OCSP requests against python3-cryptography's OCSPRequestBuilder and
// replies made by `openssl ocsp` (fixtures written by
// tests/fixtures/certs/ocsp/make.sh).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "certs/der_reader.h"
#include "certs/ocsp.h"
#include "certs/varnok_x509.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/logger.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"
#include "text/content_coding.h"

using namespace varnok;

namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(VARNOK_FIXTURES_DIR) + "/certs/ocsp/" + name, std::ios::binary);
  // ASSERT cannot be used in a function that returns a value, so a missing file is recorded as a
  // failure and the caller still gets an empty string.
  EXPECT_TRUE(f.good()) << name;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

X509Ptr loadPem(const std::string& name) {
  std::string pem = fixture(name);
  // The Base64 text runs from the end of the first line to the END marker, so the file must start
  // with its BEGIN line. The line breaks within go to the decoder too.
  size_t b = pem.find('\n') + 1;
  size_t e = pem.find("-----END");
  DataBuffer der;
  decodeBase64(pem.data() + b, static_cast<uint32_t>(e - b), der);
  LogNull log;
  return VarnokX509::loadDer(der, log);
}

// Drops its reference when the scope ends, also when a failed ASSERT leaves the test early. It
// must not be copied, because both copies would release the same reference.
struct JsonHolder {
  ClsJsonObject* p = ClsJsonObject::createNewCls();
  ~JsonHolder() { p->decRefCount(); }
  ClsJsonObject* operator->() { return p; }
};

std::string str(ClsJsonObject& j, const char* path) {
  StringBuffer sb;
  LogNull log;
  j.sbOfPath(path, sb, log);
  return sb.getString();
}

// The thisUpdate of a reply's first answer, as Unix time: "now" for the checks.
int64_t thisUpdateOf(const std::string& reply) {
  JsonHolder j;
  LogNull log;
  parseOcspReply(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()), *j.p, log);
  std::string t = str(*j.p, "response.cert[0].thisUpdate");
  // The parser gives the time as text, while derTimeToUnix wants a DER element. Wrapping the text
  // in a GeneralizedTime again reuses that conversion. A result of 0 means it did not succeed.
  DataBuffer der;
  derAppendTlv(kDerGeneralizedTime, t.data(), static_cast<uint32_t>(t.size()), der);
  DerTlv tlv;
  DerReader(der.getData(), der.getSize()).next(tlv);
  int64_t when = 0;
  derTimeToUnix(tlv, when);
  return when;
}

// Appends the bytes 0 to 31. The replies that are expected to count with a nonce must carry these
// same bytes, so a change here needs new fixtures.
void nonce32(DataBuffer& n) {
  for (int i = 0; i < 32; ++i) n.appendChar(static_cast<unsigned char>(i));
}

}  // namespace

TEST(OcspRequest, EqualsTheBuilderOfPythonCryptography) {
  for (const char* name : {"good", "revoked", "unknown"}) {
    JsonHolder j;
    std::string json = fixture(std::string(name) + "_req.json");
    ASSERT_TRUE(j->loadJson(json.data(), static_cast<uint32_t>(json.size())));
    DataBuffer der;
    LogNull log;
    ASSERT_TRUE(createOcspRequest(*j.p, der, log));
    std::string expected = fixture(std::string(name) + "_req.der");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(der.getData()), der.getSize()), expected) << name;
  }
}

TEST(OcspRequest, WithoutNonceAndWithBadElements) {
  JsonHolder j;
  std::string json = fixture("good_req.json");
  size_t at = json.find("\"extensions\"");
  // Starting again at the request member drops what precedes it, so the fixture has to keep its
  // extensions first. The ASSERT after this makes sure that there were extensions at all.
  std::string noNonce = "{" + json.substr(json.find("\"request\""));
  ASSERT_NE(at, std::string::npos);
  ASSERT_TRUE(j->loadJson(noNonce.data(), static_cast<uint32_t>(noNonce.size())));
  DataBuffer der;
  LogNull log;
  ASSERT_TRUE(createOcspRequest(*j.p, der, log));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(der.getData()), der.getSize()), fixture("good_req_plain.der"));

  const char* missingSerial = "{\"request\":[{\"cert\":{\"issuerNameHash\":\"AAAA\",\"issuerKeyHash\":\"AAAA\"}}]}";
  ASSERT_TRUE(j->loadJson(missingSerial, static_cast<uint32_t>(strlen(missingSerial))));
  _vnLogger withText;
  EXPECT_FALSE(createOcspRequest(*j.p, der, withText));
  // The buffer still held the previous request, so a failure must empty it rather than leave old
  // bytes that look like a result.
  EXPECT_EQ(der.getSize(), 0u);

  const char* empty = "{\"request\":[]}";
  ASSERT_TRUE(j->loadJson(empty, static_cast<uint32_t>(strlen(empty))));
  ASSERT_TRUE(createOcspRequest(*j.p, der, log));
  // An empty list is still encoded: the outer SEQUENCE of 4 bytes, the request body of 2 bytes,
  // and in it a list of length 0.
  const unsigned char expected[] = {0x30, 0x04, 0x30, 0x02, 0x30, 0x00};
  EXPECT_TRUE(der.equalsBytes(expected, sizeof expected));
}

TEST(OcspReply, ParsesOpensslReplies) {
  // The certificate status is 0 for good, 1 for revoked and 2 for unknown. A revocation time is
  // expected for the revoked one only, elsewhere the path reads as empty text.
  struct Row {
    const char* file;
    int status;
    const char* revocationTime;
  } rows[] = {{"good_resp.der", 0, ""}, {"revoked_resp.der", 1, "20240101000000Z"}, {"unknown_resp.der", 2, ""}};
  X509Ptr ca = loadPem("ca.pem");
  ASSERT_TRUE(ca);
  for (const Row& r : rows) {
    std::string reply = fixture(r.file);
    JsonHolder j;
    LogNull log;
    EXPECT_EQ(parseOcspReply(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()),
                             *j.p, log),
              0);
    EXPECT_EQ(j->intOf("responseStatus", log), 0);
    EXPECT_EQ(str(*j.p, "responseTypeName"), "ocspBasic");
    EXPECT_EQ(str(*j.p, "response.responderIdChoice"), "Name");
    EXPECT_EQ(j->intOf("response.cert[0].status", log), r.status) << r.file;
    EXPECT_EQ(str(*j.p, "response.cert[0].hashAlg"), "SHA-1");
    EXPECT_EQ(str(*j.p, "response.cert[0].revocationTime"), r.revocationTime);
    // Fifteen characters are the form YYYYMMDDHHMMSSZ, without fractions of a second.
    EXPECT_EQ(str(*j.p, "response.cert[0].thisUpdate").size(), 15u);
    EXPECT_FALSE(str(*j.p, "response.cert[0].nextUpdate").empty());
  }
  std::string revoked = fixture("revoked_resp.der");
  JsonHolder j;
  LogNull log;
  parseOcspReply(reinterpret_cast<const uint8_t*>(revoked.data()), static_cast<uint32_t>(revoked.size()), *j.p, log);
  // Reason 1 is keyCompromise in the CRL reason codes.
  EXPECT_EQ(str(*j.p, "response.cert[0].revocationReason"), "1");
}

TEST(OcspReply, UnsuccessfulStatuses) {
  JsonHolder j;
  LogNull log;
  std::string unauthorized = fixture("unauthorized_resp.der");
  EXPECT_EQ(parseOcspReply(reinterpret_cast<const uint8_t*>(unauthorized.data()),
                           static_cast<uint32_t>(unauthorized.size()), *j.p, log),
            6);
  EXPECT_EQ(j->intOf("responseStatus", log), 6);
  // A refusal carries no response bytes, so the members describing a response must be absent.
  EXPECT_FALSE(j->hasMember("responseTypeOid", log));
  std::string tryLater = fixture("trylater_resp.der");
  EXPECT_EQ(parseOcspReply(reinterpret_cast<const uint8_t*>(tryLater.data()), static_cast<uint32_t>(tryLater.size()),
                           *j.p, log),
            -1);
  // For tryLater the return value is -1, the same as for unreadable input. Only responseStatus in
  // the JSON tells the two apart.
  EXPECT_EQ(j->intOf("responseStatus", log), 3);
  EXPECT_EQ(parseOcspReply(nullptr, 0, *j.p, log), -1);
  // The inner element claims two bytes of content where only one is left, so the reader has to
  // stop at the end of the enclosing SEQUENCE.
  const uint8_t junk[] = {0x30, 0x03, 0x0A, 0x02, 0x00};
  EXPECT_EQ(parseOcspReply(junk, sizeof junk, *j.p, log), -1);
}

TEST(OcspStatus, CountsOnlyTrustworthyReplies) {
  X509Ptr ca = loadPem("ca.pem"), good = loadPem("good.pem"), revoked = loadPem("revoked.pem"),
          unknown = loadPem("unknown.pem"), stranger = loadPem("stranger.pem");
  ASSERT_TRUE(ca && good && revoked && unknown && stranger);
  DataBuffer nonce, otherNonce;
  nonce32(nonce);
  nonce32(otherNonce);
  otherNonce.getData()[0] ^= 1;
  std::string goodReply = fixture("good_resp.der");
  // Time is counted from the reply itself instead of the clock, so the fixtures do not expire. One
  // minute after thisUpdate lies within the validity of the replies.
  int64_t now = thisUpdateOf(goodReply) + 60;
  struct Row {
    const char* reply;
    const VarnokX509* cert;
    const VarnokX509* issuer;
    // Null means that the request carried no nonce. A reply without one is then accepted, while
    // the same reply gives unknown if a nonce was sent.
    const DataBuffer* nonce;
    int64_t now;
    int expected;
    const char* why;
  } rows[] = {
      {"good_resp.der", good.get(), ca.get(), &nonce, now, kOcspGood, "signed by the issuer"},
      {"good_delegated_resp.der", good.get(), ca.get(), &nonce, now, kOcspGood, "delegated responder"},
      {"revoked_resp.der", revoked.get(), ca.get(), &nonce, now, kOcspRevoked, "revoked"},
      {"unknown_resp.der", unknown.get(), ca.get(), &nonce, now, kOcspUnknown, "unknown to the responder"},
      {"good_stranger_resp.der", good.get(), ca.get(), &nonce, now, kOcspUnknown, "signed by a stranger"},
      {"good_resp.der", revoked.get(), ca.get(), &nonce, now, kOcspUnknown, "another CertID"},
      {"good_resp.der", good.get(), stranger.get(), &nonce, now, kOcspUnknown, "another issuer"},
      {"good_resp.der", good.get(), ca.get(), &otherNonce, now, kOcspUnknown, "another nonce"},
      {"good_nononce_resp.der", good.get(), ca.get(), &nonce, now, kOcspUnknown, "nonce missing"},
      {"good_nononce_resp.der", good.get(), ca.get(), nullptr, now, kOcspGood, "no nonce sent"},
      {"good_resp.der", good.get(), ca.get(), &nonce, now - 3600, kOcspUnknown, "thisUpdate in the future"},
      {"good_resp.der", good.get(), ca.get(), &nonce, now + 20LL * 365 * 86400, kOcspUnknown, "nextUpdate passed"},
      {"trylater_resp.der", good.get(), ca.get(), &nonce, now, kOcspUnknown, "tryLater"},
  };
  // All doubtful replies give kOcspUnknown, never good or revoked. For the time rows, now - 3600
  // lies 3540 seconds before thisUpdate, and 20 years later is past nextUpdate.
  for (const Row& r : rows) {
    std::string reply = fixture(r.reply);
    LogNull log;
    EXPECT_EQ(ocspCertStatus(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()),
                             *r.cert, *r.issuer, r.nonce, r.now, log),
              r.expected)
        << r.why;
  }
  // producedAt changed by one second: only the signature can tell.
  std::string tampered = goodReply;
  // These are the tag and length of a GeneralizedTime of 15 characters. The first one in the reply
  // is producedAt, which precedes the single answers.
  size_t at = tampered.find(std::string("\x18\x0f", 2));
  ASSERT_NE(at, std::string::npos);
  // Two bytes of tag and length are skipped, then index 13 of YYYYMMDDHHMMSSZ is the last digit of
  // the seconds. Exchanging it for 0 or 1 keeps the time valid and the lengths unchanged.
  char& second = tampered[at + 2 + 13];
  second = second == '0' ? '1' : '0';
  _vnLogger log;
  EXPECT_EQ(ocspCertStatus(reinterpret_cast<const uint8_t*>(tampered.data()), static_cast<uint32_t>(tampered.size()),
                           *good, *ca, &nonce, now, log),
            kOcspUnknown);
  StringBuffer text;
  log.getText(text);
  // Unknown has many causes, so the log text has to show that it was the signature check that
  // refused this reply.
  EXPECT_TRUE(text.contains("signature does not verify")) << text.getString();
}
