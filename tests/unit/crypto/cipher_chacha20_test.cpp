// ChaCha20: RFC 8439 block and encryption vectors, the original 64-bit nonce
// form with 128- and 256-bit keys, splits, counter carry, AVX2 against
// scalar, openssl enc -chacha20 as an independent implementation, and the
// one-pass AEAD step against the cipher and authenticator run apart.
#include <gtest/gtest.h>

#include <cstring>

#include "cipher_test_util.h"
#include "crypto/chacha20.h"
#include "crypto/cpu_ext.h"
#include "crypto/poly1305.h"

using namespace cipher_test;
using varnok::ChaCha20;

namespace {

std::vector<bool> paths() {
  std::vector<bool> p = {false};
  if (varnok::cpu::hasAvx2()) p.push_back(true);
  return p;
}

Bytes keystream(ChaCha20& c, size_t n) {
  Bytes z(n);
  c.crypt(z.data(), z.data(), n);
  return z;
}

}  // namespace

TEST(CipherChaCha20, Rfc8439BlockAndEncryption) {
  const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  for (bool ext : paths()) {
    ChaCha20 c;
    ASSERT_TRUE(c.setKey(key.data(), 32, ext));
    c.setNonce(hex("000000090000004a00000000").data(), 1);
    EXPECT_EQ(toHex(keystream(c, 64)),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
              "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");

    const std::string text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.";
    Bytes data = ascii(text);
    c.setNonce(hex("000000000000004a00000000").data(), 1);
    c.crypt(data.data(), data.data(), data.size());
    EXPECT_EQ(toHex(data),
              "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
              "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
              "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
              "5af90bbf74a35be6b40b8eedf2785e42874d");
  }
}

TEST(CipherChaCha20, OriginalFormWith128And256BitKeys) {
  for (bool ext : paths()) {
    const Bytes zero(32, 0);
    ChaCha20 c;
    ASSERT_TRUE(c.setKey(zero.data(), 16, ext));
    c.setNonce64(zero.data(), 0);
    EXPECT_EQ(toHex(keystream(c, 64)),
              "89670952608364fd00b2f90936f031c8e756e15dba04b8493d00429259b20f46"
              "cc04f111246b6c2ce066be3bfb32d9aa0fddfbc12123d4b9e44f34dca05a103f");
    ASSERT_TRUE(c.setKey(zero.data(), 32, ext));
    c.setNonce64(zero.data(), 0);
    EXPECT_EQ(toHex(keystream(c, 64)),
              "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
              "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
  }
  ChaCha20 c;
  const uint8_t key[24] = {};
  EXPECT_FALSE(c.setKey(key, 24));
  EXPECT_FALSE(c.isKeyed());
}

TEST(CipherChaCha20, SplitsAndCounterCarryMatchOneShot) {
  std::mt19937_64 rng(7);
  for (bool ext : paths()) {
    for (bool wide : {false, true}) {
      const Bytes key = randomBytes(rng, 32), nonce = randomBytes(rng, 12);
      const Bytes pt = randomBytes(rng, 5000);
      // Start 20 blocks before the low counter word wraps.
      const uint64_t start = 0xFFFFFFFFull - 20;
      auto setup = [&](ChaCha20& c, bool e) {
        ASSERT_TRUE(c.setKey(key.data(), 32, e));
        if (wide) {
          c.setNonce64(nonce.data(), start);
        } else {
          c.setNonce(nonce.data(), static_cast<uint32_t>(start));
        }
      };
      ChaCha20 whole, scalar;
      setup(whole, ext);
      setup(scalar, false);
      Bytes a = pt, b = pt;
      whole.crypt(a.data(), a.data(), a.size());
      for (size_t off = 0; off < b.size();) {
        const size_t n = std::min<size_t>(rng() % 700 + 1, b.size() - off);
        scalar.crypt(b.data() + off, b.data() + off, n);
        off += n;
      }
      EXPECT_EQ(a, b) << "ext=" << ext << " wide=" << wide;
    }
  }
}

TEST(CipherChaCha20, MatchesOpensslEnc) {
  if (!haveTool("openssl version")) GTEST_SKIP() << "openssl not installed";
  std::mt19937_64 rng(2024);
  for (int iter = 0; iter < 6; ++iter) {
    const Bytes key = randomBytes(rng, 32), nonce = randomBytes(rng, 12);
    const uint32_t counter = static_cast<uint32_t>(rng());
    const Bytes pt = randomBytes(rng, rng() % 3000 + 1);
    // openssl's 16-byte IV is the counter (little-endian) then the nonce.
    Bytes iv = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8),
                static_cast<uint8_t>(counter >> 16), static_cast<uint8_t>(counter >> 24)};
    iv.insert(iv.end(), nonce.begin(), nonce.end());
    bool ok = false;
    const Bytes ref =
        runTool("openssl enc -chacha20 -K " + toHex(key) + " -iv " + toHex(iv), pt, ok);
    ASSERT_TRUE(ok);
    ChaCha20 c;
    ASSERT_TRUE(c.setKey(key.data(), 32));
    c.setNonce(nonce.data(), counter);
    Bytes out = pt;
    c.crypt(out.data(), out.data(), out.size());
    EXPECT_EQ(toHex(out), toHex(ref)) << "iter " << iter;
  }
}

