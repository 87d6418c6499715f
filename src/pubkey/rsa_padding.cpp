/*
 * Builds and takes apart the padded blocks that go into and come out of the RSA exponentiation,
 * which itself happens elsewhere: PKCS#1 v1.5, OAEP and PSS. Sizes are derived from the modulus
 * bit count passed in, which must be that of the key in use. OAEP and PSS both mask their data
 * with mgf1, and their decoding sides redo the masking steps in reverse order. The three encoders
 * empty the output first, while the v1.5 and OAEP decoders append to it. No state is kept between
 * calls.
 */
#include "pubkey/rsa_padding.h"

#include <cstring>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/random.h"

namespace varnok {

namespace {

// Rounds up to whole bytes: 2048 bits give 256 and 2049 give 257. Zero or negative bit counts give
// 0, which the size tests of the callers then refuse.
uint32_t modulusBytes(int bits) {
  return bits > 0 ? static_cast<uint32_t>(bits + 7) / 8 : 0;
}

// Gives 0 for an unknown id or one without a digest; the OAEP functions and pss_encode treat 0 as
// an error.
uint32_t hashLen(int hashId) {
  const HashIdInfo* h = hashIdInfo(hashId);
  return h && h->hasDigest ? static_cast<uint32_t>(h->outputLen) : 0;
}

// A null pointer stands for empty input, as with an absent OAEP label, and must come with n = 0,
// since only one byte lies behind the substitute address.
bool digest(const unsigned char* p, uint32_t n, int hashId, DataBuffer& out) {
  out.clear();
  static const unsigned char empty = 0;
  return hashBytesToDb(p ? p : &empty, n, hashId, out);
}

void xorInto(unsigned char* dst, const unsigned char* mask, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) dst[i] ^= mask[i];
}

}  // namespace

// ---- PKCS#1 v1.5 ----

bool Pkcs1_5_encode(const unsigned char* msg, uint32_t msgLen, int blockType, int modulusBits, DataBuffer& out,
                    LogBase& log) {
  out.clear();
  uint32_t k = modulusBytes(modulusBits);
  // The 11 bytes are the leading 00, the block type, at least 8 padding bytes and the 00
  // separator. With k = 256 the longest message is 245 bytes, and psLen is then 256 - 245 - 3 = 8.
  if (k < msgLen + 11) {
    log.logError("PKCS v1.5 message length too large");
    log.logDataUint32("MessageLen", msgLen);
    log.logDataUint32("ModulusLen", k);
    return false;
  }
  uint32_t psLen = k - msgLen - 3;
  out.appendChar(0);
  out.appendChar(static_cast<unsigned char>(blockType));
  // Random padding must not contain a zero, because the decoder takes the first zero after the
  // type byte as the separator. Other block types are filled with FF.
  if (blockType == 2) {
    if (!appendRandomNonZeroBytes(static_cast<int>(psLen), out, log)) {
      out.clear();
      return false;
    }
  } else {
    out.appendCharN(0xFF, psLen);
  }
  out.appendChar(0);
  if (msgLen) out.append(msg, msgLen);
  return true;
}

