// X25519 and Ed25519 against RFC 7748 and RFC 8032 vectors, Wycheproof and
// python3-cryptography.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/cpu_ext.h"
#include "pubkey/curve25519.h"
#include "pubkey_test_util.h"

using namespace varnok;
using namespace pubkeytest;

namespace {

std::string hex(const std::string& s) { return lowerHex(s); }

// The helper takes the scalar first, as the RFC lists it, but x25519ScalarMult wants the point
// before the scalar. Swapping them would still compile, since both are plain byte pointers.
std::string x25519(const std::string& scalarHex, const std::string& uHex) {
  std::string k = fromHex(scalarHex), pt = fromHex(uHex), out(32, '\0');
  x25519ScalarMult(reinterpret_cast<uint8_t*>(&out[0]), u(pt), u(k));
  return hex(out);
}

// Besides the public key the function hands back the private one, which must be the unchanged
// 32-byte seed and not an expanded form.
std::string edPublic(const std::string& seed) {
  std::string pub(32, '\0'), priv(32, '\0');
  EXPECT_TRUE(ed25519PublicFromSeed(u(seed), reinterpret_cast<uint8_t*>(&pub[0]), reinterpret_cast<uint8_t*>(&priv[0])));
  EXPECT_EQ(priv, seed);
  return pub;
}

// Signing needs the public key as well as the seed, so it is derived here first. The result is 64
// bytes: R, then S.
std::string edSign(const std::string& seed, const std::string& msg) {
  std::string sig(64, '\0');
  std::string pub = edPublic(seed);
  EXPECT_TRUE(ed25519SignDetached(reinterpret_cast<uint8_t*>(&sig[0]), u(msg), msg.size(), u(seed), u(pub)));
  return sig;
}

// Only pointers are passed for the signature and the key, so the caller must make sure that they
// hold 64 and 32 bytes.
bool edVerify(const std::string& sig, const std::string& msg, const std::string& pub) {
  return ed25519VerifyDetached(u(sig), u(msg), msg.size(), u(pub));
}

}  // namespace

// The four-limb MULX/ADX ladder against the five-limb one: u-coordinates at
// and around p and 2^255 (non-canonical inputs, bit 255 set), zero, and
// random ones, each with random clamped scalars.
TEST(X25519, FieldFormsAgree) {
  // The ADX form would stop with an illegal instruction on a processor lacking these extensions.
  if (!cpu::hasBmi2() || !cpu::hasAdx()) GTEST_SKIP() << "no BMI2/ADX";
  // A fixed seed gives the same inputs on each run, so a mismatch can be reproduced.
  std::mt19937_64 rng(7748);
  std::vector<std::array<uint8_t, 32>> us;
  // Values are little-endian. p = 2^255 - 19 is ED, thirty bytes of FF, then 7F, so changing the
  // first and last byte reaches its neighbours.
  auto withLow = [](uint8_t low, uint8_t top) {
    std::array<uint8_t, 32> v;
    v.fill(0xff);
    v[0] = low;
    v[31] = top;
    return v;
  };
  us.push_back({});                   // 0
  us.push_back(withLow(0xec, 0x7f));  // p - 1
  us.push_back(withLow(0xed, 0x7f));  // p
  us.push_back(withLow(0xee, 0x7f));  // p + 1
  us.push_back(withLow(0xff, 0x7f));  // 2^255 - 1
  us.push_back(withLow(0xff, 0xff));  // bit 255 set as well
  for (int i = 0; i < 200; ++i) {
    std::array<uint8_t, 32> v;
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    us.push_back(v);
  }
  for (const auto& pt : us) {
    uint8_t k[32];
    for (auto& b : k) b = static_cast<uint8_t>(rng());
    // Clamping clears the three lowest bits and bit 255 and sets bit 254; a last byte of FF
    // becomes 7F. It is done here because the two internal forms are called directly.
    k[0] &= 248;
    k[31] = static_cast<uint8_t>((k[31] & 63) | 64);
    uint8_t a[32], b[32];
    x25519_detail::scalarMultPortable(a, pt.data(), k);
    x25519_detail::scalarMultAdx(b, pt.data(), k);
    ASSERT_EQ(0, std::memcmp(a, b, 32)) << hex(std::string(pt.begin(), pt.end()));
  }
}

TEST(X25519, Rfc7748Vectors) {
  struct Case {
    // The last three rows belong together: the third and fourth multiply the base point 9 by two
    // private keys, and the fifth applies the first of these keys to the other's public key,
    // giving the shared secret.
    const char *scalar, *u, *out;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // u has bit 255 set; it is ignored as RFC 7748 asks.
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const Case& c : cases) EXPECT_EQ(x25519(c.scalar, c.u), c.out) << c.scalar;
}

