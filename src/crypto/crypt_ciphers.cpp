/*
 * Builds the cipher object for an id and turns the settings' key into a key schedule or stream
 * state. setupKey has to succeed before blocks or stream bytes are run. The block ciphers hold
 * their schedule in the object, so keying it again changes it for every context used with that
 * object; ARC4 and ChaCha20 put theirs in the context passed in.
 */
#include "crypto/crypt_ciphers.h"

#include <cstring>

#include "crypto/secure_wipe.h"

namespace varnok {

namespace {

// The first n bytes of the settings' key, completed with zero bytes.
class KeyBytes {
 public:
  // A 5-byte key with n = 8 becomes those 5 bytes and 3 zeros; a longer key is cut to n without an
  // error. The buffer is marked secure before key bytes go in.
  KeyBytes(const _vnSymSettings& s, uint32_t n) {
    bytes_.setSecure(true);
    const uint32_t have = s.m_key.getSize() < n ? s.m_key.getSize() : n;
    bytes_.append(s.m_key.getData(), have);
    if (have < n) bytes_.appendCharN(0, n - have);
  }
  const uint8_t* data() const { return bytes_.getData(); }
  uint32_t size() const { return bytes_.getSize(); }

 private:
  DataBuffer bytes_;
};

// Callers pass 8 as the minimum, so bits / 8 is at least 1 afterwards, and zero or negative
// lengths never reach the unsigned cast.
bool checkKeyBits(int bits, int minBits, LogBase& log) {
  if (bits >= minBits) return true;
  log.logError("Key length is too small.");
  log.logDataInt("keyLength", bits);
  return false;
}

// K needs only encryptBlock and decryptBlock. bs must be the cipher's own block size, as both
// pointers advance by it: 3 blocks at 8 cover 24 bytes.
template <typename K>
void eachBlock(const K& key, bool decrypt, int bs, const uint8_t* in, uint8_t* out, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b, in += bs, out += bs) {
    if (decrypt) {
      key.decryptBlock(in, out);
    } else {
      key.encryptBlock(in, out);
    }
  }
}

}  // namespace

std::unique_ptr<_vnCrypt> makeCipherObject(int cipherId) {
  switch (cipherId) {
    case kCipherAes:
      return std::make_unique<_vnCryptAes2>();
    case kCipherBlowfishOld:
      return std::make_unique<_vnCryptBlowfishOld>();
    case kCipherTwofish:
      return std::make_unique<_vnCryptTwofish>();
    case kCipherNone:
      return std::make_unique<_vnCryptNone>();
    case kCipherBlowfish2:
      return std::make_unique<_vnCryptBlowfish>();
    // Both ids give the same class, and the key length later picks single or triple DES. The id is
    // passed on so that cipherId() reports the one asked for.
    case kCipherDes:
    case kCipherTripleDes:
      return std::make_unique<_vnCryptDes>(cipherId);
    case kCipherRc2:
      return std::make_unique<_vnCryptRc2>();
    case kCipherRc4:
      return std::make_unique<_vnCryptRc4>();
    case kCipherChaCha:
    case kCipherChaCha444:
      return std::make_unique<_vnCryptChaCha>(cipherId);
    default:
      return nullptr;
  }
}

// ---- AES ----

bool _vnCryptAes2::setupKey(bool, _vnSymSettings& s, _vnCryptContext&, LogBase& log) {
  const int bits = s.setKeyLength(s.m_keyLength, kCipherAes);
  // The key bytes, completed with zeros to the key length.
  const uint32_t n = static_cast<uint32_t>(bits / 8);
  uint8_t key[32] = {};
  const uint32_t have = s.m_key.getSize() < n ? s.m_key.getSize() : n;
  if (n <= sizeof key && have > 0) std::memcpy(key, s.m_key.getData(), have);
  // A run under the key already scheduled keeps the schedule and hash key.
  bool ok = n <= sizeof key && m_aes.holdsKey(key, n);
  // The hash key is computed from the schedule, so setKey must come first and the two are replaced
  // together. The n check guards the 32-byte local buffer.
  if (!ok) {
    ok = n <= sizeof key && m_aes.setKey(key, n) && GcmCore::hashKeyFor(m_aes, m_hashKey);
  }
  secureWipe(key, sizeof key);
  // Clearing both keeps a failed set-up from leaving a schedule without its matching hash key.
  if (!ok) {
    m_aes.clear();
    m_hashKey.clear();
    log.logError("AES key set-up failed.");
    return false;
  }
  return true;
}

// ---- DES and triple DES ----

bool _vnCryptDes::setupKey(bool, _vnSymSettings& s, _vnCryptContext&, LogBase&) {
  const int bits = s.m_keyLength;
  // Below 112 bits only the first 8 key bytes count, and the triple key is left untouched.
  if (bits < 112) {
    KeyBytes key(s, 8);
    m_single.setKey(key.data());
    m_triple = false;
    return true;
  }
  KeyBytes key(s, 24);
  const uint8_t* k = key.data();
  // From 112 to 167 bits the first key serves again as the third, so 128 gives K1, K2, K1; 168 and
  // above, such as 192, takes bytes 16 to 23 as K3.
  m_ede.setKeys(k, k + 8, bits < 168 ? k : k + 16);
  m_triple = true;
  return true;
}

