// _vnSymSettings: the settings of one symmetric encryption: cipher mode,
// padding scheme, key length, key and IV, the additional data and tag of the
// AEAD modes, the ChaCha20 initial counter, the RC2 effective key length and
// the ARC4 key-stream drop. Key and IV live in secure buffers.
#pragma once

#include <cstdint>

#include "core/data_buffer.h"

namespace varnok {

// Cipher ids of the cipher factory and the cipher-name lookup.
enum CipherId : int {
  kCipherPki = 1,
  kCipherAes = 2,
  kCipherBlowfishOld = 3,
  kCipherTwofish = 4,
  kCipherNone = 5,
  kCipherBlowfish2 = 6,
  kCipherDes = 7,
  kCipherRc2 = 8,
  kCipherRc4 = 9,
  kCipherPbes1 = 10,
  kCipherPbes2 = 11,
  kCipherChaCha = 12,
  kCipherBlowfishRefused = 13,
  kCipherAesKeyWrap = 333,
  kCipherChaCha444 = 444,
  kCipherTripleDes = 777,
};

// Cipher modes.
enum CipherMode : int {
  kModeCbc = 0,
  kModeEcb = 1,
  kModeCfb = 2,
  kModeCtr = 3,
  kModeOfb = 5,
  kModeGcm = 6,
  kModeAead = 7,  // ChaCha20-Poly1305
};

class _vnSymSettings {
 public:
  _vnSymSettings();
  ~_vnSymSettings() = default;
  _vnSymSettings(const _vnSymSettings&) = delete;
  _vnSymSettings& operator=(const _vnSymSettings&) = delete;

  // Normalises a key length for a cipher, stores it and returns it: AES and
  // Twofish 128, 192 or 256; the DES family 56, 112 or 168; others unchanged.
  int setKeyLength(int bits, int cipherId);
  static int normalizeKeyLength(int bits, int cipherId);

  // Empties the IV, remembers the given byte count, keeps the bytes and
  // completes them with zero bytes to at least 16 (GCM may use more).
  void setIv(const DataBuffer& iv);
  void setIvBytes(const unsigned char* bytes, uint32_t n);
  uint32_t ivGivenLen() const { return m_ivLen; }

  // Key = MD5(password bytes) followed by MD5 of their base64 text.
  bool setKeyFromPassword(const char* password);

  void copySettingsFrom(const _vnSymSettings& other);

  int m_cipherMode = kModeCbc;
  int m_paddingScheme = 0;
  int m_keyLength = 256;
  DataBuffer m_key;
  DataBuffer m_iv;
  uint32_t m_ivLen = 0;  // the IV's given length
  DataBuffer m_aad;
  DataBuffer m_authTag;
  uint32_t m_initialCount = 0;  // ChaCha20 block counter
  int m_rc2EffectiveKeyLength = 128;
  bool m_arc4Drop1536 = false;
  // Padding removal fails (instead of leaving malformed padding in place)
  // for the callers that detect a wrong key by its padding.
  bool m_strictPadding = false;
};

}  // namespace varnok
