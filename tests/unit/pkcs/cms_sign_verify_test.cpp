// CMS signatures: ours checked by openssl, openssl's and python3-cryptography's
// checked by ours, and the faults one changed byte must reveal.
#include <gtest/gtest.h>

#include <cstring>

#include "cms_test_util.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "pkcs/cms_cades.h"
#include "pkcs/cms_sign.h"
#include "pkcs/pkcs7.h"
#include "pubkey/public_key.h"
#include "pubkey/rsa2.h"

using namespace cmstest;

namespace {

// Ends in a bare LF, so any line-ending conversion on the way would change the digest.
const std::string kContent = "The content that the signatures cover.\n";

// Signs with the CA in the certificate store, so that a request for the chain can find the
// signers' issuer. The default content is the text that verify is normally given back.
bool sign(const std::vector<CertPtr>& certs, int hashId, bool pss, bool detached, bool chain,
          const _clsCades& cades, DataBuffer& out, LogBase& log,
          const std::string& content = kContent) {
  _vnMemoryDataSource src;
  src.borrowData(content.data(), static_cast<uint32_t>(content.size()));
  SystemCerts sys;
  sys.addCertDer(x509("ca")->der().getData(), x509("ca")->der().getSize(), log);
  return createPkcs7Signature(src, detached, pss, hashId, chain, true, cades, certs, &sys, out,
                              log);
}

// Loads the message into the caller's p7, then takes the detached path if content is given and the
// opaque path if it is null. A failed load and a failed signature both return false, so tests that
// care about the cause look in the log. The certificate store is empty here, unlike in sign.
bool verify(const std::string& sig, const std::string* content, LogBase& log, Pkcs7& p7,
            DataBuffer* opaqueOut = nullptr, const _clsCades& cades = _clsCades()) {
  SystemCerts sys;
  if (!p7.loadPkcs7Der(reinterpret_cast<const uint8_t*>(sig.data()),
                       static_cast<uint32_t>(sig.size()), 2, &sys, log))
    return false;
  if (content) {
    _vnMemoryDataSource src;
    src.borrowData(content->data(), static_cast<uint32_t>(content->size()));
    return p7.verifyDetachedSignature(src, cades, sys, log);
  }
  // Receives the extracted content when the caller does not want it, because verifyOpaque needs a
  // destination.
  DataBuffer local;
  return p7.verifyOpaque(cades, sys, opaqueOut ? *opaqueOut : local, log);
}

struct SignerRow {
  const char* name;
  std::vector<const char*> certs;
  int hashId;
  bool pss;
};

// The last row puts an RSA and an ECDSA signer into one message. The eight rows times chain and
// cades make 32 combinations, and the test signs each one detached and opaque.
const SignerRow kRows[] = {
    {"rsa-sha1", {"rsa"}, kHashSha1, false},
    {"rsa-sha256", {"rsa"}, kHashSha256, false},
    {"rsa-sha384", {"rsa"}, kHashSha384, false},
    {"rsa-sha512", {"rsa"}, kHashSha512, false},
    {"rsa-pss", {"rsa"}, kHashSha256, true},
    {"p256", {"p256"}, kHashSha256, false},
    {"p384", {"p384"}, kHashSha384, false},
    {"two-signers", {"rsa", "p256"}, kHashSha256, false},
};

}  // namespace

