/*
 * Runs the table of known digests through the hash objects and through the dispatcher that selects
 * by id. Each message is a text repeated a number of times, fed whole or in random pieces, and the
 * digest must not depend on the split. Two further tests cover reuse of an object after final and
 * the 8-byte folds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "crypto/cpu_ext.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_state.h"
#include "hash_test_util.h"
#include "hash_vector_table.h"

using namespace hashtest;

namespace {

// The hash id of a table algorithm name, 0 where the id table has none.
int idOfTableName(const std::string& alg) {
  if (alg == "sha224" || alg.rfind("haval", 0) == 0) return 0;
  return varnok::hashIdFromName(alg);
}

}  // namespace

TEST(HashVectors, OneCallAndSplitFeedingMatchTheTable) {
  for (const auto& v : kHashVectors) {
    const Bytes msg = repeated(v.text, v.repeat);
    SCOPED_TRACE(std::string(v.alg) + " of \"" + v.text + "\" x" + std::to_string(v.repeat));
    EXPECT_EQ(toHex(digestByName(v.alg, msg)), v.hex);
    // A non-zero seed splits the message into random pieces; messages of up to 300 bytes get a
    // second split pattern below.
    EXPECT_EQ(toHex(digestByName(v.alg, msg, 7)), v.hex);
    if (msg.size() <= 300) {
      EXPECT_EQ(toHex(digestByName(v.alg, msg, 1234567)), v.hex);
    }
  }
}

TEST(HashVectors, DispatcherByIdMatchesTheTable) {
  for (const auto& v : kHashVectors) {
    const int id = idOfTableName(v.alg);
    if (id == 0) continue;
    SCOPED_TRACE(v.alg);
    const Bytes msg = repeated(v.text, v.repeat);
    Bytes out(varnok::hashOutputLen(id));
    ASSERT_TRUE(varnok::hashBytesToRaw(msg.data(), msg.size(), id, out.data()));
    EXPECT_EQ(toHex(out), v.hex);
  }
}

TEST(HashVectors, ObjectsAreReadyAgainAfterFinal) {
  varnok::_vnSha1 h;
  uint8_t out[20];
  h.update("garbage", 7);
  h.final(out);
  // No reset is called here: final must restore the initial state, or "garbage" would still affect
  // the digest of "abc".
  h.update("abc", 3);
  h.final(out);
  EXPECT_EQ(toHex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(HashVectors, Rfc2289Folds) {
  // RFC 2289 appendix C: the first one-time password of "This is a test." with seed "TeSt".
  // The seed is lower-cased before it is prefixed.
  const std::string seeded = std::string("test") + "This is a test.";
  // finalFold reduces a digest to 8 bytes, whether it starts from the 16 bytes of MD4 and MD5 or
  // the 20 of SHA-1.
  uint8_t fold[8];
  varnok::_vnMd4 md4;
  md4.update(seeded.data(), seeded.size());
  md4.finalFold(fold);
  EXPECT_EQ(toHex(fold, 8), "d1854218ebbb0b51");
  varnok::_vnMd5 md5;
  md5.update(seeded.data(), seeded.size());
  md5.finalFold(fold);
  EXPECT_EQ(toHex(fold, 8), "9e876134d90499dd");
  varnok::_vnSha1 sha1;
  sha1.update(seeded.data(), seeded.size());
  sha1.finalFold(fold);
  EXPECT_EQ(toHex(fold, 8), "bb9e6ae1979d8ff4");
}
