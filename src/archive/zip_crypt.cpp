/*
 * Encrypts and decrypts ZIP entry data in place, with either the traditional password cipher or
 * WinZip AES. Both produce a key stream whose state carries over from call to call, so chunks must
 * be passed in order and one object serves one entry at a time. The traditional cipher is keyed
 * from the password, then processes a 12-byte header, then the data. The AES form is set up by
 * init, then takes the data, and ends with one authentication code over the encrypted bytes.
 */
#include "archive/zip_crypt.h"

#include <cstring>

#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/pbkdf.h"
#include "crypto/random.h"
#include "crypto/secure_wipe.h"
#include "crypto/zip_crc.h"

namespace varnok {

namespace {

// One step of the CRC-32 register, as the traditional cipher's key update uses.
inline uint32_t crcStep(uint32_t reg, unsigned char b) {
  // Built on the first call and kept for the life of the program; initialization of a local static
  // is thread-safe.
  static const uint32_t* table = [] {
    static uint32_t t[256];
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // The register is used raw, without the inversions before and after that a normal CRC-32 has.
  return table[(reg ^ b) & 0xff] ^ (reg >> 8);
}

}  // namespace

PwdProtect::~PwdProtect() {
  m_k0 = m_k1 = m_k2 = 0;
}

// The order matters: each key is computed from the one just updated. It takes the plain byte, so
// both directions pass through the same key states. The arithmetic wraps at 32 bits by design.
void PwdProtect::updateKeys(unsigned char plain) {
  m_k0 = crcStep(m_k0, plain);
  m_k1 = (m_k1 + (m_k0 & 0xff)) * 134775813u + 1;
  m_k2 = crcStep(m_k2, static_cast<unsigned char>(m_k1 >> 24));
}

// Does not advance the keys, so each call must be paired with updateKeys. The largest product,
// 65535 * 65534, still fits in 32 bits.
unsigned char PwdProtect::streamByte() const {
  uint32_t t = (m_k2 | 2) & 0xffff;
  return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
}

void PwdProtect::initKeys(const unsigned char* pwd, uint32_t n) {
  m_k0 = 0x12345678;
  m_k1 = 0x23456789;
  m_k2 = 0x34567890;
  for (uint32_t i = 0; i < n; ++i) updateKeys(pwd[i]);
}

void PwdProtect::encryptBytes(unsigned char* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // Saved before it is overwritten, since the key update needs the plain byte.
    unsigned char plain = p[i];
    p[i] = plain ^ streamByte();
    updateKeys(plain);
  }
}

void PwdProtect::decryptBytes(unsigned char* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char plain = p[i] ^ streamByte();
    p[i] = plain;
    updateKeys(plain);
  }
}

// Leaves the keys advanced past the header, so the entry's data must be encrypted next without
// calling initKeys again.
void PwdProtect::makeHeader(const unsigned char* pwd, uint32_t n, uint32_t crc,
                            unsigned char out[12]) {
  initKeys(pwd, n);
  for (int i = 0; i < 10; ++i) {
    uint32_t r = randomUint32();
    unsigned char b = static_cast<unsigned char>(r >> 6);
    out[i] = b ? b : static_cast<unsigned char>(r);
  }
  out[10] = static_cast<unsigned char>(crc >> 16);
  // For a CRC of 0x12345678 the last two bytes are 0x34 and 0x12; checkHeader compares only the
  // final one.
  out[11] = static_cast<unsigned char>(crc >> 24);
  encryptBytes(out, 12);
}

// Needs initKeys first. It decrypts a copy, so the caller's bytes stay as they are, but the keys
// move on 12 bytes and are then ready for the data.
bool PwdProtect::checkHeader(const unsigned char in[12], uint16_t dosTime, uint32_t crc,
                             bool dataDescriptor) {
  unsigned char h[12];
  std::memcpy(h, in, 12);
  decryptBytes(h, 12);
  // With a data descriptor the CRC is not known when the header is written, so the high byte of
  // the DOS time takes its place.
  unsigned char want = dataDescriptor ? static_cast<unsigned char>(dosTime >> 8)
                                      : static_cast<unsigned char>(crc >> 24);
  return h[11] == want;
}

bool PwdProtect::decodeInPlace(unsigned char* data, uint32_t n, LogBase*) {
  if (data && n) decryptBytes(data, n);
  return true;
}

bool PwdProtect::encodeInPlace(unsigned char* data, uint32_t n, LogBase*) {
  if (data && n) encryptBytes(data, n);
  return true;
}

