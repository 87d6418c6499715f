/*
 * Reads and writes Java key stores in their binary form and does the password-based protection of
 * the keys in them. Loading moves one cursor over the input, sorts each entry by its tag into the
 * private-key, trusted-certificate or secret-key list, and then checks the keyed digest over the
 * bytes consumed. Writing hashes its own output with the same prefix, so the two sides have to
 * change together. Neither decrypts a key: that is left to jksProtectKey with jksRecoverKey for
 * private keys and sealKey with unsealKey for secret keys, which work on one entry at a time.
 */
#include "pkcs/jks_store.h"

#include <cctype>
#include <cstring>

#include "certs/der_reader.h"
#include "certs/varnok_x509.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/random.h"
#include "crypto/sym_settings.h"

namespace varnok {

namespace {

// load accepts either of these two magics and parses the entries the same way after both; write
// picks between them by what the store holds.
constexpr uint32_t kMagicJks = 0xFEEDFEED;
constexpr uint32_t kMagicJceks = 0xCECECECE;
// Not a key store magic: load compares against it only to give a more helpful error message.
constexpr uint32_t kMagicPfx = 0x30820A2D;
// The constant of the public format that the keyed digest mixes in.
constexpr char kDigestConstant[] = "Mighty Aphrodite";
// These identifiers name the protection scheme inside a protected private key. jksRecoverKey
// chooses its algorithm by them, and write uses the second to decide on the store type.
constexpr const char* kOidJksKey = "1.3.6.1.4.1.42.2.17.1.1";
constexpr const char* kOidJceksKey = "1.3.6.1.4.1.42.2.19.1";
constexpr const char* kPbeMd5Des3 = "PBEWithMD5AndTripleDES";
constexpr uint8_t kByteArrayUid[8] = {0xAC, 0xF3, 0x17, 0xF8, 0x06, 0x08, 0x54, 0xE0};

// A bounded big-endian reader: each read fails without moving on when too
// few bytes remain.
class Cursor {
 public:
  // The bytes are neither copied nor owned, so the input has to outlive the cursor.
  Cursor(const uint8_t* p, uint32_t n) : m_p(p), m_n(n) {}
  uint32_t pos() const { return m_pos; }
  // Each read checks this before it advances, which keeps m_pos at or below m_n; otherwise the
  // unsigned subtraction would wrap to a huge count and the bounds checks would pass.
  uint32_t left() const { return m_n - m_pos; }
  bool u8(uint8_t& v) {
    if (left() < 1) return false;
    v = m_p[m_pos++];
    return true;
  }
  bool expect(uint8_t v) {
    if (left() < 1 || m_p[m_pos] != v) return false;
    ++m_pos;
    return true;
  }
  bool expectBytes(const uint8_t* v, uint32_t n) {
    if (left() < n || std::memcmp(m_p + m_pos, v, n) != 0) return false;
    m_pos += n;
    return true;
  }
  bool u16(uint32_t& v) {
    if (left() < 2) return false;
    v = (uint32_t{m_p[m_pos]} << 8) | m_p[m_pos + 1];
    m_pos += 2;
    return true;
  }
  // The most significant byte comes first: FE ED FE ED reads as 0xFEEDFEED. The casts to uint32_t
  // come before the shifts, so that a top byte of 0x80 or more is not shifted into the sign bit of
  // an int.
  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    v = (uint32_t{m_p[m_pos]} << 24) | (uint32_t{m_p[m_pos + 1]} << 16) |
        (uint32_t{m_p[m_pos + 2]} << 8) | m_p[m_pos + 3];
    m_pos += 4;
    return true;
  }
  bool i64(int64_t& v) {
    if (left() < 8) return false;
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x = (x << 8) | m_p[m_pos + i];
    m_pos += 8;
    v = static_cast<int64_t>(x);
    return true;
  }
  bool bytes(uint32_t n, std::string& out) {
    if (left() < n) return false;
    out.assign(reinterpret_cast<const char*>(m_p + m_pos), n);
    m_pos += n;
    return true;
  }
  // On too few bytes `out` is left as it was. A count of zero succeeds and leaves `out` empty.
  bool bytes(uint32_t n, DataBuffer& out) {
    if (left() < n) return false;
    out.clear();
    if (n && !out.append(m_p + m_pos, n)) return false;
    m_pos += n;
    return true;
  }
  bool skip(uint32_t n) {
    if (left() < n) return false;
    m_pos += n;
    return true;
  }
  // A string: 16-bit byte count and the bytes.
  bool utf(std::string& out) {
    uint32_t n = 0;
    // u16 moves past the count before the bytes are known to be there, so the start is kept and
    // restored on failure to hold to the class rule of not moving on.
    const uint32_t at = m_pos;
    if (!u16(n)) return false;
    if (!bytes(n, out)) {
      m_pos = at;
      return false;
    }
    return true;
  }
  // A 32-bit count and the bytes.
  bool sized(DataBuffer& out) {
    uint32_t n = 0;
    // The same restore as in utf. The count comes straight from the input, but bytes compares it
    // with what is left before anything is copied, so an oversized count fails without an
    // allocation.
    const uint32_t at = m_pos;
    if (!u32(n) || !bytes(n, out)) {
      m_pos = at;
      return false;
    }
    return true;
  }

