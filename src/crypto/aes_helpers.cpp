/*
 * Wraps the AES cipher class for one-shot use: each call fills a local settings object, runs the
 * cipher over the whole input and lets the settings go. The CBC pair shares one routine that
 * differs only in the final call. The GCM pair goes through a fixed order of initCrypt, setup, one
 * segment and finalize, with the tag carried in the settings object: written there by encryption,
 * placed there beforehand for decryption.
 */
#include "crypto/aes_helpers.h"

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/crypt_ciphers.h"
#include "crypto/sym_settings.h"

namespace varnok {

namespace {

bool cbcSettings(int keyBits, const char* password, const DataBuffer& key, _vnSymSettings& s) {
  s.m_cipherMode = kModeCbc;
  s.setKeyLength(keyBits, kCipherAes);
  // A non-null password takes precedence, and key is then ignored.
  if (password != nullptr) return s.setKeyFromPassword(password);
  return s.m_key.appendDb(key);
}

bool gcmSettings(const DataBuffer& key, const DataBuffer& iv, const DataBuffer& aad,
                 _vnSymSettings& s, LogBase& log) {
  const uint32_t n = key.getSize();
  // Checked here because n * 8 becomes the key length in bits: 128, 192 or 256.
  if (n != 16 && n != 24 && n != 32) {
    log.logError("AES key must be 16, 24 or 32 bytes.");
    log.logDataInt("keyLen", static_cast<int>(n));
    return false;
  }
  s.m_cipherMode = kModeGcm;
  s.setKeyLength(static_cast<int>(n * 8), kCipherAes);
  s.m_key.appendDb(key);
  s.setIv(iv);
  s.m_aad.appendDb(aad);
  return true;
}

}  // namespace

namespace {

bool cbcWithKey(bool encrypt, int keyBits, const char* password, const DataBuffer& key,
                const unsigned char* bytes, uint32_t n, DataBuffer& out, LogBase& log) {
  out.clear();
  // Tested before the null check, so a null pointer with zero length succeeds with an empty
  // result.
  if (n == 0) return true;
  if (bytes == nullptr) return false;
  _vnSymSettings s;
  if (!cbcSettings(keyBits, password, key, s)) return false;
  _vnCryptAes2 aes;
  return encrypt ? aes.encryptBytes(s, bytes, n, out, log)
                 : aes.decryptBytes(s, bytes, n, out, log);
}

}  // namespace

bool aesEncryptWithKey(int keyBits, const char* password, const DataBuffer& key,
                       const unsigned char* bytes, uint32_t n, DataBuffer& out, LogBase& log) {
  return cbcWithKey(true, keyBits, password, key, bytes, n, out, log);
}

bool aesDecryptWithKey(int keyBits, const char* password, const DataBuffer& key,
                       const unsigned char* bytes, uint32_t n, DataBuffer& out, LogBase& log) {
  return cbcWithKey(false, keyBits, password, key, bytes, n, out, log);
}

bool aesGcmEncrypt(const DataBuffer& key, const DataBuffer& iv, const DataBuffer& aad,
                   const DataBuffer& plain, DataBuffer& outCt, DataBuffer& outTag, LogBase& log) {
  LogContextExitor ctx(log, "aesGcmEncrypt");
  // The outputs are emptied before plain is read, so outCt must not be the same object as plain.
  outCt.clear();
  outTag.clear();
  _vnSymSettings s;
  if (!gcmSettings(key, iv, aad, s, log)) return false;
  _vnCryptAes2 aes;
  _vnCryptContext cc;
  if (!aes.initCrypt(true, s, cc, log) || !aes.gcm_encrypt_setup(cc, s, log)) {
    log.logError("gcm_encrypt_setup failed.");
    return false;
  }
  if (!aes.encryptSegment(cc, s, plain.getData(), plain.getSize(), outCt, log)) {
    log.logError("AES GCM encryption failed.");
    return false;
  }
  if (!aes.gcm_encrypt_finalize(cc, s, log)) {
    log.logError("AES GCM key wrap finalize failed.");
    return false;
  }
  // The tag is in the settings only once finalize has succeeded, and outTag stays empty unless it
  // has exactly 16 bytes.
  if (s.m_authTag.getSize() != 16) {
    log.logError("GCM auth tag is not 16 bytes.");
    return false;
  }
  return outTag.appendDb(s.m_authTag);
}

bool aesGcmDecrypt(const DataBuffer& key, const DataBuffer& iv, const DataBuffer& aad,
                   const DataBuffer& ct, const DataBuffer& expectedTag, DataBuffer& out,
                   LogBase& log) {
  LogContextExitor ctx(log, "aesGcmDecrypt");
  out.setSecure(true);
  // Wiped before ct is read, so out must not be the same object as ct.
  out.secureClear();
  if (expectedTag.getSize() == 0) {
    log.logError("Expected auth tag is empty.");
    return false;
  }
  _vnSymSettings s;
  if (!gcmSettings(key, iv, aad, s, log)) return false;
  // The expected tag has to be in the settings before the cipher runs, since finalize receives no
  // other copy of it.
  s.m_authTag.appendDb(expectedTag);
  _vnCryptAes2 aes;
  _vnCryptContext cc;
  if (!aes.initCrypt(false, s, cc, log) || !aes.gcm_decrypt_setup(cc, s, log)) {
    log.logError("gcm_decrypt_setup failed.");
    return false;
  }
  if (!aes.decryptSegment(cc, s, ct.getData(), ct.getSize(), out, log)) {
    log.logError("AES GCM decryption failed.");
    out.secureClear();
    return false;
  }
  // Plaintext is already in out by the time the tag is judged, so a failure here must wipe it.
  // Callers may use out only after a true return.
  if (!aes.gcm_decrypt_finalize(cc, s, log)) {
    log.logError("AES GCM decrypt finalize failed.");
    out.secureClear();
    return false;
  }
  return true;
}

}  // namespace varnok
