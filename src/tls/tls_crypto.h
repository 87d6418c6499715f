// The key derivations and record ciphers of TLS: HKDF with the TLS 1.3
// labels, the TLS 1.2 PRF, and the two AEADs (AES-GCM, ChaCha20-Poly1305)
// that protect records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/aes.h"
#include "crypto/des.h"
#include "crypto/ghash.h"
#include "crypto/hmac.h"
#include "crypto/rc4.h"

namespace varnok {
namespace tls {

using Bytes = std::vector<uint8_t>;

// A byte vector that is wiped when it goes away or is reassigned.
class Secret {
 public:
  Secret() = default;
  ~Secret() { wipe(); }
  Secret(const Secret& o) : b_(o.b_) {}
  Secret& operator=(const Secret& o);
  void wipe();
  void assign(const uint8_t* p, size_t n);
  void resize(size_t n) { b_.resize(n); }
  uint8_t* data() { return b_.data(); }
  const uint8_t* data() const { return b_.data(); }
  size_t size() const { return b_.size(); }
  bool empty() const { return b_.empty(); }

 private:
  Bytes b_;
};

// Byte comparison whose time does not depend on where the bytes differ.
bool equalConstTime(const uint8_t* a, const uint8_t* b, size_t n);

size_t digestLen(int hashId);
bool digest(int hashId, const uint8_t* p, size_t n, uint8_t* out);
bool hmac(int hashId, const uint8_t* key, size_t keyLen, const uint8_t* msg, size_t msgLen,
          uint8_t* out);

// RFC 5869.
bool hkdfExtract(int hashId, const uint8_t* salt, size_t saltLen, const uint8_t* ikm, size_t ikmLen,
                 Secret& out);
bool hkdfExpand(int hashId, const Secret& prk, const uint8_t* info, size_t infoLen, size_t outLen,
                Secret& out);
// RFC 8446 section 7.1: HKDF-Expand-Label with the "tls13 " prefix.
bool hkdfExpandLabel(int hashId, const Secret& secret, const char* label, const uint8_t* ctx,
                     size_t ctxLen, size_t outLen, Secret& out);
// RFC 5246 section 5: P_hash under the suite's hash.
bool prf12(int hashId, const Secret& secret, const char* label, const uint8_t* seed, size_t seedLen,
           size_t outLen, Secret& out);
// RFC 2246 section 5: P_MD5 over the secret's first half XOR P_SHA1 over its second.
bool prf10(const Secret& secret, const char* label, const uint8_t* seed, size_t seedLen,
           size_t outLen, Secret& out);

// One direction of a suite with a MAC: HMAC over the record, then padding
// and AES-CBC or 3DES-CBC, or no padding and RC4. TLS 1.1 and later send a
// fresh IV with each CBC record; TLS 1.0 chains the last ciphertext block.
class CbcCipher {
 public:
  enum Kind { kAes = 0, kTripleDes = 1, kRc4 = 2 };
  CbcCipher() = default;
  ~CbcCipher();
  CbcCipher(const CbcCipher&) = delete;
  CbcCipher& operator=(const CbcCipher&) = delete;

  bool setKeys(Kind kind, const uint8_t* key, size_t keyLen, const uint8_t* macKey, int macHash,
               const uint8_t* iv);
  size_t macLen() const { return macLen_; }
  // Appends [IV] E(data || MAC || padding) for a record of the given header.
  bool seal(uint64_t seq, uint8_t type, uint16_t version, bool explicitIv, const uint8_t* p,
            size_t n, Bytes& out);
  // Opens a record body in place, leaving the plaintext. Padding and MAC
  // are checked without a branch or memory access that depends on them, and
  // every fault gives the same false (and a wiped body).
  bool open(uint64_t seq, uint8_t type, uint16_t version, bool explicitIv, Bytes& body);
  void clear();

 private:
  void encrypt(uint8_t* iv, uint8_t* p, size_t n);
  void decrypt(uint8_t* iv, uint8_t* p, size_t n);
  bool openStream(uint64_t seq, uint8_t type, uint16_t version, Bytes& body);

  Kind kind_ = kAes;
  size_t bs_ = 16;
  AesKey aes_;
  TripleDesKey des3_;
  Rc4 rc4_;
  HmacState mac_;
  int macHash_ = 0;
  size_t macLen_ = 0;
  uint8_t iv_[16] = {};
};

// One direction of an AEAD: a key, the fixed IV and the kind.
class Aead {
 public:
  enum Kind { kNone = 0, kAesGcm = 1, kChaCha20Poly1305 = 2 };
  Aead() = default;
  ~Aead();
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  bool setKey(Kind kind, const uint8_t* key, size_t keyLen);
  Kind kind() const { return kind_; }
  // Encrypts len bytes in place and writes the 16-byte tag.
  bool seal(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, uint8_t* data, size_t len,
            uint8_t tag[16]) const;
  // Decrypts in place and checks the tag; on a bad tag the data is wiped and
  // the result is false, so no unauthenticated byte is ever handed on.
  bool open(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, uint8_t* data, size_t len,
            const uint8_t tag[16]) const {
    return open(nonce, aad, aadLen, data, data, len, tag);
  }
  // The same from `in` into `out` (the same range or apart): a record is
  // decrypted straight into the caller's buffer. On a bad tag `out` is wiped.
  bool open(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* in,
            uint8_t* out, size_t len, const uint8_t tag[16]) const;
  void clear();

 private:
  // Encrypts or decrypts in place and writes the tag of the ciphertext.
  bool chachaRun(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* in,
                 uint8_t* out, size_t len, bool encrypting, uint8_t tag[16]) const;

  Kind kind_ = kNone;
  AesKey aes_;
  Ghash gcmHash_;  // GHASH key of aes_, made once per key
  uint8_t chachaKey_[32] = {};
};

}  // namespace tls
}  // namespace varnok
