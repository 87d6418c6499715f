// The packet layer with the older ciphers and MACs that no Debian SSH server
// speaks any more: round trips through a sealing and an opening side, the
// MAC length on the wire, a changed byte refused, and the first block checked
// against the block cipher itself (each primitive has its own vectors); and
// chacha20-poly1305@openssh.com against packets of an independent
// implementation.
#include "ssh/ssh_packet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "crypto/blowfish.h"
#include "crypto/rc4.h"
#include "crypto/sha256.h"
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

namespace {

std::string hexOf(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

std::string chachaKey() {
  std::string k;
  for (int i = 0; i < 64; ++i) k.push_back(char((i * 7 + 1) & 255));
  return k;
}

}  // namespace

// chacha20-poly1305@openssh.com packets made by an independent implementation
// (Python's cryptography package: ChaCha20 with the 64-bit counter and the
// sequence number as nonce, Poly1305 keyed by the payload stream's block 0
// over the encrypted length and the ciphertext). The ciphertext after its
// first byte is the pattern (i * 31 + 7) mod 256; the first byte makes the
// padding length given. Lengths below one key-stream block, over two 512-byte
// batches, and over 40 KiB; the sequence number's top value.
TEST(SshPacket, ChaChaPolyOpensPacketsOfAnIndependentImplementation) {
  struct Vec {
    uint32_t seq, len, padLen;
    const char *encLen, *ct0, *tag, *payloadStart, *payloadSha256;
  } vecs[] = {
      {0, 16, 6, "845ade1f", "55", "34711ee38093415af5cdd0b7783a26db", "b5f5cf7c664ea38b2e",
       "79964b1066510b45302ac45062fe2f1370076c167f1603aa37d3425718b97d7e"},
      {7, 1032, 4, "f7b7d217", "d4", "a0fb39802f7e30e2135ad6905f96e976",
       "7a04d8b873ac5de935ac3cf7971e21e1",
       "8839d49e09fbba3be4b04a675a2c31af7c10c848a442779befe00bb7aaa8a3be"},
      {0x12345678, 40968, 11, "f6008fa8", "90", "f8c410fc51e04442d189ee9732c13218",
       "535099897400231f96d1c8113a434bfb",
       "0de6a728ea912d84596c2f08ce7bb0bf899eb971297406c60177f62dab221007"},
      {0xFFFFFFFF, 1552, 255, "5d99d902", "fe", "b25d098beb6a0c8055bf895f0a21ba1d",
       "dae2dddf32475c064d038813b1b36109",
       "0a47c54ff16e141f5b13cbe96161773f5568beff5570ec456dec0dde175c8332"},
  };
  for (const Vec& v : vecs) {
    std::string wire = unhex(v.encLen) + unhex(v.ct0);
    for (uint32_t i = 1; i < v.len; ++i) wire.push_back(char((i * 31 + 7) & 255));
    wire += unhex(v.tag);
    for (int bad = -1; bad < 3; ++bad) {
      SshPacketCipher in;
      ASSERT_TRUE(in.setup("chacha20-poly1305@openssh.com", "", chachaKey(), "", ""));
      in.seq = v.seq;
      std::string w = wire, got;
      // A changed byte in the length's last byte, the ciphertext or the tag.
      if (bad == 0) w[4 + v.len / 2] ^= 0x40;
      if (bad == 1) w[w.size() - 1] ^= 1;
      if (bad == 2) w[3] ^= 1;  // the length then fails its multiple-of-8 check
      const char* err = nullptr;
      const long used = in.open(reinterpret_cast<const uint8_t*>(w.data()), w.size(), got, err);
      if (bad >= 0) {
        EXPECT_EQ(used, -1) << v.len << " bad " << bad;
        EXPECT_TRUE(got.empty()) << v.len << " bad " << bad;
        continue;
      }
      ASSERT_EQ(used, long(w.size())) << v.len << " " << (err ? err : "");
      ASSERT_EQ(got.size(), size_t(v.len - v.padLen - 1));
      EXPECT_EQ(
          hexOf(reinterpret_cast<const uint8_t*>(got.data()), std::min<size_t>(16, got.size())),
          v.payloadStart);
      uint8_t h[32];
      sha256OfBytes(got.data(), got.size(), h);
      EXPECT_EQ(hexOf(h, 32), v.payloadSha256) << v.len;
      EXPECT_EQ(in.seq, v.seq + 1);
    }
  }
}

// Sealed packets of every length class open again, and the bytes the MAC
// covers are all checked: one flipped bit anywhere in the length, the
// ciphertext or the tag fails the packet. Together with the packets above
// (which pin the opening side to an independent implementation) this pins
// the sealing side.
TEST(SshPacket, ChaChaPolySealedPacketsOpen) {
  SshPacketCipher out, in;
  ASSERT_TRUE(out.setup("chacha20-poly1305@openssh.com", "", chachaKey(), "", ""));
  ASSERT_TRUE(in.setup("chacha20-poly1305@openssh.com", "", chachaKey(), "", ""));
  out.seq = in.seq = 0xFFFFFFF0u;  // the sequence number wraps on the way
  const size_t sizes[] = {0,    1,    50,   58,   59,    63,    64,    500,   1019,
                          1020, 1024, 1500, 4096, 32768, 32777, 65536, 200000};
  for (size_t n : sizes) {
    std::string payload(n, '\0');
    for (size_t i = 0; i < n; ++i) payload[i] = char((i * 131 + n) & 255);
    std::string wire;
    out.seal(payload, wire);
    EXPECT_EQ((wire.size() - 4 - 16) % 8, 0u) << n;
    const std::string good = wire;
    // Flip one bit at a few places (both sides then stay in step: a failed
    // open leaves the sequence number where it was).
    for (size_t at : {size_t(0), size_t(5), wire.size() / 2, wire.size() - 17, wire.size() - 1}) {
      std::string w = good, got;
      w[at] ^= 0x10;
      const char* err = nullptr;
      SshPacketCipher probe;
      ASSERT_TRUE(probe.setup("chacha20-poly1305@openssh.com", "", chachaKey(), "", ""));
      probe.seq = in.seq;
      const long r = probe.open(reinterpret_cast<const uint8_t*>(w.data()), w.size(), got, err);
      EXPECT_EQ(r, -1) << n << " at " << at;
    }
    std::string got;
    const char* err = nullptr;
    // In two steps: the length alone first, then the whole packet.
    EXPECT_EQ(in.open(reinterpret_cast<const uint8_t*>(wire.data()), 4, got, err), 0);
    ASSERT_EQ(in.open(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), got, err),
              long(wire.size()))
        << n << " " << (err ? err : "");
    EXPECT_EQ(got, payload) << n;
  }
  EXPECT_EQ(in.seq, out.seq);
}

// The packet tests again in a child on the portable code paths (no AVX2
// one-pass kernel, no AES-NI), so both paths meet the same packets.
TEST(SshPacketPortablePaths, PacketTestsPassWithoutCpuExtensions) {
  if (std::getenv("VARNOK_NO_CPU_EXT") != nullptr) GTEST_SKIP() << "already on portable paths";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string cmd = std::string("VARNOK_NO_CPU_EXT=1 '") + self +
                          "' --gtest_filter='SshPacket.*' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "rerun with: " << cmd;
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
