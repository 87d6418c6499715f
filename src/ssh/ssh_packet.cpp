/*
 * Frames, encrypts and authenticates SSH packets for one direction of a connection. setup chooses
 * a kind from the cipher name and loads the keys; seal and openInPlace then branch on that kind,
 * seal appending a finished packet and openInPlace undoing one where it lies. The chaining value,
 * counter or GCM nonce in m_ctr and the sequence number carry over from packet to packet, so
 * packets must be handled once each and in order. A packet that arrives in pieces is remembered
 * through m_pendingLen and m_head until the rest is there.
 */
#include "ssh/ssh_packet.h"

#include <cstring>

#include "crypto/gcm.h"
#include "crypto/hash_ids.h"
#include "crypto/poly1305.h"
#include "crypto/random.h"
#include "crypto/secure_wipe.h"

namespace varnok {

namespace {

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Gathers the differences of all n bytes without stopping early, so the time taken does not tell
// where a wrong MAC first differs.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t d = 0;
  for (size_t i = 0; i < n; ++i) d |= a[i] ^ b[i];
  return d == 0;
}

// One negotiable MAC. keyLen is the exact key size that setup demands, and etm selects
// encrypt-then-MAC order.
struct MacInfo {
  const char* name;
  int hashId;
  size_t keyLen;
  bool etm;
  size_t macLen;  // 0: the whole digest
};

const MacInfo kMacs[] = {
    {"hmac-sha2-256-etm@openssh.com", kHashSha256, 32, true, 0},
    {"hmac-sha2-512-etm@openssh.com", kHashSha512, 64, true, 0},
    {"hmac-sha1-etm@openssh.com", kHashSha1, 20, true, 0},
    {"hmac-sha2-256", kHashSha256, 32, false, 0},
    {"hmac-sha2-512", kHashSha512, 64, false, 0},
    {"hmac-sha1", kHashSha1, 20, false, 0},
    {"hmac-sha1-96", kHashSha1, 20, false, 12},
    {"hmac-ripemd160", kHashRipemd160, 20, false, 0},
    {"hmac-md5", kHashMd5, 16, false, 0},
};

// CBC over a cipher of 8- or 16-byte blocks, in place; iv chains.
template <size_t B, class Key>
void cbcRun(Key& key, uint8_t* iv, uint8_t* p, size_t n, bool encrypting) {
  // A tail shorter than B is left untouched, so callers pass whole blocks.
  for (size_t i = 0; i + B <= n; i += B) {
    uint8_t* b = p + i;
    if (encrypting) {
      for (size_t k = 0; k < B; ++k) b[k] ^= iv[k];
      key.encryptBlock(b, b);
      std::memcpy(iv, b, B);
    } else {
      // Decryption overwrites the ciphertext in place, yet that ciphertext is the chaining value
      // for the next block, so it is saved first.
      uint8_t c[B];
      std::memcpy(c, b, B);
      key.decryptBlock(b, b);
      for (size_t k = 0; k < B; ++k) b[k] ^= iv[k];
      std::memcpy(iv, c, B);
    }
  }
}

const MacInfo* findMac(const std::string& name) {
  for (const MacInfo& m : kMacs)
    if (name == m.name) return &m;
  return nullptr;
}

}  // namespace

SshPacketCipher::~SshPacketCipher() { secureWipe(m_chachaKeys, sizeof m_chachaKeys); }

// The sequence number is left alone because SSH numbering runs on across a key change. The source
// ends up as kNone with its ChaCha keys wiped.
void SshPacketCipher::takeKeysFrom(SshPacketCipher& next) {
  m_kind = next.m_kind;
  m_etm = next.m_etm;
  m_cipherName = next.m_cipherName;
  m_aes = next.m_aes;
  m_gcmHash = next.m_gcmHash;
  m_des = next.m_des;
  m_blowfish = next.m_blowfish;
  m_twofish = next.m_twofish;
  m_rc4 = next.m_rc4;
  std::memcpy(m_ctr, next.m_ctr, 16);
  std::memcpy(m_chachaKeys, next.m_chachaKeys, 64);
  m_mainStream = next.m_mainStream;
  m_lengthStream = next.m_lengthStream;
  m_mac = next.m_mac;
  m_macLen = next.m_macLen;
  // A pending length was read under the old keys and means nothing under the new ones.
  m_pendingLen = 0;
  next.m_aes.clear();
  next.m_gcmHash.clear();
  next.m_des.clear();
  next.m_blowfish.clear();
  next.m_twofish.clear();
  next.m_rc4.clear();
  next.m_mainStream.clear();
  next.m_lengthStream.clear();
  secureWipe(next.m_chachaKeys, sizeof next.m_chachaKeys);
  next.m_kind = kNone;
}

