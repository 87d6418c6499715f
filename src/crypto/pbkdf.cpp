#include "crypto/pbkdf.h"

#include <cstring>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/hmac.h"
#include "crypto/secure_wipe.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace varnok {

namespace {

using hashdetail::store32be;
using hashdetail::store64be;

// PBKDF2 for the SHA-1 and SHA-2 families straight on the compression
// function: the keyed inner and outer states are computed once, and every
// iteration is exactly two compressions of pre-padded blocks.
template <class H, class Word, int Words>
class FastPbkdf2 {
 public:
  static constexpr size_t kBlock = H::kBlockLen;
  static constexpr size_t kDigest = H::kDigestLen;
  static constexpr size_t kLenBytes = kBlock == 128 ? 16 : 8;

  FastPbkdf2(int hashId, const unsigned char* key, size_t keyLen) {
    uint8_t pad[kBlock] = {};
    if (keyLen > kBlock) {
      hashBytesToRaw(key, keyLen, hashId, pad);
    } else if (keyLen > 0) {
      std::memcpy(pad, key, keyLen);
    }
    for (auto& b : pad) b ^= 0x36;
    H::initState(inner_);
    H::compressBlocks(inner_, pad, 1);
    for (auto& b : pad) b ^= 0x36 ^ 0x5c;
    H::initState(outer_);
    H::compressBlocks(outer_, pad, 1);
    secureWipe(pad, sizeof pad);
  }
  ~FastPbkdf2() {
    secureWipe(inner_, sizeof inner_);
    secureWipe(outer_, sizeof outer_);
  }

  // One output block T_i.
  void block(const unsigned char* salt, size_t saltLen, uint32_t index, uint32_t iterations,
             uint8_t t[kDigest]) {
    // U1 = HMAC(salt || INT(i)), the inner hash over a message of any length.
    Word s[Words];
    std::memcpy(s, inner_, sizeof s);
    uint8_t idx[4];
    store32be(idx, index);
    finishFrom(s, salt, saltLen, idx);
    uint8_t mblock[kBlock];
    prepare(mblock);
    put(mblock, s);
    std::memcpy(s, outer_, sizeof s);
    H::compressBlocks(s, mblock, 1);
    put(mblock, s);  // mblock now holds U1 as the next inner message
    put(t, s);
    for (uint32_t j = 1; j < iterations; ++j) {
      std::memcpy(s, inner_, sizeof s);
      H::compressBlocks(s, mblock, 1);
      put(mblock, s);
      std::memcpy(s, outer_, sizeof s);
      H::compressBlocks(s, mblock, 1);
      put(mblock, s);
      for (size_t k = 0; k < kDigest; ++k) t[k] ^= mblock[k];
    }
    secureWipe(mblock, sizeof mblock);
    secureWipe(s, sizeof s);
  }

 private:
  // A block holding a digest, its padding and the length of block + digest.
  static void prepare(uint8_t b[kBlock]) {
    std::memset(b, 0, kBlock);
    b[kDigest] = 0x80;
    store64be(b + kBlock - 8, uint64_t(kBlock + kDigest) * 8);
  }

  // The digest words straight into out (every digest here is whole words), so
  // no scratch copy of a U value is left on the stack.
  static void put(uint8_t* out, const Word* s) {
    static_assert(kDigest % sizeof(Word) == 0);
    for (size_t i = 0; i < kDigest / sizeof(Word); ++i) {
      if constexpr (sizeof(Word) == 8) {
        store64be(out + 8 * i, s[i]);
      } else {
        store32be(out + 4 * i, s[i]);
      }
    }
  }

  // Hashes salt || idx from a state that has already taken one key block.
  static void finishFrom(Word* s, const unsigned char* salt, size_t saltLen, const uint8_t idx[4]) {
    const size_t whole = saltLen / kBlock;
    if (whole > 0) H::compressBlocks(s, salt, whole);
    uint8_t tail[2 * kBlock] = {};
    size_t n = saltLen - whole * kBlock;
    if (n > 0) std::memcpy(tail, salt + whole * kBlock, n);
    std::memcpy(tail + n, idx, 4);
    n += 4;
    tail[n++] = 0x80;
    const size_t blocks = n + kLenBytes <= kBlock ? 1 : 2;
    store64be(tail + blocks * kBlock - 8, uint64_t(kBlock + saltLen + 4) * 8);
    H::compressBlocks(s, tail, blocks);
    secureWipe(tail, sizeof tail);
  }

