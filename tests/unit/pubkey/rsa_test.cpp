// RSA: key forms against openssl, signatures and encryption both ways with
// openssl, the Wycheproof RSA files, paddings and the engine's edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/random.h"
#include "data/cls_json_object.h"
#include "pubkey/asn1.h"
#include "pubkey/mp_int.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"
#include "pubkey/rsa_padding.h"
#include "pubkey_test_util.h"
#include "xml/cls_xml.h"

using namespace varnok;
using namespace pubkeytest;

namespace {

// A name that matches none of the first three comparisons is taken as SHA-512, so a vector file
// using some other hash would be run with SHA-512 rather than stopped here.
int hashIdOf(const std::string& name) {
  return name == "SHA-1" ? kHashSha1 : name == "SHA-256" ? kHashSha256 : name == "SHA-384" ? kHashSha384 : kHashSha512;
}

// One openssl-made 2048-bit key, shared by the interop tests.
struct OpensslKey {
  std::string dir;
  rsa_key key;
  // Key generation goes through the openssl command line once, and every form the tests compare
  // against is derived from the same key.pem. That makes byte-for-byte comparison possible.
  OpensslKey() {
    dir = makeTempDir();
    // The steps are chained with &&, so "ok" is printed only when every file was written. The
    // error output of the noisier commands is dropped, which leaves stdout equal to "ok\n" on
    // success.
    std::string out = runCommand("cd " + dir +
                                 " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>/dev/null"
                                 " && openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key8.der"
                                 " && openssl rsa -in key.pem -traditional -outform DER -out key1.der 2>/dev/null"
                                 " && openssl pkey -in key.pem -pubout -out pub.pem"
                                 " && openssl pkey -in key.pem -pubout -outform DER -out pub.der"
                                 " && openssl rsa -in key.pem -RSAPublicKey_out -outform DER -out pub1.der 2>/dev/null"
                                 " && echo ok");
    LogNull log;
    // If a command failed, the key stays unloaded; the isPrivate assertion in the first test then
    // reports it. Both readFile temporaries live until the end of the full expression, so the
    // pointer stays valid during the load.
    if (out == "ok\n") key.loadRsaDer(u(readFile(dir + "/key8.der")), static_cast<uint32_t>(readFile(dir + "/key8.der").size()), log);
  }
  ~OpensslKey() { runCommand("rm -rf " + dir); }
  std::string path(const char* f) const { return dir + "/" + f; }
};

// The static is built on first use and destroyed at process exit, when its directory is removed.
// Key generation is therefore paid for once, and tests that need an altered key must work on a
// copy, because all of them get this same object.
OpensslKey& sharedKey() {
  static OpensslKey k;
  return k;
}

}  // namespace

TEST(RsaKey, FormsEqualOpensslOutput) {
  OpensslKey& k = sharedKey();
  ASSERT_TRUE(k.key.isPrivate());
  EXPECT_EQ(k.key.getModulusBitLen(), 2048);
  LogNull log;
  DataBuffer der;
  // The same DataBuffer is handed to four writers in a row. Each comparison covers the whole
  // buffer, so a writer that appended to the old content instead of replacing it would fail here.
  ASSERT_TRUE(k.key.toRsaPkcs1PrivateKeyDer(der, log));
  EXPECT_EQ(str(der), readFile(k.path("key1.der")));
  ASSERT_TRUE(k.key.toRsaPkcs8PrivateKeyDer(der, log));
  EXPECT_EQ(str(der), readFile(k.path("key8.der")));
  ASSERT_TRUE(k.key.toRsaPkcs8PublicKeyDer(der, log));
  EXPECT_EQ(str(der), readFile(k.path("pub.der")));
  ASSERT_TRUE(k.key.toRsaPkcs1PublicKeyDer(der, log));
  EXPECT_EQ(str(der), readFile(k.path("pub1.der")));
  StringBuffer pem;
  ASSERT_TRUE(k.key.toRsaPublicKeyPem(false, pem, log));
  std::string ours = pem.getString();
  // Carriage returns are removed before comparing, so the line-end style may differ from openssl's
  // file while every other character must match.
  ours.erase(std::remove(ours.begin(), ours.end(), '\r'), ours.end());
  EXPECT_EQ(ours, readFile(k.path("pub.pem")));
  pem.clear();
  ASSERT_TRUE(k.key.toRsaPrivateKeyPem(false, pem, log));
  ours = pem.getString();
  ours.erase(std::remove(ours.begin(), ours.end(), '\r'), ours.end());
  EXPECT_EQ(ours, readFile(k.path("key.pem")));

  // Every loader reads what openssl wrote, and the forms round trip.
  for (const char* f : {"key1.der", "key8.der", "pub.der", "pub1.der"}) {
    // A fresh key object is used for each file, so private values left from key8.der cannot make
    // pub.der look private.
    rsa_key back;
    std::string bytes = readFile(k.path(f));
    ASSERT_TRUE(back.loadRsaDer(u(bytes), static_cast<uint32_t>(bytes.size()), log)) << f;
    EXPECT_EQ(mpIntCompare(back.n, k.key.n), 0) << f;
    // The file name carries the expectation: key1.der and key8.der start with 'k' and must load as
    // private, pub.der and pub1.der as public.
    EXPECT_EQ(back.isPrivate(), f[0] == 'k') << f;
  }
}

