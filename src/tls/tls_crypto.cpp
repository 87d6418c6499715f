/*
 * Turns shared secrets into keys and protects record bodies with them. HMAC carries all the
 * derivations: HKDF is built from it for TLS 1.3, and prf12 for TLS 1.2, which prf10 runs twice
 * for the older versions. Aead takes its nonce from the caller and is not changed by sealing or
 * opening. CbcCipher can carry state from record to record, the chained IV or the RC4 key stream,
 * so its records must be handled in wire order. Both need their key set first, and both wipe the
 * output when authentication fails.
 */
#include "tls/tls_crypto.h"

#include <cstring>

#include "crypto/chacha20.h"
#include "crypto/gcm.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/hmac.h"
#include "crypto/poly1305.h"
#include "crypto/random.h"
#include "crypto/secure_wipe.h"

namespace varnok {
namespace tls {

// The old bytes are wiped before the vector takes the new ones, since plain assignment may free or
// partly overwrite the old storage. The self-assignment test matters: without it the wipe would
// destroy the value being copied.
Secret& Secret::operator=(const Secret& o) {
  if (this != &o) {
    wipe();
    b_ = o.b_;
  }
  return *this;
}

void Secret::wipe() {
  // The bytes are overwritten while the vector still owns them; clear alone would leave them
  // readable in memory.
  if (!b_.empty()) secureWipe(b_.data(), b_.size());
  b_.clear();
}

// The source must not point into this same Secret, because its old content is wiped before the
// copy is made.
void Secret::assign(const uint8_t* p, size_t n) {
  wipe();
  b_.assign(p, p + n);
}

bool equalConstTime(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t d = 0;
  // The differences of all n bytes are collected with OR and looked at once after the loop, so an
  // early mismatch takes as long as a late one.
  for (size_t i = 0; i < n; ++i) d |= static_cast<uint8_t>(a[i] ^ b[i]);
  return d == 0;
}

// The callers here take a length of 0 as an unknown hash and fail.
size_t digestLen(int hashId) {
  return hashOutputLen(hashId);
}

bool digest(int hashId, const uint8_t* p, size_t n, uint8_t* out) {
  return hashBytesToRaw(p, n, hashId, out);
}

// One HMAC over a single message; out must have room for digestLen(hashId) bytes.
bool hmac(int hashId, const uint8_t* key, size_t keyLen, const uint8_t* msg, size_t msgLen,
          uint8_t* out) {
  HmacState h;
  if (!h.init(hashId, key, keyLen)) return false;
  h.update(msg, msgLen);
  return h.final(out);
}

bool hkdfExtract(int hashId, const uint8_t* salt, size_t saltLen, const uint8_t* ikm, size_t ikmLen,
                 Secret& out) {
  size_t hl = digestLen(hashId);
  if (!hl) return false;
  uint8_t zeros[64] = {};
  // A missing salt is replaced by as many zero bytes as the hash puts out, which is what HKDF
  // prescribes.
  if (!salt || !saltLen) {
    salt = zeros;
    saltLen = hl;
  }
  // out is emptied before the HMAC runs, so neither salt nor ikm may point into it.
  out.wipe();
  out.resize(hl);
  return hmac(hashId, salt, saltLen, ikm, ikmLen, out.data());
}

bool hkdfExpand(int hashId, const Secret& prk, const uint8_t* info, size_t infoLen, size_t outLen,
                Secret& out) {
  size_t hl = digestLen(hashId);
  // The block counter is a single byte starting at 1, which limits the output to 255 hash lengths.
  if (!hl || outLen > 255 * hl) return false;
  HmacState h;
  if (!h.init(hashId, prk.data(), prk.size())) return false;
  Secret result;
  result.resize(outLen);
  uint8_t t[64];
  size_t tLen = 0, done = 0;
  // Every block hashes the block before it, the info and the counter; tLen is 0 in the first
  // round, so that block has no predecessor. h is used again after final, which relies on final
  // leaving it ready for a new message under the same key. For 48 bytes with SHA-256 the loop
  // takes 32 and then 16.
  for (uint8_t counter = 1; done < outLen; ++counter) {
    h.update(t, tLen);
    h.update(info, infoLen);
    h.update(&counter, 1);
    if (!h.final(t)) return false;
    tLen = hl;
    size_t take = outLen - done < hl ? outLen - done : hl;
    std::memcpy(result.data() + done, t, take);
    done += take;
  }
  secureWipe(t, sizeof t);
  // The result is built apart and assigned last, so out may be the same object as prk.
  out = result;
  return true;
}

bool hkdfExpandLabel(int hashId, const Secret& secret, const char* label, const uint8_t* ctx,
                     size_t ctxLen, size_t outLen, Secret& out) {
  size_t labelLen = std::strlen(label);
  // The label with its six-byte prefix and the context are both written behind one-byte lengths.
  if (labelLen + 6 > 255 || ctxLen > 255) return false;
  Bytes info;
  info.reserve(4 + labelLen + 6 + ctxLen);
  // The info holds the output length, the prefixed label and the context. For the label "key", 16
  // bytes and no context it is 00 10 09, the nine characters "tls13 key", then 00: 13 bytes.
  info.push_back(static_cast<uint8_t>(outLen >> 8));
  info.push_back(static_cast<uint8_t>(outLen));
  info.push_back(static_cast<uint8_t>(labelLen + 6));
  const char* prefix = "tls13 ";
  info.insert(info.end(), prefix, prefix + 6);
  info.insert(info.end(), label, label + labelLen);
  info.push_back(static_cast<uint8_t>(ctxLen));
  if (ctxLen) info.insert(info.end(), ctx, ctx + ctxLen);
  return hkdfExpand(hashId, secret, info.data(), info.size(), outLen, out);
}

bool prf10(const Secret& secret, const char* label, const uint8_t* seed, size_t seedLen,
           size_t outLen, Secret& out) {
  // Both halves have the rounded-up length, so an odd secret shares its middle byte: of 5 bytes
  // the first half is bytes 0 to 2 and the second bytes 2 to 4. A 48-byte master secret splits
  // into 24 and 24.
  size_t half = (secret.size() + 1) / 2;
  Secret s1, s2, a, b;
  s1.assign(secret.data(), half);
  s2.assign(secret.data() + secret.size() - half, half);
  if (!prf12(kHashMd5, s1, label, seed, seedLen, outLen, a) ||
      !prf12(kHashSha1, s2, label, seed, seedLen, outLen, b))
    return false;
  // Both expansions are outLen long whatever the hash length, so they can be combined byte by
  // byte.
  for (size_t i = 0; i < outLen; ++i) a.data()[i] ^= b.data()[i];
  out = a;
  return true;
}

bool prf12(int hashId, const Secret& secret, const char* label, const uint8_t* seed, size_t seedLen,
           size_t outLen, Secret& out) {
  size_t hl = digestLen(hashId);
  HmacState h;
  if (!hl || !h.init(hashId, secret.data(), secret.size())) return false;
  size_t labelLen = std::strlen(label);
  // The label goes in without its terminating zero, directly followed by the seed.
  Bytes ls(label, label + labelLen);
  ls.insert(ls.end(), seed, seed + seedLen);
  uint8_t a[64], block[64];
  // A(1) = HMAC(secret, label + seed)
  h.update(ls.data(), ls.size());
  if (!h.final(a)) return false;
  Secret result;
  result.resize(outLen);
  // A block of output is the HMAC of A(i) followed by label and seed, and A(i+1) is the HMAC of
  // A(i) alone. A 12-byte Finished value with SHA-256 takes part of one block; 40 bytes take 32
  // and then 8.
  for (size_t done = 0; done < outLen;) {
    h.update(a, hl);
    h.update(ls.data(), ls.size());
    if (!h.final(block)) return false;
    size_t take = outLen - done < hl ? outLen - done : hl;
    std::memcpy(result.data() + done, block, take);
    done += take;
    h.update(a, hl);
    if (!h.final(a)) return false;
  }
  secureWipe(a, sizeof a);
  secureWipe(block, sizeof block);
  out = result;
  return true;
}

// ---------------------------------------------------------------- AEAD

Aead::~Aead() {
  clear();
}

void Aead::clear() {
  aes_.clear();
  gcmHash_.clear();
  secureWipe(chachaKey_, sizeof chachaKey_);
  // With the kind back at kNone, seal and open refuse to work until setKey succeeds again.
  kind_ = kNone;
}

// The kind is recorded last, so after a failed setKey the object refuses to seal or open instead
// of working with half a key. The GHASH key is derived here once and shared by the records that
// follow.
bool Aead::setKey(Kind kind, const uint8_t* key, size_t keyLen) {
  clear();
  if (kind == kAesGcm) {
    if (!aes_.setKey(key, keyLen) || !GcmCore::hashKeyFor(aes_, gcmHash_)) return false;
  } else if (kind == kChaCha20Poly1305) {
    if (keyLen != 32) return false;
    std::memcpy(chachaKey_, key, 32);
  } else {
    return false;
  }
  kind_ = kind;
  return true;
}

// ChaCha20-Poly1305 (RFC 8439) in place: the one-time Poly1305 key is the
// first half of key-stream block 0, the text runs from block 1, and the tag
// covers the additional data and the ciphertext, each padded to 16 bytes,
// then both lengths. Cipher and authenticator run in one pass.
bool Aead::chachaRun(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen,
                     const uint8_t* in, uint8_t* out, size_t len, bool encrypting,
                     uint8_t tag[16]) const {
  ChaCha20 c;
  if (!c.setKey(chachaKey_, 32)) return false;
  c.setNonce(nonce, 0);
  uint8_t block[64];
  // Taking block 0 here also moves the cipher on to block 1, where the text has to start.
  c.keystreamBlock(block);
  _vnPoly1305 mac;
  mac.init(block);
  secureWipe(block, sizeof block);
  static const uint8_t zeros[16] = {};
  mac.update(aad, aadLen);
  // Additional data of 5 bytes, the TLS 1.3 record header, gets 11 zero bytes; the 13 bytes of TLS
  // 1.2 get 3; a multiple of 16 gets none.
  if (aadLen % 16) mac.update(zeros, 16 - aadLen % 16);
  c.cryptAndMac(in, out, len, mac, encrypting);
  if (len % 16) mac.update(zeros, 16 - len % 16);
  uint8_t lens[16];
  uint64_t a = aadLen, t = len;
  // Both lengths are written as 64-bit little-endian numbers, unlike the big-endian fields of the
  // record layer.
  for (int i = 0; i < 8; ++i) {
    lens[i] = static_cast<uint8_t>(a >> (8 * i));
    lens[8 + i] = static_cast<uint8_t>(t >> (8 * i));
  }
  mac.update(lens, 16);
  mac.final(tag);
  return true;
}

// The caller must not repeat a nonce under one key; the record layer meets this by building it
// from the sequence number.
bool Aead::seal(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, uint8_t* data,
                size_t len, uint8_t tag[16]) const {
  if (kind_ == kAesGcm) {
    GcmCore g;
    if (!g.startAes(aes_, gcmHash_, nonce, 12)) return false;
    g.aad(aad, aadLen);
    g.encrypt(data, data, len);
    g.finish(tag);
    return true;
  }
  if (kind_ != kChaCha20Poly1305) return false;
  return chachaRun(nonce, aad, aadLen, data, data, len, true, tag);
}

bool Aead::open(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* in,
                uint8_t* out, size_t len, const uint8_t tag[16]) const {
  uint8_t computed[16];
  if (kind_ == kAesGcm) {
    GcmCore g;
    if (!g.startAes(aes_, gcmHash_, nonce, 12)) return false;
    g.aad(aad, aadLen);
    g.decrypt(in, out, len);
    g.finish(computed);
    // The plaintext is already in out when the tag is compared, so on a mismatch it is wiped
    // before the caller can see it.
    if (!equalConstTime(computed, tag, 16)) {
      secureWipe(out, len);
      return false;
    }
    return true;
  }
  if (kind_ != kChaCha20Poly1305) return false;
  if (!chachaRun(nonce, aad, aadLen, in, out, len, false, computed)) return false;
  if (!equalConstTime(computed, tag, 16)) {
    secureWipe(out, len);
    return false;
  }
  return true;
}

}  // namespace tls
}  // namespace varnok

