// Loads arbitrary bytes as a certificate in any input form (DER, PEM,
// PKCS#7, base64, UTF-16 base64) and asks every question of it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "certs/cert_signature.h"
#include "certs/certificate.h"
#include "certs/name_constraints.h"
#include "certs/system_certs.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "text/sys_time.h"

// Treats one input as a certificate and runs the certificate code over whatever parses, from field
// getters to chain building. Input that yields no certificate ends the run at once. Results are
// left unread, so only a crash or sanitizer report can make an input fail. One string buffer and
// one data buffer serve the getters in turn.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  LogNull log;
  SystemCerts sources;
  // Certificates handed to this sink during parsing join the sources that the chain is built from
  // below.
  CertDerSink sink = [&sources, &log](const uint8_t* p, uint32_t n) { sources.addCertDer(p, n, log); };
  CertPtr c = createFromBinary(data, static_cast<uint32_t>(size), &sink, log);
  if (!c) return 0;
  const VarnokX509& x = c->x509();
  StringBuffer sb;
  DataBuffer db;
  // Each value of t from 0 to 3 is tried with both settings of the first and fourth arguments.
  for (int t = 0; t < 4; ++t) {
    x.dnText(true, true, t, false, sb);
    x.dnText(false, true, t, true, sb);
  }
  x.getSerialNumber(sb);
  x.getSha1Thumbprint(sb);
  x.getCertVersion();
  x.getNamePart(true, "2.5.4.3", sb);
  x.getSubjectKeyIdentifier(sb);
  x.getAuthorityKeyIdentifier(sb);
  x.getRfc822Name(sb, log);
  x.getEmailAddress(sb, log);
  x.getOcspUrl(sb, log);
  x.getExtensionXml("2.5.29.17", sb, log);
  bool ca = false, present = false;
  int pathLen = 0;
  uint32_t ku = 0;
  x.getBasicConstraints(ca, pathLen);
  x.getKeyUsage(ku);
  x.hasExtendedKeyUsage("1.3.6.1.5.5.7.3.1", present);
  x.getPublicKey(db);
  x.getSpkiFingerprint("sha256", "base64", sb, log);
  x.matchesPinSet("sha256, base64, abc, def", log);
  VarnokSysTime t;
  x.getValidity(true, t, log);
  x.getValidity(false, t, log);
  x.isOutsideValidity(log);
  x.getAsn1Xml(sb, log);
  verifyCertSignature(x, nullptr, log);
  // The certificate's own name constraints over its own names.
  namesWithinConstraints(x, x, log);
  criticalExtensionsProcessed(x, log);
  sources.addCertificate(c, log);
  std::vector<CertPtr> chain;
  // Not read afterwards: the chain rules run on whatever chain was built, even a partial one.
  bool reached = false;
  sources.buildCertChain(c, true, false, chain, reached, log);
  checkChainRules(chain, 1700000000, log);
  return 0;
}