// For an unknown name ivLen is already 16 while keyLen keeps its old value, so use the sizes only
// when this returns true.
bool SshPacketCipher::cipherSizes(const std::string& cipher, size_t& keyLen, size_t& ivLen) {
  ivLen = 16;
  if (cipher == "aes128-ctr" || cipher == "aes128-cbc") keyLen = 16;
  else if (cipher == "aes192-ctr" || cipher == "aes192-cbc") keyLen = 24;
  else if (cipher == "aes256-ctr" || cipher == "aes256-cbc") keyLen = 32;
  else if (cipher == "3des-cbc") keyLen = 24, ivLen = 8;
  else if (cipher == "blowfish-cbc") keyLen = 16, ivLen = 8;
  else if (cipher == "twofish256-cbc") keyLen = 32;
  else if (cipher == "twofish128-cbc") keyLen = 16;
  else if (cipher == "arcfour128") keyLen = 16, ivLen = 0;
  else if (cipher == "arcfour256") keyLen = 32, ivLen = 0;
  else if (cipher == "aes128-gcm@openssh.com") keyLen = 16, ivLen = 12;
  else if (cipher == "aes256-gcm@openssh.com") keyLen = 32, ivLen = 12;
  else if (cipher == "chacha20-poly1305@openssh.com") keyLen = 64, ivLen = 0;
  else return false;
  return true;
}

bool SshPacketCipher::macKeyLen(const std::string& mac, size_t& keyLen) {
  const MacInfo* m = findMac(mac);
  keyLen = m ? m->keyLen : 0;
  return m != nullptr;
}

// Key and IV must have exactly the sizes that cipherSizes gives. The AEAD kinds return before mac
// and macKey are looked at. A false return can come after fields have already changed, so the
// object is not usable then.
bool SshPacketCipher::setup(const std::string& cipher, const std::string& mac, const std::string& key,
                            const std::string& iv, const std::string& macKey) {
  m_cipherName = cipher;
  m_pendingLen = 0;
  size_t keyLen = 0, ivLen = 0;
  if (!cipherSizes(cipher, keyLen, ivLen) || key.size() != keyLen || iv.size() != ivLen) return false;
  if (cipher == "chacha20-poly1305@openssh.com") {
    m_kind = kChaCha;
    m_etm = false;
    m_macLen = 16;
    std::memcpy(m_chachaKeys, key.data(), 64);
    // The first half keys the payload and the Poly1305 key, the second the
    // length field.
    return m_mainStream.setKey(m_chachaKeys, 32) && m_lengthStream.setKey(m_chachaKeys + 32, 32);
  }
  // ivLen is at most 16, the size of m_ctr: 12 for GCM, 8 for the ciphers with 8-byte blocks and 0
  // for arcfour.
  std::memcpy(m_ctr, iv.data(), ivLen);
  const uint8_t* k = reinterpret_cast<const uint8_t*>(key.data());
  if (cipher == "3des-cbc") {
    m_des.setKeys(k, k + 8, k + 16);
    m_kind = kDesCbc;
  } else if (cipher == "blowfish-cbc") {
    if (!m_blowfish.setKey(k, key.size())) return false;
    m_kind = kBlowfishCbc;
  } else if (cipher.rfind("twofish", 0) == 0) {
    if (!m_twofish.setKey(k, key.size())) return false;
    m_kind = kTwofishCbc;
  } else if (cipher.rfind("arcfour", 0) == 0) {
    // RFC 4345: the first 1536 key-stream bytes are dropped.
    if (!m_rc4.setKey(k, key.size(), 1536)) return false;
    m_kind = kRc4;
  } else {
    if (!m_aes.setKey(reinterpret_cast<const uint8_t*>(key.data()), key.size())) return false;
    // The names left at this point are the AES ones, so the rest of the name picks the mode:
    // "aes128-cbc" gives kAesCbc, and "aes128-ctr" falls through to kAes.
    m_kind = isAead(cipher) ? kGcm : cipher.find("-cbc") != std::string::npos ? kAesCbc : kAes;
  }
  if (m_kind == kGcm) {
    if (!GcmCore::hashKeyFor(m_aes, m_gcmHash)) return false;
    m_etm = false;
    m_macLen = 16;
    return true;
  }
  const MacInfo* m = findMac(mac);
  if (!m || macKey.size() != m->keyLen) return false;
  m_etm = m->etm;
  if (!m_mac.init(m->hashId, macKey.data(), macKey.size())) return false;
  // For hmac-sha1-96 the table gives 12; for hmac-sha1 it gives 0, so the full digest length is
  // taken.
  m_macLen = m->macLen ? m->macLen : m_mac.macLen();
  return true;
}