  Word inner_[Words];
  Word outer_[Words];
};

template <class H, class Word, int Words>
void fastDerive(int hashId, const unsigned char* pw, size_t pwLen, const unsigned char* salt,
                size_t saltLen, uint32_t iterations, unsigned char* out, size_t outLen) {
  FastPbkdf2<H, Word, Words> f(hashId, pw, pwLen);
  uint8_t t[H::kDigestLen];
  for (uint32_t i = 1; outLen > 0; ++i) {
    f.block(salt, saltLen, i, iterations, t);
    const size_t take = outLen < sizeof t ? outLen : sizeof t;
    std::memcpy(out, t, take);
    out += take;
    outLen -= take;
  }
  secureWipe(t, sizeof t);
}

// Any other hash: the reusable HMAC keeps its keyed pads, so the key is
// processed once per call.
bool genericDerive(int hashId, const unsigned char* pw, size_t pwLen, const unsigned char* salt,
                   size_t saltLen, uint32_t iterations, unsigned char* out, size_t outLen) {
  HmacState mac;
  if (!mac.init(hashId, pw, pwLen)) return false;
  const size_t hLen = mac.macLen();
  uint8_t u[64], t[64];
  for (uint32_t i = 1; outLen > 0; ++i) {
    uint8_t idx[4];
    store32be(idx, i);
    mac.update(salt, saltLen);
    mac.update(idx, 4);
    mac.final(u);
    std::memcpy(t, u, hLen);
    for (uint32_t j = 1; j < iterations; ++j) {
      mac.update(u, hLen);
      mac.final(u);
      for (size_t k = 0; k < hLen; ++k) t[k] ^= u[k];
    }
    const size_t take = outLen < hLen ? outLen : hLen;
    std::memcpy(out, t, take);
    out += take;
    outLen -= take;
  }
  secureWipe(u, sizeof u);
  secureWipe(t, sizeof t);
  return true;
}

uint32_t textLen(const char* s) {
  return s == nullptr ? 0 : static_cast<uint32_t>(std::strlen(s));
}

uint32_t untilZero(const DataBuffer& b) {
  const void* z = std::memchr(b.getData(), 0, b.getSize());
  return z == nullptr ? b.getSize()
                      : static_cast<uint32_t>(static_cast<const unsigned char*>(z) - b.getData());
}

}  // namespace

bool pbkdf2Raw(int hashId, const unsigned char* password, size_t passwordLen,
               const unsigned char* salt, size_t saltLen, uint32_t iterations, unsigned char* out,
               size_t outLen) {
  if (iterations == 0) iterations = 1;
  if (outLen == 0) return true;
  switch (hashId) {
    case 1:
      fastDerive<_vnSha1, uint32_t, 5>(hashId, password, passwordLen, salt, saltLen, iterations,
                                       out, outLen);
      return true;
    case 7:
      fastDerive<Sha256Hash, uint32_t, 8>(hashId, password, passwordLen, salt, saltLen, iterations,
                                          out, outLen);
      return true;
    case 2:
      fastDerive<Sha384Hash, uint64_t, 8>(hashId, password, passwordLen, salt, saltLen, iterations,
                                          out, outLen);
      return true;
    case 3:
      fastDerive<Sha512Hash, uint64_t, 8>(hashId, password, passwordLen, salt, saltLen, iterations,
                                          out, outLen);
      return true;
    default:
      return genericDerive(hashId, password, passwordLen, salt, saltLen, iterations, out, outLen);
  }
}

bool Pbkdf2(const unsigned char* password, uint32_t passwordLen, const char* hashName,
            const unsigned char* salt, uint32_t saltLen, int iterations, int outLen,
            DataBuffer& out, LogBase& log) {
  LogContextExitor ctx(log, "Pbkdf2");
  if (outLen <= 0) return true;
  const int hashId = hashIdFromName(hashName);
  if (hashId == 0) {
    log.logError("Unknown hash algorithm.");
    log.logData("hashName", hashName ? hashName : "");
    return false;
  }
  unsigned char* p = out.getAppendPtr(static_cast<uint32_t>(outLen));
  if (p == nullptr) {
    log.logError("Failed to allocate memory for the derived key.");
    return false;
  }
  if (!pbkdf2Raw(hashId, password, passwordLen, salt, saltLen, static_cast<uint32_t>(iterations), p,
                 static_cast<size_t>(outLen))) {
    log.logError("Hash algorithm cannot be used with HMAC.");
    log.logDataInt("hashAlg", hashId);
    return false;
  }
  out.addToSize(static_cast<uint32_t>(outLen));
  return true;
}

bool Pbkdf2(const DataBuffer& password, const char* hashName, const DataBuffer& salt,
            int iterations, int outLen, DataBuffer& out, LogBase& log) {
  return Pbkdf2(password.getData(), password.getSize(), hashName, salt.getData(), salt.getSize(),
                iterations, outLen, out, log);
}

bool pbkdf2Text(const char* password, const char* hashName, const DataBuffer& salt, int iterations,
                int outLen, DataBuffer& out, LogBase& log) {
  return Pbkdf2(reinterpret_cast<const unsigned char*>(password), textLen(password), hashName,
                salt.getData(), salt.getSize(), iterations, outLen, out, log);
}

bool pbes2DeriveKey(const DataBuffer& password, const char* hashName, const DataBuffer& salt,
                    int iterations, int keyLen, DataBuffer& out, LogBase& log) {
  return Pbkdf2(password.getData(), untilZero(password), hashName, salt.getData(), salt.getSize(),
                iterations, keyLen, out, log);
}

bool Pbkdf1(const char* password, const char* hashName, const DataBuffer& salt, int iterations,
            int outLen, DataBuffer& out) {
  out.setSecure(true);
  out.secureClear();
  if (outLen <= 0) return true;
  HashState h;
  if (!h.init(hashIdFromName(hashName))) return false;
  uint8_t t[64];
  h.update(password, textLen(password));
  h.update(salt.getData(), salt.getSize());
  h.final(t);
  const size_t len = h.digestLen();
  for (int i = 1; i < iterations; ++i) {
    h.update(t, len);
    h.final(t);
  }
  const bool ok = out.append(t, static_cast<uint32_t>(len < size_t(outLen) ? len : size_t(outLen)));
  secureWipe(t, sizeof t);
  return ok;
}

}  // namespace varnok
