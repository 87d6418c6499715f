/*
 * Pins the mappings between algorithm names, numeric ids, OIDs and lengths with tables of expected
 * values. Most tables are checked in both directions, so a new id needs its name, lengths and,
 * where it has one, its OID to agree. The tests also fix what unknown input gives, which differs
 * by function: 0, a null pointer, or a default name.
 */
#include "crypto/hash_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace varnok;

// The free-form parser strips blanks, '-', '_' and "digest" and looks for
// substrings; the setting parser removes only '-' and matches mostly exactly.
// An empty name means SHA-1; an unknown one is 0, never a silent SHA-1.
TEST(HashIds, NameParsersAgreeWithTheTable) {
  // One spelling with the id expected from each parser. The two are not interchangeable: "sha 512"
  // gives 3 and 0 because only the first drops inner blanks, and "rsa-sha384" gives two different
  // non-zero ids, 2 and 21. Names such as "sha512/256" must give 0 from both although they contain
  // "sha512".
  struct Case {
    const char* name;
    int fromName;
    int fromAlgName;
  };
  const Case cases[] = {
      {"SHA-256", 7, 7},
      {"sha256", 7, 7},
      {"rsa-sha256", 7, 0},
      {"rsa-sha1", 1, 0},
      {"sha3", 20, 20},
      {"SHA3-512", 22, 22},
      {"sha3-384", 21, 21},
      {"sha3_224", 19, 19},
      {"sha3-224", 19, 19},
      {"hmac-sha1", 1, 0},
      {"sha256 digest", 7, 0},
      {"SHA-256 Digest", 7, 0},
      {"sha224", 23, 23},
      {"SHA-224", 23, 23},
      {"rsa-sha224", 23, 0},
      {"SHA256TREECOMBINE", 18, 18},
      {"sha256-tree-hash", 17, 17},
      {"SHA256TREEHASH", 17, 17},
      {"sha384", 2, 2},
      {"SHA-384", 2, 2},
      {"rsa-sha384", 2, 21},
      {"sha512", 3, 3},
      {"md2", 4, 4},
      {"MD5", 5, 5},
      {"md4", 8, 8},
      {"ripemd-160", 10, 10},
      {"RIPEMD128", 9, 9},
      {"ripemd256", 11, 11},
      {"ripemd320", 12, 12},
      {"haval", 0, 6},
      {"GOST R 34.11-94", 13, 13},
      {"gost", 13, 13},
      {"  sha512\t", 3, 3},
      {"sha 512", 3, 0},
      {"", 1, 1},
      {"whirlpool", 0, 0},
      {"blake2b", 0, 0},
      {"sha512/256", 0, 0},
      {"SHA-512/224", 0, 0},
      {"sha512_256", 0, 0},
      {"  ", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hashIdFromName(c.name), c.fromName) << "hashIdFromName(\"" << c.name << "\")";
    EXPECT_EQ(hashIdFromAlgName(c.name), c.fromAlgName)
        << "hashIdFromAlgName(\"" << c.name << "\")";
  }
  // A null name counts as an empty one and gives SHA-1. The cast passes it as a const char* rather
  // than as a nullptr_t.
  EXPECT_EQ(hashIdFromName(static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(hashIdFromAlgName(static_cast<const char*>(nullptr)), 1);
}

TEST(HashIds, TableOfIds) {
  // Expected properties of one id, with lengths in bytes. An hmacBlock of 0 marks an id that
  // cannot be used for HMAC. For the SHA-3 ids the block is the sponge rate, 200 minus twice the
  // digest length: 200 - 2 * 32 = 136 for id 20.
  struct Row {
    int id;
    const char* algName;
    const char* canonical;
    const char* dashless;
    size_t outLen;
    size_t hmacBlock;
  };
  const Row rows[] = {
      {1, "sha1", "SHA-1", "SHA1", 20, 64},
      {2, "sha384", "SHA-384", "SHA384", 48, 128},
      {3, "sha512", "SHA-512", "SHA512", 64, 128},
      {4, "md2", "MD2", "MD2", 16, 64},
      {5, "md5", "MD5", "MD5", 16, 64},
      {6, "haval", "HAVAL", "HAVAL", 16, 0},
      {7, "sha256", "SHA-256", "SHA256", 32, 64},
      {8, "md4", "MD4", "MD4", 16, 64},
      {9, "ripemd128", "RIPEMD-128", "RIPEMD128", 16, 64},
      {10, "ripemd160", "RIPEMD-160", "RIPEMD160", 20, 64},
      {11, "ripemd256", "RIPEMD-256", "RIPEMD256", 32, 64},
      {12, "ripemd320", "RIPEMD-320", "RIPEMD320", 40, 64},
      {13, "GOST R 34.11-94", "GOST R 34.11-94", "GOST R 34.1194", 32, 0},
      {16, "sha1", "ssl_shamd5", "ssl_shamd5", 36, 0},
      {17, "sha256-tree-hash", "SHA-256-TREE-HASH", "SHA256TREEHASH", 32, 0},
      {18, "sha256-tree-combine", "SHA-256-TREE-COMBINE", "SHA256TREECOMBINE", 32, 0},
      {19, "sha3-224", "SHA3-224", "SHA3224", 28, 144},
      {20, "sha3-256", "SHA3-256", "SHA3256", 32, 136},
      {21, "sha3-384", "SHA3-384", "SHA3384", 48, 104},
      {22, "sha3-512", "SHA3-512", "SHA3512", 64, 72},
      {23, "sha224", "SHA-224", "SHA224", 28, 64},
  };
  for (const auto& r : rows) {
    // Adds the id to a failure message, since the checks below do not print it.
    SCOPED_TRACE(r.id);
    EXPECT_STREQ(hashIdToAlgName(r.id), r.algName);
    EXPECT_STREQ(hashIdToCanonicalName(r.id), r.canonical);
    EXPECT_STREQ(hashIdToDashlessName(r.id), r.dashless);
    EXPECT_EQ(hashOutputLen(r.id), r.outLen);
    EXPECT_EQ(hashHmacBlockLen(r.id), r.hmacBlock);
    // The public name leads back to the id (16 has no name of its own).
    if (r.id != 16) {
      EXPECT_EQ(hashIdFromAlgName(r.algName), r.id);
    }
  }
  // These are gaps in the numbering, the value past its end and a negative one. The algorithm name
  // falls back to "sha1", so only the null canonical name or the zero length reveals an unknown
  // id.
  for (int id : {0, 14, 15, 24, -5}) {
    EXPECT_STREQ(hashIdToAlgName(id), "sha1");
    EXPECT_EQ(hashIdToCanonicalName(id), nullptr);
    EXPECT_EQ(hashOutputLen(id), 0u);
  }
}

TEST(HashIds, DigestOids) {
  const std::pair<const char*, int> oids[] = {
      {"1.3.14.3.2.26", 1},           {"1.2.840.113549.2.5", 5},
      {"1.2.840.113549.2.2", 4},      {"2.16.840.1.101.3.4.2.1", 7},
      {"2.16.840.1.101.3.4.2.2", 2},  {"2.16.840.1.101.3.4.2.3", 3},
      {"2.16.840.1.101.3.4.2.7", 19}, {"2.16.840.1.101.3.4.2.8", 20},
      {"2.16.840.1.101.3.4.2.9", 21}, {"2.16.840.1.101.3.4.2.10", 22}};
  // Each pair is checked both ways, so an OID and its id must stay one to one.
  for (const auto& [oid, id] : oids) {
    EXPECT_EQ(hashIdFromOid(oid), id) << oid;
    EXPECT_STREQ(hashIdToOid(id), oid);
  }
  // The GOST R 34.11-94 OID gives 0 although id 13 exists. The next OID extends the SHA-256 one by
  // an arc and must not match by prefix. An empty OID gives 0, unlike an empty name, which gives
  // 1.
  EXPECT_EQ(hashIdFromOid("1.2.643.2.2.9"), 0);
  EXPECT_EQ(hashIdFromOid("2.16.840.1.101.3.4.2.1.5"), 0);
  EXPECT_EQ(hashIdFromOid(""), 0);
  for (int id : {6, 8, 9, 10, 13, 17}) EXPECT_EQ(hashIdToOid(id), nullptr) << id;
}

TEST(HashIds, MacAlgorithmNames) {
  // Ids are 1 for HMAC, 2 for Poly1305 and 3 for UMAC. Case, dashes and outer blanks do not
  // matter. HMAC is also the fallback: "umac-64" and an empty name both give 1, and the unknown id
  // 9 is named "hmac".
  EXPECT_EQ(macAlgIdFromName("hmac"), 1);
  EXPECT_EQ(macAlgIdFromName(" HMAC "), 1);
  EXPECT_EQ(macAlgIdFromName("HMAC-SHA256"), 1);
  EXPECT_EQ(macAlgIdFromName("Poly-1305"), 2);
  EXPECT_EQ(macAlgIdFromName("poly"), 2);
  EXPECT_EQ(macAlgIdFromName("umac"), 3);
  EXPECT_EQ(macAlgIdFromName("umac-64"), 1);
  EXPECT_EQ(macAlgIdFromName(""), 1);
  EXPECT_STREQ(macAlgIdToName(2), "poly1305");
  EXPECT_STREQ(macAlgIdToName(3), "umac");
  EXPECT_STREQ(macAlgIdToName(1), "hmac");
  EXPECT_STREQ(macAlgIdToName(9), "hmac");
}
