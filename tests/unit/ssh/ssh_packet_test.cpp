// The packet layer with the older ciphers and MACs that no Debian SSH server
// speaks any more: round trips through a sealing and an opening side, the
// MAC length on the wire, a changed byte refused, and the first block checked
// against the block cipher itself (each primitive has its own vectors).
#include "ssh/ssh_packet.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/blowfish.h"
#include "crypto/rc4.h"
#include "crypto/twofish.h"

using namespace varnok;

namespace {

struct Keys {
  std::string key, iv, macKey;
};

Keys keysFor(const std::string& cipher, const std::string& mac) {
  size_t kl = 0, il = 0, ml = 0;
  EXPECT_TRUE(SshPacketCipher::cipherSizes(cipher, kl, il)) << cipher;
  EXPECT_TRUE(SshPacketCipher::macKeyLen(mac, ml)) << mac;
  Keys k;
  for (size_t i = 0; i < kl; ++i) k.key.push_back(char(0x11 * (i + 1)));
  for (size_t i = 0; i < il; ++i) k.iv.push_back(char(0xA0 + i));
  for (size_t i = 0; i < ml; ++i) k.macKey.push_back(char(0x30 + i));
  return k;
}

}  // namespace

TEST(SshPacket, OlderCiphersAndMacsRoundTrip) {
  struct Case {
    const char* cipher;
    const char* mac;
    size_t macLen;
  } cases[] = {
      {"blowfish-cbc", "hmac-md5", 16},        {"twofish256-cbc", "hmac-ripemd160", 20},
      {"twofish128-cbc", "hmac-sha1-96", 12},  {"arcfour128", "hmac-sha1", 20},
      {"arcfour256", "hmac-sha2-256", 32},     {"aes128-ctr", "hmac-ripemd160", 20},
      {"3des-cbc", "hmac-md5", 16},
  };
  for (const Case& c : cases) {
    const Keys k = keysFor(c.cipher, c.mac);
    SshPacketCipher out, in;
    ASSERT_TRUE(out.setup(c.cipher, c.mac, k.key, k.iv, k.macKey)) << c.cipher;
    ASSERT_TRUE(in.setup(c.cipher, c.mac, k.key, k.iv, k.macKey)) << c.cipher;
    std::string wire;
    const std::string p1 = "first payload", p2(3000, 'z');
    out.seal(p1, wire);
    const size_t firstLen = wire.size();
    out.seal(p2, wire);
    // framing: length field, then padding to the block size, then the MAC
    const size_t bs = std::string(c.cipher).rfind("twofish", 0) == 0 ? 16 : 8;
    EXPECT_EQ((firstLen - c.macLen) % bs, 0u) << c.cipher;
    std::string got;
    const char* err = nullptr;
    const long n1 = in.open(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), got, err);
    ASSERT_EQ(n1, long(firstLen)) << c.cipher << " " << (err ? err : "");
    EXPECT_EQ(got, p1);
    const long n2 = in.open(reinterpret_cast<const uint8_t*>(wire.data()) + n1, wire.size() - n1, got, err);
    ASSERT_GT(n2, 0) << c.cipher;
    EXPECT_EQ(got, p2);
    // one changed ciphertext byte fails the MAC of the next packet
    std::string third;
    out.seal(p1, third);
    third[third.size() - c.macLen - 1] ^= 1;
    EXPECT_EQ(in.open(reinterpret_cast<const uint8_t*>(third.data()), third.size(), got, err), -1) << c.cipher;
  }
}

