// The cipher objects and their modes: every cipher id in every mode one-shot
// against random chunk splits and segments, openssl enc as the reference
// (the legacy provider for the old ciphers), paddings, GCM and
// ChaCha20-Poly1305 tags through the settings, WinZip counter mode and the
// name tables.
#include <gtest/gtest.h>

#include <cstring>

#include "cipher_test_util.h"
#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "crypto/crypt.h"
#include "crypto/sym_settings.h"

using namespace cipher_test;
using namespace varnok;

namespace {

// Clears d before filling it, so a buffer used for several inputs holds just the latest one.
// Returning the same reference lets a call be nested as an argument, as in db(in, data); d must
// outlive that call.
DataBuffer& db(DataBuffer& d, const Bytes& b) {
  d.clear();
  d.append(b.data(), static_cast<uint32_t>(b.size()));
  return d;
}

Bytes bytes(const DataBuffer& d) {
  return Bytes(d.getData(), d.getData() + d.getSize());
}

// keyBits goes to m_keyLength and may differ from the size of the key bytes passed beside it. Rows
// that leave out padding get scheme 0.
struct CipherSetup {
  int id;
  int keyBits;
  int mode;
  int padding = 0;
};

// Sets mode, padding, key length, key and IV, and nothing else. m_aad, m_authTag and
// m_strictPadding stay as they were, so tests that need them set them separately. An empty iv
// leaves the given IV length at 0.
void configure(_vnSymSettings& s, const CipherSetup& c, const Bytes& key, const Bytes& iv) {
  s.m_cipherMode = c.mode;
  s.m_paddingScheme = c.padding;
  s.m_keyLength = c.keyBits;
  db(s.m_key, key);
  s.setIvBytes(iv.data(), static_cast<uint32_t>(iv.size()));
}

// The tag pointer works in both directions: encryption writes the computed tag to it, decryption
// reads the expected tag from it. A failed run still returns whatever is in out, so callers that
// care must pass ok. The null check is an EXPECT because gtest's ASSERT macros need a void
// function.
Bytes oneShot(const CipherSetup& c, const Bytes& key, const Bytes& iv, const Bytes& data,
              bool encrypt, bool* ok = nullptr, Bytes* tag = nullptr) {
  auto crypt = _vnCrypt::createCrypt(c.id);
  EXPECT_TRUE(crypt != nullptr);
  _vnSymSettings s;
  configure(s, c, key, iv);
  // The expected tag has to be in the settings before decryptAll runs, since that is where the
  // call finds it.
  if (tag != nullptr && !encrypt) db(s.m_authTag, *tag);
  DataBuffer in, out;
  LogNull log;
  const bool r = encrypt ? crypt->encryptAll(s, db(in, data), out, log)
                         : crypt->decryptAll(s, db(in, data), out, log);
  if (ok != nullptr) *ok = r;
  if (tag != nullptr && encrypt) *tag = bytes(s.m_authTag);
  return bytes(out);
}

// The same run cut into random pieces, through encryptChunk/decryptChunk.
Bytes chunked(const CipherSetup& c, const Bytes& key, const Bytes& iv, const Bytes& data,
              bool encrypt, std::mt19937_64& rng, bool* ok = nullptr, Bytes* tag = nullptr) {
  auto crypt = _vnCrypt::createCrypt(c.id);
  _vnSymSettings s;
  configure(s, c, key, iv);
  if (tag != nullptr && !encrypt) db(s.m_authTag, *tag);
  // The context carries the running state from one chunk to the next, so a single one serves the
  // whole message. initCrypt and loadIv must both come before the first chunk.
  _vnCryptContext ctx;
  LogNull log;
  bool good = crypt->initCrypt(encrypt, s, ctx, log);
  ctx.loadIv(crypt->blockSize(), s);
  DataBuffer out;
  size_t off = 0;
  do {
    // Pieces are 0 to 69 bytes, capped by what remains, so cuts fall inside cipher blocks and
    // empty pieces occur too.
    const size_t n = std::min<size_t>(rng() % 70, data.size() - off);
    // Reaching the end of the data sets last in about two of three draws. Otherwise the loop goes
    // round again with n = 0, so the final chunk may be empty. With 10 bytes, a first piece of 10
    // and a draw divisible by 3, a later empty piece closes the message.
    const bool last = off + n == data.size() && rng() % 3 != 0;
    DataBuffer piece;
    piece.append(data.data() + off, static_cast<uint32_t>(n));
    // The short circuit stops chunk calls after the first failure, while the loop still runs to
    // its end and good stays false.
    good = good && (encrypt ? crypt->encryptChunk(ctx, s, last, piece, out, log)
                            : crypt->decryptChunk(ctx, s, last, piece, out, log));
    off += n;
    if (last) break;
  } while (true);
  if (ok != nullptr) *ok = good;
  if (tag != nullptr && encrypt) *tag = bytes(s.m_authTag);
  return bytes(out);
}

// Columns are cipher id, key bits, mode and padding scheme. The RC4, kCipherNone and first ChaCha
// rows name kModeCbc but are checked below as ciphers that restore the exact length.
const CipherSetup kAll[] = {
    {kCipherAes, 128, kModeCbc},       {kCipherAes, 192, kModeEcb},
    {kCipherAes, 256, kModeCfb},       {kCipherAes, 128, kModeCtr},
    {kCipherAes, 256, kModeOfb},       {kCipherAes, 128, kModeGcm},
    {kCipherAes, 256, kModeCbc, 1},    {kCipherAes, 128, kModeEcb, 3},
    {kCipherAes, 256, kModeCbc, 4},    {kCipherDes, 56, kModeCbc},
    {kCipherDes, 112, kModeEcb},       {kCipherTripleDes, 168, kModeCtr},
    {kCipherDes, 168, kModeCfb},       {kCipherDes, 168, kModeOfb},
    {kCipherRc2, 128, kModeCbc},       {kCipherRc2, 40, kModeCbc, 2},
    {kCipherRc4, 128, kModeCbc},       {kCipherBlowfish2, 128, kModeCbc},
    {kCipherBlowfish2, 448, kModeCtr}, {kCipherBlowfishOld, 128, kModeCbc},
    {kCipherTwofish, 256, kModeCbc},   {kCipherTwofish, 128, kModeGcm},
    {kCipherTwofish, 192, kModeOfb},   {kCipherChaCha, 256, kModeCbc},
    {kCipherChaCha, 256, kModeAead},   {kCipherChaCha444, 128, kModeCtr},
    {kCipherNone, 0, kModeCbc},
};

// The two ChaCha ids get exactly keyBits / 8 bytes, 32 or 16 in the table. Other ciphers get 32 to
// 71 bytes, so the one-shot and chunked runs must also agree on which part of the key they use.
Bytes keyFor(const CipherSetup& c, std::mt19937_64& rng) {
  if (c.id == kCipherChaCha || c.id == kCipherChaCha444) return randomBytes(rng, c.keyBits / 8);
  return randomBytes(rng, 32 + rng() % 40);  // longer than needed: the cipher takes its part
}

}  // namespace

