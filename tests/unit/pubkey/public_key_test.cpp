// The generic key container against openssl: every key form it writes
// equals openssl's, openssl's plain and encrypted forms load, and our
// encrypted PEM opens in openssl with the password. Then the Ed25519 key
// forms, JWK thumbprints, the sniffing loaders and the TLS 1.3 check.
#include "pubkey/public_key.h"

#include <gtest/gtest.h>

#include <string>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/hash_ids.h"
#include "crypto/sym_settings.h"
#include "pubkey/asn1.h"
#include "pubkey/ed25519_key.h"
#include "pubkey/key_base.h"
#include "pubkey/ssh_wire.h"
#include "pubkey_test_util.h"
#include "text/text_ops.h"

using namespace varnok;
using namespace pubkeytest;

namespace {

// openssl commands making key.pem (PKCS#8) in the current directory.
struct Kind {
  // Also the suffix of the gtest name, so it may hold only letters, digits and underscores. For
  // rsa and dsa it doubles as the openssl subcommand that writes the traditional encrypted form.
  const char* name;
  // Run by makeKey in a fresh directory and followed by more commands joined with &&, so it must
  // end with a status of zero once key.pem exists.
  const char* make;
  // When false, the traditional writers are not compared and key8.der takes the place of trad.der
  // in the loading check.
  bool traditionalDiffers;  // a traditional form of its own (PKCS#1, DSA, SEC 1)
  // Private forms byte-equal to openssl's; the EC writer leaves the optional
  // public key out of the SEC 1 body, so those are compared after openssl
  // has read them.
  bool exactPrivate;
};

// Both parameterized tests run once for each row. EncryptedFormsBothWays also asks for "rsa" and
// "dsa" by name, so renaming those rows would silently drop its traditional-form checks.
const Kind kKinds[] = {
    {"rsa", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem", true,
     true},
    {"dsa",
     "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out p.pem && "
     "openssl genpkey -paramfile p.pem -out key.pem",
     true, true},
    {"ed25519", "openssl genpkey -algorithm ED25519 -out key.pem", false, true},
    {"p256", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem", true,
     false},
    {"p384", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out key.pem", true,
     false},
    {"p521", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out key.pem", true,
     false},
};

// Our PEM writer ends lines with CR LF, while the files openssl writes here have LF alone.
// Dropping each CR lets the two texts be compared as whole strings.
std::string lf(std::string s) {
  std::string o;
  for (char c : s)
    if (c != '\r') o += c;
  return o;
}

// Declared ahead of its definition because opensslPublicOf needs it.
std::string b64Of(const DataBuffer& d);

// The public key DER openssl derives from a private key DER.
std::string opensslPublicOf(const DataBuffer& der) {
  // Base64 lets binary DER, zero bytes included, travel through a shell command line. If openssl
  // cannot read the key, the result is an empty string.
  return runCommand("echo " + b64Of(der) +
                    " | base64 -d | openssl pkey -inform DER -pubout -outform DER");
}

// Compares a private key DER with openssl's by one of two routes. With exactPrivate the bytes must
// match; otherwise openssl derives the public key from each DER and those must match, which
// ignores a field that only one side wrote.
void expectPrivateDer(const Kind& k, const DataBuffer& der, const std::string& opensslDer) {
  if (k.exactPrivate) {
    EXPECT_EQ(str(der), opensslDer);
    return;
  }
  DataBuffer theirs;
  theirs.append(opensslDer.data(), static_cast<uint32_t>(opensslDer.size()));
  std::string pub = opensslPublicOf(der);
  // If openssl rejected both inputs, both results would be empty and the comparison below would
  // pass.
  EXPECT_FALSE(pub.empty());
  EXPECT_EQ(pub, opensslPublicOf(theirs));
}

// Result of makeKey; dir ends in a slash, so file names are appended to it directly.
struct Made {
  std::string dir;
  bool ok = false;
};

Made makeKey(const Kind& k) {
  Made m;
  m.dir = makeTempDir() + "/";
  std::string cd = "cd " + m.dir + " && ";
  // The steps are joined with &&, so "ok" is printed only when the required files were written.
  // The group in braces ends in true, so a key type for which openssl cannot write the traditional
  // files still counts as made.
  m.ok = runCommand(
             cd + k.make +
             " 2>/dev/null && openssl pkey -in key.pem -pubout -out pub.pem && "
             "openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key8.der && "
             "openssl pkey -in key.pem -pubout -outform DER -out pub.der && "
             "{ openssl pkey -in key.pem -outform DER -out trad.der; "
             "openssl pkey -in key.pem -traditional -out trad.pem; true; } 2>/dev/null && echo ok")
             .find("ok") != std::string::npos;
  return m;
}

// An empty password is what the tests pass for unencrypted PEM.
bool loadPemText(_vnPublicKey& key, const std::string& text, const char* password, bool wantPrivate,
                 LogBase& log) {
  XString t(text.c_str()), pw(password);
  return key.loadPem2(wantPrivate, pw, t, log);
}

// Has no state of its own; it exists to carry the Kind parameter and the suite name.
class OpensslKeys : public ::testing::TestWithParam<Kind> {};

TEST_P(OpensslKeys, FormsEqualOpensslOutput) {
  const Kind& k = GetParam();
  Made m = makeKey(k);
  ASSERT_TRUE(m.ok);
  TextLog log;
  _vnPublicKey key;
  ASSERT_TRUE(loadPemText(key, readFile(m.dir + "key.pem"), "", true, log)) << log.text;
  ASSERT_TRUE(key.isPrivateKey());
  DataBuffer der;
  ASSERT_TRUE(key.toPrivKeyDer(false, der, log)) << log.text;
  expectPrivateDer(k, der, readFile(m.dir + "key8.der"));
  // The same buffer is used for one DER after another and compared whole, so each writer has to
  // replace the earlier contents instead of adding to them.
  ASSERT_TRUE(key.toPubKeyDer(false, der, log));
  EXPECT_EQ(str(der), readFile(m.dir + "pub.der"));
  if (k.traditionalDiffers) {
    ASSERT_TRUE(key.toPrivKeyDer(true, der, log));
    expectPrivateDer(k, der, readFile(m.dir + "trad.der"));
    StringBuffer pem;
    ASSERT_TRUE(key.toPrivateKeyPem(true, pem, log));
    // For EC keys this asks only that the traditional PEM can be written; the content was checked
    // through the DER above.
    if (k.exactPrivate) {
      EXPECT_EQ(lf(pem.getString()), readFile(m.dir + "trad.pem"));
    }
  }
  StringBuffer pem;
  ASSERT_TRUE(key.toPrivateKeyPem(false, pem, log));
  if (k.exactPrivate) {
    EXPECT_EQ(lf(pem.getString()), readFile(m.dir + "key.pem"));
  }
  // Emptied so that the comparison sees the public key text alone, whether or not the writer
  // appends.
  pem.clear();
  ASSERT_TRUE(key.toPublicKeyPem(false, pem, log));
  EXPECT_EQ(lf(pem.getString()), readFile(m.dir + "pub.pem"));

  // The public key file gives the same public key; the traditional DER loads too.
  _vnPublicKey pub, trad;
  ASSERT_TRUE(loadPemText(pub, readFile(m.dir + "pub.pem"), "", false, log));
  EXPECT_FALSE(pub.isPrivateKey());
  StringBuffer fa, fb;
  // One key was loaded with its private half and the other from the public file, so equal
  // fingerprints mean that the fingerprint depends on the public half alone.
  ASSERT_TRUE(pub.getFingerprint(fa, log) && key.getFingerprint(fb, log));
  EXPECT_TRUE(fa.equalsSb(fb));
  // Ed25519 has no traditional form of its own, so its PKCS#8 DER is loaded instead.
  std::string tradBytes = readFile(m.dir + (k.traditionalDiffers ? "trad.der" : "key8.der"));
  DataBuffer tradDer;
  tradDer.append(tradBytes.data(), static_cast<uint32_t>(tradBytes.size()));
  ASSERT_TRUE(trad.loadAnyDer(tradDer, log)) << log.text;
  EXPECT_EQ(trad.getKeyType(), key.getKeyType());
}

TEST_P(OpensslKeys, EncryptedFormsBothWays) {
  const Kind& k = GetParam();
  Made m = makeKey(k);
  ASSERT_TRUE(m.ok);
  std::string cd = "cd " + m.dir + " && ";
  // The unencrypted PKCS#8 is the reference for both directions: what we decrypt and what openssl
  // decrypts must both lead back to it.
  std::string key8 = readFile(m.dir + "key8.der");
  // openssl's encrypted PKCS#8 (PBES2 with AES and with 3DES, the PKCS#12
  // scheme with 3DES) and, for RSA
  // and DSA, the traditional Proc-Type/DEK-Info form.
  std::string made = runCommand(
      cd +
      "openssl pkcs8 -topk8 -in key.pem -v2 aes-256-cbc -passout pass:pw1 -out e1.pem && "
      "openssl pkcs8 -topk8 -in key.pem -v2 des3 -v2prf hmacWithSHA1 -passout pass:pw1 "
      "-out e2.pem && openssl pkcs8 -topk8 -in key.pem -v1 PBE-SHA1-3DES -passout pass:pw1 "
      "-out e3.pem && echo ok");
  ASSERT_NE(made.find("ok"), std::string::npos);
  std::vector<std::string> files = {"e1.pem", "e2.pem", "e3.pem"};
  if (std::string(k.name) == "rsa" || std::string(k.name) == "dsa") {
    for (const char* c : {"-aes256", "-des3", "-aes128"}) {
      // c + 1 skips the dash, so "-aes256" gives the file taes256.pem.
      std::string f = std::string("t") + (c + 1) + ".pem";
      runCommand(cd + "openssl " + k.name + " -in key.pem -traditional " + c +
                 " -passout pass:pw1 -out " + f + " 2>/dev/null");
      // Added even if the openssl command failed. The missing file then reads as empty text and
      // the load below fails, so the case is not skipped unnoticed.
      files.push_back(f);
    }
  }
  TextLog log;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    _vnPublicKey key;
    ASSERT_TRUE(loadPemText(key, readFile(m.dir + f), "pw1", true, log)) << log.text;
    DataBuffer der;
    ASSERT_TRUE(key.toPrivKeyDer(false, der, log));
    expectPrivateDer(k, der, key8);
    // A new object, so that nothing left from the successful load can influence the result for the
    // wrong password.
    _vnPublicKey wrong;
    EXPECT_FALSE(loadPemText(wrong, readFile(m.dir + f), "pw2", true, log));
  }
  // Ours, opened by openssl with the password.
  _vnPublicKey key;
  ASSERT_TRUE(loadPemText(key, readFile(m.dir + "key.pem"), "", true, log));
  // Cipher, key bits and IV length in bytes go together: 16 is the AES block size and 8 that of
  // DES, where 192 bits select triple DES. The last row sets pkcs1 to ask for the traditional
  // form.
  struct Out {
    bool pkcs1;
    int cipher, bits, iv;
  } outs[] = {{false, kCipherAes, 256, 16},
              {false, kCipherAes, 128, 16},
              {false, kCipherDes, 192, 8},
              {true, kCipherAes, 256, 16}};
  for (const Out& o : outs) {
    // The password contains a space, which is why the pass: argument is quoted in the openssl
    // command below.
    XString pw("our pw");
    StringBuffer pem;
    ASSERT_TRUE(key.toPrivateKeyEncryptedPem(o.pkcs1, pw, o.cipher, o.bits, o.iv, pem, log))
        << log.text;
    bool rsaOrDsa = std::string(k.name) == "rsa" || std::string(k.name) == "dsa";
    if (o.pkcs1 && rsaOrDsa) {
      // This row asks for AES-256, yet the traditional form of an RSA or DSA key is expected to be
      // encrypted with triple DES. The cipher arguments do not decide it there.
      EXPECT_NE(std::string(pem.getString()).find("DEK-Info: DES-EDE3-CBC,"), std::string::npos);
    }
    ASSERT_TRUE(writeFile(m.dir + "ours.pem", pem.getString(), pem.length()));
    // openssl decrypts our PEM and writes it as plain PKCS#8, so the result can be compared with
    // key8 even when ours.pem was in the traditional form. A failed decryption gives empty output,
    // which expectPrivateDer rejects.
    std::string back = runCommand(
        cd + "openssl pkcs8 -topk8 -nocrypt -in ours.pem -passin 'pass:our pw' -outform DER");
    DataBuffer backDer;
    backDer.append(back.data(), static_cast<uint32_t>(back.size()));
    expectPrivateDer(k, backDer, key8);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpensslKeys, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                           // Gives readable test names such as
                           // Kinds/OpensslKeys.FormsEqualOpensslOutput/rsa instead of a row
                           // number.
                           return std::string(i.param.name);
                         });

