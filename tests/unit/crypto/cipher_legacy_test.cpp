// DES, triple DES, RC2, RC4, Blowfish and Twofish block functions: the
// published vectors (FIPS 81, SP 800-67, RFC 2268, RFC 6229, the Blowfish and
// Twofish authors' values) and openssl's legacy provider on random inputs.
#include <gtest/gtest.h>

#include "cipher_test_util.h"
#include "crypto/blowfish.h"
#include "crypto/des.h"
#include "crypto/rc2.h"
#include "crypto/rc4.h"
#include "crypto/twofish.h"

using namespace cipher_test;

namespace {

// Runs older ciphers through one generic ECB helper, comparing the result with published tables
// and with the openssl command. The ecb template asks blockOf for the block size and calls the key
// object's encryptBlock or decryptBlock on each block, so any key type with those two methods
// fits. RC4 has no blocks and is driven through crypt instead. Table tests also decrypt their
// block cipher output back to the plaintext, and the last test repeats the comparison on seeded
// random data when openssl offers the legacy provider.
const char* kLegacy = "-provider legacy -provider default";

// Tries a real DES encryption, because openssl can be installed without a loadable legacy
// provider, and a version query would not reveal that.
bool haveLegacy() {
  return haveTool(
      "echo | openssl enc -des-ecb -K 0000000000000000 -provider legacy -provider "
      "default");
}

// ECB through openssl enc, no padding.
Bytes opensslEcb(const std::string& cipher, const Bytes& key, const Bytes& data, bool& ok) {
  // With -nopad the output is as long as the input, which makes it comparable with ecb below, but
  // the data must be a whole number of blocks.
  return runTool("openssl enc -" + cipher + " -nopad " + kLegacy + " -K " + toHex(key), data, ok);
}

// Default for the key types with 64-bit blocks. The argument only selects the overload; its value
// is not read.
template <typename K>
size_t blockOf(const K&) {
  return 8;
}
// An exact non-template match wins over the template, so Twofish gets 16. A new cipher with
// another block size needs such an overload too, or ecb would step through its data 8 bytes at a
// time.
size_t blockOf(const varnok::TwofishKey&) {
  return 16;
}

template <typename K>
Bytes ecb(const K& k, const Bytes& in, bool decrypt = false) {
  const size_t B = blockOf(k);
  Bytes out(in.size());
  // The input length must be a multiple of B, since the last pass hands over a full block without
  // checking what is left.
  for (size_t i = 0; i < in.size(); i += B) {
    if (decrypt) {
      k.decryptBlock(in.data() + i, out.data() + i);
    } else {
      k.encryptBlock(in.data() + i, out.data() + i);
    }
  }
  return out;
}

}  // namespace

