/*
 * Signs a finished digest along one of two routes. signHashWithCertKey takes the private key from
 * the certificate, or else from its key container, and signs in memory; when the container is on a
 * token, signOnToken hands the work to the token instead. The token expects input prepared by key
 * type and returns raw ECDSA values, so signOnToken adds the DigestInfo header before the call and
 * the DER encoding after it.
 */
#include "certs/provider_sign.h"

#include <cstring>
#include <vector>

#include "certs/cert_store.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/prng.h"
#include "platform/pkcs11_token.h"
#include "pubkey/ecc_key.h"
#include "pubkey/public_key.h"
#include "pubkey/rsa2.h"

namespace varnok {

namespace {

namespace plat = varnok::platform;

// The DER DigestInfo header of a PKCS#1 v1.5 signature, by hash.
bool digestInfoPrefix(int hashId, std::vector<uint8_t>& out) {
  static const uint8_t sha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  static const uint8_t sha2[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  if (hashId == kHashSha1) {
    out.assign(sha1, sha1 + sizeof sha1);
    return true;
  }
  // The SHA-2 headers have the same length and differ in three bytes, so one table is copied and
  // patched. For an unsupported hash out is left filled, and only the false result tells.
  out.assign(sha2, sha2 + sizeof sha2);
  if (hashId == kHashSha256) return true;
  if (hashId == kHashSha384) {
    out[1] = 0x41, out[14] = 0x02, out[18] = 0x30;
    return true;
  }
  if (hashId == kHashSha512) {
    out[1] = 0x51, out[14] = 0x03, out[18] = 0x40;
    return true;
  }
  return false;
}

void appendDerUnsigned(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
  while (n > 1 && *p == 0) ++p, --n;
  // Leading zeros are gone by now, and a zero is put back only where the top bit would make the
  // number negative: 00 00 8F becomes 02 02 00 8F. The single length byte requires n plus padding
  // to stay below 128; signOnToken passes at most 66 bytes.
  bool pad = n == 0 || (*p & 0x80);
  out.push_back(0x02);
  out.push_back(static_cast<uint8_t>(n + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), p, p + n);
}

bool signOnToken(const Certificate& cert, const KeyProvInfo& info, int hashId,
                 const DataBuffer& digest, bool pss, const char* pin, DataBuffer& sig,
                 LogBase& log) {
  LogContextExitor ctx(log, "signOnSmartCard");
  std::string alg = cert.x509().keyAlgOid();
  bool rsa = alg == "1.2.840.113549.1.1.1";
  if (!rsa && alg != "1.2.840.10045.2.1") {
    log.logError("The smart-card key must be an RSA or ECC key.");
    return false;
  }
  std::vector<uint8_t> input;
  plat::TokenSigKind kind = rsa ? (pss ? plat::TokenSigKind::RsaPss : plat::TokenSigKind::RsaPkcs1)
                                : plat::TokenSigKind::Ecdsa;
  // Only PKCS#1 v1.5 input carries the header; for PSS and ECDSA the token gets the bare digest.
  if (kind == plat::TokenSigKind::RsaPkcs1 && !digestInfoPrefix(hashId, input)) {
    log.logError("Unsupported hash algorithm for the smart-card signature.");
    return false;
  }
  input.insert(input.end(), digest.getData(), digest.getData() + digest.getSize());
  std::vector<uint8_t> out;
  std::string why;
  const char* p = pin ? pin : "";
  if (!plat::tokenSign(info.tokenKeyId, p, std::strlen(p), kind,
                       static_cast<int>(digest.getSize()) * 8, input.data(), input.size(), out,
                       why)) {
    log.logError(why.c_str());
    return false;
  }
  if (kind == plat::TokenSigKind::Ecdsa) {
    // The token returns r and s as two halves of equal size, so an odd length cannot be split. The
    // limit of 132 allows 66 bytes each, the size P-521 needs.
    if (out.empty() || out.size() % 2 || out.size() > 132) {
      log.logError("The smart card gave a malformed ECDSA signature.");
      return false;
    }
    std::vector<uint8_t> body;
    appendDerUnsigned(body, out.data(), out.size() / 2);
    appendDerUnsigned(body, out.data() + out.size() / 2, out.size() / 2);
    out = {0x30};
    // A body of 128 bytes or more needs the long length form. Two 32-byte halves give at most 70
    // bytes and fit the short form; two 66-byte halves can reach 138, written as 81 8A.
    if (body.size() >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  sig.append(out.data(), static_cast<uint32_t>(out.size()));
  return true;
}

}  // namespace

bool signHashWithCertKey(const Certificate& cert, int hashId, const DataBuffer& digest, bool pss,
                         const char* pin, DataBuffer& sig, LogBase& log) {
  LogContextExitor ctx(log, "signHashWithCertKey");
  sig.clear();
  DataBuffer der;
  // Set before the key is written into the buffer.
  der.setSecure(true);
  if (!cert.getPrivateKeyDer(der)) {
    auto info = cert.keyProvInfo();
    bool exportable = false;
    if (!info) {
      log.logError("The certificate has no private key.");
      return false;
    }
    log.logData("keyContainerName", info->container.c_str());
    // This must come before readProviderKey, as a token key signs in place and is not read out.
    if (info->onToken) return signOnToken(cert, *info, hashId, digest, pss, pin, sig, log);
    // exportable is filled in but not consulted, because the export policy does not restrict
    // signing.
    if (!readProviderKey(*info, der, exportable, log)) return false;
  }
  _vnPublicKey key;
  if (!key.loadAnyDer(der, log) || !key.isPrivateKey()) {
    log.logError("Failed to load the private key.");
    return false;
  }
  bool ok = false;
  if (key.isRsa()) {
    ok = pss ? Rsa2::signPss(digest.getData(), digest.getSize(), *key.rsa(), hashId,
                             static_cast<int>(digest.getSize()), sig, log)
             : Rsa2::padAndSignHash(digest.getData(), digest.getSize(), 1, hashId, 0, *key.rsa(), 1,
                                    true, sig, log);
  } else if (key.isEcc()) {
    _vnPrngR250 prng;
    ok = key.ecc()->eccSignHash(digest.getData(), digest.getSize(), prng, true, sig, log);
  } else {
    log.logError("The private key must be an RSA or ECC key.");
  }
  if (!ok) log.logError("Failed to sign the hash.");
  return ok;
}

}  // namespace varnok
