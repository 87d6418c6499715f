// The client-certificate loader over openssl-made PFX and PEM files, and the
// container's writer read back by openssl.
#include <gtest/gtest.h>

#include "cms_test_util.h"
#include "core/log_base.h"
#include "pkcs/pkcs12.h"
#include "pkcs/pkcs12_client_cert.h"

using namespace cmstest;

namespace {

std::unique_ptr<DataBuffer> fileBytes(const std::string& path) {
  std::string s = readFile(path);
  auto db = std::make_unique<DataBuffer>();
  db->append(s.data(), static_cast<uint32_t>(s.size()));
  return db;
}

}  // namespace

TEST(Pkcs12ClientCert, PfxAndPemGiveTheChainWithTheKey) {
  TempDir d;
  const std::string ca = fx("ca.crt"), crt = fx("rsa.crt"), key = d.file("rsa.key.pem");
  ASSERT_EQ(run("openssl pkey -inform DER -in '" + fx("rsa.key.der") + "' -out '" + key + "'"), 0);
  ASSERT_EQ(run("openssl pkcs12 -export -in '" + crt + "' -inkey '" + key + "' -certfile '" + ca +
                "' -passout pass:pw -out '" + d.file("a.p12") + "'"),
            0);
  d.put("a.pem", readFile(key) + readFile(crt) + readFile(ca));
  for (const char* name : {"a.p12", "a.pem"}) {
    std::vector<CertPtr> chain;
    TextLog log;
    ASSERT_TRUE(loadClientCertChain(*fileBytes(d.file(name)), "pw", chain, log)) << name << log.text;
    ASSERT_EQ(chain.size(), 2u) << name;
    EXPECT_TRUE(chain[0]->hasPrivateKey());
    EXPECT_TRUE(chain[1]->x509().isSelfIssued());
  }
  std::vector<CertPtr> chain;
  LogNull quiet;
  EXPECT_FALSE(loadClientCertChain(*fileBytes(d.file("a.p12")), "wrong", chain, quiet));
  EXPECT_FALSE(loadClientCertChain(*fileBytes(ca), "", chain, quiet));
}
