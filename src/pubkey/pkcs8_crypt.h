// PKCS#8 EncryptedPrivateKeyInfo: the shape test, PBES2 encryption of a
// PrivateKeyInfo, and decryption of PBES2 and PBES1 forms.
#pragma once

#include "core/string_buffer.h"

namespace varnok {

class Asn1;
class DataBuffer;
class LogBase;
class XString;

// A top node of two or three children whose first child is a SEQUENCE, or
// the OID 1.2.840.113549.1.7.1 followed by a SEQUENCE.
bool isPkcs8Encrypted(Asn1* top);
// PBES2 (PBKDF2 with HMAC-SHA256, 2048 iterations, an 8-byte random salt)
// with AES-CBC (cipher id 2) or triple DES (7, 777) of the given key bits and
// a random IV; the EncryptedPrivateKeyInfo DER replaces out.
bool getPkcs8Encrypted(const DataBuffer& der, XString& password, int cipherId, int keyBits,
                       int ivLength, DataBuffer& out, LogBase& log);
// The PrivateKeyInfo DER inside an EncryptedPrivateKeyInfo (out emptied and
// marked secure); failPoint tells where a failure happened.
bool pkcs8_decrypt(Asn1* top, XString& password, DataBuffer& out, int& failPoint, LogBase& log);

// What a PBES2 structure used, for writers that keep the scheme of what they read.
struct Pkcs8SchemeInfo {
  StringBuffer prfName;     // "hmacWithSha256", ...
  StringBuffer cipherName;  // "aes256-cbc", "3des-cbc", ...
};

// pkcs8_decrypt, also reporting the PBES2 names (left empty for other
// schemes). Schemes: PBES2 (PBKDF2 with any HMAC of the table, keyLength,
// AES, triple DES, DES, RC2), PBES1 (MD2, MD5, SHA-1 with DES or RC2), the
// six PKCS#12 schemes and the JCE triple-DES scheme. The password is UTF-8;
// ".NO_TRUNCATE_64" at its end turns the PKCS#12 64-byte cut off, and
// "..M.O.G.J.." stands for no password (the PKCS#12 NULL form).
bool pkcs8DecryptEx(Asn1* top, XString& password, DataBuffer& out, Pkcs8SchemeInfo* info,
                    int& failPoint, LogBase& log);

}  // namespace varnok
