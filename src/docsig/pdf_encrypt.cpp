/*
 * Checks passwords and decrypts data for the standard security handler of PDF. The passwords are
 * set first; initFromDict then reads the /Encrypt dictionary, picks one method for streams and one
 * for strings, and derives the file key, by MD5 and RC4 for revisions 2 to 4 or by a salted hash
 * and AES-256 for revision 6. pdfDecrypt uses that key object by object. An unsupported scheme or
 * a refused password does not stop the reading: m_keyValid stays false, the reason is kept, and
 * pdfDecrypt passes data through unchanged.
 */
#include "docsig/pdf_encrypt.h"

#include <cstring>

#include "core/log_base.h"
#include "crypto/aes.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/rc4.h"
#include "crypto/secure_wipe.h"
#include "docsig/pdf_reader.h"
#include "docsig/pdf_text.h"
#include "text/text_ops.h"

namespace varnok {

namespace {

// Fills short passwords up to 32 bytes. It is also the plain text behind /U in revision 2 and part
// of the hashed input in revisions 3 and 4, so one changed byte would make correct passwords fail.
const unsigned char kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// A scratch buffer that wipes itself.
struct SecureBuf : DataBuffer {
  SecureBuf() { setSecure(true); }
};

// Uses at most 32 bytes of the password and fills the rest from the start of kPad. A 5-byte
// password is followed by the first 27 pad bytes, an empty one gives kPad itself, and from 32
// bytes on nothing is added.
void padPassword(const std::string& pw, unsigned char out[32]) {
  size_t n = pw.size() < 32 ? pw.size() : 32;
  memcpy(out, pw.data(), n);
  memcpy(out + n, kPad, 32 - n);
}

// The digest goes to a separate buffer before it is copied, so p and out may be the same memory.
// The repeated hashing below relies on this.
void md5(const void* p, uint32_t n, unsigned char out[16]) {
  DataBuffer d;
  hashBytesToDb(p, n, kHashMd5, d);
  memcpy(out, d.getData(), 16);
}

// RC4 is its own inverse, so this one function serves both directions. A new Rc4 in every call
// starts the key stream afresh, and callers may pass one buffer as both in and out.
void rc4(const unsigned char* key, size_t keyLen, const unsigned char* in, unsigned char* out,
         size_t n) {
  Rc4 r;
  r.setKey(key, keyLen);
  r.crypt(in, out, n);
}

// AES-CBC without padding over whole blocks.
bool aesCbc(bool encrypt, const unsigned char* key, size_t keyLen, const unsigned char iv[16],
            const unsigned char* in, unsigned char* out, size_t n) {
  AesKey k;
  // Padding is the caller's concern, so a length that is not a multiple of 16 is refused here.
  if (!k.setKey(key, keyLen) || n % 16) return false;
  // The chaining value is kept in a copy, which leaves the caller's iv unchanged.
  unsigned char chain[16];
  memcpy(chain, iv, 16);
  if (encrypt)
    k.encryptCbc(chain, in, out, n / 16);
  else
    k.decryptCbc(chain, in, out, n / 16);
  return true;
}

std::string nameOrEmpty(_vnPdf& reader, const _vnPdfDict& d, const char* key, LogBase& log) {
  std::string v;
  d.getDictName(reader, key, v, log);
  return v;
}

}  // namespace

_vnPdfEncrypt::_vnPdfEncrypt() {
  m_fileKey.setSecure(true);
}

_vnPdfEncrypt::~_vnPdfEncrypt() {
  secureWipe(m_userPassword.data(), m_userPassword.size());
  secureWipe(m_ownerPassword.data(), m_ownerPassword.size());
  m_fileKey.secureClear();
}

// The old bytes are wiped before the assignment, because assigning can free or partly reuse their
// storage. An existing file key is not touched; new passwords take effect at the next
// initFromDict.
void _vnPdfEncrypt::setPasswords(const std::string& user, const std::string& owner) {
  secureWipe(m_userPassword.data(), m_userPassword.size());
  secureWipe(m_ownerPassword.data(), m_ownerPassword.size());
  m_userPassword = user;
  m_ownerPassword = owner;
}

// Goes back to the state of an unencrypted document but keeps the passwords. This is needed before
// another /Encrypt dictionary is read, since initFromDict appends to m_O, m_U and their companions
// and would otherwise make them grow.
void _vnPdfEncrypt::resetHandler() {
  m_filter.clear();
  m_V = m_R = 0;
  m_P = 0;
  m_keyLength = 0;
  m_O.clear();
  m_U.clear();
  m_OE.clear();
  m_UE.clear();
  m_Perms.clear();
  m_stmMethod = m_strMethod = kRc4;
  m_keyValid = false;
  m_encrypted = false;
  m_undecryptedReason.clear();
  m_encryptMetadata = true;
  m_fileKey.secureClear();
}

// Returns true so that initFromDict reports success and the document can still be opened. This
// case differs from a working key by m_keyValid and m_undecryptedReason, while m_encrypted stays
// true.
bool _vnPdfEncrypt::readUndecrypted(const char* reason, LogBase& log) {
  m_keyValid = false;
  m_fileKey.secureClear();
  m_undecryptedReason = reason;
  log.logError(reason);
  log.logInfo("The document is read without decryption: its strings and streams stay encrypted.");
  return true;
}

// Follows the name in /StmF or /StrF to its filter under /CF and reads that filter's /CFM. Below
// version 4 these entries are not consulted and RC4 applies. A /CFM of /AESV2 gives kAes, as does
// any name other than /None and /V2; a missing filter gives RC4.
int _vnPdfEncrypt::methodOf(_vnPdf& reader, const _vnPdfDict& enc, const char* key, LogBase& log) {
  if (m_V < 4) return kRc4;
  std::string name = nameOrEmpty(reader, enc, key, log);
  log.logData(key + 1, name.c_str());
  // An absent entry means the same as /Identity: the data is taken as not encrypted.
  if (name.empty() || name == "/Identity") return kIdentity;
  _vnPdfDict cf, filter;
  if (!enc.getSubDictionary(reader, "/CF", cf, log) ||
      !cf.getSubDictionary(reader, name.c_str(), filter, log)) {
    log.logInfo("No /CF/StdCF found.");
    return kRc4;
  }
  std::string cfm = nameOrEmpty(reader, filter, "/CFM", log);
  log.logData("StdCF_CFM", cfm.c_str());
  if (cfm == "/None") return kIdentity;
  if (cfm.empty() || cfm == "/V2") return kRc4;
  return kAes;
}

// Returns false when /Filter is missing or empty and in no other case; the other refusals go
// through readUndecrypted and return true. The order of reading matters, since methodOf and the
// password checks take /V, /R, /P and the strings from the members set here.
bool _vnPdfEncrypt::initFromDict(_vnPdf& reader, const _vnPdfDict& enc, LogBase& log) {
  m_encrypted = true;
  enc.logAllEntries("/Encrypt", log);
  std::string filter;
  if (!enc.getDictName(reader, "/Filter", filter, log) || filter.empty()) {
    log.logError("No /Encrypt/Filter found.");
    return false;
  }
  m_filter.setString(filter.c_str());
  log.logData("encryptFilter", filter.c_str());
  if (filter != "/Standard")
    return readUndecrypted("Only the standard security handler (/Filter /Standard) is decrypted.",
                           log);
  if (enc.getDictUint(reader, "/Length", m_keyLength, log))
    log.logDataUint32("encryptKeyLength", m_keyLength);
  else
    log.logInfo("No /Encrypt/Length");
  if (enc.getDictUint(reader, "/V", m_V, log))
    log.logDataUint32("V", m_V);
  else
    log.logInfo("No explicit /V");
  if (enc.getDictUint(reader, "/R", m_R, log))
    log.logDataUint32("R", m_R);
  else
    log.logInfo("No explicit /R");
  int64_t p = 0;
  if (enc.getDictInt(reader, "/P", p, log)) {
    // The key derivation hashes these 32 bits, so a signed and an unsigned spelling must end up
    // the same. Both 4294967292 and -4 become -4 here.
    m_P = static_cast<int32_t>(static_cast<uint32_t>(p));
    log.logDataInt("P", m_P);
  } else {
    log.logInfo("No explicit /P");
  }
  if (m_V != 1 && m_V != 2 && m_V != 4 && m_V != 5)
    return readUndecrypted("This encryption version (/V) is not decrypted.", log);
  if (m_R == 5)
    return readUndecrypted(
        "Revision 5 of the standard security handler (a withdrawn AES-256 draft) is not "
        "decrypted.",
        log);
  if (m_R < 2 || m_R > 6)
    return readUndecrypted("This revision (/R) of the standard security handler is not decrypted.",
                           log);
  auto readString = [&](const char* key, DataBuffer& out, uint32_t want, const char* logName) {
    std::string v;
    std::string raw;
    if (!enc.getDictRawValue(key, raw, log)) {
      std::string msg = std::string(key) + " is missing.";
      log.logError(msg.c_str());
      return;
    }
    const unsigned char* s = reinterpret_cast<const unsigned char*>(raw.data());
    if (!decodeStringBytes(s, s + raw.size(), v, log)) return;
    // A longer string is cut to the expected size. A shorter one is logged and still stored; the
    // size checks in the password routines decide later whether it can be used.
    if (v.size() > want) v.resize(want);
    if (v.size() != want) {
      std::string msg = std::string(key) + " is not the expected size.";
      log.logError(msg.c_str());
    }
    out.append(v.data(), static_cast<uint32_t>(v.size()));
    log.logDataHexDb(logName, out);
  };
  // Up to revision 4 these are 32-byte strings. Revision 6 has 32 hash bytes followed by two salts
  // of 8 bytes, 48 in all.
  uint32_t ouSize = m_R <= 4 ? 32 : 48;
  readString("/O", m_O, ouSize, "hashedOwnerPassword");
  readString("/U", m_U, ouSize, "hashedUserPassword");
  if (m_R >= 5) {
    readString("/OE", m_OE, 32, "OE");
    readString("/UE", m_UE, 32, "UE");
    readString("/Perms", m_Perms, 16, "EncryptedPerms");
  }
  if (m_V >= 4) {
    // Metadata counts as encrypted when the entry is absent. A false value changes the hashed
    // input in genFileEncryptionKey_Alg2.
    bool em = true;
    if (enc.hasKey("/EncryptMetadata")) enc.getDictBool(reader, "/EncryptMetadata", em, log);
    m_encryptMetadata = em;
  }
  m_stmMethod = methodOf(reader, enc, "/StmF", log);
  m_strMethod = methodOf(reader, enc, "/StrF", log);

  // Revision 6 has a fixed 256-bit key and uses neither /Length nor the file identifier, so it
  // ends before the steps below. The owner password is tried if one was given, the user password
  // even when it is empty.
  if (m_R == 6) {
    if (!genFileEncryptionKey_Alg2A(!m_ownerPassword.empty(), true, log))
      return readUndecrypted(
          "No password was accepted: neither the owner nor the user password opens this PDF.", log);
    return true;
  }

  // Version 1 means 40 bits whatever /Length says. Without a /Length, version 4 takes 128 bits and
  // version 2 takes 40.
  if (m_V == 1) m_keyLength = 40;
  if (m_keyLength == 0) m_keyLength = m_V == 4 ? 128 : 40;
  // The key is cut from a 16-byte MD5 digest and copied to 16-byte arrays. A length of 136 bits
  // would be 17 bytes and run past their ends.
  if (m_R >= 3 && m_keyLength / 8 > 16) return readUndecrypted("/Encrypt/Length > 128", log);
  if (m_keyLength < 40 || m_keyLength % 8)
    return readUndecrypted(
        "The /Encrypt/Length is not a whole number of bytes from 40 to 128 bits.", log);
  const DataBuffer& id = reader.fileId1();
  std::string pdfDoc;
  // The password is tried as given and then in PDFDocEncoding, since the file may have been made
  // with either form. When both are equal, as for plain ASCII letters, the second try is left out.
  bool haveDoc = utf8ToPdfDocEncoding(m_userPassword, pdfDoc) && pdfDoc != m_userPassword;
  if (checkUserPassword(m_userPassword, id, log) ||
      (haveDoc && checkUserPassword(pdfDoc, id, log))) {
    log.logInfo("User password is correct.");
    m_keyValid = true;
    return true;
  }
  log.logInfo("User password is not correct.");
  // The owner password does not give the key directly. It decrypts /O to the user password, which
  // then passes through the same check; a wrong owner password yields other bytes, which fail
  // there.
  if (!m_ownerPassword.empty()) {
    std::string forms[2] = {m_ownerPassword, std::string()};
    bool haveOwnerDoc =
        utf8ToPdfDocEncoding(m_ownerPassword, forms[1]) && forms[1] != m_ownerPassword;
    for (int k = 0; k < (haveOwnerDoc ? 2 : 1); ++k) {
      std::string user;
      if (userPasswordFromOwner(forms[k], user) && checkUserPassword(user, id, log)) {
        secureWipe(user.data(), user.size());
        secureWipe(forms[0].data(), forms[0].size());
        secureWipe(forms[1].data(), forms[1].size());
        log.logInfo("Owner password is correct.");
        m_keyValid = true;
        return true;
      }
      secureWipe(user.data(), user.size());
    }
    secureWipe(forms[0].data(), forms[0].size());
    secureWipe(forms[1].data(), forms[1].size());
    log.logInfo("Owner password is not correct.");
  }
  return readUndecrypted(
      m_ownerPassword.empty()
          ? "No password was accepted: the user password does not open this PDF."
          : "No password was accepted: neither the user password nor the owner password opens "
            "this PDF.",
      log);
}

// Hashes the padded password, /O, /P and the file identifier, in this order, because another order
// gives another key. From revision 4 on, unencrypted metadata adds four 0xFF bytes.
bool _vnPdfEncrypt::genFileEncryptionKey_Alg2(const std::string& userPw, const DataBuffer& fileId,
                                              DataBuffer& key) {
  SecureBuf in;
  unsigned char padded[32];
  padPassword(userPw, padded);
  in.append(padded, 32);
  secureWipe(padded, 32);
  in.appendDb(m_O);
  in.appendUint32Le(static_cast<uint32_t>(m_P));
  in.appendDb(fileId);
  if (!m_encryptMetadata && m_R >= 4) in.appendUint32Le(0xFFFFFFFFu);
  unsigned char d[16];
  md5(in.getData(), in.getSize(), d);
  // Revision 2 has a 5-byte key; later ones use the stated length, so 128 bits give n = 16. The 50
  // extra rounds hash the first n bytes of the digest, not the whole of it.
  uint32_t n = m_R < 3 ? 5 : m_keyLength / 8;
  if (m_R >= 3)
    for (int i = 0; i < 50; ++i) md5(d, n, d);
  key.secureClear();
  key.append(d, n);
  secureWipe(d, 16);
  return true;
}

// Computes the value that /U must hold if the key is right. Revision 2 encrypts kPad and gives 32
// bytes. Revisions 3 and 4 encrypt an MD5 of kPad and the file identifier in twenty passes and
// give 16.
bool _vnPdfEncrypt::computeEncryptionDictU(const DataBuffer& key, const DataBuffer& fileId,
                                           DataBuffer& u) {
  u.clear();
  if (key.getSize() == 0) return false;
  if (m_R == 2) {
    unsigned char out[32];
    rc4(key.getData(), key.getSize(), kPad, out, 32);
    u.append(out, 32);
    return true;
  }
  DataBuffer in;
  in.append(kPad, 32);
  in.appendDb(fileId);
  unsigned char h[16];
  md5(in.getData(), in.getSize(), h);
  rc4(key.getData(), key.getSize(), h, h, 16);
  unsigned char k2[16];
  // The pass above used the key itself; these 19 use it with its bytes XORed with the pass number.
  // initFromDict limits the key to 16 bytes for these revisions, so k2 can hold it.
  for (int i = 1; i <= 19; ++i) {
    for (uint32_t j = 0; j < key.getSize(); ++j)
      k2[j] = key.getData()[j] ^ static_cast<unsigned char>(i);
    rc4(k2, key.getSize(), h, h, 16);
  }
  secureWipe(k2, 16);
  u.append(h, 16);
  return true;
}

// Stores the key in m_fileKey on a match alone, so a refused password leaves that member as it
// was. Setting m_keyValid is left to initFromDict.
bool _vnPdfEncrypt::checkUserPassword(const std::string& pw, const DataBuffer& fileId,
                                      LogBase& log) {
  SecureBuf key;
  genFileEncryptionKey_Alg2(pw, fileId, key);
  DataBuffer u;
  if (!computeEncryptionDictU(key, fileId, u)) {
    log.logError("No file encryption key yet computed.");
    return false;
  }
  // From revision 3 on, the first 16 bytes of /U carry the check and the rest is filler, so
  // comparing 32 would refuse correct passwords.
  uint32_t cmp = m_R == 2 ? 32 : 16;
  if (m_U.getSize() < cmp || memcmp(u.getData(), m_U.getData(), cmp) != 0) return false;
  m_fileKey.secureClear();
  m_fileKey.appendDb(key);
  return true;
}

// Derives the RC4 key from the owner password and undoes the encryption of /O. From revision 3 on,
// the passes are undone in reverse, 19 down to 0, where pass 0 uses the key unchanged.
bool _vnPdfEncrypt::userPasswordFromOwner(const std::string& ownerPw, std::string& userPw) {
  if (m_O.getSize() < 32) return false;
  unsigned char padded[32], d[16];
  padPassword(ownerPw, padded);
  md5(padded, 32, d);
  uint32_t n = m_R == 2 ? 5 : m_keyLength / 8;
  if (m_R >= 3)
    for (int i = 0; i < 50; ++i) md5(d, 16, d);
  unsigned char buf[32];
  memcpy(buf, m_O.getData(), 32);
  if (m_R == 2) {
    rc4(d, n, buf, buf, 32);
  } else {
    unsigned char k2[16];
    for (int i = 19; i >= 0; --i) {
      for (uint32_t j = 0; j < n; ++j) k2[j] = d[j] ^ static_cast<unsigned char>(i);
      rc4(k2, n, buf, buf, 32);
    }
    secureWipe(k2, 16);
  }
  // The result is the padded user password: its own bytes end where the padding string begins.
  size_t len = 32;
  // The smallest k whose remainder equals the start of kPad ends the password. For abc that is k =
  // 3, where 29 pad bytes follow. At k = 32 zero bytes are compared, which matches, so a full
  // 32-byte password is kept whole.
  for (size_t k = 0; k <= 32; ++k) {
    if (memcmp(buf + k, kPad, 32 - k) == 0) {
      len = k;
      break;
    }
  }
  userPw.assign(reinterpret_cast<const char*>(buf), len);
  secureWipe(padded, 32);
  secureWipe(d, 16);
  secureWipe(buf, 32);
  return true;
}

// Computes the iterated hash of revision 6. The salt must be 8 bytes long. For the owner password
// u points to the 48 bytes of /U, which ties the owner's hash to that entry; for the user password
// it is null.
void _vnPdfEncrypt::computeHash_Alg2B(const std::string& pwIn, const unsigned char* salt,
                                      const DataBuffer* u, unsigned char out[32]) {
  // Longer passwords count with their first 127 bytes alone.
  std::string pw = pwIn.substr(0, 127);
  SecureBuf in;
  in.append(pw.data(), static_cast<uint32_t>(pw.size()));
  in.append(salt, 8);
  if (u) in.append(u->getData(), 48);
  SecureBuf k;
  hashBytesToDb(in.getData(), in.getSize(), kHashSha256, k);
  SecureBuf k1, e;
  for (uint32_t i = 0;; ++i) {
    k1.clear();
    // With 64 copies the length is a multiple of 64 whatever the password is, so aesCbc gets whole
    // blocks.
    for (int r = 0; r < 64; ++r) {
      k1.append(pw.data(), static_cast<uint32_t>(pw.size()));
      k1.appendDb(k);
      if (u) k1.append(u->getData(), 48);
    }
    e.clear();
    unsigned char* dst = e.getAppendPtr(k1.getSize());
    // The first 16 bytes of k are the AES key and the next 16 the IV. The shortest digest used
    // here has 32 bytes, so both parts exist in every round.
    aesCbc(true, k.getData(), 16, k.getData() + 16, k1.getData(), dst, k1.getSize());
    e.addToSize(k1.getSize());
    unsigned sum = 0;
    // Since 256 leaves remainder 1 when divided by 3, the sum of the bytes has the same remainder
    // as the 16 bytes read as one large number. A sum of 1000 leaves 1 and selects SHA-384.
    for (int b = 0; b < 16; ++b) sum += e.getData()[b];
    int hashId = sum % 3 == 0 ? kHashSha256 : sum % 3 == 1 ? kHashSha384 : kHashSha512;
    k.clear();
    hashBytesToDb(e.getData(), e.getSize(), hashId, k);
    // At least 64 rounds run. After round 64 the loop ends if the last byte of e is at most 32,
    // after round 65 if it is at most 33, and so on. A byte cannot exceed 255, so round 287 is the
    // latest end.
    if (i + 1 >= 64 && e.lastByte() <= i + 1 - 32) break;
  }
  memcpy(out, k.getData(), 32);
  secureWipe(pw.data(), pw.size());
}

// Tries the owner password before the user password and stops at the first success. The old key is
// dropped at the start, so no stale key remains after a failure. The 48-byte checks make the salt
// offsets below valid.
bool _vnPdfEncrypt::genFileEncryptionKey_Alg2A(bool tryOwner, bool tryUser, LogBase& log) {
  LogContextExitor ctx(log, "genFileEncryptionKey_Alg2A");
  m_fileKey.secureClear();
  m_keyValid = false;
  if (m_O.getSize() != 48) {
    log.logError("O string is not 48 bytes in size.");
    return false;
  }
  if (m_U.getSize() != 48) {
    log.logError("U string is not 48 bytes in size.");
    return false;
  }
  auto attempt = [&](bool owner) {
    const std::string& pw = owner ? m_ownerPassword : m_userPassword;
    const DataBuffer& ou = owner ? m_O : m_U;
    const DataBuffer& ue = owner ? m_OE : m_UE;
    const DataBuffer* uArg = owner ? &m_U : nullptr;
    unsigned char h[32];
    // Bytes 32 to 39 salt the hash that is compared with bytes 0 to 31. Bytes 40 to 47 salt a
    // second hash, which unwraps the key, so the hash stored in the file is not itself the
    // unwrapping key.
    computeHash_Alg2B(pw, ou.getData() + 32, uArg, h);
    if (memcmp(h, ou.getData(), 32) != 0) {
      log.logError(owner ? "The owner password is incorrect." : "The user password is incorrect.");
      return false;
    }
    log.logInfo(owner ? "The owner password is correct." : "The user password is correct.");
    computeHash_Alg2B(pw, ou.getData() + 40, uArg, h);
    if (ue.getSize() != 32) return false;
    unsigned char iv[16] = {0};
    unsigned char key[32];
    // The file key is stored encrypted in /OE or /UE as two blocks, with a zero IV and no padding.
    // The password hash merely unwraps it, so both passwords lead to the same file key.
    aesCbc(false, h, 32, iv, ue.getData(), key, 32);
    secureWipe(h, 32);
    m_fileKey.secureClear();
    m_fileKey.append(key, 32);
    secureWipe(key, 32);
    LogContextExitor vctx(log, owner ? "validateOwnerComputedFEK" : "validateUserComputedFEK");
    if (!decryptPermsToValidateFEK(log)) {
      m_fileKey.secureClear();
      return false;
    }
    m_keyValid = true;
    log.logInfo("The computed file encryption key seems to be valid.");
    return true;
  };
  if (tryOwner && attempt(true)) return true;
  if (tryUser && attempt(false)) return true;
  return false;
}

// Confirms the key in m_fileKey, which must be set before the call. The decrypted /Perms block has
// to hold adb in bytes 9 to 11 and a copy of /P in bytes 0 to 3, low byte first; FC FF FF FF there
// stands for -4.
bool _vnPdfEncrypt::decryptPermsToValidateFEK(LogBase& log) {
  LogContextExitor ctx(log, "decryptPermsToValidateFEK");
  if (m_Perms.getSize() != 16 || m_fileKey.getSize() != 32) {
    log.logError(
        "Decrypting /Perms with computed file encryption key did not return the expected results.");
    return false;
  }
  AesKey k;
  k.setKey(m_fileKey.getData(), 32);
  unsigned char d[16];
  k.decryptBlock(m_Perms.getData(), d);
  if (memcmp(d + 9, "adb", 3) != 0) {
    log.logError(
        "Decrypting /Perms with computed file encryption key did not return the expected results.");
    return false;
  }
  uint32_t p = static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) |
               (static_cast<uint32_t>(d[2]) << 16) | (static_cast<uint32_t>(d[3]) << 24);
  if (p != static_cast<uint32_t>(m_P)) {
    log.logError(
        "Decrypting /Perms with computed file encryption key did not return the expected results "
        "(2).");
    logDataQPBytes(log, "decryptedPermsQP", d, 16);
    return false;
  }
  return true;
}

