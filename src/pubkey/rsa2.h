// The RSA engine: key generation, the RSA operation, encryption and
// decryption, key checks, strong-name key files, SSH fingerprints, and the
// signature operations (PKCS#1 v1.5 and PSS, with the TLS and SSH forms).
//
// Key choice: 0 the public exponent, 1 the private key. Padding selector:
// 1 PKCS#1 v1.5, 2 OAEP (encryption), 3 PSS (signatures).
#pragma once

#include <cstdint>

namespace varnok {

class Asn1;
class DataBuffer;
class LogBase;
class StringBuffer;
class XString;
class mp_int;
class rsa_key;

class Rsa2 {
 public:
  virtual ~Rsa2() = default;

  // ---- Keys ----
  static bool makeKey(int modulusBytes, int exponent, rsa_key& key, LogBase& log);
  // A random prime of |len| bytes (top two bits set; a negative length also
  // sets the second-lowest bit).
  static bool makeRandomPrime(mp_int& out, int len, LogBase& log);
  static bool keyFromPrimes(const mp_int& p, const mp_int& q, int exponent, rsa_key& key, LogBase& log);
  static bool keyFromPrimesAndD(const mp_int& p, const mp_int& q, int exponent, const mp_int& d, const mp_int& qInv,
                                rsa_key& key, LogBase& log);
  static bool verifyPrivateKey(const rsa_key& key, LogBase& log);

  // ---- The RSA operation ----
  // Appends y = x^e or x^d mod n. The private half is blinded, runs in
  // constant time, and its result is checked with the public exponent.
  static bool exptMod(const unsigned char* in, uint32_t inLen, int keyChoice, const rsa_key& key, bool zeroExtend,
                      DataBuffer& out, LogBase& log);
  static bool exptModTryReversed(const unsigned char* in, uint32_t inLen, const rsa_key& key, int keyChoice,
                                 bool zeroExtend, DataBuffer& out, bool& reversed, LogBase& log);

  // ---- Encryption ----
  static bool padAndEncrypt(const unsigned char* msg, uint32_t msgLen, const unsigned char* label, uint32_t labelLen,
                            int oaepHashId, int mgfHashId, int padding, const rsa_key& key, int keyChoice,
                            bool bigEndian, DataBuffer& out, LogBase& log);
  static bool decryptAndUnpad(const unsigned char* in, uint32_t inLen, const unsigned char* label, uint32_t labelLen,
                              int oaepHashId, int mgfHashId, int padding, bool noUnpad, const rsa_key& key,
                              int keyChoice, bool bigEndian, bool& spare, DataBuffer& out, LogBase& log);
  static bool decryptWithDerKey(const DataBuffer& privKeyDer, bool oaep, int oaepHashId, int mgfHashId,
                                const unsigned char* label, uint32_t labelLen, const DataBuffer& in, DataBuffer& out,
                                LogBase& log);

  // ---- Signatures ----
  static bool padAndSignHash(const unsigned char* hash, uint32_t hashLen, int padding, int hashId, int saltLen,
                             const rsa_key& key, int keyChoice, bool zeroExtend, DataBuffer& out, LogBase& log);
  static bool signSslSig(const unsigned char* data, uint32_t len, const rsa_key& key, DataBuffer& out, LogBase& log);
  static bool signPss(const unsigned char* hash, uint32_t hashLen, const rsa_key& key, int hashId, int saltLen,
                      DataBuffer& out, LogBase& log);
  // True when the signature could be examined; valid tells the outcome.
  // hashId 0 takes the hash algorithm named in a PKCS#1 v1.5 DigestInfo.
  static bool verifyHash(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash, uint32_t hashLen,
                         int hashId, int padding, int mgfHashId, bool& valid, const rsa_key& key, int keyChoice,
                         bool tellCaller, bool& retryWanted, LogBase& log);
  static bool verifyHashAutoRetry(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash,
                                  uint32_t hashLen, int hashId, int padding, int mgfHashId, bool& valid,
                                  const rsa_key& key, int keyChoice, LogBase& log);
  static bool verifySslSig(const unsigned char* sig, uint32_t sigLen, const unsigned char* data, uint32_t dataLen,
                           bool& valid, const rsa_key& key, LogBase& log);
  static bool unsignSslSig(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash, uint32_t hashLen,
                           const rsa_key& key, int padding, int pssHashId, DataBuffer& out, LogBase& log);
  static bool verifyRsaPss(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash, uint32_t hashLen,
                           int hashId, int mgfHashId, const rsa_key& key, LogBase& log);
  static bool verifyHashSsh(const unsigned char* sig, uint32_t sigLen, const unsigned char* hash, uint32_t hashLen,
                            bool& valid, const rsa_key& key, LogBase& log);

  // ---- Files and fingerprints ----
  static bool snkToXml(XString& path, StringBuffer& out, LogBase& log);
  static bool snkBytesToXml(const unsigned char* p, uint32_t n, StringBuffer& out, LogBase& log);
  static bool sshRsaFingerprint(const rsa_key& key, StringBuffer& out, LogBase& log);
  static bool appendSshMpInt(const mp_int& v, DataBuffer& out, LogBase& log);
};

// PKCS#1 v1.5 type-1 block over the data itself (no DigestInfo).
bool rsa_pad_and_sign(const unsigned char* data, uint32_t len, const rsa_key& key, int keyChoice, bool zeroExtend,
                      DataBuffer& out, LogBase& log);
// Recovers the data inside a type-1 block.
bool rsa_unsign(const unsigned char* sig, uint32_t sigLen, DataBuffer& out, const rsa_key& key, int keyChoice,
                LogBase& log);
// Public-key encryption with a key given as DER (log context "simpleEncrypt").
bool simpleEncrypt(const DataBuffer& pubKeyDer, int oaepHashId, int mgfHashId, bool pkcs15, const DataBuffer& in,
                   DataBuffer& out, LogBase& log);
// The RSASSA-PSS parameters of an AlgorithmIdentifier node: the hash id
// (unknown: 1), the MGF1 hash id (unknown: 1) and the salt length (32 when
// absent). The outputs are zeroed first and stay zero when the parameters
// are not there.
bool parseRsaSsaPssParams(Asn1* algId, int& hashId, int& mgfHashId, int& saltLen, LogBase& log);
// The digest octets of a DigestInfo DER (appended); false for input that does
// not decode as one or has bytes after it.
bool unpackCertVerifyAsn(const DataBuffer& der, DataBuffer& out, LogBase& log);
// The DigestInfo DER of a hash under a hash id; false for ids without an OID.
bool rsaDigestInfo(const unsigned char* hash, uint32_t hashLen, int hashId, DataBuffer& out, LogBase& log);

}  // namespace varnok
