/*
 * Turns a password and salt into cipher keys and IVs with a hash-based derivation, then runs CBC
 * or stream encryption and decryption with them. Both entry points first pick a cipher object,
 * then have one helper convert the password to UTF-16 bytes and run the derivation once for the
 * key and, where an IV is wanted, once more under a different purpose byte. The results reach the
 * cipher through a settings object local to the call, so nothing is shared between calls.
 */
#include "crypto/pkcs12_kdf.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/sym_settings.h"

namespace varnok {

namespace {

// Block size v of the hash; 0 for a hash the derivation does not use.
uint32_t blockBytes(int hashId) {
  switch (hashId) {
    case kHashSha1:
    case kHashSha256:
      return 64;
    case kHashSha384:
    case kHashSha512:
      return 128;
    default:
      return 0;
  }
}

// src repeated to the next multiple of v bytes (empty stays empty).
bool repeatTo(const DataBuffer& src, uint32_t v, DataBuffer& dst) {
  const uint32_t n = src.getSize();
  if (n == 0) return true;
  // Rounds up to whole blocks: with v = 64, 10 bytes give 64 and 65 bytes give 128.
  const uint64_t len = static_cast<uint64_t>(v) * ((n + v - 1) / v);
  if (len > 0x10000000) return false;
  for (uint64_t done = 0; done < len;) {
    const uint32_t take = static_cast<uint32_t>(len - done < n ? len - done : n);
    if (!dst.append(src.getData(), take)) return false;
    done += take;
  }
  return true;
}

// Decodes one code point of UTF-8 at p (n bytes left); 0 consumed on bad input.
uint32_t nextCodePoint(const unsigned char* p, size_t n, uint32_t& cp) {
  const unsigned char c = p[0];
  // The lead byte's top bits give the sequence length; a stray continuation byte (10xxxxxx) or
  // 0xf8 and above gives 0 and is refused.
  uint32_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  // The shift leaves just the payload bits of the lead byte: for len 3, 0x7f >> 3 = 0x0f keeps the
  // low four.
  cp = len == 1 ? c : c & (0x7f >> len);
  for (uint32_t i = 1; i < len; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3f);
  }
  return cp > 0x10ffff ? 0 : len;
}

bool appendBe16(DataBuffer& out, uint32_t w) {
  return out.appendChar(static_cast<unsigned char>(w >> 8)) &&
         out.appendChar(static_cast<unsigned char>(w));
}

// Key (and IV) for one cipher call; the cipher's key length is set.
bool deriveCipherKeys(const char* password, bool truncate, int hashId, int cipherId, int keyBits,
                      int ivLen, const DataBuffer& salt, int iterations, _vnSymSettings& s,
                      LogBase& log) {
  DataBuffer pw, key, iv;
  // A null pointer selects the NULL form, whereas "" still yields the two terminator bytes, so the
  // two derive different keys.
  if (!pkcs12PasswordBytes(password, truncate, password == nullptr, pw)) {
    log.logError("The password is not valid UTF-8.");
    return false;
  }
  const uint32_t keyBytes = static_cast<uint32_t>(keyBits) / 8;
  if (!pkcs12DeriveKey(pw, salt, kPkcs12KeyMaterial, iterations, hashId, keyBytes, key)) {
    log.logError("PKCS12 derive key failed.");
    return false;
  }
  if (ivLen >= 2 &&
      !pkcs12DeriveKey(pw, salt, kPkcs12Iv, iterations, hashId, static_cast<uint32_t>(ivLen), iv)) {
    log.logError("PKCS12 derive IV failed.");
    return false;
  }
  // Triple DES keys of 128 bits are the two-key form (K1, K2, K1).
  int bits = keyBits;
  // DES key lengths are given without the parity bits, one in each byte: 128 becomes 112 and 192
  // becomes 168. The other ciphers keep keyBits as it is.
  if (cipherId == kCipherDes || cipherId == kCipherTripleDes) bits = keyBits <= 64 ? 56 : keyBits <= 128 ? 112 : 168;
  s.m_cipherMode = kModeCbc;
  s.m_paddingScheme = 0;
  s.m_strictPadding = true;
  s.m_rc2EffectiveKeyLength = keyBits;
  s.m_keyLength = bits;
  s.m_key.setSecure(true);
  s.m_key.secureClear();
  s.m_key.appendDb(key);
  s.setIv(iv);
  return true;
}

std::unique_ptr<_vnCrypt> pkcs12Cipher(int cipherId) {
  if (cipherId == kCipherTripleDes) cipherId = kCipherDes;
  if (cipherId != kCipherDes && cipherId != kCipherRc2 && cipherId != kCipherRc4) return nullptr;
  return _vnCrypt::createCrypt(cipherId);
}

}  // namespace

