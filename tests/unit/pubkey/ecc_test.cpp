// Named curves, ECC key forms, ECDSA and ECDH against Wycheproof, openssl
// and python3-cryptography.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/prng.h"
#include "pubkey/asn1.h"
#include "pubkey/ecc_key.h"
#include "pubkey_test_util.h"
#include "text/text_ops.h"

using namespace varnok;
using namespace pubkeytest;

namespace {

const char* const kAllCurves[] = {"secp256r1",       "secp384r1",       "secp521r1",       "secp256k1",
                                  "secp192r1",       "secp224r1",       "brainpoolp160r1", "brainpoolp192r1",
                                  "brainpoolp224r1", "brainpoolp256r1", "brainpoolp320r1", "brainpoolp384r1",
                                  "brainpoolp512r1"};

int hashIdOf(const std::string& sha) {
  if (sha == "SHA-256") return 7;
  if (sha == "SHA-384") return 2;
  if (sha == "SHA-512") return 3;
  return -1;
}

std::string noCr(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

// A fresh key on the curve whose scalar fills the whole field size, so
// that its SEC 1 form has the same length as openssl's.
void fullSizeKey(_vnEccKey& key, const char* curve) {
  _vnPrngR250 prng;
  LogNull log;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(key.generateNewKey_ecc(curve, prng, log)) << curve;
    if (mpIntByteCount(key.k) == key.m_curve.m_fieldSize) return;
  }
  FAIL() << "no full-size scalar on " << curve;
}

std::string hexOf(const DataBuffer& d) { return lowerHex(str(d)); }

std::string opensslHex(const std::string& args, const std::string& input) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/in", input.data(), input.size());
  runCommand("openssl " + args + " -in " + dir + "/in -out " + dir + "/out 2>/dev/null");
  const std::string out = readFile(dir + "/out");
  runCommand("rm -rf " + dir);
  return out;
}

}  // namespace

TEST(EccCurve, NamesOidsAndSshNames) {
  struct Case {
    const char* name;
    const char* stored;
    const char* ssh;
  } cases[] = {{"P-256", "secp256r1", "nistp256"},
               {"PRIME256V1", "secp256r1", "nistp256"},
               {"  secp256r1 ", "secp256r1", "nistp256"},
               {"1.3.132.0.34", "secp384r1", "nistp384"},
               {" nistp384 ", "secp384r1", "nistp384"},
               {"BrainpoolP256r1", "brainpoolp256r1", "nistp256"},
               {"1.3.36.3.3.2.8.1.1.13", "brainpoolp512r1", "nistp256"},
               {"ecdsa-sha2-nistp521", "secp521r1", "nistp521"},
               {"secp256k1", "secp256k1", "nistk256"},
               {"p-224", "secp224r1", "nistp224"}};
  for (const Case& c : cases) {
    _vnEccCurve curve;
    TextLog log;
    ASSERT_TRUE(curve.loadCurveByName(c.name, log)) << c.name;
    EXPECT_STREQ(curve.m_name.getString(), c.stored) << c.name;
    EXPECT_STREQ(curve.getSshCurveName(), c.ssh) << c.name;
  }
  _vnEccCurve curve;
  TextLog log;
  EXPECT_FALSE(curve.loadCurveByName("nistp192", log));
  EXPECT_TRUE(log.has("Unsupported ECC curve.\n") && log.has("Unsupported ECC curve.."));
  EXPECT_FALSE(curve.isLoaded());
  StringBuffer ppk;
  EXPECT_FALSE(curve.getPpkType(ppk, log));
  EXPECT_TRUE(log.has("Unsupported ecdsa curve."));
  for (auto [name, type] : {std::pair<const char*, const char*>{"p-521", "ecdsa-sha2-nistp521"},
                            {"secp256k1", "ecdsa-sha2-secp256k1"}}) {
    ppk.clear();
    ASSERT_TRUE(curve.loadCurveByName(name, log));
    EXPECT_TRUE(curve.getPpkType(ppk, log));
    EXPECT_STREQ(ppk.getString(), type);
  }
}

