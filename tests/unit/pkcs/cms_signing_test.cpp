// The signing state behind Crypt2's signing members: the signer list, the
// switches, the armour and base64 handling of opaque input, and the last
// signers after a verification.
#include "pkcs/cms_signing.h"

#include <gtest/gtest.h>

#include "cms_test_util.h"
#include "crypto/hash_ids.h"
#include "pkcs/pkcs7.h"
#include "text/content_coding.h"

using namespace cmstest;

namespace {
const std::string kData = "signed by the signing state";
}

TEST(CmsSigning, SignersSwitchesAndEmptyList) {
  CmsSigning s;
  SystemCerts sys;
  TextLog log;
  DataBuffer out;
  EXPECT_FALSE(s.signBytes(kData.data(), static_cast<uint32_t>(kData.size()), true, kHashSha256,
                           &sys, out, log));
  EXPECT_TRUE(log.has("No signing certificate(s) has been set."));
  for (auto [text, alg] :
       {std::pair{"pss", "RSASSA-PSS"}, {"sha256", "PKCS1-V1_5"}, {"RsaSsa-PSS", "RSASSA-PSS"}}) {
    s.setSigningAlg(text);
    EXPECT_STREQ(s.signingAlg(), alg);
  }
  s.setSigningAlg("PKCS1-V1_5");
  ASSERT_TRUE(s.addSigningCert(signer("rsa"), log));
  ASSERT_TRUE(s.addSigningCert(signer("p256"), log));
  ASSERT_TRUE(s.signBytes(kData.data(), static_cast<uint32_t>(kData.size()), true, kHashSha256,
                          &sys, out, log));
  Pkcs7 p7;
  ASSERT_TRUE(p7.loadPkcs7Der(out.getData(), out.getSize(), 2, nullptr, log));
  ASSERT_EQ(p7.signers().size(), 2u);
  EXPECT_EQ(p7.signers()[0]->sigAlgOid, "1.2.840.113549.1.1.11");
  EXPECT_EQ(p7.signers()[1]->sigAlgOid, "1.2.840.10045.4.3.2");
  // A certificate without its key is added, with a warning.
  TextLog wlog;
  EXPECT_TRUE(s.addSigningCert(std::make_shared<Certificate>(x509("rsb")), wlog));
  EXPECT_TRUE(wlog.has("Certificate may not have a private key."));
}

TEST(CmsSigning, OpaqueInputAsDerBase64AndPem) {
  CmsSigning s;
  SystemCerts sys;
  TextLog log;
  ASSERT_TRUE(s.addSigningCert(signer("rsa"), log));
  DataBuffer der;
  ASSERT_TRUE(s.signBytes(kData.data(), static_cast<uint32_t>(kData.size()), false, kHashSha256,
                          &sys, der, log));
  StringBuffer b64;
  encodeBase64NoCrLf(der.getData(), der.getSize(), b64);
  std::string pem =
      "-----BEGIN PKCS7-----\r\n" + std::string(b64.getString()) + "\r\n-----END PKCS7-----\r\n";
  for (const std::string& input : {bytes(der), std::string(b64.getString()), pem}) {
    DataBuffer msg, content;
    msg.append(input.data(), static_cast<uint32_t>(input.size()));
    TextLog vlog;
    EXPECT_TRUE(s.verifyOpaque(msg, &sys, content, vlog)) << vlog.text;
    EXPECT_EQ(bytes(content), kData);
    EXPECT_EQ(s.numLastSignerCerts(), 1);
  }
  std::string armoured =
      "-----BEGIN PKCS7-----" + std::string(b64.getString()) + "-----END PKCS7-----trailing";
  cmsStripPkcs7Armour(armoured);
  EXPECT_EQ(armoured, b64.getString());
  DataBuffer sigValue;
  EXPECT_TRUE(s.extractDigest(0, der, &sys, sigValue, log));
  EXPECT_EQ(sigValue.getSize(), 256u);
  EXPECT_FALSE(s.extractDigest(1, der, &sys, sigValue, log));
}

TEST(CmsSigning, DetachedVerificationRefillsTheLastSigners) {
  CmsSigning s;
  SystemCerts sys;
  TextLog log;
  DataBuffer sig;
  sig.append(fixture("os_detached.p7s").data(),
             static_cast<uint32_t>(fixture("os_detached.p7s").size()));
  std::string content = fixture("content.txt");
  EXPECT_TRUE(
      s.verifyDetachedBytes(content.data(), static_cast<uint32_t>(content.size()), sig, &sys, log));
  EXPECT_EQ(s.numLastSignerCerts(), 1);
  std::string changed = content + "x";
  TextLog flog;
  EXPECT_FALSE(s.verifyDetachedBytes(changed.data(), static_cast<uint32_t>(changed.size()), sig,
                                     &sys, flog));
  // A signer whose digest does not match the content is not named.
  EXPECT_EQ(s.numLastSignerCerts(), 0);
  EXPECT_TRUE(
      s.verifyDetachedBytes(content.data(), static_cast<uint32_t>(content.size()), sig, &sys, log));
  EXPECT_EQ(s.numLastSignerCerts(), 1);
  DataBuffer empty;
  EXPECT_FALSE(s.verifyDetachedBytes(changed.data(), 1, empty, &sys, flog));
  EXPECT_TRUE(flog.has("Signature is empty"));
  EXPECT_EQ(s.numLastSignerCerts(), 0);
  TextLog mlog;
  mlog.uncommonOptions().append("MsLegacyVerify");
  EXPECT_FALSE(s.verifyDetachedBytes(content.data(), static_cast<uint32_t>(content.size()), sig,
                                     &sys, mlog));
  EXPECT_TRUE(mlog.has("CryptoAPI"));
}

TEST(CmsSigning, AKeyChangedOnTheCertificateIsNotTakenFromTheCache) {
  CmsSigning s;
  SystemCerts sys;
  TextLog log;
  CertPtr c = signer("rsa");
  ASSERT_TRUE(s.addSigningCert(c, log));
  DataBuffer first, second;
  ASSERT_TRUE(s.signBytes(kData.data(), static_cast<uint32_t>(kData.size()), true, kHashSha256,
                          &sys, first, log));
  ASSERT_TRUE(
      s.verifyDetachedBytes(kData.data(), static_cast<uint32_t>(kData.size()), first, &sys, log));
  // The same certificate now holds another key: its signature no longer matches the certificate.
  std::string other = fixture("rsb.key.der");
  DataBuffer der;
  der.append(other.data(), static_cast<uint32_t>(other.size()));
  c->setPrivateKeyDer(der);
  ASSERT_TRUE(s.signBytes(kData.data(), static_cast<uint32_t>(kData.size()), true, kHashSha256,
                          &sys, second, log));
  TextLog vlog;
  EXPECT_FALSE(
      s.verifyDetachedBytes(kData.data(), static_cast<uint32_t>(kData.size()), second, &sys, vlog));
}
