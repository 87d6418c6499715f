#include "pubkey/pkcs8_crypt.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/pbes.h"
#include "crypto/random.h"
#include "crypto/sym_settings.h"
#include "pubkey/asn1.h"

namespace varnok {

namespace {

constexpr const char* kPbes2Oid = "1.2.840.113549.1.5.13";
constexpr const char* kPbkdf2Oid = "1.2.840.113549.1.5.12";
constexpr const char* kHmacSha256Oid = "1.2.840.113549.2.9";

struct CipherOid {
  const char* oid;
  int cipherId;
  int keyBits;
};

constexpr CipherOid kCipherOids[] = {
    {"2.16.840.1.101.3.4.1.2", kCipherAes, 128},
    {"2.16.840.1.101.3.4.1.22", kCipherAes, 192},
    {"2.16.840.1.101.3.4.1.42", kCipherAes, 256},
    {"1.2.840.113549.3.7", kCipherDes, 192},
    {"1.3.14.3.2.7", kCipherDes, 64},
};

struct PrfOid {
  const char* oid;
  const char* hash;
};

constexpr PrfOid kPrfOids[] = {
    {"1.2.840.113549.2.7", "sha1"},    {"1.2.840.113549.2.8", "sha224"},
    {"1.2.840.113549.2.9", "sha256"},  {"1.2.840.113549.2.10", "sha384"},
    {"1.2.840.113549.2.11", "sha512"},
};

struct Pbes1Oid {
  const char* oid;
  const char* hash;
  int cipherId;
};

constexpr Pbes1Oid kPbes1Oids[] = {
    {"1.2.840.113549.1.5.3", "md5", kCipherDes},
    {"1.2.840.113549.1.5.10", "sha1", kCipherDes},
    {"1.2.840.113549.1.5.6", "md5", kCipherRc2},
    {"1.2.840.113549.1.5.11", "sha1", kCipherRc2},
};

bool oidOf(const Asn1* node, StringBuffer& out) {
  out.clear();
  return node && node->isOid() && node->getOidText(out);
}

bool fail(int point, int& failPoint) {
  failPoint = point;
  return false;
}

Asn1* oidNode(const char* oid) {
  return Asn1::newOid(oid);
}

// The PBES2 parameters: the KDF (PBKDF2 with salt, count and PRF) and the
// encryption scheme (cipher OID and IV).
Asn1* pbes2AlgorithmId(const DataBuffer& salt, const char* cipherOid, const DataBuffer& iv) {
  Asn1* alg = Asn1::newSequence();
  if (!alg) return nullptr;
  Asn1Ref guard(alg);
  Asn1* params = Asn1::newSequence();
  Asn1* kdf = Asn1::newSequence();
  Asn1* kdfParams = Asn1::newSequence();
  Asn1* prf = Asn1::newSequence();
  Asn1* enc = Asn1::newSequence();
  bool ok = alg->appendPart(oidNode(kPbes2Oid)) && alg->appendPart(params) &&
            params->appendPart(kdf) && kdf->appendPart(oidNode(kPbkdf2Oid)) &&
            kdf->appendPart(kdfParams) &&
            kdfParams->appendPart(Asn1::newOctetString(salt.getData(), salt.getSize())) &&
            kdfParams->appendPart(Asn1::newIntegerFromInt(2048)) && kdfParams->appendPart(prf) &&
            prf->appendPart(oidNode(kHmacSha256Oid)) && prf->appendPart(Asn1::newNull()) &&
            params->appendPart(enc) && enc->appendPart(oidNode(cipherOid)) &&
            enc->appendPart(Asn1::newOctetString(iv.getData(), iv.getSize()));
  return ok ? guard.release() : nullptr;
}

const char* cipherOidFor(int cipherId, int keyBits) {
  if (cipherId == kCipherAes) {
    if (keyBits == 128) return kCipherOids[0].oid;
    if (keyBits == 192) return kCipherOids[1].oid;
    if (keyBits == 256) return kCipherOids[2].oid;
    return nullptr;
  }
  if (cipherId == kCipherDes || cipherId == kCipherTripleDes)
    return keyBits <= 64 ? kCipherOids[4].oid : kCipherOids[3].oid;
  return nullptr;
}

bool decryptPbes2(Asn1* params, const char* password, const DataBuffer& data, DataBuffer& out,
                  int& failPoint, LogBase& log) {
  Asn1* kdf = params ? params->getChild(0) : nullptr;
  Asn1* enc = params ? params->getChild(1) : nullptr;
  StringBuffer oid;
  if (!kdf || !enc || !oidOf(kdf->getChild(0), oid) || !oid.equals(kPbkdf2Oid)) {
    log.logError("Unsupported PBES2 key derivation.");
    return fail(10, failPoint);
  }
  Asn1* kp = kdf->getChild(1);
  Asn1* saltNode = kp ? kp->getChild(0) : nullptr;
  Asn1* countNode = kp ? kp->getChild(1) : nullptr;
  int32_t count = 0;
  if (!saltNode || !saltNode->isOctetString() || !countNode || !countNode->getInt(count) ||
      count < 1 || count > 10000000)
    return fail(11, failPoint);
  const char* hash = "sha1";
  for (int i = 2; i < kp->numChildren(); ++i) {
    Asn1* c = kp->getChild(i);
    if (!c->isSequence()) continue;
    StringBuffer prf;
    if (!oidOf(c->getChild(0), prf)) return fail(12, failPoint);
    hash = nullptr;
    for (const PrfOid& p : kPrfOids)
      if (prf.equals(p.oid)) hash = p.hash;
    if (!hash) {
      log.logError("Unsupported PBKDF2 PRF.");
      log.logDataSb("prfOid", prf);
      return fail(13, failPoint);
    }
  }
  if (!oidOf(enc->getChild(0), oid)) return fail(14, failPoint);
  const CipherOid* cipher = nullptr;
  for (const CipherOid& c : kCipherOids)
    if (oid.equals(c.oid)) cipher = &c;
  Asn1* ivNode = enc->getChild(1);
  if (!cipher || !ivNode || !ivNode->isOctetString()) {
    log.logError("Unsupported PBES2 encryption scheme.");
    log.logDataSb("encOid", oid);
    return fail(15, failPoint);
  }
  DataBuffer salt, iv;
  saltNode->getContentBytes(salt);
  ivNode->getContentBytes(iv);
  if (!pbes2Decrypt(password, hash, cipher->cipherId, cipher->keyBits, 128, salt, count, iv, data,
                    out, log, true))
    return fail(16, failPoint);
  return true;
}

// The key-derivation function of PKCS#12 (RFC 7292 appendix B) with SHA-1:
// n bytes for the purpose id (1 key, 2 IV) from the password as a BMPString.
bool pkcs12Kdf(const DataBuffer& bmpPassword, const DataBuffer& salt, int id, int iterations,
               uint32_t n, DataBuffer& out) {
  constexpr uint32_t u = 20, v = 64;
  auto repeatTo = [](const DataBuffer& src, DataBuffer& dst) {
    if (src.getSize() == 0) return;
    uint32_t len = v * ((src.getSize() + v - 1) / v);
    for (uint32_t i = 0; i < len; ++i) dst.appendChar(src.getData()[i % src.getSize()]);
  };
  DataBuffer I;
  I.setSecure(true);
  repeatTo(salt, I);
  repeatTo(bmpPassword, I);
  out.clear();
  out.setSecure(true);
  while (out.getSize() < n) {
    DataBuffer a;
    a.setSecure(true);
    a.appendCharN(static_cast<unsigned char>(id), v);
    a.appendDb(I);
    for (int r = 0; r < iterations; ++r) {
      DataBuffer h;
      if (!hashBytesToDb(a.getData(), a.getSize(), kHashSha1, h)) return false;
      a.secureClear();
      a.appendDb(h);
    }
    out.append(a.getData(), n - out.getSize() < u ? n - out.getSize() : u);
    // Each v-byte block of I becomes I_j + B + 1, B being A repeated to v bytes.
    for (uint32_t j = 0; j < I.getSize(); j += v) {
      unsigned carry = 1;
      for (int k = static_cast<int>(v) - 1; k >= 0; --k) {
        carry += I.getData()[j + k] + a.getData()[k % u];
        I.getData()[j + k] = static_cast<unsigned char>(carry);
        carry >>= 8;
      }
    }
  }
  return true;
}

// pbeWithSHAAnd3-KeyTripleDES-CBC: key and IV from the PKCS#12 KDF.
bool decryptPkcs12TripleDes(Asn1* params, XString& password, const DataBuffer& data,
                            DataBuffer& out, int& failPoint, LogBase& log) {
  Asn1* saltNode = params ? params->getChild(0) : nullptr;
  Asn1* countNode = params ? params->getChild(1) : nullptr;
  int32_t count = 0;
  if (!saltNode || !countNode || !countNode->getInt(count) || count < 1 || count > 10000000)
    return fail(30, failPoint);
  DataBuffer salt, bmp, key, iv;
  bmp.setSecure(true);
  saltNode->getContentBytes(salt);
  for (const uint16_t* w = password.getUtf16(); w && *w; ++w)
    bmp.appendTwoBytes(static_cast<unsigned char>(*w >> 8), static_cast<unsigned char>(*w));
  bmp.appendTwoBytes(0, 0);
  if (!pkcs12Kdf(bmp, salt, 1, count, 24, key) || !pkcs12Kdf(bmp, salt, 2, count, 8, iv))
    return fail(31, failPoint);
  auto crypt = _vnCrypt::createCrypt(kCipherDes);
  if (!crypt) return fail(32, failPoint);
  _vnSymSettings s;
  s.m_cipherMode = kModeCbc;
  s.m_paddingScheme = 0;
  s.m_strictPadding = true;
  s.setKeyLength(168, kCipherDes);
  s.m_key.appendDb(key);
  s.setIv(iv);
  if (!crypt->decryptAll(s, data, out, log)) return fail(33, failPoint);
  return true;
}

bool decryptPbes1(const Pbes1Oid& scheme, Asn1* params, const char* password,
                  const DataBuffer& data, DataBuffer& out, int& failPoint, LogBase& log) {
  Asn1* saltNode = params ? params->getChild(0) : nullptr;
  Asn1* countNode = params ? params->getChild(1) : nullptr;
  int32_t count = 0;
  if (!saltNode || !countNode || !countNode->getInt(count) || count < 1 || count > 10000000)
    return fail(20, failPoint);
  DataBuffer salt;
  saltNode->getContentBytes(salt);
  if (!pbes1Decrypt(password, scheme.hash, scheme.cipherId, 64, salt, count, data, out, log, true))
    return fail(21, failPoint);
  return true;
}

}  // namespace

bool isPkcs8Encrypted(Asn1* top) {
  if (!top || (top->numChildren() != 2 && top->numChildren() != 3)) return false;
  Asn1* first = top->getChild(0);
  if (first->isSequence()) return true;
  StringBuffer oid;
  Asn1* second = top->getChild(1);
  return oidOf(first, oid) && oid.equals("1.2.840.113549.1.7.1") && second && second->isSequence();
}

bool getPkcs8Encrypted(const DataBuffer& der, XString& password, int cipherId, int keyBits,
                       int ivLength, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "getPkcs8Encrypted");
  out.clear();
  const char* cipherOid = cipherOidFor(cipherId, keyBits);
  if (!cipherOid) {
    log.logError("Unsupported PKCS#8 encryption algorithm.");
    log.logDataInt("cipherId", cipherId);
    log.logDataInt("keyBits", keyBits);
    return false;
  }
  int blockLen = cipherId == kCipherAes ? 16 : 8;
  if (ivLength != blockLen) ivLength = blockLen;
  DataBuffer salt, iv, enc;
  if (!appendRandomBytesLogged(8, salt, log) || !appendRandomBytesLogged(ivLength, iv, log))
    return false;
  if (!pbes2Encrypt(password.getUtf8(), "sha256", cipherId, keyBits, 128, salt, 2048, iv, der, enc,
                    log)) {
    log.logError("PBES2 encryption failed.");
    return false;
  }
  Asn1Ref top(Asn1::newSequence());
  if (!top || !top->appendPart(pbes2AlgorithmId(salt, cipherOid, iv)) ||
      !top->appendPart(Asn1::newOctetString(enc.getData(), enc.getSize())))
    return false;
  return top->encodeToDer(out);
}