// For every curve, openssl derives from our SEC 1 private key the same
// public key we computed, and writes the same SEC 1, SPKI and PEM bytes.
TEST(EccKey, FormsEqualOpensslOnEveryCurve) {
  for (const char* curve : kAllCurves) {
    _vnEccKey key;
    fullSizeKey(key, curve);
    LogNull log;
    DataBuffer sec1, spki, pkcs8;
    ASSERT_TRUE(key.toEccPkcs1PrivateKeyDer(sec1, log)) << curve;
    ASSERT_TRUE(key.toPublicKeyDer_shortFmt(spki, log)) << curve;
    ASSERT_TRUE(key.toEccPkcs8PrivateKeyDer(pkcs8, log)) << curve;
    EXPECT_EQ(lowerHex(opensslHex("ec -inform DER -pubout -outform DER", str(sec1))), hexOf(spki)) << curve;
    EXPECT_EQ(lowerHex(opensslHex("ec -inform DER -no_public -outform DER", str(sec1))), hexOf(sec1)) << curve;
    // openssl reads our PKCS#8 form back to the same key.
    EXPECT_EQ(lowerHex(opensslHex("ec -inform DER -no_public -outform DER", str(pkcs8))), hexOf(sec1)) << curve;
    StringBuffer pem, pub, p8pem;
    ASSERT_TRUE(key.toEccPrivateKeyPem(true, pem, log));
    ASSERT_TRUE(key.toEccPublicKeyPem(true, pub, log));
    ASSERT_TRUE(key.toEccPrivateKeyPem(false, p8pem, log));
    EXPECT_EQ(noCr(pem.getString()), opensslHex("ec -inform DER -no_public", str(sec1))) << curve;
    EXPECT_EQ(noCr(pub.getString()), opensslHex("ec -inform DER -pubout", str(sec1))) << curve;
    EXPECT_EQ(noCr(p8pem.getString()).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    // And our loader reads each form back to the same key.
    for (const DataBuffer* form : {&sec1, &pkcs8}) {
      _vnEccKey back;
      ASSERT_TRUE(back.loadEccDer(form->getData(), form->getSize(), log)) << curve;
      EXPECT_TRUE(back.isPrivate());
      EXPECT_EQ(mpIntCompare(back.k, key.k), 0);
      EXPECT_EQ(mpIntCompare(back.m_point.y, key.m_point.y), 0) << curve;
      EXPECT_STREQ(back.m_curve.m_name.getString(), curve);
    }
  }
}

// Keys written by openssl (SEC 1 with the public point, PKCS#8, SPKI, and
// SPKI with explicit parameters) load and give openssl's public key.
TEST(EccKey, LoadsOpensslKeys) {
  for (const char* curve : {"prime256v1", "secp384r1", "secp521r1", "secp256k1", "brainpoolP384r1", "secp224r1"}) {
    const std::string dir = makeTempDir();
    runCommand("cd " + dir + " && openssl ecparam -name " + curve +
               " -genkey -noout -out k.pem && openssl ec -in k.pem -outform DER -out sec1.der 2>/dev/null && "
               "openssl pkey -in k.pem -outform DER -out p8.der && openssl pkey -in k.pem -pubout -outform DER "
               "-out spki.der && openssl ec -in k.pem -pubout -param_enc explicit -outform DER -out expl.der "
               "2>/dev/null");
    const std::string spki = readFile(dir + "/spki.der");
    ASSERT_FALSE(spki.empty()) << curve;
    for (const char* file : {"sec1.der", "p8.der", "spki.der", "expl.der"}) {
      const std::string der = readFile(dir + "/" + file);
      _vnEccKey key;
      TextLog log;
      const bool named = std::string(curve) == "prime256v1" || std::string(curve) == "secp384r1" ||
                         std::string(curve) == "secp521r1" || std::string(curve) == "secp256k1";
      const bool ok = key.loadEccDer(u(der), static_cast<uint32_t>(der.size()), log);
      if (std::string(file) == "expl.der" && !named) {
        EXPECT_FALSE(ok) << curve << " explicit parameters of an unlisted generator";
        continue;
      }
      ASSERT_TRUE(ok) << curve << " " << file << "\n" << log.text;
      DataBuffer out;
      ASSERT_TRUE(key.toPublicKeyDer_shortFmt(out, log));
      EXPECT_EQ(hexOf(out), lowerHex(spki)) << curve << " " << file;
    }
    runCommand("rm -rf " + dir);
  }
}

// Our explicit-parameter SPKI is the one openssl writes (named curves with
// their seeds); P-224 and brainpool have no explicit form here.
TEST(EccKey, ExplicitParametersForm) {
  for (const char* curve : {"secp256r1", "secp384r1", "secp521r1", "secp256k1"}) {
    _vnEccKey key;
    fullSizeKey(key, curve);
    LogNull log;
    DataBuffer sec1, expl, spki;
    ASSERT_TRUE(key.toEccPkcs1PrivateKeyDer(sec1, log));
    ASSERT_TRUE(key.toPublicKeyDer(expl, log)) << curve;
    ASSERT_TRUE(key.toPublicKeyDer_shortFmt(spki, log));
    const std::string theirs = opensslHex("ec -inform DER -pubout -param_enc explicit -outform DER", str(sec1));
    // P-521's b (65 bytes) and secp256k1's a and b (one byte each) are
    // written shorter than openssl's field-size strings; openssl reads them.
    if (std::string(curve) == "secp256r1" || std::string(curve) == "secp384r1") {
      EXPECT_EQ(hexOf(expl), lowerHex(theirs)) << curve;
    }
    EXPECT_NE(opensslHex("pkey -pubin -inform DER -text -noout", str(expl)).find("pub:"), std::string::npos) << curve;
    _vnEccKey back;
    ASSERT_TRUE(back.loadEccDer(u(theirs), static_cast<uint32_t>(theirs.size()), log)) << curve;
    DataBuffer again;
    ASSERT_TRUE(back.toPublicKeyDer_shortFmt(again, log));
    EXPECT_EQ(hexOf(again), hexOf(spki)) << curve;
  }
  for (const char* curve : {"secp224r1", "brainpoolp256r1"}) {
    _vnEccKey key;
    fullSizeKey(key, curve);
    LogNull log;
    DataBuffer out;
    EXPECT_FALSE(key.toPublicKeyDer(out, log)) << curve;
    EXPECT_TRUE(key.toPublicKeyDer_shortFmt(out, log)) << curve;
  }
}

TEST(EccKey, LoaderEdgeCases) {
  _vnEccKey key;
  TextLog log;
  // SEC 1 without parameters loads only with a curve from the caller.
  const std::string bare = fromHex("3025020101042000112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  EXPECT_FALSE(key.loadEccDer(u(bare), static_cast<uint32_t>(bare.size()), log));
  EXPECT_TRUE(log.has("curve OID not found.") && log.has("Invalid ASN.1 for ECC private key."));
  uint32_t used = 0;
  Asn1Ref node(DecodeToAsn(u(bare), static_cast<uint32_t>(bare.size()), used, log));
  ASSERT_TRUE(key.loadEccPrivateDer(node.get(), "1.2.840.10045.3.1.7", log));
  EXPECT_TRUE(key.isPrivate());
  // A stored scalar of n or above (here n itself, with G as the point) is
  // refused rather than loaded as a key that would be written back changed.
  const std::string nG = fromHex(
      "30770201010420ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551a00a06082a8648ce3d030107a14403"
      "4200046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce3357"
      "6b315ececbb6406837bf51f5");
  TextLog nlog;
  EXPECT_FALSE(key.loadEccDer(u(nG), static_cast<uint32_t>(nG.size()), nlog));
  EXPECT_TRUE(nlog.has("not in the range 1 to n - 1") && nlog.has("Invalid ASN.1 for ECC private key.")) << nlog.text;
  // Raw forms.
  const std::string k32 = fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  ASSERT_TRUE(key.loadEccPrivateRaw(u(k32), 32, true, log));
  EXPECT_STREQ(key.m_curve.m_name.getString(), "secp256k1");
  ASSERT_TRUE(key.loadEccPrivateRaw(u(k32), 32, false, log));
  EXPECT_STREQ(key.m_curve.m_name.getString(), "secp256r1");
  DataBuffer pt;
  ASSERT_TRUE(key.getPublicPointX963(pt));
  EXPECT_EQ(pt.getSize(), 65u);
  _vnEccKey pub;
  EXPECT_TRUE(pub._loadEccPublicRaw(pt.getData(), 65, log));
  EXPECT_FALSE(pub.isPrivate());
  EXPECT_FALSE(pub._loadEccPublicRaw(pt.getData() + 1, 64, log));
  EXPECT_TRUE(log.has("Not a raw ECC public key."));
  EXPECT_FALSE(key.loadEccPrivateRaw(u(k32), 31, false, log));
  EXPECT_TRUE(log.has("Invalid ECC key size."));
  // A PKCS#8 key without a private part is refused by the PKCS#8 writer.
  DataBuffer out;
  EXPECT_FALSE(pub.toEccPkcs8PrivateKeyDer(out, log));
  EXPECT_EQ(out.getSize(), 0u);
}

// Point decoding on every curve: uncompressed, with a leading 00, hybrid
// and compressed forms (P-224's prime needs the general square root).
TEST(EccPoint, DecodingForms) {
  for (const char* name : kAllCurves) {
    _vnEccKey key;
    fullSizeKey(key, name);
    LogNull log;
    DataBuffer x963;
    ASSERT_TRUE(key.getPublicPointX963(x963));
    const std::string enc = str(x963);
    const uint32_t fs = key.m_curve.m_fieldSize;
    const bool odd = (static_cast<uint8_t>(enc.back()) & 1) != 0;
    const std::string compressed = std::string(1, odd ? '\x03' : '\x02') + enc.substr(1, fs);
    const std::string hybrid = std::string(1, odd ? '\x07' : '\x06') + enc.substr(1);
    for (const std::string& form : {enc, std::string(1, '\0') + enc, compressed, std::string(1, '\0') + compressed,
                                    hybrid}) {
      _vnEccPoint pt;
      ASSERT_TRUE(pt.loadEccPoint(u(form), static_cast<uint32_t>(form.size()), key.m_curve, log))
          << name << " " << lowerHex(form.substr(0, 2));
      EXPECT_EQ(mpIntCompare(pt.x, key.m_point.x), 0);
      EXPECT_EQ(mpIntCompare(pt.y, key.m_point.y), 0) << name;
    }
    std::string offCurve = enc;
    offCurve.back() ^= 1;
    std::string wrongParity = hybrid;
    wrongParity[0] ^= 1;
    std::string xIsP = enc;
    DataBuffer pBytes;
    hexDecodeToDb(StringBuffer(key.m_curve.m_p.getString()), pBytes);
    xIsP.replace(1, fs, str(pBytes).substr(str(pBytes).size() - fs));
    for (const std::string& bad : {offCurve, wrongParity, xIsP, std::string("\x04") + enc, enc.substr(0, enc.size() - 1),
                                   std::string("\x05") + enc.substr(1), std::string()}) {
      _vnEccPoint pt;
      TextLog tl;
      EXPECT_FALSE(pt.loadEccPoint(u(bad), static_cast<uint32_t>(bad.size()), key.m_curve, tl)) << name;
    }
  }
  _vnEccPoint pt;
  TextLog tl;
  _vnEccCurve p256;
  ASSERT_TRUE(p256.loadCurveByName("p-256", tl));
  EXPECT_FALSE(pt.loadEccPoint(nullptr, 0, p256, tl));
  EXPECT_TRUE(tl.has("dbX963 is empty."));
  const std::string five = "\x05\x01\x02";
  EXPECT_FALSE(pt.loadEccPoint(u(five), 3, p256, tl));
  EXPECT_TRUE(tl.has("First byte of ECC point is invalid.") && tl.has("Invalid ANSI X9.63 ECC point."));
}

TEST(EccWycheproof, EcdsaFiles) {
  for (const char* file : {"ecdsa_secp256r1_sha256_test.json", "ecdsa_secp384r1_sha384_test.json",
                           "ecdsa_secp521r1_sha512_test.json", "ecdsa_secp256k1_sha256_test.json",
                           "ecdsa_brainpoolP256r1_sha256_test.json", "ecdsa_secp256r1_sha256_p1363_test.json"}) {
    const std::string name = file;
    std::istringstream lines(wycheproofJson(name,
                                            "for g in d['testGroups']:\n"
                                            "    print('G', g['publicKeyDer'], g['sha'])\n"
                                            "    for t in g['tests']:\n"
                                            "        print('T', t['tcId'], h(t['msg']), h(t['sig']), t['result'])\n"));
    int count = 0, acceptable = 0;
    std::string tag, keyDer, sha;
    _vnEccKey key;
    while (lines >> tag) {
      if (tag == "G") {
        lines >> keyDer >> sha;
        const std::string k = fromHex(keyDer);
        LogNull log;
        ASSERT_TRUE(key.loadEccDer(u(k), static_cast<uint32_t>(k.size()), log)) << name;
        continue;
      }
      std::string id, msg, sig, result;
      lines >> id >> msg >> sig >> result;
      ++count;
      const std::string digest = pubkeytest::sha(fromHex(unDash(msg)), hashIdOf(sha));
      const std::string s = fromHex(unDash(sig));
      bool valid = false;
      LogNull log;
      const bool ran = key.eccVerifyHash(u(s), static_cast<uint32_t>(s.size()), u(digest),
                                         static_cast<uint32_t>(digest.size()), valid, log);
      if (result == "acceptable") {
        ++acceptable;
        std::cout << "  acceptable tcId " << id << ": " << (ran && valid ? "accepted" : "refused") << std::endl;
        continue;
      }
      EXPECT_EQ(ran && valid, result == "valid") << name << " tcId " << id;
    }
    std::cout << "[wycheproof] " << name << ": " << count << " cases, " << acceptable << " acceptable" << std::endl;
    EXPECT_GT(count, 0) << name;
  }
}

TEST(EccWycheproof, EcdhFiles) {
  for (auto [file, curve] : {std::pair<const char*, const char*>{"ecdh_secp256r1_ecpoint_test.json", "secp256r1"},
                             {"ecdh_secp384r1_ecpoint_test.json", "secp384r1"},
                             {"ecdh_secp521r1_ecpoint_test.json", "secp521r1"}}) {
    std::istringstream lines(wycheproofJson(file,
                                            "for g in d['testGroups']:\n"
                                            "    for t in g['tests']:\n"
                                            "        print(t['tcId'], h(t['public']), h(t['private']), "
                                            "h(t['shared']), t['result'])\n"));
    int count = 0;
    std::string id, pub, priv, shared, result;
    while (lines >> id >> pub >> priv >> shared >> result) {
      ++count;
      LogNull log;
      _vnEccKey mine, peer;
      ASSERT_TRUE(mine.generateNewKey2_ecc(curve, unDash(priv).c_str(), "hex", log)) << file << " " << id;
      const std::string p = fromHex(unDash(pub));
      DataBuffer out;
      const bool ok = peer.loadSshPubKey(curve, u(p), static_cast<uint32_t>(p.size()), log) &&
                      mine.sharedSecret(peer, out, log);
      if (result == "invalid") {
        EXPECT_FALSE(ok) << file << " tcId " << id;
      } else {
        ASSERT_TRUE(ok) << file << " tcId " << id;
        EXPECT_EQ(hexOf(out), shared) << file << " tcId " << id;
      }
    }
    std::cout << "[wycheproof] " << file << ": " << count << " cases" << std::endl;
    EXPECT_GT(count, 0);
  }
}

// Our signatures verify in python3-cryptography, and its signatures in
// ours, over digests longer and shorter than n.
TEST(EccSign, InteropWithPythonCryptography) {
  struct Case {
    const char* curve;
    const char* pyCurve;
    const char* pyHash;
    int hashId;
  } cases[] = {{"secp224r1", "SECP224R1", "SHA256", 7},          {"secp256r1", "SECP256R1", "SHA384", 2},
               {"secp256r1", "SECP256R1", "SHA256", 7},          {"secp384r1", "SECP384R1", "SHA384", 2},
               {"secp521r1", "SECP521R1", "SHA512", 3},          {"secp256k1", "SECP256K1", "SHA256", 7},
               {"secp192r1", "SECP192R1", "SHA256", 7},          {"brainpoolp256r1", "BrainpoolP256R1", "SHA256", 7},
               {"brainpoolp384r1", "BrainpoolP384R1", "SHA384", 2}, {"brainpoolp512r1", "BrainpoolP512R1", "SHA512", 3},
               {"secp521r1", "SECP521R1", "SHA256", 7}};
  std::string input;
  _vnPrngR250 prng;
  for (const Case& c : cases) {
    _vnEccKey key;
    LogNull log;
    ASSERT_TRUE(key.generateNewKey_ecc(c.curve, prng, log));
    DataBuffer p8;
    ASSERT_TRUE(key.toEccPkcs8PrivateKeyDer(p8, log));
    const std::string digest = sha("message for " + std::string(c.curve), c.hashId);
    DataBuffer der, raw;
    ASSERT_TRUE(key.eccSignHash(u(digest), static_cast<uint32_t>(digest.size()), prng, true, der, log)) << c.curve;
    ASSERT_TRUE(key.eccSignHash(u(digest), static_cast<uint32_t>(digest.size()), prng, false, raw, log));
    EXPECT_EQ(raw.getSize(), 2 * key.m_curve.m_fieldSize);
    input += std::string(c.pyCurve) + " " + c.pyHash + " " + hexOf(p8) + " " + lowerHex(digest) + " " + hexOf(der) +
             " " + hexOf(raw) + "\n";
  }
  const std::string out = runPython(
      "import sys\n"
      "from cryptography.hazmat.primitives.asymmetric import ec, utils\n"
      "from cryptography.hazmat.primitives import hashes, serialization as s\n"
      "for line in sys.stdin:\n"
      "    curve, hname, p8, digest, der, raw = line.split()\n"
      "    k = s.load_der_private_key(bytes.fromhex(p8), None)\n"
      "    algo = ec.ECDSA(utils.Prehashed(getattr(hashes, hname)()))\n"
      "    d = bytes.fromhex(digest)\n"
      "    k.public_key().verify(bytes.fromhex(der), d, algo)\n"
      "    raw = bytes.fromhex(raw); h = len(raw) // 2\n"
      "    k.public_key().verify(utils.encode_dss_signature(int.from_bytes(raw[:h], 'big'), "
      "int.from_bytes(raw[h:], 'big')), d, algo)\n"
      "    print(curve, k.sign(d, algo).hex())\n",
      input);
  std::istringstream theirs(out);
  std::istringstream mine(input);
  int count = 0;
  std::string curve, sig, line;
  while (theirs >> curve >> sig) {
    std::getline(mine, line);
    std::istringstream f(line);
    std::string c, hname, p8, digest;
    f >> c >> hname >> p8 >> digest;
    const std::string keyDer = fromHex(p8), d = fromHex(digest), s = fromHex(sig);
    _vnEccKey key;
    LogNull log;
    ASSERT_TRUE(key.loadEccDer(u(keyDer), static_cast<uint32_t>(keyDer.size()), log));
    bool valid = false;
    EXPECT_TRUE(key.eccVerifyHash(u(s), static_cast<uint32_t>(s.size()), u(d), static_cast<uint32_t>(d.size()), valid,
                                  log));
    EXPECT_TRUE(valid) << curve;
    ++count;
  }
  EXPECT_EQ(count, static_cast<int>(sizeof cases / sizeof cases[0])) << out;
}

// openssl pkeyutl verifies our DER signatures and signs digests we verify.
TEST(EccSign, InteropWithOpensslPkeyutl) {
  for (auto [curve, hashId] : {std::pair<const char*, int>{"secp256r1", 7}, {"secp384r1", 2}, {"secp521r1", 3}}) {
    _vnEccKey key;
    _vnPrngR250 prng;
    LogNull log;
    ASSERT_TRUE(key.generateNewKey_ecc(curve, prng, log));
    StringBuffer pem, pub;
    ASSERT_TRUE(key.toEccPrivateKeyPem(false, pem, log));
    ASSERT_TRUE(key.toEccPublicKeyPem(true, pub, log));
    const std::string digest = sha("pkeyutl", hashId);
    DataBuffer sig;
    ASSERT_TRUE(key.eccSignHash(u(digest), static_cast<uint32_t>(digest.size()), prng, true, sig, log));
    const std::string dir = makeTempDir();
    writeFile(dir + "/k.pem", pem.getString(), pem.getSize());
    writeFile(dir + "/p.pem", pub.getString(), pub.getSize());
    writeFile(dir + "/d", digest.data(), digest.size());
    writeFile(dir + "/s", sig.getData(), sig.getSize());
    const std::string verdict = runCommand("cd " + dir +
                                           " && openssl pkeyutl -verify -pubin -inkey p.pem -in d -sigfile s 2>&1");
    EXPECT_NE(verdict.find("Signature Verified Successfully"), std::string::npos) << curve << verdict;
    runCommand("cd " + dir + " && openssl pkeyutl -sign -inkey k.pem -in d -out theirs");
    const std::string theirs = readFile(dir + "/theirs");
    bool valid = false;
    EXPECT_TRUE(key.eccVerifyHash(u(theirs), static_cast<uint32_t>(theirs.size()), u(digest),
                                  static_cast<uint32_t>(digest.size()), valid, log));
    EXPECT_TRUE(valid) << curve;
    runCommand("rm -rf " + dir);
  }
}

TEST(EccSign, FormsAndRejections) {
  _vnPrngR250 prng;
  _vnEccKey key;
  TextLog log;
  ASSERT_TRUE(key.generateNewKey_ecc("P-256", prng, log));
  const std::string digest = sha("abc", 7);
  for (int i = 0; i < 20; ++i) {
    DataBuffer der;
    ASSERT_TRUE(key.eccSignHash(u(digest), 32, prng, true, der, log));
    EXPECT_LE(der.getSize(), 70u);
    EXPECT_NE(der.getData()[4], 0) << "r without a leading zero";
    // The raw and DER forms of one signature verify alike.
    mp_int r, s;
    ASSERT_TRUE(unpackDsaSig(der.getData(), der.getSize(), r, s, log));
    uint8_t raw[64];
    mpIntToFixedBytes(r, 32, raw);
    mpIntToFixedBytes(s, 32, raw + 32);
    bool valid = false;
    EXPECT_TRUE(key.eccVerifyHash(raw, 64, u(digest), 32, valid, log) && valid);
  }
  // r = 0 and s = n are refused with code 1; a changed digest is invalid.
  std::string rawZero(64, '\0');
  rawZero[63] = 1;
  DataBuffer nBytes;
  hexDecodeToDb(StringBuffer(key.m_curve.m_n.getString()), nBytes);
  const std::string sIsN = std::string(31, '\0') + "\x01" + str(nBytes);
  bool valid = true;
  EXPECT_FALSE(key.eccVerifyHash(u(rawZero), 64, u(digest), 32, valid, log));
  EXPECT_FALSE(valid);
  EXPECT_FALSE(key.eccVerifyHash(u(sIsN), 64, u(digest), 32, valid, log));
  EXPECT_TRUE(log.has("EccVerifyError: 1"));
  DataBuffer sig;
  ASSERT_TRUE(key.eccSignHash(u(digest), 32, prng, false, sig, log));
  std::string flipped = digest;
  flipped[5] ^= 1;
  EXPECT_TRUE(key.eccVerifyHash(sig.getData(), sig.getSize(), u(flipped), 32, valid, log));
  EXPECT_FALSE(valid);
  // A raw P-224 signature (56 bytes) is read as DER and fails.
  _vnEccKey p224;
  ASSERT_TRUE(p224.generateNewKey_ecc("P-224", prng, log));
  ASSERT_TRUE(p224.eccSignHash(u(digest), 32, prng, false, sig, log));
  EXPECT_EQ(sig.getSize(), 56u);
  // A fixed value: a random r begins with 0x30 one time in 256, which reads as a DER header.
  const std::string raw224(56, '\x5a');
  EXPECT_FALSE(p224.eccVerifyHash(u(raw224), 56, u(digest), 32, valid, log));
  EXPECT_TRUE(log.has("Failed to ASN.1 decode DSA signature"));
  // The raw P-521 form is 132 bytes; the SSH form is appended.
  _vnEccKey p521;
  ASSERT_TRUE(p521.generateNewKey_ecc("P-521", prng, log));
  ASSERT_TRUE(p521.eccSignHash(u(digest), 32, prng, false, sig, log));
  EXPECT_EQ(sig.getSize(), 132u);
  DataBuffer ssh;
  ssh.append("xy", 2);
  ASSERT_TRUE(p521.eccSignHash_forSsh(u(digest), 32, prng, ssh, log));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ssh.getData()), 2), "xy");
  // A public key cannot sign.
  _vnEccKey pub;
  DataBuffer pt;
  key.getPublicPointX963(pt);
  ASSERT_TRUE(pub._loadEccPublicRaw(pt.getData(), pt.getSize(), log));
  EXPECT_FALSE(pub.eccSignHash(u(digest), 32, prng, true, sig, log));
  EXPECT_TRUE(log.has("Must be a private key."));
}