// RFC 8032 section 7.1, test 1.
const char* kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key that belongs to kSeedHex; the two constants must be changed together.
const char* kPubHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// A buffer holding the bytes of a hex text, kept for the scope of the test.
struct Hex {
  // In a call such as setSeed(Hex(x).d.getData()) the temporary lives until the full expression
  // ends, so the pointer stays valid during the call but must not be kept after it.
  explicit Hex(const std::string& hex) { appendEncoded(d, hex.c_str(), "hex"); }
  DataBuffer d;
};

std::string b64Of(const DataBuffer& d) {
  StringBuffer s;
  encodeDB(d, "base64", s);
  return s.getString();
}

// Overload for bytes held in a std::string; the length is passed on, so zero bytes are kept.
std::string b64Of(const std::string& s) {
  DataBuffer d;
  d.append(s.data(), static_cast<uint32_t>(s.size()));
  return b64Of(d);
}

TEST(Ed25519Key, FormsCarryTheEd25519OidAndRoundTrip) {
  _vnPublicKey key;
  LogNull log;
  ASSERT_TRUE(key.newKeyOfType(kKeyEd25519, log));
  ASSERT_TRUE(key.ed25519()->setSeed(Hex(kSeedHex).d.getData()));
  // Only the seed was set, so this shows that setSeed derives the public half as well.
  EXPECT_TRUE(key.ed25519()->publicKey.equals(Hex(kPubHex).d));
  DataBuffer der;
  // Ed25519 has no PKCS#1 form, so the flag must make no difference and both passes expect the
  // same PKCS#8 bytes.
  for (bool pkcs1 : {true, false}) {
    ASSERT_TRUE(key.toPrivKeyDer(pkcs1, der, log));
    EXPECT_EQ(lowerHex(str(der)), std::string("302e020100300506032b657004220420") + kSeedHex);
  }
  ASSERT_TRUE(key.toPubKeyDer(false, der, log));
  // The sequence length 0x2a = 42 is 7 bytes of algorithm, 3 bytes of bit string header and the 32
  // key bytes.
  EXPECT_EQ(lowerHex(str(der)), std::string("302a300506032b6570032100") + kPubHex);
  // With a comment: version 1, the friendly-name attribute and the public key.
  key.m_comment.setString("me");
  ASSERT_TRUE(key.toPrivKeyDer(false, der, log));
  _vnPublicKey back;
  ASSERT_TRUE(back.loadAnyDer(der, log));
  EXPECT_STREQ(back.m_comment.getString(), "me");
  EXPECT_TRUE(back.ed25519()->publicKey.equals(Hex(kPubHex).d));
  // The form of the earlier OID (1.3.101.110) is still read as Ed25519.
  Hex legacy(std::string("302e020100300506032b656e04220420") + kSeedHex);
  ASSERT_TRUE(back.loadAnyDer(legacy.d, log));
  EXPECT_TRUE(back.ed25519()->publicKey.equals(Hex(kPubHex).d));
}