// Encrypts the same text one-shot and in chunks, compares the results, then decrypts both. The
// fixed seed makes a failing round repeat with the same key, text and cuts.
TEST(CipherModes, ChunkSplitsMatchOneShotForEveryCipherAndMode) {
  std::mt19937_64 rng(11);
  for (const auto& c : kAll) {
    for (int iter = 0; iter < 12; ++iter) {
      const Bytes key = keyFor(c, rng), iv = randomBytes(rng, 16);
      // True for schemes 3 and 4 in CBC or ECB. Their padding is not removed on decryption, and on
      // whole blocks they add none, so the length is cut to a multiple of 16: 299 becomes 288. The
      // comparison with kModeEcb relies on CBC and ECB having the lowest mode values.
      const bool aligned = c.padding >= 2 && c.mode <= kModeEcb && c.id != kCipherRc4 &&
                           c.id != kCipherChaCha && c.id != kCipherNone && c.padding != 2;
      size_t n = rng() % 300;
      if (aligned) n -= n % 16;
      const Bytes pt = randomBytes(rng, n);
      bool ok = false;
      Bytes tag1, tag2;
      const Bytes ct = oneShot(c, key, iv, pt, true, &ok, &tag1);
      ASSERT_TRUE(ok) << "id " << c.id << " mode " << c.mode;
      const Bytes ct2 = chunked(c, key, iv, pt, true, rng, &ok, &tag2);
      ASSERT_TRUE(ok);
      if (c.mode == kModeAead) {
        // Chunked ChaCha20-Poly1305 carries its tag behind the ciphertext.
        ASSERT_EQ(ct2.size(), ct.size() + 16);
        // The size assertion above keeps this range and the next inside ct2. The first covers the
        // ciphertext, the second the 16 tag bytes, which must equal the tag the one-shot run left
        // in its settings.
        EXPECT_EQ(Bytes(ct2.begin(), ct2.begin() + ct.size()), ct);
        EXPECT_EQ(Bytes(ct2.end() - 16, ct2.end()), tag1);
      } else if (c.padding == 1 || c.padding == 2) {
        EXPECT_EQ(ct2.size(), ct.size());  // random padding bytes differ
      } else {
        EXPECT_EQ(toHex(ct2), toHex(ct)) << "id " << c.id << " mode " << c.mode;
        EXPECT_EQ(tag2, tag1);
      }
      const Bytes back = oneShot(c, key, iv, ct, false, &ok, &tag1);
      ASSERT_TRUE(ok);
      // The chunked decryption gets ct2, not ct, because in AEAD mode it needs the tag behind the
      // ciphertext, while the one-shot call takes its tag from the settings.
      const Bytes back2 = chunked(c, key, iv, ct2, false, rng, &ok, &tag2);
      ASSERT_TRUE(ok);
      // Schemes 0 and 1 are removed on decryption, and the other conditions pick modes and ciphers
      // that add no padding, so the full plaintext must come back. The remaining rows compare just
      // the first pt.size() bytes.
      if (c.padding <= 1 || c.mode > kModeEcb || c.id == kCipherRc4 || c.id == kCipherChaCha ||
          c.id == kCipherNone || c.id == kCipherChaCha444) {
        EXPECT_EQ(toHex(back), toHex(pt))
            << "id " << c.id << " mode " << c.mode << " pad " << c.padding;
        EXPECT_EQ(toHex(back2), toHex(pt)) << "id " << c.id << " mode " << c.mode;
      } else {
        // Schemes 2 to 4 are not removed.
        EXPECT_EQ(toHex(Bytes(back.begin(), back.begin() + pt.size())), toHex(pt));
        EXPECT_EQ(toHex(Bytes(back2.begin(), back2.begin() + pt.size())), toHex(pt));
      }
      if (c.mode != kModeCbc && c.mode != kModeEcb && c.mode != kModeAead) {
        EXPECT_EQ(ct.size(), pt.size()) << "stream-like modes keep the length";
      }
    }
  }
}

