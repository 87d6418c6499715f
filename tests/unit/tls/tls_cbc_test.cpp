// The TLS 1.0/1.1 PRF against openssl, and the CBC record cipher: round
// trips at every padding length, and one failure for every kind of fault.
#include <gtest/gtest.h>

#include <cstring>

#include "../crypto/cipher_test_util.h"
#include "crypto/hash_ids.h"
#include "tls/tls_crypto.h"

using namespace varnok;
using cipher_test::hex;
using cipher_test::toHex;

namespace {

tls::Secret secretOf(const std::string& h) {
  tls::Secret s;
  cipher_test::Bytes b = hex(h);
  s.assign(b.data(), b.size());
  return s;
}

// A writer and a reader with the same keys and starting IV. Cipher state can run on from one
// record to the next, so records must be opened in the order they were sealed.
struct Pair {
  tls::CbcCipher w, r;
  Pair(int macHash, size_t keyLen, tls::CbcCipher::Kind kind = tls::CbcCipher::kAes) {
    // The arrays fit the largest case, such as a 48-byte SHA-384 MAC key; smaller ones use a
    // prefix. Each array starts at a different value, so swapped inputs would show.
    uint8_t key[32], mac[48], iv[16];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 48; ++i) mac[i] = static_cast<uint8_t>(0x80 + i);
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(0x40 + i);
    EXPECT_TRUE(w.setKeys(kind, key, keyLen, mac, macHash, iv));
    EXPECT_TRUE(r.setKeys(kind, key, keyLen, mac, macHash, iv));
  }
};

}  // namespace

// Expected outputs from `openssl kdf -kdfopt digest:MD5-SHA1 ... TLS1-PRF`.
TEST(TlsKdf, Prf10MatchesOpenssl) {
  struct Case {
    const char* secret;
    const char* out;
  } cases[] = {
      {"9bbe436ba940f017b17652849a71db35",
       "661740e6f98bc901efd2738502a71c03f76dd2f86298549b1148eff06714cf0f6b7c532cd8c69f1530e0bb680e"
       "ec34c4"},
      // An odd length: the halves share the middle byte.
      {"9bbe436ba940f017b17652849a71db3511",
       "fc350fd4e2158470b9f06cf868fbab6ee52e5f49b55cfec7930de2514bdfdd24ca457df47d575b265035908757"
       "777c08"},
  };
  auto seed = hex("a0ba9f936cda311827a6f796ffd5198c");
  for (const auto& c : cases) {
    tls::Secret out;
    // The output is an MD5 stream XORed with a SHA-1 stream. For 48 bytes each needs three blocks,
    // and the last 12 bytes of SHA-1 are dropped.
    ASSERT_TRUE(tls::prf10(secretOf(c.secret), "test label", seed.data(), seed.size(), 48, out));
    EXPECT_EQ(toHex(out.data(), out.size()), c.out);
  }
}

TEST(TlsCbc, RoundTripsEveryLengthAndVersion) {
  struct {
    tls::CbcCipher::Kind kind;
    size_t keyLen;
    int macHash;
  } kinds[] = {{tls::CbcCipher::kAes, 16, kHashSha1},
               {tls::CbcCipher::kAes, 32, kHashSha256},
               {tls::CbcCipher::kAes, 32, kHashSha384},
               {tls::CbcCipher::kTripleDes, 24, kHashSha1},
               {tls::CbcCipher::kRc4, 16, kHashSha1}};
  for (const auto& k : kinds) {
    int macHash = k.macHash;
    for (bool explicitIv : {false, true}) {
      Pair p(macHash, k.keyLen, k.kind);
      // Seventy lengths in a row pass through every remainder of the 8-byte and 16-byte blocks,
      // hence every minimal padding length. The length also serves as sequence number and fill
      // byte.
      for (size_t n = 0; n < 70; ++n) {
        tls::Bytes data(n, static_cast<uint8_t>(n)), rec;
        ASSERT_TRUE(p.w.seal(n, 23, 0x0302, explicitIv, data.data(), n, rec));
        if (k.kind == tls::CbcCipher::kAes) {
          // This holds with an explicit IV too, since that adds one whole 16-byte block.
          EXPECT_EQ(rec.size() % 16, 0u);
        }
        ASSERT_TRUE(p.r.open(n, 23, 0x0302, explicitIv, rec)) << macHash << " " << n;
        EXPECT_EQ(rec, data);
      }
    }
  }
}

// A flipped bit anywhere, a wrong sequence number, type or version, a cut
// record: each fails alike and leaves no plaintext.
TEST(TlsCbc, EveryFaultFailsTheSameWay) {
  for (bool explicitIv : {false, true}) {
    SCOPED_TRACE(explicitIv);
    tls::Bytes data(40, 0x5a), good;
    {
      // Without an explicit IV, 40 data bytes and a 20-byte MAC are padded by 4 to 64.
      Pair p(kHashSha1, 32);
      ASSERT_TRUE(p.w.seal(7, 23, 0x0303, explicitIv, data.data(), data.size(), good));
    }
    for (size_t i = 0; i < good.size(); ++i) {
      // A fresh reader for each fault, so a failure comes from the flipped bit and not from state
      // left by the previous try.
      Pair p(kHashSha1, 32);
      tls::Bytes rec = good;
      rec[i] ^= 0x01;
      EXPECT_FALSE(p.r.open(7, 23, 0x0303, explicitIv, rec)) << i;
      // The record is opened in place, so the buffer must be emptied on failure.
      EXPECT_TRUE(rec.empty());
    }
    // Each row departs from the sealed 7, 23 and 0x0303 in one respect. The last cuts a whole AES
    // block, so the length remains a multiple of 16 and cannot give the fault away by itself.
    struct {
      uint64_t seq;
      uint8_t type;
      uint16_t version;
      size_t cut;
    } faults[] = {{8, 23, 0x0303, 0}, {7, 22, 0x0303, 0}, {7, 23, 0x0302, 0}, {7, 23, 0x0303, 16}};
    for (const auto& f : faults) {
      Pair p(kHashSha1, 32);
      tls::Bytes rec(good.begin(), good.end() - static_cast<long>(f.cut));
      EXPECT_FALSE(p.r.open(f.seq, f.type, f.version, explicitIv, rec));
      EXPECT_TRUE(rec.empty());
    }
  }
}
