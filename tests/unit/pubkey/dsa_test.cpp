// DSA: Wycheproof, signatures checked by openssl, key forms, the PKCS#8
// INTEGER form, and the engine's edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "pubkey/asn1.h"
#include "pubkey/dsa.h"
#include "pubkey/dsa_key.h"
#include "pubkey/mp_int.h"
#include "pubkey_test_util.h"

using namespace varnok;
using namespace pubkeytest;

namespace {

// An openssl-made 2048/256 key in its traditional, PKCS#8 and public forms.
struct OsslDsa {
  std::string dir = makeTempDir();
  dsa_key key;
  // True only if every openssl step worked and the traditional key loaded; tests assert it before
  // using the key or the files.
  bool ok = false;
  OsslDsa() {
    // The && chain prints ok only after the last step, so one comparison covers all of them. The
    // DER and PEM files stay in dir, where the tests compare them byte for byte or hand them back
    // to openssl.
    std::string out = runCommand("cd " + dir +
                                 " && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048"
                                 " -pkeyopt dsa_paramgen_q_bits:256 -out params.pem 2>/dev/null"
                                 " && openssl genpkey -paramfile params.pem -out key.pem 2>/dev/null"
                                 " && openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key8.der"
                                 " && openssl dsa -in key.pem -outform DER -out key1.der 2>/dev/null"
                                 " && openssl pkey -in key.pem -pubout -out pub.pem"
                                 " && openssl pkey -in key.pem -pubout -outform DER -out pub.der && echo ok");
    LogNull log;
    std::string der = readFile(dir + "/key1.der");
    ok = out == "ok\n" && key.loadDsaDer(u(der), static_cast<uint32_t>(der.size()), log);
  }
  // The one instance is the static in shared(), so the directory lasts until the program exits.
  ~OsslDsa() { runCommand("rm -rf " + dir); }
  std::string path(const char* f) const { return dir + "/" + f; }
};

// The static is built on the first call, so the slow parameter generation runs once and only if a
// test asks for it. Tests share the key and the directory, so they must not alter the key or
// overwrite the key files.
OsslDsa& shared() {
  static OsslDsa k;
  return k;
}

}  // namespace

TEST(DsaWycheproof, Verify2048Sha256) {
  std::istringstream lines(wycheproofLines("dsa_2048_256_sha256_test.json"));
  int pass = 0, fail = 0, acceptable = 0;
  dsa_key key;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    // A G line carries a public key that applies to the lines after it until the next G line. A
    // load failure ends the test, because those cases would otherwise run against the wrong key.
    if (kind == "G") {
      std::string der, shaName;
      in >> der >> shaName;
      der = fromHex(der);
      LogNull log;
      ASSERT_TRUE(key.loadDsaDer(u(der), static_cast<uint32_t>(der.size()), log));
      EXPECT_FALSE(key.isPrivate());
      continue;
    }
    // A dash stands for an empty message or signature, since reading with >> skips blanks and
    // could not return an empty field.
    std::string id, msg, sig, label, result;
    in >> id >> msg >> sig >> label >> result;
    std::string h = sha(msg == "-" ? "" : fromHex(msg), kHashSha256);
    std::string s = sig == "-" ? "" : fromHex(sig);
    LogNull log;
    bool valid = false;
    // A bad signature may be reported by a failing call or by valid being false; both count as a
    // rejection.
    bool ok = dsaVerifyHashAsn(u(s), static_cast<uint32_t>(s.size()), u(h), 32, key, valid, log) && valid;
    // Cases marked acceptable may go either way, so they are counted but not judged.
    if (result == "acceptable") {
      ++acceptable;
    } else if (ok == (result == "valid")) {
      ++pass;
    } else {
      ++fail;
      ADD_FAILURE() << "tcId " << id << " expected " << result;
    }
  }
  std::cout << "[wycheproof] dsa_2048_256_sha256_test.json: " << pass << " pass, " << fail << " fail, "
            << acceptable << " acceptable\n";
  // Without this floor, an empty or cut input would run no cases and still pass.
  EXPECT_GT(pass, 300);
}