// secp256k1 signatures are in the low half; the high-half twin verifies.
TEST(EccSign, Secp256k1LowS) {
  _vnPrngR250 prng;
  _vnEccKey key;
  LogNull log;
  ASSERT_TRUE(key.generateNewKey_ecc("secp256k1", prng, log));
  mp_int n, half;
  mpIntFromString(n, key.m_curve.m_n.getString(), 16);
  mpIntDiv2(n, half);
  const std::string digest = sha("k1", 7);
  for (int i = 0; i < 10; ++i) {
    DataBuffer sig;
    ASSERT_TRUE(key.eccSignHash(u(digest), 32, prng, false, sig, log));
    mp_int r, s, twin;
    ASSERT_TRUE(unpackDsaSig(sig.getData(), sig.getSize(), r, s, log));
    EXPECT_LE(mpIntCompare(s, half), 0);
    mpIntSub(n, s, twin);
    uint8_t raw[64];
    mpIntToFixedBytes(r, 32, raw);
    mpIntToFixedBytes(twin, 32, raw + 32);
    bool valid = false;
    EXPECT_TRUE(key.eccVerifyHash(raw, 64, u(digest), 32, valid, log) && valid);
  }
  DataBuffer sig;
  TextLog tl;
  EXPECT_FALSE(key.eccSignHash(u(digest), 20, prng, true, sig, tl));
  EXPECT_TRUE(tl.has("secp256k1 must use SHA256"));
}