bool Pkcs1_5_decode(const unsigned char* block, uint32_t len, int blockType, int modulusBits, DataBuffer& out,
                    bool& ok, bool& spare, LogBase& log) {
  LogContextExitor ctx(log, "Pkcs1_5_decode");
  // ok becomes true only at the very end, together with a true return; each failure leaves it
  // false.
  ok = false;
  spare = false;
  if (!block || len == 0) {
    log.logError("PKCS v1.5 decode NULL input.");
    return false;
  }
  uint32_t k = modulusBytes(modulusBits);
  if (len > k || k < 11) {
    log.logError("Invalid PKCS v1.5 decode length");
    log.logDataUint32("messageLen", len);
    log.logDataUint32("modulusLen", k);
    return false;
  }
  // B is the block with its leading zero byte, put back when it was lost.
  std::vector<unsigned char> b;
  // A block that went through an integer may have lost its leading zero: 255 bytes starting with
  // 02 become 256 starting with 00 02, and the offsets below hold for both.
  if (block[0] != 0) b.push_back(0);
  b.insert(b.end(), block, block + len);
  uint32_t blen = static_cast<uint32_t>(b.size()), sep = 0;
  // A block of another type (or a lost byte other than the leading zero)
  // is not this kind of block.
  if ((blockType == 1 || blockType == 2) && (blen > k || b[1] != blockType)) {
    // A block of full length k that does not start with zero also ends here, since the added zero
    // makes it k + 1 bytes long.
    log.logError("Invalid PKCS v1.5 block type.");
    std::fill(b.begin(), b.end(), 0);
    return false;
  }
  if (blockType == 2) {
    uint32_t i = 2;
    while (i < blen && b[i] != 0) ++i;
    // Padding starts at index 2, so i - 2 is its length. Eight bytes put the separator at i = 10,
    // the smallest position accepted; reaching the end means there is no separator.
    if (i >= blen || i - 2 < 8) {
      log.logError("Invalid PKCS v1.5 PS length");
      log.logDataUint32("ps_len", i >= 2 ? i - 2 : 0);
      std::fill(b.begin(), b.end(), 0);
      return false;
    }
    sep = i;
  } else if (blockType == 1) {
    uint32_t i = 2;
    uint32_t last = k - 1;
    while (i < blen && i < last && b[i] == 0xFF) ++i;
    // The scan stops at the first byte that is not FF, and that byte has to be the zero separator.
    if (i >= blen || b[i] != 0) {
      log.logError("Invalid PKCS v1.5 PS separator");
      return false;
    }
    sep = i;
  } else {
    log.logError("Invalid PKCS v1.5 block type.");
    return false;
  }
  if (sep - 2 < 7) {
    log.logError("ps_len is too short for PKCS1.5 padding.");
    return false;
  }
  // A separator in the last byte means an empty message, which still counts as a success.
  if (sep + 1 < blen)
    out.append(b.data() + sep + 1, blen - sep - 1);
  else
    log.logInfo("PKCS1.5 contains no data.");
  std::fill(b.begin(), b.end(), 0);
  ok = true;
  return true;
}

// ---- MGF1 ----

bool mgf1(int hashId, const unsigned char* seed, uint32_t seedLen, uint32_t maskLen, DataBuffer& out, LogBase& log) {
  // Emptied first because the loop below measures its progress by the size of out.
  out.clear();
  if (!seed || seedLen == 0 || maskLen == 0) {
    log.logError("NULL input param in Mask Generation Function");
    return false;
  }
  std::vector<unsigned char> block(seed, seed + seedLen);
  block.resize(seedLen + 4);
  DataBuffer d;
  // Each round hashes the seed followed by the counter as four big-endian bytes. With a 32-byte
  // hash and maskLen = 223, six rounds give 192 bytes and the seventh adds only the 31 still
  // wanted.
  for (uint32_t counter = 0; out.getSize() < maskLen; ++counter) {
    block[seedLen] = static_cast<unsigned char>(counter >> 24);
    block[seedLen + 1] = static_cast<unsigned char>(counter >> 16);
    block[seedLen + 2] = static_cast<unsigned char>(counter >> 8);
    block[seedLen + 3] = static_cast<unsigned char>(counter);
    if (!digest(block.data(), seedLen + 4, hashId, d)) return false;
    uint32_t take = std::min(d.getSize(), maskLen - out.getSize());
    out.append(d.getData(), take);
  }
  return true;
}

// ---- OAEP ----

bool oaep_encode(const unsigned char* msg, uint32_t msgLen, const unsigned char* label, uint32_t labelLen,
                 int modulusBits, int oaepHashId, int mgfHashId, DataBuffer& out, LogBase& log) {
  out.clear();
  if (!msg && msgLen) {
    log.logError("null input to OAEP encoder");
    return false;
  }
  uint32_t k = modulusBytes(modulusBits), hLen = hashLen(oaepHashId);
  // Two hash lengths and two bytes are fixed overhead. Testing this first keeps the unsigned
  // subtraction in the next test from wrapping. For k = 256 and a 32-byte hash it leaves room for
  // 190 message bytes.
  if (hLen == 0 || 2 * hLen + 2 >= k) {
    log.logError("Encoded message size too small given hash size in OAEP");
    log.logDataUint32("EncodedLen", k);
    log.logDataUint32("HashLen", hLen);
    return false;
  }
  if (k - 2 * hLen - 2 < msgLen) {
    log.logError("Message length too large for OAEP");
    log.logDataUint32("EncodedLen", k);
    log.logDataUint32("HashLen", hLen);
    log.logDataUint32("MessageLen", msgLen);
    return false;
  }
  DataBuffer lHash, seed, dbMask, seedMask;
  if (!digest(labelLen ? label : nullptr, labelLen, oaepHashId, lHash)) return false;
  std::vector<unsigned char> db(lHash.getData(), lHash.getData() + hLen);
  // The label hash stays in front and zeros fill the gap before the 01 marker. With k = 256, a
  // 32-byte hash and a 10-byte message the size becomes 212, which is 180 zeros; marker and
  // message bring it to 223, or k - hLen - 1.
  db.resize(k - hLen - 1 - msgLen - 1, 0);
  db.push_back(0x01);
  if (msgLen) db.insert(db.end(), msg, msg + msgLen);
  if (!appendRandomBytes(static_cast<int>(hLen), seed)) {
    log.logError("Failed to generate random bytes.");
    return false;
  }
  // The order is fixed: the plain seed masks the data block, and then the masked data block masks
  // the seed. The decoder can only start from the masked block, so swapping the two steps would
  // make the result undecodable.
  if (!mgf1(mgfHashId, seed.getData(), hLen, k - hLen - 1, dbMask, log)) return false;
  xorInto(db.data(), dbMask.getData(), k - hLen - 1);
  if (!mgf1(mgfHashId, db.data(), k - hLen - 1, hLen, seedMask, log)) return false;
  xorInto(seed.getData(), seedMask.getData(), hLen);
  out.appendChar(0);
  out.appendDb(seed);
  out.append(db.data(), static_cast<uint32_t>(db.size()));
  std::fill(db.begin(), db.end(), 0);
  if (out.getSize() != k) {
    log.logError("OAEP encoding output size error");
    log.logDataUint32("OutputSize", out.getSize());
    log.logDataUint32("ExpectedSize", k);
    out.clear();
    return false;
  }
  return true;
}