TEST(RsaKey, XmlAndJwkForms) {
  OpensslKey& k = sharedKey();
  LogNull log;
  StringBuffer xml;
  ASSERT_TRUE(k.key.toRsaPrivateKeyXml(xml, log));
  EXPECT_TRUE(xml.beginsWith("<RSAKeyValue>\r\n\t<Modulus>"));
  EXPECT_TRUE(xml.contains("<Exponent>AQAB</Exponent>"));
  // A 256-byte modulus is 344 base64 characters; P is 128 bytes, 172 characters.
  std::string s = xml.getString();
  // The added 9 is the length of "<Modulus>", so m points at the first base64 character and me - m
  // is the text length. 256 bytes make 86 groups of three, the last one padded, and 86 * 4 = 344.
  size_t m = s.find("<Modulus>") + 9, me = s.find("</Modulus>");
  EXPECT_EQ(me - m, 344u);
  size_t p = s.find("<P>") + 3, pe = s.find("</P>");
  EXPECT_EQ(pe - p, 172u);
  rsa_key back;
  ASSERT_TRUE(back.loadAnyXmlText(xml.getString(), log));
  EXPECT_TRUE(back.isPrivate());
  // d and qInv are compared because a loader could get the modulus right and still mix up the
  // private members.
  EXPECT_EQ(mpIntCompare(back.d, k.key.d), 0);
  EXPECT_EQ(mpIntCompare(back.qInv, k.key.qInv), 0);

  // The same from an XML document handle.
  ClsXml* doc = ClsXml::createNewCls();
  ASSERT_TRUE(doc->loadXml(xml, false, log));
  rsa_key viaDoc;
  ASSERT_TRUE(viaDoc.loadAnyXml(*doc, log));
  EXPECT_TRUE(viaDoc.isPrivate());
  EXPECT_EQ(mpIntCompare(viaDoc.n, k.key.n), 0);
  // The document comes from createNewCls and is released through its reference count, not with
  // delete.
  doc->decRefCount();

  StringBuffer pub;
  ASSERT_TRUE(k.key.toRsaPublicKeyXml(pub, log));
  EXPECT_TRUE(pub.beginsWith("<RSAPublicKey><Modulus>"));
  // back still holds the private key loaded above. The public load has to replace it completely,
  // or isPrivate would stay true.
  ASSERT_TRUE(back.loadAnyXmlText(pub.getString(), log));
  EXPECT_FALSE(back.isPrivate());
  // An RSAKeyValue without P loads as a public key, with success.
  StringBuffer kv(pub.getString());
  // The search text ends in '>' and has no '<', so one replacement changes both the opening and
  // the closing tag.
  kv.replaceAll("RSAPublicKey>", "RSAKeyValue>");
  ASSERT_TRUE(back.loadAnyXmlText(kv.getString(), log));
  EXPECT_FALSE(back.isPrivate());
  // A modulus no RSA key has (65537: too short) is refused with the reason.
  TextLog small;
  EXPECT_FALSE(back.loadAnyXmlText("<RSAKeyValue><Modulus>AQAB</Modulus><Exponent>Aw==</Exponent></RSAKeyValue>", small));
  EXPECT_TRUE(small.has("The RSA modulus is shorter than 512 bits."));
  TextLog tl;
  EXPECT_FALSE(back.loadAnyXmlText("<RSAKeyValue><Exponent>Aw==</Exponent></RSAKeyValue>", tl));
  EXPECT_TRUE(tl.has("Transfer child content failed."));

  StringBuffer jwk;
  ASSERT_TRUE(k.key.toRsaPrivateKeyJwk(jwk, log));
  EXPECT_TRUE(jwk.beginsWith("{\"kty\":\"RSA\",\"n\":\""));
  EXPECT_TRUE(jwk.contains("\"e\":\"AQAB\""));
  // JWK numbers use base64url without padding, so no '=' may appear anywhere in the object.
  EXPECT_FALSE(jwk.contains("="));
  ClsJsonObject* json = ClsJsonObject::createNewCls();
  ASSERT_NE(json, nullptr);
  ASSERT_TRUE(json->loadJson(jwk.getString(), jwk.length()));
  ASSERT_TRUE(back.loadAnyJwk(*json, log));
  EXPECT_TRUE(back.isPrivate());
  // dQ stands for the CRT members here; it has a JWK name of its own and is easily swapped with
  // dP.
  EXPECT_EQ(mpIntCompare(back.dQ, k.key.dQ), 0);
  json->decRefCount();
  StringBuffer thumb;
  // With the flag set, the members come out as e, kty, n with no white space. That is the
  // alphabetical order a JWK thumbprint is hashed over, so any change of order would change the
  // thumbprint.
  ASSERT_TRUE(k.key.toRsaPublicKeyJwk(thumb, true, log));
  EXPECT_TRUE(thumb.beginsWith("{\"e\":\"AQAB\",\"kty\":\"RSA\",\"n\":\""));

  // Python's base64 reads the JWK modulus as the same number.
  std::string n64 = jwk.getString();
  // The added 5 skips the characters of "n":" and the substring then runs to the next quote,
  // leaving the bare base64url text.
  size_t a = n64.find("\"n\":\"") + 5;
  n64 = n64.substr(a, n64.find('"', a) - a);
  StringBuffer hex;
  mpIntToString(k.key.n, hex, 16);
  // Python needs the padding back: 256 bytes give 342 characters, -342 % 4 is 2, so two '=' are
  // added. The 'X' format prints upper-case hex without leading zeros, and print adds the newline
  // expected in the comparison below.
  std::string py = runPython("import base64\ns='" + n64 +
                             "'\nprint(format(int.from_bytes(base64.urlsafe_b64decode(s + '=' * (-len(s) % 4)), 'big'), 'X'))");
  EXPECT_EQ(py, std::string(hex.getString()) + "\n");
}

TEST(Rsa, SignaturesMatchOpenssl) {
  OpensslKey& k = sharedKey();
  LogNull log;
  std::string msg = "message signed by both sides\n";
  ASSERT_TRUE(writeFile(k.path("msg.txt"), msg.data(), msg.size()));
  std::string h = sha(msg, kHashSha256);
  // openssl dgst hashes msg.txt itself, while pkeyutl takes a finished digest. Both files are
  // needed, and they must describe the same message.
  ASSERT_TRUE(writeFile(k.path("hash.bin"), h.data(), h.size()));

  // PKCS#1 v1.5 is deterministic: the bytes must be openssl's.
  DataBuffer sig;
  ASSERT_TRUE(Rsa2::padAndSignHash(u(h), 32, 1, kHashSha256, -1, k.key, 1, true, sig, log));
  EXPECT_EQ(str(sig), runCommand("openssl dgst -sha256 -sign " + k.path("key.pem") + " " + k.path("msg.txt")));
  bool valid = false;
  // The return value says that the check could be carried out, while valid holds the verdict. Both
  // must be looked at, because a wrong signature can give true with valid set to false.
  ASSERT_TRUE(Rsa2::verifyHashAutoRetry(sig.getData(), sig.getSize(), u(h), 32, kHashSha256, 1, kHashSha256, valid,
                                        k.key, 0, log));
  EXPECT_TRUE(valid);

  // PSS made here verifies in openssl.
  ASSERT_TRUE(Rsa2::padAndSignHash(u(h), 32, 3, kHashSha256, -1, k.key, 1, true, sig, log));
  writeFile(k.path("pss.sig"), sig.getData(), sig.getSize());
  EXPECT_NE(runCommand("openssl pkeyutl -verify -pubin -inkey " + k.path("pub.pem") + " -in " + k.path("hash.bin") +
                       " -sigfile " + k.path("pss.sig") +
                       " -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32")
                .find("Signature Verified Successfully"),
            std::string::npos);
  // PSS made by openssl (salt length of the maximum) verifies here.
  runCommand("openssl pkeyutl -sign -inkey " + k.path("key.pem") + " -in " + k.path("hash.bin") + " -out " +
             k.path("ossl_pss.sig") + " -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:max");
  std::string os = readFile(k.path("ossl_pss.sig"));
  ASSERT_EQ(os.size(), 256u);
  // valid is still true from the v1.5 check and is reset, so that old verdict cannot pass for this
  // one.
  valid = false;
  ASSERT_TRUE(Rsa2::verifyHashAutoRetry(u(os), 256, u(h), 32, kHashSha256, 3, kHashSha256, valid, k.key, 0, log));
  EXPECT_TRUE(valid);
  EXPECT_TRUE(Rsa2::verifyRsaPss(u(os), 256, u(h), 32, kHashSha256, kHashSha256, k.key, log));
}