// n must be a multiple of the block size for the block ciphers. openInPlace may open one packet
// with two calls, which relies on the cipher state carrying on from the first call to the second.
void SshPacketCipher::bulk(uint8_t* p, size_t n, bool encrypting) {
  if (m_kind == kAes) {
    m_aes.ctr128(m_ctr, p, p, n / 16);
  } else if (m_kind == kAesCbc) {
    if (encrypting) m_aes.encryptCbc(m_ctr, p, p, n / 16);
    else m_aes.decryptCbc(m_ctr, p, p, n / 16);
  } else if (m_kind == kDesCbc) {
    cbcRun<8>(m_des, m_ctr, p, n, encrypting);
  } else if (m_kind == kBlowfishCbc) {
    cbcRun<8>(m_blowfish, m_ctr, p, n, encrypting);
  } else if (m_kind == kTwofishCbc) {
    cbcRun<16>(m_twofish, m_ctr, p, n, encrypting);
  } else if (m_kind == kRc4) {
    m_rc4.crypt(p, p, n);
  }
}

// One AES-GCM packet: the length field is the associated data, the rest is
// encrypted; the nonce's last 8 bytes count up per packet.
bool SshPacketCipher::gcmRun(uint8_t* pk, uint32_t len, uint8_t tag[16], bool encrypting) {
  GcmCore g;
  if (!g.startAes(m_aes, m_gcmHash, m_ctr, 12)) return false;
  g.aad(pk, 4);
  if (encrypting) g.encrypt(pk + 4, pk + 4, len);
  else g.decrypt(pk + 4, pk + 4, len);
  g.finish(tag);
  // Steps the last 8 nonce bytes as a big-endian number, carrying only while a byte wraps to 0: an
  // ending of 00 ff becomes 01 00. The first 4 bytes stay fixed for the life of the key.
  for (int i = 11; i >= 4; --i)
    if (++m_ctr[i] != 0) break;
  return true;
}

// chacha20-poly1305@openssh.com: the Poly1305 key is the payload stream's
// block 0 (its first 32 bytes); the payload runs from block 1.
void SshPacketCipher::startChaCha(const uint8_t nonce[8], _vnPoly1305& poly) {
  uint8_t block[64];
  m_mainStream.setNonce64(nonce, 0);
  m_mainStream.keystreamBlock(block);
  poly.init(block);
  // The block held the one-time Poly1305 key of this packet.
  secureWipe(block, sizeof block);
  m_mainStream.setNonce64(nonce, 1);
}

// The MAC of the packet, cut to the negotiated length.
void SshPacketCipher::finalMac(uint8_t* out) {
  // 64 bytes hold the longest digest in the table, SHA-512; the copy then takes only m_macLen of
  // them.
  uint8_t full[64];
  m_mac.final(full);
  std::memcpy(out, full, m_macLen);
}

