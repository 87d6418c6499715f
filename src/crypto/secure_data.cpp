/*
 * Keeps sensitive bytes and strings as AES-256 ciphertext, while the key stays with the caller and
 * is passed to each call. Storing fills an empty key buffer with a random key and encrypts;
 * reading decrypts into the caller's buffer. The string class wraps such a holder and routes its
 * text through it.
 */
#include "core/secure_data.h"

#include <cstring>

#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/aes_helpers.h"
#include "crypto/random.h"

namespace varnok {

vnSecureData::~vnSecureData() {
  m_cipher.secureClearWithDeallocate();
}

void vnSecureData::secureClear() {
  m_cipher.secureClear();
  m_cipher.clear();
}

bool vnSecureData::setSecData(DataBuffer& key, const void* bytes, uint32_t n, LogBase& log) {
  key.setSecure(true);
  // A generated key stays in the caller's buffer and must be kept, since stored data cannot be
  // read without it.
  if (key.getSize() == 0 && !appendRandomBytes(32, key)) {
    log.logError("Failed to generate 32 random bytes.");
    return false;
  }
  // The old value goes before encryption starts, so a failed encryption does not leave it in
  // place.
  secureClear();
  if (!bytes || n == 0) return true;
  return aesEncryptWithKey(256, nullptr, key, static_cast<const unsigned char*>(bytes), n, m_cipher,
                           log);
}

bool vnSecureData::setSecDataDb(DataBuffer& key, DataBuffer& src) {
  src.setSecure(true);
  LogNull log;
  return setSecData(key, src.getData(), src.getSize(), log);
}

bool vnSecureData::getSecData(DataBuffer& key, DataBuffer& out, LogBase& log) const {
  if (!key.checkCanary() || !out.checkCanary()) doNothing();
  key.setSecure(true);
  out.setSecure(true);
  out.secureClear();
  out.clear();
  // Tested before the key, so reading an empty holder succeeds even without one.
  if (isEmpty()) return true;
  if (key.getSize() == 0) return false;
  return aesDecryptWithKey(256, nullptr, key, m_cipher.getData(), m_cipher.getSize(), out, log);
}

bool vnSecureString::setSecStringUtf8(DataBuffer& key, const char* text, LogBase& log) {
  if (!text) {
    m_data.secureClear();
    return true;
  }
  // The terminator is not stored, so readers append by explicit size.
  return m_data.setSecData(key, text, static_cast<uint32_t>(std::strlen(text)), log);
}

bool vnSecureString::getSecStringUtf8(DataBuffer& key, XString& str, LogBase& log) const {
  str.setSecureX(true);
  str.secureClear();
  if (m_data.isEmpty()) return true;
  DataBuffer plain;
  plain.setSecure(true);
  if (!m_data.getSecData(key, plain, log)) return false;
  if (plain.getSize()) str.getUtf8SbRw().appendN(plain.getData(), plain.getSize());
  return true;
}

bool vnSecureString::getSecStringSb(DataBuffer& key, StringBuffer& sb, LogBase& log) const {
  sb.secureClear();
  DataBuffer plain;
  plain.setSecure(true);
  if (!m_data.getSecData(key, plain, log)) return false;
  return sb.appendN(plain.getData(), plain.getSize());
}

bool vnSecureString::getSecBytes(DataBuffer& key, DataBuffer& out, LogBase& log) const {
  key.setSecure(true);
  out.setSecure(true);
  if (m_data.isEmpty()) return true;
  return m_data.getSecData(key, out, log);
}

}  // namespace varnok