TEST(CipherModes, MatchesOpensslEnc) {
  if (!haveTool("openssl version")) GTEST_SKIP() << "openssl not installed";
  // The probe encrypts one newline with DES through the legacy provider. If that provider cannot
  // be loaded, just the rows marked old are left out and the rest still run.
  const bool legacy = haveTool(
      "echo | openssl enc -des-cbc -K 0000000000000000 -iv 0000000000000000 -provider "
      "legacy -provider default");
  // keyLen and ivLen are in bytes and fit the named openssl cipher exactly, so both sides work
  // from the same key. An ivLen of 0 means that no -iv option is passed.
  const struct {
    const char* name;
    CipherSetup setup;
    size_t keyLen, ivLen;
    bool old;
  } cases[] = {
      {"aes-128-cbc", {kCipherAes, 128, kModeCbc}, 16, 16, false},
      {"aes-192-cbc", {kCipherAes, 192, kModeCbc}, 24, 16, false},
      {"aes-256-cbc", {kCipherAes, 256, kModeCbc}, 32, 16, false},
      {"aes-128-ecb", {kCipherAes, 128, kModeEcb}, 16, 0, false},
      {"aes-256-cfb", {kCipherAes, 256, kModeCfb}, 32, 16, false},
      {"aes-128-ofb", {kCipherAes, 128, kModeOfb}, 16, 16, false},
      {"aes-256-ctr", {kCipherAes, 256, kModeCtr}, 32, 16, false},
      {"des-ede3-cbc", {kCipherDes, 168, kModeCbc}, 24, 8, false},
      {"des-ede-cbc", {kCipherDes, 112, kModeCbc}, 16, 8, false},
      {"des-cbc", {kCipherDes, 56, kModeCbc}, 8, 8, true},
      {"des-ede3-cfb", {kCipherTripleDes, 168, kModeCfb}, 24, 8, false},
      {"rc2-cbc", {kCipherRc2, 128, kModeCbc}, 16, 8, true},
      {"bf-cbc", {kCipherBlowfish2, 128, kModeCbc}, 16, 8, true},
      {"bf-ofb", {kCipherBlowfish2, 128, kModeOfb}, 16, 8, true},
      {"rc4", {kCipherRc4, 128, kModeCbc}, 16, 0, true},
  };
  std::mt19937_64 rng(5150);
  for (const auto& c : cases) {
    if (c.old && !legacy) continue;
    for (int iter = 0; iter < 3; ++iter) {
      const Bytes key = randomBytes(rng, c.keyLen), iv = randomBytes(rng, c.ivLen);
      // Lengths run from 0 to 1999 bytes. openssl enc applies PKCS#7 padding by default in CBC and
      // ECB, which is what scheme 0 has to reproduce.
      const Bytes pt = randomBytes(rng, rng() % 2000);
      std::string cmd = std::string("openssl enc -") + c.name + " -K " + toHex(key);
      if (c.ivLen > 0) cmd += " -iv " + toHex(iv);
      if (c.old) cmd += " -provider legacy -provider default";
      bool ok = false;
      const Bytes ref = runTool(cmd, pt, ok);
      ASSERT_TRUE(ok) << cmd;
      EXPECT_EQ(toHex(oneShot(c.setup, key, iv, pt, true)), toHex(ref)) << c.name;
      // Decrypts the output of openssl, not our own ciphertext, so an error made the same way in
      // both directions cannot cancel itself out.
      EXPECT_EQ(oneShot(c.setup, key, iv, ref, false), pt) << c.name;
    }
  }
}

