// P-256 point decoding, scalar multiplication, ECDH and ECDSA verification
// against Wycheproof and python3-cryptography.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "crypto/sha256.h"
#include "pubkey/ec_engine.h"
#include "pubkey/p256.h"
#include "pubkey_test_util.h"

using namespace varnok;
using namespace pubkeytest;


// Checks P-256 point encoding, scalar multiplication, ECDH and ECDSA against values computed
// outside the library. Python prints one case per line as hex fields, and the C++ side reads them
// back by whitespace, runs the same operation and compares. The loops over such output count their
// lines, because a Python run that fails yields empty text and the loop body would then never run.
// Most tests call the p256 functions on 65-byte encoded points, while the last one goes through
// the curve operations of the ec engine on bare 64-byte coordinate pairs.
TEST(P256, BaseMultMatchesPythonCryptography) {
  // The fourth fixed scalar is n - 1, whose product is -G: the x of G with y negated. The five
  // random scalars are new on each run, so the failure messages print d to make a case repeatable.
  std::istringstream lines(runPython(
      "from cryptography.hazmat.primitives.asymmetric import ec\n"
      "from cryptography.hazmat.primitives import serialization as s\n"
      "for d in [1, 2, 3, 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550] + "
      "[ec.generate_private_key(ec.SECP256R1()).private_numbers().private_value for _ in range(5)]:\n"
      "    k = ec.derive_private_key(d, ec.SECP256R1())\n"
      "    print(d.to_bytes(32, 'big').hex(), k.public_key().public_bytes(s.Encoding.X962, "
      "s.PublicFormat.UncompressedPoint).hex())\n"));
  int count = 0;
  std::string d, pub;
  // Scalars are 32 bytes, most significant first, so a 1 in the last byte makes baseMult return
  // the generator itself.
  uint8_t one[32] = {};
  one[31] = 1;
  const p256::Point g = p256::baseMult(one);
  while (lines >> d >> pub) {
    ++count;
    uint8_t out[65];
    ASSERT_TRUE(p256::encodePoint(out, p256::baseMult(u(fromHex(d)))));
    EXPECT_EQ(lowerHex(std::string(reinterpret_cast<char*>(out), 65)), pub) << d;
    p256::Point back;
    EXPECT_TRUE(p256::decodePoint(back, out, 65));
    // The windowed multiplication of a point (the ECDH path) gives the same.
    ASSERT_TRUE(p256::encodePoint(out, p256::scalarMult(g, u(fromHex(d)))));
    EXPECT_EQ(lowerHex(std::string(reinterpret_cast<char*>(out), 65)), pub) << "scalarMult " << d;
  }
  // Four fixed scalars plus five random ones.
  EXPECT_EQ(count, 9);
  // n * G and 0 * G are the point at infinity, by both paths.
  uint8_t out[65];
  // This is the group order n. Infinity has no coordinates to encode, so encodePoint reports it by
  // returning false.
  const std::string n = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  EXPECT_FALSE(p256::encodePoint(out, p256::baseMult(u(fromHex(n)))));
  EXPECT_FALSE(p256::encodePoint(out, p256::scalarMult(g, u(fromHex(n)))));
  uint8_t zero[32] = {};
  EXPECT_FALSE(p256::encodePoint(out, p256::scalarMult(g, zero)));
}

TEST(P256, DecodeRefusesBadPoints) {
  // The generator in uncompressed form: the byte 04, then 32 bytes of x and 32 bytes of y, 65 in
  // all. Decoding it first shows that the refusals below come from the altered bytes.
  const std::string g = fromHex(
      "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce3357"
      "6b315ececbb6406837bf51f5");
  p256::Point pt;
  ASSERT_TRUE(p256::decodePoint(pt, u(g), g.size()));
  // Each row alters the valid encoding in one way. The first changes the last byte of y from f5 to
  // f6, keeping the length at 65. The "x = p" row uses the field prime, one above the largest
  // coordinate. The infinity row gives its length explicitly, since a plain literal would end at
  // the zero byte and repeat the empty row.
  struct Case {
    std::string bytes;
    const char* why;
  } cases[] = {
      {g.substr(0, 64) + "\xf6", "off the curve"},
      {g.substr(0, 64), "short"},
      {"\x05" + g.substr(1), "unknown form"},
      {fromHex("04ffffffff00000001000000000000000000000000ffffffffffffffffffffffff") + g.substr(33), "x = p"},
      {std::string("\x00", 1), "infinity"},
      {"", "empty"},
  };
  for (const Case& c : cases) EXPECT_FALSE(p256::decodePoint(pt, u(c.bytes), c.bytes.size())) << c.why;
  // The length is that of a valid point, so the pointer alone must cause the refusal.
  EXPECT_FALSE(p256::decodePoint(pt, nullptr, 65));
}