TEST(CipherDes, Fips81AndSp800_67) {
  varnok::DesKey d;
  d.setKey(hex("0123456789abcdef").data());
  const Bytes pt =
      hex("4e6f77206973207468652074696d6520666f7220616c6c20");  // "Now is the time for all "
  EXPECT_EQ(toHex(ecb(d, pt)), "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
  EXPECT_EQ(ecb(d, ecb(d, pt), true), pt);
  // Keying the same object again must replace the earlier schedule completely.
  d.setKey(hex("133457799bbcdff1").data());
  EXPECT_EQ(toHex(ecb(d, hex("0123456789abcdef"))), "85e813540f0ab405");

  varnok::TripleDesKey t;
  // Three different keys are used, so swapping two of them or reusing the first as the third would
  // change the result.
  t.setKeys(hex("0123456789abcdef").data(), hex("23456789abcdef01").data(),
            hex("456789abcdef0123").data());
  // The spelling belongs to the published vector. The text is 24 bytes, exactly three blocks;
  // correcting the word would change the ciphertext.
  const Bytes tp = ascii("The qufck brown fox jump");
  const Bytes tc = ecb(t, tp);
  EXPECT_EQ(toHex(tc), "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
  EXPECT_EQ(ecb(t, tc, true), tp);
}

TEST(CipherRc2, Rfc2268Vectors) {
  const struct {
    const char* key;
    // RC2 takes its effective key length separately from the key bytes: one 16-byte key appears
    // below with 64 and with 128 bits and gives two ciphertexts. The values 63 and 129 are not
    // whole bytes, so the key expansion has to mask one byte: 63 bits keep its low 7 bits, 129
    // keep just 1.
    int bits;
    const char* pt;
    const char* ct;
  } cases[] = {
      {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
      {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
      {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
      {"88", 64, "0000000000000000", "61a8a244adacccf0"},
      {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
      {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
      {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
      {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129,
       "0000000000000000", "5b78d3a43dfff1f1"},
  };
  for (const auto& c : cases) {
    varnok::Rc2Key k;
    const Bytes key = hex(c.key);
    ASSERT_TRUE(k.setKey(key.data(), key.size(), c.bits));
    const Bytes ct = ecb(k, hex(c.pt));
    EXPECT_EQ(toHex(ct), c.ct) << c.key << "/" << c.bits;
    EXPECT_EQ(toHex(ecb(k, ct, true)), c.pt);
  }
  varnok::Rc2Key k;
  // An empty key is refused whatever effective length is asked for.
  EXPECT_FALSE(k.setKey(nullptr, 0, 64));
}

TEST(CipherRc4, Rfc6229WithDropOffsets) {
  // Key stream of 0102030405 and of the 128-bit key 0102..10 at offsets 0,
  // 16 and 1536 (the offset RFC 4345 drops).
  const struct {
    const char* key;
    size_t offset;
    const char* stream;
  } cases[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 1536, "d8729db41882259bee4f825325f5a130"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 1536, "ffa0b514647ec04f6306b892ae661181"},
  };
  for (const auto& c : cases) {
    const Bytes key = hex(c.key);
    varnok::Rc4 dropped;
    // The third argument discards that many key stream bytes during key setup, so the first crypt
    // call already starts at the offset.
    ASSERT_TRUE(dropped.setKey(key.data(), key.size(), c.offset));
    Bytes z(16);
    // Encrypting zeros in place exposes the bare key stream, since XOR with zero changes nothing.
    dropped.crypt(z.data(), z.data(), 16);
    EXPECT_EQ(toHex(z), c.stream) << c.key << "@" << c.offset;
    // The same bytes by running the stream up to the offset in pieces.
    varnok::Rc4 running;
    ASSERT_TRUE(running.setKey(key.data(), key.size()));
    Bytes skip(c.offset + 16);
    // Pieces of 7 check that the cipher state carries over between calls. For offset 1536 the
    // buffer is 1552 bytes, that is 221 pieces of 7 and a last one of 5, which is why the length
    // is clamped.
    for (size_t off = 0; off < skip.size(); off += 7) {
      running.crypt(skip.data() + off, skip.data() + off, std::min<size_t>(7, skip.size() - off));
    }
    EXPECT_EQ(toHex(skip.data() + c.offset, 16), c.stream);
  }
}

TEST(CipherBlowfish, AuthorsVectors) {
  const struct {
    const char* key;
    const char* pt;
    const char* ct;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
      {"f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210", "05044b62fa52d080"},
  };
  for (const auto& c : cases) {
    varnok::BlowfishKey k;
    const Bytes key = hex(c.key);
    // The table mixes 8-byte keys with one of 24 bytes, so key setup has to honour the length
    // passed in.
    ASSERT_TRUE(k.setKey(key.data(), key.size()));
    const Bytes ct = ecb(k, hex(c.pt));
    EXPECT_EQ(toHex(ct), c.ct) << c.key;
    EXPECT_EQ(toHex(ecb(k, ct, true)), c.pt);
  }
}

TEST(CipherTwofish, AuthorsVectors) {
  const struct {
    const char* key;
    const char* pt;
    const char* ct;
  } cases[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000000",
       "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {"00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a",
       "d491db16e7b1c39e86cb086b789f5419"},
      {"9f589f5cf6122c32b6bfec2f2ae8c35a", "d491db16e7b1c39e86cb086b789f5419",
       "019f9809de1711858faac3a3ba20fbc3"},
      {"0123456789abcdeffedcba98765432100011223344556677", "00000000000000000000000000000000",
       "cfd1d2e5a9be9cdf501f13b892bd2248"},
      {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
       "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
  };
  for (const auto& c : cases) {
    varnok::TwofishKey k;
    const Bytes key = hex(c.key);
    ASSERT_TRUE(k.setKey(key.data(), key.size()));
    const Bytes ct = ecb(k, hex(c.pt));
    EXPECT_EQ(toHex(ct), c.ct) << c.key;
    EXPECT_EQ(toHex(ecb(k, ct, true)), c.pt);
  }
}

TEST(CipherLegacy, MatchOpensslLegacyProvider) {
  if (!haveLegacy()) GTEST_SKIP() << "openssl legacy provider not available";
  std::mt19937_64 rng(77);
  for (int iter = 0; iter < 4; ++iter) {
    // Between 1 and 50 blocks of 8 bytes, so 8 to 400 bytes. This always satisfies -nopad for the
    // 64-bit block ciphers compared here.
    const Bytes data = randomBytes(rng, 8 * (rng() % 50 + 1));
    bool ok = false;

    const Bytes k8 = randomBytes(rng, 8);
    varnok::DesKey d;
    d.setKey(k8.data());
    EXPECT_EQ(ecb(d, data), opensslEcb("des-ecb", k8, data, ok));
    EXPECT_TRUE(ok);

    const Bytes k24 = randomBytes(rng, 24);
    varnok::TripleDesKey t;
    // The 24 bytes are cut into three keys in the order openssl reads them for des-ede3.
    t.setKeys(k24.data(), k24.data() + 8, k24.data() + 16);
    EXPECT_EQ(ecb(t, data), opensslEcb("des-ede3-ecb", k24, data, ok));

    const Bytes k16 = randomBytes(rng, 16);
    varnok::Rc2Key r2;
    // The effective length is set to 128 bits to agree with what openssl uses for rc2-ecb with a
    // 16-byte key.
    ASSERT_TRUE(r2.setKey(k16.data(), 16, 128));
    EXPECT_EQ(ecb(r2, data), opensslEcb("rc2-ecb", k16, data, ok));

    varnok::BlowfishKey bf;
    ASSERT_TRUE(bf.setKey(k16.data(), 16));
    EXPECT_EQ(ecb(bf, data), opensslEcb("bf-ecb", k16, data, ok));

    varnok::Rc4 rc4;
    ASSERT_TRUE(rc4.setKey(k16.data(), 16));
    // crypt works in place, so a copy is used and data stays intact as the input for openssl.
    Bytes s = data;
    rc4.crypt(s.data(), s.data(), s.size());
    // RC4 is a stream cipher and needs no -nopad, so opensslEcb is not used. kLegacy is wrapped in
    // std::string because two character pointers cannot be joined with +.
    EXPECT_EQ(s,
              runTool("openssl enc -rc4 " + std::string(kLegacy) + " -K " + toHex(k16), data, ok));
  }
}