bool pkcs8_decrypt(Asn1* top, XString& password, DataBuffer& out, int& failPoint, LogBase& log) {
  LogContextExitor ctx(log, "pkcs8_decrypt");
  out.secureClear();
  out.setSecure(true);
  failPoint = 0;
  if (!top) return fail(1, failPoint);
  int first = 0;
  StringBuffer oid;
  // The form with a leading data OID (PKCS#7 data) carries the structure after it.
  if (oidOf(top->getChild(0), oid)) first = 1;
  Asn1* alg = top->getChild(first);
  Asn1* data = top->getChild(first + 1);
  if (!alg || !alg->isSequence() || !data || !data->isOctetString()) {
    log.logError("Not an EncryptedPrivateKeyInfo.");
    return fail(2, failPoint);
  }
  if (!oidOf(alg->getChild(0), oid)) return fail(3, failPoint);
  log.logDataSb("encryptionOid", oid);
  DataBuffer encrypted;
  data->getContentBytes(encrypted);
  const char* pw = password.getUtf8();
  bool ok = false;
  if (oid.equals(kPbes2Oid)) {
    ok = decryptPbes2(alg->getChild(1), pw, encrypted, out, failPoint, log);
  } else if (oid.equals("1.2.840.113549.1.12.1.3")) {
    ok = decryptPkcs12TripleDes(alg->getChild(1), password, encrypted, out, failPoint, log);
  } else {
    const Pbes1Oid* scheme = nullptr;
    for (const Pbes1Oid& s : kPbes1Oids)
      if (oid.equals(s.oid)) scheme = &s;
    if (!scheme) {
      log.logError("Unsupported PKCS#8 encryption algorithm.");
      return fail(4, failPoint);
    }
    ok = decryptPbes1(*scheme, alg->getChild(1), pw, encrypted, out, failPoint, log);
  }
  if (!ok) {
    log.logError("Failed to decrypt the PKCS#8 key (wrong password?).");
    out.secureClear();
  }
  return ok;
}

}  // namespace varnok
