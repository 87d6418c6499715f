// The DSA engine: parameters and keys, signatures (DER, fixed-width, ssh-dss)
// and their verification. Sizes are in bytes: the group size is the length
// of q, the modulus size that of p. Hashes are cut to the bit length of q
// (FIPS 186-4) and nonces are uniform below q.
#pragma once

#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;
class dsa_key;
class mp_int;

bool dsaMakeKey(int groupSize, int modulusSize, dsa_key& key, LogBase& log);
bool DsaDerToKeyParams(DataBuffer& der, dsa_key& key, LogBase& log);
bool dsaGenKeyFromParams(DataBuffer& paramsDer, int groupSize, dsa_key& key, LogBase& log);
bool dsaSetKeyExplicit(int groupSize, const char* pHex, const char* qHex, const char* gHex, const char* xHex,
                       dsa_key& key, LogBase& log);
bool dsaSetPubKeyExplicit(int groupSize, const char* pHex, const char* qHex, const char* gHex, const char* yHex,
                          dsa_key& key, LogBase& log);
bool dsaVerifyKey(const dsa_key& key, LogBase& log);

bool dsaSignHashRaw(const unsigned char* hash, uint32_t hashLen, mp_int& r, mp_int& s, dsa_key& key, LogBase& log);
bool dsaSignHashAsn(const unsigned char* hash, uint32_t hashLen, dsa_key& key, DataBuffer& out, LogBase& log);
bool dsaSignHashFixed(const unsigned char* hash, uint32_t hashLen, dsa_key& key, DataBuffer& out, LogBase& log);
// True when the signature was examined; valid tells the outcome.
bool dsaVerifyRaw(const mp_int& r, const mp_int& s, const unsigned char* hash, uint32_t hashLen, const dsa_key& key,
                  bool& valid, LogBase& log);
bool dsaVerifyHashAsn(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash, uint32_t hashLen,
                      const dsa_key& key, bool& valid, LogBase& log);
// An ssh-dss blob or 40 raw bytes; the data is SHA-1 hashed unless dataIsHash.
bool dssVerifySig(const dsa_key& key, const unsigned char* sig, uint32_t sigLen, bool dataIsHash,
                  const unsigned char* data, uint32_t dataLen, bool& valid, LogBase& log);
bool sshDssFingerprint(const dsa_key& key, StringBuffer& out, LogBase& log);
bool dsaToXml(const dsa_key& key, bool publicOnly, StringBuffer& out, LogBase& log);

}  // namespace varnok
