/*
 * Converts a PVK private key into PKCS#1 DER. PvkToRsaDer checks the lengths stored in the header,
 * cuts out salt and blob, and decrypts the blob when the header's encryption field is nonzero. The
 * plain blob goes to rsaBlobToDer, which reorders its little-endian numbers and writes them
 * through appendLeInteger. The magic check in rsaBlobToDer also serves as the password test, as
 * nothing else tells a right key from a wrong one.
 */
#include "certs/pvk_key.h"

#include <algorithm>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/rc4.h"

namespace varnok {

namespace {

// Read little-endian, so the file begins with the bytes 1E F1 B5 B0.
constexpr uint32_t kPvkMagic = 0xB0B5F11E;
constexpr uint32_t kRsa2Magic = 0x32415352;  // "RSA2"
constexpr size_t kBlobHeader = 8;
// Magic, modulus bit length and public exponent, four bytes each.
constexpr size_t kRsaPubKey = 12;

// The caller must have checked that four bytes are there. Each byte is widened before its shift,
// so a top byte of 0x80 or more does not overflow a signed int.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// DER length: one byte below 0x80, otherwise 0x80 plus the byte count and then the length
// big-endian. For 300 (0x012C) the loop collects 2C 01, and the output is 82 01 2C.
void appendLen(std::vector<uint8_t>& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
    return;
  }
  uint8_t bytes[8];
  int k = 0;
  for (; n; n >>= 8) bytes[k++] = static_cast<uint8_t>(n & 0xFF);
  out.push_back(static_cast<uint8_t>(0x80 | k));
  while (k) out.push_back(bytes[--k]);
}

// A DER INTEGER from a little-endian unsigned value.
void appendLeInteger(std::vector<uint8_t>& out, const uint8_t* le, size_t n) {
  std::vector<uint8_t> be(le, le + n);
  std::reverse(be.begin(), be.end());
  // Leading zeros go, but one byte stays, so the value zero becomes 02 01 00.
  size_t skip = 0;
  while (skip + 1 < be.size() && be[skip] == 0) ++skip;
  // A set top bit would make the INTEGER negative, so a zero byte goes in front. The exponent
  // bytes 01 00 01 00 reverse to 00 01 00 01, lose one zero and need no pad: 02 03 01 00 01.
  bool pad = be.empty() || (be[skip] & 0x80);
  out.push_back(0x02);
  appendLen(out, be.size() - skip + (pad ? 1 : 0));
  if (pad) out.push_back(0);
  out.insert(out.end(), be.begin() + static_cast<long>(skip), be.end());
  std::fill(be.begin(), be.end(), 0);
}

// The RSAPrivateKey of a decrypted RSA2 blob (from its RSAPUBKEY on).
bool rsaBlobToDer(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  if (n < kRsaPubKey || le32(p) != kRsa2Magic) return false;
  uint32_t bits = le32(p + 4);
  // A multiple of 16 keeps both bits / 8 and bits / 16 whole; the upper bound keeps the size sum
  // below small.
  if (bits < 256 || bits > 16384 || bits % 16) return false;
  size_t full = bits / 8, half = bits / 16;
  // For 2048 bits, full is 256 and half is 128, so at least 12 + 512 + 640 = 1164 bytes are
  // needed. Bytes after that are ignored.
  if (n < kRsaPubKey + 2 * full + 5 * half) return false;
  const uint8_t* f = p + kRsaPubKey;
  const uint8_t* modulus = f;
  const uint8_t* prime1 = modulus + full;
  const uint8_t* prime2 = prime1 + half;
  const uint8_t* exp1 = prime2 + half;
  const uint8_t* exp2 = exp1 + half;
  const uint8_t* coef = exp2 + half;
  const uint8_t* priv = coef + half;
  std::vector<uint8_t> body{0x02, 0x01, 0x00};
  // PKCS#1 wants the private exponent right after the public one, while the blob stores it last.
  appendLeInteger(body, modulus, full);
  appendLeInteger(body, p + 8, 4);
  appendLeInteger(body, priv, full);
  appendLeInteger(body, prime1, half);
  appendLeInteger(body, prime2, half);
  appendLeInteger(body, exp1, half);
  appendLeInteger(body, exp2, half);
  appendLeInteger(body, coef, half);
  out.clear();
  out.push_back(0x30);
  appendLen(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  std::fill(body.begin(), body.end(), 0);
  return true;
}

}  // namespace

bool PvkToRsaDer(const uint8_t* pvk, uint32_t n, const std::string& password, DataBuffer& der,
                 bool& notExportable, LogBase& log) {
  LogContextExitor ctx(log, "PvkToRsaDer");
  notExportable = false;
  // Marked and emptied before the first check, so a failed call leaves no key in der.
  der.setSecure(true);
  der.clear();
  if (!pvk || n < 28) {
    log.logError("Not enough bytes to be a PVK");
    return false;
  }
  uint32_t saltLen = le32(pvk + 16), keyLen = le32(pvk + 20);
  // Both lengths are compared with what remains instead of being added up, since a sum of
  // file-supplied values could wrap. With n = 100 and a 16-byte salt, the key may take at most 60
  // bytes.
  if (saltLen > n - 24) {
    log.logError("Not enough bytes for PVK salt");
    return false;
  }
  if (keyLen > n - 24 - saltLen) {
    log.logError("Not enough bytes for PVK key");
    return false;
  }
  const uint8_t* salt = pvk + 24;
  const uint8_t* blob = salt + saltLen;
  bool encrypted = le32(pvk + 12) != 0;
  // The keyLen test must come before blob[0], which may lie past the end of the input when keyLen
  // is 0.
  bool ok = le32(pvk) == kPvkMagic && keyLen > kBlobHeader && blob[0] == 0x07;
  // The min keeps the range valid for a short blob: keyLen 5 gives blob + 5 to blob + 5, an empty
  // vector.
  std::vector<uint8_t> plain(blob + std::min<size_t>(keyLen, kBlobHeader), blob + keyLen);
  std::vector<uint8_t> out;
  if (ok && !encrypted) {
    ok = rsaBlobToDer(plain.data(), plain.size(), out);
  } else if (ok) {
    log.logInfo("Creating a session key based on the hash of the password...");
    std::vector<uint8_t> material(salt, salt + saltLen);
    material.insert(material.end(), password.begin(), password.end());
    DataBuffer digest;
    digest.setSecure(true);
    // The size test covers the copy of up to 16 digest bytes in the loop.
    ok =
        hashBytesToDb(material.data(), static_cast<uint32_t>(material.size()), kHashSha1, digest) &&
        digest.getSize() >= 16;
    std::fill(material.begin(), material.end(), 0);
    bool done = false;
    // The 128-bit key first, then the 40-bit one (zero-padded to 128 bits).
    for (size_t keyBytes : {size_t(16), size_t(5)}) {
      if (!ok || done) break;
      // Zeroed anew for each try, so the 40-bit key has 11 zero bytes after its 5 digest bytes.
      uint8_t key[16] = {};
      std::copy(digest.getData(), digest.getData() + keyBytes, key);
      // RC4 state advances as it decrypts, so each key starts with a fresh cipher on the untouched
      // input.
      Rc4 rc4;
      rc4.setKey(key, sizeof key);
      std::vector<uint8_t> dec(plain.size());
      rc4.crypt(plain.data(), dec.data(), dec.size());
      done = rsaBlobToDer(dec.data(), dec.size(), out);
      std::fill(dec.begin(), dec.end(), 0);
      std::fill(key, key + sizeof key, 0);
    }
    ok = ok && done;
  }
  std::fill(plain.begin(), plain.end(), 0);
  if (!ok) {
    log.logError("Failed to import private key.");
  } else {
    der.append(out.data(), static_cast<uint32_t>(out.size()));
    std::fill(out.begin(), out.end(), 0);
  }
  log.logDataBool("pvkSuccess", ok);
  return ok;
}

}  // namespace varnok
