/*
 * Hashes passwords with bcrypt and derives key bytes with bcrypt_pbkdf, both on top of
 * BlowfishKey's salted key expansion. For a new hash, a random salt text is built first and then
 * goes through the same parser that handles a caller's salt, so both routes share one set of
 * checks. The parsed cost, salt and password drive the expansions, and the resulting cipher state
 * encrypts a fixed text whose ciphertext becomes the hash. The derivation instead feeds SHA-512
 * digests into a similar block function and interleaves its 32-byte results over the output.
 */
#include "crypto/bcrypt.h"

#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/blowfish.h"
#include "crypto/random.h"
#include "crypto/secure_wipe.h"
#include "crypto/sha512.h"

namespace varnok {

namespace {

// Position is value: '.' is 0, 'A' is 2, 'a' is 28, '0' is 54 and '9' is 63. Reordering it would
// make existing hashes unreadable.
const char kAlphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int alphabetIndex(char c) {
  // strchr also matches the terminator, so without the test a NUL would come back as index 64
  // instead of -1.
  const char* p = c == '\0' ? nullptr : std::strchr(kAlphabet, c);
  return p == nullptr ? -1 : static_cast<int>(p - kAlphabet);
}

// bcrypt's radix-64: like base64 with its own alphabet and no padding.
std::string encode64(const uint8_t* d, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t c1 = d[i];
    s += kAlphabet[c1 >> 2];
    uint32_t c = (c1 & 3) << 4;
    // A tail of one byte gives two characters and a tail of two gives three. Thus 16 salt bytes
    // become 5 * 4 + 2 = 22 characters, and 23 hash bytes become 7 * 4 + 3 = 31.
    if (i + 1 >= n) {
      s += kAlphabet[c];
      break;
    }
    const uint32_t c2 = d[i + 1];
    s += kAlphabet[c | (c2 >> 4)];
    c = (c2 & 15) << 2;
    if (i + 2 >= n) {
      s += kAlphabet[c];
      break;
    }
    const uint32_t c3 = d[i + 2];
    s += kAlphabet[c | (c3 >> 6)];
    s += kAlphabet[c3 & 63];
  }
  return s;
}

// Decodes up to `want` bytes; false on a character outside the alphabet.
bool decode64(const char* s, size_t len, size_t want, uint8_t* out, size_t& got) {
  got = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len && got < want; ++i) {
    const int v = alphabetIndex(s[i]);
    if (v < 0) return false;
    // Old bits may run off the top of acc harmlessly: at most 12 are pending after a character is
    // added. For the 22-character salt that is 132 bits for 16 bytes, so the low 4 bits of the
    // last character are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[got++] = static_cast<uint8_t>(acc >> bits);
    }
  }
  return true;
}

const uint8_t kMagic[] = "OrpheanBeholderScryDoubt";

}  // namespace

// An out-of-range cost is clamped here, 3 to 4 and 40 to 31, whereas bcryptWithSalt rejects it.
bool _vnBcrypt::genSalt(int cost, StringBuffer& out, LogBase& log) {
  if (cost < 4) cost = 4;
  if (cost > 31) cost = 31;
  DataBuffer raw;
  if (!appendRandomBytesLogged(16, raw, log)) return false;
  // Two digits with a leading zero, as the parser expects: cost 5 gives "05$".
  char digits[4] = {static_cast<char>('0' + cost / 10), static_cast<char>('0' + cost % 10), '$', 0};
  const std::string salt = encode64(raw.getData(), 16);
  return out.append(m_version) && out.append(digits) && out.append(salt.c_str());
}

