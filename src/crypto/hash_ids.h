// The one table of hash algorithm ids: names, digest lengths, HMAC block
// sizes and digest OIDs, with the two name parsers.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnok {

class StringBuffer;

enum HashId : int {
  kHashSha1 = 1,
  kHashSha384 = 2,
  kHashSha512 = 3,
  kHashMd2 = 4,
  kHashMd5 = 5,
  kHashHaval = 6,
  kHashSha256 = 7,
  kHashMd4 = 8,
  kHashRipemd128 = 9,
  kHashRipemd160 = 10,
  kHashRipemd256 = 11,
  kHashRipemd320 = 12,
  kHashGost = 13,
  kHashSslShaMd5 = 16,
  kHashSha256TreeHash = 17,
  kHashSha256TreeCombine = 18,
  kHashSha3_224 = 19,
  kHashSha3_256 = 20,
  kHashSha3_384 = 21,
  kHashSha3_512 = 22,
  kHashSha224 = 23,
};

struct HashIdInfo {
  int id;
  const char* algName;        // public name: "sha1", "sha3-256", "GOST R 34.11-94"
  const char* canonicalName;  // "SHA-1", "SHA3-256", "RIPEMD-160"
  const char* dashlessName;   // canonical name without '-': "SHA1"
  const char* oid;            // digest OID, or nullptr
  size_t outputLen;           // digest bytes
  size_t hmacBlockLen;        // HMAC block size; 0 where HMAC is not defined
  bool hasDigest;             // the library computes this digest
};

// The row of an id, or nullptr for an id outside the table.
const HashIdInfo* hashIdInfo(int id);

// Free-form names ("rsa-sha256", "SHA-256 digest", "hmac-sha1"): substring
// rules; an empty name gives 1 (SHA-1), anything unknown 0.
int hashIdFromName(std::string_view name);
inline int hashIdFromName(const char* name) {
  return hashIdFromName(name ? std::string_view(name) : std::string_view());
}

// Names of the HashAlgorithm setting ("sha256", "SHA-384", "sha3-512"):
// mostly exact matches; an empty name gives 1 (SHA-1), anything unknown 0.
int hashIdFromAlgName(std::string_view name);
inline int hashIdFromAlgName(const char* name) {
  return hashIdFromAlgName(name ? std::string_view(name) : std::string_view());
}

// "sha1" for an id outside the table of public names.
const char* hashIdToAlgName(int id);
// nullptr for an id outside the table.
const char* hashIdToCanonicalName(int id);
const char* hashIdToDashlessName(int id);
// The same names appended to a string buffer. The public name always gives
// one ("sha1" for an unknown id); the canonical forms append nothing and
// return false for an id outside the table.
bool hashIdToAlgName(int id, StringBuffer& out);
bool hashIdToCanonicalName(int id, StringBuffer& out);
bool hashIdToDashlessName(int id, StringBuffer& out);
// The digest OID text of an id, nullptr when it has none.
const char* hashIdToOid(int id);
// 0 for an OID that names no digest the table knows.
int hashIdFromOid(std::string_view oid);
// Digest length in bytes; 0 for an id outside the table.
size_t hashOutputLen(int id);
// HMAC block size in bytes; 0 where HMAC is not defined for the id.
size_t hashHmacBlockLen(int id);

enum MacAlgId : int { kMacHmac = 1, kMacPoly1305 = 2, kMacUmac = 3 };

// '-' removed, trimmed, lower-cased: "hmac" 1, beginning "poly" 2, "umac" 3, else 1.
int macAlgIdFromName(std::string_view name);
// "poly1305" for 2, "umac" for 3, "hmac" for any other id.
const char* macAlgIdToName(int id);
bool macAlgIdToName(int id, StringBuffer& out);

}  // namespace varnok
