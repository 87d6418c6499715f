/*
 * Holds the cipher settings and keeps two of them in a usable form: key lengths are rounded to a
 * size the cipher family accepts, and the IV buffer has at least 16 bytes from construction on.
 */
#include "crypto/sym_settings.h"

namespace varnok {

_vnSymSettings::_vnSymSettings() {
  m_key.setSecure(true);
  m_iv.setSecure(true);
  m_iv.appendCharN(0, 16);
}

int _vnSymSettings::normalizeKeyLength(int bits, int cipherId) {
  switch (cipherId) {
    case kCipherAes:
    case kCipherTwofish:
      // Rounds up, capped at 256: 129 gives 192, and 0 gives 128.
      if (bits <= 128) return 128;
      return bits <= 192 ? 192 : 256;
    case kCipherDes:
    case kCipherTripleDes:
      // Rounds down, but never below 56: 111 gives 56 and 167 gives 112.
      if (bits < 112) return 56;
      return bits < 168 ? 112 : 168;
    default:
      return bits;
  }
}

int _vnSymSettings::setKeyLength(int bits, int cipherId) {
  m_keyLength = normalizeKeyLength(bits, cipherId);
  return m_keyLength;
}

void _vnSymSettings::setIvBytes(const unsigned char* bytes, uint32_t n) {
  m_iv.secureClear();
  m_ivLen = bytes == nullptr ? 0 : n;
  if (m_ivLen > 0) m_iv.append(bytes, m_ivLen);
  if (m_iv.getSize() < 16) m_iv.appendCharN(0, 16 - m_iv.getSize());
}

void _vnSymSettings::setIv(const DataBuffer& iv) {
  setIvBytes(iv.getData(), iv.getSize());
}

void _vnSymSettings::copySettingsFrom(const _vnSymSettings& other) {
  m_cipherMode = other.m_cipherMode;
  m_paddingScheme = other.m_paddingScheme;
  m_keyLength = other.m_keyLength;
  m_key.secureClear();
  m_key.appendDb(other.m_key);
  // Passes the given length, not the padded size: a 12-byte IV stays 12 long in the copy.
  setIvBytes(other.m_iv.getData(), other.m_ivLen);
  m_aad.clear();
  m_aad.appendDb(other.m_aad);
  m_authTag.clear();
  m_authTag.appendDb(other.m_authTag);
  m_initialCount = other.m_initialCount;
  m_rc2EffectiveKeyLength = other.m_rc2EffectiveKeyLength;
  m_arc4Drop1536 = other.m_arc4Drop1536;
  m_strictPadding = other.m_strictPadding;
}

}  // namespace varnok