bool oaep_decode(const unsigned char* em, uint32_t emLen, const unsigned char* label, uint32_t labelLen,
                 int modulusBits, int oaepHashId, int mgfHashId, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "oaep_decode");
  uint32_t k = modulusBytes(modulusBits), hLen = hashLen(oaepHashId);
  // The input must have exactly the modulus length, so a caller whose exponentiation drops leading
  // zeros has to put them back first.
  if (hLen == 0 || 2 * hLen + 2 >= k || emLen != k || !em) {
    log.logError("Invalid OAEP hash / message size");
    log.logDataUint32("messageLen", emLen);
    log.logDataUint32("hashLen", hLen);
    log.logDataUint32("modulusLen", k);
    return false;
  }
  if (em[0] != 0) {
    log.logError("No leading zero byte for OAEP decoding.");
    return false;
  }
  DataBuffer seedMask, dbMask, lHash;
  // With k = 256 and a 32-byte hash the seed is bytes 1 to 32 and the data block bytes 33 to 255.
  std::vector<unsigned char> seed(em + 1, em + 1 + hLen), db(em + 1 + hLen, em + k);
  // The seed is recovered first, from the data block while that is still masked; only the plain
  // seed gives the mask for the data block.
  if (!mgf1(mgfHashId, db.data(), k - hLen - 1, hLen, seedMask, log)) return false;
  xorInto(seed.data(), seedMask.getData(), hLen);
  if (!mgf1(mgfHashId, seed.data(), hLen, k - hLen - 1, dbMask, log)) return false;
  xorInto(db.data(), dbMask.getData(), k - hLen - 1);
  if (!digest(labelLen ? label : nullptr, labelLen, oaepHashId, lHash)) return false;
  // Label hash compared in full without an early exit.
  unsigned char diff = 0;
  for (uint32_t i = 0; i < hLen; ++i) diff |= db[i] ^ lHash.getData()[i];
  bool ok = false;
  // A different label, or another hash for it, ends up here as a mismatch. It returns false
  // without a log line, after the buffers below are overwritten.
  if (diff == 0) {
    size_t i = hLen;
    while (i < db.size() && db[i] == 0) ++i;
    if (i >= db.size() || db[i] != 0x01) {
      log.logError("0x01 byte not found in OAEP padding");
    } else {
      // A marker in the last byte means an empty message: nothing is appended and the result is
      // still true.
      if (i + 1 < db.size()) out.append(db.data() + i + 1, static_cast<uint32_t>(db.size() - i - 1));
      ok = true;
    }
  }
  std::fill(db.begin(), db.end(), 0);
  std::fill(seed.begin(), seed.end(), 0);
  return ok;
}

// ---- PSS ----
// The encoded message has emBits = modulusBits - 1 bits in emLen =
// ceil(emBits / 8) bytes (RFC 8017 9.1).

int pss_default_salt_len(int hashId, int modulusBits) {
  // Gives the hash length, or less when the modulus is too small for that. A 32-byte hash with
  // 2048 bits has room for 255 - 32 - 1 = 222, so the result is 32; a 64-byte hash with 1024 bits
  // has room for 127 - 64 - 1 = 62, so it is 62. When there is no room at all the hash length
  // comes back, and pss_encode then refuses it.
  int h = static_cast<int>(hashLen(hashId));
  int alt = (modulusBits - 1) / 8 - h - 1;
  return alt >= 0 && alt < h ? alt : h;
}

