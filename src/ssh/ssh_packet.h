// The binary packet protocol of one direction (RFC 4253 section 6): framing,
// padding, the cipher (none, AES-CTR, AES-CBC, 3DES-CBC, Blowfish-CBC,
// Twofish-CBC, ARC4, AES-GCM, chacha20-poly1305@openssh.com), the MAC
// (HMAC-SHA1/SHA2/MD5/RIPEMD-160, plain, truncated to 96 bits or
// encrypt-then-MAC) and the sequence number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/aes.h"
#include "crypto/blowfish.h"
#include "crypto/chacha20.h"
#include "crypto/des.h"
#include "crypto/ghash.h"
#include "crypto/hmac.h"
#include "crypto/rc4.h"
#include "crypto/twofish.h"

namespace varnok {

class _vnPoly1305;

// Packets whose length field exceeds this end the connection.
constexpr uint32_t kSshMaxPacket = 256 * 1024;

class SshPacketCipher {
 public:
  SshPacketCipher() = default;
  ~SshPacketCipher();
  SshPacketCipher(const SshPacketCipher&) = delete;
  SshPacketCipher& operator=(const SshPacketCipher&) = delete;
  // Moves the keyed state in (the sequence number stays ours).
  void takeKeysFrom(SshPacketCipher& next);

  // Key, IV and MAC-key lengths of the names; false for an unknown name.
  static bool cipherSizes(const std::string& cipher, size_t& keyLen, size_t& ivLen);
  static bool macKeyLen(const std::string& mac, size_t& keyLen);
  static bool isAead(const std::string& cipher) {
    return cipher == "chacha20-poly1305@openssh.com" || cipher == "aes128-gcm@openssh.com" ||
           cipher == "aes256-gcm@openssh.com";
  }

  bool setup(const std::string& cipher, const std::string& mac, const std::string& key, const std::string& iv,
             const std::string& macKey);

  // Appends the framed, encrypted packet of the payload and counts the
  // sequence number up.
  void seal(const std::string& payload, std::string& out);
  // Opens the packet at the start of the bytes: 0 when more bytes are
  // needed, -1 on a bad packet (err says why), else the bytes consumed with
  // the payload in payload.
  long open(const uint8_t* p, size_t n, std::string& payload, const char*& err);
  // The same on the caller's buffer, decrypted where it lies: the payload is
  // p[payloadAt, payloadAt + payloadLen). A packet that needs more bytes is
  // handed in again from its start, the bytes seen so far unchanged.
  long openInPlace(uint8_t* p, size_t n, size_t& payloadAt, size_t& payloadLen, const char*& err);

  uint32_t seq = 0;
  const std::string& cipherName() const { return m_cipherName; }

 private:
  size_t blockSize() const {
    return m_kind == kAes || m_kind == kAesCbc || m_kind == kGcm || m_kind == kTwofishCbc ? 16 : 8;
  }
  // The kinds that carry a separate HMAC.
  bool hmacKind() const { return m_kind != kNone && m_kind != kChaCha && m_kind != kGcm; }
  // The block cipher of the non-AEAD kinds over whole blocks, in place.
  void bulk(uint8_t* p, size_t n, bool encrypting);
  bool gcmRun(uint8_t* pk, uint32_t len, uint8_t tag[16], bool encrypting);
  void finalMac(uint8_t* out);
  void startChaCha(const uint8_t nonce[8], _vnPoly1305& poly);

  enum Kind { kNone, kAes, kAesCbc, kDesCbc, kBlowfishCbc, kTwofishCbc, kRc4, kChaCha, kGcm };
  Kind m_kind = kNone;
  bool m_etm = false;
  std::string m_cipherName;
  AesKey m_aes;
  Ghash m_gcmHash;  // GHASH key of m_aes for the GCM kind, made once per key
  uint8_t m_ctr[16] = {};  // the CTR counter, the CBC chaining value or the GCM nonce
  TripleDesKey m_des;
  BlowfishKey m_blowfish;
  TwofishKey m_twofish;
  Rc4 m_rc4;
  uint8_t m_chachaKeys[64] = {};
  ChaCha20 m_mainStream, m_lengthStream;
  HmacState m_mac;
  size_t m_macLen = 0;
  // An opened-but-incomplete packet: its length and decrypted first block.
  uint32_t m_pendingLen = 0;
  uint8_t m_head[16] = {};
  std::string m_scratch;
};

}  // namespace varnok