TEST(Rsa, OaepAndPkcs1EncryptionMatchOpenssl) {
  OpensslKey& k = sharedKey();
  LogNull log;
  std::string secret = "content-encryption key 0123456789";
  DataBuffer ct, pt;
  bool spare = false;
  // OAEP output is random, so the proof is that openssl recovers the text. The 0 after the key
  // goes with the public operation and the 1 in the decrypt calls with the private one; the bool
  // after it selects big-endian byte order.
  ASSERT_TRUE(Rsa2::padAndEncrypt(u(secret), static_cast<uint32_t>(secret.size()), nullptr, 0, kHashSha256,
                                  kHashSha256, 2, k.key, 0, true, ct, log));
  writeFile(k.path("oaep.bin"), ct.getData(), ct.getSize());
  EXPECT_EQ(runCommand("openssl pkeyutl -decrypt -inkey " + k.path("key.pem") + " -in " + k.path("oaep.bin") +
                       " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256"),
            secret);
  // openssl's default OAEP uses SHA-1; asking for SHA-256 finds it through the retry pairs.
  writeFile(k.path("plain.txt"), secret.data(), secret.size());
  runCommand("openssl pkeyutl -encrypt -pubin -inkey " + k.path("pub.pem") + " -in " + k.path("plain.txt") + " -out " +
             k.path("ossl_oaep.bin") + " -pkeyopt rsa_padding_mode:oaep");
  std::string oc = readFile(k.path("ossl_oaep.bin"));
  ASSERT_TRUE(Rsa2::decryptAndUnpad(u(oc), static_cast<uint32_t>(oc.size()), nullptr, 0, kHashSha256, kHashSha256, 2,
                                    false, k.key, 1, true, spare, pt, log));
  EXPECT_EQ(str(pt), secret);
  // PKCS#1 v1.5 both ways.
  ct.clear();
  ASSERT_TRUE(Rsa2::padAndEncrypt(u(secret), static_cast<uint32_t>(secret.size()), nullptr, 0, 0, 0, 1, k.key, 0, true,
                                  ct, log));
  writeFile(k.path("v15.bin"), ct.getData(), ct.getSize());
  EXPECT_EQ(runCommand("openssl pkeyutl -decrypt -inkey " + k.path("key.pem") + " -in " + k.path("v15.bin") +
                       " -pkeyopt rsa_padding_mode:pkcs1"),
            secret);
  runCommand("openssl pkeyutl -encrypt -pubin -inkey " + k.path("pub.pem") + " -in " + k.path("plain.txt") + " -out " +
             k.path("ossl_v15.bin") + " -pkeyopt rsa_padding_mode:pkcs1");
  std::string vc = readFile(k.path("ossl_v15.bin"));
  pt.clear();
  DataBuffer der;
  // The key goes in as PKCS#8 DER bytes this time, so decryptWithDerKey has to parse it itself
  // instead of receiving a loaded rsa_key.
  der.append(readFile(k.path("key8.der")).data(), static_cast<uint32_t>(readFile(k.path("key8.der")).size()));
  DataBuffer in;
  in.append(vc.data(), static_cast<uint32_t>(vc.size()));
  ASSERT_TRUE(Rsa2::decryptWithDerKey(der, false, 0, 0, nullptr, 0, in, pt, log));
  EXPECT_EQ(str(pt), secret);
  // Little-endian output is the reversed big-endian form.
  DataBuffer le;
  // Only the first 5 bytes of the secret are encrypted. The decrypt call must pass false for the
  // byte order as well, since the ciphertext is stored reversed.
  ASSERT_TRUE(Rsa2::padAndEncrypt(u(secret), 5, nullptr, 0, 0, 0, 1, k.key, 0, false, le, log));
  pt.clear();
  ASSERT_TRUE(Rsa2::decryptAndUnpad(le.getData(), le.getSize(), nullptr, 0, 0, 0, 1, false, k.key, 1, false, spare, pt,
                                    log));
  EXPECT_EQ(str(pt), secret.substr(0, 5));
}

namespace {

struct WpCounts {
  int pass = 0, fail = 0, acceptable = 0;
};

// Runs every case of a Wycheproof RSA file through `check`, which says
// whether the case came out as valid.
template <class Check>
WpCounts runWycheproof(const std::string& file, Check check) {
  // Each line is split at white space. A line starting with "G" opens a group with a key and its
  // algorithm names, and every other line is a case belonging to the last group read.
  std::istringstream lines(wycheproofLines(file));
  WpCounts c;
  rsa_key key;
  std::string keyDer, hashName, mgfName, sLen;
  bool keyOk = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "G") {
      in >> keyDer >> hashName >> mgfName >> sLen;
      LogNull log;
      std::string der = fromHex(keyDer);
      // The key and keyOk stay in force until the next group line. Under a key that did not load,
      // each case counts as not valid and check is not called.
      keyOk = key.loadRsaDer(u(der), static_cast<uint32_t>(der.size()), log);
      EXPECT_TRUE(keyOk) << file;
      continue;
    }
    std::string id, msg, sig, label, result;
    in >> id >> msg >> sig >> label >> result;
    // An empty field is written as "-", because >> skips white space and an empty column would
    // shift all later ones.
    auto unhex = [](const std::string& h) { return h == "-" ? std::string() : fromHex(h); };
    // check also runs for cases marked "acceptable", so they still exercise the code even though
    // their outcome is not judged.
    bool valid = keyOk && check(key, hashIdOf(hashName), hashIdOf(mgfName), unhex(msg), unhex(sig), unhex(label));
    if (result == "acceptable") {
      // Either outcome is allowed for these cases; they are counted apart, so they cannot raise
      // the pass count checked at the end.
      ++c.acceptable;
    } else if (valid == (result == "valid")) {
      // A pass means agreement in either direction: an "invalid" case passes when check returned
      // false, a "valid" one when it returned true.
      ++c.pass;
    } else {
      ++c.fail;
      ADD_FAILURE() << file << " tcId " << id << " expected " << result;
    }
  }
  std::cout << "[wycheproof] " << file << ": " << c.pass << " pass, " << c.fail << " fail, " << c.acceptable
            << " acceptable\n";
  // A missing or empty vector file would run no cases and so report no failures. The minimum pass
  // count turns that into an error.
  EXPECT_GT(c.pass, 20) << file;
  return c;
}

