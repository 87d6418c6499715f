// PKCS#8 EncryptedPrivateKeyInfo: the shape test, PBES2 encryption of a
// PrivateKeyInfo, and decryption of PBES2 and PBES1 forms.
#pragma once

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

}  // namespace varnok
