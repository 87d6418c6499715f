// Key derivation (PBKDF1, PBKDF2), bcrypt password hashing, one-time
// passwords (HOTP, TOTP) and the integer encoder they build on. These members
// take every input as an argument; none reads the object's key or hash.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/crit_sec.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypt2/cls_crypt2.h"
#include "crypto/bcrypt.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "crypto/hmac.h"
#include "crypto/pbkdf.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Turns passwords, shared secrets and integers into encoded keys, hashes and codes. Both PBKDF
// members take the same path: kdfArgs checks the iteration count, hash name, encoding and salt,
// kdfPasswordBytes makes the password bytes, and the derived key is encoded into out. Hotp and
// Totp each build an 8-byte big-endian counter and leave the code itself to the shared hotp. The
// public members hold the object's lock while they run; the bcrypt work factor and the uu settings
// are read from the object.
constexpr int kMaxIterations = 10000000;

// The password bytes of the KDF members: "hex" and "base64" decode the text,
// any other name is a charset.
bool kdfPasswordBytes(XString& password, XString& charset, DataBuffer& out) {
  password.setSecureX(true);
  out.setSecure(true);
  StringBuffer name(charset.getUtf8());
  name.trimWhitespace();
  if (name.equalsNoCase("hex") || name.equalsNoCase("base64")) {
    // The test above ignores case, but the name is passed on in lower case, so "Base64" reaches
    // appendEncoded as "base64".
    name.toLowerCase();
    return appendEncoded(out, password.getUtf8(), name.getString());
  }
  _vnCharset cs;
  // An unknown charset name does not fail the call: the password is then converted as utf-8, so a
  // misspelt name still derives a key.
  if (!cs.setByName(name.getString())) cs.setByName("utf-8");
  return getConvertedByCharset(password, cs, out);
}

}  // namespace

// Stops at the first bad argument, so a bad iteration count is reported before a bad hash name.
// saltBytes and hashId may be used only when it returns true.
bool ClsCrypt2::kdfArgs(XString& hashAlg, XString& salt, int iterations, XString& encoding,
                        DataBuffer& saltBytes, int& hashId) {
  if (iterations < 1 || iterations > kMaxIterations) {
    m_log.logError("The iteration count must be from 1 to 10000000.");
    m_log.logDataInt("iterationCount", iterations);
    return false;
  }
  hashId = hashIdFromName(hashAlg.getUtf8());
  if (hashId == 0) {
    m_log.logError("The hash algorithm is not known.");
    m_log.logDataX("hashAlg", hashAlg);
    return false;
  }
  _clsEncode enc;
  // An unknown encoding name is refused here, before any derivation. Both callers encode the key
  // under the same name later, which is why they call encoderFor there without a check of their
  // own.
  if (!knownEncoderFor(encoding, enc)) return false;
  // Decoding to zero bytes is an error only when the salt text was not empty. Without the size
  // test, text that yields no byte would derive a key as if no salt had been given.
  if (!enc.decodeBinary(salt, saltBytes, false, m_log) ||
      (saltBytes.getSize() == 0 && !salt.isEmpty())) {
    m_log.logError("The salt does not decode in the named encoding.");
    return false;
  }
  return true;
}

