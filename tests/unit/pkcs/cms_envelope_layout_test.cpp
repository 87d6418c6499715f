// EnvelopedData written around the ciphertext in place: for every cipher and
// for content sizes at the DER length-form boundaries, the message is the
// nested DER of its parts (each length as written by the one-element
// encoder), it opens to the content, and the content is held once more at
// most while it is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/der_reader.h"
#include "cms_test_util.h"
#include "crypto/sym_settings.h"
#include "pkcs/cms_env.h"

using namespace cmstest;

namespace {

void content(uint32_t n, DataBuffer& d) {
  std::string s(n, '\0');
  for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
  d.append(s.data(), n);
}

bool child(DerReader& r, uint8_t tag, DerTlv& t) {
  return r.next(t) && t.tag == tag;
}

// The message taken apart and put together again element by element.
bool rebuilt(const DataBuffer& msg, DataBuffer& out, uint32_t& cipherLen) {
  DerTlv root, oid, explicit0, env, version, infos, eci, ctype, alg, enc;
  if (!derParseWhole(msg.getData(), msg.getSize(), root) || root.tag != kDerSequence) return false;
  DerReader r(root);
  if (!child(r, kDerOid, oid) || !child(r, 0xA0, explicit0) || !r.atEnd()) return false;
  DerReader x(explicit0);
  if (!child(x, kDerSequence, env) || !x.atEnd()) return false;
  DerReader e(env);
  if (!child(e, kDerInteger, version) || !child(e, kDerSet, infos) ||
      !child(e, kDerSequence, eci) || !e.atEnd())
    return false;
  DerReader c(eci);
  if (!child(c, kDerOid, ctype) || !child(c, kDerSequence, alg) || !child(c, 0x80, enc) ||
      !c.atEnd())
    return false;
  cipherLen = enc.len;
  DataBuffer eciBody, envBody, ex, ci;
  eciBody.append(ctype.tlv, ctype.tlvLen);
  eciBody.append(alg.tlv, alg.tlvLen);
  derAppendTlv(0x80, enc.p, enc.len, eciBody);
  envBody.append(version.tlv, version.tlvLen);
  derAppendTlv(kDerSet, infos.p, infos.len, envBody);
  derAppendTlv(kDerSequence, eciBody, envBody);
  derAppendTlv(kDerSequence, envBody, ex);
  ci.append(oid.tlv, oid.tlvLen);
  derAppendTlv(0xA0, ex, ci);
  derAppendTlv(kDerSequence, ci, out);
  return true;
}

}  // namespace

TEST(CmsEnvelopeLayout, EveryCipherAndLengthForm) {
  CertPtr rsa = signer("rsa");
  ASSERT_TRUE(rsa);
  DataBuffer keyDer;
  keyDer.append(fixture("rsa.key.der").data(),
                static_cast<uint32_t>(fixture("rsa.key.der").size()));
  struct Cipher {
    int id, bits;
    uint32_t block;
  };
  const Cipher ciphers[] = {{kCipherAes, 128, 16}, {kCipherAes, 256, 16}, {kCipherDes, 192, 8},
                            {kCipherDes, 40, 8},   {kCipherRc2, 128, 8},  {kCipherRc4, 128, 1}};
  const uint32_t sizes[] = {0,
                            1,
                            15,
                            16,
                            17,
                            100,
                            111,
                            112,
                            127,
                            128,
                            200,
                            255,
                            256,
                            1000,
                            65519,
                            65520,
                            65535,
                            65536,
                            70000,
                            (1u << 24) - 40,
                            (1u << 24) + 5};
  for (const Cipher& k : ciphers) {
    for (uint32_t n : sizes) {
      // The four-byte length form once is enough.
      if (n > 70000 && (k.id != kCipherAes || k.bits != 256)) continue;
      std::string what = "cipher " + std::to_string(k.id) + "/" + std::to_string(k.bits) +
                         " size " + std::to_string(n);
      DataBuffer plain, msg, again;
      content(n, plain);
      TextLog log;
      ASSERT_TRUE(createPkcs7Enveloped(plain, k.id, k.bits, {rsa}, 1, 1, true, msg, log)) << what;
      uint32_t cipherLen = 0;
      ASSERT_TRUE(rebuilt(msg, again, cipherLen)) << what;
      EXPECT_TRUE(again.equals(msg)) << what;
      EXPECT_EQ(cipherLen, k.block > 1 ? n - n % k.block + k.block : n) << what;
      // Written in place: the message buffer was sized once, for the message.
      EXPECT_LE(msg.getCapacity(), msg.getSize() + 1) << what;
      CmsEnvelopedData env;
      ASSERT_TRUE(env.load(msg.getData(), msg.getSize(), log)) << what;
      ASSERT_EQ(env.recipients().size(), 1u) << what;
      DataBuffer opened;
      ASSERT_TRUE(env.decryptFor(*env.recipients()[0], keyDer, opened, log)) << what;
      EXPECT_TRUE(opened.equals(plain)) << what;
    }
  }
}