 private:
  const uint8_t* m_p;
  uint32_t m_n;
  uint32_t m_pos = 0;
};

void putU16(uint32_t v, DataBuffer& out) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  out.append(b, 2);
}

void putU32(uint32_t v, DataBuffer& out) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  out.append(b, 4);
}

// Filled from the last byte backwards, which gives the big-endian order that i64 reads. The detour
// through uint64_t keeps the shifts well defined for negative values.
void putI64(int64_t v, DataBuffer& out) {
  uint8_t b[8];
  uint64_t x = static_cast<uint64_t>(v);
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(x);
    x >>= 8;
  }
  out.append(b, 8);
}

// The count field has 16 bits, so a string of 65536 bytes or more is refused before anything is
// written. The limit is on bytes, not characters.
bool putUtf(const std::string& s, DataBuffer& out) {
  if (s.size() > 0xFFFF) return false;
  putU16(static_cast<uint32_t>(s.size()), out);
  return out.append(s.data(), static_cast<uint32_t>(s.size()));
}

void putSized(const uint8_t* p, uint32_t n, DataBuffer& out) {
  putU32(n, out);
  if (n) out.append(p, n);
}

// Starts the hash for both load and write: the password as big-endian UTF-16, then the constant.
// It has to run after init and before the store bytes are added, since the order decides the
// digest.
void keyedDigestPrefix(const std::string& password, HashState& sha) {
  // With an empty password the hash simply begins with the constant, so a store written without a
  // password still carries a digest that can be checked.
  if (!password.empty()) {
    DataBuffer pw;
    pw.setSecure(true);
    jksPasswordUtf16(password, pw);
    sha.update(pw.getData(), pw.getSize());
  }
  // 16 is the length of the text without its terminating zero, which must stay out of the hash.
  sha.update(kDigestConstant, 16);
}

// Reads one certificate as an optional type, a 32-bit length and the DER bytes. Only version 2
// stores carry the type; for version 1 it comes back empty.
bool readCert(int version, Cursor& c, std::string& type, std::string& der, LogBase& log) {
  type.clear();
  if (version == 2 && !c.utf(type)) {
    log.logError("Failed to parse cert type.");
    return false;
  }
  uint32_t n = 0;
  if (!c.u32(n)) {
    log.logError("Failed to parse cert size.");
    return false;
  }
  if (!c.bytes(n, der)) {
    log.logError("Failed to get cert bytes.");
    return false;
  }
  // Parsing here serves the log alone. A certificate that does not parse is still accepted on
  // reading, whereas writeCert refuses it.
  if (log.verbose()) {
    log.logData("certType", type.c_str());
    DataBuffer d;
    d.append(der.data(), static_cast<uint32_t>(der.size()));
    if (auto x = VarnokX509::loadDer(d, log)) {
      log.logData("certSubjectDN", x->dnValueText(true).c_str());
      if (x->isSelfIssued()) log.logInfo("cert is a CA root or self-issued.");
    }
  }
  return true;
}

// A false result can leave the type string already in `out`, so the caller has to drop the whole
// output, as write does by failing.
bool writeCert(int version, const std::string& type, const std::string& der, DataBuffer& out) {
  if (der.empty()) return false;
  DataBuffer d;
  d.append(der.data(), static_cast<uint32_t>(der.size()));
  LogNull quiet;
  if (!VarnokX509::loadDer(d, quiet)) return false;  // only certificates that parse
  if (version == 2 && !putUtf(type, out)) return false;
  putSized(d.getData(), d.getSize(), out);
  return true;
}

