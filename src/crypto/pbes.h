// Password-based encryption: PBES1 and PBES2 of RFC 8018 (no ASN.1: salt,
// count and IV travel outside the data), and the JCE PBEWithMD5AndTripleDES
// scheme. Results are appended to out. Padding removal is lenient unless
// strictPadding is set, for the callers that detect a wrong password by it.
#pragma once

namespace varnok {

class DataBuffer;
class LogBase;

// Key and IV from 16 bytes of PBKDF1; DES or RC2 (any other id falls back to
// RC2) in CBC with padding scheme 0 and RC2 effective key length 64.
bool pbes1Encrypt(const char* password, const char* hashName, int cipherId, int keyLength,
                  const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                  LogBase& log);
bool pbes1Decrypt(const char* password, const char* hashName, int cipherId, int keyLength,
                  const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                  LogBase& log, bool strictPadding = false);

// Key of keyBits / 8 bytes from PBKDF2, then the cipher in CBC with padding
// scheme 0 and the IV; cipher id 333 wraps or unwraps the input with AES key
// wrap under the derived key instead.
bool pbes2Encrypt(const char* password, const char* hashName, int cipherId, int keyBits,
                  int rc2EffectiveBits, const DataBuffer& salt, int iterations,
                  const DataBuffer& iv, const DataBuffer& in, DataBuffer& out, LogBase& log);
bool pbes2Decrypt(const char* password, const char* hashName, int cipherId, int keyBits,
                  int rc2EffectiveBits, const DataBuffer& salt, int iterations,
                  const DataBuffer& iv, const DataBuffer& in, DataBuffer& out, LogBase& log,
                  bool strictPadding = false);
// The form without IV and RC2 length (key wrap, or a zero IV).
bool pbes2Encrypt(const char* password, const char* hashName, int cipherId, int keyBits,
                  const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                  LogBase& log);
bool pbes2Decrypt(const char* password, const char* hashName, int cipherId, int keyBits,
                  const DataBuffer& salt, int iterations, const DataBuffer& in, DataBuffer& out,
                  LogBase& log);

// JCE PBEWithMD5AndTripleDES, encrypting when encrypt is true. out is
// emptied first; the salt must be 8 bytes.
bool PBEWithMD5AndTripleDES_decrypt(bool encrypt, const char* password, const DataBuffer& salt,
                                    int iterations, const DataBuffer& in, DataBuffer& out,
                                    LogBase& log, bool strictPadding = false);

}  // namespace varnok