namespace varnok {
namespace tls {

namespace {

// All ones when a < b (both below 2^31), else zero.
inline uint32_t ctLt(uint32_t a, uint32_t b) {
  // The subtraction wraps and sets the top bit when a is smaller: for 3 and 5 it gives 0xFFFFFFFE,
  // whose top bit shifts down to 1, and 0 - 1 is all ones. Above 2^31 the top bit would no longer
  // mean smaller.
  return 0u - ((a - b) >> 31);
}
// All ones when equal, else zero, without a branch. For a nonzero x either x or its negation has
// the top bit set; for equal inputs x is 0, the shift gives 0, the XOR turns it into 1 and the
// negation into all ones.
inline uint32_t ctEq32(uint32_t a, uint32_t b) {
  uint32_t x = a ^ b;
  return 0u - (((x | (0u - x)) >> 31) ^ 1u);
}

// The 13 bytes the MAC covers ahead of the data: sequence number, type, version and length,
// big-endian. The sequence number is not sent, so a record that is dropped or moved no longer
// matches.
void macHeader(uint64_t seq, uint8_t type, uint16_t version, size_t n, uint8_t hdr[13]) {
  for (int i = 0; i < 8; ++i) hdr[7 - i] = static_cast<uint8_t>(seq >> (8 * i));
  hdr[8] = type;
  hdr[9] = static_cast<uint8_t>(version >> 8);
  hdr[10] = static_cast<uint8_t>(version);
  hdr[11] = static_cast<uint8_t>(n >> 8);
  hdr[12] = static_cast<uint8_t>(n);
}

}  // namespace

CbcCipher::~CbcCipher() {
  clear();
}

void CbcCipher::clear() {
  aes_ = AesKey();
  des3_.clear();
  rc4_.clear();
  mac_ = HmacState();
  macHash_ = 0;
  macLen_ = 0;
  secureWipe(iv_, sizeof iv_);
}

bool CbcCipher::setKeys(Kind kind, const uint8_t* key, size_t keyLen, const uint8_t* macKey,
                        int macHash, const uint8_t* iv) {
  size_t ml = digestLen(macHash);
  // The MAC key is expected to be as long as the hash output; mac_ keeps the keyed state, and each
  // record starts from a copy of it.
  if (!ml || !mac_.init(macHash, macKey, ml)) return false;
  kind_ = kind;
  if (kind == kAes) {
    if (!aes_.setKey(key, keyLen)) return false;
    bs_ = 16;
  } else if (kind == kTripleDes) {
    if (keyLen != 24) return false;
    des3_.setKeys(key, key + 8, key + 16);
    bs_ = 8;
  } else {
    if (!rc4_.setKey(key, keyLen)) return false;
    // A block size of 0 marks the stream cipher: seal and open then use no padding and no IV, and
    // iv is not read.
    bs_ = 0;
  }
  macHash_ = macHash;
  macLen_ = ml;
  if (bs_) std::memcpy(iv_, iv, bs_);
  return true;
}

// CBC over whole blocks in place; iv is the chaining value and ends as the
// last ciphertext block.
void CbcCipher::encrypt(uint8_t* iv, uint8_t* p, size_t n) {
  if (kind_ == kAes) {
    aes_.encryptCbc(iv, p, p, n / 16);
    return;
  }
  // n must be a multiple of the block size, which seal ensures by padding and open by its length
  // test.
  for (size_t i = 0; i < n; i += 8) {
    for (int j = 0; j < 8; ++j) p[i + j] ^= iv[j];
    des3_.encryptBlock(p + i, p + i);
    std::memcpy(iv, p + i, 8);
  }
}

void CbcCipher::decrypt(uint8_t* iv, uint8_t* p, size_t n) {
  if (kind_ == kAes) {
    aes_.decryptCbc(iv, p, p, n / 16);
    return;
  }
  uint8_t c[8];
  for (size_t i = 0; i < n; i += 8) {
    // Decryption in place overwrites the ciphertext block that the next block needs as its
    // chaining value, hence the copy.
    std::memcpy(c, p + i, 8);
    des3_.decryptBlock(p + i, p + i);
    for (int j = 0; j < 8; ++j) p[i + j] ^= iv[j];
    std::memcpy(iv, c, 8);
  }
}

// RC4: the MAC sits at a fixed place, so a plain constant-time compare.
bool CbcCipher::openStream(uint64_t seq, uint8_t type, uint16_t version, Bytes& body) {
  if (body.size() < macLen_) {
    body.clear();
    return false;
  }
  // Data and MAC are decrypted together, so the key stream moves on by the full record, just as it
  // did for the sender.
  rc4_.crypt(body.data(), body.data(), body.size());
  size_t n = body.size() - macLen_;
  uint8_t hdr[13], tag[64];
  macHeader(seq, type, version, n, hdr);
  HmacState h = mac_;
  h.update(hdr, 13);
  h.update(body.data(), n);
  h.final(tag);
  bool ok = equalConstTime(tag, body.data() + n, macLen_);
  secureWipe(tag, sizeof tag);
  if (!ok) {
    secureWipe(body.data(), body.size());
    body.clear();
    return false;
  }
  body.resize(n);
  return true;
}

bool CbcCipher::seal(uint64_t seq, uint8_t type, uint16_t version, bool explicitIv,
                     const uint8_t* p, size_t n, Bytes& out) {
  uint8_t hdr[13], tag[64];
  macHeader(seq, type, version, n, hdr);
  HmacState h = mac_;
  h.update(hdr, 13);
  h.update(p, n);
  if (!h.final(tag)) return false;
  if (!bs_) {
    size_t at = out.size();
    out.insert(out.end(), p, p + n);
    out.insert(out.end(), tag, tag + macLen_);
    rc4_.crypt(out.data() + at, out.data() + at, out.size() - at);
    return true;
  }
  // The last byte gives the padding length, not counting itself. With 5 data bytes, a 20-byte MAC
  // and 16-byte blocks, 25 % 16 is 9, so padLen is 6 and seven bytes of value 6 bring the total to
  // 32.
  size_t padLen = bs_ - 1 - (n + macLen_) % bs_;
  uint8_t iv[16];
  if (explicitIv) {
    if (!randomFill(static_cast<int>(bs_), iv)) return false;
    out.insert(out.end(), iv, iv + bs_);
  }
  size_t at = out.size();
  out.insert(out.end(), p, p + n);
  out.insert(out.end(), tag, tag + macLen_);
  out.insert(out.end(), padLen + 1, static_cast<uint8_t>(padLen));
  size_t len = out.size() - at;
  // TLS 1.1 on: the fresh IV, sent in the clear; TLS 1.0: the chained one.
  encrypt(explicitIv ? iv : iv_, out.data() + at, len);
  return true;
}

bool CbcCipher::open(uint64_t seq, uint8_t type, uint16_t version, bool explicitIv, Bytes& body) {
  if (!bs_) return openStream(seq, type, version, body);
  size_t ivLen = explicitIv ? bs_ : 0;
  // A record holds at least the MAC and the padding length byte, rounded up to whole blocks: with
  // a 20-byte MAC and 16-byte blocks that is 32, plus 16 for an explicit IV.
  size_t minLen = ivLen + ((macLen_ + 1 + bs_ - 1) / bs_) * bs_;
  // The record's length is public: a wrong one fails at once.
  if (body.size() < minLen || (body.size() - ivLen) % bs_) {
    body.clear();
    return false;
  }
  uint8_t iv[16];
  std::memcpy(iv, explicitIv ? body.data() : iv_, bs_);
  uint8_t* c = body.data() + ivLen;
  size_t len = body.size() - ivLen;
  // The last ciphertext block is the IV of the next record and must be saved before decryption
  // overwrites it.
  if (!explicitIv) std::memcpy(iv_, c + len - bs_, bs_);
  decrypt(iv, c, len);
  // Padding: the last byte says how many bytes before it carry its value.
  uint32_t pad = c[len - 1];
  uint32_t maxPad = static_cast<uint32_t>(len - macLen_ - 1);
  if (maxPad > 255) maxPad = 255;
  uint32_t good = ~ctLt(maxPad, pad);  // pad <= maxPad
  // The loop runs over the longest possible padding whatever pad says, and the mask inPad keeps
  // bytes beyond the claimed padding from counting.
  for (uint32_t i = 1; i <= maxPad; ++i) {
    uint32_t inPad = ~ctLt(pad, i);  // i <= pad
    uint32_t diff = static_cast<uint32_t>(c[len - 1 - i] ^ pad);
    good &= ~(inPad & ~ctEq32(diff, 0));
  }
  // Bad padding is treated as none, so the MAC is still computed and the failure surfaces at the
  // same place as a wrong MAC.
  pad &= good;
  size_t dataLen = len - macLen_ - 1 - pad;
  size_t maxData = len - macLen_ - 1;
  // The MAC over the data the padding leaves; the hash then runs as many
  // more compression blocks as the longest data would have needed.
  uint8_t hdr[13], tag[64];
  macHeader(seq, type, version, dataLen, hdr);
  HmacState h = mac_;
  h.update(hdr, 13);
  h.update(c, dataLen);
  h.final(tag);
  size_t block = macLen_ == 48 ? 128 : 64;
  size_t lenField = macLen_ == 48 ? 16 : 8;
  // The compression blocks of the inner hash: key block, header, data, one marker byte and the
  // length field, rounded up. With SHA-1 a dataLen of 0 gives 149 / 64 = 2 and a maxData of 235
  // gives 384 / 64 = 6, so four dummy blocks follow.
  size_t used = (block + 13 + dataLen + lenField + block) / block;
  size_t most = (block + 13 + maxData + lenField + block) / block;
  HashState dummy;
  dummy.init(macHash_);
  static const uint8_t zeros[128] = {};
  for (size_t i = used; i < most; ++i) dummy.update(zeros, block);
  // The received MAC sits at dataLen: gathered by a scan over every place it could be.
  uint8_t got[64] = {};
  size_t first = maxData - maxPad;
  // Every possible position is read, and the mask m lets through only the one equal to dataLen.
  for (size_t off = first; off <= maxData; ++off) {
    uint8_t m =
        static_cast<uint8_t>(ctEq32(static_cast<uint32_t>(off), static_cast<uint32_t>(dataLen)));
    for (size_t j = 0; j < macLen_; ++j) got[j] |= static_cast<uint8_t>(c[off + j] & m);
  }
  uint8_t d = 0;
  for (size_t j = 0; j < macLen_; ++j) d |= static_cast<uint8_t>(got[j] ^ tag[j]);
  good &= ctEq32(d, 0);
  secureWipe(tag, sizeof tag);
  if (!good) {
    secureWipe(body.data(), body.size());
    body.clear();
    return false;
  }
  // The explicit IV in front is removed, then MAC and padding are cut off, leaving the data alone
  // in body.
  body.erase(body.begin(), body.begin() + static_cast<long>(ivLen));
  body.resize(dataLen);
  return true;
}

}  // namespace tls
}  // namespace varnok