TEST(P256, WycheproofEcdh) {
  // The private value goes through an integer so that it comes out at exactly 32 bytes, whatever
  // its width in the file. A value of 2**256 or more cannot fit and is printed as '-'.
  std::istringstream lines(wycheproofJson(
      "ecdh_secp256r1_ecpoint_test.json",
      "for g in d['testGroups']:\n"
      "    for t in g['tests']:\n"
      "        d = int(t['private'], 16)\n"
      "        print(t['tcId'], h(t['public']), d.to_bytes(32, 'big').hex() if d < 2**256 else '-', "
      "h(t['shared']), t['result'])\n"));
  int count = 0;
  std::string id, pub, priv, shared, result;
  // Extraction splits on whitespace, so an empty field must be printed as '-'; otherwise the later
  // fields would shift by one.
  while (lines >> id >> pub >> priv >> shared >> result) {
    ++count;
    const std::string p = fromHex(unDash(pub)), k = fromHex(unDash(priv));
    uint8_t out[32];
    // ecdh takes the scalar as a bare pointer, so its length is tested first. A '-' scalar becomes
    // an empty string and counts as a refusal without a call.
    const bool ok = k.size() == 32 && p256::ecdh(out, u(k), u(p), p.size());
    // Whatever is not marked invalid must succeed and give the listed secret, including any case
    // with a label other than "valid".
    if (result == "invalid") {
      EXPECT_FALSE(ok) << "tcId " << id;
    } else {
      ASSERT_TRUE(ok) << "tcId " << id;
      EXPECT_EQ(lowerHex(std::string(reinterpret_cast<char*>(out), 32)), shared) << "tcId " << id;
    }
  }
  std::cout << "[wycheproof] ecdh_secp256r1_ecpoint_test.json: " << count << " cases" << std::endl;
  // The exact size of the vector file; replacing the file with another edition means updating this
  // number.
  EXPECT_EQ(count, 355);
}

TEST(P256, WycheproofEcdsaP1363) {
  std::istringstream lines(wycheproofJson("ecdsa_secp256r1_sha256_p1363_test.json",
                                       "for g in d['testGroups']:\n"
                                       "    for t in g['tests']:\n"
                                       "        print(t['tcId'], g['publicKey']['uncompressed'], h(t['msg']), "
                                       "h(t['sig']), t['result'])\n"));
  int count = 0;
  std::string id, pub, msg, sig, result;
  while (lines >> id >> pub >> msg >> sig >> result) {
    ++count;
    // The key is always printed, so it needs no unDash, while an empty message or signature
    // arrives as '-'.
    const std::string p = fromHex(pub), m = fromHex(unDash(msg)), s = fromHex(unDash(sig));
    p256::Point q;
    // A key that fails to decode stops the test, so the expected refusals below can only come from
    // the signature check.
    ASSERT_TRUE(p256::decodePoint(q, u(p), p.size())) << "tcId " << id;
    uint8_t digest[32];
    sha256OfBytes(m.data(), m.size(), digest);
    // The signature is r followed by s, 32 bytes each. The length test comes first because s is
    // read at offset 32 and ecdsaVerify is not told how long the signature is.
    const bool ok = s.size() == 64 && p256::ecdsaVerify(digest, 32, u(s), u(s) + 32, q);
    // Stricter than the ECDH test: a signature with any label but "valid" must be refused.
    EXPECT_EQ(ok, result == "valid") << "tcId " << id;
  }
  std::cout << "[wycheproof] ecdsa_secp256r1_sha256_p1363_test.json: " << count << " cases" << std::endl;
  EXPECT_EQ(count, 262);
}

