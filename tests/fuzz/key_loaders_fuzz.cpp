// The RSA and DSA key loaders (DER, XML, JWK), DSA parameters, strong-name
// key blobs, PEM key attributes and the key container's DER readers (every
// key shape, encrypted PKCS#8) over arbitrary bytes; what loads is written
// out again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "data/cls_json_object.h"
#include "key_fuzz_util.h"
#include "pubkey/dsa.h"
#include "pubkey/dsa_key.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogNull log;
  uint32_t n = static_cast<uint32_t>(size);
  std::string text(reinterpret_cast<const char*>(data), size);
  DataBuffer der;
  StringBuffer sb;
  rsa_key rsa;
  if (rsa.loadRsaDer(data, n, log) || rsa.loadAnyXmlText(text.c_str(), log)) {
    rsa.toRsaPkcs8PublicKeyDer(der, log);
    rsa.toRsaPrivateKeyXml(sb, log);
    rsa.toRsaPublicKeyJwk(sb, true, log);
    rsa.toRsaPrivateKeyPem(false, sb, log);
  }
  if (ClsJsonObject* json = ClsJsonObject::createNewCls()) {
    if (json->loadJson(text.c_str(), n) && rsa.loadAnyJwk(*json, log))
      rsa.toRsaPrivateKeyJwk(sb, log);
    json->decRefCount();
  }
  dsa_key dsa;
  if (dsa.loadDsaDer(data, n, log) || dsa.loadAnyXmlText(text.c_str(), log)) {
    dsa.toDsaKeyXml(false, sb, log);
    dsa.toDsaPkcs8PrivateKeyDer(der, log);
  }
  DataBuffer params;
  params.append(data, n);
  dsa_key fromParams;
  DsaDerToKeyParams(params, fromParams, log);
  Rsa2::snkBytesToXml(data, n, sb, log);
  rsa.setKeyAttributes(text.c_str(), log);
  rsa.keyAttributesToText(sb, log);
  XString pw("pw");
  _vnPublicKey any, withPw;
  if (any.loadAnyDer(params, log)) fuzz::writeEveryForm(any);
  if (withPw.loadAnyDerPw(params, pw, log)) fuzz::writeEveryForm(withPw);
  return 0;
}
