// GCM and GHASH: the test cases published with GCM (96-bit, 64-bit and
// 480-bit IVs, all key sizes), Wycheproof, streaming splits and the two
// GHASH back ends.
#include <gtest/gtest.h>

#include <cstring>

#include "cipher_test_util.h"
#include "crypto/cpu_ext.h"
#include "crypto/gcm.h"
#include "crypto/gcm_impl.h"
#include "crypto/ghash.h"

using namespace cipher_test;

namespace {

// Checks GCM by recomputing known answers and by comparing accelerated code with portable code.
// Most tests go through gcmRun, which sets a key, starts a GcmCore, feeds additional data, then
// text in pieces, and finishes with the tag; the core needs that order. gcmRun returns the tag
// without judging it, so each caller compares it. The GHASH and kernel tests bypass GcmCore and
// drive Ghash, AesKey and the group kernels directly. Random inputs come from fixed seeds, so a
// failure repeats on the next run.
struct GcmVector {
  const char* key;
  const char* iv;
  const char* aad;
  const char* pt;
  const char* ct;
  const char* tag;
};

const char* kPt64 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
// This is kPt64 without its last four bytes. At 60 bytes it ends in a 12-byte partial block, so
// both the key stream and the hash padding are exercised.
const char* kPt60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
const char* kAad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
// GCM uses a 12-byte IV directly as the start of the counter block, but any other length is first
// run through GHASH. This 60-byte IV and the 8-byte one in the table reach that second route.
const char* kIv60 =
    "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
    "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b";

// Adding additional data changes only the tag, not the key stream: the fourth entry's ciphertext
// is the third's cut from 64 to 60 bytes, yet their tags differ. A mismatch in ct therefore points
// to the counter or cipher, and one in tag alone to GHASH or the final mask.
const GcmVector kVectors[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "", kPt64,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", kAad, kPt60,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbad", kAad, kPt60,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423"
     "73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"feffe9928665731c6d6a8f9467308308", kIv60, kAad, kPt60,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca7"
     "01e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "", kPt64,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     kAad, kPt60,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbad", kAad,
     kPt60,
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0"
     "feb582d33934a4f0954cc2363bc73f7862ac430e64abe499f47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", kIv60, kAad, kPt60,
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf4"
     "0fc0c3b780f244452da3ebf1c5d82cdea2418997200ef82e44ae7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

// The portable path is always listed. The extended one is added when either instruction set is
// present, so ext = true can also run on a processor that has just one of them.
std::vector<bool> paths() {
  std::vector<bool> p = {false};
  if (varnok::cpu::hasAesNi() || varnok::cpu::hasPclmul()) p.push_back(true);
  return p;
}

// Encrypts in pieces of the given sizes (repeated), returns ciphertext+tag.
Bytes gcmRun(bool ext, const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& pt,
             bool encrypt, size_t piece, Bytes& tag) {
  // Key and core are local, so no state carries over from one call to the next.
  varnok::AesKey k;
  EXPECT_TRUE(k.setKey(key.data(), key.size(), ext));
  varnok::GcmCore g;
  EXPECT_TRUE(g.startAes(k, iv.data(), iv.size(), ext));
  // Additional data also goes in two pieces to exercise the partial block.
  const size_t half = aad.size() / 2;
  // The 20-byte kAad is split 10 + 10, so the second call has to complete a block begun by the
  // first. Empty data gives two calls of length zero.
  g.aad(aad.data(), half);
  g.aad(aad.data() + half, aad.size() - half);
  Bytes out(pt.size());
  // piece must not be zero, or off would never advance. Empty text skips the loop and leaves a tag
  // over the additional data alone.
  for (size_t off = 0; off < pt.size();) {
    const size_t n = std::min(piece, pt.size() - off);
    if (encrypt) {
      g.encrypt(pt.data() + off, out.data() + off, n);
    } else {
      g.decrypt(pt.data() + off, out.data() + off, n);
    }
    off += n;
  }
  tag.resize(16);
  g.finish(tag.data());
  return out;
}

}  // namespace

TEST(CipherGcm, PublishedTestCases) {
  for (bool ext : paths()) {
    for (const auto& v : kVectors) {
      // No text here exceeds 64 bytes, so 1000 means a single call. A piece of 33 cuts 64 bytes
      // into 33 + 31, and 7 cuts 60 into eight sevens and a 4, so calls start and stop inside
      // blocks.
      for (size_t piece : {size_t(1000), size_t(1), size_t(7), size_t(16), size_t(33)}) {
        Bytes tag;
        const Bytes ct =
            gcmRun(ext, hex(v.key), hex(v.iv), hex(v.aad), hex(v.pt), true, piece, tag);
        EXPECT_EQ(toHex(ct), v.ct) << "ext=" << ext << " piece=" << piece;
        EXPECT_EQ(toHex(tag), v.tag) << "ext=" << ext << " iv=" << v.iv;
        // Decryption starts from the published ciphertext, not from ct, so an error in encryption
        // cannot cancel itself out here. The same tag must appear, since GHASH covers the
        // ciphertext in both directions.
        const Bytes back =
            gcmRun(ext, hex(v.key), hex(v.iv), hex(v.aad), hex(v.ct), false, piece, tag);
        EXPECT_EQ(toHex(back), v.pt);
        EXPECT_EQ(toHex(tag), v.tag);
      }
    }
  }
}

TEST(CipherGcm, GhashIntermediateValue) {
  // Test case 2: H = E(0, 0), GHASH(H, {}, C).
  for (bool ext : {false, true}) {
    varnok::Ghash g;
    g.init(hex("66e94bd4ef8a2c3b884cfa59ca342b2e").data(), ext);
    const Bytes c = hex("0388dace60b6a392f328c2b971b2fe78");
    g.update(c.data(), c.size());
    // The closing GHASH block holds two 64-bit big-endian bit counts: 0 for the additional data
    // and 0x80 = 128 for the 16 ciphertext bytes.
    const Bytes lens = hex("00000000000000000000000000000080");
    g.update(lens.data(), 16);
    uint8_t out[16];
    g.digest(out);
    // This is the hash before the final mask. XOR with the encrypted first counter block, which is
    // the tag of the all-empty first entry in kVectors, gives the second entry's tag: f38cbb1a ^
    // 58e2fcce = ab6e47d4.
    EXPECT_EQ(toHex(out, 16), "f38cbb1ad69223dcc3457ae5b6b0f885");
  }
}

TEST(CipherGcm, GhashBackendsAgree) {
  if (!varnok::cpu::hasPclmul()) GTEST_SKIP() << "no PCLMULQDQ";
  std::mt19937_64 rng(99);
  for (int iter = 0; iter < 50; ++iter) {
    const Bytes h = randomBytes(rng, 16);
    // Lengths run from 0 to 699, so most inputs end in a partial block that both back ends must
    // treat alike.
    const Bytes data = randomBytes(rng, rng() % 700);
    varnok::Ghash a, b;
    a.init(h.data(), true);
    b.init(h.data(), false);
    // Without these two checks a silent fallback would compare the portable code with itself and
    // pass.
    ASSERT_TRUE(a.usesClmul());
    ASSERT_FALSE(b.usesClmul());
    a.update(data.data(), data.size());
    b.update(data.data(), data.size());
    uint8_t da[16], db[16];
    a.digest(da);
    b.digest(db);
    ASSERT_EQ(toHex(da, 16), toHex(db, 16));
  }
}

TEST(CipherGcm, Wycheproof) {
  bool found = false;
  const auto cases =
      loadWycheproof("aes_gcm_test.json", {"key", "iv", "aad", "msg", "ct", "tag"}, found);
  ASSERT_TRUE(found) << "missing file in " << vectorsDir();
  int checked = 0;
  for (bool ext : paths()) {
    for (const auto& c : cases) {
      const Bytes key = hex(c.fields[0]), iv = hex(c.fields[1]);
      // gcmRun expects startAes to succeed, so such a case would be reported as a failure there.
      if (iv.empty()) continue;  // an empty IV is refused by startAes
      Bytes tag;
      const Bytes ct = gcmRun(ext, key, iv, hex(c.fields[2]), hex(c.fields[3]), true, 4096, tag);
      // The comparison is on lower-case hex text, in the field order given to loadWycheproof: 4 is
      // ct and 5 is tag.
      const bool same = toHex(ct) == c.fields[4] && toHex(tag) == c.fields[5];
      if (c.result == "valid") {
        EXPECT_TRUE(same) << "tcId " << c.tcId;
      } else if (c.result == "invalid") {
        // Nothing is decrypted here. A case marked invalid passes when encrypting its message does
        // not reproduce the listed ciphertext and tag together.
        EXPECT_FALSE(same) << "tcId " << c.tcId;
      }
      ++checked;
    }
  }
  // Guards against a file that loads but yields few cases. The count is summed over the paths.
  EXPECT_GT(checked, 100);
}

// The one-pass AES-NI/PCLMULQDQ path against the portable one: every key
// size, lengths around the eight-block groups, odd piece sizes, both
// directions, in place and not.
TEST(CipherGcm, OnePassAgreesWithPortable) {
  if (!varnok::cpu::hasAesNi() || !varnok::cpu::hasPclmul()) GTEST_SKIP() << "no AES-NI/PCLMULQDQ";
  std::mt19937_64 rng(46);
  // Eight blocks are 128 bytes, so 127, 128 and 129 fall just below, on and above one group. 1040
  // is eight groups plus one block, and 4099 is 32 groups plus 3 bytes.
  const size_t lengths[] = {0, 15, 127, 128, 129, 255, 256, 383, 1024, 1040, 4099};
  const size_t pieces[] = {1, 17, 128, 200, 100000};
  for (size_t keyLen : {16, 24, 32}) {
    for (size_t len : lengths) {
      for (size_t piece : pieces) {
        const Bytes key = randomBytes(rng, keyLen), iv = randomBytes(rng, 12);
        const Bytes aad = randomBytes(rng, rng() % 40), pt = randomBytes(rng, len);
        // When enc is false the random text simply serves as ciphertext; no matching tag is needed
        // because gcmRun does not verify one.
        for (bool enc : {true, false}) {
          Bytes tagFast, tagRef;
          const Bytes fast = gcmRun(true, key, iv, aad, pt, enc, piece, tagFast);
          const Bytes ref = gcmRun(false, key, iv, aad, pt, enc, piece, tagRef);
          ASSERT_EQ(toHex(fast), toHex(ref)) << keyLen << " " << len << " " << piece;
          ASSERT_EQ(toHex(tagFast), toHex(tagRef)) << keyLen << " " << len << " " << piece;
        }
      }
    }
  }
  // The kernel alone, both instruction encodings, in place, with the
  // counter's low word about to wrap inside a group, and its last byte just
  // before, at and after the point where it wraps within a group of eight.
  for (auto kernel :
       {varnok::gcm_detail::aesniClmulGroups, varnok::gcm_detail::aesniClmulGroupsSse}) {
    for (const uint8_t last : {0xfb, 0xf8, 0xf9, 0x00, 0xf0}) {
      for (bool enc : {true, false}) {
        const Bytes key = randomBytes(rng, 16), h = randomBytes(rng, 16), y0 = randomBytes(rng, 16);
        Bytes data = randomBytes(rng, 24 * 16);
        varnok::AesKey fastKey, refKey;
        ASSERT_TRUE(fastKey.setKey(key.data(), 16, true));
        ASSERT_TRUE(refKey.setKey(key.data(), 16, false));
        uint8_t ctrFast[16], ctrRef[16];
        std::memset(ctrFast, 0x5a, 12);
        // For 0xfb the low word is fffffffb, and five increments bring it to zero. The carry must
        // stop there and leave the twelve 0x5a bytes alone. In the other cases it only reaches the
        // next byte: 121212f8 + 8 = 12121300.
        std::memset(ctrFast + 12, last == 0xfb ? 0xff : 0x12, 4);
        ctrFast[15] = last;
        std::memcpy(ctrRef, ctrFast, 16);
        varnok::Ghash gFast, gRef;
        gFast.init(h.data(), true);
        gRef.init(h.data(), false);
        // One block is hashed first so the kernel starts from a state already in use and has to
        // fold its data into it.
        gFast.update(y0.data(), 16);
        gRef.update(y0.data(), 16);
        Bytes ref(data.size());
        // GHASH takes the ciphertext, which is the input when decrypting and the output when
        // encrypting. The reference must finish before the kernel runs, because the kernel
        // overwrites data.
        if (!enc) gRef.update(data.data(), data.size());
        refKey.ctr32(ctrRef, data.data(), ref.data(), data.size() / 16);
        if (enc) gRef.update(ref.data(), ref.size());
        const size_t done =
            kernel(fastKey.encRoundKeys(), fastKey.rounds(), gFast.powers(), gFast.state(), ctrFast,
                   data.data(), data.data(), data.size() / 16, enc);
        // The return value counts blocks, and 24 blocks are exactly three groups, so none may be
        // left over.
        ASSERT_EQ(done, data.size() / 16);
        EXPECT_EQ(toHex(data), toHex(ref));
        EXPECT_EQ(toHex(ctrFast, 16), toHex(ctrRef, 16));
        uint8_t dFast[16], dRef[16];
        // The kernel wrote through state(), so the digest of gFast already includes its blocks.
        gFast.digest(dFast);
        gRef.digest(dRef);
        EXPECT_EQ(toHex(dFast, 16), toHex(dRef, 16));
      }
    }
  }
}

TEST(CipherGcm, EmptyIvRefused) {
  varnok::AesKey k;
  const uint8_t key[16] = {};
  ASSERT_TRUE(k.setKey(key, 16));
  varnok::GcmCore g;
  // The pointer is valid and just the length is zero, so the refusal rests on the length.
  EXPECT_FALSE(g.startAes(k, key, 0));
  // The reverse case: a usable 12-byte IV with a key object on which setKey was never called.
  varnok::AesKey unset;
  EXPECT_FALSE(g.startAes(unset, key, 12));
}
