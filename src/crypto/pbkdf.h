// Password-based key derivation of RFC 8018: PBKDF1 and PBKDF2 (HMAC with a
// hash chosen by name).
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;

// PBKDF1: T = H(password up to its first zero byte || salt), then T = H(T)
// iterations - 1 more times (at least one hash); T cut to outLen when longer,
// all of T when shorter, nothing for outLen <= 0. Replaces out. Always true.
bool Pbkdf1(const char* password, const char* hashName, const DataBuffer& salt, int iterations,
            int outLen, DataBuffer& out);

// PBKDF2 over password bytes. The iteration count is read as unsigned (0 and
// 1 both give one HMAC per block); outLen <= 0 gives no bytes. Appends to
// out. Always true except when out cannot grow.
bool Pbkdf2(const unsigned char* password, uint32_t passwordLen, const char* hashName,
            const unsigned char* salt, uint32_t saltLen, int iterations, int outLen,
            DataBuffer& out, LogBase& log);
bool Pbkdf2(const DataBuffer& password, const char* hashName, const DataBuffer& salt,
            int iterations, int outLen, DataBuffer& out, LogBase& log);

// PBKDF2 over a password text up to its first zero byte.
bool pbkdf2Text(const char* password, const char* hashName, const DataBuffer& salt, int iterations,
                int outLen, DataBuffer& out, LogBase& log);
// PBKDF2 over password bytes taken up to their first zero byte.
bool pbes2DeriveKey(const DataBuffer& password, const char* hashName, const DataBuffer& salt,
                    int iterations, int keyLen, DataBuffer& out, LogBase& log);

// The raw form: outLen bytes into out. False for a hash id without HMAC.
bool pbkdf2Raw(int hashId, const unsigned char* password, size_t passwordLen,
               const unsigned char* salt, size_t saltLen, uint32_t iterations, unsigned char* out,
               size_t outLen);

}  // namespace varnok