// Joins the verifier's two results into one verdict: an error return, as for a malformed block,
// and a clean run with valid false both count as a refusal.
bool verifySig(const rsa_key& key, int hashId, int mgfId, int padding, const std::string& msg, const std::string& sig) {
  LogNull log;
  std::string h = sha(msg, hashId);
  bool valid = false;
  bool ok = Rsa2::verifyHashAutoRetry(u(sig), static_cast<uint32_t>(sig.size()), u(h), static_cast<uint32_t>(h.size()),
                                      hashId, padding, mgfId, valid, key, 0, log);
  return ok && valid;
}

// Success needs the right plaintext as well as a true return, so a decryption that yields other
// bytes counts as a refusal.
bool decrypts(const rsa_key& key, int hashId, int mgfId, int padding, const std::string& msg, const std::string& ct,
              const std::string& label) {
  LogNull log;
  DataBuffer out;
  bool spare = false;
  bool ok = Rsa2::decryptAndUnpad(u(ct), static_cast<uint32_t>(ct.size()), u(label), static_cast<uint32_t>(label.size()),
                                  hashId, mgfId, padding, false, key, 1, true, spare, out, log);
  return ok && str(out) == msg;
}

}  // namespace

TEST(RsaWycheproof, Pkcs1Signatures) {
  for (const char* f : {"rsa_signature_2048_sha256_test.json", "rsa_signature_3072_sha256_test.json"})
    runWycheproof(f, [](const rsa_key& key, int h, int, const std::string& m, const std::string& s, const std::string&) {
      // The hash id is passed in the mask-function slot too, and the mgf argument is ignored,
      // because PKCS#1 v1.5 padding has no mask function.
      return verifySig(key, h, h, 1, m, s);
    });
}

// The group's salt length and a signature of exactly k bytes are checked
// here; verifyHash itself accepts any salt length, so it must accept every
// valid case as well.
TEST(RsaWycheproof, PssSignatures) {
  runWycheproof("rsa_pss_2048_sha256_mgf1_32_test.json",
                [](const rsa_key& key, int h, int mgf, const std::string& m, const std::string& s, const std::string&) {
                  LogNull log;
                  std::string hash = sha(m, h);
                  DataBuffer em;
                  bool valid = false;
                  // The length test comes first, so a signature of the wrong size is refused
                  // before any arithmetic. The public operation then recovers the encoded block,
                  // and pss_verify gets 32 as the required salt length.
                  bool strict = s.size() == mpIntByteCount(key.n) &&
                                Rsa2::exptMod(u(s), static_cast<uint32_t>(s.size()), 0, key, true, em, log) &&
                                pss_verify(u(hash), 32, h, em.getData(), em.getSize(), mgf, key.getModulusBitLen(),
                                           valid, log, 32) &&
                                valid;
                  if (strict) {
                    // This must be an EXPECT, since an ASSERT macro returns void and the lambda
                    // returns bool.
                    EXPECT_TRUE(verifySig(key, h, mgf, 3, m, s));
                  }
                  return strict;
                });
}

TEST(RsaWycheproof, OaepDecryption) {
  for (const char* f : {"rsa_oaep_2048_sha1_mgf1sha1_test.json", "rsa_oaep_2048_sha256_mgf1sha256_test.json"})
    runWycheproof(f, [](const rsa_key& key, int h, int mgf, const std::string& m, const std::string& c,
                        const std::string& l) { return decrypts(key, h, mgf, 2, m, c, l); });
}

TEST(RsaWycheproof, Pkcs1Decryption) {
  runWycheproof("rsa_pkcs1_2048_test.json",
                [](const rsa_key& key, int, int, const std::string& m, const std::string& c, const std::string&) {
                  // Version 1.5 padding uses neither a hash nor a label, so the ids are 0 and the
                  // label is empty.
                  return decrypts(key, 0, 0, 1, m, c, "");
                });
}

TEST(Rsa, VerificationComparesTheWholeBlock) {
  OpensslKey& k = sharedKey();
  LogNull log;
  std::string h = sha("abc", kHashSha256);
  // valid starts as true so that a verifier which forgot to write its verdict would fail the first
  // EXPECT_FALSE.
  bool valid = true, retry = false;
  DataBuffer sig;
  // A DigestInfo naming SHA3-256 (same length) does not verify as SHA-256.
  ASSERT_TRUE(Rsa2::padAndSignHash(u(h), 32, 1, kHashSha3_256, -1, k.key, 1, true, sig, log));
  // verifyHash takes the signature and hash id just as given. The auto-retry form used elsewhere
  // may try other readings, which would blur what is tested here.
  ASSERT_TRUE(Rsa2::verifyHash(sig.getData(), sig.getSize(), u(h), 32, kHashSha256, 1, 0, valid, k.key, 0, false, retry,
                               log));
  EXPECT_FALSE(valid);
  // With no hash id the DigestInfo's algorithm is taken, and it verifies.
  ASSERT_TRUE(Rsa2::verifyHash(sig.getData(), sig.getSize(), u(h), 32, 0, 1, 0, valid, k.key, 0, false, retry, log));
  EXPECT_TRUE(valid);
  // A DigestInfo without the NULL parameters is not the encoding a signer makes.
  std::string noNull = fromHex("302f300b0609608648016503040201" "0420") + h;
  // rsa_pad_and_sign pads and signs the bytes as given, without building a DigestInfo, which lets
  // the test put any content under a genuine signature.
  ASSERT_TRUE(rsa_pad_and_sign(u(noNull), static_cast<uint32_t>(noNull.size()), k.key, 1, true, sig, log));
  ASSERT_TRUE(Rsa2::verifyHash(sig.getData(), sig.getSize(), u(h), 32, kHashSha256, 1, 0, valid, k.key, 0, false, retry,
                               log));
  EXPECT_FALSE(valid);
  // A DigestInfo followed by one more byte is refused.
  std::string withExtra = fromHex("3031300d060960864801650304020105000420") + h + "x";
  ASSERT_TRUE(rsa_pad_and_sign(u(withExtra), static_cast<uint32_t>(withExtra.size()), k.key, 1, true, sig, log));
  TextLog tl;
  EXPECT_FALSE(Rsa2::verifyHash(sig.getData(), sig.getSize(), u(h), 32, kHashSha256, 1, 0, valid, k.key, 0, false,
                                retry, tl));
  EXPECT_TRUE(tl.has("ASN.1 has additional data."));

  // Reversed (CryptoAPI order) signatures verify; with the tell-caller flag
  // the caller is told instead.
  // (A reversal that is not below n needs the reversed order to decode at
  // all, which is not a case for the caller to hear about.)
  DataBuffer nb;
  mpIntToUnsignedBytes(k.key.n, nb);
  // A 2048-bit modulus starts with a byte of at least 0x80, so each try succeeds about half the
  // time or better, and 100 tries practically always find one. h is reassigned together with sig,
  // and the checks below rely on the pair from the last pass.
  for (int i = 0; i < 100; ++i) {
    h = sha("abc" + std::to_string(i), kHashSha256);
    ASSERT_TRUE(Rsa2::padAndSignHash(u(h), 32, 1, kHashSha256, -1, k.key, 1, true, sig, log));
    // The last byte becomes the first after reversal. If it is smaller than the first byte of n,
    // the reversed number is below n.
    if (sig.lastByte() < nb.firstByte()) break;
  }
  std::reverse(sig.getData(), sig.getData() + sig.getSize());
  ASSERT_TRUE(Rsa2::verifyHashAutoRetry(sig.getData(), sig.getSize(), u(h), 32, kHashSha256, 1, 0, valid, k.key, 0,
                                        log));
  EXPECT_TRUE(valid);
  EXPECT_FALSE(Rsa2::verifyHash(sig.getData(), sig.getSize(), u(h), 32, kHashSha256, 1, 0, valid, k.key, 0, true,
                                retry, log));
  EXPECT_TRUE(retry);
  // The SSH form and the TLS form without DigestInfo.
  std::reverse(sig.getData(), sig.getData() + sig.getSize());
  ASSERT_TRUE(Rsa2::verifyHashSsh(sig.getData(), sig.getSize(), u(h), 32, valid, k.key, log));
  EXPECT_TRUE(valid);
  // 36 bytes is the length of an MD5 and a SHA-1 value together, 16 + 20, as older TLS versions
  // sign them. The content is plain filler, since the signer treats it as opaque.
  std::string md5sha1(36, 'm');
  ASSERT_TRUE(Rsa2::signSslSig(u(md5sha1), 36, k.key, sig, log));
  EXPECT_EQ(sig.getSize(), 256u);
  ASSERT_TRUE(Rsa2::verifySslSig(sig.getData(), sig.getSize(), u(md5sha1), 36, valid, k.key, log));
  EXPECT_TRUE(valid);
  DataBuffer recovered;
  ASSERT_TRUE(rsa_unsign(sig.getData(), sig.getSize(), recovered, k.key, 0, log));
  EXPECT_EQ(str(recovered), md5sha1);
  ASSERT_TRUE(Rsa2::unsignSslSig(sig.getData(), sig.getSize(), nullptr, 0, k.key, 1, 0, recovered, log));
  EXPECT_EQ(str(recovered), md5sha1);
  // MD4 has no DigestInfo OID.
  TextLog t2;
  EXPECT_FALSE(Rsa2::padAndSignHash(u(h), 16, 1, kHashMd4, -1, k.key, 1, true, sig, t2));
  EXPECT_TRUE(t2.has("No OID available for selected hash algorithm"));
}

