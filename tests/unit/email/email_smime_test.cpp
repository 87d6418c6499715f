// The S/MIME builders of the e-mail tree, run with the flags the sender
// passes, each result written to a file and checked by openssl (cms and
// smime), by Python's email, and read back by this library's readers.
// Certificates: a root and an intermediate made here, and leaves with
// rfc822Name subject alternative names, over the keys of the CMS fixtures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../pkcs/cms_test_util.h"
#include "certs/cls_cert.h"
#include "certs/system_certs.h"
#include "core/log_base.h"
#include "email/cls_email.h"
#include "email/email2.h"
#include "mime/cls_mime.h"
#include "pkcs/cms_cades.h"

namespace varnok {
namespace {

using cmstest::fx;
using cmstest::run;
using pubkeytest::readFile;
using pubkeytest::runCommand;
using pubkeytest::runPython;
using pubkeytest::TextLog;

struct Leaf {
  const char* name;
  const char* keyFile;  // fixture key (DER PKCS#8)
  const char* address;
};

const Leaf kLeaves[] = {{"alice", "rsa.key.der", "alice@x.test"},
                        {"bob", "rsb.key.der", "bob@x.test"},
                        {"carol", "rsa.key.der", "carol@x.test"},
                        {"p256", "p256.key.der", "p256@x.test"},
                        {"p384", "p384.key.der", "p384@x.test"}};

class EmailSmime : public ::testing::Test {
 protected:
  static cmstest::TempDir* dir;
  static bool ready;

  static std::string path(const std::string& name) { return dir->file(name); }