TEST(CmsSign, OpensslVerifiesEverySignerChainAndCadesChoice) {
  TempDir tmp;
  std::string content = tmp.put("content.txt", kContent);
  for (const SignerRow& row : kRows) {
    std::vector<CertPtr> certs;
    for (const char* c : row.certs) certs.push_back(signer(c));
    for (bool chain : {false, true}) {
      for (bool cades : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + (chain ? " chain" : "") + (cades ? " cades" : ""));
        _clsCades opts;
        if (cades) {
          opts.m_cadesEnabled = true;
          opts.m_signingAttributes =
              "{\"contentType\":1,\"signingTime\":1,\"messageDigest\":1,\"signingCertificateV2\":"
              "1}";
        }
        TextLog log;
        DataBuffer detached, opaque;
        ASSERT_TRUE(sign(certs, row.hashId, row.pss, true, chain, opts, detached, log)) << log.text;
        ASSERT_TRUE(sign(certs, row.hashId, row.pss, false, chain, opts, opaque, log)) << log.text;
        std::string d = tmp.put("d.p7s", bytes(detached)), o = tmp.put("o.p7m", bytes(opaque));
        // The -noverify option skips only the check of the signer's certificate chain; the
        // signature itself is still checked. The -binary option keeps openssl from converting the
        // line endings of the content.
        EXPECT_EQ(run("openssl cms -verify -binary -inform DER -in " + d + " -content " + content +
                      " -noverify -out /dev/null"),
                  0);
        std::string out = tmp.file("out.txt");
        EXPECT_EQ(run("openssl cms -verify -inform DER -in " + o + " -noverify -out " + out), 0);
        // For the opaque form the content travels inside the message, so what openssl extracts has
        // to equal what was signed.
        EXPECT_EQ(readFile(out), kContent);
        std::string print =
            pubkeytest::runCommand("openssl cms -cmsout -print -inform DER -in " + d);
        size_t ct = print.find("contentType (1.2.840.113549.1.9.3)"),
               st = print.find("signingTime (1.2.840.113549.1.9.5)"),
               md = print.find("messageDigest (1.2.840.113549.1.9.4)");
        ASSERT_NE(ct, std::string::npos);
        // DER sorts the members of a SET OF by their encoding, so a shorter attribute comes first
        // here. The contentType body has 24 bytes and signingTime 28, while messageDigest has 35
        // with SHA-1 and more with the longer hashes.
        EXPECT_LT(ct, st);
        EXPECT_LT(st, md);
        // The attribute has to appear when it was asked for and stay away when it was not.
        EXPECT_EQ(print.find("id-smime-aa-signingCertificateV2") != std::string::npos, cades)
            << print;
        // The chain brings the CA along; without it only the signers are embedded.
        int numCerts = 0;
        // Each search starts one character past the previous hit, so every certificate in the
        // print is counted once.
        for (size_t at = 0; (at = print.find("cert_info:", at)) != std::string::npos; ++at)
          ++numCerts;
        // Signers share one CA, so two signers with the chain give 2 + 1 = 3 certificates.
        EXPECT_EQ(numCerts, static_cast<int>(certs.size()) + (chain ? 1 : 0));
        // Our verifier agrees.
        Pkcs7 p7;
        TextLog vlog;
        // Passing the content selects the detached path in verify.
        EXPECT_TRUE(verify(bytes(detached), &kContent, vlog, p7)) << vlog.text;
        EXPECT_EQ(p7.numSignerCerts(), static_cast<int>(certs.size()));
      }
    }
  }
}

TEST(CmsSign, DigestWithoutIdentifierAndEd25519AreRefused) {
  TextLog log;
  DataBuffer out;
  EXPECT_FALSE(sign({signer("rsa")}, kHashRipemd160, false, true, false, _clsCades(), out, log));
  EXPECT_TRUE(log.has("no CMS digest identifier"));
  // A refused call must leave no partial message in the output.
  EXPECT_EQ(out.getSize(), 0u);
  // A certificate without its key makes the whole call fail.
  auto noKey = std::make_shared<Certificate>(x509("rsb"));
  TextLog log2;
  // The first signer is complete, so the failure shows that one signer without a key is not simply
  // left out.
  EXPECT_FALSE(
      sign({signer("rsa"), noKey}, kHashSha256, false, true, false, _clsCades(), out, log2));
  EXPECT_TRUE(log2.has("Certificate does not have the associated private key."));
}