bool pss_encode(const unsigned char* mHash, uint32_t hLen, int hashId, int saltLen, int modulusBits, DataBuffer& out,
                LogBase& log) {
  LogContextExitor ctx(log, "pss_encode");
  out.clear();
  if (!mHash || hLen == 0) {
    log.logError("Null or zero-length input to PSS encoder");
    return false;
  }
  uint32_t emBits = static_cast<uint32_t>(modulusBits - 1), emLen = (emBits + 7) / 8;
  uint32_t h = hashLen(hashId);
  if (log.verbose()) log.logDataUint32("emLen", emLen);
  uint32_t sLen = saltLen >= 0 ? static_cast<uint32_t>(saltLen) : h;
  // A salt that does not fit is shortened, even when the length was asked for explicitly, so the
  // salt used can be shorter than saltLen. The first condition keeps the unsigned subtraction from
  // wrapping.
  if (emLen >= h + 2 && sLen > emLen - h - 2) sLen = emLen - h - 2;
  if (log.verbose()) log.logDataUint32("pssSaltLen", sLen);
  if (h == 0 || emLen < sLen + h + 2) {
    log.logError("Invalid size(s) in PSS encoding");
    log.logDataUint32("emLen", emLen);
    log.logDataUint32("hLen", h);
    return false;
  }
  DataBuffer salt, H, mask;
  if (sLen && !appendRandomBytes(static_cast<int>(sLen), salt)) {
    log.logError("Failed to generate random bytes.");
    return false;
  }
  // The hash covers eight zero bytes, the message hash and the salt. pss_verify builds the same
  // string, so both have to change together.
  std::vector<unsigned char> mPrime(8, 0);
  mPrime.insert(mPrime.end(), mHash, mHash + hLen);
  mPrime.insert(mPrime.end(), salt.getData(), salt.getData() + sLen);
  if (!digest(mPrime.data(), static_cast<uint32_t>(mPrime.size()), hashId, H)) return false;
  // Zeros, the 01 marker and the salt fill emLen - h - 1 bytes. For 2048 bits with a 32-byte hash
  // and salt these are 190 + 1 + 32 = 223.
  std::vector<unsigned char> db(emLen - sLen - h - 2, 0);
  db.push_back(0x01);
  db.insert(db.end(), salt.getData(), salt.getData() + sLen);
  if (!mgf1(hashId, H.getData(), h, emLen - h - 1, mask, log)) return false;
  xorInto(db.data(), mask.getData(), emLen - h - 1);
  // Clears the bits above emBits so that the encoded number stays below the modulus. For 2048 bits
  // emBits is 2047 and the mask is 7F. For 2049 bits the mask is FF, but emLen is 256, one byte
  // less than the modulus.
  db[0] &= static_cast<unsigned char>(0xFF >> (8 * emLen - emBits));
  out.append(db.data(), static_cast<uint32_t>(db.size()));
  out.appendDb(H);
  out.appendChar(0xBC);
  return true;
}