TEST(Ed25519Key, LoadersRefuseMismatchedHalves) {
  std::string seed = fromHex(kSeedHex), pub = fromHex(kPubHex), otherPub = pub;
  // A one-bit change gives a public key that does not belong to the seed while its length and the
  // surrounding encoding stay correct.
  otherPub[0] ^= 1;
  // Each form carries both the seed and the public key, so a loader can compare them. The bad JWK
  // ends in x instead of o: the last of 43 base64url characters holds four data bits, which go
  // from 1010 to 1100, so the decoded key really differs. In the PKCS#8 rows, version 1 allows the
  // public key to follow under tag 81, with length 0x21 for one zero byte and 32 key bytes.
  struct Case {
    const char* what;
    std::string good, bad;
  } cases[] = {
      {"xml", "<Ed25519KeyValue>" + b64Of(seed + pub) + "</Ed25519KeyValue>",
       "<Ed25519KeyValue>" + b64Of(seed + otherPub) + "</Ed25519KeyValue>"},
      {"jwk",
       "{\"kty\":\"OKP\",\"crv\":\"Ed25519\",\"d\":\"nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A\","
       "\"x\":\"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo\"}",
       "{\"kty\":\"OKP\",\"crv\":\"Ed25519\",\"d\":\"nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A\","
       "\"x\":\"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURx\"}"},
      {"pkcs8",
       "3051020101300506032b657004220420" + std::string(kSeedHex) + "8121" + "00" + kPubHex,
       "3051020101300506032b657004220420" + std::string(kSeedHex) + "8121" + "00" +
           lowerHex(otherPub)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The good input shows that the form itself can be read, so the refusal of the bad one is due
    // to the mismatch.
    for (bool good : {true, false}) {
      _vnPublicKey key;
      TextLog log;
      const std::string& in = good ? c.good : c.bad;
      StringBuffer sb;
      sb.append(in.c_str());
      // Built for all three forms, but used only by the PKCS#8 case, where the text is hex.
      Hex der(in);
      bool ok = std::string(c.what) == "xml"   ? key.loadAnyXml(sb, log)
                : std::string(c.what) == "jwk" ? key.loadAnyJwk(sb, log)
                                               : key.loadAnyDer(der.d, log);
      EXPECT_EQ(ok, good) << log.text;
      if (good) {
        EXPECT_TRUE(key.ed25519()->publicKey.equals(Hex(kPubHex).d));
      }
    }
  }
}

TEST(Jwk, ThumbprintFormsGiveTheRfcThumbprints) {
  // A thumbprint is the base64url SHA-256 of a JWK reduced to its required members, in name order
  // and without spaces. Where thumbprintInput is null the text itself is not compared, and the
  // digest alone shows whether it was right.
  struct Case {
    const char* jwk;
    const char* thumbprintInput;
    const char* thumbprint;
  } cases[] = {
      // RFC 7638 section 3.1.
      {"{\"kty\":\"RSA\",\"n\":"
       "\"0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSo"
       "c_BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_"
       "FDW2QvzqY368QQMicA"
       "taSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-"
       "bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_x"
       "BniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw\",\"e\":\"AQAB\",\"alg\":\"RS256\",\"kid\":"
       "\"2011-04-29\"}",
       nullptr, "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs"},
      // RFC 8037 appendix A.3.
      {"{\"kty\":\"OKP\",\"crv\":\"Ed25519\",\"x\":\"11qYAYKxCrfVS_"
       "7TyWQHOg7hcvPapiMlrwIaaPcHURo\"}",
       "{\"crv\":\"Ed25519\",\"kty\":\"OKP\",\"x\":\"11qYAYKxCrfVS_"
       "7TyWQHOg7hcvPapiMlrwIaaPcHURo\"}",
       "kPrK_qmxVWaYVA9wwBF6Iuo3vVzz7TxHCTwXBygrS4k"},
  };
  for (const Case& c : cases) {
    _vnPublicKey key;
    TextLog log;
    StringBuffer in, out;
    in.append(c.jwk);
    ASSERT_TRUE(key.loadAnyJwk(in, log)) << log.text;
    // Passing true selects the thumbprint form. The RSA input also carries alg and kid, which must
    // be left out or the digest would change.
    ASSERT_TRUE(key.toPubKeyJwk(true, out, log));
    if (c.thumbprintInput) {
      EXPECT_STREQ(out.getString(), c.thumbprintInput);
    }
    std::string digest = sha(out.getString(), kHashSha256);
    DataBuffer d;
    // sha returns the 32 raw digest bytes, not hex, so they can be encoded directly.
    d.append(digest.data(), 32);
    StringBuffer tp;
    encodeDB(d, "base64url", tp);
    EXPECT_STREQ(tp.getString(), c.thumbprint);
  }
}

TEST(KeyContainer, PemArmourLinesAndEmptyContainer) {
  // 48 bytes encode to exactly 64 base64 characters, one full line, while the 49th byte has to
  // start a second line. This tests the wrapping on both sides of the limit.
  DataBuffer der48, der49;
  der48.appendCharN(7, 48);
  der49.appendCharN(7, 49);
  StringBuffer a, b;
  // The buffer already holds text without a line end, so pemEncode must append and start the
  // armour on a line of its own.
  a.append("x");
  pemEncode("PUBLIC KEY", der48, a);
  pemEncode("PUBLIC KEY", der49, b);
  std::string sa = a.getString(), sb = b.getString();
  EXPECT_EQ(sa.substr(0, 31), "x\r\n-----BEGIN PUBLIC KEY-----\r\n");
  EXPECT_EQ(sa.size(), 3 + 28 + 64 + 2 + 26);
  // The byte 7 left over after the first 48 encodes to "Bw==".
  EXPECT_NE(sb.find("\r\nBw==\r\n-----END"), std::string::npos);

  _vnPublicKey empty;
  TextLog log;
  DataBuffer out;
  StringBuffer text;
  EXPECT_EQ(empty.getKeyType(), kKeyNone);
  EXPECT_EQ(empty.getBitLength(), 0);
  EXPECT_FALSE(empty.toPubKeyDer(false, out, log));
  EXPECT_TRUE(log.has("No public key."));
  empty.logKeyType(log);
  EXPECT_TRUE(log.has("keyType: None"));
  _vnPublicKey target;
  // The copy fails because there is no key, but the attributes are copied all the same. A false
  // result therefore does not mean that the target is unchanged.
  empty.m_attributes.friendlyName.setString("fn");
  EXPECT_FALSE(target.copyFromPubKey(empty, log));
  EXPECT_TRUE(log.has("Not a recognized key type..."));
  EXPECT_STREQ(target.m_attributes.friendlyName.getString(), "fn");
  // A separate log, since the other already holds messages. Writing the private DER of an empty
  // container fails without a message, unlike the public DER above.
  TextLog quiet;
  EXPECT_FALSE(empty.toPrivKeyDer(false, out, quiet));
  EXPECT_EQ(quiet.text, "");
}

TEST(KeyContainer, SniffingLoaders) {
  _vnPublicKey ed;
  LogNull nolog;
  ASSERT_TRUE(ed.newKeyOfType(kKeyEd25519, nolog) &&
              ed.ed25519()->setSeed(Hex(kSeedHex).d.getData()));
  StringBuffer xml, jwk, pem;
  DataBuffer spki;
  // The results of these writers are not checked here; a form that was not written would fail to
  // load in the loop below.
  ed.toPubKeyXml(xml, nolog);
  ed.toPubKeyJwk(false, jwk, nolog);
  ed.toPublicKeyPem(false, pem, nolog);
  ed.toPubKeyDer(false, spki, nolog);
  // The same public key as an OpenSSH line, with "c" as its comment, so all five texts must load
  // as the key in kPubHex.
  std::string line =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINdamAGCsQq31Uv+08lkBzoO4XLz2qYjJa8CGmj3B1Ea c";
  const std::string texts[] = {xml.getString(), jwk.getString(), pem.getString(), b64Of(spki),
                               line};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    _vnPublicKey k1, k2;
    XString x(t.c_str());
    TextLog log;
    ASSERT_TRUE(k1.loadAnyString(false, x, log)) << log.text;
    EXPECT_TRUE(k1.ed25519()->publicKey.equals(Hex(kPubHex).d));
    // The same text is given once as a string and once as bytes, so both entry points have to
    // recognize each form by its content.
    DataBuffer bytes;
    bytes.append(t.data(), static_cast<uint32_t>(t.size()));
    ASSERT_TRUE(k2.loadAnyFormat(false, bytes, log)) << log.text;
    EXPECT_TRUE(k2.ed25519()->publicKey.equals(Hex(kPubHex).d));
  }
  // Raw DER bytes, and 7-bit text that is no key at all.
  _vnPublicKey k;
  TextLog log;
  EXPECT_TRUE(k.loadAnyFormat(false, spki, log));
  DataBuffer junk;
  junk.append("not a key!", 10);
  EXPECT_FALSE(k.loadAnyFormat(false, junk, log));
  // A JWK of a symmetric key, and kty in lower case, are refused.
  for (const char* j :
       {"{\"kty\":\"oct\",\"k\":\"AAAA\"}", "{\"kty\":\"rsa\",\"n\":\"AQAB\",\"e\":\"AQAB\"}"}) {
    StringBuffer s;
    s.append(j);
    EXPECT_FALSE(k.loadAnyJwk(s, log));
  }
  // Six children starting with an INTEGER are read as a DSA key whatever the value.
  Hex six("3012020105020101020101020101020101020101");
  // The result is ignored on purpose, as only the type chosen matters. The sequence holds 0x12 =
  // 18 bytes, six integers of 3 bytes each, and the first is 5.
  k.loadAnyDer(six.d, log);
  EXPECT_EQ(k.getKeyType(), kKeyDsa);
}

