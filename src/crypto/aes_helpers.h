// Whole-buffer AES helpers for the callers that need no settings object of
// their own: CBC with the default padding under a key or a password, and
// AES-GCM with a 16-byte tag.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;

// out is emptied; n = 0 succeeds with nothing written; null bytes fail. The
// key is derived from password when one is given (MD5 key material), else a
// copy of key. CBC, the default padding, no IV (zero bytes).
bool aesEncryptWithKey(int keyBits, const char* password, const DataBuffer& key,
                       const unsigned char* bytes, uint32_t n, DataBuffer& out, LogBase& log);
bool aesDecryptWithKey(int keyBits, const char* password, const DataBuffer& key,
                       const unsigned char* bytes, uint32_t n, DataBuffer& out, LogBase& log);

// AES-GCM under a key of 16, 24 or 32 bytes: ciphertext into outCt, the
// 16-byte tag into outTag (both replaced).
bool aesGcmEncrypt(const DataBuffer& key, const DataBuffer& iv, const DataBuffer& aad,
                   const DataBuffer& plain, DataBuffer& outCt, DataBuffer& outTag, LogBase& log);
// Fails unless the tag matches; on failure out is left empty.
bool aesGcmDecrypt(const DataBuffer& key, const DataBuffer& iv, const DataBuffer& aad,
                   const DataBuffer& ct, const DataBuffer& expectedTag, DataBuffer& out,
                   LogBase& log);

}  // namespace varnok
