// The repository and the chain builder over certificates made by hand
// (names and serials only; the chains are built without signature checks).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/dn_text.h"
#include "certs/varnok_x509.h"
#include "certs/der_reader.h"
#include "certs/system_certs.h"
#include "core/log_base.h"
#include "core/logger.h"
#include "core/string_buffer.h"

using namespace varnok;

namespace {

// Builds a Name with a single common name from the inside out: type and value, their SEQUENCE, the
// SET around it, and the outer SEQUENCE. The result is appended to out, which lets fakeCert write
// names straight into a half-built body.
void nameDer(const std::string& cn, DataBuffer& out) {
  DataBuffer atv, seq, set, rdns;
  derAppendOid("2.5.4.3", atv);
  derAppendTlv(kDerUtf8, cn.data(), static_cast<uint32_t>(cn.size()), atv);
  derAppendTlv(kDerSequence, atv, seq);
  derAppendTlv(kDerSet, seq, rdns);
  derAppendTlv(kDerSequence, rdns, out);
}

// A v3 certificate of the given names and serial with a placeholder key and signature.
CertPtr fakeCert(const std::string& subject, const std::string& issuer, const std::vector<uint8_t>& serial) {
  DataBuffer tbs, body, version, v, alg, algSeq, validity, times, spki, spkiAlg, key, cert, certBody;
  const uint8_t two = 2;
  // X.509 counts versions from zero, so the value 2 means v3. It sits inside the explicit context
  // tag 0xA0.
  derAppendUnsigned(&two, 1, v);
  derAppendTlv(0xA0, v, body);
  // The serial bytes are written as given, without normalizing. A serial such as FF therefore
  // needs its leading 00 from the caller, or DER would read it as negative.
  derAppendTlv(kDerInteger, serial.data(), static_cast<uint32_t>(serial.size()), body);
  derAppendOid("1.2.840.113549.1.1.11", alg);
  derAppendTlv(kDerSequence, alg, algSeq);
  // The same algorithm sequence goes inside the signed body and again after it, because X.509
  // requires the two to agree.
  body.append(algSeq.getData(), algSeq.getSize());
  nameDer(issuer, body);
  derAppendTlv(kDerUtcTime, "200101000000Z", 13, times);
  // Both times are appended to one buffer, which then becomes the validity SEQUENCE: from the
  // start of 2020 to the start of 2040.
  derAppendTlv(kDerUtcTime, "400101000000Z", 13, times);
  derAppendTlv(kDerSequence, times, body);
  nameDer(subject, body);
  derAppendOid("1.2.840.10045.2.1", spkiAlg);
  derAppendOid("1.2.840.10045.3.1.7", spkiAlg);
  derAppendTlv(kDerSequence, spkiAlg, spki);
  // The first byte of a BIT STRING counts its unused bits, here 0. The three bytes after it are
  // far too short for a P-256 point, so nothing may use this key.
  const uint8_t bits[] = {0, 4, 1, 2};
  derAppendTlv(kDerBitString, bits, sizeof bits, spki);
  derAppendTlv(kDerSequence, spki, body);
  derAppendTlv(kDerSequence, body, tbs);
  certBody.append(tbs.getData(), tbs.getSize());
  certBody.append(algSeq.getData(), algSeq.getSize());
  const uint8_t sig[] = {0, 1};
  derAppendTlv(kDerBitString, sig, sizeof sig, certBody);
  derAppendTlv(kDerSequence, certBody, cert);
  LogNull log;
  return certCreateFromDer(cert.getData(), cert.getSize(), nullptr, log);
}

std::string logText(_vnLogger& log) {
  StringBuffer sb;
  log.getText(sb);
  return sb.getString();
}

}  // namespace

