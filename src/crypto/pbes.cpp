#include "crypto/pbes.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/crypt.h"
#include "crypto/key_wrap.h"
#include "crypto/md5.h"
#include "crypto/pbkdf.h"
#include "crypto/secure_wipe.h"
#include "crypto/sym_settings.h"

namespace varnok {

namespace {

bool runCipher(_vnCrypt& crypt, bool encrypt, _vnSymSettings& s, const DataBuffer& in,
               DataBuffer& out, LogBase& log) {
  return encrypt ? crypt.encryptAll(s, in, out, log) : crypt.decryptAll(s, in, out, log);
}

bool pbes1(bool encrypt, const char* password, const char* hashName, int cipherId,
           const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
           LogBase& log, bool strict) {
  if (cipherId != kCipherDes && cipherId != kCipherRc2) {
    log.logInfo("Using RC2.  Underlying decryption algorithm for PBES1 must be either DES or RC2.");
    cipherId = kCipherRc2;
  }
  auto crypt = _vnCrypt::createCrypt(cipherId);
  if (!crypt) {
    log.logError(encrypt ? "Encryption algorithm ID is invalid for PBES1 encrypt"
                         : "Encryption algorithm ID is invalid for PBES1 decrypt");
    return false;
  }
  DataBuffer derived;
  if (!Pbkdf1(password, hashName, salt, iterations, 16, derived)) {
    log.logError("Unknown hash algorithm.");
    log.logData("hashName", hashName ? hashName : "");
    return false;
  }
  if (derived.getSize() < 16) {
    log.logError("The hash gives fewer than 16 bytes for PBES1.");
    return false;
  }
  _vnSymSettings s;
  s.m_cipherMode = kModeCbc;
  s.m_paddingScheme = 0;
  s.m_keyLength = 64;
  s.m_rc2EffectiveKeyLength = 64;
  s.m_strictPadding = strict;
  s.m_key.append(derived.getData(), 8);
  s.setIvBytes(derived.getData() + 8, 8);
  return runCipher(*crypt, encrypt, s, in, out, log);
}

bool pbes2(bool encrypt, const char* password, const char* hashName, int cipherId, int keyBits,
           int rc2Bits, const DataBuffer& salt, int iterations, const DataBuffer* iv,
           const DataBuffer& in, DataBuffer& out, LogBase& log, bool strict) {
  DataBuffer key;
  key.setSecure(true);
  if (!pbkdf2Text(password, hashName, salt, iterations, keyBits / 8, key, log)) return false;
  if (cipherId == kCipherAesKeyWrap) {
    return encrypt ? aesKeyWrap(key, in, out, log) : aesKeyUnwrap(key, in, out, log);
  }
  auto crypt = _vnCrypt::createCrypt(cipherId);
  if (!crypt) {
    log.logError(encrypt ? "Encryption algorithm ID is invalid for PBES2 encrypt"
                         : "Encryption algorithm ID is invalid for PBES2 decrypt");
    return false;
  }
  _vnSymSettings s;
  s.m_cipherMode = kModeCbc;
  s.m_paddingScheme = 0;
  s.m_keyLength = keyBits;
  s.m_rc2EffectiveKeyLength = rc2Bits;
  s.m_strictPadding = strict;
  s.m_key.appendDb(key);
  if (iv != nullptr) s.setIv(*iv);
  return runCipher(*crypt, encrypt, s, in, out, log);
}

}  // namespace

bool pbes1Encrypt(const char* password, const char* hashName, int cipherId, int,
                  const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                  LogBase& log) {
  return pbes1(true, password, hashName, cipherId, salt, iterations, in, out, log, false);
}

bool pbes1Decrypt(const char* password, const char* hashName, int cipherId, int,
                  const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                  LogBase& log, bool strictPadding) {
  return pbes1(false, password, hashName, cipherId, salt, iterations, in, out, log, strictPadding);
}

bool pbes2Encrypt(const char* password, const char* hashName, int cipherId, int keyBits,
                  int rc2EffectiveBits, const DataBuffer& salt, int iterations,
                  const DataBuffer& iv, const DataBuffer& in, DataBuffer& out, LogBase& log) {
  return pbes2(true, password, hashName, cipherId, keyBits, rc2EffectiveBits, salt, iterations, &iv,
               in, out, log, false);
}

bool pbes2Decrypt(const char* password, const char* hashName, int cipherId, int keyBits,
                  int rc2EffectiveBits, const DataBuffer& salt, int iterations,
                  const DataBuffer& iv, const DataBuffer& in, DataBuffer& out, LogBase& log,
                  bool strictPadding) {
  return pbes2(false, password, hashName, cipherId, keyBits, rc2EffectiveBits, salt, iterations,
               &iv, in, out, log, strictPadding);
}

bool pbes2Encrypt(const char* password, const char* hashName, int cipherId, int keyBits,
                  const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                  LogBase& log) {
  return pbes2(true, password, hashName, cipherId, keyBits, 128, salt, iterations, nullptr, in, out,
               log, false);
}

bool pbes2Decrypt(const char* password, const char* hashName, int cipherId, int keyBits,
                  const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                  LogBase& log) {
  return pbes2(false, password, hashName, cipherId, keyBits, 128, salt, iterations, nullptr, in,
               out, log, false);
}

bool PBEWithMD5AndTripleDES_decrypt(bool encrypt, const char* password, const DataBuffer& salt,
                                    int iterations, const DataBuffer& in, DataBuffer& out,
                                    LogBase& log, bool strictPadding) {
  out.clear();
  if (salt.getSize() != 8) {
    log.logError("Salt must be 8 bytes.");
    return false;
  }
  uint8_t s[8];
  std::memcpy(s, salt.getData(), 8);
  if (std::memcmp(s, s + 4, 4) == 0) {
    // The JCE provider's half-inversion, which leaves (b3, b0, b1, b3).
    const uint8_t b0 = s[0], b1 = s[1], b3 = s[3];
    s[0] = b3;
    s[1] = b0;
    s[2] = b1;
  }
  const size_t pwLen = password == nullptr ? 0 : std::strlen(password);
  if (iterations < 1) iterations = 1;
  uint8_t material[32];
  _vnMd5 md5;
  for (int half = 0; half < 2; ++half) {
    uint8_t* d = material + 16 * half;
    md5.initialize();
    md5.update(s + 4 * half, 4);
    md5.update(password, pwLen);
    md5.final(d);
    for (int i = 1; i < iterations; ++i) {
      md5.update(d, 16);
      md5.update(password, pwLen);
      md5.final(d);
    }
  }
  auto crypt = _vnCrypt::createCrypt(kCipherTripleDes);
  _vnSymSettings settings;
  settings.m_cipherMode = kModeCbc;
  settings.m_paddingScheme = 0;
  settings.m_keyLength = 168;
  settings.m_strictPadding = strictPadding;
  settings.m_key.append(material, 24);
  settings.setIvBytes(material + 24, 8);
  secureWipe(material, sizeof material);
  if (!crypt) return false;
  return runCipher(*crypt, encrypt, settings, in, out, log);
}

}  // namespace varnok