// The sealed-object stream of a secret key (42 items), reading.
bool readSealedObject(Cursor& c, JksSecretKey& k, LogBase& log) {
  // The stream is matched against one fixed layout instead of being interpreted as general Java
  // serialization. A stream with other fields or another field order is therefore rejected.
  static const uint8_t kMagic[2] = {0xAC, 0xED};
  if (!c.expectBytes(kMagic, 2)) {
    log.logError("Stream magic for Java serialized object not correct.");
    return false;
  }
  uint32_t u = 0;
  std::string s;
  static const uint8_t kNewStringB[5] = {0x74, 0x00, 0x02, 0x5B, 0x42};
  static const uint8_t kRef2[5] = {0x71, 0x00, 0x7E, 0x00, 0x02};
  static const uint8_t kRefPrefix[3] = {0x71, 0x00, 0x7E};
  uint8_t b = 0;
  // The && chain is the layout itself: each term consumes its bytes from left to right and the
  // first mismatch stops the rest, so terms cannot be reordered. Class and field names go into `s`
  // and are dropped without comparison, and the 8-byte class identifiers are skipped.
  bool ok = c.u16(u) && c.expect(0x73) && c.expect(0x72) && c.utf(s) && c.skip(8) &&
            c.expect(0x02) && c.u16(u) && u == 0 && c.expect(0x78) && c.expect(0x72) &&
            c.utf(s) && c.skip(8) && c.expect(0x02) && c.u16(u) && u == 4 &&
            // encodedParams
            c.u8(b) && c.utf(s) && c.expectBytes(kNewStringB, 5) &&
            // encryptedContent
            c.u8(b) && c.utf(s) && c.expectBytes(kRef2, 5) &&
            // paramsAlg
            c.u8(b) && c.utf(s) && c.expect(0x74) && c.utf(s) &&
            // sealAlg
            c.u8(b) && c.utf(s) && c.expectBytes(kRefPrefix, 3) && c.skip(2) && c.expect(0x78) &&
            c.expect(0x70) &&
            // the encodedParams array with its class description
            c.expect(0x75) && c.expect(0x72) && c.utf(s) && c.skip(8) && c.expect(0x02) &&
            c.u16(u) && c.expect(0x78) && c.expect(0x70) && c.sized(k.encodedParams);
  if (!ok) return false;
  DerTlv params;
  // The parameters must be exactly one DER SEQUENCE, the shape that readPbeParams expects later in
  // unsealKey.
  if (!derParseWhole(k.encodedParams.getData(), k.encodedParams.getSize(), params) ||
      params.tag != kDerSequence) {
    log.logError("Error converting encoded Params DER to XML.");
    return false;
  }
  // Marked secure before the bytes are read into it.
  k.encryptedContent.setSecure(true);
  // The remaining values follow in the order in which writeSealedObject emits them: the encrypted
  // content, then the parameter algorithm, then the sealing algorithm. Only the low 16 bits of the
  // back-reference to the array class are left open, so streams that number it differently are
  // accepted.
  return c.expect(0x75) && c.expectBytes(kRefPrefix, 3) && c.skip(2) &&
         c.sized(k.encryptedContent) && c.expect(0x74) && c.utf(k.paramsAlg) && c.expect(0x74) &&
         c.utf(k.sealAlg);
}

// Emits the layout that readSealedObject expects, byte for byte, so a change here needs the
// matching change there. The results of putUtf are ignored for the literals, which are far below
// its limit; only the two names taken from the entry can make it fail.
bool writeSealedObject(const JksSecretKey& k, DataBuffer& out) {
  static const uint8_t kHead[] = {0xAC, 0xED, 0x00, 0x05, 0x73, 0x72};
  static const uint8_t kUid1[] = {0xCD, 0x57, 0xCA, 0x59, 0xE7, 0x30, 0xBB, 0x53};
  static const uint8_t kUid2[] = {0x3E, 0x36, 0x3D, 0xA6, 0xC3, 0xB7, 0x54, 0x70};
  static const uint8_t kNewStringB[5] = {0x74, 0x00, 0x02, 0x5B, 0x42};
  // Back-references count the strings, classes and objects already in the stream, from zero. Here
  // 0 and 1 are the two classes, 2 is the string \"[B\", 3 is \"Ljava/lang/String;\", 4 is the
  // object and 5 the byte-array class. Adding or moving any of these items shifts the numbers.
  static const uint8_t kRef2[5] = {0x71, 0x00, 0x7E, 0x00, 0x02};
  static const uint8_t kRef3[5] = {0x71, 0x00, 0x7E, 0x00, 0x03};
  static const uint8_t kRef5[5] = {0x71, 0x00, 0x7E, 0x00, 0x05};
  out.append(kHead, sizeof kHead);
  putUtf("com.sun.crypto.provider.SealedObjectForKeyProtector", out);
  out.append(kUid1, 8);
  out.appendChar(0x02);
  putU16(0, out);
  out.appendChar(0x78);
  out.appendChar(0x72);
  putUtf("javax.crypto.SealedObject", out);
  out.append(kUid2, 8);
  out.appendChar(0x02);
  putU16(4, out);
  out.appendChar(0x5B);
  putUtf("encodedParams", out);
  out.append(kNewStringB, 5);
  out.appendChar(0x5B);
  putUtf("encryptedContent", out);
  out.append(kRef2, 5);
  out.appendChar(0x4C);
  putUtf("paramsAlg", out);
  out.appendChar(0x74);
  putUtf("Ljava/lang/String;", out);
  out.appendChar(0x4C);
  putUtf("sealAlg", out);
  out.append(kRef3, 5);
  out.appendChar(0x78);
  out.appendChar(0x70);
  out.appendChar(0x75);
  out.appendChar(0x72);
  putUtf("[B", out);
  out.append(kByteArrayUid, 8);
  out.appendChar(0x02);
  putU16(0, out);
  out.appendChar(0x78);
  out.appendChar(0x70);
  putSized(k.encodedParams.getData(), k.encodedParams.getSize(), out);
  out.appendChar(0x75);
  out.append(kRef5, 5);
  putSized(k.encryptedContent.getData(), k.encryptedContent.getSize(), out);
  out.appendChar(0x74);
  if (!putUtf(k.paramsAlg, out)) return false;
  out.appendChar(0x74);
  return putUtf(k.sealAlg, out);
}