  static void SetUpTestSuite() {
    dir = new cmstest::TempDir;
    ready = run("openssl version") == 0 && makeCertificates();
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static bool makeCertificates() {
    std::string ext =
        "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
        "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
    for (const Leaf& l : kLeaves)
      ext += std::string("[") + l.name +
             "]\nbasicConstraints=CA:FALSE\n"
             "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n"
             "extendedKeyUsage=emailProtection\nsubjectKeyIdentifier=hash\n"
             "authorityKeyIdentifier=keyid\nsubjectAltName=email:" +
             l.address + "\n";
    dir->put("ext.cnf", ext);
    std::string sh = "cd '" + dir->path + "' && ";
    auto ok = [&](const std::string& cmd) { return run(sh + cmd) == 0; };
    if (!ok("openssl pkey -in '" + fx("tsa.key") + "' -out root.key") ||
        !ok("openssl pkey -inform DER -in '" + fx("self.key.der") + "' -out inter.key") ||
        !ok("openssl req -x509 -new -key root.key -subj '/CN=Email Test Root' -days 3650 "
            "-out root.pem -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign") ||
        !ok("openssl req -new -key inter.key -subj '/CN=Email Test Intermediate' -out i.csr") ||
        !ok("openssl x509 -req -in i.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3650 "
            "-extfile ext.cnf -extensions ca -out inter.pem"))
      return false;
    int serial = 10;
    for (const Leaf& l : kLeaves) {
      std::string n = l.name;
      if (!ok("openssl pkey -inform DER -in '" + fx(l.keyFile) + "' -out " + n + ".key") ||
          !ok("openssl req -new -key " + n + ".key -subj '/CN=" + n + "' -out " + n + ".csr") ||
          !ok("openssl x509 -req -in " + n + ".csr -CA inter.pem -CAkey inter.key -set_serial " +
              std::to_string(serial++) + " -days 3650 -extfile ext.cnf -extensions " + n +
              " -out " + n + ".pem") ||
          !ok("openssl x509 -in " + n + ".pem -outform DER -out " + n + ".der"))
        return false;
    }
    return ok("openssl x509 -in root.pem -outform DER -out root.der") &&
           ok("openssl x509 -in inter.pem -outform DER -out inter.der");
  }

  static CertPtr cert(const std::string& name, bool withKey) {
    std::string der = readFile(path(name + ".der"));
    DataBuffer db;
    db.append(der.data(), static_cast<uint32_t>(der.size()));
    LogNull log;
    auto c = std::make_shared<Certificate>(VarnokX509::loadDer(db, log));
    for (const Leaf& l : kLeaves)
      if (withKey && name == l.name) {
        std::string key = cmstest::fixture(l.keyFile);
        DataBuffer k;
        k.append(key.data(), static_cast<uint32_t>(key.size()));
        c->setPrivateKeyDer(k);
      }
    return c;
  }

  // The certificate sources of a sending object: every leaf with its key,
  // the intermediate and the root.
  static std::shared_ptr<SystemCerts> sources() {
    auto s = std::make_shared<SystemCerts>();
    LogNull log;
    for (const Leaf& l : kLeaves) s->addCertificate(cert(l.name, true), log);
    s->addCertificate(cert("inter", false), log);
    s->addCertificate(cert("root", false), log);
    return s;
  }

  void SetUp() override {
    if (!ready) GTEST_SKIP() << "openssl is missing or failed to make the certificates";
  }

  // A message from `from` to alice (To), bob (Cc) and carol (Bcc) with a
  // text body and an attachment.
  static std::unique_ptr<Email2> message(EmailCommonRef& common, const char* from,
                                         bool attachment = true) {
    LogNull log;
    std::unique_ptr<Email2> e(Email2::createNewEmail(common.get(), log));
    e->root().setHeaderField("From", from, log);
    e->root().setHeaderField("Subject", "signed test", log);
    e->addRecipient(1, "Alice", "alice@x.test", log);
    e->addRecipient(2, "Bob", "bob@x.test", log);
    e->addRecipient(3, "Carol", "carol@x.test", log);
    const std::string body = "Hello, this is the signed text.\r\nSecond line.\r\n";
    e->setBody("text/plain", body.data(), static_cast<uint32_t>(body.size()), log);
    if (attachment) {
      DataBuffer data;
      data.append("attached bytes \x01\x02\x03", 18);
      e->addAttachment(Email2::newAttachmentPart("a.bin", data, nullptr, nullptr, log), log);
    }
    return e;
  }

  static std::string mimeOf(Email2& e) {
    DataBuffer db;
    LogNull log;
    e.assembleMimeBody(db, false, log);
    return cmstest::bytes(db);
  }

  // The content a detached signature (skip "VNX-") or an opaque one or an
  // envelope (no skip) protects, binary leaves encoded.
  static std::string content(Email2& e, const char* skip) {
    DataBuffer db;
    LogNull log;
    e.assembleContentOnly(db, skip, log);
    return cmstest::bytes(db);
  }

  static std::string lf(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
      if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
  }

  static int numCerts(const std::string& file) {
    std::string sh = "cd '" + dir->path + "' && ";
    if (run(sh + "openssl cms -cmsout -in " + file + " -outform DER -out certs.p7") != 0) return -1;
    std::string out = runCommand(sh + "openssl pkcs7 -inform DER -in certs.p7 -print_certs");
    int n = 0;
    for (size_t at = out.find("subject="); at != std::string::npos;
         at = out.find("subject=", at + 1))
      ++n;
    return n;
  }
};

cmstest::TempDir* EmailSmime::dir = nullptr;
bool EmailSmime::ready = false;

TEST_F(EmailSmime, SignedFormsVerifyWithOpensslAndPython) {
  struct Signer {
    const char* leaf;
    const char* from;
    bool rsa;
  };
  const Signer signers[] = {{"alice", "Alice <alice@x.test>", true},
                            {"p256", "P <p256@x.test>", false},
                            {"p384", "Q <p384@x.test>", false}};
  const char* hashes[] = {"sha1", "sha256", "sha384", "sha512"};
  auto certs = sources();
  _clsCades cades;
  int n = 0;
  std::string pyFiles, pyExpected;
  for (const Signer& s : signers)
    for (const char* hash : hashes)
      for (bool pss : {false, true})
        for (bool opaque : {true, false}) {
          if (pss && !s.rsa) continue;
          SCOPED_TRACE(std::string(s.leaf) + " " + hash + (pss ? " pss" : "") +
                       (opaque ? " opaque" : " multipart"));
          EmailCommonRef common;
          auto src = message(common, s.from);
          LogNull log;
          // What the sender does before it builds: the signing hash as micalg.
          src->root().setMicalg(hash, log);
          std::string signedContent = content(*src, opaque ? nullptr : "VNX-");
          std::unique_ptr<Email2> out(
              opaque ? src->createSignedData(true, false, pss, cades, "smime.p7m", certs.get(), log)
                     : src->createMultipartSigned(true, false, pss, cades, "smime.p7s", certs.get(),
                                                  log));
          ASSERT_TRUE(out);
          std::string file = "s" + std::to_string(n++) + ".eml";
          std::string mime = mimeOf(*out);
          dir->put(file, mime);
          std::string sh = "cd '" + dir->path + "' && ";
          EXPECT_EQ(0, run(sh + "openssl cms -verify -CAfile root.pem -in " + file + " -out c1"));
          EXPECT_EQ(lf(readFile(path("c1"))), lf(signedContent));
          // The PKCS#7 code behind "openssl smime" knows no RSASSA-PSS.
          if (!pss) {
            EXPECT_EQ(0,
                      run(sh + "openssl smime -verify -CAfile root.pem -in " + file + " -out c2"));
            EXPECT_EQ(lf(readFile(path("c2"))), lf(signedContent));
          }
          std::string print = runCommand(sh + "openssl cms -cmsout -print -in " + file);
          std::string digest = std::string(hash) == "sha1" ? "sha1" : hash;
          EXPECT_NE(print.find("algorithm: " + digest), std::string::npos) << print;
          EXPECT_EQ(pss, print.find("rsassaPss") != std::string::npos);
          EXPECT_EQ(2, numCerts(file));
          // One changed byte of the signed text breaks the signature.
          std::string bad = mime;
          size_t at = bad.find(opaque ? "MIAGCSqGSIb3DQEHAqCA" : "this is the signed text");
          if (opaque) at = bad.size() / 2;
          ASSERT_NE(at, std::string::npos);
          bad[at + 3] = bad[at + 3] == 'A' ? 'B' : 'A';
          dir->put("bad.eml", bad);
          EXPECT_NE(0, run(sh + "openssl cms -verify -CAfile root.pem -in bad.eml -out c3"));
          // What Python's email reads, checked for all files at once below.
          pyFiles += "'" + path(file) + "',";
          if (opaque) {
            pyExpected +=
                std::string("application/pkcs7-mime signed-data None ") + hash + "\nsmime.p7m\n";
          } else {
            pyExpected += std::string("multipart/signed None application/pkcs7-signature ") + hash +
                          "\n[None, 'smime.p7s']\n";
            EXPECT_NE(mime.find("X-MS-Has-Attach: yes"), std::string::npos);
          }
        }
  std::string py =
      runPython("import email\nfrom email import policy\nfor f in [" + pyFiles +
                "]:\n"
                "  m=email.message_from_bytes(open(f,'rb').read(),policy=policy.default)\n"
                "  print(m.get_content_type(),m.get_param('smime-type'),m.get_param('protocol'),"
                "m.get_param('micalg'))\n"
                "  print([p.get_filename() for p in m.iter_parts()] if m.is_multipart() else "
                "m.get_filename())\n");
  EXPECT_EQ(py, pyExpected);
}

TEST_F(EmailSmime, ChainFlagsGiveOneTwoOrThreeCertificates) {
  auto certs = sources();
  _clsCades cades;
  struct Case {
    bool chain, root;
    int expect;
  };
  for (Case c : {Case{false, false, 1}, Case{true, false, 2}, Case{true, true, 3}})
    for (bool opaque : {true, false}) {
      EmailCommonRef common;
      auto src = message(common, "alice@x.test", false);
      LogNull log;
      src->root().setMicalg("sha256", log);
      std::unique_ptr<Email2> out(
          opaque ? src->createSignedData(c.chain, c.root, false, cades, "", certs.get(), log)
                 : src->createMultipartSigned(c.chain, c.root, false, cades, "", certs.get(), log));
      ASSERT_TRUE(out);
      std::string mime = mimeOf(*out);
      dir->put("chain.eml", mime);
      EXPECT_EQ(c.expect, numCerts("chain.eml"));
      EXPECT_EQ(mime.find("X-MS-Has-Attach"), std::string::npos);
      std::string sh = "cd '" + dir->path + "' && ";
      std::string verify = sh + "openssl cms -verify -CAfile root.pem -in chain.eml -out c";
      if (c.chain) {
        EXPECT_EQ(0, run(verify));
      } else {
        // Without the chain the verifier needs the intermediate from elsewhere
        // (openssl 3.0 searches -certfile for signers only, so it joins the CAs).
        EXPECT_NE(0, run(verify));
        dir->put("bundle.pem", readFile(path("root.pem")) + readFile(path("inter.pem")));
        std::string withInter = sh + "openssl cms -verify -CAfile bundle.pem -in chain.eml -out c";
        EXPECT_EQ(0, run(withInter)) << runCommand(withInter + " 2>&1");
      }
    }
}

TEST_F(EmailSmime, SigningCertificateIsFoundOnceAndRemembered) {
  auto certs = sources();
  _clsCades cades;
  EmailCommonRef common;
  auto src = message(common, "alice@x.test", false);
  TextLog first, second, none;
  std::unique_ptr<Email2> a(
      src->createMultipartSigned(true, false, false, cades, "", certs.get(), first));
  ASSERT_TRUE(a);
  EXPECT_TRUE(first.has("Searching for certificate based on email address.."));
  ASSERT_TRUE(common->m_signingCert);
  std::unique_ptr<Email2> b(
      src->createMultipartSigned(true, false, false, cades, "", certs.get(), second));
  ASSERT_TRUE(b);
  EXPECT_TRUE(second.has("Using pre-specified certificate."));
  // The signature part carries none of a new message's default fields; the
  // content part's header holds only content fields.
  std::string mime = mimeOf(*b);
  size_t sig = mime.find("Content-Type: application/pkcs7-signature");
  ASSERT_NE(sig, std::string::npos);
  std::string sigHeader = mime.substr(sig, mime.find("\r\n\r\n", sig) - sig);
  for (const char* f : {"MIME-Version", "Date:", "Message-ID", "X-Mailer", "X-Priority"})
    EXPECT_EQ(sigHeader.find(f), std::string::npos) << f;
  // A sender without a certificate cannot sign.
  EmailCommonRef other;
  auto nobody = message(other, "nobody@x.test", false);
  EXPECT_FALSE(nobody->createSignedData(true, false, false, cades, "", certs.get(), none));
  EXPECT_TRUE(none.has("Failed to find certificate for digital signature"));
}

TEST_F(EmailSmime, EnvelopesDecryptForEveryRecipient) {
  auto certs = sources();
  struct Case {
    int bits;
    bool oaep;
    const char* oaepHash;
  };
  const Case cases[] = {{128, false, "sha256"},
                        {192, false, "sha256"},
                        {256, false, "sha256"},
                        {128, true, "sha1"},
                        {256, true, "sha256"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.oaep ? std::string(" oaep ") + c.oaepHash : ""));
    EmailCommonRef common;
    auto src = message(common, "alice@x.test");
    LogNull log;
    std::string plain = content(*src, nullptr);
    int oaepHash = std::string(c.oaepHash) == "sha1" ? 1 : 7;
    std::unique_ptr<Email2> out(
        src->createPkcs7Mime(2, c.bits, oaepHash, 1, !c.oaep, "smime.p7m", certs.get(), log));
    ASSERT_TRUE(out);
    std::string file = "e" + std::to_string(n++) + ".eml";
    dir->put(file, mimeOf(*out));
    std::string sh = "cd '" + dir->path + "' && ";
    for (const char* who : {"alice", "bob", "carol"}) {
      SCOPED_TRACE(who);
      EXPECT_EQ(0, run(sh + "openssl cms -decrypt -recip " + who + ".pem -inkey " + who +
                       ".key -in " + file + " -out d"));
      EXPECT_EQ(lf(readFile(path("d"))), lf(plain));
    }
    std::string print = runCommand(sh + "openssl cms -cmsout -print -in " + file);
    EXPECT_NE(print.find("aes-" + std::to_string(c.bits) + "-cbc"), std::string::npos);
    EXPECT_EQ(c.oaep, print.find("rsaesOaep") != std::string::npos);
    // This library's reader opens it with one recipient's key.
    auto carolOnly = std::make_shared<SystemCerts>();
    carolOnly->addCertificate(cert("carol", true), log);
    EmailCommonRef readCommon;
    DataBuffer db;
    out->assembleMimeBody(db, false, log);
    std::unique_ptr<Email2> back(
        Email2::createFromMimeDb(db, readCommon.get(), log, carolOnly.get()));
    ASSERT_TRUE(back);
    EXPECT_TRUE(readCommon->m_decrypted);
    EXPECT_EQ(1, readCommon->m_encryptedLayers);
    MimeMessage2* body = back->findBody("text/plain");
    ASSERT_TRUE(body);
    EXPECT_NE(cmstest::bytes(body->getBodyBuffer()).find("signed text"), std::string::npos);
  }
}

TEST_F(EmailSmime, RecipientsWithoutCertificateAndExplicitCertificates) {
  auto certs = sources();
  EmailCommonRef common;
  auto src = message(common, "alice@x.test", false);
  TextLog log;
  src->addRecipient(1, "Dave", "dave@x.test", log);
  EXPECT_FALSE(src->createPkcs7Mime(2, 128, 7, 1, true, "", certs.get(), log));
  EXPECT_TRUE(log.has("Failed to find one or more certificates for encryption"));
  EXPECT_TRUE(log.has("NoCertificateFound: dave@x.test"));
  // An explicit certificate: no recipient is looked up.
  common->m_encryptCerts.assign(1, cert("bob", false));
  TextLog explicitLog;
  std::unique_ptr<Email2> out(
      src->createPkcs7Mime(2, 128, 7, 1, true, "", certs.get(), explicitLog));
  ASSERT_TRUE(out);
  EXPECT_TRUE(explicitLog.has("Using explicit certificates for encryption."));
  EXPECT_FALSE(explicitLog.has("toAddr"));
  dir->put("x.eml", mimeOf(*out));
  std::string sh = "cd '" + dir->path + "' && ";
  EXPECT_EQ(0, run(sh + "openssl cms -decrypt -recip bob.pem -inkey bob.key -in x.eml -out d"));
  // An EC recipient (key agreement) is refused with its reason.
  common->m_encryptCerts.assign(1, cert("p256", false));
  TextLog ecLog;
  EXPECT_FALSE(src->createPkcs7Mime(2, 128, 7, 1, true, "", certs.get(), ecLog));
  EXPECT_TRUE(ecLog.has("RSA key transport"));
}

TEST_F(EmailSmime, SignedThenEncryptedReadsBackEverywhere) {
  auto certs = sources();
  _clsCades cades;
  EmailCommonRef common;
  auto src = message(common, "alice@x.test");
  LogNull log;
  src->root().setMicalg("sha256", log);
  std::unique_ptr<Email2> s(
      src->createMultipartSigned(true, false, false, cades, "", certs.get(), log));
  ASSERT_TRUE(s);
  std::unique_ptr<Email2> both(s->createPkcs7Mime(2, 256, 7, 1, true, "", certs.get(), log));
  ASSERT_TRUE(both);
  std::string mime = mimeOf(*both);
  dir->put("se.eml", mime);
  std::string sh = "cd '" + dir->path + "' && ";
  ASSERT_EQ(
      0, run(sh + "openssl cms -decrypt -recip bob.pem -inkey bob.key -in se.eml -out inner.eml"));
  EXPECT_EQ(0, run(sh + "openssl cms -verify -CAfile root.pem -in inner.eml -out c"));
  EXPECT_NE(readFile(path("c")).find("signed text"), std::string::npos);

  // The e-mail reader unwraps both layers with bob's key.
  auto bobOnly = std::make_shared<SystemCerts>();
  bobOnly->addCertificate(cert("bob", true), log);
  EmailCommonRef readCommon;
  DataBuffer db;
  db.append(mime.data(), static_cast<uint32_t>(mime.size()));
  std::unique_ptr<Email2> back(Email2::createFromMimeDb(db, readCommon.get(), log, bobOnly.get()));
  ASSERT_TRUE(back);
  EXPECT_TRUE(readCommon->m_decrypted);
  EXPECT_TRUE(readCommon->m_signaturesValid);
  EXPECT_EQ(1, readCommon->m_signedLayers);
  EXPECT_EQ(1, readCommon->m_encryptedLayers);
  std::vector<MimeMessage2*> attachments;
  back->collectAttachments(attachments);
  EXPECT_EQ(1u, attachments.size());

  // So does Email.SetFromMimeBytes with bob's certificate and key.
  ClsEmail* email = ClsEmail::createNewCls();
  ASSERT_TRUE(email);
  _clsOwner ownEmail(email);
  ClsCert* bobForEmail = ClsCert::createFromCert(cert("bob", true), log);
  ASSERT_TRUE(bobForEmail);
  _clsOwner ownBobForEmail(bobForEmail);
  ASSERT_TRUE(email->SetDecryptCert(bobForEmail));
  ASSERT_TRUE(email->SetFromMimeBytes(db));
  EXPECT_TRUE(email->get_Decrypted() && email->get_SignaturesValid());
  EXPECT_TRUE(email->get_ReceivedSigned() && email->get_ReceivedEncrypted());
  EXPECT_EQ(1, email->get_NumAttachments());
  XString signedBy;
  email->get_SignedBy(signedBy);
  EXPECT_NE(std::string(signedBy.getUtf8()).find("alice"), std::string::npos);

  // So does the Mime type: Decrypt, then Verify.
  ClsMime* m = ClsMime::createNewCls();
  ASSERT_TRUE(m);
  _clsOwner own(m);
  XString text;
  text.appendUtf8N(mime.data(), static_cast<uint32_t>(mime.size()));
  ASSERT_TRUE(m->LoadMime(text));
  ClsCert* bob = ClsCert::createFromCert(cert("bob", true), log);
  ASSERT_TRUE(bob);
  _clsOwner ownBob(bob);
  EXPECT_TRUE(m->AddDecryptCert(bob));
  EXPECT_TRUE(m->Decrypt());
  EXPECT_TRUE(m->Verify());
}

}  // namespace
}  // namespace varnok