TEST(Rsa, PrivateOperationIsCheckedAndNotLogged) {
  OpensslKey& k = sharedKey();
  rsa_key bad;
  // The shared key must stay intact for the other tests, so the damage is done to a copy.
  bad.copyFrom(k.key);
  // A wrong dP spoils only the half computed modulo p, while n and e stay correct. Raising the
  // result to the public exponent therefore no longer gives the input back, and the check notices.
  mpIntAddDigit(bad.dP, 2, bad.dP);
  std::string h = sha("x", kHashSha256);
  DataBuffer sig;
  TextLog tl;
  EXPECT_FALSE(Rsa2::padAndSignHash(u(h), 32, 1, kHashSha256, -1, bad, 1, true, sig, tl));
  EXPECT_TRUE(tl.has("RSA private-key result failed the public-key check."));
  // A signature with one wrong CRT half can reveal a prime factor of n, so nothing of it may reach
  // the output.
  EXPECT_EQ(sig.getSize(), 0u);
  // A ciphertext that does not decrypt logs no private-key output.
  std::string junk(256, '\x11');
  DataBuffer out;
  bool spare = false;
  TextLog t2;
  EXPECT_FALSE(Rsa2::decryptAndUnpad(u(junk), 256, nullptr, 0, 0, 0, 1, false, k.key, 1, true, spare, out, t2));
  EXPECT_FALSE(t2.has("Packet"));
  // Key checks name the differing value only.
  rsa_key other;
  other.copyFrom(k.key);
  // Only qInv is changed, so the log has to name that member and no other value has to be wrong
  // for the check to fail.
  mpIntAddDigit(other.qInv, 1, other.qInv);
  TextLog t3;
  EXPECT_FALSE(Rsa2::verifyPrivateKey(other, t3));
  EXPECT_TRUE(t3.has("InverseQ is different."));
  EXPECT_TRUE(t3.has("RSA key verification failed (2)"));
  StringBuffer dHex;
  mpIntToString(k.key.d, dHex, 16);
  // The first 40 hex digits of d are enough to show whether the private exponent was written to
  // the log.
  EXPECT_FALSE(t3.has(std::string(dHex.getString()).substr(0, 40)));
}

TEST(Rsa, KeyGenerationAndEngineEdges) {
  LogNull log;
  rsa_key key;
  // The size is given in bytes: 128 gives the 1024-bit modulus checked next. The two refused sizes
  // further down, 63 and 1025, are byte counts as well.
  ASSERT_TRUE(Rsa2::makeKey(128, 65537, key, log));
  EXPECT_EQ(mpIntBitCount(key.n), 1024u);
  EXPECT_TRUE(Rsa2::verifyPrivateKey(key, log));
  TextLog tl;
  EXPECT_FALSE(Rsa2::makeKey(63, 65537, key, tl));
  EXPECT_FALSE(Rsa2::makeKey(1025, 65537, key, tl));
  EXPECT_TRUE(tl.has("invalid modulus size"));
  // An even exponent shares the factor 2 with p - 1 and q - 1, so no private exponent exists for
  // it.
  EXPECT_FALSE(Rsa2::makeKey(128, 65536, key, tl));
  EXPECT_TRUE(tl.has("invalid exponent"));

  OpensslKey& k = sharedKey();
  DataBuffer nBytes, out;
  mpIntToUnsignedBytes(k.key.n, nBytes);
  // An input equal to n is still taken, and n + 1 is the first value refused, which pins the limit
  // of the range check exactly.
  EXPECT_TRUE(Rsa2::exptMod(nBytes.getData(), nBytes.getSize(), 0, k.key, false, out, log));
  mp_int np1;
  mpIntAddDigit(k.key.n, 1, np1);
  DataBuffer big;
  mpIntToUnsignedBytes(np1, big);
  TextLog t2;
  EXPECT_FALSE(Rsa2::exptMod(big.getData(), big.getSize(), 0, k.key, false, out, t2));
  EXPECT_TRUE(t2.has("Invalid RSA input value"));

  // A ciphertext one byte short decrypts as if it had its leading zero.
  std::string secret = "short";
  DataBuffer ct, pt;
  bool spare = false;
  // The size test comes first, so firstByte is not read from the empty buffer on the first pass. A
  // leading zero turns up in roughly one of 128 to 256 ciphertexts, so the loop often ends without
  // one.
  for (int tries = 0; tries < 64 && (ct.getSize() == 0 || ct.firstByte() != 0); ++tries) {
    ct.clear();
    Rsa2::padAndEncrypt(u(secret), 5, nullptr, 0, 0, 0, 1, k.key, 0, true, ct, log);
  }
  ASSERT_EQ(ct.getSize(), 256u);
  // Runs only if the loop met a ciphertext with a leading zero; dropping that byte leaves the same
  // number in 255 bytes.
  if (ct.firstByte() == 0) {
    ASSERT_TRUE(Rsa2::decryptAndUnpad(ct.getData() + 1, 255, nullptr, 0, 0, 0, 1, false, k.key, 1, true, spare, pt, log));
    EXPECT_EQ(str(pt), secret);
  }
  TextLog t3;
  // Three missing bytes are too many to be treated as lost zeros, so the length itself is refused.
  EXPECT_FALSE(Rsa2::decryptAndUnpad(ct.getData(), 253, nullptr, 0, 0, 0, 1, false, k.key, 1, true, spare, pt, t3));
  EXPECT_TRUE(t3.has("Input length not equal to modulus length"));
}

