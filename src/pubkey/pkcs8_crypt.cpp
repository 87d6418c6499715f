/*
 * Decrypts password-protected PKCS#8 private keys and wraps a private key in the PBES2 form.
 * Decryption runs through pkcs8DecryptEx, which locates the algorithm identifier and ciphertext in
 * the ASN.1 tree, strips the password markers and hands over to decryptPbes2 or, for the schemes
 * in kPbeOids, to decryptPbe. Both read the parameters, match OIDs against the constant tables and
 * leave key derivation and ciphering to the crypto routines. Encryption goes the other way:
 * getPkcs8Encrypted draws a salt and IV, encrypts, then records the same values through
 * pbes2AlgorithmId.
 */
#include "pubkey/pkcs8_crypt.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/crypt.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/pbes.h"
#include "crypto/pkcs12_kdf.h"
#include "crypto/random.h"
#include "crypto/sym_settings.h"
#include "pubkey/asn1.h"

namespace varnok {

namespace {

constexpr const char* kPbes2Oid = "1.2.840.113549.1.5.13";
constexpr const char* kPbkdf2Oid = "1.2.840.113549.1.5.12";
constexpr const char* kHmacSha256Oid = "1.2.840.113549.2.9";

// Ties a PBES2 encryption OID to a cipher and its default key size. Sizes count the DES parity
// bits, hence 64 and 192.
struct CipherOid {
  const char* oid;
  int cipherId;
  int keyBits;
};

// Row order matters: cipherOidFor picks rows 0 to 4 by position and kCipherNames is read with the
// same index. A new row belongs at the end, together with its name.
constexpr CipherOid kCipherOids[] = {
    {"2.16.840.1.101.3.4.1.2", kCipherAes, 128},
    {"2.16.840.1.101.3.4.1.22", kCipherAes, 192},
    {"2.16.840.1.101.3.4.1.42", kCipherAes, 256},
    {"1.2.840.113549.3.7", kCipherTripleDes, 192},
    {"1.3.14.3.2.7", kCipherDes, 64},
    {"1.2.840.113549.3.2", kCipherRc2, 128},
};

constexpr const char* kCipherNames[] = {"aes128-cbc", "aes192-cbc", "aes256-cbc",
                                        "3des-cbc",   "des-cbc",    "rc2-cbc"};

struct PrfOid {
  const char* oid;
  const char* hash;
  const char* name;
};

// Row 0 is what decryptPbes2 assumes when the parameters name no PRF, so HMAC-SHA1 must stay
// first.
constexpr PrfOid kPrfOids[] = {
    {"1.2.840.113549.2.7", "sha1", "hmacWithSha1"},
    {"1.2.840.113549.2.8", "sha224", "hmacWithSha224"},
    {"1.2.840.113549.2.9", "sha256", "hmacWithSha256"},
    {"1.2.840.113549.2.10", "sha384", "hmacWithSha384"},
    {"1.2.840.113549.2.11", "sha512", "hmacWithSha512"},
    {"1.2.840.113549.2.2", "md2", "hmacWithMd2"},
    {"1.2.840.113549.2.4", "md4", "hmacWithMd4"},
    {"1.2.840.113549.2.5", "md5", "hmacWithMd5"},
};

// The schemes whose parameters are { salt, iterationCount }: PBES1 (PBKDF1
// key and IV), the PKCS#12 PBE schemes and the JCE triple-DES scheme.
enum class PbeKind { Pbes1, Pkcs12, JceTripleDes };

// One row per scheme; kind selects the branch of decryptPbe, and with it the key derivation.
struct PbeOid {
  const char* oid;
  const char* hash;
  int cipherId;
  int keyBits;
  PbeKind kind;
};

// In the PKCS#12 rows the DES id with 192 or 128 key bits means triple DES with three or two keys.
constexpr PbeOid kPbeOids[] = {
    {"1.2.840.113549.1.5.1", "md2", kCipherDes, 56, PbeKind::Pbes1},
    {"1.2.840.113549.1.5.3", "md5", kCipherDes, 56, PbeKind::Pbes1},
    {"1.2.840.113549.1.5.4", "md2", kCipherRc2, 64, PbeKind::Pbes1},
    {"1.2.840.113549.1.5.6", "md5", kCipherRc2, 64, PbeKind::Pbes1},
    {"1.2.840.113549.1.5.10", "sha1", kCipherDes, 56, PbeKind::Pbes1},
    {"1.2.840.113549.1.5.11", "sha1", kCipherRc2, 64, PbeKind::Pbes1},
    {"1.2.840.113549.1.12.1.1", "sha1", kCipherRc4, 128, PbeKind::Pkcs12},
    {"1.2.840.113549.1.12.1.2", "sha1", kCipherRc4, 40, PbeKind::Pkcs12},
    {"1.2.840.113549.1.12.1.3", "sha1", kCipherDes, 192, PbeKind::Pkcs12},
    {"1.2.840.113549.1.12.1.4", "sha1", kCipherDes, 128, PbeKind::Pkcs12},
    {"1.2.840.113549.1.12.1.5", "sha1", kCipherRc2, 128, PbeKind::Pkcs12},
    {"1.2.840.113549.1.12.1.6", "sha1", kCipherRc2, 40, PbeKind::Pkcs12},
    {"1.3.6.1.4.1.42.2.19.1", "md5", kCipherTripleDes, 192, PbeKind::JceTripleDes},
};

// Accepts a null node, so the result of getChild can be passed straight in. Clearing out first
// means that a missing or non-OID node leaves it empty instead of holding the previous OID.
bool oidOf(const Asn1* node, StringBuffer& out) {
  out.clear();
  return node && node->isOid() && node->getOidText(out);
}

// Lets a check record its point and reject in one statement. Points 44, 45, 48 and 76 are also
// tested in pkcs8DecryptEx, so renumbering them changes which message is logged.
bool fail(int point, int& failPoint) {
  failPoint = point;
  return false;
}

Asn1* oidNode(const char* oid) {
  return Asn1::newOid(oid);
}

// The PBES2 parameters: the KDF (PBKDF2 with salt, count and PRF) and the
// encryption scheme (cipher OID and IV).
Asn1* pbes2AlgorithmId(const DataBuffer& salt, const char* cipherOid, const DataBuffer& iv) {
  Asn1* alg = Asn1::newSequence();
  if (!alg) return nullptr;
  // The guard owns the tree while it is being built; release() hands it to the caller only when
  // each append succeeded.
  Asn1Ref guard(alg);
  Asn1* params = Asn1::newSequence();
  Asn1* kdf = Asn1::newSequence();
  Asn1* kdfParams = Asn1::newSequence();
  Asn1* prf = Asn1::newSequence();
  Asn1* enc = Asn1::newSequence();
  // Each container is attached to its parent before it is filled, and the chain stops at the first
  // failure. The count 2048 and the SHA-256 PRF must equal what getPkcs8Encrypted passes to
  // pbes2Encrypt, or a reader would derive another key. No keyLength is written, so the cipher OID
  // alone tells the key size.
  bool ok = alg->appendPart(oidNode(kPbes2Oid)) && alg->appendPart(params) &&
            params->appendPart(kdf) && kdf->appendPart(oidNode(kPbkdf2Oid)) &&
            kdf->appendPart(kdfParams) &&
            kdfParams->appendPart(Asn1::newOctetString(salt.getData(), salt.getSize())) &&
            kdfParams->appendPart(Asn1::newIntegerFromInt(2048)) && kdfParams->appendPart(prf) &&
            prf->appendPart(oidNode(kHmacSha256Oid)) && prf->appendPart(Asn1::newNull()) &&
            params->appendPart(enc) && enc->appendPart(oidNode(cipherOid)) &&
            enc->appendPart(Asn1::newOctetString(iv.getData(), iv.getSize()));
  return ok ? guard.release() : nullptr;
}

// AES needs an exact size, while for both DES ids the size decides: 64 bits or fewer gives the DES
// OID, 192 gives triple DES. Null means the combination cannot be written, RC2 included.
const char* cipherOidFor(int cipherId, int keyBits) {
  if (cipherId == kCipherAes) {
    if (keyBits == 128) return kCipherOids[0].oid;
    if (keyBits == 192) return kCipherOids[1].oid;
    if (keyBits == 256) return kCipherOids[2].oid;
    return nullptr;
  }
  if (cipherId == kCipherDes || cipherId == kCipherTripleDes)
    return keyBits <= 64 ? kCipherOids[4].oid : kCipherOids[3].oid;
  return nullptr;
}

// RC2's parameter version to effective key bits (RFC 8018 B.2.3).
int rc2EffectiveBits(int32_t version) {
  switch (version) {
    case 160: return 40;
    case 120: return 64;
    case 58: return 128;
    case 52: return 56;
    // From 256 up the version is itself the bit count; other values fall back to 32, which is also
    // the result when decryptPbes2 finds no version and passes 32.
    default: return version >= 256 ? version : 32;
  }
}

// Reads the whole structure, key derivation first and cipher second, before any decryption starts.
// Each malformed element returns its own failPoint.
bool decryptPbes2(Asn1* params, const char* password, const DataBuffer& data, DataBuffer& out,
                  Pkcs8SchemeInfo* info, int& failPoint, LogBase& log) {
  if (!params || !params->isSequence()) return fail(9, failPoint);
  Asn1* kdf = params->getChild(0);
  Asn1* enc = params->getChild(1);
  if (!kdf || !kdf->isSequence()) return fail(12, failPoint);
  if (!enc || !enc->isSequence()) return fail(15, failPoint);
  StringBuffer oid;
  if (!oidOf(kdf->getChild(0), oid)) return fail(18, failPoint);
  if (!oid.equals(kPbkdf2Oid)) {
    log.logError("Expected PBKDF2 OID (1.2.840.113549.1.5.12)");
    log.logDataSb("oid", oid);
    return fail(20, failPoint);
  }
  Asn1* kp = kdf->getChild(1);
  if (!kp || !kp->isSequence()) return fail(21, failPoint);
  Asn1* saltNode = kp->getChild(0);
  Asn1* countNode = kp->getChild(1);
  if (!saltNode || !saltNode->isOctetString()) return fail(24, failPoint);
  int32_t count = 0;
  if (!countNode || !countNode->isInteger() || !countNode->getInt(count)) return fail(26, failPoint);
  // The count comes from the input and sets the cost of the key derivation, so it is bounded
  // before any derivation runs.
  if (count < 1 || count > 10000000) {
    log.logError("Iteration count out of range (1 to 10,000,000).");
    log.logDataInt("iterationCount", count);
    return fail(29, failPoint);
  }
  // An optional keyLength, then an optional PRF (read also after a keyLength).
  int32_t keyLength = 0;
  const PrfOid* prf = &kPrfOids[0];
  // Children 0 and 1 are the salt and count. The rest are told apart by type, not position, so
  // either may be missing; if one is repeated, the last wins.
  for (int i = 2; i < kp->numChildren(); ++i) {
    Asn1* c = kp->getChild(i);
    if (c->isInteger()) {
      // keyLength is in bytes, so the limit of 64 keeps the later keyLength * 8 at 512 bits or
      // less. Zero is refused because it marks an absent keyLength below.
      if (!c->getInt(keyLength) || keyLength < 1 || keyLength > 64) return fail(30, failPoint);
      continue;
    }
    if (!c->isSequence()) continue;
    StringBuffer prfOid;
    if (!oidOf(c->getChild(0), prfOid)) return fail(76, failPoint);
    // Dropping the default here keeps an unknown PRF OID from being treated as HMAC-SHA1.
    prf = nullptr;
    for (const PrfOid& p : kPrfOids)
      if (prfOid.equals(p.oid)) prf = &p;
    if (!prf) {
      log.logError("Unsupported HMAC-hash OID");
      log.logDataSb("oid", prfOid);
      return fail(76, failPoint);
    }
  }
  if (!oidOf(enc->getChild(0), oid)) return fail(31, failPoint);
  // An index is kept, not a pointer, because it also selects the entry in kCipherNames.
  int cipherIndex = -1;
  for (int i = 0; i < static_cast<int>(sizeof kCipherOids / sizeof kCipherOids[0]); ++i)
    if (oid.equals(kCipherOids[i].oid)) cipherIndex = i;
  if (cipherIndex < 0) {
    log.logError(oid.equals("1.2.840.113549.3.9") ? "RC5 not yet implemented"
                                                   : "Unrecognized Encryption OID");
    log.logDataSb("oid", oid);
    return fail(oid.equals("1.2.840.113549.3.9") ? 44 : 45, failPoint);
  }
  const CipherOid& cipher = kCipherOids[cipherIndex];
  int keyBits = cipher.keyBits;
  int rc2Bits = 128;
  Asn1* ivNode = enc->getChild(1);
  if (cipher.cipherId == kCipherRc2) {
    // RC2-CBC parameters: SEQUENCE { version INTEGER OPTIONAL, iv OCTET STRING }.
    int32_t version = 32;
    if (!ivNode || !ivNode->isSequence()) return fail(35, failPoint);
    Asn1* first = ivNode->getChild(0);
    if (first && first->isInteger()) {
      if (!first->getInt(version)) return fail(38, failPoint);
      ivNode = ivNode->getChild(1);
    } else {
      ivNode = first;
    }
    // The version sets RC2's effective bits and keyLength the size of the derived key,
    // independently. Version 58 with keyLength 5 gives rc2Bits 128 and keyBits 40.
    rc2Bits = rc2EffectiveBits(version);
    if (keyLength) keyBits = keyLength * 8;
  } else if (cipher.cipherId != kCipherAes && keyLength) {
    // A triple DES keyLength of 24 gives 192 bits. AES is left out because its OID already fixes
    // the key size.
    keyBits = keyLength * 8;
  }
  if (!ivNode || !ivNode->isOctetString()) return fail(41, failPoint);
  DataBuffer salt, iv;
  saltNode->getContentBytes(salt);
  ivNode->getContentBytes(iv);
  // The names are filled in before decryption, so they can be set even when the call then fails;
  // the return value decides whether they describe a decrypted key.
  if (info) {
    info->prfName.setString(prf->name);
    info->cipherName.setString(kCipherNames[cipherIndex]);
  }
  if (!pbes2Decrypt(password, prf->hash, cipher.cipherId, keyBits, rc2Bits, salt, count, iv, data,
                    out, log, true))
    return fail(46, failPoint);
  return true;
}

// Text of the password with the two markers of the PKCS#12 reader taken off:
// ".NO_TRUNCATE_64" at the end (no 64-byte cut) and "..M.O.G.J.." (no
// password at all: the NULL form for the PKCS#12 schemes, empty for others).
struct PasswordMarkers {
  std::string text;
  bool truncate = true;
  bool absent = false;
};

// The suffix is removed before the text is compared with the no-password marker, so both can be
// combined: "..M.O.G.J...NO_TRUNCATE_64" yields empty text, absent true and truncate false.
PasswordMarkers readMarkers(XString& password) {
  PasswordMarkers m;
  m.text = password.getUtf8();
  static const std::string kNoCut = ".NO_TRUNCATE_64";
  if (m.text.size() >= kNoCut.size() &&
      m.text.compare(m.text.size() - kNoCut.size(), kNoCut.size(), kNoCut) == 0) {
    m.text.resize(m.text.size() - kNoCut.size());
    m.truncate = false;
  }
  if (m.text == "..M.O.G.J..") {
    m.text.clear();
    m.absent = true;
  }
  return m;
}

// All three kinds share the { salt, count } parsing and the count limits of decryptPbes2; they
// part only at the switch.
bool decryptPbe(const PbeOid& scheme, Asn1* params, const PasswordMarkers& pw,
                const DataBuffer& data, DataBuffer& out, int& failPoint, LogBase& log) {
  if (!params) return fail(49, failPoint);
  if (!params->isSequence()) return fail(51, failPoint);
  Asn1* saltNode = params->getChild(0);
  Asn1* countNode = params->getChild(1);
  if (!saltNode || !saltNode->isOctetString()) return fail(52, failPoint);
  int32_t count = 0;
  if (!countNode || !countNode->isInteger() || !countNode->getInt(count)) return fail(55, failPoint);
  if (count < 1 || count > 10000000) {
    log.logError("Iteration count out of range (1 to 10,000,000).");
    log.logDataInt("iterationCount", count);
    return fail(57, failPoint);
  }
  DataBuffer salt;
  saltNode->getContentBytes(salt);
  switch (scheme.kind) {
    case PbeKind::Pkcs12:
      // A null pointer keeps "no password" distinct from an empty password, which PKCS#12
      // derivation treats differently.
      if (!decryptPkcs12(pw.absent ? nullptr : pw.text.c_str(), pw.truncate, kHashSha1,
                         scheme.cipherId, scheme.keyBits, salt, count, data, out, log))
        return fail(60, failPoint);
      return true;
    case PbeKind::Pbes1:
      if (!pbes1Decrypt(pw.text.c_str(), scheme.hash, scheme.cipherId, 64, salt, count, data, out,
                        log, true))
        return fail(61, failPoint);
      return true;
    case PbeKind::JceTripleDes:
      // The size test comes first, so a salt that is not 8 bytes long is refused without calling
      // the decryptor.
      if (salt.getSize() != 8 ||
          !PBEWithMD5AndTripleDES_decrypt(false, pw.text.c_str(), salt, count, data, out, log, true))
        return fail(61, failPoint);
      return true;
  }
  return fail(61, failPoint);
}

}  // namespace

// Looks at the shape only and does not check the algorithm. A plain PrivateKeyInfo begins with an
// INTEGER version, so it matches neither form.
bool isPkcs8Encrypted(Asn1* top) {
  if (!top || (top->numChildren() != 2 && top->numChildren() != 3)) return false;
  Asn1* first = top->getChild(0);
  if (first->isSequence()) return true;
  StringBuffer oid;
  Asn1* second = top->getChild(1);
  return oidOf(first, oid) && oid.equals("1.2.840.113549.1.7.1") && second && second->isSequence();
}

// der must not be the same buffer as out, which is cleared before der is read.
bool getPkcs8Encrypted(const DataBuffer& der, XString& password, int cipherId, int keyBits,
                       int ivLength, DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "getPkcs8Encrypted");
  out.clear();
  const char* cipherOid = cipherOidFor(cipherId, keyBits);
  if (!cipherOid) {
    log.logError("Unsupported PKCS#8 encryption algorithm.");
    log.logDataInt("cipherId", cipherId);
    log.logDataInt("keyBits", keyBits);
    return false;
  }
  int blockLen = cipherId == kCipherAes ? 16 : 8;
  // The IV must fill one cipher block, so a different ivLength is replaced, not rejected: 12
  // becomes 16 for AES and 8 for the DES ciphers.
  if (ivLength != blockLen) ivLength = blockLen;
  DataBuffer salt, iv, enc;
  if (!appendRandomBytesLogged(8, salt, log) || !appendRandomBytesLogged(ivLength, iv, log))
    return false;
  // Salt, IV, hash and count used here have to be the ones pbes2AlgorithmId writes, since a reader
  // has only that record to rebuild the key from.
  if (!pbes2Encrypt(password.getUtf8(), "sha256", cipherId, keyBits, 128, salt, 2048, iv, der, enc,
                    log)) {
    log.logError("PBES2 encryption failed.");
    return false;
  }
  Asn1Ref top(Asn1::newSequence());
  if (!top || !top->appendPart(pbes2AlgorithmId(salt, cipherOid, iv)) ||
      !top->appendPart(Asn1::newOctetString(enc.getData(), enc.getSize())))
    return false;
  return top->encodeToDer(out);
}