TEST(CertRepository, SerialWithOrWithoutLeadingZeroFindsTheCertificate) {
  SystemCerts sources;
  LogNull log;
  CertPtr c = fakeCert("leaf", "Issuing CA", {0x00, 0xFF});
  ASSERT_TRUE(c);
  ASSERT_TRUE(sources.addCertificate(c, log));
  EXPECT_EQ(sources.findCertificate("00FF", "Issuing CA", "", log), c);
  EXPECT_EQ(sources.findCertificate("FF", "Issuing CA", "", log), c);
  // With an empty common name the issuer comes from the DN text. O=x is not in the certificate,
  // yet the lookup succeeds on the CN alone.
  EXPECT_EQ(sources.findCertificate("FF", "", "O=x, CN=Issuing CA", log), c);
  EXPECT_EQ(sources.findCertificate("FF", "Other CA", "", log), nullptr);
  // Added twice: one certificate under the key, the key listed twice.
  ASSERT_TRUE(sources.addCertificate(c, log));
  EXPECT_EQ(sources.numKeys(), 2u);
  EXPECT_EQ(sources.getCertAt(1), c);
  EXPECT_EQ(sources.findBySubjectDN("leaf", log), c);
}

TEST(CertChainBuild, StopsAfterThirtyTwoCertificates) {
  SystemCerts sources;
  LogNull quiet;
  std::vector<CertPtr> certs;
  for (int i = 0; i < 40; ++i) {
    // Each certificate is issued by the next one: c0 by c1, up to c39 by c40, which is never made.
    // Without a limit the walk would collect 40 certificates.
    certs.push_back(fakeCert("c" + std::to_string(i), "c" + std::to_string(i + 1), {static_cast<uint8_t>(i + 1)}));
    ASSERT_TRUE(sources.addCertificate(certs.back(), quiet));
  }
  std::vector<CertPtr> chain;
  // Starts as true, so the false expected below must have been written by the build.
  bool reached = true;
  _vnLogger log;
  EXPECT_FALSE(sources.buildCertChain(certs[0], true, true, chain, reached, log));
  EXPECT_FALSE(reached);
  // The failed build still leaves the 32 certificates it had collected in chain.
  EXPECT_EQ(chain.size(), 32u);
  EXPECT_NE(logText(log).find("Aborting because cert chain is too long."), std::string::npos);
}

TEST(CertChainBuild, DetectsIssuerLoopsAndMissingIssuers) {
  SystemCerts sources;
  LogNull quiet;
  // A and B name each other as issuer, which makes the loop. The third names an issuer that is in
  // no store.
  CertPtr a = fakeCert("A", "B", {1}), b = fakeCert("B", "A", {2}), lone = fakeCert("L", "Nowhere", {3});
  sources.addCertificate(a, quiet);
  sources.addCertificate(b, quiet);
  std::vector<CertPtr> chain;
  bool reached = true;
  _vnLogger log;
  EXPECT_FALSE(sources.buildCertChain(a, true, true, chain, reached, log));
  EXPECT_NE(logText(log).find("Detected an infinite certificate issuer loop."), std::string::npos);
  chain.clear();
  // A missing issuer is no error: the call returns true with the certificate alone in the chain,
  // and only reached tells that no root was found.
  EXPECT_TRUE(sources.buildCertChain(lone, true, true, chain, reached, quiet));
  EXPECT_FALSE(reached);
  ASSERT_EQ(chain.size(), 1u);
  CertPtr root = fakeCert("R", "R", {4});
  chain.clear();
  // The second argument decides whether the starting certificate itself is put in the chain. With
  // false, a self-issued root is reached at once and the chain stays empty.
  EXPECT_TRUE(sources.buildCertChain(root, false, true, chain, reached, quiet));
  EXPECT_TRUE(reached);
  EXPECT_TRUE(chain.empty());
  std::vector<CertPtr> made;
  EXPECT_FALSE(constructCertChain(root, sources, true, false, made, quiet));
}