TEST(RsaPadding, LengthRules) {
  LogNull log;
  TextLog tl;
  DataBuffer out;
  std::string m35(35, 'a');
  ASSERT_TRUE(Pkcs1_5_encode(u(m35), 35, 1, 2048, out, log));
  // The encoded block is 256 bytes: three fixed bytes, 35 of message and 256 - 3 - 35 = 218 of
  // padding. The message of 'a' adds no 0xFF of its own.
  EXPECT_EQ(std::count(out.getData(), out.getData() + out.getSize(), 0xFF), 218);
  // Seven 0xFF bytes are enough for type 1; seven non-zero bytes are not for type 2.
  std::string t1 = fromHex("0001FFFFFFFFFFFFFF00") + std::string(246, 'z');
  bool ok = false, spare = false;
  DataBuffer msg;
  EXPECT_TRUE(Pkcs1_5_decode(u(t1), 256, 1, 2048, msg, ok, spare, log));
  std::string t2 = fromHex("00020101010101010100") + std::string(246, 'z');
  EXPECT_FALSE(Pkcs1_5_decode(u(t2), 256, 2, 2048, msg, ok, spare, tl));
  EXPECT_TRUE(tl.has("Invalid PKCS v1.5 PS length"));
  // A type-2 block that lost its leading zero decodes the same.
  std::string full = fromHex("000201010101010101010100") + "payload";
  // The parts are 2 + 118 + 1 + 7 = 128 bytes, a full block for 1024 bits. The decode call starts
  // one byte in and passes 127.
  full = fromHex("0002") + std::string(128 - 3 - 7, '\x05') + std::string(1, '\0') + "payload";
  msg.clear();
  ASSERT_TRUE(Pkcs1_5_decode(u(full) + 1, 127, 2, 1024, msg, ok, spare, log));
  EXPECT_EQ(str(msg), "payload");
  // A block of the other type is refused.
  EXPECT_FALSE(Pkcs1_5_decode(u(t1), 256, 2, 2048, msg, ok, spare, log));
  // OAEP with SHA-256 and a 1024-bit key takes at most 62 bytes.
  std::string m62(62, 'q'), m63(63, 'q');
  EXPECT_TRUE(oaep_encode(u(m62), 62, nullptr, 0, 1024, kHashSha256, kHashSha256, out, log));
  EXPECT_FALSE(oaep_encode(u(m63), 63, nullptr, 0, 1024, kHashSha256, kHashSha256, out, tl));
  EXPECT_TRUE(tl.has("Message length too large for OAEP"));
  // A wrong label fails without a message.
  ASSERT_TRUE(oaep_encode(u(m62), 62, u(std::string("L")), 1, 1024, kHashSha256, kHashSha256, out, log));
  TextLog quiet;
  DataBuffer dec;
  EXPECT_FALSE(oaep_decode(out.getData(), out.getSize(), nullptr, 0, 1024, kHashSha256, kHashSha256, dec, quiet));
  // The log must stay empty, so that a failed decode gives no hint about which of its checks did
  // not hold.
  EXPECT_TRUE(quiet.text.empty());
  EXPECT_TRUE(oaep_decode(out.getData(), out.getSize(), u(std::string("L")), 1, 1024, kHashSha256, kHashSha256, dec, log));
  EXPECT_EQ(str(dec), m62);
  // PSS salts: the default is the hash length, a long request is cut to fit.
  EXPECT_EQ(pss_default_salt_len(kHashSha256, 2048), 32);
  EXPECT_EQ(pss_default_salt_len(kHashSha1, 2048), 20);
  std::string h(32, 'h');
  // 300 bytes of salt cannot fit into a 256-byte block with a 32-byte hash; the room is 256 - 32 -
  // 2 = 222. The encoder has to shorten the salt, and the verifier finds the length without being
  // told.
  ASSERT_TRUE(pss_encode(u(h), 32, kHashSha256, 300, 2048, out, log));
  bool valid = false;
  ASSERT_TRUE(pss_verify(u(h), 32, kHashSha256, out.getData(), out.getSize(), kHashSha256, 2048, valid, log));
  EXPECT_TRUE(valid);
  // A modulus of 2049 bits encodes into 256 bytes.
  ASSERT_TRUE(pss_encode(u(h), 32, kHashSha256, -1, 2049, out, log));
  // The PSS block covers one bit less than the modulus, here 2048 bits or 256 bytes, although the
  // modulus itself takes 257 bytes.
  EXPECT_EQ(out.getSize(), 256u);
  ASSERT_TRUE(pss_verify(u(h), 32, kHashSha256, out.getData(), out.getSize(), kHashSha256, 2049, valid, log));
  EXPECT_TRUE(valid);
}

