/*
 * Maps hash and MAC algorithms between numeric ids, names, OIDs and sizes. One constant table
 * holds a row per hash id; hashIdInfo finds the row, and the id-to-name, OID and length functions
 * read a field from it. The two name parsers do not search that table: they normalise the text,
 * then test it in a fixed order, one by substrings and the other mostly by whole names. An
 * unrecognised hash name or OID gives 0, while an empty hash name gives SHA-1. The code changes no
 * shared state, so calls may come in any order.
 */
#include "crypto/hash_ids.h"

#include <string>

#include "core/string_buffer.h"

namespace varnok {
namespace {

// HMAC blocks: 128 bytes for SHA-384 and SHA-512, the rate for each SHA-3
// variant (so that HMAC-SHA3 matches its standard vectors), 64 for the rest.
// HAVAL, GOST and the tree hashes have no HMAC.
constexpr HashIdInfo kTable[] = {
    {1, "sha1", "SHA-1", "SHA1", "1.3.14.3.2.26", 20, 64, true},
    {2, "sha384", "SHA-384", "SHA384", "2.16.840.1.101.3.4.2.2", 48, 128, true},
    {3, "sha512", "SHA-512", "SHA512", "2.16.840.1.101.3.4.2.3", 64, 128, true},
    {4, "md2", "MD2", "MD2", "1.2.840.113549.2.2", 16, 64, true},
    {5, "md5", "MD5", "MD5", "1.2.840.113549.2.5", 16, 64, true},
    {6, "haval", "HAVAL", "HAVAL", nullptr, 16, 0, false},
    {7, "sha256", "SHA-256", "SHA256", "2.16.840.1.101.3.4.2.1", 32, 64, true},
    {8, "md4", "MD4", "MD4", nullptr, 16, 64, true},
    {9, "ripemd128", "RIPEMD-128", "RIPEMD128", nullptr, 16, 64, true},
    {10, "ripemd160", "RIPEMD-160", "RIPEMD160", nullptr, 20, 64, true},
    {11, "ripemd256", "RIPEMD-256", "RIPEMD256", nullptr, 32, 64, true},
    {12, "ripemd320", "RIPEMD-320", "RIPEMD320", nullptr, 40, 64, true},
    {13, "GOST R 34.11-94", "GOST R 34.11-94", "GOST R 34.1194", nullptr, 32, 0, false},
    {16, "sha1", "ssl_shamd5", "ssl_shamd5", nullptr, 36, 0, false},
    {17, "sha256-tree-hash", "SHA-256-TREE-HASH", "SHA256TREEHASH", nullptr, 32, 0, true},
    {18, "sha256-tree-combine", "SHA-256-TREE-COMBINE", "SHA256TREECOMBINE", nullptr, 32, 0, true},
    {19, "sha3-224", "SHA3-224", "SHA3224", "2.16.840.1.101.3.4.2.7", 28, 144, true},
    {20, "sha3-256", "SHA3-256", "SHA3256", "2.16.840.1.101.3.4.2.8", 32, 136, true},
    {21, "sha3-384", "SHA3-384", "SHA3384", "2.16.840.1.101.3.4.2.9", 48, 104, true},
    {22, "sha3-512", "SHA3-512", "SHA3512", "2.16.840.1.101.3.4.2.10", 64, 72, true},
    {23, "sha224", "SHA-224", "SHA224", "2.16.840.1.101.3.4.2.4", 28, 64, true},
};

bool contains(const std::string& s, const char* part) {
  return s.find(part) != std::string::npos;
}

// Works on ASCII letters only and ignores the locale; other bytes pass through unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimLower(std::string s) {
  // The bounds b and e close in on each other but cannot cross, so an all-blank string gives an
  // empty result.
  size_t b = 0, e = s.size();
  while (b < e && isTrimmed(s[b])) ++b;
  while (e > b && isTrimmed(s[e - 1])) --e;
  std::string out;
  out.reserve(e - b);
  for (size_t i = b; i < e; ++i) out += lower(s[i]);
  return out;
}

// Copy of the name without any of the characters in `drop`.
std::string without(std::string_view name, std::string_view drop) {
  std::string s;
  s.reserve(name.size());
  for (char c : name) {
    if (drop.find(c) == std::string_view::npos) s += c;
  }
  return s;
}

// Expects a name already known to be SHA-3. A bare "sha3" with no size falls through to SHA3-256.
int sha3IdBySize(const std::string& s) {
  if (contains(s, "256")) return kHashSha3_256;
  if (contains(s, "384")) return kHashSha3_384;
  if (contains(s, "512")) return kHashSha3_512;
  if (contains(s, "224")) return kHashSha3_224;
  return kHashSha3_256;
}

// An entry of the parsers' lookup lists. Names must be lower case and without dashes, because the
// input is brought to that form before it is compared.
struct NamedId {
  const char* name;
  int id;
};

}  // namespace