// A P-256 signature over a SHA-384 digest: the digest is cut to 256 bits.
TEST(P256, VerifiesLongerDigestCutToOrderLength) {
  // Python returns a DER signature, so r and s are unpacked and padded to 32 bytes each. Without
  // the padding a small r would move the start of s.
  std::istringstream lines(runPython(
      "from cryptography.hazmat.primitives.asymmetric import ec, utils\n"
      "from cryptography.hazmat.primitives import hashes, serialization as s\n"
      "k = ec.generate_private_key(ec.SECP256R1())\n"
      "for algo, msg in [(hashes.SHA384(), b'abc'), (hashes.SHA512(), b'xyz'), (hashes.SHA256(), b'')]:\n"
      "    r, sv = utils.decode_dss_signature(k.sign(msg, ec.ECDSA(algo)))\n"
      "    h = hashes.Hash(algo); h.update(msg)\n"
      "    print(k.public_key().public_bytes(s.Encoding.X962, s.PublicFormat.UncompressedPoint).hex(), "
      "h.finalize().hex(), r.to_bytes(32, 'big').hex() + sv.to_bytes(32, 'big').hex())\n"));
  int count = 0;
  std::string pub, digest, sig;
  while (lines >> pub >> digest >> sig) {
    ++count;
    const std::string p = fromHex(pub), d = fromHex(digest), s = fromHex(sig);
    p256::Point q;
    ASSERT_TRUE(p256::decodePoint(q, u(p), p.size()));
    // The whole digest is passed, 48, 64 and 32 bytes in turn, so the cut happens inside
    // ecdsaVerify; the last one needs none.
    EXPECT_TRUE(p256::ecdsaVerify(u(d), d.size(), u(s), u(s) + 32, q)) << digest.size();
    std::string other = d;
    // The flipped bit must lie in the first 32 bytes. A change in byte 32 or later of a longer
    // digest is cut away, and the signature would still verify.
    other[0] ^= 1;
    EXPECT_FALSE(p256::ecdsaVerify(u(other), other.size(), u(s), u(s) + 32, q));
  }
  EXPECT_EQ(count, 3);
}

// Our signatures verify in python3-cryptography and in ours; two signatures
// of one digest differ (random nonces).
TEST(P256, SignaturesVerifyInPythonCryptography) {
  const std::string priv = fromHex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  uint8_t pubBytes[65];
  ASSERT_TRUE(p256::encodePoint(pubBytes, p256::baseMult(u(priv))));
  p256::Point pub;
  ASSERT_TRUE(p256::decodePoint(pub, pubBytes, 65));
  std::string input;
  for (const char* msg : {"", "sample", "test"}) {
    const std::string m = msg;
    uint8_t digest[32], sig[64], sig2[64];
    sha256OfBytes(m.data(), m.size(), digest);
    ASSERT_TRUE(p256::ecdsaSign(sig, digest, 32, u(priv)));
    ASSERT_TRUE(p256::ecdsaSign(sig2, digest, 32, u(priv)));
    EXPECT_NE(std::string(reinterpret_cast<char*>(sig), 64), std::string(reinterpret_cast<char*>(sig2), 64));
    EXPECT_TRUE(p256::ecdsaVerify(digest, 32, sig, sig + 32, pub));
    // Python splits each line into three fields, so the empty message is sent as '-' to keep the
    // count right.
    input += lowerHex(std::string(reinterpret_cast<char*>(pubBytes), 65)) + " " + (m.empty() ? "-" : lowerHex(m)) +
             " " + lowerHex(std::string(reinterpret_cast<char*>(sig), 64)) + "\n";
  }
  // One run checks all three signatures. verify raises an exception on a bad one, which ends the
  // program before its 'ok', so the output shows how many passed.
  const std::string out = runPython(
      "import sys\n"
      "from cryptography.hazmat.primitives.asymmetric import ec, utils\n"
      "from cryptography.hazmat.primitives import hashes\n"
      "for line in sys.stdin:\n"
      "    pub, msg, sig = line.split()\n"
      "    k = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(pub))\n"
      "    sig = bytes.fromhex(sig)\n"
      "    der = utils.encode_dss_signature(int.from_bytes(sig[:32], 'big'), int.from_bytes(sig[32:], 'big'))\n"
      "    k.verify(der, b'' if msg == '-' else bytes.fromhex(msg), ec.ECDSA(hashes.SHA256()))\n"
      "    print('ok')\n",
      input);
  EXPECT_EQ(out, "ok\nok\nok\n");
  uint8_t sig[64], digest[32] = {0};
  // Private scalars run from 1 to n - 1; these two lie just outside either end.
  const std::string zero(32, '\0'), n = fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  EXPECT_FALSE(p256::ecdsaSign(sig, digest, 32, u(zero)));
  EXPECT_FALSE(p256::ecdsaSign(sig, digest, 32, u(n)));
}

