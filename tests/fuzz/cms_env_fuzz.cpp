// Loads arbitrary bytes as CMS EnvelopedData and opens every RecipientInfo
// with one fixed RSA key, so the key-transport unwrapping (PKCS#1 v1.5 and
// OAEP parameters) and the content decryption run on hostile input.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "pkcs/cms_env.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"

namespace {

const varnok::DataBuffer& fixedKey() {
  static varnok::DataBuffer der;
  if (der.getSize() == 0) {
    varnok::LogNull log;
    varnok::rsa_key key;
    if (varnok::Rsa2::makeKey(128, 65537, key, log)) key.toRsaPkcs1PrivateKeyDer(der, log);
  }
  return der;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  if (size > (1u << 20)) return 0;
  LogNull log;
  CmsEnvelopedData env;
  CmsEnvelopedData::isOtherContentType(data, static_cast<uint32_t>(size));
  if (!env.load(data, static_cast<uint32_t>(size), log)) return 0;
  env.logRecipientInfos(log);
  for (const auto& ri : env.recipients()) {
    DataBuffer out;
    env.decryptFor(*ri, fixedKey(), out, log);
    env.findMatchingRecipientInfo(ri->serialHex, ri->issuerCN, log);
  }
  DataBuffer out;
  env.unEnvelopeWithKey("00", "", fixedKey(), out, log);
  return 0;
}