bool pkcs12PasswordBytes(const char* utf8, bool truncate, bool nullForm, DataBuffer& out) {
  out.setSecure(true);
  out.secureClear();
  const size_t n = utf8 ? std::strlen(utf8) : 0;
  if (n == 0 && nullForm) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  for (size_t i = 0; i < n;) {
    uint32_t cp = 0;
    const uint32_t used = nextCodePoint(p + i, n - i, cp);
    if (used == 0) return false;
    i += used;
    if (cp < 0x10000) {
      appendBe16(out, cp);
    } else {
      // Surrogate pair for code points past 16 bits: U+1F600 leaves 0xf600, whose upper bits 0x3d
      // give d83d and lower ten bits 0x200 give de00.
      cp -= 0x10000;
      appendBe16(out, 0xd800 | (cp >> 10));
      appendBe16(out, 0xdc00 | (cp & 0x3ff));
    }
  }
  appendBe16(out, 0);
  // The cut comes after the terminator is added, so it can remove it: 31 ASCII characters make
  // exactly 64 bytes and stay whole, while 40 make 82 and lose the last 18.
  if (truncate && out.getSize() > 64) out.shorten(out.getSize() - 64);
  return true;
}

bool pkcs12DeriveKey(const DataBuffer& passwordBytes, const DataBuffer& salt, int id,
                     int iterations, int hashId, uint32_t n, DataBuffer& out) {
  out.setSecure(true);
  out.secureClear();
  const uint32_t v = blockBytes(hashId);
  // Initialised once and then copied for each hash, so every computation starts from the same
  // fresh state.
  HashState proto;
  if (v == 0 || !proto.init(hashId)) return false;
  const uint32_t u = static_cast<uint32_t>(proto.digestLen());
  if (iterations < 1) iterations = 1;
  DataBuffer I;
  I.setSecure(true);
  if (!repeatTo(salt, v, I) || !repeatTo(passwordBytes, v, I)) return false;
  unsigned char D[128];
  std::memset(D, id, v);
  unsigned char A[64];
  while (out.getSize() < n) {
    HashState h = proto;
    h.update(D, v);
    h.update(I.getData(), I.getSize());
    if (!h.final(A)) return false;
    for (int r = 1; r < iterations; ++r) {
      HashState h2 = proto;
      h2.update(A, u);
      if (!h2.final(A)) return false;
    }
    // The last digest is cut to fit: 24 bytes from SHA-1 take 20 from the first round and 4 from
    // the second.
    const uint32_t need = n - out.getSize();
    if (!out.append(A, need < u ? need : u)) return false;
    if (need <= u) break;
    // Each v-byte block of I becomes (I_j + B + 1) mod 2^(8v), B being A repeated to v bytes.
    unsigned char* ip = I.getData();
    for (uint32_t j = 0; j < I.getSize(); j += v) {
      // Starting the carry at 1 supplies the + 1. Bytes are added from the last to the first, as
      // the block is a big-endian number, and the carry left after byte 0 is dropped, which is the
      // reduction mod 2^(8v).
      unsigned carry = 1;
      for (int k = static_cast<int>(v) - 1; k >= 0; --k) {
        // The remainder repeats A without building B: with SHA-1, byte 63 of the block takes A[3].
        carry += ip[j + k] + A[static_cast<uint32_t>(k) % u];
        ip[j + k] = static_cast<unsigned char>(carry);
        carry >>= 8;
      }
    }
  }
  std::memset(A, 0, sizeof A);
  return true;
}

bool decryptPkcs12(const char* passwordUtf8, bool truncate, int hashId, int cipherId, int keyBits,
                   const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                   LogBase& log) {
  auto crypt = pkcs12Cipher(cipherId);
  if (!crypt) {
    log.logError("Failed to create encryptor for PKCS12 decryption");
    log.logDataInt("encAlgId", cipherId);
    return false;
  }
  _vnSymSettings s;
  // RC4 is a stream cipher without an IV, so 0 makes the helper skip that derivation.
  const int ivLen = cipherId == kCipherRc4 ? 0 : crypt->blockSize();
  if (!deriveCipherKeys(passwordUtf8, truncate, hashId, cipherId, keyBits, ivLen, salt, iterations,
                        s, log))
    return false;
  out.setSecure(true);
  return crypt->decryptAll(s, in, out, log);
}

bool encryptPkcs12(const char* passwordUtf8, int hashId, int cipherId, int keyBits, int ivLen,
                   const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                   LogBase& log) {
  auto crypt = pkcs12Cipher(cipherId);
  if (!crypt) {
    log.logError("Invalid encryption algorithm ID for pkcs12 encrypt");
    log.logDataInt("encAlgId", cipherId);
    return false;
  }
  _vnSymSettings s;
  // Replacing null with "" keeps the helper from choosing the NULL form.
  if (!deriveCipherKeys(passwordUtf8 ? passwordUtf8 : "", false, hashId, cipherId, keyBits, ivLen,
                        salt, iterations, s, log))
    return false;
  return crypt->encryptAll(s, in, out, log);
}

}  // namespace varnok