bool pkcs8_decrypt(Asn1* top, XString& password, DataBuffer& out, int& failPoint, LogBase& log) {
  return pkcs8DecryptEx(top, password, out, nullptr, failPoint, log);
}

bool pkcs8DecryptEx(Asn1* top, XString& password, DataBuffer& out, Pkcs8SchemeInfo* info,
                    int& failPoint, LogBase& log) {
  LogContextExitor ctx(log, "pkcs8_decrypt");
  // Done before the first check, so a rejected input cannot leave earlier contents in out.
  out.secureClear();
  out.setSecure(true);
  failPoint = 0;
  if (info) {
    info->prfName.clear();
    info->cipherName.clear();
  }
  if (!top || !top->isSequence()) {
    log.logError("Invalid ASN.1 for PKCS8");
    return fail(3, failPoint);
  }
  // Index of the algorithm identifier: 0 in { algorithm, data }, 1 when an OID comes before it.
  // The data is the child after it.
  int first = 0;
  StringBuffer oid;
  // The form with a leading data OID (an EncryptedContentInfo) carries the structure after it.
  if (oidOf(top->getChild(0), oid)) first = 1;
  Asn1* alg = top->getChild(first);
  Asn1* data = top->getChild(first + 1);
  if (!alg) return fail(333, failPoint);
  if (!alg->isSequence()) return fail(4, failPoint);
  if (!oidOf(alg->getChild(0), oid)) return fail(6, failPoint);
  log.logDataSb("encryptionOid", oid);
  if (!data) return fail(42, failPoint);
  // Only the plain form needs an OCTET STRING; after a leading OID the data carries a [0] tag
  // instead.
  if (first == 0 && !data->isOctetString()) return fail(59, failPoint);
  DataBuffer encrypted;
  encrypted.setSecure(true);
  data->getContentBytes(encrypted);
  // Parts of 8 and 16 bytes, for example, become one 24-byte ciphertext in child order. A
  // primitive [0] keeps the bytes already read above.
  if (first == 1 && data->isConstructed()) {
    // [0] constructed: the content octets are the concatenated parts.
    encrypted.clear();
    for (int i = 0; i < data->numChildren(); ++i) {
      DataBuffer part;
      data->getChild(i)->getContentBytes(part);
      encrypted.appendDb(part);
    }
  }
  // pw owns the text whose c_str() both decryptors receive, so it has to outlive those calls.
  PasswordMarkers pw = readMarkers(password);
  bool ok = false;
  if (oid.equals(kPbes2Oid)) {
    ok = decryptPbes2(alg->getChild(1), pw.text.c_str(), encrypted, out, info, failPoint, log);
    // Success also sets failPoint, to 64 here and 63 for the other schemes, so callers must test
    // the return value and not compare failPoint with zero.
    if (ok) failPoint = 64;
  } else {
    const PbeOid* scheme = nullptr;
    for (const PbeOid& s : kPbeOids)
      if (oid.equals(s.oid)) scheme = &s;
    if (!scheme) {
      log.logError("Unrecognized OID");
      log.logDataSb("oid", oid);
      return fail(48, failPoint);
    }
    ok = decryptPbe(*scheme, alg->getChild(1), pw, encrypted, out, failPoint, log);
    if (ok) failPoint = 63;
  }
  std::fill(pw.text.begin(), pw.text.end(), '\0');
  if (!ok) {
    // A scheme, PRF or cipher the library lacks is named where it was found:
    // the password is not blamed for it.
    const bool unsupported =
        failPoint == 44 || failPoint == 45 || failPoint == 48 || failPoint == 76;
    log.logError(unsupported ? "Failed to decrypt the PKCS#8 key: its algorithm is not supported."
                             : "Failed to decrypt the PKCS#8 key (wrong password?).");
    // Drops whatever a failed decryption may have written, so false comes with an empty out.
    out.secureClear();
  }
  return ok;
}

}  // namespace varnok