TEST(CipherModes, Paddings) {
  const Bytes key(16, 7), iv(16, 0);
  // in and out are byte counts for AES. Schemes 0 and 1 add a whole block to aligned input, 16 to
  // 32, while schemes 2, 3 and 4 pad just an incomplete block, so 16 stays 16 and 0 stays 0.
  const struct {
    int scheme;
    size_t in;
    size_t out;
  } cases[] = {{0, 16, 32}, {0, 0, 16},  {0, 5, 16},  {1, 16, 32}, {2, 16, 16},
               {2, 3, 16},  {3, 16, 16}, {3, 17, 32}, {4, 20, 32}, {4, 0, 0}};
  for (const auto& c : cases) {
    bool ok = false;
    // The fill byte 0x41 differs from the 0 and 0x20 that schemes 3 and 4 pad with, so the
    // last-byte checks below cannot pass on plaintext.
    const Bytes pt(c.in, 0x41);
    const Bytes ct = oneShot({kCipherAes, 128, kModeCbc, c.scheme}, key, iv, pt, true, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ct.size(), c.out) << "scheme " << c.scheme << " in " << c.in;
    // Encrypts with the scheme under test but decrypts with scheme 3, which removes nothing, so
    // the padding stays visible. Twenty bytes under scheme 4 come back as 32, ending in 0x20.
    const Bytes plain =
        oneShot({kCipherAes, 128, kModeEcb, 3}, key, iv,
                oneShot({kCipherAes, 128, kModeEcb, c.scheme}, key, iv, pt, true), false);
    if (c.scheme == 3 && c.out > c.in) {
      EXPECT_EQ(plain.back(), 0);
    }
    // Requiring out > in skips inputs that got no padding. For the empty input of scheme 4 it also
    // keeps back() from being called on an empty vector.
    if (c.scheme == 4 && c.out > c.in) {
      EXPECT_EQ(plain.back(), 0x20);
    }
  }
  // 8-byte ciphers pad to 8; the earlier Blowfish pads as for 16-byte blocks.
  bool ok = false;
  EXPECT_EQ(oneShot({kCipherDes, 168, kModeCbc}, Bytes(24, 1), iv, Bytes(8, 1), true).size(), 16u);
  // Padding to 8 would turn 16 bytes into 24 and 5 bytes into 8. The expected 32 and 16 show
  // padding to 16.
  EXPECT_EQ(oneShot({kCipherBlowfishOld, 128, kModeCbc}, key, iv, Bytes(16, 1), true).size(), 32u);
  EXPECT_EQ(oneShot({kCipherBlowfishOld, 128, kModeCbc}, key, iv, Bytes(5, 1), true, &ok).size(),
            16u);
  // The earlier Blowfish ignores the mode: CBC with any IV equals ECB.
  EXPECT_EQ(oneShot({kCipherBlowfishOld, 128, kModeCbc}, key, Bytes(16, 9), Bytes(40, 3), true),
            oneShot({kCipherBlowfishOld, 128, kModeEcb}, key, iv, Bytes(40, 3), true));
}

TEST(CipherModes, PaddingRemovalLenientByDefaultStrictOnRequest) {
  const Bytes key(32, 3), iv(16, 4);
  // The text is exactly 16 bytes, so scheme 0 adds a full block and ct has 32.
  const Bytes ct = oneShot({kCipherAes, 256, kModeCbc}, key, iv, ascii("attack at dawn!!"), true);
  // A wrong key: lenient removal leaves the bytes and succeeds.
  bool ok = false;
  // Removal can take at most one block of the 32 bytes, so at least 16 remain whatever the garbage
  // ends with.
  const Bytes wrong = oneShot({kCipherAes, 256, kModeCbc}, Bytes(32, 5), iv, ct, false, &ok);
  EXPECT_TRUE(ok);
  EXPECT_GE(wrong.size(), 16u);
  // Strict removal fails and leaves nothing behind.
  auto crypt = _vnCrypt::createCrypt(kCipherAes);
  _vnSymSettings s;
  configure(s, {kCipherAes, 256, kModeCbc}, Bytes(32, 5), iv);
  s.m_strictPadding = true;
  DataBuffer in, out;
  // The bytes already in out let the size check show that a failed call neither adds its own
  // output nor removes earlier content.
  out.append("keep", 4);
  LogNull log;
  // Key, IV and text are fixed, so the garbage is the same in each run and the failure does not
  // depend on chance.
  EXPECT_FALSE(crypt->decryptAll(s, db(in, ct), out, log));
  EXPECT_EQ(out.getSize(), 4u);
  // Decryption of a non-multiple fails with the mode's message.
  EXPECT_FALSE(crypt->decryptAll(s, db(in, Bytes(17, 0)), out, log));
  // Empty input decrypts to nothing, except that strict removal wants padding.
  DataBuffer empty, none;
  EXPECT_FALSE(crypt->decryptAll(s, empty, none, log));
  s.m_strictPadding = false;
  EXPECT_TRUE(crypt->decryptAll(s, empty, none, log));
  EXPECT_EQ(none.getSize(), 0u);
}

