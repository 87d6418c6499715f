// The PKCS#12 key derivation (RFC 7292 appendix B.2) and the PKCS#12
// password-based ciphers built on it (triple DES with two or three keys,
// RC2 and RC4 of 40 or 128 bits).
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;

// Purpose bytes of the derivation.
enum Pkcs12KdfId { kPkcs12KeyMaterial = 1, kPkcs12Iv = 2, kPkcs12MacKey = 3 };

// The password bytes the derivation works on: the UTF-16 big-endian form of
// the UTF-8 text followed by 00 00. With nullForm, an empty (or absent)
// password gives no bytes at all. With truncate, at most 64 bytes are kept.
// Replaces out (marked secure). False for text that is not UTF-8.
bool pkcs12PasswordBytes(const char* utf8, bool truncate, bool nullForm, DataBuffer& out);

// n bytes of derived material for the purpose id, with SHA-1, SHA-256,
// SHA-384 or SHA-512 (hash ids); an iteration count below 1 counts as 1.
// Replaces out (marked secure). False for another hash or when memory runs out.
bool pkcs12DeriveKey(const DataBuffer& passwordBytes, const DataBuffer& salt, int id,
                     int iterations, int hashId, uint32_t n, DataBuffer& out);

// Decrypts with the PKCS#12 scheme of the cipher id (7 or 777 triple DES by
// key bits 128/192, 8 RC2, 9 RC4) and key bits; password null is the NULL
// form. Padding is checked strictly so that a wrong password shows.
bool decryptPkcs12(const char* passwordUtf8, bool truncate, int hashId, int cipherId, int keyBits,
                   const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                   LogBase& log);
// The mirror: the whole password (no cut), never the NULL form; no IV is
// derived for an IV length below 2 (RC4).
bool encryptPkcs12(const char* passwordUtf8, int hashId, int cipherId, int keyBits, int ivLen,
                   const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                   LogBase& log);

}  // namespace varnok