WinZipAes::~WinZipAes() {
  secureWipe(m_counter, sizeof(m_counter));
  secureWipe(m_stream, sizeof(m_stream));
}

// Derives all keys and hands back the two verifier bytes. When decrypting, the caller has to
// compare them with the stored ones, as nothing here does.
bool WinZipAes::init(int strength, const unsigned char* pwd, uint32_t pwdLen,
                     const unsigned char* salt, unsigned char verifier[2], LogBase& log) {
  if (pwdLen > 128) {
    log.logError("Password too long");
    return false;
  }
  if (strength < 1 || strength > 3) {
    log.logError("Bad mode");
    return false;
  }
  // Strengths 1, 2 and 3 give keys of 16, 24 and 32 bytes. The derived bytes are the AES key, the
  // HMAC key and the verifier, at most 2 * 32 + 2 = 66.
  uint32_t keyLen = 8u + 8u * static_cast<uint32_t>(strength);
  unsigned char derived[66];
  uint32_t derivedLen = 2 * keyLen + 2;
  if (!pbkdf2Raw(kHashSha1, pwd, pwdLen, salt, saltLen(strength), 1000, derived, derivedLen))
    return false;
  bool ok = m_aes.setKey(derived, keyLen) && m_hmac.init(kHashSha1, derived + keyLen, keyLen);
  verifier[0] = derived[2 * keyLen];
  verifier[1] = derived[2 * keyLen + 1];
  secureWipe(derived, sizeof(derived));
  std::memset(m_counter, 0, sizeof(m_counter));
  // 16 means that no key stream is left over, so the first byte generates a block. The counter is
  // raised before use and therefore starts at 1.
  m_pos = 16;
  return ok;
}

// XOR with the key stream, so the same code encrypts and decrypts.
void WinZipAes::crypt(unsigned char* p, uint32_t n) {
  uint32_t i = 0;
  // Finish a key-stream block left over from the previous chunk.
  while (i < n && m_pos < 16) p[i++] ^= m_stream[m_pos++];
  // Whole blocks: counters are built in a batch and encrypted together.
  constexpr uint32_t kBatch = 64;
  unsigned char ks[16 * kBatch];
  while (n - i >= 16) {
    uint32_t blocks = (n - i) / 16;
    if (blocks > kBatch) blocks = kBatch;
    for (uint32_t b = 0; b < blocks; ++b) {
      // Little-endian increment: the carry moves on only when a byte wraps to 0, so FF 00 becomes
      // 00 01.
      for (int k = 0; k < 8 && ++m_counter[k] == 0; ++k) {
      }
      std::memcpy(ks + 16 * b, m_counter, 16);
    }
    m_aes.encryptEcb(ks, ks, blocks);
    for (uint32_t j = 0; j < 16 * blocks; ++j) p[i + j] ^= ks[j];
    i += 16 * blocks;
  }
  // Of a 40-byte chunk, 32 bytes go through the batch and 8 through here; the other 8 key-stream
  // bytes wait for the next call.
  while (i < n) {
    if (m_pos == 16) {
      for (int k = 0; k < 8 && ++m_counter[k] == 0; ++k) {
      }
      m_aes.encryptBlock(m_counter, m_stream);
      m_pos = 0;
    }
    p[i++] ^= m_stream[m_pos++];
  }
}

bool WinZipAes::decodeInPlace(unsigned char* data, uint32_t n, LogBase*) {
  if (!data || !n) return true;
  // The code covers encrypted bytes, so it is updated before decrypting here and after encrypting
  // in encodeInPlace.
  m_hmac.update(data, n);
  crypt(data, n);
  return true;
}

bool WinZipAes::encodeInPlace(unsigned char* data, uint32_t n, LogBase*) {
  if (!data || !n) return true;
  crypt(data, n);
  m_hmac.update(data, n);
  return true;
}

// Finishes the HMAC, so call it once, after the last chunk. The first 10 of the 20 SHA-1 bytes are
// used.
void WinZipAes::mac(unsigned char out[10]) {
  unsigned char full[20];
  m_hmac.final(full);
  std::memcpy(out, full, 10);
}

// Calls mac itself, so the two must not both be used for one entry.
bool WinZipAes::checkMac(const unsigned char stored[10], LogBase& log) {
  unsigned char mine[10];
  mac(mine);
  // Differences are collected over all ten bytes, so the loop does not stop at the first mismatch.
  unsigned diff = 0;
  for (int i = 0; i < 10; ++i) diff |= static_cast<unsigned>(mine[i] ^ stored[i]);
  if (diff) log.logError("WZ AES authentication code mismatch.");
  return diff == 0;
}

}  // namespace varnok