// Missing vectors fail this test instead of skipping it. Valid cases are checked in both
// directions; a case with any other result, "acceptable" included, must be refused.
TEST(CipherModes, WycheproofAesCbcPkcs5) {
  bool found = false;
  const auto cases = loadWycheproof("aes_cbc_pkcs5_test.json", {"key", "iv", "msg", "ct"}, found);
  ASSERT_TRUE(found) << "missing file in " << vectorsDir();
  for (const auto& c : cases) {
    const Bytes key = hex(c.fields[0]);
    const CipherSetup setup{kCipherAes, static_cast<int>(key.size() * 8), kModeCbc};
    auto crypt = _vnCrypt::createCrypt(kCipherAes);
    _vnSymSettings s;
    configure(s, setup, key, hex(c.fields[1]));
    // Lenient removal would succeed on bad padding, so the cases that must fail need strict
    // removal.
    s.m_strictPadding = true;
    DataBuffer in, out;
    LogNull log;
    const bool ok = crypt->decryptAll(s, db(in, hex(c.fields[3])), out, log);
    if (c.result == "valid") {
      EXPECT_TRUE(ok) << c.tcId;
      EXPECT_EQ(toHex(bytes(out)), c.fields[2]) << c.tcId;
      EXPECT_EQ(toHex(oneShot(setup, key, hex(c.fields[1]), hex(c.fields[2]), true)), c.fields[3]);
    } else {
      EXPECT_FALSE(ok) << c.tcId;
    }
  }
}

TEST(CipherModes, GcmTagsThroughSettings) {
  const Bytes key = hex("feffe9928665731c6d6a8f9467308308");
  const Bytes iv = hex("cafebabefacedbaddecaf888");
  // The text is 60 bytes, so the last block holds just 12 and a partial block is covered as well.
  const Bytes pt =
      hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  const Bytes aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  auto crypt = _vnCrypt::createCrypt(kCipherAes);
  _vnSymSettings s;
  configure(s, {kCipherAes, 128, kModeGcm}, key, iv);
  db(s.m_aad, aad);
  DataBuffer in, ct;
  LogNull log;
  // encryptAll leaves the tag in s.m_authTag, and the decryption below uses the same settings, so
  // it checks against that tag without further setup.
  ASSERT_TRUE(crypt->encryptAll(s, db(in, pt), ct, log));
  EXPECT_EQ(toHex(bytes(s.m_authTag)), "5bc94fbc3221a5db94fae95ae7121a47");
  EXPECT_EQ(ct.getSize(), pt.size());
  DataBuffer back;
  ASSERT_TRUE(crypt->decryptAll(s, ct, back, log));
  EXPECT_EQ(bytes(back), pt);
  // A 12-byte expected tag is compared over 12 bytes; 11 bytes never match.
  s.m_authTag.shorten(4);
  back.clear();
  EXPECT_TRUE(crypt->decryptAll(s, ct, back, log));
  // The tag was already cut from 16 to 12 bytes, so one more makes 11. The buffer is cleared
  // before each decryption so that its size reflects that run alone.
  s.m_authTag.shorten(1);
  back.clear();
  EXPECT_FALSE(crypt->decryptAll(s, ct, back, log));
  EXPECT_EQ(back.getSize(), 0u);
  // A flipped bit fails and leaves no plaintext.
  db(s.m_authTag, hex("5bc94fbc3221a5db94fae95ae7121a47"));
  ct.getData()[3] ^= 1;
  back.clear();
  EXPECT_FALSE(crypt->decryptAll(s, ct, back, log));
  EXPECT_EQ(back.getSize(), 0u);
  // GCM needs a 16-byte block cipher and an IV.
  auto des = _vnCrypt::createCrypt(kCipherDes);
  EXPECT_FALSE(des->encryptAll(s, ct, back, log));
  _vnSymSettings noIv;
  // New settings start with 16 bytes in m_iv but a given length of 0, so a missing IV shows in the
  // given length and not in the buffer.
  configure(noIv, {kCipherAes, 128, kModeGcm}, key, {});
  EXPECT_FALSE(crypt->encryptAll(noIv, ct, back, log));
}