bool _vnBcrypt::bcryptWithSalt(const char* password, const char* salt, StringBuffer& out,
                               LogBase& log) {
  LogContextExitor ctx(log, "bcryptWithSalt");
  const size_t len = salt == nullptr ? 0 : std::strlen(salt);
  if (len < 7) {
    log.logError("salt is too short.");
    return false;
  }
  if (salt[0] != '$' || salt[1] != '2') {
    log.logError("The salt version is invalid.  Must begin with $2");
    return false;
  }
  char revision = 0;
  // off is the index of the first cost digit: 3 after "$2$", 4 after "$2a$" or "$2b$".
  size_t off = 3;
  if (salt[2] != '$') {
    revision = salt[2];
    if ((revision != 'a' && revision != 'b') || salt[3] != '$') {
      log.logError("The salt revision version is invalid.  Must equal 'a' or 'b'");
      return false;
    }
    off = 4;
  }
  // The length is tested first so that the indexing after it stays inside the string.
  if (len < off + 3 || salt[off + 2] != '$' || salt[off] < '0' || salt[off] > '9' ||
      salt[off + 1] < '0' || salt[off + 1] > '9') {
    log.logError("The number of rounds is missing.");
    return false;
  }
  // Only a minimum is required, and text after the 22 salt characters is ignored. A complete
  // stored hash can therefore be passed as the salt, and the result compared with it to check a
  // password.
  if (len < off + 3 + 22) {
    log.logError("salt is too short..");
    return false;
  }
  const int cost = (salt[off] - '0') * 10 + (salt[off + 1] - '0');
  if (log.verbose()) log.logDataInt("costFactor", cost);
  if (cost < 4 || cost > 31) {
    log.logError("Number of rounds must be between 4 and 31 inclusive.");
    return false;
  }
  const std::string saltText(salt + off + 3, 22);
  if (log.verbose()) log.logData("sbSalt", saltText.c_str());
  uint8_t csalt[16];
  size_t got = 0;
  const bool decoded = decode64(saltText.data(), saltText.size(), 16, csalt, got);
  if (log.verbose()) {
    log.logDataInt("dbSaltLen1", static_cast<int>(got));
    log.logDataHex("dbSaltHex", csalt, static_cast<uint32_t>(got));
  }
  if (!decoded || got != 16) {
    log.logError("Salt must be 16 bytes.");
    return false;
  }

  // The key: the password cut to 72 ("a") or 73 ("b") bytes, then a zero
  // byte unless the salt has no revision letter.
  const size_t pwLen = password == nullptr ? 0 : std::strlen(password);
  // The expansion reads 18 words, so just the first 72 key bytes have an effect. Both cuts
  // therefore give the same hash for the same password, and the prefix letter alone differs.
  const size_t cut = revision == 'b' ? 73 : 72;
  DataBuffer key;
  key.setSecure(true);
  key.append(password, static_cast<uint32_t>(pwLen < cut ? pwLen : cut));
  // An empty key gets the zero byte even without a revision letter, because the expansion reads at
  // least one byte from it.
  if (revision != 0 || key.getSize() == 0) key.appendChar(0);

  BlowfishKey bf;
  bf.initState();
  bf.expandKey(csalt, 16, key.getData(), key.getSize());
  // The cost is an exponent: 12 means 4096 rounds of two expansions each. The 64-bit type keeps
  // the count and the loop variable clear of signed overflow at cost 31.
  const uint64_t rounds = uint64_t(1) << cost;
  for (uint64_t r = 0; r < rounds; ++r) {
    // Password first, then salt; swapping the two would change every hash.
    bf.expandKey(nullptr, 0, key.getData(), key.getSize());
    bf.expandKey(nullptr, 0, csalt, 16);
  }
  uint32_t cdata[6];
  for (int i = 0; i < 6; ++i) {
    cdata[i] = (uint32_t(kMagic[4 * i]) << 24) | (uint32_t(kMagic[4 * i + 1]) << 16) |
               (uint32_t(kMagic[4 * i + 2]) << 8) | kMagic[4 * i + 3];
  }
  // The three 8-byte blocks are each encrypted 64 times on their own, with no chaining between
  // them.
  for (int i = 0; i < 64; ++i) {
    for (int b = 0; b < 6; b += 2) bf.encryptWords(cdata[b], cdata[b + 1]);
  }
  uint8_t ct[24];
  for (int i = 0; i < 6; ++i) {
    ct[4 * i] = static_cast<uint8_t>(cdata[i] >> 24);
    ct[4 * i + 1] = static_cast<uint8_t>(cdata[i] >> 16);
    ct[4 * i + 2] = static_cast<uint8_t>(cdata[i] >> 8);
    ct[4 * i + 3] = static_cast<uint8_t>(cdata[i]);
  }
  // The prefix is copied from the input, but the salt is encoded again from its bytes, so unused
  // bits in its last character come out as zero.
  std::string result(salt, off + 3);
  result += encode64(csalt, 16);
  // The 24th ciphertext byte is left out, as the bcrypt format has it. With a lettered prefix the
  // text is 7 + 22 + 31 = 60 characters.
  result += encode64(ct, 23);
  secureWipe(ct, sizeof ct);
  secureWipe(cdata, sizeof cdata);
  return out.append(result.c_str());
}

bool _vnBcrypt::bcryptHash(const char* password, int cost, StringBuffer& out, LogBase& log) {
  // The salt goes to its own buffer, so out receives the finished hash and not a second copy of
  // the salt.
  StringBuffer salt;
  if (!genSalt(cost, salt, log)) return false;
  return bcryptWithSalt(password, salt.getString(), out, log);
}

