// Shared by the key-loader fuzz targets: what loads is written out again in
// every form, so the writers see every key the readers accept.
#pragma once

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "pubkey/public_key.h"
#include "pubkey/ssh_wire.h"

namespace fuzz {

inline void writeEveryForm(varnok::_vnPublicKey& key) {
  varnok::LogNull log;
  varnok::DataBuffer der;
  varnok::StringBuffer sb, other;
  for (bool pkcs1 : {true, false}) {
    key.toPubKeyDer(pkcs1, der, log);
    key.toPrivKeyDer(pkcs1, der, log);
    key.toPublicKeyPem(pkcs1, sb, log);
    key.toPrivateKeyPem(pkcs1, sb, log);
    key.toPubKeyJwk(pkcs1, sb, log);
  }
  key.toPubKeyXml(sb, log);
  key.toPrivKeyXml(sb, log);
  key.toPrivKeyJwk(sb, log);
  key.getRawHex(sb, other, log);
  key.getFingerprint(sb, log);
  key.getKeyIdText(sb, log);
  varnok::keyToPublicKeyBlob(key, der, log);
  key.getBitLength();
  varnok::_vnPublicKey copy;
  copy.copyFromPubKey(key, log);
}

}  // namespace fuzz