TEST(EccEcdh, AgreesOnEveryCurveAndChecksThePeer) {
  _vnPrngR250 prng;
  for (const char* curve : kAllCurves) {
    _vnEccKey a, b;
    LogNull log;
    ASSERT_TRUE(a.generateNewKey_ecc(curve, prng, log));
    ASSERT_TRUE(b.generateNewKey_ecc(curve, prng, log));
    DataBuffer ab, ba;
    ASSERT_TRUE(a.sharedSecret(b, ab, log)) << curve;
    ASSERT_TRUE(b.sharedSecret(a, ba, log));
    EXPECT_EQ(hexOf(ab), hexOf(ba)) << curve;
    EXPECT_EQ(ab.getSize(), a.m_curve.m_fieldSize);
    // A peer point moved off the curve is refused.
    _vnEccKey off;
    off.copyFrom(b);
    mpIntAddDigit(off.m_point.y, 1, off.m_point.y);
    TextLog tl;
    EXPECT_FALSE(a.sharedSecret(off, ab, tl)) << curve;
    EXPECT_EQ(ab.getSize(), 0u);
  }
  _vnEccKey a, b;
  TextLog log;
  ASSERT_TRUE(a.generateNewKey_ecc("P-256", prng, log));
  ASSERT_TRUE(b.generateNewKey_ecc("brainpoolP256r1", prng, log));
  DataBuffer out;
  EXPECT_FALSE(a.sharedSecret(b, out, log));
  EXPECT_TRUE(log.has("ECC curves are different"));
}