// Both the scalar and the point start as 9. Each round feeds the result back, so a rare carry
// error in any of the 1000 rounds spoils the final value.
TEST(X25519, Rfc7748Iterated) {
  std::string k = fromHex("09" + std::string(62, '0')), uu = k, out(32, '\0');
  for (int i = 1; i <= 1000; ++i) {
    x25519ScalarMult(reinterpret_cast<uint8_t*>(&out[0]), u(uu), u(k));
    // The old scalar becomes the next point, so it has to be saved before k is overwritten.
    uu = k;
    k = out;
    // The value after one round tells a plainly wrong multiplication from an error that appears
    // only later.
    if (i == 1) {
      EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, KeyPairAndSharedSecret) {
  std::string a = fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  std::string b = fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  std::string pa(32, '\0'), pb(32, '\0'), copy(32, '\0'), s1(32, '\0'), s2(32, '\0');
  auto w = [](std::string& s) { return reinterpret_cast<uint8_t*>(&s[0]); };
  // The last argument receives a copy of the private key, which must come back exactly as it was
  // given.
  ASSERT_TRUE(x25519PublicKey(u(a), w(pa), w(copy)));
  EXPECT_EQ(copy, a);
  ASSERT_TRUE(x25519PublicKey(u(b), w(pb), w(copy)));
  // Each side combines its own private key with the other's public key, and both must reach the
  // same secret.
  ASSERT_TRUE(x25519SharedSecret(u(a), u(pb), w(s1)));
  ASSERT_TRUE(x25519SharedSecret(u(b), u(pa), w(s2)));
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(hex(s1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Null input is answered with false and is not read.
  EXPECT_FALSE(x25519PublicKey(nullptr, w(pa), w(copy)));
  EXPECT_FALSE(x25519SharedSecret(u(a), nullptr, w(s1)));
}

TEST(X25519, Wycheproof) {
  // Fields are split at white space, so an empty shared secret is printed as "-" to keep the
  // columns in step.
  std::istringstream lines(wycheproofJson("x25519_test.json",
                                     "for g in d['testGroups']:\n"
                                     "    for t in g['tests']:\n"
                                     "        print(t['tcId'], t['private'], t['public'], t['shared'] or '-', t['result'])\n"));
  int count = 0;
  std::string id, priv, pub, shared, result;
  while (lines >> id >> priv >> pub >> shared >> result) {
    ++count;
    // Invalid cases are counted but not computed. Those marked "acceptable" are still compared
    // like the valid ones.
    if (result == "invalid") continue;
    EXPECT_EQ(x25519(priv, pub), shared) << "tcId " << id;
  }
  std::cout << "[wycheproof] x25519_test.json: " << count << " cases" << std::endl;
  // If the script failed or the file were cut short, the loop would end early without an error;
  // the exact count catches that.
  EXPECT_EQ(count, 518);
}

TEST(Ed25519, Rfc8032Vectors) {
  struct Case {
    // The first message is empty, so signing and verifying must also work with a length of zero.
    const char *seed, *pub, *msg, *sig;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    const std::string seed = fromHex(c.seed), msg = fromHex(c.msg), pub = edPublic(seed);
    EXPECT_EQ(hex(pub), c.pub);
    const std::string sig = edSign(seed, msg);
    EXPECT_EQ(hex(sig), c.sig);
    EXPECT_TRUE(edVerify(sig, msg, pub));
    std::string bad = sig;
    // Byte 5 lies in R, the first half of the signature. The next check leaves the signature alone
    // and lengthens the message instead.
    bad[5] ^= 1;
    EXPECT_FALSE(edVerify(bad, msg, pub));
    EXPECT_FALSE(edVerify(sig, msg + "x", pub));
  }
}

TEST(Ed25519, SignedMessageForm) {
  const std::string seed = fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  const std::string pub = edPublic(seed), msg = "attack at dawn";
  // The stored public half is wrong; signing uses the one derived from the seed.
  std::string secret = seed + std::string(32, 'z');
  // The signed form is the 64-byte signature followed by the message, so the buffer needs room for
  // both.
  std::string sm(msg.size() + 64, '\0');
  uint64_t smLen = 0;
  ASSERT_TRUE(ed25519Sign(reinterpret_cast<uint8_t*>(&sm[0]), &smLen, u(msg), msg.size(), u(secret)));
  ASSERT_EQ(smLen, msg.size() + 64);
  EXPECT_EQ(sm.substr(0, 64), edSign(seed, msg));
  EXPECT_EQ(sm.substr(64), msg);

  // The output buffer is as large as the whole signed input, not just the message, and the filler
  // shows which bytes were written.
  std::string out(sm.size(), 'q');
  int64_t outLen = 0;
  ASSERT_TRUE(ed25519Open(reinterpret_cast<uint8_t*>(&out[0]), &outLen, u(sm), sm.size(), u(pub)));
  EXPECT_EQ(outLen, static_cast<int64_t>(msg.size()));
  EXPECT_EQ(out.substr(0, msg.size()), msg);

  // Index 70 is the seventh byte of the message, behind the 64 bytes of signature.
  sm[70] ^= 4;
  out.assign(sm.size(), 'q');
  EXPECT_FALSE(ed25519Open(reinterpret_cast<uint8_t*>(&out[0]), &outLen, u(sm), sm.size(), u(pub)));
  EXPECT_EQ(outLen, -1);
  // A failed open must leave no unverified text behind: the whole buffer is zeroed and the length
  // set to -1, so a caller that misses the false result gets nothing to use.
  EXPECT_EQ(out, std::string(sm.size(), '\0'));
  // Input of 63 bytes cannot even hold a signature and must be refused before any part is split
  // off.
  EXPECT_FALSE(ed25519Open(reinterpret_cast<uint8_t*>(&out[0]), &outLen, u(sm), 63, u(pub)));
}

TEST(Ed25519, RejectsMalleableScalarAndNonCanonicalKeys) {
  const std::string seed = fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string pub = edPublic(seed), msg = "m";
  const std::string sig = edSign(seed, msg);
  ASSERT_TRUE(edVerify(sig, msg, pub));
  // S + L is the same scalar modulo L but not the canonical one.
  const std::string sPlusL = runPython(
      "import sys\ns = int.from_bytes(bytes.fromhex(sys.stdin.read().strip()), 'little')\n"
      "print((s + 2**252 + 27742317777372353535851937790883648493).to_bytes(32, 'little').hex())\n",
      hex(sig.substr(32)));
  // The output is 64 hex digits and the line break from print, which the next line cuts off.
  ASSERT_EQ(sPlusL.size(), 65u);
  // R stays the same and only S changes. The verification equation would still hold, so only a
  // check that S is below L can refuse this second signature for the same message.
  EXPECT_FALSE(edVerify(sig.substr(0, 32) + fromHex(sPlusL.substr(0, 64)), msg, pub));
  // y = p + 1 is the non-canonical form of y = 1; y = p - 1 with x = 0 and the
  // sign bit set has no canonical encoding either.
  struct Key {
    // The third key is y = 1 with the sign bit set; x is 0 there, and zero has no negative form.
    const char* hex;
  } keys[] = {{"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
              {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
              {"0100000000000000000000000000000000000000000000000000000000000080"}};
  for (const Key& k : keys) EXPECT_FALSE(edVerify(sig, msg, fromHex(k.hex))) << k.hex;
  EXPECT_FALSE(ed25519VerifyDetached(nullptr, u(msg), msg.size(), u(pub)));
}

TEST(Ed25519, Wycheproof) {
  std::istringstream lines(wycheproofJson("ed25519_test.json",
                                     "for g in d['testGroups']:\n"
                                     "    for t in g['tests']:\n"
                                     "        print(t['tcId'], g['publicKey']['pk'], t['msg'] or '-', t['sig'] or '-', t['result'])\n"));
  int count = 0;
  std::string id, pk, msg, sig, result;
  while (lines >> id >> pk >> msg >> sig >> result) {
    ++count;
    // "-" stands for an empty field and must be turned back before decoding, as it is not hex.
    if (msg == "-") msg.clear();
    if (sig == "-") sig.clear();
    const std::string s = fromHex(sig), m = fromHex(msg);
    // The length is tested first because edVerify passes only a pointer; some signatures in the
    // set are shorter than the 64 bytes that would be read.
    const bool ok = s.size() == 64 && edVerify(s, m, fromHex(pk));
    // Both directions count: a rejected valid signature fails the test just as an accepted invalid
    // one does.
    EXPECT_EQ(ok, result == "valid") << "tcId " << id;
  }
  std::cout << "[wycheproof] ed25519_test.json: " << count << " cases" << std::endl;
  EXPECT_EQ(count, 151);
}

// Signatures are deterministic, so ours must equal python3-cryptography's.
TEST(Ed25519, AgreesWithPythonCryptography) {
  std::istringstream lines(runPython(
      "import os\n"
      "from cryptography.hazmat.primitives.asymmetric import ed25519\n"
      "for n in [0, 1, 63, 64, 127, 128, 1000]:\n"
      "    seed = os.urandom(32); msg = os.urandom(n)\n"
      "    sig = ed25519.Ed25519PrivateKey.from_private_bytes(seed).sign(msg)\n"
      "    print(seed.hex(), msg.hex() or '-', sig.hex())\n"));
  int count = 0;
  std::string seed, msg, sig;
  // Python draws new seeds and messages on each run. The lengths lie at and around 64 and 128
  // bytes, the latter being the block size of SHA-512, which Ed25519 uses.
  while (lines >> seed >> msg >> sig) {
    ++count;
    if (msg == "-") msg.clear();
    EXPECT_EQ(hex(edSign(fromHex(seed), fromHex(msg))), sig);
  }
  // Without python3-cryptography the output would be empty and no comparison would be made; the
  // count turns that into a failure.
  EXPECT_EQ(count, 7);
}