// The SecretKeySpec stream inside a sealed key.
void writeKeySpec(const std::string& alg, const DataBuffer& key, DataBuffer& out) {
  // This stream is the plaintext that gets encrypted, so it holds the raw key; sealKey passes a
  // secure buffer for it.
  static const uint8_t kHead[] = {0xAC, 0xED, 0x00, 0x05, 0x73, 0x72};
  static const uint8_t kUid[] = {0x5B, 0x47, 0x0B, 0x66, 0xE2, 0x30, 0x61, 0x4D};
  out.append(kHead, sizeof kHead);
  putUtf("javax.crypto.spec.SecretKeySpec", out);
  out.append(kUid, 8);
  out.appendChar(0x02);
  putU16(2, out);
  out.appendChar(0x4C);
  putUtf("algorithm", out);
  out.appendChar(0x74);
  putUtf("Ljava/lang/String;", out);
  out.appendChar(0x5B);
  putUtf("key", out);
  out.appendChar(0x74);
  // Written as a new string here and again in the class description below. No back-references are
  // used, which matches the only form readKeySpec takes.
  putUtf("[B", out);
  out.appendChar(0x78);
  out.appendChar(0x70);
  out.appendChar(0x74);
  putUtf(alg, out);
  out.appendChar(0x75);
  out.appendChar(0x72);
  putUtf("[B", out);
  out.append(kByteArrayUid, 8);
  out.appendChar(0x02);
  putU16(0, out);
  out.appendChar(0x78);
  out.appendChar(0x70);
  putSized(key.getData(), key.getSize(), out);
}

// Undoes writeKeySpec. As in readSealedObject, the names are consumed but not compared, and the
// field order is fixed: algorithm first, then key. On failure `alg` may already be set.
bool readKeySpec(const DataBuffer& plain, DataBuffer& key, std::string& alg, LogBase& log) {
  Cursor c(plain.getData(), plain.getSize());
  static const uint8_t kMagic[2] = {0xAC, 0xED};
  if (!c.expectBytes(kMagic, 2)) {
    log.logError("Stream magic for Java serialized object not correct.");
    return false;
  }
  uint32_t u = 0;
  std::string s;
  if (!c.u16(u)) return false;
  log.logDataInt("streamVersion", static_cast<int>(u));
  if (!(c.expect(0x73) && c.expect(0x72) && c.utf(s) && c.skip(8) && c.expect(0x02) && c.u16(u)))
    return false;
  // The two fields are the algorithm and the key; any other number means a layout that the chain
  // below cannot follow.
  if (u != 2) {
    log.logError("Expected 2 fields.");
    return false;
  }
  // The value of `algorithm` may also come as a back-reference in streams
  // written by other serialisers; only the new-string form is read here.
  if (!(c.expect(0x4C) && c.utf(s) && c.expect(0x74) && c.utf(s) && c.expect(0x5B) && c.utf(s) &&
        c.expect(0x74) && c.utf(s) && c.expect(0x78) && c.expect(0x70) && c.expect(0x74) &&
        c.utf(alg) && c.expect(0x75) && c.expect(0x72) && c.utf(s) && c.skip(8) &&
        c.expect(0x02) && c.u16(u) && c.expect(0x78) && c.expect(0x70)))
    return false;
  key.setSecure(true);
  return c.sized(key);
}

// Empty or all-blank input gives an empty string. The cast to unsigned char is needed because
// isspace is undefined for negative char values.
std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// SEQUENCE { OCTET STRING salt, INTEGER count }.
bool readPbeParams(const uint8_t* p, uint32_t n, DataBuffer& salt, int& count) {
  DerTlv seq, s, c;
  if (!derParseWhole(p, n, seq) || seq.tag != kDerSequence) return false;
  DerReader r(seq);
  // The count must be 1 to 4 bytes long and not negative, which the top bit of the first byte
  // would mark. The bytes 03 E8, for example, give 1000.
  if (!r.expect(kDerOctetString, s) || !r.expect(kDerInteger, c) || c.len == 0 || c.len > 4 ||
      (c.p[0] & 0x80))
    return false;
  int64_t v = 0;
  for (uint32_t i = 0; i < c.len; ++i) v = (v << 8) | c.p[i];
  // The count comes from the input and sets how long the key derivation runs, so it is capped at
  // the limit that pbeMd5TripleDes also enforces. Zero passes here and is rejected by the callers.
  if (v > 10000000) return false;
  count = static_cast<int>(v);
  salt.clear();
  return salt.append(s.p, s.len);
}

// Looks only at the algorithm identifier, so it needs no password. Data that does not parse counts
// as not JCEKS, which leaves write free to choose the plain JKS form.
bool isJceksProtected(const DataBuffer& epki) {
  DerTlv seq, alg, oid;
  if (!derParseWhole(epki.getData(), epki.getSize(), seq) || seq.tag != kDerSequence) return false;
  DerReader r(seq);
  return r.expect(kDerSequence, alg) && DerReader(alg).expect(kDerOid, oid) &&
         derOidEquals(oid, kOidJceksKey);
}

}  // namespace