// python3-cryptography agrees on the ECDH secret for curves it has.
TEST(EccEcdh, MatchesPythonCryptography) {
  const std::string out = runPython(
      "from cryptography.hazmat.primitives.asymmetric import ec\n"
      "from cryptography.hazmat.primitives import serialization as s\n"
      "for c in [ec.SECP224R1(), ec.SECP256K1(), ec.BrainpoolP256R1(), ec.BrainpoolP512R1(), ec.SECP192R1()]:\n"
      "    a = ec.generate_private_key(c); b = ec.generate_private_key(c)\n"
      "    print(a.private_bytes(s.Encoding.DER, s.PrivateFormat.PKCS8, s.NoEncryption()).hex(),\n"
      "          b.public_key().public_bytes(s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo).hex(),\n"
      "          a.exchange(ec.ECDH(), b.public_key()).hex())\n");
  std::istringstream lines(out);
  std::string priv, pub, shared;
  int count = 0;
  while (lines >> priv >> pub >> shared) {
    const std::string p8 = fromHex(priv), spki = fromHex(pub);
    _vnEccKey a, b;
    LogNull log;
    ASSERT_TRUE(a.loadEccDer(u(p8), static_cast<uint32_t>(p8.size()), log));
    ASSERT_TRUE(b.loadEccDer(u(spki), static_cast<uint32_t>(spki.size()), log));
    DataBuffer secret;
    ASSERT_TRUE(a.sharedSecret(b, secret, log));
    EXPECT_EQ(hexOf(secret), shared);
    ++count;
  }
  EXPECT_EQ(count, 5);
}