TEST(Dsa, SignaturesVerifyInOpenssl) {
  OsslDsa& k = shared();
  ASSERT_TRUE(k.ok);
  EXPECT_TRUE(dsaVerifyKey(k.key, *std::make_unique<LogNull>()));
  std::string h = sha("signed by us", kHashSha256);
  writeFile(k.path("hash.bin"), h.data(), h.size());
  LogNull log;
  for (int i = 0; i < 3; ++i) {
    DataBuffer sig;
    ASSERT_TRUE(dsaSignHashAsn(u(h), 32, k.key, sig, log));
    writeFile(k.path("sig.der"), sig.getData(), sig.getSize());
    // hash.bin holds the 32-byte digest rather than the message, because pkeyutl is given no
    // digest option and checks its input as it stands. Success is recognised by the text openssl
    // prints.
    EXPECT_NE(runCommand("openssl pkeyutl -verify -pubin -inkey " + k.path("pub.pem") + " -in " + k.path("hash.bin") +
                         " -sigfile " + k.path("sig.der"))
                  .find("Signature Verified Successfully"),
              std::string::npos);
    bool valid = false;
    ASSERT_TRUE(dsaVerifyHashAsn(sig.getData(), sig.getSize(), u(h), 32, k.key, valid, log));
    EXPECT_TRUE(valid);
  }
  // openssl's signature verifies here, and a SHA-512 digest is cut to the
  // 256 bits of q on both sides.
  std::string h512 = sha("long digest", kHashSha512);
  writeFile(k.path("h512.bin"), h512.data(), h512.size());
  runCommand("openssl pkeyutl -sign -inkey " + k.path("key.pem") + " -in " + k.path("h512.bin") + " -out " +
             k.path("ossl.sig") + " 2>/dev/null");
  std::string os = readFile(k.path("ossl.sig"));
  // openssl's errors are dropped above, so an empty signature file is the sign that signing
  // failed.
  ASSERT_FALSE(os.empty());
  bool valid = false;
  ASSERT_TRUE(dsaVerifyHashAsn(u(os), static_cast<uint32_t>(os.size()), u(h512), 64, k.key, valid, log));
  EXPECT_TRUE(valid);
}

TEST(DsaKey, FormsAndThePkcs8Integer) {
  OsslDsa& k = shared();
  ASSERT_TRUE(k.ok);
  LogNull log;
  DataBuffer der;
  // DER allows one encoding per value, so each form must equal openssl's file byte for byte. der
  // is not cleared between the three calls, so each writer has to replace its contents.
  ASSERT_TRUE(k.key.toDsaPkcs1PrivateKeyDer(der, log));
  EXPECT_EQ(str(der), readFile(k.path("key1.der")));
  ASSERT_TRUE(k.key.toDsaPkcs8PrivateKeyDer(der, log));
  EXPECT_EQ(str(der), readFile(k.path("key8.der")));
  ASSERT_TRUE(k.key.toDsaPkcs8PublicKeyDer(der, log));
  EXPECT_EQ(str(der), readFile(k.path("pub.der")));
  // openssl's PKCS#8 loads with the same x and y.
  dsa_key back;
  std::string k8 = readFile(k.path("key8.der"));
  ASSERT_TRUE(back.loadDsaDer(u(k8), static_cast<uint32_t>(k8.size()), log));
  EXPECT_TRUE(back.isPrivate());
  EXPECT_EQ(mpIntCompare(back.x, k.key.x), 0);
  EXPECT_EQ(mpIntCompare(back.y, k.key.y), 0);
  EXPECT_EQ(back.m_groupSize, 20);
  // The raw-bytes form of x is refused with a reason.
  DataBuffer xb;
  mpIntToUnsignedBytes(k.key.x, xb);
  // The two masks force the first byte into 0x10 to 0x1F, so it can never be 0x02, the INTEGER
  // tag. For example, 0xA3 becomes 0xB3 and then 0x13.
  xb.getData()[0] |= 0x10;  // not an INTEGER header
  xb.getData()[0] &= 0x1F;
  Asn1Ref seq(Asn1::newSequence());
  uint32_t used = 0;
  Asn1Ref orig(Asn1::decode(u(k8), static_cast<uint32_t>(k8.size()), used, log));
  // This rebuilds the PKCS#8 layout of version 0, algorithm and OCTET STRING, but the octets are
  // the bare bytes of x where an encoded INTEGER belongs.
  seq->appendPart(Asn1::newIntegerFromInt(0));
  Asn1* alg = orig->getChild(1);
  // The algorithm node still belongs to orig, and appendPart takes over a reference, as the new
  // nodes handed to it show. Without the extra count both trees would release the same one.
  alg->incRefCount();
  seq->appendPart(alg);
  seq->appendPart(Asn1::newOctetString(xb.getData(), xb.getSize()));
  DataBuffer rawForm;
  seq->encodeToDer(rawForm);
  TextLog tl;
  EXPECT_FALSE(back.loadDsaDer(rawForm.getData(), rawForm.getSize(), tl));
  EXPECT_TRUE(tl.has("not an INTEGER inside the OCTET STRING"));
  // XML forms.
  StringBuffer xml;
  // true writes the private form and false the public one under another root name. back holds a
  // private key when it reads the public XML, so loading must also clear the private state.
  ASSERT_TRUE(k.key.toDsaKeyXml(true, xml, log));
  EXPECT_TRUE(xml.beginsWith("<DSAKeyValue><P>"));
  ASSERT_TRUE(back.loadAnyXmlText(xml.getString(), log));
  EXPECT_TRUE(back.isPrivate());
  EXPECT_EQ(mpIntCompare(back.x, k.key.x), 0);
  ASSERT_TRUE(k.key.toDsaKeyXml(false, xml, log));
  EXPECT_TRUE(xml.beginsWith("<DSAPublicKey><P>"));
  ASSERT_TRUE(back.loadAnyXmlText(xml.getString(), log));
  EXPECT_FALSE(back.isPrivate());
  TextLog t2;
  EXPECT_FALSE(back.loadAnyXmlText("<DSAKeyValue><Q>AQ==</Q></DSAKeyValue>", t2));
  EXPECT_TRUE(t2.has("Unable to find P"));
  StringBuffer pem;
  ASSERT_TRUE(k.key.toDsaPublicKeyPem(pem, log));
  std::string ours = pem.getString();
  // The PEM writer ends lines with CR LF, while the file from openssl has LF alone, so the CRs are
  // removed before comparing.
  ours.erase(std::remove(ours.begin(), ours.end(), '\r'), ours.end());
  EXPECT_EQ(ours, readFile(k.path("pub.pem")));
  // A public key with the RSA OID is not a DSA key.
  std::string rsaSpki = fromHex("301a300d06092a864886f70d01010105000309003006020103020103");
  TextLog t3;
  EXPECT_FALSE(back.loadDsaDer(u(rsaSpki), static_cast<uint32_t>(rsaSpki.size()), t3));
  EXPECT_TRUE(t3.has("The OID is not for DSA."));
}