// u1 G + u2 Q by the double multiplication of verification (the generator
// first) and by the general path (Q first), against affine arithmetic in
// Python: Q = G and Q = -G (the sum meets the added point or its negative
// inside the loop), zero scalars, sums at infinity, scalars near n.
TEST(P256, DoubleMultiplyMatchesAffineArithmetic) {
  // Here q is the scalar that makes Q = q * G. For example (n - 2, 1, 2) gives (n - 2)G + 2G = nG,
  // which is infinity, and (0, 3, 9) gives 27G. The seed is fixed, so the six random cases repeat
  // from run to run.
  std::istringstream lines(runPython(
      "import random\n"
      "p = 2**256 - 2**224 + 2**192 + 2**96 - 1\n"
      "n = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551\n"
      "G = (0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296,\n"
      "     0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5)\n"
      "def add(P, Q):\n"
      "    if P is None: return Q\n"
      "    if Q is None: return P\n"
      "    if P[0] == Q[0] and (P[1] + Q[1]) % p == 0: return None\n"
      "    if P == Q: l = 3 * (P[0] * P[0] - 1) * pow(2 * P[1], -1, p)\n"
      "    else: l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p)\n"
      "    x = (l * l - P[0] - Q[0]) % p\n"
      "    return (x, (l * (P[0] - x) - P[1]) % p)\n"
      "def mul(k, P):\n"
      "    R = None\n"
      "    for b in bin(k % n)[2:]:\n"
      "        R = add(R, R)\n"
      "        if b == '1': R = add(R, P)\n"
      "    return R\n"
      "random.seed(46)\n"
      "cases = [(1, 1, 1), (5, 5, 1), (1, 1, n - 1), (7, 7, n - 1), (n - 2, 1, 2), (0, 3, 9), (3, 0, 9),\n"
      "         (n - 1, n - 1, n - 1), (2**255 + 1, 2**128 - 1, 3), (n - 1, 2, 2**200)]\n"
      "cases += [(random.randrange(n), random.randrange(n), random.randrange(1, n)) for _ in range(6)]\n"
      "for u1, u2, q in cases:\n"
      "    R = add(mul(u1, G), mul(u2, mul(q, G)))\n"
      "    out = 'inf' if R is None else '%064x%064x' % R\n"
      "    print('%064x %064x %064x %s' % (u1, u2, q, out))\n"));
  // Points at this level are x followed by y in 64 bytes with no leading 04, the layout Python
  // prints with '%064x%064x'.
  const ec::CurveOps& ops = *ec::curveOps(ec::curveByName("secp256r1"));
  uint8_t one[32] = {};
  one[31] = 1;
  uint8_t g[64];
  ASSERT_TRUE(ops.mulBase(one, g));
  int count = 0;
  std::string u1, u2, q, want;
  while (lines >> u1 >> u2 >> q >> want) {
    ++count;
    const std::string a = fromHex(u1), b = fromHex(u2), k = fromHex(q);
    uint8_t qxy[64], viaG[64], viaQ[64];
    // q is between 1 and n - 1 in all cases, so Q is never infinity and this call must succeed.
    ASSERT_TRUE(ops.mulBase(u(k), qxy));
    const bool okG = ops.mulAdd(g, u(a), qxy, u(b), viaG);
    const bool okQ = ops.mulAdd(qxy, u(b), g, u(a), viaQ);
    const std::string label = u1 + " " + u2 + " " + q;
    if (want == "inf") {
      // A sum at infinity has no coordinates, so both orders must return false and the output
      // buffers are not compared.
      EXPECT_FALSE(okG) << label;
      EXPECT_FALSE(okQ) << label;
      continue;
    }
    ASSERT_TRUE(okG) << label;
    ASSERT_TRUE(okQ) << label;
    EXPECT_EQ(lowerHex(std::string(reinterpret_cast<char*>(viaG), 64)), want) << label;
    EXPECT_EQ(lowerHex(std::string(reinterpret_cast<char*>(viaQ), 64)), want) << label;
  }
  // Ten chosen cases and six random ones.
  EXPECT_EQ(count, 16);
}