TEST(Rsa, StrongNameKeyAndFingerprint) {
  OpensslKey& k = sharedKey();
  LogNull log;
  // A private-key blob: "RSA2" at offset 8, bit length, exponent, then the
  // numbers little-endian.
  std::string f(8, '\0');
  f[0] = 7;
  f[1] = 2;
  f += "RSA2";
  uint32_t bits = 2048;
  // The four bytes are copied in host order, which matches the blob's little-endian layout on a
  // little-endian machine.
  f.append(reinterpret_cast<const char*>(&bits), 4);
  // The length is passed explicitly because the text contains zero bytes, at which a plain C
  // string would end.
  f += std::string("\x01\x00\x01\x00", 4);
  // Writes a number at a fixed width and reverses it. The width matters: the blob has no length
  // fields, so a value with a leading zero byte must still fill its slot or all later numbers
  // would shift.
  auto le = [&](const mp_int& v, uint32_t len) {
    std::string b(len, '\0');
    mpIntToFixedBytes(v, len, reinterpret_cast<unsigned char*>(b.data()));
    std::reverse(b.begin(), b.end());
    f += b;
  };
  le(k.key.n, 256);
  // The order is fixed by position: modulus, both primes, both CRT exponents, the coefficient,
  // then d. The halves take 128 bytes each, n and d 256.
  for (const mp_int* v : {&k.key.p, &k.key.q, &k.key.dP, &k.key.dQ, &k.key.qInv}) le(*v, 128);
  le(k.key.d, 256);
  StringBuffer xml;
  ASSERT_TRUE(Rsa2::snkBytesToXml(u(f), static_cast<uint32_t>(f.size()), xml, log));
  EXPECT_TRUE(xml.contains("<Exponent>AQAB</Exponent>"));
  rsa_key back;
  ASSERT_TRUE(back.loadAnyXmlText(xml.getString(), log));
  EXPECT_TRUE(back.isPrivate());
  EXPECT_EQ(mpIntCompare(back.d, k.key.d), 0);
  // The full blob is 20 + 256 + 5 * 128 + 256 = 1172 bytes, so 500 cuts it off inside the primes
  // and the size must be refused.
  EXPECT_FALSE(Rsa2::snkBytesToXml(u(f), 500, xml, log));
  XString pemPath;
  // The test does not create this file, so the refusal has to come from the name. The upper-case
  // extension shows that case does not matter.
  pemPath.appendUtf8("/tmp/key.PEM");
  TextLog tl;
  EXPECT_FALSE(Rsa2::snkToXml(pemPath, xml, tl));
  EXPECT_TRUE(tl.has("This is a PEM file, not a .snk file."));

  // The fingerprint line: MD5 of the ssh-rsa blob, computed by Python.
  StringBuffer fp, nHex;
  ASSERT_TRUE(Rsa2::sshRsaFingerprint(k.key, fp, log));
  mpIntToString(k.key.n, nHex, 16);
  // SSH writes a positive number with a leading zero byte when its top bit is set. The expression
  // bit_length // 8 + 1 gives this: 257 bytes for a 2048-bit n and 3 for 65537.
  std::string py = runPython(
      "import hashlib, struct\n"
      "def s(b): return struct.pack('>I', len(b)) + b\n"
      "def mp(x):\n"
      "    b = x.to_bytes(x.bit_length() // 8 + 1, 'big')\n"
      "    return s(b)\n"
      "n = int('" + std::string(nHex.getString()) + "', 16)\n"
      "d = hashlib.md5(s(b'ssh-rsa') + mp(65537) + mp(n)).hexdigest()\n"
      "print('ssh-rsa 2048 ' + ':'.join(d[i:i+2] for i in range(0, 32, 2)))\n");
  EXPECT_EQ(std::string(fp.getString()) + "\n", py);
}

TEST(Rsa, PssParametersOfACertificate) {
  OpensslKey& k = sharedKey();
  std::string der = runCommand("openssl req -new -x509 -key " + k.path("key.pem") +
                               " -subj /CN=pss -days 1 -sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:48"
                               " -outform DER 2>/dev/null");
  ASSERT_FALSE(der.empty());
  LogNull log;
  uint32_t used = 0;
  Asn1Ref cert(DecodeToAsn(u(der), static_cast<uint32_t>(der.size()), used, log));
  ASSERT_TRUE(cert);
  int h = 0, m = 0, s = 0;
  // A certificate is a sequence of the signed body, the signature algorithm and the signature, so
  // child 1 is the algorithm identifier with the PSS parameters.
  ASSERT_TRUE(parseRsaSsaPssParams(cert->getChild(1), h, m, s, log));
  EXPECT_EQ(h, kHashSha384);
  EXPECT_EQ(m, kHashSha384);
  EXPECT_EQ(s, 48);
  // Absent members take SHA-1 and a salt of 32; another OID is refused.
  Asn1Ref alg(Asn1::newSequence());
  alg->appendPart(Asn1::newOid("1.2.840.113549.1.1.10"));
  alg->appendPart(Asn1::newSequence());
  ASSERT_TRUE(parseRsaSsaPssParams(alg.get(), h, m, s, log));
  EXPECT_EQ(h, kHashSha1);
  EXPECT_EQ(m, kHashSha1);
  EXPECT_EQ(s, 32);
  Asn1Ref other(Asn1::newSequence());
  other->appendPart(Asn1::newOid("1.2.840.113549.1.1.11"));
  TextLog tl;
  EXPECT_FALSE(parseRsaSsaPssParams(other.get(), h, m, s, tl));
  EXPECT_TRUE(tl.has("Expected OID of 1.2.840.113549.1.1.10"));
  // h held the SHA-1 id from the call before, so the 0 shows that a refusal clears the outputs and
  // leaves no stale value behind.
  EXPECT_EQ(h, 0);
}

TEST(RsaKey, KeyAttributesFromPemHeadersAndPkcs8) {
  OpensslKey& k = sharedKey();
  LogNull log;
  rsa_key key;
  key.copyFrom(k.key);
  // The sample mixes a known attribute with a trailing blank, an unknown one, and a subject line
  // that is no attribute. The dashes at the end are needed, as the checks further down show.
  const char* pem = "Key Attributes\r\n    X509v3 Key Usage: 80 \r\n    Friendly: x\r\nsubject=/CN=a\r\n-----BEGIN";
  TextLog tl;
  // An unknown attribute is logged and skipped, and the call still succeeds with the one it
  // understood.
  ASSERT_TRUE(key.setKeyAttributes(pem, tl));
  EXPECT_TRUE(tl.has("Unrecognized PEM key attribute"));
  EXPECT_STREQ(key.keyAttributesXml().getString(),
               "<contextSpecific tag=\"0\" constructed=\"1\"><sequence><oid>2.5.29.15</oid><set><bits n=\"8\">80</bits>"
               "</set></sequence></contextSpecific>");
  StringBuffer text;
  ASSERT_TRUE(key.keyAttributesToText(text, log));
  // The text form is rebuilt from the stored XML, so the trailing blank, the unknown attribute and
  // the subject line are gone.
  EXPECT_STREQ(text.getString(), "Key Attributes\r\n    X509v3 Key Usage: 80\r\n");
  // The attributes travel in PKCS#8 and come back.
  DataBuffer der;
  ASSERT_TRUE(key.toRsaPkcs8PrivateKeyDer(der, log));
  rsa_key back;
  ASSERT_TRUE(back.loadRsaDer(der, log));
  EXPECT_TRUE(back.keyAttributesXml().equalsSb(key.keyAttributesXml()));
  // openssl reads the PKCS#8 key with its attribute.
  writeFile(k.path("attrs.der"), der.getData(), der.getSize());
  // Error output is merged into stdout, so openssl's complaint is part of the searched text, but
  // only a parsed key prints "Private-Key".
  EXPECT_NE(runCommand("openssl pkey -inform DER -in " + k.path("attrs.der") + " -noout -text 2>&1").find("Private-Key"),
            std::string::npos);
  // No "---" anywhere: false; a header followed only by line breaks: true, unchanged.
  EXPECT_FALSE(back.setKeyAttributes("Key Attributes\r\n    X509v3 Key Usage: 80\r\n", log));
  EXPECT_TRUE(back.setKeyAttributes("Key Attributes\r\n\r\n", log));
  EXPECT_TRUE(back.keyAttributesXml().equalsSb(key.keyAttributesXml()));
  EXPECT_FALSE(back.setKeyAttributes("Proc-Type: 4,ENCRYPTED\r\n", log));
  // A private key with a zero CRT value cannot be written.
  mpIntZero(back.dQ);
  EXPECT_FALSE(back.toRsaPkcs1PrivateKeyDer(der, log));
  // der still held the PKCS#8 bytes written earlier. It must be emptied on failure, or a caller
  // could take the old key for the new output.
  EXPECT_EQ(der.getSize(), 0u);
}

