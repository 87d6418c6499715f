// The S/MIME forms the e-mail sender builds from a 10 MB e-mail (a text body
// and a 10 MB attachment): detached signature (multipart/signed), envelope,
// and signed-then-enveloped, each built and written to a file, beside the
// whole `openssl cms` process doing the same from the e-mail's file.
// Alternating in one run; prints the median times and their ratio
// openssl / ours (above 1: ours is faster).
//   email_smime_bench [--quick] [MB]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "certs/certificate.h"
#include "certs/system_certs.h"
#include "certs/varnok_x509.h"
#include "core/log_base.h"
#include "email/email2.h"
#include "fileio/buffer_files.h"
#include "fileio/file_sys.h"
#include "pair_timing.h"
#include "pkcs/cms_cades.h"

using namespace varnok;

namespace {

// Builds one e-mail in memory, saves its MIME text for openssl, and times three ways of protecting
// it with the engine against the matching openssl command. All files live in a temporary directory
// whose path is kept here; main must set it before sh, path or loadCert is used. Keys and
// certificate are generated first, then the e-mail, then the timed forms, and finally openssl
// opens the engine's last output. Failures in the timed part set one flag that decides the exit
// code.
std::string g_dir;

// Runs the command inside g_dir, so commands can use bare file names, and discards its output.
// True only if the shell exited normally with status 0; death by a signal counts as failure.
bool sh(const std::string& cmd) {
  int rc = std::system(("cd '" + g_dir + "' && " + cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

std::string path(const char* name) {
  return g_dir + "/" + name;
}

// Returns null if the certificate file can't be read. An unreadable key file is not reported: the
// certificate comes back without its private key.
CertPtr loadCert(bool withKey) {
  DataBuffer der, key;
  LogNull log;
  if (!loadFileUtf8(der, path("c.der").c_str(), &log)) return nullptr;
  auto c = std::make_shared<Certificate>(VarnokX509::loadDer(der, log));
  if (withKey && loadFileUtf8(key, path("k.der").c_str(), &log)) c->setPrivateKeyDer(key);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  benchutil::takeQuickFlag(argc, argv);
  int mb = benchutil::g_quick ? 2 : 10;
  // The last argument wins and overrides the quick size too.
  for (int i = 1; i < argc; ++i) mb = atoi(argv[i]);
  // mkdtemp replaces the X characters in place, so this must be a writable array, not a pointer to
  // a literal.
  char tmpl[] = "/tmp/email_smime_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  // The certificate names the address used below as both sender and recipient, so one key pair can
  // serve signing and encryption. The PEM files feed the openssl commands; the DER copies are for
  // loadCert.
  if (!sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj "
          "'/CN=Bench Mail' -addext subjectAltName=email:ann@x.test -days 30") ||
      !sh("openssl x509 -in c.pem -outform DER -out c.der") ||
      !sh("openssl pkcs8 -topk8 -nocrypt -in k.pem -outform DER -out k.der")) {
    printf("ERROR: openssl could not make the certificate\n");
    return 1;
  }
  LogNull log;
  auto sources = std::make_shared<SystemCerts>();
  sources->addCertificate(loadCert(true), log);
  EmailCommonRef common;
  std::unique_ptr<Email2> e(Email2::createNewEmail(common.get(), log));
  e->root().setHeaderField("From", "Ann <ann@x.test>", log);
  e->root().setHeaderField("Subject", "ten megabytes", log);
  e->addRecipient(1, "Ann", "ann@x.test", log);
  const std::string body = "The report is attached.\r\n";
  e->setBody("text/plain", body.data(), static_cast<uint32_t>(body.size()), log);
  DataBuffer data;
  uint32_t x = 7;
  for (int i = 0; i < mb << 20; ++i) {
    // Unsigned overflow gives the modulo 2^32 this generator relies on. The top byte is taken
    // because the low bits repeat with short periods; the first byte is 204.
    x = x * 1103515245u + 12345u;
    data.appendChar(static_cast<char>(x >> 24));
  }
  e->addAttachment(Email2::newAttachmentPart("report.bin", data, nullptr, nullptr, log), log);
  e->root().setMicalg("sha256", log);
  DataBuffer source;
  e->assembleMimeBody(source, false, log);
  // openssl starts from this file, which holds the MIME text of the same e-mail that the engine
  // closures use in memory.
  FileSys::writeEntireFileUtf8(path("in.eml").c_str(), source, &log);
  _clsCades cades;
  const std::string out = path("ours.eml");

  struct Form {
    const char* name;
    const char* openssl;
    // Returns a new e-mail that the caller owns, or null on failure.
    std::function<Email2*()> build;
  };
  std::unique_ptr<Email2> signedOnce;
  // The signed and enveloped form must stay last. Each form overwrites ours.eml, and the check
  // after the loop expects to decrypt it and find a signed message inside.
  const Form forms[] = {
      {"multipart/signed",
       "openssl cms -sign -in in.eml -signer c.pem -inkey k.pem -md sha256 "
       "-out theirs.eml",
       [&] { return e->createMultipartSigned(true, false, false, cades, "", sources.get(), log); }},
      {"enveloped aes-128", "openssl cms -encrypt -in in.eml -aes128 -out theirs.eml c.pem",
       [&] { return e->createPkcs7Mime(2, 128, 7, 1, true, "", sources.get(), log); }},
      {"signed and enveloped",
       "openssl cms -sign -in in.eml -signer c.pem -inkey k.pem -md sha256 | "
       "openssl cms -encrypt -aes128 -out theirs.eml c.pem",
       [&]() -> Email2* {
         // The signed e-mail is only an intermediate, freed once the envelope is built. Signing is
         // repeated in each run, so its time counts, as it does in the openssl pipeline.
         std::unique_ptr<Email2> s(
             e->createMultipartSigned(true, false, false, cades, "", sources.get(), log));
         return s ? s->createPkcs7Mime(2, 128, 7, 1, true, "", sources.get(), log) : nullptr;
       }},
  };
  // Set by either side and never cleared, so one bad run fails the benchmark while the remaining
  // forms are still timed.
  bool failed = false;
  for (const Form& f : forms) {
    auto ours = [&] {
      std::unique_ptr<Email2> r(f.build());
      DataBuffer mime;
      if (!r) {
        failed = true;
        return;
      }
      // Assembling and writing the file belong to the measured work, since the openssl command
      // also writes its result to disk.
      r->assembleMimeBody(mime, false, log);
      if (!FileSys::writeEntireFileUtf8(out.c_str(), mime, &log)) failed = true;
    };
    auto theirs = [&] {
      if (!sh(f.openssl)) failed = true;
    };
    benchutil::PairTimes t = benchutil::timePairs(5, ours, theirs);
    printf("  %-22s %d MB  ours %.3f s  openssl cms %.3f s  openssl/ours %.2f\n", f.name, mb,
           t.ours, t.theirs, t.ratio);
  }
  // The results verify and decrypt with openssl.
  if (!sh("openssl cms -decrypt -recip c.pem -inkey k.pem -in ours.eml -out inner.eml") ||
      !sh("openssl cms -verify -noverify -in inner.eml -out content.eml"))
    failed = true;
  // In the check above, -noverify skips validation of the self-signed signer certificate; the
  // signature itself is still verified.
  if (failed) printf("ERROR: a form failed or did not verify\n");
  std::system(("rm -rf '" + g_dir + "'").c_str());
  return failed ? 1 : 0;
}