// The one-pass AEAD step (ChaCha20 and Poly1305 of the ciphertext in one
// kernel) against the portable cipher and authenticator run one after the
// other: both directions, in place and not, lengths around the 512-byte
// batches, a partial Poly1305 block or key-stream block left by earlier
// calls (which take the two-call path), the 32-bit counter wrapping inside
// the run, and all-ones keys and text that push the limbs to their bounds.
// Each case runs in TLS's form (32-bit counter, the MAC over the cipher's
// bytes) and in SSH's (64-bit counter, whose low word may wrap into the
// high one, and the MAC first over `lead` bytes before the ciphertext: 4
// for the encrypted length, 68 where the first key-stream block went
// apart, 512 at the limit of the one-pass form, 600 beyond it).
TEST(CipherChaCha20, OnePassAeadMatchesCryptThenMac) {
  std::mt19937_64 rng(46);
  const Bytes ones(40000, 0xff), random = randomBytes(rng, 40000);
  struct Case {
    size_t len;
    size_t macHead;   // bytes the authenticator saw before
    size_t textHead;  // bytes the cipher ran before
    uint32_t counter;
    bool allOnes;
  };
  const Case cases[] = {
      {0, 0, 0, 1, false},
      {511, 0, 0, 1, false},
      {1024, 0, 0, 1, false},
      {1025, 0, 0, 1, true},
      {1535, 0, 0, 1, false},
      {16384, 0, 0, 1, false},
      {16384, 0, 0, 1, true},
      {16401, 32, 0, 1, false},
      {39999, 0, 0, 1, true},
      {5000, 5, 0, 1, false},
      {5000, 0, 64, 1, false},
      {5000, 0, 7, 1, false},
      {8192, 0, 0, 0xFFFFFFF0u, false},
      {3000, 16, 0, 0xFFFFFFFFu, true},
      {4096, 0, 0, 0xFFFFFF80u, false},
      {1536, 0, 0, 0xFFFFFFE8u, false},
  };
  struct Form {
    bool wide;
    size_t lead;
  };
  const Form forms[] = {{false, 0}, {true, 0}, {true, 4}, {true, 68}, {true, 512}, {true, 600}};
  for (const Case& c : cases) {
    for (const Form& f : forms) {
      for (bool encrypting : {true, false}) {
        for (bool inPlace : {false, true}) {
          const Bytes& src = c.allOnes ? ones : random;
          const Bytes key = c.allOnes ? Bytes(32, 0xff) : randomBytes(rng, 32);
          const Bytes macKey = c.allOnes ? Bytes(32, 0xff) : randomBytes(rng, 32);
          const Bytes nonce = randomBytes(rng, 12);
          // The lead bytes, then the text, in one buffer (and in the output
          // buffer too when encrypting apart: the MAC reads them there).
          Bytes text(src.begin(), src.begin() + c.len);
          const Bytes lead = randomBytes(rng, f.lead);
          text.insert(text.begin(), lead.begin(), lead.end());
          auto run = [&](bool fast, Bytes& out, uint8_t tag[16]) {
            ChaCha20 cipher;
            ASSERT_TRUE(cipher.setKey(key.data(), 32, fast));
            if (f.wide)
              cipher.setNonce64(nonce.data(), (uint64_t(5) << 32) | c.counter);
            else
              cipher.setNonce(nonce.data(), c.counter);
            Bytes skip(c.textHead);
            cipher.crypt(skip.data(), skip.data(), skip.size());
            varnok::_vnPoly1305 mac;
            mac.init(macKey.data(), fast);
            mac.update(src.data(), c.macHead);
            Bytes buf = text;
            out = Bytes(lead.begin(), lead.end());
            out.resize(f.lead + c.len);
            uint8_t* from = buf.data() + f.lead;
            uint8_t* dst = (inPlace ? buf.data() : out.data()) + f.lead;
            if (fast) {
              cipher.cryptAndMac(from, dst, c.len, mac, encrypting, f.lead);
            } else {
              mac.update(lead.data(), f.lead);
              if (!encrypting) mac.update(from, c.len);
              cipher.crypt(from, dst, c.len);
              if (encrypting) mac.update(dst, c.len);
            }
            if (inPlace) out = buf;
            mac.final(tag);
          };
          Bytes fastOut, refOut;
          uint8_t fastTag[16], refTag[16];
          run(true, fastOut, fastTag);
          run(false, refOut, refTag);
          const std::string what =
              "len " + std::to_string(c.len) + " macHead " + std::to_string(c.macHead) +
              " textHead " + std::to_string(c.textHead) + " counter " + std::to_string(c.counter) +
              (f.wide ? " wide" : "") + " lead " + std::to_string(f.lead) +
              (encrypting ? " enc" : " dec") + (inPlace ? " in place" : "");
          EXPECT_EQ(fastOut, refOut) << what;
          EXPECT_EQ(toHex(fastTag, 16), toHex(refTag, 16)) << what;
        }
      }
    }
  }
}