bool ClsCrypt2::Pbkdf1(XString& password, XString& charset, XString& hashAlg, XString& salt,
                       int iterationCount, int outputKeyBitLen, XString& encoding, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Pbkdf1");
  DataBuffer pw;
  DataBuffer saltBytes;
  int hashId = 0;
  // The password is converted only after the other arguments have passed.
  bool ok = kdfArgs(hashAlg, salt, iterationCount, encoding, saltBytes, hashId) &&
            kdfPasswordBytes(password, charset, pw);
  DataBuffer key;
  key.setSecure(true);
  if (ok) {
    // This routine gets the password as a C string, so the appended zero is what bounds it.
    // Password bytes 61 00 62 count as the single byte 61 here, while Pbkdf2 passes the whole
    // buffer.
    pw.appendChar(0);  // the password ends at its first zero byte
    ok = varnok::Pbkdf1(reinterpret_cast<const char*>(pw.getData()), hashIdToAlgName(hashId),
                        saltBytes, iterationCount, outputKeyBitLen / 8, key);
  }
  if (ok && m_log.verbose()) m_log.logDataUint32("numDerivedBytes", key.getSize());
  if (ok) {
    _clsEncode enc;
    encoderFor(encoding, enc);
    out.setSecureX(true);
    ok = enc.encodeBinary(key, out, false, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::Pbkdf2(XString& password, XString& charset, XString& hashAlg, XString& salt,
                       int iterationCount, int outputKeyBitLen, XString& encoding, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Pbkdf2");
  m_log.logDataX("charset", charset);
  m_log.logDataX("hashAlg", hashAlg);
  m_log.logDataX("salt", salt);
  m_log.logDataInt("iterationCount", iterationCount);
  m_log.logDataInt("outputKeyBitLen", outputKeyBitLen);
  m_log.logDataX("encoding", encoding);
  DataBuffer pw;
  DataBuffer saltBytes;
  int hashId = 0;
  bool ok = kdfArgs(hashAlg, salt, iterationCount, encoding, saltBytes, hashId) &&
            kdfPasswordBytes(password, charset, pw);
  if (ok) m_log.logDataUint32("numBytesSalt", saltBytes.getSize());
  DataBuffer key;
  key.setSecure(true);
  if (ok) {
    // Only whole bytes are derived, as the division drops the remainder: 256 bits give 32 bytes
    // and 132 bits give 16.
    const int n = outputKeyBitLen / 8;
    ok = varnok::Pbkdf2(pw, hashIdToAlgName(hashId), saltBytes, iterationCount, n, key, m_log);
    if (!ok) m_log.logError("Pbkdf2 failed.");
  }
  if (ok) {
    m_log.logDataUint32("pbkdf2ResultLen", key.getSize());
    _clsEncode enc;
    encoderFor(encoding, enc);
    out.setSecureX(true);
    ok = enc.encodeBinary(key, out, false, m_log);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::BCryptHash(XString& password, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "BCryptHash");
  password.setSecureX(true);
  _vnBcrypt bc;
  const char* pw = password.getUtf8();
  // A leading $2b$ in the password argument selects that version and is not hashed: "$2b$secret"
  // hashes "secret".
  if (std::strncmp(pw, "$2b$", 4) == 0) {
    bc.setVersion2b(true);
    pw += 4;
  }
  StringBuffer salt;
  StringBuffer hash;
  // The work factor travels inside the salt text, so bcryptWithSalt takes no cost argument. out is
  // written only when both steps succeed.
  bool ok = bc.genSalt(m_bcryptWorkFactor, salt, m_log) &&
            bc.bcryptWithSalt(pw, salt.getString(), hash, m_log);
  if (ok) out.setFromSbUtf8(hash);
  return ok;
}

// Hashes the password again with the stored hash as the salt argument, because a bcrypt hash text
// carries its version, cost and salt ahead of the digest. The object's work factor plays no part,
// so hashes made under another factor still verify. A hash that cannot be computed is logged as a
// failure; a mismatch just returns false.
bool ClsCrypt2::BCryptVerify(XString& password, XString& bcryptHash) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "BCryptVerify");
  password.setSecureX(true);
  _vnBcrypt bc;
  StringBuffer computed;
  if (!bc.bcryptWithSalt(password.getUtf8(), bcryptHash.getUtf8(), computed, m_log)) {
    logSuccessFailure(false);
    return false;
  }
  if (m_log.verbose()) {
    m_log.logDataX("expectedHash", bcryptHash);
    m_log.logDataSb("computedHash", computed);
  }
  // The lengths must agree before the comparison, which is given one length, n, for both texts.
  const uint32_t n = bcryptHash.getSizeUtf8();
  return n == computed.length() &&
         constantTimeEquals(computed.getString(), bcryptHash.getUtf8(), n);
}

// Computes one code from raw counter bytes; the callers hold the lock and log the outcome.
// numDigits is clamped, not refused: 10 gives an 8-digit code and 0 gives one digit.
bool ClsCrypt2::hotp(XString& secret, XString& secretEnc, const DataBuffer& counter, int numDigits,
                     int truncOffset, XString& hashAlg, XString& out) {
  if (numDigits < 1) numDigits = 1;
  if (numDigits > 8) numDigits = 8;
  DataBuffer key;
  key.setSecure(true);
  secret.setSecureX(true);
  if (!secret.isEmpty() && !appendEncoded(key, secret.getUtf8(), secretEnc.getUtf8())) {
    m_log.logError("Failed to properly decode the secret.");
    m_log.logDataX("secretEnc", secretEnc);
    return false;
  }
  const int hashId = hashIdFromName(hashAlg.getUtf8());
  if (m_log.verbose()) m_log.logDataInt("hashAlgId", hashId);
  DataBuffer mac;
  if (hashId == 0 || !Hmac::hmacToDb(counter, key, hashId, mac)) {
    m_log.logError("HMAC failed.");
    m_log.logDataX("hashAlg", hashAlg);
    return false;
  }
  if (m_log.verbose()) m_log.logDataHexDb("hmac", mac);
  const uint32_t len = mac.getSize();
  const unsigned char* h = mac.getData();
  // The low four bits of the last MAC byte pick the offset, 0 to 15: a last byte of 5a gives 10.
  uint32_t offset = h[len - 1] & 0x0f;
  // A fixed offset replaces the computed one only from 0 to below len - 4, which is 0 to 15 for a
  // 20-byte MAC. Any other value, such as -1, keeps the computed offset without an error.
  if (truncOffset >= 0 && static_cast<uint32_t>(truncOffset) < len - 4)
    offset = static_cast<uint32_t>(truncOffset);
  // For a 16-byte MAC, offset 12 passes (12 + 4 = 16) and 13 is refused.
  if (offset + 4 > len) {
    // Short MACs (md5 and the like) can point past their end: refused.
    m_log.logError("The truncation offset reaches past the end of the HMAC.");
    m_log.logDataUint32("offset", offset);
    m_log.logDataUint32("hmacLen", len);
    return false;
  }
  // Masking the top bit keeps the number within 31 bits. Bytes 80 00 01 02 give 258, printed as
  // 000258 for six digits.
  uint32_t code = (uint32_t(h[offset] & 0x7f) << 24) | (uint32_t(h[offset + 1]) << 16) |
                  (uint32_t(h[offset + 2]) << 8) | h[offset + 3];
  uint32_t mod = 1;
  // The clamp to 8 digits keeps mod at 100000000 or below, which fits 32 bits.
  for (int i = 0; i < numDigits; ++i) mod *= 10;
  code %= mod;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*u", numDigits, code);
  out.setFromUtf8(digits);
  return true;
}

bool ClsCrypt2::Hotp(XString& secret, XString& secretEnc, XString& counterHex, int numDigits,
                     int truncOffset, XString& hashAlg, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Hotp");
  DataBuffer counter;
  StringBuffer hex(counterHex.getUtf8());
  hex.trimWhitespace();
  // "123" becomes "0123" and decodes to the bytes 01 23; the loop below then pads on the left to
  // 00 00 00 00 00 00 01 23, which keeps the counter's value.
  if (hex.length() % 2) hex.prepend("0");  // a counter written with an odd digit count
  bool ok = appendEncoded(counter, hex.getString(), "hex");
  if (ok && counter.getSize() > 8) {
    m_log.logError("counterHex must be 8 bytes in size, such as 000000001234");
    ok = false;
  } else if (!ok) {
    m_log.logError("counterHex is not hexadecimal.");
  }
  if (ok) {
    while (counter.getSize() < 8) counter.prepend("\0", 1);
    ok = hotp(secret, secretEnc, counter, numDigits, truncOffset, hashAlg, out);
  }
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::Totp(XString& secret, XString& secretEnc, XString& t0, XString& tNow, int tStep,
                     int numDigits, int truncOffset, XString& hashAlg, XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "Totp");
  if (tStep < 1) tStep = 1;
  StringBuffer s0(t0.getUtf8());
  int64_t start = s0.int64Value();
  StringBuffer sNow(tNow.getUtf8());
  sNow.trimWhitespace();
  // A blank tNow means the system clock; otherwise it is a number on the same scale as t0.
  int64_t now = sNow.length() == 0 ? static_cast<int64_t>(std::time(nullptr)) : sNow.int64Value();
  // After these three clamps now is never below start, so the difference cannot be negative and a
  // time before t0 gives counter 0.
  if (start < 0) start = 0;
  if (now < 0) now = 0;
  if (start > now) now = start;
  // Whole steps since t0: with t0 0 and tStep 30, a tNow of 59 gives 1 and 60 gives 2.
  int64_t counter = (now - start) / tStep;
  if (counter > 0xffffffffLL) counter = 0xffffffffLL;
  DataBuffer bytes;
  bytes.appendUint64Be(static_cast<uint64_t>(counter));
  StringBuffer hex;
  encodeDB(bytes, "hex", hex);
  m_log.logDataSb("counterHex", hex);
  bool ok = hotp(secret, secretEnc, bytes, numDigits, truncOffset, hashAlg, out);
  logSuccessFailure(ok);
  return ok;
}

bool ClsCrypt2::EncodeInt(int value, int numBytes, bool littleEndian, XString& encoding,
                          XString& out) {
  CritSecExitor lock(this);
  LogContextExitor ctx(this, "EncodeInt");
  if (numBytes < 1 || numBytes > 1000000) {
    m_log.logError("Invalid number of bytes");
    m_log.logDataInt("numBytes", numBytes);
    return false;
  }
  DataBuffer bytes;
  if (!bytes.appendCharN(0, static_cast<uint32_t>(numBytes))) {
    m_log.logError("Memory alloc failure");
    return false;
  }
  unsigned char* p = bytes.getData();
  const uint32_t v = static_cast<uint32_t>(value);
  // At most four bytes come from the value, lowest first; the others keep their zeros, with no
  // sign extension. 258 in two bytes is 02 01 little-endian or 01 02 big-endian, and -1 in six
  // bytes big-endian is 00 00 ff ff ff ff. Fewer than four bytes keep the low end of the value.
  for (int i = 0; i < 4 && i < numBytes; ++i) {
    const unsigned char b = static_cast<unsigned char>(v >> (8 * i));
    p[littleEndian ? i : numBytes - 1 - i] = b;
  }
  _clsEncode enc;
  encoderFor(encoding, enc);
  // The uu mode and file name are copied from the object when its own encoding setting is uu.
  if (getEncodingId() == kUu) {
    StringBuffer mode;
    getUuModeSb(mode);
    enc.setUuModeSb(mode);
    XString name;
    get_UuFilename(name);
    enc.put_UuFilename(name);
  }
  return enc.encodeBinary(bytes, out, false, m_log);
}

}  // namespace varnok