TEST(KeyContainer, Tls13CertificateVerify) {
  std::string dir = makeTempDir() + "/";
  std::string cd = "cd " + dir + " && ";
  // Signs the same content twice with one RSA key, once with PSS and a 32-byte salt and once with
  // PKCS#1 v1.5.
  ASSERT_NE(
      runCommand(
          cd +
          "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out k.pem && "
          "printf 'signed content' > c.bin && "
          "openssl dgst -sha256 -sign k.pem -sigopt rsa_padding_mode:pss -sigopt "
          "rsa_pss_saltlen:32 "
          "-out pss.sig c.bin && openssl dgst -sha256 -sign k.pem -out v15.sig c.bin && echo ok")
          .find("ok"),
      std::string::npos);
  _vnPublicKey key;
  TextLog log;
  ASSERT_TRUE(loadPemText(key, readFile(dir + "k.pem"), "", false, log));
  DataBuffer content, pss, v15;
  content.append("signed content", 14);
  // A signature by a 2048-bit RSA key is 256 bytes long.
  pss.append(readFile(dir + "pss.sig").data(), 256);
  v15.append(readFile(dir + "v15.sig").data(), 256);
  bool valid = false;
  EXPECT_TRUE(key.verifyTls13Signature(2, kHashSha256, content, pss, valid, log)) << log.text;
  EXPECT_TRUE(valid);
  // One more byte means that neither signature matches the content in the calls that follow.
  content.appendChar('!');
  EXPECT_FALSE(key.verifyTls13Signature(2, kHashSha256, content, pss, valid, log));
  EXPECT_FALSE(valid);
  // Here the call returns true while valid is false, whereas the PSS call above returned false for
  // the same changed content. A caller has to look at valid and not at the return value alone.
  EXPECT_TRUE(key.verifyTls13Signature(1, kHashSha256, content, v15, valid, log));
  EXPECT_FALSE(valid);
  _vnPublicKey ed;
  ASSERT_TRUE(ed.newKeyOfType(kKeyEd25519, log) &&
              ed.ed25519()->setSeed(Hex(kSeedHex).d.getData()));
  EXPECT_FALSE(ed.verifyTls13Signature(2, kHashSha256, content, pss, valid, log));
  EXPECT_TRUE(log.has("Need to support non-RSA/EC keys..."));
}

}  // namespace

