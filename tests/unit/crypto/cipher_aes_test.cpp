// AES block cipher: FIPS 197 and SP 800-38A vectors on both back ends, the
// S-box circuit against the field definition, and AES-NI against portable.
#include <gtest/gtest.h>

#include <cstring>

#include "cipher_test_util.h"
#include "crypto/aes.h"
#include "crypto/aes_impl.h"
#include "crypto/cpu_ext.h"

using namespace cipher_test;
using varnok::AesKey;

namespace {

// Multiplicative inverse in GF(2^8) by exponentiation (x^254), then the
// affine map of FIPS 197 section 5.1.1.
uint8_t gmul(uint8_t a, uint8_t b) {
  // Shift-and-add multiplication, with p collecting the multiples of a chosen by the bits of b.
  uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) p ^= a;
    // The top bit is read before the shift drops it. A dropped bit stands for x^8, which reduces
    // to 0x1b: gmul(0x80, 2) shifts a to 0, turns it into 0x1b, and returns that.
    const bool hi = a & 0x80;
    a <<= 1;
    if (hi) a ^= 0x1b;
    b >>= 1;
  }
  return p;
}

// Builds one S-box entry without a table, for comparison with the circuit. For nonzero x, x^255 is
// 1, so x^254 is the inverse; zero has none and maps to zero. Output bit i is the xor of five
// inverse bits and of bit i of 0x63. For x = 1 the inverse is 1, which sets bits 0 to 4, and 0x63
// ^ 0x1f gives 0x7c.
uint8_t referenceSbox(uint8_t x) {
  uint8_t inv = 1;
  for (int i = 0; i < 254; ++i) inv = gmul(inv, x);
  if (x == 0) inv = 0;
  uint8_t s = 0x63;
  for (int i = 0; i < 8; ++i) {
    const int bit = ((inv >> i) ^ (inv >> ((i + 4) % 8)) ^ (inv >> ((i + 5) % 8)) ^
                     (inv >> ((i + 6) % 8)) ^ (inv >> ((i + 7) % 8))) &
                    1;
    s ^= static_cast<uint8_t>(bit << i);
  }
  return s;
}

// Lists the values to pass as the last argument of setKey. The portable code is always tested,
// AES-NI only where the CPU has it.
std::vector<bool> backends() {
  std::vector<bool> b = {false};
  if (varnok::cpu::hasAesNi()) b.push_back(true);
  return b;
}

// Four blocks, 64 bytes, shared by every entry of kSp.
const char* kSpPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// All fields are hex text. The key's length selects the variant, and the cbc and ctr results hold
// only for the starting IV and counter set in the test that uses them.
struct SpVector {
  const char* key;
  const char* ecb;
  const char* cbc;
  const char* ctr;
};

const SpVector kSp[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd",
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

}  // namespace

TEST(CipherAes, SboxCircuitMatchesFieldDefinition) {
  // The circuit substitutes four bytes per call, so 64 calls cover all 256 inputs.
  for (int x = 0; x < 256; x += 4) {
    uint8_t in[4], out[4];
    for (int j = 0; j < 4; ++j) in[j] = static_cast<uint8_t>(x + j);
    varnok::aes_detail::portableSbox4(in, out);
    for (int j = 0; j < 4; ++j) ASSERT_EQ(out[j], referenceSbox(in[j])) << "x=" << x + j;
  }
}