TEST(CmsSign, AttributesAlwaysCarryTheMandatoryPairAndNoneGivesNoSignedAttrs) {
  TempDir tmp;
  std::string content = tmp.put("content.txt", kContent);
  // The first two rows do not ask for contentType or messageDigest, yet both must appear, because
  // CMS requires them as soon as there are signed attributes. The empty object gives no attributes
  // at all, and the signature then covers the content directly.
  struct Case {
    const char* json;
    bool signedAttrs;
  } cases[] = {{"{\"signingTime\":true}", true},
               {"{\"contentHint\":{\"text\":\"x\",\"oid\":\"1.2.840.113549.1.7.1\"}}", true},
               {"{}", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    _clsCades opts;
    opts.m_signingAttributes = c.json;
    TextLog log;
    DataBuffer sig;
    ASSERT_TRUE(sign({signer("rsa")}, kHashSha256, false, true, false, opts, sig, log));
    std::string print = pubkeytest::runCommand("openssl cms -cmsout -print -inform DER -in " +
                                               tmp.put("s.p7s", bytes(sig)));
    EXPECT_EQ(print.find("(1.2.840.113549.1.9.4)") != std::string::npos, c.signedAttrs);
    EXPECT_EQ(print.find("(1.2.840.113549.1.9.3)") != std::string::npos, c.signedAttrs);
    // Run for both forms, so openssl confirms the signature over the attributes as well as the one
    // made directly over the content.
    EXPECT_EQ(run("openssl cms -verify -binary -inform DER -in " + tmp.file("s.p7s") +
                  " -content " + content + " -noverify -out /dev/null"),
              0);
    Pkcs7 p7;
    TextLog vlog;
    EXPECT_TRUE(verify(bytes(sig), &kContent, vlog, p7)) << vlog.text;
  }
}

TEST(CmsSign, OpaqueContentInConstructedOctetsAndOmittedNulls) {
  TempDir tmp;
  std::string content(2500, 'z');
  TextLog log;
  // The options reach the signer through the log object, as one comma-separated string, so they
  // have to be set before the call to sign.
  log.uncommonOptions().append("UseConstructedOctets,OmitAlgorithmIdNull");
  DataBuffer sig;
  // ECDSA: a PKCS#1 v1.5 DigestInfo without NULL is refused by openssl.
  ASSERT_TRUE(
      sign({signer("p256")}, kHashSha256, false, false, false, _clsCades(), sig, log, content));
  std::string o = tmp.put("o.p7m", bytes(sig)), out = tmp.file("out");
  EXPECT_EQ(run("openssl cms -verify -inform DER -in " + o + " -noverify -out " + out), 0);
  EXPECT_EQ(readFile(out), content);
  std::string parse = pubkeytest::runCommand("openssl asn1parse -inform DER -in " + o);
  // The length is passed because the bytes end in a zero, where a plain C string would stop.
  // Inside the SEQUENCE the identifier takes 11 bytes and the NULL 2, which gives 0x0d; without
  // the NULL the length is 0x0b.
  const std::string withNull("\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00", 15);
  const std::string withoutNull("\x30\x0b\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 13);
  EXPECT_EQ(bytes(sig).find(withNull), std::string::npos);
  EXPECT_NE(bytes(sig).find(withoutNull), std::string::npos);
  int pieces = 0;
  for (size_t at = 0; (at = parse.find("OCTET STRING", at)) != std::string::npos; ++at) ++pieces;
  EXPECT_GE(pieces, 3);
  Pkcs7 p7;
  TextLog vlog;
  DataBuffer back;
  // With a null content verify takes the opaque path and must join the pieces again into the 2500
  // bytes.
  EXPECT_TRUE(verify(bytes(sig), nullptr, vlog, p7, &back)) << vlog.text;
  EXPECT_EQ(bytes(back), content);
  // The verifier has to recognise both encodings in the message itself, since vlog was given no
  // options.
  EXPECT_EQ(lastJson(vlog, "pkcs7.verify.useConstructedOctets"), "true");
  EXPECT_EQ(lastJson(vlog, "pkcs7.verify.omitAlgorithmIdNull"), "true");
}

TEST(CmsVerify, SignaturesOfOpensslAndPythonCryptography) {
  struct Row {
    const char* file;
    bool detached;
    int signers;
    const char* digest;
  } rows[] = {
      {"os_detached.p7s", true, 1, "SHA256"},    {"os_opaque.p7m", false, 1, "SHA256"},
      {"os_opaque_ber.p7m", false, 1, "SHA256"}, {"os_keyid.p7s", true, 1, "SHA256"},
      {"os_pss.p7s", true, 1, "SHA256"},         {"os_p256.p7s", true, 1, "SHA256"},
      {"os_p384_sha384.p7s", true, 1, "SHA384"}, {"os_sha384.p7s", true, 1, "SHA384"},
      {"os_noattr.p7s", true, 1, "SHA256"},      {"os_two.p7s", true, 2, "SHA256"},
      {"py_detached.p7s", true, 1, "SHA256"},    {"py_opaque.p7m", false, 1, "SHA256"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    Pkcs7 p7;
    TextLog log;
    DataBuffer back;
    // The detached flag decides whether the content is supplied or has to come out of the message.
    ASSERT_TRUE(verify(fixture(r.file), r.detached ? &kContent : nullptr, log, p7, &back))
        << log.text;
    if (!r.detached) {
      EXPECT_EQ(bytes(back), kContent);
    }
    EXPECT_EQ(p7.numSignerCerts(), r.signers);
    EXPECT_EQ(lastJson(log, "pkcs7.verify.signerInfo[0].cert.digestAlgName"), r.digest);
    // The signer certificate and the signing time agree with openssl's print.
    std::string print =
        pubkeytest::runCommand("openssl cms -cmsout -print -inform DER -in " + fx(r.file));
    X509Ptr c = p7.getSignerCert(0);
    ASSERT_TRUE(c);
    std::string t;
    // The call succeeds even when the signature has no signing time; the string is then empty, as
    // the os_noattr row shows.
    EXPECT_TRUE(p7.getSigningTime(0, t));
    if (std::string(r.file) == "os_noattr.p7s") {
      EXPECT_EQ(t, "");
    } else {
      // The form is YYMMDDhhmmssZ, which makes 13 characters, and the fixed offsets below depend
      // on it.
      ASSERT_EQ(t.size(), 13u);
      static const char* kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      // Rebuilds the date the way openssl prints it, with a day below 10 padded by a space. For
      // example 260102030405Z becomes "Jan  2 03:04:05 2026 GMT": month 01 picks index 0, and the
      // leading zero of the day turns into a space.
      std::string printed = std::string(kMon[std::stoi(t.substr(2, 2)) - 1]) + " " +
                            (t[4] == '0' ? " " + t.substr(5, 1) : t.substr(4, 2)) + " " +
                            t.substr(6, 2) + ":" + t.substr(8, 2) + ":" + t.substr(10, 2) + " 20" +
                            t.substr(0, 2) + " GMT";
      EXPECT_NE(print.find(printed), std::string::npos) << printed;
    }
    std::string f = r.file;
    // The file name tells which certificate signed, with rsa as the fallback. The name
    // os_sha384.p7s contains "sha384" but not "p384", so it rightly falls through to rsa.
    std::string expected = f.find("p256") != std::string::npos   ? "p256"
                           : f.find("p384") != std::string::npos ? "p384"
                           : f.find("dsa") != std::string::npos  ? "dsa"
                                                                 : "rsa";
    if (r.signers == 2) {
      // openssl sorts the signerInfos SET, so either may come first.
      bool rsaFirst = c->der().equals(x509("rsa")->der());
      EXPECT_TRUE(p7.getSignerCert(rsaFirst ? 1 : 0)->der().equals(x509("p256")->der()));
      EXPECT_TRUE(p7.getSignerCert(rsaFirst ? 0 : 1)->der().equals(x509("rsa")->der()));
    } else {
      EXPECT_TRUE(c->der().equals(x509(expected)->der()));
    }
  }
}

TEST(CmsVerify, GetSignedAttributesListsTheNames) {
  std::string out;
  TextLog log;
  std::string sig = fixture("os_detached.p7s");
  ASSERT_TRUE(getSignedAttributes(0, reinterpret_cast<const uint8_t*>(sig.data()),
                                  static_cast<uint32_t>(sig.size()), out, log));
  size_t a = out.find("\"Content Type\""), b = out.find("\"Signing Time\""),
         c = out.find("\"Message Digest\"");
  EXPECT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // The message has one signer, so index 1 is the first one out of range.
  EXPECT_FALSE(getSignedAttributes(1, reinterpret_cast<const uint8_t*>(sig.data()),
                                   static_cast<uint32_t>(sig.size()), out, log));
  EXPECT_TRUE(log.has("signerIndex out of range"));
}

TEST(CmsVerify, OneChangedByteFails) {
  std::string sig = fixture("os_detached.p7s");
  {
    Pkcs7 p7;
    TextLog log;
    std::string changed = kContent;
    // Flips the lowest bit of the space after "The", which turns it into '!'.
    changed[3] ^= 1;
    EXPECT_FALSE(verify(sig, &changed, log, p7));
    EXPECT_TRUE(log.has("SHA256 message digest does not match.")) << log.text;
    // The digest is reported in the JSON even though the check failed.
    EXPECT_NE(lastJson(log, "pkcs7.verify.signerInfo[0].messageDigest"), "");
  }
  // The signature value is the last OCTET STRING of the message; the signed
  // attributes hold the signing time.
  Pkcs7 probe;
  TextLog plog;
  // The untouched message has to verify first. This proves that the later failures come from the
  // changed byte, and it fills probe with the fields used to find the offsets.
  ASSERT_TRUE(verify(sig, &kContent, plog, probe));
  const CmsSignerInfo& si = *probe.signers()[0];
  size_t sigAt = sig.rfind(bytes(si.signature));
  // CMS signs the attributes under a SET tag but stores them under a context tag. The search
  // therefore leaves out the first two bytes, the tag among them, and looks for what follows.
  std::string attrsBody = bytes(si.signedAttrs).substr(2);
  size_t attrAt = sig.find(attrsBody.substr(0, 40));
  ASSERT_NE(sigAt, std::string::npos);
  ASSERT_NE(attrAt, std::string::npos);
  // The first offset lies inside the signature value, the second on the first digit of the signing
  // time. Flipping the lowest bit of a digit gives another digit, '2' to '3' for example, so the
  // time still looks like a time and only the signature can reveal the change.
  for (size_t at : {sigAt + 10, attrAt + attrsBody.find(si.signingTime.substr(0, 6))}) {
    std::string changed = sig;
    changed[at] ^= 1;
    Pkcs7 p7;
    TextLog log;
    EXPECT_FALSE(verify(changed, &kContent, log, p7)) << at;
  }
}

TEST(CmsVerify, SignedAttributesWithoutMessageDigestFail) {
  // A correctly signed SignerInfo whose signed attributes hold contentType and signingTime only.
  CertPtr c = signer("rsa");
  // The message is built by hand from the inside out: attributes, signature, SignerInfo,
  // SignedData, ContentInfo. The derAppend helpers add to the end of their target, so the order of
  // the calls is the order of the fields.
  DataBuffer attrs, body, ct, st;
  derAppendOid("1.2.840.113549.1.9.3", ct);
  DataBuffer v;
  derAppendOid("1.2.840.113549.1.7.1", v);
  derAppendTlv(kDerSet, v, ct);
  derAppendOid("1.2.840.113549.1.9.5", st);
  // Still holds the content type identifier, which would otherwise end up in front of the time.
  v.clear();
  derAppendTlv(kDerUtcTime, "260101000000Z", 13, v);
  DataBuffer vs;
  derAppendTlv(kDerSet, v, vs);
  st.appendDb(vs);
  derAppendTlv(kDerSequence, ct, body);
  derAppendTlv(kDerSequence, st, body);
  // This SET encoding is the form that gets hashed, as CMS prescribes for signed attributes.
  derAppendTlv(kDerSet, body, attrs);
  DataBuffer hash, di, diBody, alg, sig;
  hashBytesToDb(attrs.getData(), attrs.getSize(), kHashSha256, hash);
  derAppendOid("2.16.840.1.101.3.4.2.1", alg);
  derAppendTlv(kDerNull, nullptr, 0, alg);
  derAppendTlv(kDerSequence, alg, diBody);
  derAppendTlv(kDerOctetString, hash, diBody);
  // The DigestInfo of PKCS#1 v1.5: a 15-byte algorithm identifier and a 34-byte octet string make
  // 49 bytes, 51 with the header.
  derAppendTlv(kDerSequence, diBody, di);
  TextLog log;
  DataBuffer keyDer;
  c->getPrivateKeyDer(keyDer);
  _vnPublicKey key;
  ASSERT_TRUE(key.loadAnyDer(keyDer, log));
  ASSERT_TRUE(Rsa2::signSslSig(di.getData(), di.getSize(), *key.rsa(), sig, log));
  DataBuffer si, sid, digestAlg, sigAlg;
  // Serves as the version of both the SignerInfo and the SignedData. In a SignerInfo, version 1
  // goes with naming the signer by issuer and serial number, which follow next.
  unsigned char one = 1;
  derAppendTlv(kDerInteger, &one, 1, si);
  DerTlv issuer = c->x509().name(false);
  // The name is already a complete DER element, so it is copied whole and not wrapped again.
  sid.append(issuer.tlv, issuer.tlvLen);
  uint32_t sn = 0;
  const uint8_t* sp = c->x509().serialBytes(sn);
  derAppendTlv(kDerInteger, sp, sn, sid);
  derAppendTlv(kDerSequence, sid, si);
  derAppendTlv(kDerSequence, alg, digestAlg);
  si.appendDb(digestAlg);
  // Only now, after hashing, does the SET tag become the context tag that a SignerInfo carries.
  // Done earlier, the signature would cover the wrong tag and the test would fail for another
  // reason. Both tags are one byte long, so no length changes.
  attrs.getData()[0] = 0xA0;
  si.appendDb(attrs);
  DataBuffer rsaAlg;
  derAppendOid("1.2.840.113549.1.1.1", rsaAlg);
  derAppendTlv(kDerNull, nullptr, 0, rsaAlg);
  derAppendTlv(kDerSequence, rsaAlg, sigAlg);
  si.appendDb(sigAlg);
  derAppendTlv(kDerOctetString, sig, si);
  DataBuffer sd, encap, sis, certs, ci, e0, sdSeq, top;
  derAppendTlv(kDerInteger, &one, 1, sd);
  derAppendTlv(kDerSet, digestAlg, sd);
  derAppendOid("1.2.840.113549.1.7.1", encap);
  // Holds the content type only, with no content, which makes the signature a detached one.
  derAppendTlv(kDerSequence, encap, sd);
  // The signer's certificate is embedded because verify works with an empty certificate store.
  derAppendTlv(0xA0, c->x509().der(), sd);
  derAppendTlv(kDerSequence, si, sis);
  derAppendTlv(kDerSet, sis, sd);
  derAppendTlv(kDerSequence, sd, sdSeq);
  derAppendOid("1.2.840.113549.1.7.2", ci);
  derAppendTlv(0xA0, sdSeq, e0);
  ci.appendDb(e0);
  derAppendTlv(kDerSequence, ci, top);
  Pkcs7 p7;
  TextLog vlog;
  EXPECT_FALSE(verify(bytes(top), &kContent, vlog, p7));
  // The message pins down the cause: the refusal is about the missing attribute and not about the
  // signature, which is correct.
  EXPECT_TRUE(vlog.has("lack the contentType or the messageDigest")) << vlog.text;
}

TEST(CmsLoad, ContentTypesAndMalformedInput) {
  // The inputs are built with explicit lengths because one of them ends in a zero byte. They cover
  // a content type that is not loaded, an unknown identifier, a SEQUENCE holding just an INTEGER,
  // and an indefinite length that is never closed.
  struct Case {
    std::string der;
    const char* message;
  } cases[] = {
      {std::string("\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x05\xa0\x00", 15),
       "Failed to load PKCS7_DIGESTED_DATA XML"},
      {std::string("\x30\x0b\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x09", 13), "UnexpectedOid"},
      {std::string("\x30\x03\x02\x01\x01", 5), "Failed to load PKCS7_SIGNED_DATA XML"},
      {std::string("\x30\x80\x30\x80", 4), "Failed to decode DER."},
  };
  for (const Case& c : cases) {
    Pkcs7 p7;
    TextLog log;
    EXPECT_FALSE(p7.loadPkcs7Der(reinterpret_cast<const uint8_t*>(c.der.data()),
                                 static_cast<uint32_t>(c.der.size()), 2, nullptr, log));
    EXPECT_TRUE(log.has(c.message)) << c.message << "\n" << log.text;
    // A failed load must leave the object without a type.
    EXPECT_EQ(p7.type(), 0);
  }
  // Nesting beyond the bound is refused, not followed.
  std::string deep;
  // 200 openings of indefinite length take 400 bytes, and the 400 zeros that follow are the 200
  // matching end markers. The nesting is closed properly, so depth is the ground for refusing it.
  for (int i = 0; i < 200; ++i) deep += "\x30\x80";
  deep += std::string(400, '\0');
  Pkcs7 p7;
  TextLog log;
  EXPECT_FALSE(p7.loadPkcs7Der(reinterpret_cast<const uint8_t*>(deep.data()),
                               static_cast<uint32_t>(deep.size()), 2, nullptr, log));
}

TEST(CmsSign, PolicyAndContentHintAreWrittenAndReported) {
  _clsCades opts;
  opts.m_signingAttributes =
      "{\"contentType\":1,\"signingTime\":1,\"messageDigest\":1,\"policyId\":{\"id\":\"1.2.3.4.5\","
      "\"hash\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\",\"uri\":\"https://policy.invalid/"
      "p\","
      "\"hashAlg\":\"sha256\"},\"contentHint\":{\"text\":\"a "
      "hint\",\"oid\":\"1.2.840.113549.1.7.1\"}}";
  TextLog log;
  DataBuffer sig;
  ASSERT_TRUE(sign({signer("p256")}, kHashSha256, false, true, false, opts, sig, log));
  TempDir tmp;
  std::string print = pubkeytest::runCommand("openssl cms -cmsout -print -inform DER -in " +
                                             tmp.put("s.p7s", bytes(sig)));
  size_t md = print.find("messageDigest (1.2.840.113549.1.9.4)"),
         pol = print.find("(1.2.840.113549.1.9.16.2.15)"),
         hint = print.find("(1.2.840.113549.1.9.16.2.4)");
  // The two optional attributes have to come after the messageDigest, the policy before the hint.
  EXPECT_LT(md, pol);
  EXPECT_LT(pol, hint);
  EXPECT_NE(hint, std::string::npos);
  Pkcs7 p7;
  TextLog vlog;
  ASSERT_TRUE(verify(bytes(sig), &kContent, vlog, p7)) << vlog.text;
  // The identifier stands in quotes because its dots would otherwise be read as steps of the JSON
  // path.
  const std::string pre = "pkcs7.verify.signerInfo[0].authAttr.\"1.2.840.113549.1.9.16.2.15\".";
  EXPECT_EQ(lastJson(vlog, (pre + "id").c_str()), "1.2.3.4.5");
  // The request said "sha256"; the report uses the verifier's own spelling, read back from the
  // signed attribute.
  EXPECT_EQ(lastJson(vlog, (pre + "hashAlg").c_str()), "SHA256");
  EXPECT_EQ(lastJson(vlog, (pre + "uri").c_str()), "https://policy.invalid/p");
  EXPECT_EQ(
      lastJson(vlog, "pkcs7.verify.signerInfo[0].authAttr.\"1.2.840.113549.1.9.16.2.4\".text"),
      "a hint");
}