TEST(SshPacket, FirstBlockIsTheCipherOfThePacketStart) {
  // The first block on the wire decrypts, with the primitive, to the length
  // field and the padding length of the packet.
  auto check = [](const char* cipher, auto decryptFirst) {
    const Keys k = keysFor(cipher, "hmac-sha1");
    SshPacketCipher out;
    ASSERT_TRUE(out.setup(cipher, "hmac-sha1", k.key, k.iv, k.macKey));
    std::string wire;
    out.seal("abc", wire);
    uint8_t first[16];
    decryptFirst(k, reinterpret_cast<const uint8_t*>(wire.data()), first);
    const uint32_t len = (uint32_t(first[0]) << 24) | (uint32_t(first[1]) << 16) | (uint32_t(first[2]) << 8) | first[3];
    EXPECT_EQ(len, wire.size() - 4 - 20) << cipher;
    EXPECT_EQ(size_t(first[4]), len - 1 - 3) << cipher;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first) + 5, 3), "abc") << cipher;
  };
  check("blowfish-cbc", [](const Keys& k, const uint8_t* c, uint8_t* p) {
    BlowfishKey bf;
    ASSERT_TRUE(bf.setKey(reinterpret_cast<const uint8_t*>(k.key.data()), k.key.size()));
    bf.decryptBlock(c, p);
    for (int i = 0; i < 8; ++i) p[i] ^= uint8_t(k.iv[i]);
  });
  check("twofish128-cbc", [](const Keys& k, const uint8_t* c, uint8_t* p) {
    TwofishKey tf;
    ASSERT_TRUE(tf.setKey(reinterpret_cast<const uint8_t*>(k.key.data()), k.key.size()));
    tf.decryptBlock(c, p);
    for (int i = 0; i < 16; ++i) p[i] ^= uint8_t(k.iv[i]);
  });
  check("arcfour128", [](const Keys& k, const uint8_t* c, uint8_t* p) {
    Rc4 rc4;
    ASSERT_TRUE(rc4.setKey(reinterpret_cast<const uint8_t*>(k.key.data()), k.key.size(), 1536));
    rc4.crypt(c, p, 16);
  });
}

// The receive path opens packets where they lie in its input buffer and hands
// a packet in again from its start while it is incomplete: the bytes that
// arrive one at a time, then the rest, give the payloads the sealing side
// framed, for each kind that finds the length differently (inside the first
// encrypted block, in the clear with encrypt-then-MAC, under its own key, as
// associated data).
TEST(SshPacket, OpenInPlaceAcrossArrivals) {
  const char* cases[][2] = {
      {"aes128-ctr", "hmac-sha2-256"}, {"aes128-ctr", "hmac-sha2-256-etm@openssh.com"},
      {"aes256-cbc", "hmac-sha1"},     {"chacha20-poly1305@openssh.com", ""},
      {"aes256-gcm@openssh.com", ""},
  };
  for (const auto& c : cases) {
    size_t kl = 0, il = 0, ml = 0;
    ASSERT_TRUE(SshPacketCipher::cipherSizes(c[0], kl, il)) << c[0];
    if (*c[1]) {
      ASSERT_TRUE(SshPacketCipher::macKeyLen(c[1], ml)) << c[1];
    }
    const std::string key(kl, '\x42'), iv(il, '\x17'), macKey(ml, '\x29');
    SshPacketCipher out, in;
    ASSERT_TRUE(out.setup(c[0], c[1], key, iv, macKey)) << c[0];
    ASSERT_TRUE(in.setup(c[0], c[1], key, iv, macKey)) << c[0];
    const std::string payloads[] = {"\x5e short", std::string(32768, '\x07'),
                                    std::string(1, '\x02')};
    std::string wire;
    for (const std::string& p : payloads) out.seal(p, wire);
    size_t pos = 0, have = 0;
    for (const std::string& p : payloads) {
      const char* err = nullptr;
      size_t at = 0, len = 0;
      long used = 0;
      // One more byte per look until the packet is whole.
      while ((used = in.openInPlace(reinterpret_cast<uint8_t*>(&wire[pos]), have - pos, at, len,
                                    err)) == 0) {
        ASSERT_LT(have, wire.size()) << c[0];
        have = have + 1 + (have - pos > 64 ? 4096 : 0);
        if (have > wire.size()) have = wire.size();
      }
      ASSERT_GT(used, 0) << c[0] << " " << (err ? err : "");
      EXPECT_EQ(wire.substr(pos + at, len), p) << c[0];
      pos += size_t(used);
    }
    EXPECT_EQ(pos, wire.size()) << c[0];
  }
}