TEST(Dsa, EngineEdges) {
  LogNull log;
  dsa_key key;
  // Both sizes are in bytes: 20 gives a q of 160 bits, 128 gives a p of 1024 bits.
  ASSERT_TRUE(dsaMakeKey(20, 128, key, log));
  EXPECT_EQ(mpIntBitCount(key.p), 1024u);
  EXPECT_EQ(mpIntBitCount(key.q), 160u);
  EXPECT_TRUE(dsaVerifyKey(key, log));
  EXPECT_LT(mpIntCompare(key.x, key.q), 0);
  TextLog tl;
  // Three size pairs are refused: a group size of 15, a group size of 512, and a modulus no larger
  // than the group.
  EXPECT_FALSE(dsaMakeKey(15, 128, key, tl));
  EXPECT_FALSE(dsaMakeKey(512, 600, key, tl));
  EXPECT_FALSE(dsaMakeKey(20, 20, key, tl));
  EXPECT_TRUE(tl.has("Invalid group size / modulus size"));
  // The refused calls were given this same object, so a new key is made and nothing below depends
  // on what they left in it.
  ASSERT_TRUE(dsaMakeKey(20, 128, key, log));

  // Fixed-width signatures are 40 bytes; raw and ssh-dss forms both verify.
  std::string data = "ssh session data";
  std::string h = sha(data, kHashSha1);
  for (int i = 0; i < 8; ++i) {
    DataBuffer fixed;
    // r and s take 20 bytes each, so a shorter value has to be padded for the length to stay 40;
    // several rounds make such a value more likely to turn up.
    ASSERT_TRUE(dsaSignHashFixed(u(h), 20, key, fixed, log));
    EXPECT_EQ(fixed.getSize(), 40u);
    bool valid = false;
    // This call passes the 16-byte message, the one below its 20-byte SHA-1 digest. The same
    // signature must verify both ways, so a 20-byte input is taken as the digest itself.
    ASSERT_TRUE(dssVerifySig(key, fixed.getData(), 40, false, u(data), static_cast<uint32_t>(data.size()), valid, log));
    EXPECT_TRUE(valid);
    DataBuffer blob;
    // The ssh form is a big-endian length and the name, then a length and the 40 signature bytes:
    // 4 + 7 + 4 + 40 = 55 bytes.
    blob.appendUint32Be(7);
    blob.append("ssh-dss", 7);
    blob.appendUint32Be(40);
    blob.appendDb(fixed);
    ASSERT_TRUE(dssVerifySig(key, blob.getData(), blob.getSize(), true, u(h), 20, valid, log));
    EXPECT_TRUE(valid);
  }
  // Layout and lengths match the good blob and only the name differs, so the refusal is due to the
  // name.
  DataBuffer wrong;
  wrong.appendUint32Be(7);
  wrong.append("ssh-rsa", 7);
  wrong.appendUint32Be(40);
  wrong.appendCharN(1, 40);
  bool valid = false;
  TextLog t2;
  EXPECT_FALSE(dssVerifySig(key, wrong.getData(), wrong.getSize(), true, u(h), 20, valid, t2));
  EXPECT_TRUE(t2.has("Expected ssh-dss"));
  // r = 0 and s >= q are refused.
  mp_int zero, r, s;
  // Adding 0 copies q, which makes s the smallest value that is too large. The first call below
  // has r = 0 with s = 5, the second r = 5 with s = q.
  mpIntAddDigit(key.q, 0, s);
  mpIntSetInt(r, 5);
  TextLog t3;
  EXPECT_FALSE(dsaVerifyRaw(zero, r, u(h), 20, key, valid, t3));
  EXPECT_FALSE(dsaVerifyRaw(r, s, u(h), 20, key, valid, t3));
  EXPECT_TRUE(t3.has("Invalid r/s in DSA signature validation"));
  // Keys with g = 1 or g = p - 1 fail the check.
  dsa_key bad;
  // Only g changes in the copy, so the number in the log tells which test on g failed. key itself
  // must stay intact, as its p, q, g and x are used further down.
  bad.copyFrom(key);
  mpIntSetInt(bad.g, 1);
  TextLog t4;
  EXPECT_FALSE(dsaVerifyKey(bad, t4));
  EXPECT_TRUE(t4.has("TestFailed: 1"));
  mpIntSubDigit(key.p, 1, bad.g);
  TextLog t5;
  EXPECT_FALSE(dsaVerifyKey(bad, t5));
  EXPECT_TRUE(t5.has("TestFailed: 2"));
  // Parameters from DER give a new key with those parameters.
  Asn1Ref params(Asn1::newSequence());
  params->appendPart(Asn1::newIntegerFromMpInt(key.p));
  params->appendPart(Asn1::newIntegerFromMpInt(key.q));
  params->appendPart(Asn1::newIntegerFromMpInt(key.g));
  DataBuffer pder;
  params->encodeToDer(pder);
  dsa_key fromParams;
  ASSERT_TRUE(dsaGenKeyFromParams(pder, 20, fromParams, log));
  EXPECT_EQ(mpIntCompare(fromParams.p, key.p), 0);
  EXPECT_TRUE(dsaVerifyKey(fromParams, log));
  // Simple XML, and the fingerprint line.
  StringBuffer xml, fp;
  // The flag here works the other way from toDsaKeyXml: true leaves the private value out.
  ASSERT_TRUE(dsaToXml(key, true, xml, log));
  EXPECT_FALSE(xml.contains("<X>"));
  ASSERT_TRUE(sshDssFingerprint(key, fp, log));
  EXPECT_TRUE(fp.beginsWith("ssh-dss 1024 "));
  // The prefix "ssh-dss 1024 " has 13 characters; a 16-byte fingerprint in hex has 32 digits and
  // 15 separators, which makes 47.
  EXPECT_EQ(fp.length(), 13u + 47u);
  // Explicit values.
  StringBuffer ph, qh, gh, xh;
  mpIntToHex(key.p, ph);
  mpIntToHex(key.q, qh);
  mpIntToHex(key.g, gh);
  mpIntToHex(key.x, xh);
  dsa_key ex;
  // y is not among the arguments, so it has to be computed as g^x mod p; matching key.y proves
  // that the four values were read correctly.
  ASSERT_TRUE(dsaSetKeyExplicit(20, ph.getString(), qh.getString(), gh.getString(), xh.getString(), ex, log));
  EXPECT_EQ(mpIntCompare(ex.y, key.y), 0);
}