TEST(DnText, ToDerKeepsOrderAndPicksStringTypes) {
  struct Row {
    const char* text;
    std::vector<uint8_t> tags;
  } rows[] = {
      {"CN=a, OU=b, C=US", {kDerUtf8, kDerUtf8, kDerPrintable}},
      {"E=x@example.com, O=A & B, CN=Grüße", {kDerIa5, kDerIa5, kDerUtf8}},
      {"CN=\"one, two\", DC=example", {kDerUtf8, kDerIa5}},
      {"CN=a, XX=skipped, , O=b", {kDerUtf8, kDerUtf8}},
  };
  // The DER is read back and the string tag of each value collected in order. In the last row the
  // unknown XX and the empty element vanish, so four elements give two tags.
  for (const Row& r : rows) {
    DataBuffer der;
    LogNull log;
    ASSERT_TRUE(dnTextToDer(r.text, der, log));
    DerTlv name, rdn;
    ASSERT_TRUE(derParseWhole(der.getData(), der.getSize(), name));
    DerReader rd(name);
    std::vector<uint8_t> tags;
    while (rd.next(rdn)) {
      // Only the first attribute of each RDN is read, which suffices as the texts above give every
      // element an RDN of its own.
      DerReader set(rdn);
      DerTlv atv, oid, value;
      set.next(atv);
      DerReader a(atv);
      a.next(oid);
      a.next(value);
      tags.push_back(value.tag);
      // The quoted value is the first element of its row. The quotes must be gone and the comma
      // kept, rather than splitting the name there.
      if (std::string(r.text).find("one, two") != std::string::npos && tags.size() == 1) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.p), value.len), "one, two");
      }
    }
    EXPECT_EQ(tags, r.tags) << r.text;
  }
}

TEST(DnText, GetPartComparesNamesExactly) {
  std::string v;
  EXPECT_TRUE(dnGetPart("C=US, O=\"Acme, Inc.\", CN=host", "O", v));
  EXPECT_EQ(v, "Acme, Inc.");
  // The attribute name is matched with its case, so CN does not find cn.
  EXPECT_FALSE(dnGetPart("cn=lower", "CN", v));
  EXPECT_TRUE(dnGetPart("cn=lower", "cn", v));
  EXPECT_EQ(v, "lower");
}

TEST(DnText, ShortFormAndKeywordStripping) {
  std::string out;
  EXPECT_TRUE(dnTextToShortForm("C=US, E=a@b.example, O=Example, CN=host, OU=one, OU=two", out));
  // The order is fixed as CN, O, OU, C whatever the input order. Only the first OU is taken and E
  // is left out.
  EXPECT_EQ(out, "CN=host,O=Example,OU=one,C=US");
  // With none of those four parts present there is no short form, and the call fails.
  EXPECT_FALSE(dnTextToShortForm("E=a@b.example, DC=example", out));
  stripDnKeywords("CN=host, OU=one, OU=two, C=US", out);
  // A keyword is removed once only, so the second OU keeps its prefix.
  EXPECT_EQ(out, "host, one, OU=two, US");
}

TEST(DnText, NameDerBackToText) {
  DataBuffer der;
  LogNull log;
  ASSERT_TRUE(dnTextToDer("C=US, O=\"Acme, Inc.\", CN=host, E=a@b.example", der, log));
  DerTlv name;
  ASSERT_TRUE(derParseWhole(der.getData(), der.getSize(), name));
  StringBuffer text, reversed, oids;
  ASSERT_TRUE(nameToDnText(name, true, 0, false, text));
  EXPECT_STREQ(text.getString(), "C=US, O=\"Acme, Inc.\", CN=host, E=a@b.example");
  // Here the second argument reverses the order and the fourth leaves out the keywords. The quotes
  // around the comma stay in both forms.
  ASSERT_TRUE(nameToDnText(name, false, 0, true, reversed));
  EXPECT_STREQ(reversed.getString(), "a@b.example, host, \"Acme, Inc.\", US");
  ASSERT_TRUE(nameToDnText(name, true, 1, false, oids));
  // In this style the e-mail attribute is written as its OID and the hex of its DER value: 16 is
  // the IA5String tag, 0b the length 11, then the eleven characters of the address.
  EXPECT_STREQ(oids.getString(), "C=US, O=\"Acme, Inc.\", CN=host, 1.2.840.113549.1.9.1=#160b6140622e6578616d706c65");
}

// A connection keeps its peer's certificates as long as it lives: each
// holds its DER without the spare room a growing buffer reserves.
TEST(VarnokX509, HoldsItsDerWithoutSpareRoom) {
  CertPtr c = fakeCert("leaf", "ca", {1});
  ASSERT_TRUE(c);
  const DataBuffer& der = c->x509().der();
  ASSERT_GT(der.getSize(), 100u);
  EXPECT_LE(der.getCapacity(), der.getSize() + 16);
}
