// The signer purposes of the CMS fixtures against `openssl x509 -purpose`: S/MIME signing
// and time-stamp signing, for a signer, a time-stamp authority, a CA and a self-signed
// certificate.
#include <gtest/gtest.h>

#include "certs/cert_signature.h"
#include "cms_test_util.h"

using namespace cmstest;

namespace {

// openssl's verdict on one purpose line ("S/MIME signing : Yes").
bool opensslSays(const std::string& cert, const std::string& purpose) {
  std::string out = pubkeytest::runCommand("openssl x509 -noout -purpose -in " + fx(cert + ".crt"));
  size_t at = out.find("\n" + purpose + " : ");
  EXPECT_NE(at, std::string::npos) << out;
  return at != std::string::npos && out.compare(at + purpose.size() + 4, 3, "Yes") == 0;
}

}  // namespace

TEST(SignerPurpose, FixturesAgreeWithOpenssl) {
  for (const char* name : {"rsa", "p256", "tsa", "ca", "self"}) {
    SCOPED_TRACE(name);
    X509Ptr c = x509(name);
    ASSERT_TRUE(c);
    TextLog log;
    EXPECT_EQ(signerFitFor(*c, SignerPurpose::kSecureEmail, log),
              opensslSays(name, "S/MIME signing"))
        << log.text;
    EXPECT_EQ(signerFitFor(*c, SignerPurpose::kTimeStamping, log),
              opensslSays(name, "Time Stamp signing"))
        << log.text;
  }
}
