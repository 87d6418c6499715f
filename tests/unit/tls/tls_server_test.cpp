// The server's RSA premaster path: a good block gives its premaster, every
// bad one (padding, length, version) a fresh random one and no failure.
#include <gtest/gtest.h>

#include <cstring>

#include "../../fuzz/tls_fuzz_keys.h"
#include "certs/certificate.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "pubkey/public_key.h"
#include "pubkey/rsa2.h"
#include "tls/tls_protocol.h"

using namespace varnok;

namespace {

void keyDer(DataBuffer& k) {
  k.clear();
  k.append(kFuzzRsaKey, sizeof kFuzzRsaKey);
}

// PKCS#1 v1.5 encryption of msg with the test key's public half.
void encrypt(const uint8_t* msg, size_t n, DataBuffer& out) {
  LogNull log;
  CertPtr c = certCreateFromDer(kFuzzRsaCert, sizeof kFuzzRsaCert, nullptr, log);
  DataBuffer spki, plain;
  DerTlv k = c->x509().spki();
  spki.append(k.tlv, k.tlvLen);
  plain.append(msg, static_cast<uint32_t>(n));
  EXPECT_TRUE(simpleEncrypt(spki, 0, 0, true, plain, out, log));
}

tls::Secret open(const DataBuffer& ct, uint16_t version = 0x0303) {
  LogNull log;
  tls::Secret pms;
  DataBuffer key;
  keyDer(key);
  EXPECT_TRUE(TlsProtocol::rsaPremaster(key, ct.getData(), ct.getSize(), version, pms, log));
  EXPECT_EQ(pms.size(), 48u);
  return pms;
}

bool same(const tls::Secret& a, const uint8_t* b) {
  return a.size() == 48 && std::memcmp(a.data(), b, 48) == 0;
}

}  // namespace

TEST(TlsServer, RsaPremasterGoodAndBadBlocksLookAlike) {
  uint8_t pm[48];
  for (int i = 0; i < 48; ++i) pm[i] = static_cast<uint8_t>(i * 7 + 1);
  pm[0] = 3;
  pm[1] = 3;
  DataBuffer good;
  encrypt(pm, 48, good);
  EXPECT_TRUE(same(open(good), pm));
  // The version inside must be the ClientHello's.
  EXPECT_FALSE(same(open(good, 0x0302), pm));
  // A 47-byte message, a changed ciphertext, a short one: each a random premaster,
  // different every time.
  DataBuffer shortMsg;
  encrypt(pm, 47, shortMsg);
  tls::Secret a = open(shortMsg), b = open(shortMsg);
  EXPECT_NE(std::memcmp(a.data(), b.data(), 48), 0);
  DataBuffer flipped;
  flipped.append(good.getData(), good.getSize());
  flipped.getData()[good.getSize() / 2] ^= 1;
  EXPECT_FALSE(same(open(flipped), pm));
  DataBuffer cut;
  cut.append(good.getData(), good.getSize() - 1);
  EXPECT_FALSE(same(open(cut), pm));
}