TEST(CipherAes, Fips197AppendixC) {
  const Bytes pt = hex("00112233445566778899aabbccddeeff");
  const struct {
    const char* key;
    const char* ct;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (bool ni : backends()) {
    for (const auto& c : cases) {
      AesKey k;
      const Bytes key = hex(c.key);
      ASSERT_TRUE(k.setKey(key.data(), key.size(), ni));
      // Makes sure the requested back end is really in use; a silent fallback would otherwise test
      // the same code twice.
      EXPECT_EQ(k.usesAesNi(), ni);
      uint8_t out[16], back[16];
      k.encryptBlock(pt.data(), out);
      EXPECT_EQ(toHex(out, 16), c.ct) << "aesni=" << ni;
      k.decryptBlock(out, back);
      EXPECT_EQ(toHex(back, 16), toHex(pt));
    }
  }
}

TEST(CipherAes, Sp800_38aEcbCbcCtr) {
  const Bytes pt = hex(kSpPlain);
  for (bool ni : backends()) {
    for (const auto& v : kSp) {
      AesKey k;
      const Bytes key = hex(v.key);
      ASSERT_TRUE(k.setKey(key.data(), key.size(), ni));
      Bytes out(64), back(64);
      k.encryptEcb(pt.data(), out.data(), 4);
      EXPECT_EQ(toHex(out), v.ecb);
      k.decryptEcb(out.data(), back.data(), 4);
      EXPECT_EQ(back, pt);

      Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
      k.encryptCbc(iv.data(), pt.data(), out.data(), 4);
      EXPECT_EQ(toHex(out), v.cbc);
      // encryptCbc leaves the last ciphertext block in iv, here the one at offset 48, so that a
      // further call continues the chain.
      EXPECT_EQ(toHex(iv), toHex(out.data() + 48, 16));
      // The encryption overwrote iv, so the starting value has to be restored before decrypting.
      iv = hex("000102030405060708090a0b0c0d0e0f");
      k.decryptCbc(iv.data(), out.data(), back.data(), 4);
      EXPECT_EQ(back, pt);

      Bytes ctr = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
      k.ctr128(ctr.data(), pt.data(), out.data(), 4);
      EXPECT_EQ(toHex(out), v.ctr);
      // The counter moves on by one per block: fe ff plus 4 carries to ff 03.
      EXPECT_EQ(toHex(ctr), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff03");
    }
  }
}

// Copies and moves carry the schedule of either back end (the portable one
// keeps its bitsliced keys in a block of their own), and a key set again on
// the other back end drops or makes that block: FIPS 197 C.1 through each.
TEST(CipherAes, CopiesMovesAndRekeysKeepTheSchedule) {
  const Bytes key = hex("000102030405060708090a0b0c0d0e0f");
  const Bytes pt = hex("00112233445566778899aabbccddeeff");
  const char* ct = "69c4e0d86a7b0430d8cdb78070b4c55a";
  // Runs both directions, since a copy could carry the encryption keys correctly and still lose
  // the decryption keys.
  auto check = [&](const AesKey& k, const char* what) {
    uint8_t out[16], back[16];
    k.encryptBlock(pt.data(), out);
    EXPECT_EQ(toHex(out, 16), ct) << what;
    k.decryptBlock(out, back);
    EXPECT_EQ(toHex(back, 16), toHex(pt)) << what;
  };
  for (bool ni : backends()) {
    AesKey a;
    ASSERT_TRUE(a.setKey(key.data(), key.size(), ni));
    AesKey copied(a);
    check(copied, "copy");
    AesKey assigned;
    // Without AES-NI the loop runs only with ni false, so this asks for a back end the CPU lacks;
    // setKey is expected to succeed even then.
    ASSERT_TRUE(assigned.setKey(key.data(), key.size(), !ni));
    assigned = a;
    EXPECT_EQ(assigned.usesAesNi(), ni);
    check(assigned, "assigned over the other back end");
    AesKey moved(std::move(copied));
    check(moved, "moved");
    EXPECT_FALSE(copied.isSet());  // NOLINT: the moved-from key is cleared
    AesKey moveAssigned;
    moveAssigned = std::move(assigned);
    check(moveAssigned, "move-assigned");
    ASSERT_TRUE(a.setKey(key.data(), key.size(), !ni));
    check(a, "set again on the other back end");
    ASSERT_TRUE(a.setKey(key.data(), key.size(), ni));
    check(a, "and back");
  }
}

TEST(CipherAes, RejectsBadKeyLengths) {
  AesKey k;
  // 33 bytes long so that even the longest length tried stays within the array.
  const uint8_t key[33] = {};
  for (size_t n : {0, 8, 15, 17, 20, 31, 33}) EXPECT_FALSE(k.setKey(key, n)) << n;
  EXPECT_FALSE(k.isSet());
}

TEST(CipherAes, CounterCarries) {
  for (bool ni : backends()) {
    AesKey k;
    const uint8_t key[16] = {1};
    ASSERT_TRUE(k.setKey(key, 16, ni));
    Bytes data(32 * 16);
    // Adding 32 to the low byte fe leaves 1e and a carry that runs through eight ff bytes into the
    // upper 64-bit half.
    Bytes c128 = hex("00000000000000fffffffffffffffffe");
    k.ctr128(c128.data(), data.data(), data.data(), 32);
    EXPECT_EQ(toHex(c128), "0000000000000100000000000000001e");
    // Here only the last four bytes count: fffffffe plus 32 gives 0000001e, and the carry is
    // dropped, so the byte 0c before them stays.
    Bytes c32 = hex("0102030405060708090a0b0cfffffffe");
    k.ctr32(c32.data(), data.data(), data.data(), 32);
    EXPECT_EQ(toHex(c32), "0102030405060708090a0b0c0000001e");
  }
}

TEST(CipherAes, AesNiAndPortableAgree) {
  if (!varnok::cpu::hasAesNi()) GTEST_SKIP() << "no AES-NI";
  // The fixed seed repeats the same keys and lengths in each run, so a failure can be reproduced.
  std::mt19937_64 rng(1234);
  for (size_t keyLen : {16, 24, 32}) {
    for (int iter = 0; iter < 20; ++iter) {
      const Bytes key = randomBytes(rng, keyLen);
      const size_t blocks = rng() % 40 + 1;
      const Bytes pt = randomBytes(rng, blocks * 16);
      const Bytes iv0 = randomBytes(rng, 16);
      AesKey a, b;
      ASSERT_TRUE(a.setKey(key.data(), keyLen, true));
      ASSERT_TRUE(b.setKey(key.data(), keyLen, false));
      Bytes oa(pt.size()), ob(pt.size());
      a.encryptEcb(pt.data(), oa.data(), blocks);
      b.encryptEcb(pt.data(), ob.data(), blocks);
      ASSERT_EQ(oa, ob);
      // Any 16 bytes are a valid block to decrypt, so random input tests decryption without
      // relying on the encryption above.
      a.decryptEcb(pt.data(), oa.data(), blocks);
      b.decryptEcb(pt.data(), ob.data(), blocks);
      ASSERT_EQ(oa, ob);
      Bytes ia = iv0, ib = iv0;
      a.encryptCbc(ia.data(), pt.data(), oa.data(), blocks);
      b.encryptCbc(ib.data(), pt.data(), ob.data(), blocks);
      ASSERT_EQ(oa, ob);
      ASSERT_EQ(ia, ib);
      // The calls change the IV in place, so both copies go back to the same start before each
      // mode.
      ia = ib = iv0;
      a.decryptCbc(ia.data(), pt.data(), oa.data(), blocks);
      b.decryptCbc(ib.data(), pt.data(), ob.data(), blocks);
      ASSERT_EQ(oa, ob);
      ia = ib = iv0;
      a.ctr32(ia.data(), pt.data(), oa.data(), blocks);
      b.ctr32(ib.data(), pt.data(), ob.data(), blocks);
      ASSERT_EQ(oa, ob);
      ASSERT_EQ(ia, ib);
    }
  }
}

// The counter-mode kernels (both instruction encodings of AES-NI, and the
// portable code) over counters whose last byte, low 32 bits or low 64 bits
// wrap inside or at the edge of an eight-block group, and lengths around it.
TEST(CipherAes, CounterKernelsAgreeAcrossWraps) {
  if (!varnok::cpu::hasAesNi()) GTEST_SKIP() << "no AES-NI";
  std::mt19937_64 rng(70);
  // The starts place the wrap at chosen blocks. From f8 the first eight blocks end exactly at ff,
  // while from f9 the eighth block already wraps to 00. From f3 the wrap comes at the fourteenth
  // block, inside the second group.
  const char* starts[] = {"000102030405060708090a0b0c0d0e00", "000102030405060708090a0b0c0d0ef8",
                          "000102030405060708090a0b0c0d0ef9", "000102030405060708090a0b0c0d0eff",
                          "0001020304050607fffffffffffffff3", "0001020304050607fffffffffffffffc",
                          "fffffffffffffffffffffffffffffffa", "00000000000000000000000000fffffb"};
  for (size_t keyLen : {16, 24, 32}) {
    const Bytes key = randomBytes(rng, keyLen);
    // The kernels are called directly with the round keys of ni, so that object must be keyed for
    // AES-NI; port supplies the expected results.
    AesKey ni, port;
    ASSERT_TRUE(ni.setKey(key.data(), keyLen, true));
    ASSERT_TRUE(port.setKey(key.data(), keyLen, false));
    for (const char* start : starts) {
      for (size_t blocks : {1, 7, 8, 9, 16, 17, 40, 130}) {
        const Bytes pt = randomBytes(rng, blocks * 16);
        // Wide carries through the whole 16-byte counter, otherwise only through its last four
        // bytes. The starts ending in a run of ff give different streams for the two.
        for (bool wide : {true, false}) {
          Bytes cp = hex(start), ca = cp, cs = cp;
          // os begins as a copy of the plaintext because the second kernel reads and writes that
          // one buffer.
          Bytes op(pt.size()), oa(pt.size()), os(pt);
          if (wide) {
            port.ctr128(cp.data(), pt.data(), op.data(), blocks);
          } else {
            port.ctr32(cp.data(), pt.data(), op.data(), blocks);
          }
          varnok::aes_detail::niCtr(ni.encRoundKeys(), ni.rounds(), ca.data(), wide, pt.data(),
                                    oa.data(), blocks);
          // In place, as the record layers call it.
          varnok::aes_detail::niCtrSse(ni.encRoundKeys(), ni.rounds(), cs.data(), wide, os.data(),
                                       os.data(), blocks);
          ASSERT_EQ(oa, op) << start << " " << blocks << " " << wide;
          ASSERT_EQ(os, op) << start << " " << blocks << " " << wide;
          // The advanced counters must agree as well, or a message split over several calls would
          // go wrong from the second call on.
          ASSERT_EQ(ca, cp);
          ASSERT_EQ(cs, cp);
        }
      }
    }
  }
}

TEST(CipherAes, InPlaceCbcDecrypt) {
  for (bool ni : backends()) {
    AesKey k;
    const Bytes key = hex(kSp[0].key);
    ASSERT_TRUE(k.setKey(key.data(), key.size(), ni));
    Bytes buf = hex(kSp[0].cbc);
    Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    // Each plaintext block needs the ciphertext block before it, which writing to the same buffer
    // overwrites. A decryption that reads that block back after storing its output would fail from
    // the second block on.
    k.decryptCbc(iv.data(), buf.data(), buf.data(), 4);
    EXPECT_EQ(toHex(buf), kSpPlain);
  }
}
