/*
 * Exercises the helpers that hash or authenticate a byte range, a DataBuffer or a buffer set in
 * one call. Much of the checking sends the same bytes along two routes and compares the digests;
 * the rest uses known digests. The tests also fix the failure rules: a refused call returns false
 * and adds nothing to its output buffer. The id list and the range splitter at the top are shared
 * by several tests.
 */
#include "crypto/hash_util.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/data_buffer.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/buffer_set.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "crypto/hmac.h"
#include "crypto/md4.h"
#include "crypto/md5.h"
#include "crypto/poly1305.h"
#include "crypto/sha1.h"
#include "hash_test_util.h"

using namespace hashtest;
using namespace varnok;

namespace {

std::string dbHex(const DataBuffer& db) {
  return toHex(db.getData(), db.getSize());
}

// Splits the bytes into ranges of a buffer set at the given cut points.
void fillSet(_vnBufferSet& set, const Bytes& data, std::initializer_list<size_t> cuts) {
  // Cuts must ascend and stay within the data, because the lengths are unsigned differences. Each
  // cut ends one range and the rest forms a last one: cuts 3, 100 and 200 of 320 bytes give
  // lengths 3, 97, 100 and 120. The set only points into the data, which must outlive it.
  size_t from = 0;
  set.m_count = 0;
  for (size_t cut : cuts) {
    set.m_pointers[set.m_count] = data.data() + from;
    // The count moves on here, after the pointer and the length have both used the same slot.
    set.m_lengths[set.m_count++] = static_cast<uint32_t>(cut - from);
    from = cut;
  }
  set.m_pointers[set.m_count] = data.data() + from;
  set.m_lengths[set.m_count++] = static_cast<uint32_t>(data.size() - from);
}

// Ids that can digest input of any length. Id 18, the tree combine, is left out because it accepts
// only whole 32-byte digests.
constexpr int kAllIds[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 17, 19, 20, 21, 22, 23};

}  // namespace

