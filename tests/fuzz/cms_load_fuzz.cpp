// Loads arbitrary bytes as a CMS message and, for a SignedData, verifies it
// opaque and detached (over a fixed content), so every signer, attribute and
// embedded time-stamp token is walked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "certs/system_certs.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "fileio/memory_data_source.h"
#include "pkcs/cms_cades.h"
#include "pkcs/pkcs7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  if (size > (1u << 20)) return 0;
  LogNull log;
  SystemCerts sources;
  Pkcs7 p7;
  if (!p7.loadPkcs7Der(data, static_cast<uint32_t>(size), 2, &sources, log)) return 0;
  _clsCades cades;
  cades.m_cmsOptions = "{\"ValidateTimestampTokens\":true}";
  DataBuffer content;
  p7.verifyOpaque(cades, sources, content, log);
  static const char kText[] = "fuzz content";
  _vnMemoryDataSource src;
  src.borrowData(kText, sizeof kText - 1);
  p7.verifyDetachedSignature(src, cades, sources, log);
  for (int i = 0; i < p7.numSignerCerts(); ++i) {
    std::string t;
    p7.getSigningTime(i, t);
    p7.getSignerCert(i);
  }
  DataBuffer sig;
  p7.getSignatureValue(0, sig);
  return 0;
}
