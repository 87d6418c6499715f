// Signing digests with keys held by the software key provider of the store
// stand-in (RSA PKCS#1 v1.5 and PSS, P-256); openssl checks each signature.
#include "certs/provider_sign.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "certs/certificate.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"

namespace varnok {
namespace {

// Returns 0 when the command succeeded. Its output is dropped, so a failure shows only as a
// nonzero status. Arguments are not quoted, so the paths put into commands must be free of spaces
// and shell characters.
int sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void spit(const std::string& path, const DataBuffer& d) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.getData()), d.getSize());
}

TEST(ProviderSign, SoftwareProviderKeysSignWhatOpensslVerifies) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/provsignXXXXXX";
  // mkdtemp replaces the six X characters in place, so it gets the string's own buffer, and dir
  // holds the final name afterwards.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  // Must be set before the first signing call, and the folder layout below must match what the
  // provider looks up under it.
  setenv("VARNOK2_CERTSTORE_DIR", dir.c_str(), 1);
  std::string keys = dir + "/Keys/CurrentUser";
  ASSERT_EQ(sh("mkdir -p " + keys), 0);

  struct Row {
    // Serves as the file name, as the name of the key container and as the subject of the
    // certificate, so it must be unique among the rows.
    const char* name;
    const char* genpkey;
    // Chooses PSS over PKCS#1 v1.5 padding for RSA. The options for openssl must name the same
    // padding, or a correct signature would be refused.
    bool pss;
    const char* verifyOpts;
    // Written to the JSON file beside the key. A key that is not exportable must sign just as
    // well.
    bool exportable;
  };
  const Row rows[] = {
      {"rsa1", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", false, "-pkeyopt digest:sha256",
       true},
      {"rsapss", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", true,
       "-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32", false},
      {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", false, "", false},
  };
  DataBuffer digest;
  // The length 15 leaves out the terminating null. Only the digest is signed and handed to
  // openssl, never the message.
  ASSERT_TRUE(hashBytesToDb("message to sign", 15, kHashSha256, digest));
  spit(dir + "/digest.bin", digest);
  for (const Row& r : rows) {
    std::string key = dir + "/" + r.name + ".pem";
    ASSERT_EQ(sh("openssl genpkey " + std::string(r.genpkey) + " -out " + key), 0) << r.name;
    // The provider's folder takes the private key as unencrypted PKCS#8 DER, in a file named after
    // the container.
    ASSERT_EQ(sh("openssl pkcs8 -topk8 -nocrypt -outform DER -in " + key + " -out " + keys + "/" +
                 r.name + ".der"),
              0);
    ASSERT_EQ(sh("openssl pkey -in " + key + " -pubout -out " + dir + "/" + r.name + ".pub"), 0);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the provider reads it.
    std::ofstream(keys + "/" + r.name + ".json")
        << (r.exportable ? "{\"exportable\": true}" : "{\"exportable\": false}");
    std::string certPath = dir + "/" + r.name + ".der";
    // The self-signed certificate carries the public half of the same key. It is the only link
    // between the certificate object and the stored key besides the container name.
    ASSERT_EQ(sh("openssl req -x509 -new -key " + key + " -subj /CN=" + r.name +
                 " -days 2 -outform DER -out " + certPath),
              0);
    std::vector<uint8_t> certDer = slurp(certPath);
    LogNull log;
    X509Ptr x =
        VarnokX509::load(certDer.data(), static_cast<uint32_t>(certDer.size()), nullptr, log);
    ASSERT_TRUE(x) << r.name;
    Certificate cert(x);
    KeyProvInfo info;
    info.container = r.name;
    info.provider = "Varnok Software Key Provider";
    // Without this the certificate knows of no private key; the bare certificate below shows that
    // signing then fails.
    cert.setKeyProvInfo(std::make_shared<const KeyProvInfo>(info));
    DataBuffer sig;
    ASSERT_TRUE(signHashWithCertKey(cert, kHashSha256, digest, r.pss, nullptr, sig, log)) << r.name;
    spit(dir + "/" + r.name + ".sig", sig);
    // pkeyutl takes the digest as its input here. A PSS salt of 32 bytes equals the SHA-256
    // length, and an EC signature has to be in DER form to be accepted.
    EXPECT_EQ(sh("openssl pkeyutl -verify -pubin -inkey " + dir + "/" + r.name + ".pub -in " + dir +
                 "/digest.bin -sigfile " + dir + "/" + r.name + ".sig " + r.verifyOpts),
              0)
        << r.name;
  }
  // A certificate without a key, or whose container is missing, does not sign.
  std::vector<uint8_t> certDer = slurp(dir + "/p256.der");
  LogNull log;
  Certificate bare(
      VarnokX509::load(certDer.data(), static_cast<uint32_t>(certDer.size()), nullptr, log));
  DataBuffer sig;
  EXPECT_FALSE(signHashWithCertKey(bare, kHashSha256, digest, false, nullptr, sig, log));
  KeyProvInfo missing;
  missing.container = "absent";
  // The certificate now names a container, but no file called absent exists, so the lookup has to
  // fail rather than fall back to another key.
  bare.setKeyProvInfo(std::make_shared<const KeyProvInfo>(missing));
  EXPECT_FALSE(signHashWithCertKey(bare, kHashSha256, digest, false, nullptr, sig, log));
  sh("rm -rf " + dir);
}