bool pss_verify(const unsigned char* mHash, uint32_t hLen, int hashId, const unsigned char* emIn, uint32_t emInLen,
                int mgfHashId, int modulusBits, bool& valid, LogBase& log, int expectedSaltLen) {
  // The return value and valid say different things. False means bad parameters or a malformed
  // encoding; a wrong salt length or a hash mismatch returns true with valid left false, so a
  // caller must test valid.
  valid = false;
  if (!mHash) return log.logError("mHash is null"), false;
  if (hLen == 0) return log.logError("hLen is zero"), false;
  if (!emIn) return log.logError("EM is null"), false;
  if (emInLen == 0) return log.logError("emLen is zero"), false;
  uint32_t emBits = static_cast<uint32_t>(modulusBits - 1), emLen = (emBits + 7) / 8;
  // The exponentiation output may carry one more leading zero byte than EM.
  const unsigned char* em = emIn;
  while (emInLen > emLen && em[0] == 0) {
    ++em;
    --emInLen;
  }
  std::vector<unsigned char> padded;
  // Leading zeros lost in the exponentiation are put back: 254 bytes for an emLen of 256 get two.
  // The vector is declared outside this block because em points into it until the end.
  if (emInLen < emLen) {
    padded.assign(emLen - emInLen, 0);
    padded.insert(padded.end(), em, em + emInLen);
    em = padded.data();
    emInLen = emLen;
  }
  // The first test catches surplus bytes that were not zero, the second keeps maskedLen below from
  // wrapping.
  if (emInLen != emLen || emLen < hLen + 2) {
    log.logError("Inconsistent PSS verify params.");
    log.logDataUint32("emLen", emInLen);
    log.logDataUint32("mHashLen", hLen);
    return false;
  }
  if (em[emLen - 1] != 0xBC) {
    if (log.verbose()) log.logInfo("Reversing EM signature bytes...");
    if (em[0] != 0xBC) log.logError("Invalid PSS encoded message content (1)");
    return false;
  }
  uint32_t maskedLen = emLen - hLen - 1;
  if (maskedLen < hLen + 1) {
    log.logError("maskedLen is less than hLen+1");
    return false;
  }
  unsigned char topMask = static_cast<unsigned char>(0xFF >> (8 * emLen - emBits));
  // The encoder cleared these bits, so a set one means the block was not made for this modulus
  // size.
  if (em[0] & ~topMask) {
    log.logError("Invalid PSS encoded message content (2)");
    return false;
  }
  const unsigned char* H = em + maskedLen;
  DataBuffer mask;
  if (!mgf1(mgfHashId, H, hLen, maskedLen, mask, log)) return false;
  std::vector<unsigned char> db(em, em + maskedLen);
  xorInto(db.data(), mask.getData(), maskedLen);
  // The mask may have set the top bits again, as the encoder cleared them after masking; without
  // this the search for the marker could stop at byte 0.
  db[0] &= topMask;
  size_t i = 0;
  while (i < db.size() && db[i] == 0) ++i;
  // The first byte that is not zero must be the 01 marker. What follows it is the salt, so its
  // length comes from the marker's position and need not be known beforehand.
  if (i >= db.size()) {
    log.logError("Invalid PSS encoded message content (3)");
    return false;
  }
  if (db[i] != 0x01) {
    log.logError("Invalid PSS encoded message content (4)");
    return false;
  }
  // A negative expected length accepts whatever salt length was found.
  if (expectedSaltLen >= 0 && db.size() - i - 1 != static_cast<size_t>(expectedSaltLen)) {
    log.logError("PSS salt length differs from the expected length.");
    return true;
  }
  std::vector<unsigned char> mPrime(8, 0);
  mPrime.insert(mPrime.end(), mHash, mHash + hLen);
  mPrime.insert(mPrime.end(), db.begin() + static_cast<long>(i) + 1, db.end());
  DataBuffer hPrime;
  if (!digest(mPrime.data(), static_cast<uint32_t>(mPrime.size()), hashId, hPrime)) return false;
  // The size test keeps memcmp inside the digest when hLen is larger than the output of hashId.
  if (hPrime.getSize() >= hLen && std::memcmp(hPrime.getData(), H, hLen) == 0) {
    if (log.verbose()) log.logInfo("Success: PSS encoding is OK and hashes match.");
    valid = true;
    return true;
  }
  log.logError("PSS encoding is OK, but hashes do not match");
  log.logDataHex("Hprime", hPrime.getData(), hPrime.getSize());
  log.logDataUint32("Hprime_sz", hPrime.getSize());
  log.logDataHex("H", H, hLen);
  log.logDataUint32("H_sz", hLen);
  return true;
}

bool pss_verify_any_mgf(const unsigned char* mHash, uint32_t hLen, int hashId, const unsigned char* em,
                        uint32_t emLen, int mgfHashId, int modulusBits, bool& valid, LogBase& log) {
  valid = false;
  // The caller's MGF hash goes first, then the message hash, SHA-256 and SHA-1, each left out when
  // it equals the caller's. That makes four entries at most, the size of the array.
  int tries[4] = {mgfHashId, 0, 0, 0};
  int count = 1;
  if (hashId != mgfHashId) tries[count++] = hashId;
  if (mgfHashId != kHashSha256) tries[count++] = kHashSha256;
  if (mgfHashId != kHashSha1) tries[count++] = kHashSha1;
  for (int i = 0; i < count; ++i) {
    // Skips a neighbouring repeat: an MGF hash of SHA-1 with a message hash of SHA-256 lists
    // SHA-1, SHA-256, SHA-256, and the third is passed over.
    if (i > 0 && tries[i] == tries[i - 1]) continue;
    if (!pss_verify(mHash, hLen, hashId, em, emLen, tries[i], modulusBits, valid, log)) return false;
    // Unlike pss_verify, this function returns true only when valid is true as well.
    if (valid) return true;
  }
  return false;
}

}  // namespace varnok