// Returns the length of the object key, 5 bytes more than the file key but at most the 16 of an
// MD5 digest: 5 gives 10, and 16 stays 16. The file key must not be longer than 16 bytes, or
// material would overflow; pdfDecrypt calls this for revisions up to 4 alone.
uint32_t _vnPdfEncrypt::objectKey(uint32_t objNum, uint32_t gen, bool aes,
                                  unsigned char key[16]) const {
  // Algorithm 1: the file key, the object number's three and the generation's two low-order
  // bytes (low byte first), and for AES the salt "sAlT".
  unsigned char material[16 + 9];
  uint32_t kl = m_fileKey.getSize();
  memcpy(material, m_fileKey.getData(), kl);
  // Object 258 of generation 0 adds the bytes 02 01 00 00 00.
  material[kl] = static_cast<unsigned char>(objNum);
  material[kl + 1] = static_cast<unsigned char>(objNum >> 8);
  material[kl + 2] = static_cast<unsigned char>(objNum >> 16);
  material[kl + 3] = static_cast<unsigned char>(gen);
  material[kl + 4] = static_cast<unsigned char>(gen >> 8);
  uint32_t n = kl + 5;
  if (aes) {
    memcpy(material + n, "sAlT", 4);
    n += 4;
  }
  md5(material, n, key);
  secureWipe(material, sizeof material);
  return kl + 5 < 16 ? kl + 5 : 16;
}

