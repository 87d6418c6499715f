// Reads arbitrary bytes as a MIME message and unwraps its S/MIME layers
// (multipart/signed, opaque signed data, enveloped data, nested) with one
// fixed certificate and key in the sources, then writes the result; also the
// single-layer walks that Verify and Decrypt use.
#include <cstddef>
#include <cstdint>

#include "certs/certificate.h"
#include "certs/system_certs.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "mime/mime_message.h"
#include "mime/mime_unwrap_info.h"
#include "mime_unwrap_keys.h"
#include "pkcs/cms_cades.h"

namespace {

varnok::SystemCerts& sources() {
  static varnok::SystemCerts* certs = [] {
    auto* s = new varnok::SystemCerts();
    varnok::LogNull log;
    varnok::CertPtr c =
        varnok::createFromBinary(fuzz_smime::kCertDer, sizeof(fuzz_smime::kCertDer), nullptr, log);
    if (c) {
      varnok::DataBuffer key;
      key.append(fuzz_smime::kKeyDer, sizeof(fuzz_smime::kKeyDer));
      c->setPrivateKeyDer(key);
      s->addCertificate(c, log);
    }
    return s;
  }();
  return *certs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  if (size > (1u << 20)) return 0;
  LogNull log;
  _clsCades cades;
  DataBuffer in;
  in.append(data, static_cast<uint32_t>(size));
  {
    MimeMessage2 m;
    m.loadMimeDb(in, log);
    UnwrapInfo info;
    info.m_stopAtMixed = (size & 1) != 0;
    m.unwrapSecurityLayers(info, cades, sources(), log);
    DataBuffer out;
    m.getMimeTextDb(out, false, log);
  }
  {
    MimeMessage2 m;
    m.loadMimeDb(in, log);
    UnwrapInfo info;
    info.m_skipEncrypted = true;
    m.unwrapSignedNoRecursion(info, cades, sources(), log);
    info.m_skipEncrypted = false;
    info.m_skipSigned = true;
    bool wasSigned = false;
    m.unwrapMime(info, cades, sources(), wasSigned, log);
  }
  return 0;
}