// One AES object over a run of keys: the schedule (and GCM hash key) kept
// from the previous run must never stand in for a different key. Each result
// is checked against a fresh object: keys that differ in one byte, in length
// only (the same leading bytes), a short key completed with zeros (the same
// key as its zero-extended form), and GCM and CBC runs mixed, each way.
TEST(CipherModes, AesObjectReusesTheScheduleOnlyForTheSameKey) {
  std::mt19937_64 rng(7);
  const Bytes a = randomBytes(rng, 32);
  Bytes b = a;
  b[5] ^= 0x40;
  Bytes shortKey(a.begin(), a.begin() + 10), padded = shortKey;
  padded.resize(16, 0);
  struct Step {
    const Bytes* key;
    int bits;
    int mode;
  };
  // The order matters, because a step tests the change from the key before it. The second repeats
  // the first, the third changes one bit of byte 5, and later ones go from 256 to 192 to 128 bits
  // of the same leading bytes. The last returns to the first key after others have been in use.
  const Step steps[] = {{&a, 128, kModeGcm},        {&a, 128, kModeGcm},      {&b, 128, kModeGcm},
                        {&a, 256, kModeGcm},        {&a, 192, kModeCbc},      {&a, 128, kModeCbc},
                        {&shortKey, 128, kModeGcm}, {&padded, 128, kModeGcm}, {&b, 256, kModeCbc},
                        {&a, 128, kModeGcm}};
  auto kept = _vnCrypt::createCrypt(kCipherAes);
  LogNull log;
  // The 12-byte IV serves both modes; for CBC the settings fill it up to 16 with zero bytes.
  const Bytes iv = randomBytes(rng, 12), pt = randomBytes(rng, 200);
  for (const Step& st : steps) {
    // The fresh object's ciphertext and tag are the reference.
    auto fresh = _vnCrypt::createCrypt(kCipherAes);
    // Two settings objects are needed because encryptAll writes the tag into the one it is given,
    // and the two tags are compared below.
    _vnSymSettings ref, s;
    configure(ref, {kCipherAes, st.bits, st.mode}, *st.key, iv);
    configure(s, {kCipherAes, st.bits, st.mode}, *st.key, iv);
    DataBuffer in, want, got, back;
    ASSERT_TRUE(fresh->encryptAll(ref, db(in, pt), want, log));
    ASSERT_TRUE(kept->encryptAll(s, in, got, log));
    EXPECT_EQ(hexOf(got), hexOf(want)) << st.bits << " " << st.mode;
    EXPECT_EQ(hexOf(s.m_authTag), hexOf(ref.m_authTag)) << st.bits << " " << st.mode;
    // Decrypts the fresh object's output with the kept object, so the kept one must also switch
    // direction correctly under the same key.
    ASSERT_TRUE(kept->decryptAll(ref, want, back, log)) << st.bits << " " << st.mode;
    EXPECT_EQ(toHex(bytes(back)), toHex(pt)) << st.bits << " " << st.mode;
  }
}