TEST(Rsa, DigestInfoOctets) {
  LogNull log;
  std::string h = sha("abc", kHashSha256);
  DataBuffer info, out;
  ASSERT_TRUE(rsaDigestInfo(u(h), 32, kHashSha256, info, log));
  // The first 19 bytes are the fixed DER header for SHA-256; the 32 hash bytes follow it, and
  // unpacking must return just those.
  EXPECT_EQ(toHexUpper(info.getData(), 19), "3031300D060960864801650304020105000420");
  ASSERT_TRUE(unpackCertVerifyAsn(info, out, log));
  EXPECT_EQ(str(out), h);
  // One byte after the sequence is enough for refusal, even a zero, so the structure has to fill
  // the buffer exactly.
  info.appendChar(0);
  EXPECT_FALSE(unpackCertVerifyAsn(info, out, log));
}

// The public operation's size bounds, judged as openssl's raw public
// operation judges them: random odd moduli, exponents of the given length.
TEST(Rsa, PublicOperationSizeBoundsMatchOpenssl) {
  // accepted is the expectation for both sides. The rows sit around the limits: 16384 modulus bits
  // pass and 16392 do not; with 3072 bits a full-length exponent passes, while above that 64
  // exponent bits pass and 65 do not.
  struct Row {
    int modulusBits, exponentBits;
    bool accepted;
  } rows[] = {
      {16384, 64, true},  {16384, 17, true}, {16392, 17, false}, {16384, 16384, false},
      {4096, 128, false}, {4096, 64, true},  {3072, 3072, true}, {3080, 65, false},
  };
  std::string dir = makeTempDir();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.modulusBits) + "/" + std::to_string(r.exponentBits));
    // ASSERT inside this lambda leaves only the lambda, not the test, but it still marks the test
    // as failed.
    auto randomOdd = [](int bits, mp_int& out) {
      DataBuffer b;
      int bytes = (bits + 7) / 8;
      ASSERT_TRUE(appendRandomBytes(bytes, b));
      unsigned char* p = b.getData();
      int top = bits - 8 * (bytes - 1);  // bits used in the first byte
      // Clears the bits above the wanted length and sets the highest one, so the number has
      // exactly that many bits. For 17 bits there are 3 bytes and top is 1, so the first byte
      // becomes 1; for 16384 bits top is 8 and 0x80 is set.
      p[0] = static_cast<unsigned char>((p[0] & ((1u << top) - 1)) | (1u << (top - 1)));
      p[bytes - 1] |= 1;
      ASSERT_TRUE(mpIntFromUnsignedBytes(out, p, static_cast<uint32_t>(bytes)));
    };
    rsa_key key;
    randomOdd(r.modulusBits, key.n);
    if (r.exponentBits == 17) {
      mpIntFromUnsignedBytes(key.e, u(std::string("\x01\x00\x01", 3)), 3);
    } else {
      randomOdd(r.exponentBits, key.e);
      // An exponent as long as the modulus can come out larger, and openssl would refuse it for
      // that reason instead of its length. n - 2 is below n and still odd.
      if (mpIntCompare(key.e, key.n) >= 0) mpIntSubDigit(key.n, 2, key.e);
    }
    DataBuffer der, in, out;
    LogNull quiet;
    ASSERT_TRUE(key.toRsaPkcs1PublicKeyDer(der, quiet));
    ASSERT_TRUE(appendRandomBytes((r.modulusBits + 7) / 8, in));
    // All the moduli have a bit length divisible by 8, so their first byte is at least 0x80 and a
    // zero here makes the input smaller. The length stays that of the modulus, as unpadded
    // operation needs.
    in.getData()[0] = 0;  // below the modulus
    writeFile(dir + "/pub.der", der.getData(), der.getSize());
    writeFile(dir + "/in.bin", in.getData(), in.getSize());
    std::string verdict =
        runCommand("cd " + dir +
                   " && openssl pkeyutl -verifyrecover -pubin -keyform DER -inkey pub.der"
                   " -pkeyopt rsa_padding_mode:none -in in.bin -out out.bin 2>err.txt"
                   " && echo ok || cat err.txt");
    // On failure the shell prints err.txt instead, so verdict then holds openssl's error text,
    // which is searched below.
    bool opensslOk = verdict == "ok\n";
    EXPECT_EQ(opensslOk, r.accepted) << verdict;
    TextLog tl;
    // The clock covers the call to exptMod alone, not the key writing or the openssl process.
    auto t0 = std::chrono::steady_clock::now();
    bool ours = Rsa2::exptMod(in.getData(), in.getSize(), 0, key, true, out, tl);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(ours, r.accepted);
    if (opensslOk && ours) {
      // The raw results must agree byte for byte, leading zeros included, since both sides return
      // the full modulus length.
      EXPECT_EQ(str(out), readFile(dir + "/out.bin"));
    }
    if (!r.accepted) {
      // The time limit shows that the refusal comes before the exponentiation, whose cost with a
      // 16384-bit exponent is what the bounds are there to avoid.
      EXPECT_LT(ms, 50.0);
      EXPECT_TRUE(tl.has(r.modulusBits > 16384 ? "RSA modulus too large"
                                               : "RSA public exponent too large"));
      // openssl words the two refusals differently. If the text does not blame the modulus it must
      // blame the exponent, which rules out a failure for some unrelated reason such as an
      // unreadable key file.
      if (verdict.find("modulus too large") == std::string::npos) {
        EXPECT_NE(verdict.find("bad e value"), std::string::npos) << verdict;
      }
    }
  }
  runCommand("rm -rf " + dir);
}