namespace {

// OpenSSH's bcrypt_hash: EksBlowfish keyed by the SHA-512 of the password
// and salt, 64 rounds, over "OxychromaticBlowfishSwatDynamite".
void bcryptHashBlock(const uint8_t sha2pass[64], const uint8_t sha2salt[64], uint8_t out[32]) {
  static const uint8_t kText[] = "OxychromaticBlowfishSwatDynamite";
  BlowfishKey bf;
  bf.initState();
  // The 64-byte digests are shorter than the 72 bytes the subkeys take, so the last two subkeys
  // reuse the first 8 bytes of sha2pass.
  bf.expandKey(sha2salt, 64, sha2pass, 64);
  for (int i = 0; i < 64; ++i) {
    // Salt before password here, the reverse of the order in bcryptWithSalt.
    bf.expandKey(nullptr, 0, sha2salt, 64);
    bf.expandKey(nullptr, 0, sha2pass, 64);
  }
  uint32_t cdata[8];
  for (int i = 0; i < 8; ++i) {
    cdata[i] = (uint32_t(kText[4 * i]) << 24) | (uint32_t(kText[4 * i + 1]) << 16) |
               (uint32_t(kText[4 * i + 2]) << 8) | kText[4 * i + 3];
  }
  for (int i = 0; i < 64; ++i) {
    for (int b = 0; b < 8; b += 2) bf.encryptWords(cdata[b], cdata[b + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    // Words are loaded big-endian but stored little-endian, unlike in bcryptWithSalt; the derived
    // key depends on this.
    out[4 * i + 3] = static_cast<uint8_t>(cdata[i] >> 24);
    out[4 * i + 2] = static_cast<uint8_t>(cdata[i] >> 16);
    out[4 * i + 1] = static_cast<uint8_t>(cdata[i] >> 8);
    out[4 * i] = static_cast<uint8_t>(cdata[i]);
  }
  secureWipe(cdata, sizeof cdata);
}

}  // namespace

bool _vnBcrypt::bcryptPbkdf(const unsigned char* password, size_t passwordLen,
                            const unsigned char* salt, size_t saltLen, unsigned rounds,
                            size_t outLen, DataBuffer& out, LogBase& log) {
  constexpr size_t kOut = 32;
  // The 1024-byte limit keeps the stride at 32 or less, and the block number picks the offset
  // within a stride.
  if (rounds < 1 || passwordLen == 0 || saltLen == 0 || outLen == 0 || outLen > kOut * kOut ||
      saltLen > (1u << 20) || password == nullptr || salt == nullptr) {
    log.logError("Invalid arguments for bcrypt_pbkdf.");
    return false;
  }
  uint8_t* key = out.getAppendPtr(static_cast<uint32_t>(outLen));
  if (key == nullptr) return false;
  // stride is the number of blocks needed and amt the bytes taken from each. For outLen 48 they
  // are 2 and 24: block 1 fills offsets 0, 2, ... 46 and block 2 fills 1, 3, ... 47.
  const size_t stride = (outLen + kOut - 1) / kOut;
  size_t amt = (outLen + stride - 1) / stride;
  uint8_t sha2pass[64], sha2salt[64], tmp[32], acc[32];
  Sha512Hash sha;
  sha.digestBytes(password, passwordLen, sha2pass);
  size_t remaining = outLen;
  for (uint32_t count = 1; remaining > 0; ++count) {
    const uint8_t countSalt[4] = {static_cast<uint8_t>(count >> 24),
                                  static_cast<uint8_t>(count >> 16),
                                  static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    sha.initialize();
    sha.update(salt, saltLen);
    sha.update(countSalt, 4);
    sha.final(sha2salt);
    bcryptHashBlock(sha2pass, sha2salt, tmp);
    std::memcpy(acc, tmp, kOut);
    // The first round is done above, so rounds == 1 skips this loop. Each later salt is the digest
    // of the previous block output, not of the running XOR in acc.
    for (unsigned i = 1; i < rounds; ++i) {
      sha.digestBytes(tmp, kOut, sha2salt);
      bcryptHashBlock(sha2pass, sha2salt, tmp);
      for (size_t j = 0; j < kOut; ++j) acc[j] ^= tmp[j];
    }
    // The key bytes are spread over the output with the stride.
    if (amt > remaining) amt = remaining;
    size_t i = 0;
    for (; i < amt; ++i) {
      const size_t dest = i * stride + (count - 1);
      if (dest >= outLen) break;
      key[dest] = acc[i];
    }
    remaining -= i;
  }
  secureWipe(sha2pass, sizeof sha2pass);
  secureWipe(sha2salt, sizeof sha2salt);
  secureWipe(tmp, sizeof tmp);
  secureWipe(acc, sizeof acc);
  // The bytes were written past the buffer's current size, so they count as content only from here
  // on.
  out.addToSize(static_cast<uint32_t>(outLen));
  return true;
}

}  // namespace varnok
