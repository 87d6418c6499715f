// The RSA encoding methods: PKCS#1 v1.5 blocks of type 1 and 2, MGF1,
// OAEP and PSS (RFC 8017). k is the modulus length in bytes,
// (modulusBits + 7) / 8.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;

// out (emptied) gets the k-byte block 00 || type || PS || 00 || message.
bool Pkcs1_5_encode(const unsigned char* msg, uint32_t msgLen, int blockType, int modulusBits, DataBuffer& out,
                    LogBase& log);
// Appends the message of a block (whose leading zero byte may be missing).
bool Pkcs1_5_decode(const unsigned char* block, uint32_t len, int blockType, int modulusBits, DataBuffer& out,
                    bool& ok, bool& spare, LogBase& log);
bool mgf1(int hashId, const unsigned char* seed, uint32_t seedLen, uint32_t maskLen, DataBuffer& out, LogBase& log);
bool oaep_encode(const unsigned char* msg, uint32_t msgLen, const unsigned char* label, uint32_t labelLen,
                 int modulusBits, int oaepHashId, int mgfHashId, DataBuffer& out, LogBase& log);
// Appends the message. A label-hash mismatch fails without logging, so the
// caller can try other hash pairs quietly.
bool oaep_decode(const unsigned char* em, uint32_t emLen, const unsigned char* label, uint32_t labelLen,
                 int modulusBits, int oaepHashId, int mgfHashId, DataBuffer& out, LogBase& log);
// A negative salt length asks for the hash length.
bool pss_encode(const unsigned char* mHash, uint32_t hLen, int hashId, int saltLen, int modulusBits, DataBuffer& out,
                LogBase& log);
// True when the encoded message could be examined; valid tells the outcome.
// Any salt length is accepted unless expectedSaltLen is 0 or more.
bool pss_verify(const unsigned char* mHash, uint32_t hLen, int hashId, const unsigned char* em, uint32_t emLen,
                int mgfHashId, int modulusBits, bool& valid, LogBase& log, int expectedSaltLen = -1);
// pss_verify with the given MGF1 hash, the message hash, SHA-256 and SHA-1.
bool pss_verify_any_mgf(const unsigned char* mHash, uint32_t hLen, int hashId, const unsigned char* em,
                        uint32_t emLen, int mgfHashId, int modulusBits, bool& valid, LogBase& log);
int pss_default_salt_len(int hashId, int modulusBits);

}  // namespace varnok