TEST(CipherModes, ChaCha20Poly1305Rfc8439) {
  const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes iv = hex("070000004041424344454647");
  const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  const Bytes pt = ascii(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  auto crypt = _vnCrypt::createCrypt(kCipherChaCha);
  _vnSymSettings s;
  configure(s, {kCipherChaCha, 256, kModeAead}, key, iv);
  db(s.m_aad, aad);
  DataBuffer in, ct;
  LogNull log;
  ASSERT_TRUE(crypt->encryptAll(s, db(in, pt), ct, log));
  // The one-shot call returns ciphertext as long as the text and puts the tag in the settings,
  // unlike the chunked run.
  EXPECT_EQ(toHex(bytes(ct)),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
            "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
            "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
            "3ff4def08e4b7a9de576d26586cec64b6116");
  EXPECT_EQ(toHex(bytes(s.m_authTag)), "1ae10b594f09e26a7e902ecbd0600691");
  DataBuffer back;
  ASSERT_TRUE(crypt->decryptAll(s, ct, back, log));
  EXPECT_EQ(bytes(back), pt);
  // The tag covers the additional data too, so one changed bit there must fail the decryption
  // although ciphertext and key are intact.
  s.m_aad.getData()[0] ^= 1;
  back.clear();
  EXPECT_FALSE(crypt->decryptAll(s, ct, back, log));
  EXPECT_EQ(back.getSize(), 0u);
  // AEAD works only with ChaCha20.
  auto aes = _vnCrypt::createCrypt(kCipherAes);
  EXPECT_FALSE(aes->encryptAll(s, ct, back, log));
}

TEST(CipherModes, WycheproofChaCha20Poly1305) {
  bool found = false;
  const auto cases = loadWycheproof("chacha20_poly1305_test.json",
                                    {"key", "iv", "aad", "msg", "ct", "tag"}, found);
  ASSERT_TRUE(found) << "missing file in " << vectorsDir();
  for (const auto& c : cases) {
    const Bytes iv = hex(c.fields[1]);
    if (iv.size() != 12) continue;  // only the 96-bit nonce of RFC 8439
    auto crypt = _vnCrypt::createCrypt(kCipherChaCha);
    _vnSymSettings s;
    configure(s, {kCipherChaCha, 256, kModeAead}, hex(c.fields[0]), iv);
    db(s.m_aad, hex(c.fields[2]));
    // Takes the expected tag from the vector, so decryption is checked against the file and not
    // against our own encryption.
    db(s.m_authTag, hex(c.fields[5]));
    DataBuffer in, out;
    LogNull log;
    const bool ok = crypt->decryptAll(s, db(in, hex(c.fields[4])), out, log);
    if (c.result == "valid") {
      EXPECT_TRUE(ok) << c.tcId;
      EXPECT_EQ(toHex(bytes(out)), c.fields[3]) << c.tcId;
    } else {
      EXPECT_FALSE(ok) << c.tcId;
      EXPECT_EQ(out.getSize(), 0u);
    }
  }
}

TEST(CipherModes, SegmentsContinueTheContext) {
  std::mt19937_64 rng(3);
  const Bytes key = randomBytes(rng, 16), iv = randomBytes(rng, 16);
  // The 320 bytes are cut into six segments of 48 and a last one of 32. These are whole blocks, so
  // scheme 3 adds nothing to the one-shot result and the outputs can be equal.
  const Bytes pt = randomBytes(rng, 16 * 20);
  for (int mode : {kModeCbc, kModeCtr}) {
    const Bytes whole = oneShot({kCipherAes, 128, mode, 3}, key, iv, pt, true);
    auto crypt = _vnCrypt::createCrypt(kCipherAes);
    _vnSymSettings s;
    configure(s, {kCipherAes, 128, mode, 3}, key, iv);
    _vnCryptContext ctx;
    LogNull log;
    ASSERT_TRUE(crypt->initCrypt(true, s, ctx, log));
    ctx.loadIv(16, s);
    DataBuffer out;
    for (size_t off = 0; off < pt.size(); off += 48) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(48, pt.size() - off));
      ASSERT_TRUE(crypt->encryptSegment(ctx, s, pt.data() + off, n, out, log));
    }
    EXPECT_EQ(bytes(out), whole);
    if (mode == kModeCbc) {
      // CBC segments must be whole blocks, so 15 bytes are refused. The check is limited to CBC.
      EXPECT_FALSE(crypt->encryptSegment(ctx, s, pt.data(), 15, out, log));
    }
  }
}

TEST(CipherModes, WinZipCounterMode) {
  std::mt19937_64 rng(8);
  const Bytes key = randomBytes(rng, 32);
  auto crypt = _vnCrypt::createCrypt(kCipherAes);
  _vnSymSettings s;
  configure(s, {kCipherAes, 256, kModeEcb}, key, {});
  _vnCryptContext ctx;
  LogNull log;
  // encryptBlocks and winZipCtrCrypt receive no context or settings here, so the key must already
  // be set up in the object by initCrypt.
  ASSERT_TRUE(crypt->initCrypt(true, s, ctx, log));
  const Bytes pt = randomBytes(rng, 1000);
  // Reference: key stream blocks E(1), E(2), ... of little-endian counters.
  Bytes expect = pt;
  for (size_t b = 0; b * 16 < pt.size(); ++b) {
    uint8_t c[16] = {}, ks[16];
    const uint64_t v = b + 1;
    std::memcpy(c, &v, 8);
    crypt->encryptBlocks(c, ks, 1);
    // 1000 bytes are 62 full blocks and 8 more, so the last block uses half of its key stream.
    for (size_t i = 0; i < 16 && b * 16 + i < pt.size(); ++i) expect[b * 16 + i] ^= ks[i];
  }
  Bytes data = pt;
  uint8_t counter[16] = {}, keystream[16] = {};
  // Position 16 marks the key stream block as used up, so the first byte makes a new one. The
  // counter starts at zero but the first block must be E(1), so it is raised before encryption.
  uint32_t pos = 16;
  for (size_t off = 0; off < data.size();) {
    // Calls of 0 to 89 bytes stop in the middle of blocks, so counter, keystream and pos must
    // carry over between them.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(rng() % 90, data.size() - off));
    crypt->winZipCtrCrypt(data.data() + off, n, counter, 8, keystream, pos);
    off += n;
  }
  EXPECT_EQ(data, expect);
}