void _vnCryptDes::encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  if (m_triple) return eachBlock(m_ede, false, 8, in, out, blocks);
  eachBlock(m_single, false, 8, in, out, blocks);
}

void _vnCryptDes::decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  if (m_triple) return eachBlock(m_ede, true, 8, in, out, blocks);
  eachBlock(m_single, true, 8, in, out, blocks);
}

// ---- RC2 ----

bool _vnCryptRc2::setupKey(bool, _vnSymSettings& s, _vnCryptContext&, LogBase& log) {
  if (!checkKeyBits(s.m_keyLength, 8, log)) return false;
  // Odd bits are dropped and the size is capped: 47 bits give 5 bytes, 2048 bits give 128. The
  // effective key length is a separate setting handed to setKey.
  const uint32_t n = s.m_keyLength / 8 > 128 ? 128 : static_cast<uint32_t>(s.m_keyLength / 8);
  KeyBytes key(s, n);
  return m_rc2.setKey(key.data(), key.size(), s.m_rc2EffectiveKeyLength);
}

void _vnCryptRc2::encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  eachBlock(m_rc2, false, 8, in, out, blocks);
}

void _vnCryptRc2::decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  eachBlock(m_rc2, true, 8, in, out, blocks);
}

// ---- Blowfish ----

bool _vnCryptBlowfish::setupKey(bool, _vnSymSettings& s, _vnCryptContext&, LogBase& log) {
  if (!checkKeyBits(s.m_keyLength, 8, log)) return false;
  // Lengths above 576 bits are cut to 72 bytes, not refused.
  const uint32_t n = s.m_keyLength / 8 > 72 ? 72 : static_cast<uint32_t>(s.m_keyLength / 8);
  KeyBytes key(s, n);
  return m_bf.setKey(key.data(), key.size());
}

void _vnCryptBlowfish::encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  eachBlock(m_bf, false, 8, in, out, blocks);
}

void _vnCryptBlowfish::decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  eachBlock(m_bf, true, 8, in, out, blocks);
}

// ---- Twofish ----

bool _vnCryptTwofish::setupKey(bool, _vnSymSettings& s, _vnCryptContext&, LogBase& log) {
  // The length comes from what setKeyLength returns for Twofish, not from the raw setting, and a
  // shorter key is filled with zeros.
  const int bits = s.setKeyLength(s.m_keyLength, kCipherTwofish);
  KeyBytes key(s, static_cast<uint32_t>(bits / 8));
  if (!m_tf.setKey(key.data(), key.size())) {
    log.logError("Twofish key set-up failed.");
    return false;
  }
  return true;
}

void _vnCryptTwofish::encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  eachBlock(m_tf, false, 16, in, out, blocks);
}

void _vnCryptTwofish::decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  eachBlock(m_tf, true, 16, in, out, blocks);
}

// ---- Stream ciphers ----

void _vnCryptStream::encryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  // With a block size of 1, blocks is a byte count. The bytes pass unchanged, since key streams
  // are applied in streamCrypt; memmove allows overlapping buffers.
  if (in != out) std::memmove(out, in, blocks);
}

void _vnCryptStream::decryptBlocks(const uint8_t* in, uint8_t* out, size_t blocks) const {
  if (in != out) std::memmove(out, in, blocks);
}

bool _vnCryptRc4::setupKey(bool, _vnSymSettings& s, _vnCryptContext& ctx, LogBase& log) {
  if (!checkKeyBits(s.m_keyLength, 8, log)) return false;
  const uint32_t n = s.m_keyLength / 8 > 256 ? 256 : static_cast<uint32_t>(s.m_keyLength / 8);
  KeyBytes key(s, n);
  // Keying starts the stream afresh in this context, so it belongs at the start of a run, not
  // between its pieces.
  return ctx.m_rc4.setKey(key.data(), key.size(), s.m_arc4Drop1536 ? 1536 : 0);
}

void _vnCryptRc4::streamCrypt(_vnCryptContext& ctx, const uint8_t* in, uint8_t* out,
                              size_t n) const {
  ctx.m_rc4.crypt(in, out, n);
}

bool _vnCryptChaCha::setupKey(bool, _vnSymSettings& s, _vnCryptContext& ctx, LogBase& log) {
  const uint32_t keyLen = s.m_key.getSize();
  // The real size of the key buffer decides here, not m_keyLength, and a short key is refused, not
  // filled with zeros.
  if (keyLen != 16 && keyLen != 32) {
    log.logError("ChaCha20 needs 256-bit or 128-bit secret key.");
    return false;
  }
  if (s.m_ivLen < 12 || s.m_iv.getSize() < 12) {
    log.logError("ChaCha20 needs an 12-byte IV.");
    return false;
  }
  // Block 0 of the key stream supplies the Poly1305 key, so the text must start at block 1. This
  // overwrites the caller's setting, which stays 1 after the call.
  if (s.m_cipherMode == kModeAead) s.m_initialCount = 1;
  ctx.m_chacha.setKey(s.m_key.getData(), keyLen);
  ctx.m_chacha.setNonce(s.m_iv.getData(), s.m_initialCount);
  return true;
}

void _vnCryptChaCha::streamCrypt(_vnCryptContext& ctx, const uint8_t* in, uint8_t* out,
                                 size_t n) const {
  ctx.m_chacha.crypt(in, out, n);
}

}  // namespace varnok