// Point arithmetic of the key classes: k * G of generateNewKey2 matches
// pointMultiply, and the double multiplication matches two single ones.
TEST(EccPoint, MultiplyAndDoubleMultiply) {
  for (const char* curve : kAllCurves) {
    LogNull log;
    _vnEccKey a, b;
    ASSERT_TRUE(a.generateNewKey2_ecc(curve, "0123456789abcdef", "hex", log));
    ASSERT_TRUE(b.generateNewKey2_ecc(curve, "fedcba9876543210", "hex", log));
    _vnEccPoint g;
    mpIntFromString(g.x, a.m_curve.m_gx.getString(), 16);
    mpIntFromString(g.y, a.m_curve.m_gy.getString(), 16);
    _vnEccPoint r;
    ASSERT_TRUE(pointMultiply(a.k, g, r, a.m_curve, log));
    EXPECT_EQ(mpIntCompare(r.x, a.m_point.x), 0) << curve;
    // kA * G + kB * G = (kA + kB) * G.
    _vnEccPoint v;
    ASSERT_TRUE(shamirMultiplyAdd(g, a.k, g, b.k, v, a.m_curve, log));
    mp_int sum;
    mpIntAdd(a.k, b.k, sum);
    _vnEccKey c;
    StringBuffer hex;
    mpIntToHex(sum, hex);
    ASSERT_TRUE(c.generateNewKey2_ecc(curve, hex.getString(), "hex", log));
    EXPECT_EQ(mpIntCompare(v.x, c.m_point.x), 0) << curve;
    // n * G has no affine image; (n - 1) G and (n - 2) G are -G and -2G
    // (scalars whose top bits are all set).
    mp_int n, p, negY;
    mpIntFromString(n, a.m_curve.m_n.getString(), 16);
    mpIntFromString(p, a.m_curve.m_p.getString(), 16);
    EXPECT_FALSE(pointMultiply(n, g, r, a.m_curve, log)) << curve;
    for (uint32_t back : {1u, 2u}) {
      mp_int k;
      mpIntSubDigit(n, back, k);
      hex.clear();
      mpIntToHex(k, hex);
      _vnEccKey neg;
      ASSERT_TRUE(neg.generateNewKey2_ecc(curve, hex.getString(), "hex", log));
      _vnEccKey pos;
      ASSERT_TRUE(pos.generateNewKey2_ecc(curve, back == 1 ? "01" : "02", "hex", log));
      mpIntSub(p, pos.m_point.y, negY);
      EXPECT_EQ(mpIntCompare(neg.m_point.x, pos.m_point.x), 0) << curve << " n - " << back;
      EXPECT_EQ(mpIntCompare(neg.m_point.y, negY), 0) << curve << " n - " << back;
      ASSERT_TRUE(pointMultiply(k, g, r, a.m_curve, log));
      EXPECT_EQ(mpIntCompare(r.y, negY), 0) << curve << " n - " << back;
    }
  }
}