// Scans by id instead of indexing, since the ids have gaps (14 and 15 are absent). The returned
// pointer refers to the static table, so the caller must not free it; it is null for an unknown
// id.
const HashIdInfo* hashIdInfo(int id) {
  for (const auto& row : kTable) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

namespace {

// SHA-512/224 and SHA-512/256 are other hashes than SHA-512.
bool isTruncatedSha512(const std::string& s) {
  const size_t at = s.find("sha512");
  // The second test also keeps the read of s[at + 6] in range when the name ends right after
  // "sha512".
  if (at == std::string::npos || at + 6 >= s.size()) return false;
  const char next = s[at + 6];
  // "sha512/256" and "sha512256" both count as truncated, but "sha512withrsa" does not.
  return next == '/' || (next >= '0' && next <= '9');
}

}  // namespace

int hashIdFromName(std::string_view name) {
  // Separators go first, so "SHA_256", "sha-256" and "SHA 256" all become "sha256".
  std::string s = trimLower(without(name, " \t-_"));
  if (s.empty()) return kHashSha1;
  // Searches from the start after each removal, because erasing one "digest" can join its
  // neighbours into another. The empty test has already run, so the name "digest" alone ends as 0,
  // not SHA-1.
  for (size_t at; (at = s.find("digest")) != std::string::npos;) s.erase(at, 6);
  // Must precede the list below, whose "sha512" entry would otherwise accept "sha512/256" as plain
  // SHA-512.
  if (isTruncatedSha512(s)) return 0;
  if (contains(s, "sha1")) return kHashSha1;
  // "sha384" itself contains "sha3"; it is SHA-384, not a SHA-3 size.
  if (contains(s, "sha3") && !contains(s, "sha384")) return sha3IdBySize(s);
  if (contains(s, "sha224")) return kHashSha224;
  if (contains(s, "sha256")) {
    if (!contains(s, "tree")) return kHashSha256;
    return contains(s, "combine") ? kHashSha256TreeCombine : kHashSha256TreeHash;
  }
  // The RIPEMD names come before MD2: "ripemd256" holds "md2".
  static constexpr NamedId kParts[] = {{"sha384", kHashSha384},
                                       {"sha512", kHashSha512},
                                       {"ripemd128", kHashRipemd128},
                                       {"ripemd160", kHashRipemd160},
                                       {"ripemd256", kHashRipemd256},
                                       {"ripemd320", kHashRipemd320},
                                       {"md5", kHashMd5},
                                       {"md2", kHashMd2},
                                       {"md4", kHashMd4},
                                       {"gost", kHashGost}};
  // The first entry found in the name wins, so the order of the list matters.
  for (const auto& p : kParts) {
    if (contains(s, p.name)) return p.id;
  }
  return 0;
}

int hashIdFromAlgName(std::string_view name) {
  // Drops only dashes; spaces inside the name stay, unlike in hashIdFromName.
  const std::string s = trimLower(without(name, "-"));
  if (s.empty()) return kHashSha1;
  static constexpr NamedId kSha2[] = {{"sha1", kHashSha1},
                                      {"sha224", kHashSha224},
                                      {"sha256", kHashSha256},
                                      {"sha384", kHashSha384},
                                      {"sha512", kHashSha512}};
  // Whole-name matches come before the "sha3" substring test, which "sha384" would also pass and
  // so become SHA3-384.
  for (const auto& p : kSha2) {
    if (s == p.name) return p.id;
  }
  if (contains(s, "sha3")) return sha3IdBySize(s);
  static constexpr NamedId kExact[] = {{"md2", kHashMd2},
                                       {"md4", kHashMd4},
                                       {"md5", kHashMd5},
                                       {"ripemd128", kHashRipemd128},
                                       {"ripemd160", kHashRipemd160},
                                       {"ripemd256", kHashRipemd256},
                                       {"ripemd320", kHashRipemd320},
                                       {"haval", kHashHaval}};
  for (const auto& p : kExact) {
    if (s == p.name) return p.id;
  }
  // A substring test, because the table's own GOST name keeps inner spaces after normalising:
  // "gost r 34.1194".
  if (contains(s, "gost")) return kHashGost;
  if (contains(s, "sha256treehash")) return kHashSha256TreeHash;
  if (contains(s, "sha256treecombine")) return kHashSha256TreeCombine;
  return 0;
}

// Never returns null: an unknown id reads as "sha1". Ids 1 and 16 share that name too, so the
// result does not identify the id.
const char* hashIdToAlgName(int id) {
  const HashIdInfo* row = hashIdInfo(id);
  return row ? row->algName : "sha1";
}

const char* hashIdToCanonicalName(int id) {
  const HashIdInfo* row = hashIdInfo(id);
  return row ? row->canonicalName : nullptr;
}

const char* hashIdToDashlessName(int id) {
  const HashIdInfo* row = hashIdInfo(id);
  return row ? row->dashlessName : nullptr;
}

bool hashIdToAlgName(int id, StringBuffer& out) {
  return out.append(hashIdToAlgName(id));
}

bool hashIdToCanonicalName(int id, StringBuffer& out) {
  const char* name = hashIdToCanonicalName(id);
  // For an unknown id the null test stops before append, so the buffer is left untouched and the
  // result is false.
  return name != nullptr && out.append(name);
}

bool hashIdToDashlessName(int id, StringBuffer& out) {
  const char* name = hashIdToDashlessName(id);
  return name != nullptr && out.append(name);
}

const char* hashIdToOid(int id) {
  const HashIdInfo* row = hashIdInfo(id);
  return row ? row->oid : nullptr;
}

int hashIdFromOid(std::string_view oid) {
  for (const auto& row : kTable) {
    // Rows without an OID are skipped first, since comparing a string_view with a null pointer is
    // undefined. The match is exact, with no trimming.
    if (row.oid != nullptr && oid == row.oid) return row.id;
  }
  return 0;
}

size_t hashOutputLen(int id) {
  const HashIdInfo* row = hashIdInfo(id);
  return row ? row->outputLen : 0;
}

// A result of 0 means either an unknown id or a hash listed without an HMAC block, such as HAVAL.
size_t hashHmacBlockLen(int id) {
  const HashIdInfo* row = hashIdInfo(id);
  return row ? row->hmacBlockLen : 0;
}

int macAlgIdFromName(std::string_view name) {
  const std::string s = trimLower(without(name, "-"));
  // rfind with position 0 is a prefix test, so "Poly-1305" and plain "poly" both match. Any other
  // name except "umac", even an empty one, becomes HMAC, so a caller cannot detect a misspelling.
  if (s.rfind("poly", 0) == 0) return kMacPoly1305;
  if (s == "umac") return kMacUmac;
  return kMacHmac;
}

const char* macAlgIdToName(int id) {
  if (id == kMacPoly1305) return "poly1305";
  if (id == kMacUmac) return "umac";
  return "hmac";
}

bool macAlgIdToName(int id, StringBuffer& out) {
  // Needs no null test, because the name lookup falls back to "hmac".
  return out.append(macAlgIdToName(id));
}

}  // namespace varnok