void SshPacketCipher::seal(const std::string& payload, std::string& out) {
  const size_t bs = blockSize();
  const bool lenApart = m_etm || m_kind == kChaCha || m_kind == kGcm;
  // The length field counts towards block alignment only when it is encrypted together with the
  // body. With 16-byte blocks, a 10-byte payload and a plain HMAC, base is 15 and pad 1, raised to
  // 17, so len is 28 and 32 bytes are encrypted. With encrypt-then-MAC, base is 11, pad 5 and len
  // 16.
  const size_t base = (lenApart ? 0 : 4) + 1 + payload.size();
  size_t pad = bs - base % bs;
  // The protocol asks for at least 4 padding bytes. The result is at most 19, so it fits the
  // single length byte.
  if (pad < 4) pad += bs;
  const uint32_t len = uint32_t(1 + payload.size() + pad);
  const size_t start = out.size();
  // The output gets its final size before pk is taken, since a later resize could move the bytes.
  out.resize(start + 4 + len + m_macLen);
  uint8_t* pk = reinterpret_cast<uint8_t*>(&out[start]);
  putBe32(pk, len);
  pk[4] = uint8_t(pad);
  std::memcpy(pk + 5, payload.data(), payload.size());
  // Padding that travels in clear is zeros; under a cipher it is random.
  if (m_kind == kNone) std::memset(pk + 5 + payload.size(), 0, pad);
  else randomFill(pad, pk + 5 + payload.size());
  uint8_t seqb[4];
  putBe32(seqb, seq);
  uint8_t* mac = pk + 4 + len;
  // Encrypt-then-MAC leaves the length readable and authenticates the ciphertext. The plain form
  // authenticates the plaintext and then encrypts it together with the length. In both, the MAC
  // itself is sent unencrypted.
  if (hmacKind()) {
    if (m_etm) {
      bulk(pk + 4, len, true);
      m_mac.update(seqb, 4);
      m_mac.update(pk, 4 + len);
      finalMac(mac);
    } else {
      m_mac.update(seqb, 4);
      m_mac.update(pk, 4 + len);
      finalMac(mac);
      bulk(pk, 4 + len, true);
    }
  } else if (m_kind == kGcm) {
    gcmRun(pk, len, mac, true);
  } else if (m_kind == kChaCha) {
    // The nonce is the sequence number as 8 big-endian bytes: 258 gives 0, 0, 0, 0, 0, 0, 1, 2.
    uint8_t nonce[8] = {0, 0, 0, 0, seqb[0], seqb[1], seqb[2], seqb[3]};
    m_lengthStream.setNonce64(nonce, 0);
    m_lengthStream.crypt(pk, pk, 4);
    _vnPoly1305 poly;
    startChaCha(nonce, poly);
    // One pass: the MAC covers the encrypted length, then the ciphertext.
    m_mainStream.cryptAndMac(pk + 4, pk + 4, len, poly, true, 4);
    poly.final(mac);
  }
  // Counts unencrypted packets too, so the numbering is already under way when keys are taken
  // over. After the largest 32-bit value it wraps to 0.
  ++seq;
}

long SshPacketCipher::open(const uint8_t* p, size_t n, std::string& payload, const char*& err) {
  // Works on a copy, so that the caller's bytes stay as they are.
  m_scratch.assign(reinterpret_cast<const char*>(p), n);
  static uint8_t nothing = 0;
  // With no input, pk still points at a real byte; openInPlace then returns 0 before reading it.
  uint8_t* pk = m_scratch.empty() ? &nothing : reinterpret_cast<uint8_t*>(&m_scratch[0]);
  size_t at = 0, len = 0;
  const long used = openInPlace(pk, n, at, len, err);
  // On 0 or -1 the caller's payload keeps its old content.
  if (used > 0) payload.assign(reinterpret_cast<const char*>(pk) + at, len);
  return used;
}