namespace {

TEST(EccKeyTexts, SshNamesForEveryCurve) {
  // The NIST curves are named by their size, while the other two carry their OID in dotted form
  // after "ecdsa-sha2-".
  struct Case {
    const char* curve;
    const char* sshType;
  } cases[] = {{"P-256", "ecdsa-sha2-nistp256"},
               {"P-384", "ecdsa-sha2-nistp384"},
               {"P-521", "ecdsa-sha2-nistp521"},
               {"P-224", "ecdsa-sha2-nistp224"},
               {"secp256k1", "ecdsa-sha2-1.3.132.0.10"},
               {"brainpoolP256r1", "ecdsa-sha2-1.3.36.3.3.2.8.1.1.7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curve);
    // With no -out, openssl writes the PEM to stdout. A curve it does not support gives empty
    // text, and the load below then fails.
    std::string pem =
        runCommand(std::string("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:") +
                   c.curve + " 2>/dev/null");
    _vnPublicKey key;
    TextLog log;
    ASSERT_TRUE(loadPemText(key, pem, "", true, log)) << log.text;
    DataBuffer blob;
    ASSERT_TRUE(keyToPublicKeyBlob(key, blob, log)) << log.text;
    uint32_t pos = 0;
    StringBuffer type;
    // The key type is the first string in the blob, so reading starts at position 0.
    ASSERT_TRUE(sshReadString(blob, pos, type, log));
    EXPECT_STREQ(type.getString(), c.sshType);
    // The blob reads back as the same key.
    _vnPublicKey back;
    DataBuffer none;
    // The empty second blob stands for the private part, so only the public key is rebuilt. Its id
    // text must still equal that of the key with its private half.
    ASSERT_TRUE(puttyKeyBlobsToKey(blob, none, false, back, log)) << log.text;
    StringBuffer a, b;
    ASSERT_TRUE(key.getKeyIdText(a, log) && back.getKeyIdText(b, log));
    EXPECT_TRUE(a.equalsSb(b));
  }
}

TEST(EccKeyTexts, XmlFormsAndMismatchedJwk) {
  std::string pem =
      runCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null");
  _vnPublicKey key;
  TextLog log;
  ASSERT_TRUE(loadPemText(key, pem, "", true, log));
  StringBuffer id;
  ASSERT_TRUE(key.getKeyIdText(id, log));
  // The XML Signature 1.1 element, with any namespace prefix.
  DataBuffer spki;
  ASSERT_TRUE(key.toPubKeyDer(true, spki, log));
  // The public key DER ends with the uncompressed point, for P-256 one form byte plus two
  // coordinates of 32 bytes, so the last 65 bytes are the point.
  std::string point = str(spki).substr(spki.getSize() - 65);
  std::string dsig =
      "<ds:ECKeyValue xmlns:ds=\"http://www.w3.org/2009/xmldsig11#\"><ds:NamedCurve "
      "URI=\"urn:oid:1.2.840.10045.3.1.7\" /><ds:PublicKey>" +
      b64Of(point) + "</ds:PublicKey></ds:ECKeyValue>";
  // The empty string is a marker for the second pass, which reads back our own private key XML in
  // place of the XML Signature element.
  for (const std::string& xml : {dsig, std::string()}) {
    StringBuffer in;
    if (xml.empty()) {
      ASSERT_TRUE(key.toPrivKeyXml(in, log));
    } else {
      in.append(xml.c_str());
    }
    _vnPublicKey back;
    ASSERT_TRUE(back.loadAnyXml(in, log)) << log.text;
    StringBuffer backId;
    ASSERT_TRUE(back.getKeyIdText(backId, log));
    EXPECT_TRUE(backId.equalsSb(id));
  }
  // A JWK whose d does not belong to its x and y is refused.
  StringBuffer jwk;
  ASSERT_TRUE(key.toPrivKeyJwk(jwk, log));
  std::string j = jwk.getString();
  // The 5 skips the characters "d":" and lands on the first character of the value.
  size_t d = j.find("\"d\":\"") + 5;
  // Picks a letter that differs from the one there, so the scalar changes in its top six bits
  // while the text keeps its length and stays valid base64url.
  j[d] = j[d] == 'A' ? 'B' : 'A';
  StringBuffer bad;
  bad.append(j.c_str());
  _vnPublicKey refused;
  TextLog tl;
  EXPECT_FALSE(refused.loadAnyJwk(bad, tl));
  // The message shows that the key was refused for the mismatch and not for a parsing error.
  EXPECT_TRUE(tl.has("does not belong to the private key")) << tl.text;
}

TEST(EccKeyTexts, RawScalarsBySizeAndPassword) {
  // 32 bytes: P-256, or secp256k1 when the password names it (any case).
  DataBuffer scalar;
  // The repeated byte 0x11 gives a scalar below the order of both curves, so the same 32 bytes are
  // a valid private key on either.
  scalar.appendCharN(0x11, 32);
  // Raw bytes do not name a curve, so the password argument serves as the hint. The mixed-case and
  // upper-case spellings check that case is ignored.
  struct Case {
    const char* password;
    const char* curveType;
  } cases[] = {{"", "ecdsa-sha2-nistp256"},
               {"BitCoin", "ecdsa-sha2-1.3.132.0.10"},
               {"SECP256K1", "ecdsa-sha2-1.3.132.0.10"}};
  for (const Case& c : cases) {
    _vnPublicKey key;
    XString pw(c.password);
    TextLog log;
    ASSERT_TRUE(key.loadAnyDerPw(scalar, pw, log)) << log.text;
    EXPECT_TRUE(key.isPrivateKey());
    StringBuffer fp;
    ASSERT_TRUE(key.getFingerprint(fp, log));
    // The fingerprint text starts with the SSH key type, which reveals the chosen curve; the rest
    // depends on the key and is not compared.
    EXPECT_EQ(std::string(fp.getString()).substr(0, strlen(c.curveType)), c.curveType);
  }
}

}  // namespace