// The same through a softhsm2 token: the keys are written to the token and
// sign there.
TEST(ProviderSign, TokenKeysSignOnTheToken) {
  const char* module = "/usr/lib/softhsm/libsofthsm2.so";
  struct stat st;
  // The test needs a real PKCS#11 module, so a machine without it reports a skip and not a
  // failure.
  if (::stat(module, &st) != 0) GTEST_SKIP() << "softhsm2 is not installed";
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tokensignXXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ASSERT_EQ(sh("mkdir -p " + dir + "/tokens"), 0);
  std::ofstream(dir + "/softhsm2.conf")
      << "directories.tokendir = " << dir
      << "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n";
  // Has to come before softhsm2-util runs: the child process inherits it and creates the token in
  // the temporary folder, where the module loaded by this process finds it as well.
  setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
  setenv("VARNOK2_PKCS11_MODULE", module, 1);
  const std::string pin = "482913";
  ASSERT_EQ(
      sh("softhsm2-util --init-token --free --label sign --pin " + pin + " --so-pin 11223344"), 0);
  struct Row {
    const char* name;
    const char* id;
    // Null means that the row reuses the key, certificate and public key file made by an earlier
    // row of the same name. The RSA PSS row must therefore come after the plain RSA row.
    const char* genpkey;
    bool pss;
    const char* verifyOpts;
  };
  const Row rows[] = {
      {"rsa", "0a", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", false,
       "-pkeyopt digest:sha256"},
      {"rsa", "0a", nullptr, true,
       "-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32"},
      {"p256", "0b", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", false, ""},
  };
  DataBuffer digest;
  ASSERT_TRUE(hashBytesToDb("message to sign", 15, kHashSha256, digest));
  spit(dir + "/digest.bin", digest);
  std::string tool = "pkcs11-tool --module " + std::string(module) + " --login --pin " + pin;
  for (const Row& r : rows) {
    std::string base = dir + "/" + r.name;
    if (r.genpkey) {
      ASSERT_EQ(sh("openssl genpkey " + std::string(r.genpkey) + " -out " + base + ".pem"), 0);
      ASSERT_EQ(sh("openssl pkcs8 -topk8 -nocrypt -outform DER -in " + base + ".pem -out " + base +
                   ".key"),
                0);
      ASSERT_EQ(sh("openssl pkey -in " + base + ".pem -pubout -out " + base + ".pub"), 0);
      ASSERT_EQ(sh("openssl req -x509 -new -key " + base + ".pem -subj /CN=" + r.name +
                   " -days 2 -outform DER -out " + base + ".der"),
                0);
      // The key is stored under the row's id, which the signing side later uses to find it. The
      // certificate itself is not written to the token.
      ASSERT_EQ(sh(tool + " --write-object " + base + ".key --type privkey --id " + r.id +
                   " --label " + r.name),
                0);
    }
    std::vector<uint8_t> certDer = slurp(base + ".der");
    LogNull log;
    Certificate cert(
        VarnokX509::load(certDer.data(), static_cast<uint32_t>(certDer.size()), nullptr, log));
    KeyProvInfo info;
    info.container = r.name;
    info.provider = "Microsoft Smart Card Key Storage Provider";
    info.onToken = true;
    // The id is hex text for a single byte: "0a" becomes 10, the byte 0x0A that pkcs11-tool stored
    // with the key.
    info.tokenKeyId = {static_cast<uint8_t>(std::stoi(r.id, nullptr, 16))};
    cert.setKeyProvInfo(std::make_shared<const KeyProvInfo>(info));
    DataBuffer sig;
    ASSERT_TRUE(signHashWithCertKey(cert, kHashSha256, digest, r.pss, pin.c_str(), sig, log))
        << r.name;
    spit(base + ".sig", sig);
    EXPECT_EQ(sh("openssl pkeyutl -verify -pubin -inkey " + base + ".pub -in " + dir +
                 "/digest.bin -sigfile " + base + ".sig " + r.verifyOpts),
              0)
        << r.name << (r.pss ? " pss" : "");
    // A wrong PIN does not sign.
    EXPECT_FALSE(signHashWithCertKey(cert, kHashSha256, digest, r.pss, "999999", sig, log));
  }
  // A failed ASSERT returns before this line, so the folder then stays behind.
  sh("rm -rf " + dir);
}

}  // namespace
}  // namespace varnok
