// The signer information a verification leaves behind: certificates, signing
// times (both time forms, the century rule of two-digit years) and the index
// errors.
#include <gtest/gtest.h>

#include "certs/cls_cert.h"
#include "cms_test_util.h"
#include "pkcs/cms_cades.h"
#include "pkcs/last_signer_certs.h"
#include "pkcs/pkcs7.h"
#include "text/sys_time.h"

using namespace cmstest;

TEST(LastSignerCerts, SigningTimeTexts) {
  struct Row {
    const char* text;
    int year, month, day, hour;
  } rows[] = {{"491231235959Z", 2049, 12, 31, 23},
              {"500101000000Z", 1950, 1, 1, 0},
              {"20510704120000Z", 2051, 7, 4, 12}};
  for (const Row& r : rows) {
    VarnokSysTime t;
    ASSERT_TRUE(cmsSigningTimeToSysTime(r.text, t)) << r.text;
    EXPECT_EQ(t.year, r.year);
    EXPECT_EQ(t.month, r.month);
    EXPECT_EQ(t.day, r.day);
    EXPECT_EQ(t.hour, r.hour);
  }
  VarnokSysTime t;
  EXPECT_FALSE(cmsSigningTimeToSysTime("4912", t));
  EXPECT_FALSE(cmsSigningTimeToSysTime("491331235959Z", t));
}

TEST(LastSignerCerts, CopiedFromTheVerifiedMessage) {
  _clsLastSignerCerts last;
  TextLog log;
  EXPECT_EQ(last.getSignerCert(0, log), nullptr);
  EXPECT_TRUE(log.has("Invalid index.") && log.has("num_signer_certs: 0")) << log.text;
  for (const char* file : {"os_detached.p7s", "os_noattr.p7s"}) {
    std::string sig = fixture(file), content = fixture("content.txt");
    Pkcs7 p7;
    SystemCerts sys;
    ASSERT_TRUE(p7.loadPkcs7Der(reinterpret_cast<const uint8_t*>(sig.data()),
                                static_cast<uint32_t>(sig.size()), 2, &sys, log));
    _vnMemoryDataSource src;
    src.borrowData(content.data(), static_cast<uint32_t>(content.size()));
    ASSERT_TRUE(p7.verifyDetachedSignature(src, _clsCades(), sys, log));
    last.setLastSigningCertInfo(p7, log);
    ASSERT_EQ(last.numLastSignerCerts(), 1);
    ClsCert* c = last.getSignerCert(0, log);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->getCertificate()->x509().der().equals(x509("rsa")->der()));
    c->decRefCount();
    TextLog tlog;
    VarnokSysTime t;
    bool timed = std::string(file) == "os_detached.p7s";
    EXPECT_EQ(last.hasSignatureTimestamp(0, tlog), timed);
    EXPECT_EQ(last.getSigningTime(0, t, tlog), timed);
    if (!timed) {
      EXPECT_TRUE(tlog.has("No timestamp included in digital signature."));
    }
  }
  TextLog rlog;
  VarnokSysTime t;
  EXPECT_FALSE(last.getSigningTime(5, t, rlog));
  EXPECT_TRUE(rlog.has("Index out of range."));
  last.clearLastSigningCertInfo(rlog);
  EXPECT_EQ(last.numLastSignerCerts(), 0);
}