// Appends to `out` without clearing it, so callers pass a fresh buffer. No input is rejected: a
// byte that does not start a complete sequence goes out as one unit of its own value, and
// continuation bytes are not checked.
void jksPasswordUtf16(const std::string& utf8, DataBuffer& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  auto unit = [&out](uint32_t u) {
    const uint8_t b[2] = {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
    out.append(b, 2);
  };
  for (size_t i = 0; i < n;) {
    uint32_t cp = s[i];
    size_t len = 1;
    if (cp >= 0xF0 && i + 3 < n) {
      cp = ((cp & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
           (s[i + 3] & 0x3F);
      len = 4;
    } else if (cp >= 0xE0 && i + 2 < n) {
      cp = ((cp & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if (cp >= 0xC0 && i + 1 < n) {
      // For example C3 A9 gives (3 << 6) | 0x29 = 0xE9, written as 00 E9.
      cp = ((cp & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    }
    i += len;
    if (cp >= 0x10000) {
      // Code points above 0xFFFF take a surrogate pair. U+1F600 leaves 0xF600 after the
      // subtraction, whose upper and lower ten bits give D83D and DE00.
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
}

// Derives the key and IV from password and salt with MD5, then runs triple DES in CBC mode. The
// password is used as the bytes given, not as UTF-16 like in the JKS scheme. A failed run leaves
// `out` cleared.
bool pbeMd5TripleDes(bool encrypt, const DataBuffer& password, const uint8_t* salt,
                     uint32_t saltLen, int iterations, const DataBuffer& in, DataBuffer& out,
                     LogBase& log) {
  if (saltLen != 8 || iterations < 1 || iterations > 10000000) return false;
  uint8_t s[8];
  // Works on a copy, because the salt may be changed below while the caller still needs the
  // original; sealKey stores it afterwards.
  std::memcpy(s, salt, 8);
  // Equal halves would start both passes below from the same value and so produce the same digest
  // twice.
  if (std::memcmp(s, s + 4, 4) == 0) {
    // Equal halves: the first half is reversed.
    for (int i = 0; i < 2; ++i) {
      const uint8_t t = s[i];
      s[i] = s[3 - i];
      s[3 - i] = t;
    }
  }
  uint8_t material[32];
  // Each half of the salt is hashed on its own, and each gives 16 of the 32 bytes of material. The
  // first round hashes the 4 salt bytes with the password, the later ones the previous 16-byte
  // digest with the password.
  for (int half = 0; half < 2; ++half) {
    uint8_t digest[16];
    uint32_t dlen = 4;
    std::memcpy(digest, s + 4 * half, 4);
    for (int j = 0; j < iterations; ++j) {
      HashState md5;
      md5.init(kHashMd5);
      md5.update(digest, dlen);
      md5.update(password.getData(), password.getSize());
      md5.final(digest);
      dlen = 16;
    }
    std::memcpy(material + 16 * half, digest, 16);
  }
  std::unique_ptr<_vnCrypt> des = _vnCrypt::createCrypt(kCipherDes);
  if (!des) return false;
  _vnSymSettings st;
  st.m_cipherMode = kModeCbc;
  st.m_paddingScheme = 0;
  st.m_strictPadding = true;
  st.m_keyLength = 192;
  st.m_key.setSecure(true);
  // The 32 bytes split into 24 for the three DES keys and 8 for the IV, so the IV also depends on
  // the password and is not stored anywhere.
  st.m_key.append(material, 24);
  st.setIvBytes(material + 24, 8);
  std::memset(material, 0, sizeof material);
  out.setSecure(true);
  LogNull quiet;
  // Decryption gets a null log, so cipher errors do not reach the caller's log; jksRecoverKey
  // reports the failure in its own words as a possible wrong password.
  const bool ok = encrypt ? des->encryptAll(st, in, out, log) : des->decryptAll(st, in, out, quiet);
  if (!ok) out.secureClear();
  return ok;
}

// Masks the key with a SHA-1 key stream and wraps it as EncryptedPrivateKeyInfo. The octet string
// holds 20 salt bytes, the masked key at its original length and a 20-byte check digest, so a
// 1218-byte key takes 1258 bytes. `out` is cleared first and must not be the same buffer as
// `pkcs8`.
bool jksProtectKey(const DataBuffer& pkcs8, const std::string& password, DataBuffer& out,
                   LogBase& log) {
  out.clear();
  DataBuffer pw;
  pw.setSecure(true);
  jksPasswordUtf16(password, pw);
  DataBuffer salt;
  if (!appendRandomBytesLogged(20, salt, log)) return false;
  const uint32_t n = pkcs8.getSize();
  DataBuffer enc;
  enc.appendDb(salt);
  uint8_t digest[20];
  // The salt is the first link of the chain: each block's mask is SHA-1 of the password and the
  // previous digest. Blocks therefore have to be handled in order.
  std::memcpy(digest, salt.getData(), 20);
  for (uint32_t off = 0; off < n; off += 20) {
    HashState sha;
    sha.init(kHashSha1);
    sha.update(pw.getData(), pw.getSize());
    sha.update(digest, 20);
    sha.final(digest);
    // The last block may be short: a 50-byte key is masked in steps of 20, 20 and 10.
    const uint32_t take = n - off < 20 ? n - off : 20;
    uint8_t x[20];
    for (uint32_t i = 0; i < take; ++i) x[i] = pkcs8.getData()[off + i] ^ digest[i];
    enc.append(x, take);
  }
  // The digest over password and plain key lets jksRecoverKey tell a wrong password from a right
  // one, which unmasking alone cannot do.
  HashState check;
  check.init(kHashSha1);
  check.update(pw.getData(), pw.getSize());
  check.update(pkcs8.getData(), n);
  check.final(digest);
  enc.append(digest, 20);
  DataBuffer alg, body;
  derAppendOid(kOidJksKey, alg);
  derAppendTlv(kDerNull, nullptr, 0, alg);
  derAppendTlv(kDerSequence, alg, body);
  derAppendTlv(kDerOctetString, enc, body);
  derAppendTlv(kDerSequence, body, out);
  return true;
}

// Handles both protection schemes and chooses by the algorithm identifier stored with the key.
// `pkcs8` is cleared before `epki` is read, so the two must be different buffers; after a failure
// it holds no key bytes.
bool jksRecoverKey(const DataBuffer& epki, const std::string& password, DataBuffer& pkcs8,
                   LogBase& log) {
  pkcs8.setSecure(true);
  pkcs8.secureClear();
  DerTlv seq, alg, oid, params, data;
  if (!derParseWhole(epki.getData(), epki.getSize(), seq) || seq.tag != kDerSequence) {
    log.logError("The protected key is not an EncryptedPrivateKeyInfo.");
    return false;
  }
  DerReader r(seq);
  if (!r.expect(kDerSequence, alg) || !r.expect(kDerOctetString, data)) {
    log.logError("The protected key is not an EncryptedPrivateKeyInfo.");
    return false;
  }
  DerReader ar(alg);
  if (!ar.expect(kDerOid, oid)) return false;
  // The result is not checked, because only the JCEKS branch needs parameters and it tests them
  // itself.
  ar.next(params);
  if (derOidEquals(oid, kOidJceksKey)) {
    DataBuffer salt, cipher, pw;
    pw.setSecure(true);
    pw.append(password.data(), static_cast<uint32_t>(password.size()));
    int count = 0;
    if (!params.valid() || !readPbeParams(params.tlv, params.tlvLen, salt, count)) {
      log.logError("Invalid PBE parameters of the protected key.");
      return false;
    }
    cipher.borrowData(data.p, data.len);
    if (!pbeMd5TripleDes(false, pw, salt.getData(), salt.getSize(), count, cipher, pkcs8, log)) {
      log.logError("Failed to decrypt the protected key (wrong password?).");
      return false;
    }
    return true;
  }
  if (!derOidEquals(oid, kOidJksKey)) {
    log.logError("Unsupported key protection algorithm.");
    log.logData("oid", derOidText(oid).c_str());
    return false;
  }
  // Salt and check digest take 20 bytes each, so anything shorter than 40 would make the
  // subtraction below wrap around. Exactly 40 means an empty key.
  if (data.len < 40) {
    log.logError("The protected key is too short.");
    return false;
  }
  DataBuffer pw;
  pw.setSecure(true);
  jksPasswordUtf16(password, pw);
  const uint32_t n = data.len - 40;
  const uint8_t* masked = data.p + 20;
  uint8_t digest[20];
  std::memcpy(digest, data.p, 20);
  // Asks for at least one byte, so that a null pointer can be treated as a failure even when the
  // key is empty.
  unsigned char* plain = pkcs8.getAppendPtr(n ? n : 1);
  if (!plain) return false;
  for (uint32_t off = 0; off < n; off += 20) {
    HashState sha;
    sha.init(kHashSha1);
    sha.update(pw.getData(), pw.getSize());
    sha.update(digest, 20);
    sha.final(digest);
    const uint32_t take = n - off < 20 ? n - off : 20;
    for (uint32_t i = 0; i < take; ++i) plain[off + i] = masked[off + i] ^ digest[i];
  }
  // The bytes were written through the raw pointer, so the size has to be set before the check
  // digest reads them back through `pkcs8`.
  pkcs8.addToSize(n);
  HashState check;
  check.init(kHashSha1);
  check.update(pw.getData(), pw.getSize());
  check.update(pkcs8.getData(), n);
  check.final(digest);
  if (!constantTimeEquals(digest, data.p + 20 + n, 20)) {
    pkcs8.secureClear();
    log.logError("Failed to decrypt the protected key (wrong password?).");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Secret keys

bool JksSecretKey::sealKey(const DataBuffer& password, const DataBuffer& key,
                           const std::string& alg, LogBase& log) {
  encodedParams.clear();
  encryptedContent.secureClear();
  paramsAlg.clear();
  sealAlg.clear();
  DataBuffer spec;
  spec.setSecure(true);
  writeKeySpec(trimmed(alg), key, spec);
  DataBuffer salt;
  if (!appendRandomBytesLogged(8, salt, log)) return false;
  encryptedContent.setSecure(true);
  if (!pbeMd5TripleDes(true, password, salt.getData(), 8, 20, spec, encryptedContent, log))
    return false;
  DataBuffer body;
  // Builds what readPbeParams reads. With an 8-byte salt and the count 20 the body has 10 + 3 = 13
  // bytes, and the whole SEQUENCE 15.
  derAppendTlv(kDerOctetString, salt, body);
  const uint8_t twenty = 20;
  derAppendTlv(kDerInteger, &twenty, 1, body);
  derAppendTlv(kDerSequence, body, encodedParams);
  paramsAlg = kPbeMd5Des3;
  sealAlg = kPbeMd5Des3;
  return true;
}

// The algorithm name and the key come out of the decrypted stream, not from the entry's own
// fields. Salt and count are checked before any decryption.
bool JksSecretKey::unsealKey(const DataBuffer& password, DataBuffer& key, std::string& alg,
                             LogBase& log) const {
  alg.clear();
  key.setSecure(true);
  key.secureClear();
  DataBuffer salt;
  int count = 0;
  if (!readPbeParams(encodedParams.getData(), encodedParams.getSize(), salt, count)) return false;
  if (count <= 0) {
    log.logError("invalid iterationCount");
    return false;
  }
  if (salt.getSize() != 8) return false;
  DataBuffer plain;
  plain.setSecure(true);
  if (!pbeMd5TripleDes(false, password, salt.getData(), 8, count, encryptedContent, plain, log))
    return false;
  if (!readKeySpec(plain, key, alg, log)) {
    key.secureClear();
    return false;
  }
  log.logData("algorithm", alg.c_str());
  log.logDataUint32("unsealedKeyLen", key.getSize());
  return true;
}

// ---------------------------------------------------------------------------
// The store

void JksStore::clear() {
  trusted.clear();
  privateKeys.clear();
  secretKeys.clear();
}

// Replaces the contents of the store, which are cleared even if the input turns out to be invalid.
// Entries are added as they are read, so after a false result the lists may hold part of the input
// and callers have to go by the return value.
bool JksStore::load(const std::string& password, const uint8_t* p, uint32_t n, LogBase& log) {
  clear();
  Cursor c(p, n);
  uint32_t magic = 0, ver = 0, count = 0;
  if (!c.u32(magic)) {
    log.logError("Failed to parse magic number.");
    return false;
  }
  if (!c.u32(ver)) {
    log.logError("Failed to parse JKS version.");
    return false;
  }
  StringBuffer hex;
  hex.appendHex(magic, false, 8);
  log.logData("magicNumber", hex.getString());
  if (magic != kMagicJks && magic != kMagicJceks) {
    log.logError("Invalid JKS magic number.");
    if (magic == kMagicPfx) {
      log.logError("This is actually a PFX file (not a Java KeyStore)");
      log.logError("It should be loaded using the Varnok PFX class.");
    }
    return false;
  }
  if (ver != 1 && ver != 2) {
    log.logError("Invalid JKS version.");
    return false;
  }
  log.logDataInt("JksVersion", static_cast<int>(ver));
  // Set before the entries are read because readCert depends on it, and kept so that write can
  // produce the same version again.
  version = static_cast<int>(ver);
  if (!c.u32(count)) {
    log.logError("Failed to parse num entries.");
    return false;
  }
  log.logDataUint32("numEntries", count);
  if (count > kMaxEntries) {
    log.logError("Invalid number of entries.");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tag = 0;
    std::string alias;
    int64_t date = 0;
    if (!c.u32(tag)) {
      log.logError("Failed to parse tag.");
      return false;
    }
    if (!c.utf(alias)) {
      log.logError("Failed to parse alias.");
      return false;
    }
    log.logData("alias", alias.c_str());
    if (!c.i64(date)) {
      log.logError("Failed to parse date.");
      return false;
    }
    if (tag == 1) {
      LogContextExitor ctx(log, "privateKeyEntry");
      auto e = std::make_unique<JksPrivateKey>();
      uint32_t numCerts = 0;
      if (!c.sized(e->protectedKey)) {
        log.logError("Failed to get protected private key bytes.");
        return false;
      }
      if (log.verbose()) log.logDataUint32("szProtectedKey", e->protectedKey.getSize());
      if (!c.u32(numCerts)) {
        log.logError("Failed to parse num certs in private key's chain.");
        return false;
      }
      log.logDataUint32("numCertsInChain", numCerts);
      // Each certificate needs at least its 4-byte length, so 100 remaining bytes cannot hold more
      // than 25. An impossible count is refused before the loop starts.
      if (numCerts > c.left() / 4) {
        log.logError("Failed to parse cert bytes.");
        return false;
      }
      for (uint32_t k = 0; k < numCerts; ++k) {
        std::string type, der;
        if (!readCert(version, c, type, der, log)) {
          log.logError("Failed to parse cert bytes.");
          return false;
        }
        // The certificate type is not kept for chains; write puts \"X.509\" in its place.
        e->chain.push_back(std::move(der));
      }
      e->alias = std::move(alias);
      e->date = date;
      privateKeys.push_back(std::move(e));
    } else if (tag == 2) {
      LogContextExitor ctx(log, "trustedCertEntry");
      auto e = std::make_unique<JksTrustedCert>();
      std::string type;
      if (!readCert(version, c, type, e->der, log)) {
        log.logError("Failed to parse cert bytes.");
        return false;
      }
      // A version 1 entry carries no type, so the value the entry was created with stays in place.
      if (version == 2) e->certType = type;
      e->alias = std::move(alias);
      e->date = date;
      trusted.push_back(std::move(e));
    } else if (tag == 3) {
      LogContextExitor ctx(log, "sealedSecretKey");
      auto e = std::make_unique<JksSecretKey>();
      if (!readSealedObject(c, *e, log)) {
        log.logError("Failed to deserialized sealed secret key.");
        return false;
      }
      e->alias = std::move(alias);
      e->date = date;
      secretKeys.push_back(std::move(e));
    } else {
      log.logError("Invalid tag.");
      log.logDataUint32("tag", tag);
      return false;
    }
  }
  // Marks the end of the entries, and so both the length of the hashed data and the place where
  // the digest starts.
  const uint32_t at = c.pos();
  // Fewer than 20 bytes cannot hold a SHA-1 digest, so the store counts as having none. That is an
  // error only if verification is required.
  if (c.left() < 20) {
    if (verifyKeyedDigest) {
      log.logError(
          "Requires keyed digest verification, but no digest found at the end of the keystore.");
      return false;
    }
    log.logInfo("Warning: No keyed digest verification performed.");
    return true;
  }
  // Both conditions are needed to skip the check. A non-empty password is verified even with the
  // flag off, and with the flag on an empty password is verified too.
  if (!verifyKeyedDigest && password.empty()) {
    log.logInfo(
        "Warning: No keyed digest verification performed because the password is empty and the "
        "application explicitly allows it.");
    return true;
  }
  HashState sha;
  sha.init(kHashSha1);
  keyedDigestPrefix(password, sha);
  sha.update(p, at);
  uint8_t digest[20];
  sha.final(digest);
  const bool ok = constantTimeEquals(digest, p + at, 20);
  log.logDataInt("keyedDigestVerified", ok ? 1 : 0);
  if (!ok) log.logError("keyed digest verification failed.");
  return ok;
}

// The password goes only into the closing digest. Protected keys are copied as they are and keep
// the password they were protected with. After a false result `out` may hold part of a store.
bool JksStore::write(const std::string& password, DataBuffer& out, LogBase& log) const {
  out.clear();
  int ver = version;
  // A key kept in the JCEKS protection is read only from a JCEKS store.
  bool jceksKey = false;
  for (const auto& e : privateKeys) jceksKey = jceksKey || isJceksProtected(e->protectedKey);
  if (!secretKeys.empty() || jceksKey) {
    log.logInfo(secretKeys.empty() ? "A private key is in the JCEKS protection, must use JCEKS"
                                   : "Symmetric keys exist, must use JCEKS");
    putU32(kMagicJceks, out);
    // The JCEKS form is written as version 2 whatever was loaded, so certificates in it carry
    // their type.
    ver = 2;
  } else {
    putU32(kMagicJks, out);
  }
  putU32(static_cast<uint32_t>(ver), out);
  // load reads exactly this many entries, so the count has to cover all three lists written below.
  putU32(static_cast<uint32_t>(trusted.size() + privateKeys.size() + secretKeys.size()), out);
  log.logDataInt("numTrustedCerts", static_cast<int>(trusted.size()));
  log.logDataInt("numPrivateKeys", static_cast<int>(privateKeys.size()));
  log.logDataInt("numSecretKeys", static_cast<int>(secretKeys.size()));
  for (const auto& e : privateKeys) {
    // An entry without key bytes fails the whole write instead of being left out, which would make
    // the count above wrong.
    bool ok = e->protectedKey.getSize() > 0;
    if (ok) {
      putU32(1, out);
      ok = putUtf(e->alias, out);
    }
    if (ok) {
      putI64(e->date, out);
      putSized(e->protectedKey.getData(), e->protectedKey.getSize(), out);
      putU32(static_cast<uint32_t>(e->chain.size()), out);
      // Once one certificate fails, the short circuit keeps the rest of the chain from being
      // written.
      for (const std::string& der : e->chain) ok = ok && writeCert(ver, "X.509", der, out);
    }
    if (!ok) {
      log.logError("Failed to append private key.");
      return false;
    }
  }
  for (const auto& e : trusted) {
    putU32(2, out);
    bool ok = putUtf(e->alias, out);
    if (ok) {
      putI64(e->date, out);
      ok = writeCert(ver, e->certType, e->der, out);
    }
    if (!ok) {
      log.logError("Failed to append trusted cert.");
      return false;
    }
  }
  for (const auto& e : secretKeys) {
    putU32(3, out);
    bool ok = putUtf(e->alias, out);
    if (ok) {
      putI64(e->date, out);
      ok = writeSealedObject(*e, out);
    }
    if (!ok) {
      log.logError("Failed to append secret key.");
      return false;
    }
  }
  HashState sha;
  sha.init(kHashSha1);
  keyedDigestPrefix(password, sha);
  // Covers everything written so far, from the magic to the last entry, which is the same range
  // that load hashes. Nothing may be appended between this step and the digest.
  sha.update(out.getData(), out.getSize());
  uint8_t digest[20];
  sha.final(digest);
  return out.append(digest, 20);
}

}  // namespace varnok