TEST(HashUtil, HashBytesToDbAppendsTheDigest) {
  DataBuffer out;
  out.append("xy", 2);
  ASSERT_TRUE(hashBytesToDb("abc", 3, kHashSha256, out));
  // The leading 7879 is the "xy" already in the buffer, which the digest must follow and not
  // replace.
  EXPECT_EQ(dbHex(out), "7879ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // FIPS 180-4's SHA-224 example.
  DataBuffer sha224;
  ASSERT_TRUE(hashBytesToDb("abc", 3, kHashSha224, sha224));
  EXPECT_EQ(dbHex(sha224), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  for (int id : kAllIds) {
    DataBuffer d;
    ASSERT_TRUE(hashBytesToDb("abc", 3, id, d)) << id;
    EXPECT_EQ(d.getSize(), hashOutputLen(id)) << id;
  }
}

TEST(HashUtil, IdsWithoutADigestAppendNothing) {
  // Ids 6, 13 and 16 have names and lengths in the id table but no digest here, so a known id does
  // not guarantee that hashing works.
  for (int id : {0, 6, 13, 14, 16, 24, -1}) {
    DataBuffer out;
    EXPECT_FALSE(hashBytesToDb("abc", 3, id, out)) << id;
    EXPECT_EQ(out.getSize(), 0u) << id;
  }
  // The tree combine needs a non-empty multiple of 32 bytes.
  DataBuffer out;
  EXPECT_FALSE(hashBytesToDb("abc", 3, kHashSha256TreeCombine, out));
  EXPECT_FALSE(hashBytesToDb("", 0, kHashSha256TreeCombine, out));
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(HashUtil, TreeCombineOfDigests) {
  // Three digests: the first two combine, the third is carried up, then the two combine.
  std::mt19937 rng(41);
  const Bytes three = randomBytes(rng, 96);
  uint8_t ab[32], root[64];
  // Builds the expected root by hand: the hash of the first 64 bytes, then the hash of that result
  // followed by the untouched third digest.
  sha256OfBytes(three.data(), 64, ab);
  Bytes top(ab, ab + 32);
  top.insert(top.end(), three.begin() + 64, three.end());
  sha256OfBytes(top.data(), 64, root);
  DataBuffer out;
  ASSERT_TRUE(hashBytesToDb(three.data(), 96, kHashSha256TreeCombine, out));
  EXPECT_EQ(dbHex(out), toHex(root, 32));
  DataBuffer one;
  // A single digest is already the root and comes back unhashed.
  ASSERT_TRUE(hashBytesToDb(three.data(), 32, kHashSha256TreeCombine, one));
  EXPECT_EQ(dbHex(one), toHex(three.data(), 32));
}

TEST(HashUtil, BufferSetEqualsTheConcatenation) {
  std::mt19937 rng(42);
  const Bytes data = randomBytes(rng, 1000);
  _vnBufferSet set;
  // The seven ranges have lengths 0, 1, 63, 0, 436, 499 and 1, so empty ranges occur at the start
  // and in the middle, and the ranges do not line up with hash blocks.
  fillSet(set, data, {0, 1, 64, 64, 500, 999});
  for (int id : kAllIds) {
    DataBuffer a, b;
    ASSERT_TRUE(hashBufferSetToDb(set, id, a)) << id;
    ASSERT_TRUE(hashBytesToDb(data.data(), 1000, id, b)) << id;
    EXPECT_EQ(dbHex(a), dbHex(b)) << id;
  }
  // A set without ranges is valid input. The tree hash of no data equals the plain SHA-256 of no
  // data.
  _vnBufferSet empty;
  DataBuffer e1, e2;
  ASSERT_TRUE(hashBufferSetToDb(empty, kHashSha256TreeHash, e1));
  ASSERT_TRUE(hashBytesToDb("", 0, kHashSha256, e2));
  EXPECT_EQ(dbHex(e1), dbHex(e2));
}

TEST(HashUtil, MalformedBufferSetsFail) {
  _vnBufferSet set;
  // A null pointer is refused when its range has a length and accepted when the length is 0. A
  // count of 257 is refused even though the first range is valid by then.
  set.m_count = 1;
  set.m_pointers[0] = nullptr;
  set.m_lengths[0] = 5;
  DataBuffer out;
  EXPECT_FALSE(hashBufferSetToDb(set, kHashSha1, out));
  set.m_lengths[0] = 0;
  EXPECT_TRUE(hashBufferSetToDb(set, kHashSha1, out));
  set.m_count = 257;
  EXPECT_FALSE(hashBufferSetToDb(set, kHashSha1, out));
}

TEST(HashUtil, HmacToDbAndBufferSets) {
  // The 70-byte key exceeds the 64-byte block of ids 1, 5, 7 and 10, which hash it first, but fits
  // the blocks of 128, 136 and 72 bytes of the other ids, which use it as given.
  const Bytes key = repeated("k", 70), msg = repeated("message ", 40);
  _vnBufferSet set;
  fillSet(set, msg, {3, 100, 200});
  for (int id : {1, 2, 3, 5, 7, 10, 20, 22}) {
    DataBuffer a, b, c, keyDb, msgDb;
    keyDb.append(key.data(), static_cast<uint32_t>(key.size()));
    msgDb.append(msg.data(), static_cast<uint32_t>(msg.size()));
    ASSERT_TRUE(Hmac::hmacToDb(msgDb, keyDb, id, a)) << id;
    ASSERT_TRUE(Hmac::hmacBufferSetToDb(set, key.data(), 70, id, b)) << id;
    // The raw call is the reference for both buffer forms. It does not size its output, so the
    // length comes from the id table.
    Bytes raw(hashOutputLen(id));
    ASSERT_TRUE(Hmac::hmacById(msg.data(), msg.size(), key.data(), 70, id, raw.data()));
    EXPECT_EQ(dbHex(a), toHex(raw)) << id;
    EXPECT_EQ(dbHex(b), toHex(raw)) << id;
  }
}

// GOST R 34.11-94 has no routine here: it fails with a logged reason, never a digest.
TEST(HashUtil, GostIsRefused) {
  DataBuffer out;
  EXPECT_FALSE(Hmac::hmacToDb("m", 1, "k", 1, kHashGost, out));
  RecordingLog log;
  _vnBufferSet set;
  EXPECT_FALSE(Hmac::hmacBufferSet(set, "k", 1, kHashGost, out, log));
  EXPECT_NE(log.text.find("Invalid hash algorithm ID for HMAC"), std::string::npos) << log.text;
  EXPECT_NE(log.text.find("hashAlg: 13"), std::string::npos) << log.text;
  // Both refused calls were given this buffer, so one check covers them.
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(HashUtil, DigestObjectsOverBuffers) {
  DataBuffer in, out;
  in.append("abc", 3);
  ASSERT_TRUE(_vnSha1::hashDbToDb(in, out));
  EXPECT_EQ(dbHex(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
  uint8_t d[20];
  _vnSha1::hashDb(in, d);
  EXPECT_EQ(toHex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  _vnMd5 md5;
  // The array holds a 20-byte SHA-1 digest, and MD5 fills only the first 16 bytes. The one MD5
  // object serves several digests without a reset in between, so each call must start afresh.
  md5.digestData(in, d);
  EXPECT_EQ(toHex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
  StringBuffer sb;
  sb.append("message digest");
  md5.digestString(sb, d);
  EXPECT_EQ(toHex(d, 16), "f96b697d7cb7938d525a2f31aaf161d0");
  // A null string hashes like an empty one; the expected value is the MD5 of no data.
  md5.digestString(static_cast<const char*>(nullptr), d);
  EXPECT_EQ(toHex(d, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HashUtil, Md4OfUtf16Text) {
  // NT password hashes: MD4 of the UTF-16LE bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"Password", "a46ecfd7d3e5be03630ec990b6f5164d"},
      {"\xc3\xa9t\xc3\xa9", ""}};
  for (const auto& [text, want] : cases) {
    XString x(text);
    DataBuffer out;
    _vnMd4 md4;
    ASSERT_TRUE(md4.digestUtf16Le(x, out));
    // An empty expectation means the digest is computed from bytes written out by hand: U+00E9 is
    // c3 a9 in the UTF-8 source text and e9 00 in UTF-16LE.
    if (*want) {
      EXPECT_EQ(dbHex(out), want) << text;
    } else {
      const uint8_t le[] = {0xe9, 0, 't', 0, 0xe9, 0};
      uint8_t d[16];
      md4.digestBytes(le, sizeof le, d);
      EXPECT_EQ(dbHex(out), toHex(d, 16));
    }
  }
}

TEST(HashUtil, Poly1305KeyMustBe32Bytes) {
  RecordingLog log;
  DataBuffer key, out;
  key.appendCharN(1, 31);
  EXPECT_FALSE(_vnPoly1305::computeMac(key, "x", 1, out, log));
  EXPECT_NE(log.text.find("Poly1305 mac key must be 32 bytes (256 bits)"), std::string::npos);
  // The key grows from 31 to 33 bytes and is then cut to 32, so both neighbours of the only
  // accepted length are refused.
  key.appendCharN(1, 2);
  EXPECT_FALSE(_vnPoly1305::computeMac(key, "x", 1, out, log));
  key.shorten(1);
  ASSERT_TRUE(_vnPoly1305::computeMac(key, "x", 1, out, log));
  EXPECT_EQ(out.getSize(), 16u);
}

TEST(HashUtil, NamesIntoStringBuffers) {
  StringBuffer sb;
  EXPECT_TRUE(hashIdToAlgName(21, sb));
  EXPECT_TRUE(hashIdToCanonicalName(10, sb));
  EXPECT_TRUE(hashIdToDashlessName(7, sb));
  // The names are appended one after another. The failed lookup must add nothing, which the joined
  // string at the end confirms.
  EXPECT_FALSE(hashIdToCanonicalName(99, sb));
  EXPECT_TRUE(macAlgIdToName(2, sb));
  EXPECT_STREQ(sb.getString(), "sha3-384RIPEMD-160SHA256poly1305");
}