long SshPacketCipher::openInPlace(uint8_t* p, size_t n, size_t& payloadAt, size_t& payloadLen,
                                  const char*& err) {
  const size_t bs = blockSize();
  uint8_t seqb[4];
  putBe32(seqb, seq);
  uint8_t nonce[8] = {0, 0, 0, 0, seqb[0], seqb[1], seqb[2], seqb[3]};
  const bool headFirst = hmacKind() && !m_etm;  // the length is inside the first block
  // The header is read once per packet. Reading it again when more bytes arrive would decrypt the
  // first block twice and throw the cipher state out of step.
  if (m_pendingLen == 0) {
    uint32_t len = 0;
    if (headFirst) {
      if (n < bs) return 0;
      bulk(p, bs, false);
      // Kept because the cipher has already moved past this block and could not produce it again.
      std::memcpy(m_head, p, bs);
      len = be32(p);
    } else if (m_kind == kChaCha) {
      if (n < 4) return 0;
      // Decrypted into a separate buffer, because the MAC covers the encrypted length, which must
      // stay as it is in p.
      uint8_t l[4];
      m_lengthStream.setNonce64(nonce, 0);
      m_lengthStream.crypt(p, l, 4);
      len = be32(l);
    } else {
      if (n < 4) return 0;
      len = be32(p);
    }
    const bool lenApart = m_etm || m_kind == kChaCha || m_kind == kGcm;
    if (len > kSshMaxPacket) {
      err = "packet length exceeds the limit";
      return -1;
    }
    // The smallest length is 5: the padding-length byte and 4 bytes of padding. With 16-byte
    // blocks, 28 passes when the length is encrypted with the body (28 + 4 = 32), while a separate
    // length must itself be a multiple of 16.
    if (len < 5 || ((lenApart ? len : len + 4) % bs) != 0) {
      err = "invalid packet length";
      return -1;
    }
    m_pendingLen = len;
  }
  const uint32_t len = m_pendingLen;
  const size_t total = 4 + size_t(len) + m_macLen;
  // m_pendingLen stays set, so the next call resumes here with the whole packet from its start.
  if (n < total) return 0;
  uint8_t* pk = p;
  const uint8_t* mac = p + 4 + len;
  uint8_t want[64];
  if (hmacKind()) {
    if (m_etm) {
      m_mac.update(seqb, 4);
      m_mac.update(pk, 4 + len);
      m_mac.final(want);
      // Checked before decryption, so a forged packet never reaches the cipher.
      if (!sameBytes(want, mac, m_macLen)) {
        err = "MAC check failed";
        return -1;
      }
      bulk(pk + 4, len, false);
    } else {
      // The first block was opened when its length was read (a caller that
      // works on copies hands in the ciphertext again).
      std::memcpy(pk, m_head, bs);
      // The length check makes 4 + len a multiple of bs and more than 0, so this cannot underflow.
      // With len 28 and 16-byte blocks, 16 bytes are left to decrypt.
      bulk(pk + bs, 4 + len - bs, false);
      m_mac.update(seqb, 4);
      m_mac.update(pk, 4 + len);
      m_mac.final(want);
      if (!sameBytes(want, mac, m_macLen)) {
        err = "MAC check failed";
        return -1;
      }
    }
  } else if (m_kind == kGcm) {
    gcmRun(pk, len, want, false);
    if (!sameBytes(want, mac, 16)) {
      err = "MAC check failed";
      return -1;
    }
  } else if (m_kind == kChaCha) {
    // One pass in place: the MAC covers the encrypted length, then the
    // ciphertext, which the cipher turns into the payload meanwhile.
    _vnPoly1305 poly;
    startChaCha(nonce, poly);
    m_mainStream.cryptAndMac(pk + 4, pk + 4, len, poly, false, 4);
    poly.final(want);
    if (!sameBytes(want, mac, 16)) {
      secureWipe(pk + 4, len);  // no unauthenticated plaintext left behind
      err = "MAC check failed";
      return -1;
    }
  }
  // From here on the next call starts a new packet and reads its length afresh.
  m_pendingLen = 0;
  const uint32_t padLen = pk[4];
  // Keeps the subtraction below from wrapping. With len 28 and padding 17 the payload is 10 bytes;
  // padding of len - 1 gives an empty payload, which is accepted.
  if (padLen < 4 || padLen + 1 > len) {
    err = "invalid padding length";
    return -1;
  }
  payloadAt = 5;
  payloadLen = len - padLen - 1;
  ++seq;
  // Counts the length field and the MAC as well, so the next packet starts this many bytes further
  // on.
  return long(total);
}

}  // namespace varnok