TEST(CipherModes, NamesAndKeyLengths) {
  // Matching ignores case and surrounding spaces and finds rc4 inside a longer name. Unknown or
  // empty names give id 2 with found set to false.
  const struct {
    const char* name;
    int id;
    bool found;
  } names[] = {{"AES", 2, true},          {"Rijndael-128", 2, true},
               {"rjindael", 2, true},     {"blowfish2", 6, true},
               {"pbes1", 10, true},       {"pbes2", 11, true},
               {"twofish", 4, true},      {"Triple-DES", 7, true},
               {"3des", 7, true},         {"tdes", 7, true},
               {"des", 7, true},          {"rc2", 8, true},
               {"ChaCha20", 12, true},    {"myrc4cipher", 9, true},
               {"arcfour", 9, true},      {"pki", 1, true},
               {"none", 5, true},         {"blowfish", 13, true},
               {"blowfish_old", 3, true}, {" aes ", 2, true},
               {"AES-256", 2, false},     {"", 2, false}};
  for (const auto& n : names) {
    // Starts as the opposite of the expected value, so a call that never sets the flag fails the
    // check.
    bool found = !n.found;
    EXPECT_EQ(cipherIdFromName(n.name, found), n.id) << n.name;
    EXPECT_EQ(found, n.found) << n.name;
  }
  // Indexed by id - 1. The names do not all map back: id 6 is written as "blowfish", but reading
  // "blowfish" gives 13.
  const char* canonical[] = {"pki", "aes", "blowfish_old", "twofish", "none",  "blowfish",
                             "des", "rc2", "arc4",         "pbes1",   "pbes2", "chacha"};
  for (int id = 1; id <= 12; ++id) {
    StringBuffer sb;
    EXPECT_TRUE(cipherIdToName(id, sb));
    EXPECT_STREQ(sb.getString(), canonical[id - 1]);
  }
  StringBuffer sb;
  EXPECT_FALSE(cipherIdToName(13, sb));
  EXPECT_FALSE(cipherIdToName(777, sb));
  EXPECT_EQ(sb.getSize(), 0u);

  // For id 2 lengths round up and stop at 256, so 129 gives 192. For id 7 they round down to 56,
  // 112 or 168, so 167 gives 112, with 56 as the lowest.
  const struct {
    int bits, id, want;
  } lens[] = {{0, 2, 128},   {128, 2, 128}, {129, 2, 192}, {192, 2, 192}, {200, 2, 256},
              {512, 2, 256}, {64, 7, 56},   {111, 7, 56},  {112, 7, 112}, {167, 7, 112},
              {168, 7, 168}, {192, 7, 168}, {40, 9, 40},   {64, 777, 56}};
  for (const auto& l : lens) {
    _vnSymSettings s;
    EXPECT_EQ(s.setKeyLength(l.bits, l.id), l.want) << l.bits << "/" << l.id;
    EXPECT_EQ(s.m_keyLength, l.want);
  }
  for (int id : {2, 3, 4, 5, 6, 7, 777, 8, 9, 12, 444})
    EXPECT_TRUE(_vnCrypt::createCrypt(id)) << id;
  // Ids 1, 10, 11 and 13 are known to the name lookup but have no cipher object, so callers must
  // check the result of createCrypt.
  for (int id : {0, 1, 10, 11, 13, 333}) EXPECT_FALSE(_vnCrypt::createCrypt(id)) << id;
}

TEST(CipherModes, SettingsDefaultsAndIv) {
  _vnSymSettings s;
  EXPECT_EQ(s.m_cipherMode, 0);
  EXPECT_EQ(s.m_paddingScheme, 0);
  EXPECT_EQ(s.m_keyLength, 256);
  EXPECT_EQ(s.m_rc2EffectiveKeyLength, 128);
  EXPECT_EQ(s.m_iv.getSize(), 16u);
  EXPECT_EQ(s.ivGivenLen(), 0u);
  const Bytes iv = hex("0102030405");
  s.setIvBytes(iv.data(), 5);
  EXPECT_EQ(s.ivGivenLen(), 5u);
  EXPECT_EQ(toHex(bytes(s.m_iv)), "01020304050000000000000000000000");
  // A DES key of 64 bits is single DES, the key filled up with zero bytes.
  const Bytes pt(8, 0);
  // The 12-byte key on the right shows that bytes past the eighth are not used. Scheme 3 adds
  // nothing to the 8-byte text, so a single block is compared.
  EXPECT_EQ(oneShot({kCipherDes, 64, kModeEcb, 3}, hex("0123456789abcdef"), {}, pt, true),
            oneShot({kCipherDes, 56, kModeEcb, 3}, hex("0123456789abcdef00112233"), {}, pt, true));
  EXPECT_EQ(oneShot({kCipherDes, 56, kModeEcb, 3}, hex("01234567"), {}, pt, true),
            oneShot({kCipherDes, 56, kModeEcb, 3}, hex("0123456700000000"), {}, pt, true));
}