// Decrypts one string or stream into out. Up to revision 4, objNum and gen must be those of the
// object that holds the data, since they enter the key; from revision 5 on the file key is used
// directly.
bool _vnPdfEncrypt::pdfDecrypt(uint32_t objNum, uint32_t gen, bool isString,
                               const unsigned char* in, uint32_t n, DataBuffer& out, LogBase& log) {
  out.clear();
  int method = isString ? m_strMethod : m_stmMethod;
  if (!m_keyValid || method == kIdentity) return out.append(in, n);
  if (m_R <= 4 && method == kRc4) {
    unsigned char key[16];
    uint32_t keyLen = objectKey(objNum, gen, false, key);
    unsigned char* dst = out.getAppendPtr(n ? n : 1);
    if (!dst) return false;
    rc4(key, keyLen, in, dst, n);
    out.addToSize(n);
    secureWipe(key, 16);
    return true;
  }
  unsigned char key[32];
  // The length returned by objectKey is not used for AES, which takes the whole 16-byte digest as
  // its key.
  uint32_t keyLen = 16;
  if (m_R >= 5) {
    if (m_fileKey.getSize() != 32) {
      log.logError("File encryption key is not 32 bytes.");
      return out.append(in, n);
    }
    memcpy(key, m_fileKey.getData(), 32);
    keyLen = 32;
  } else {
    objectKey(objNum, gen, true, key);
  }
  // Empty data has no IV to read and gives empty output with success.
  if (n == 0) return true;
  // The smallest valid input is one block of IV and one block of data, hence 32 bytes.
  if (n < 32) {
    LogContextExitor ctx(log, "pdfDecrypt");
    log.logError("quickDecrypt input size should be at least 32 bytes.");
    secureWipe(key, 32);
    return false;
  }
  // The first 16 bytes are the IV, and the rest is rounded down to whole blocks. With n = 50, 34
  // bytes remain, 32 are decrypted and the last 2 are left out.
  uint32_t body = (n - 16) / 16 * 16;
  unsigned char* dst = out.getAppendPtr(body);
  if (!dst || !aesCbc(false, key, keyLen, in, in + 16, dst, body)) {
    secureWipe(key, 32);
    return false;
  }
  // The size has to be set before the padding is removed, since removePadding works on the current
  // content of out.
  out.addToSize(body);
  out.removePadding(0, 16);
  secureWipe(key, 32);
  return true;
}

}  // namespace varnok
