/*
 * Turns bytes into strict base64url and back, signs and verifies with HMAC or key pairs, and
 * loads, cleans and copies JSON objects. An algorithm name goes through normalizeAlg to
 * algByExactName, whose AlgInfo then steers pkSign and pkVerify and carries the hash id that the
 * HMAC functions take. RSA and ECDSA work on a digest of the input, Ed25519 on the input itself.
 * On the JSON side, loadB64uJson decodes and hands the bytes to parseObject, which also removes
 * repeated members. The functions share only constant tables and keep nothing between calls.
 */
#include "auth/jose_util.h"

#include <cstring>
#include <set>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "core/xstring.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "crypto/hmac.h"
#include "crypto/prng.h"
#include "data/cls_json_array.h"
#include "data/cls_json_object.h"
#include "data/json_node.h"
#include "pubkey/curve25519.h"
#include "pubkey/ecc_key.h"
#include "pubkey/ed25519_key.h"
#include "pubkey/public_key.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"

namespace varnok::jose {

namespace {

// The position of a character is its 6-bit value, so the order matters: 'A' is 0, '-' is 62 and
// '_' is 63.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kAlphabet, built at compile time. The entries are signed so that -1 can mark each
// byte outside the alphabet, among them '+', '/' and '='.
struct DecodeTable {
  int8_t v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr DecodeTable kDecode;

}  // namespace

bool b64uEncode(const void* data, size_t n, StringBuffer& out) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Each full group of 3 bytes gives 4 characters, and a rest of 1 or 2 bytes gives 2 or 3. For 5
  // bytes that is 4 + 3 = 7.
  size_t outLen = (n / 3) * 4 + (n % 3 ? n % 3 + 1 : 0);
  if (outLen > 0x7fffffff) return false;
  // The extra byte is for the terminating zero, which addLength below does not count.
  char* dst = out.tailRoom(static_cast<uint32_t>(outLen) + 1);
  if (!dst) return false;
  size_t i = 0;
  char* d = dst;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    d[0] = kAlphabet[v >> 18];
    d[1] = kAlphabet[(v >> 12) & 63];
    d[2] = kAlphabet[(v >> 6) & 63];
    d[3] = kAlphabet[v & 63];
    d += 4;
  }
  // A single byte fills two characters, with zero bits at the end: 0x4D becomes v = 0x4D0000,
  // whose top two groups are 19 and 16, giving "TQ".
  if (n - i == 1) {
    uint32_t v = uint32_t(p[i]) << 16;
    d[0] = kAlphabet[v >> 18];
    d[1] = kAlphabet[(v >> 12) & 63];
    d += 2;
  } else if (n - i == 2) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    d[0] = kAlphabet[v >> 18];
    d[1] = kAlphabet[(v >> 12) & 63];
    d[2] = kAlphabet[(v >> 6) & 63];
    d += 3;
  }
  *d = 0;
  out.addLength(static_cast<uint32_t>(d - dst));
  return true;
}

bool b64uDecode(const char* text, size_t n, DataBuffer& out) {
  // One leftover character carries only 6 bits, too few for a byte. The upper bound keeps outLen +
  // 1 within the 32-bit cast below.
  if (n % 4 == 1 || n > 0xC0000000u) return false;
  size_t outLen = (n / 4) * 3 + (n % 4 ? n % 4 - 1 : 0);
  unsigned char* d = out.getAppendPtr(static_cast<uint32_t>(outLen) + 1);
  if (!d) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0, o = 0;
  for (; i + 4 <= n; i += 4) {
    int a = kDecode.v[s[i]], b = kDecode.v[s[i + 1]], c = kDecode.v[s[i + 2]], e = kDecode.v[s[i + 3]];
    // The OR of the four values is negative as soon as one of them is -1, so one test covers all
    // four characters.
    if ((a | b | c | e) < 0) return false;
    uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(e);
    d[o++] = static_cast<unsigned char>(v >> 16);
    d[o++] = static_cast<unsigned char>(v >> 8);
    d[o++] = static_cast<unsigned char>(v);
  }
  size_t rest = n - i;
  if (rest) {
    int a = kDecode.v[s[i]], b = kDecode.v[s[i + 1]];
    // With two characters left, c must be 0 rather than a table value: it then adds no bits and
    // cannot trip the sign test.
    int c = rest == 3 ? kDecode.v[s[i + 2]] : 0;
    if ((a | b | c) < 0) return false;
    // "TQ" gives 0x4D0000 and passes as the byte 0x4D. "TR" gives 0x4D1000, whose low 16 bits are
    // not zero, and is refused, as it would otherwise decode to the same byte.
    uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6);
    // The unused low bits of the last character must be zero (one text, one value).
    if (rest == 2 && (v & 0xFFFF)) return false;
    if (rest == 3 && (v & 0xFF)) return false;
    d[o++] = static_cast<unsigned char>(v >> 16);
    if (rest == 3) d[o++] = static_cast<unsigned char>(v >> 8);
  }
  // The size grows only here, after the last check, so bytes already written by a failed decode
  // never become part of out.
  out.addToSize(static_cast<uint32_t>(o));
  return true;
}

// The differences of all bytes are gathered with no early exit, and volatile keeps the compiler
// from dropping reads or adding such an exit. Two empty inputs are equal.
bool ctEqual(const void* a, size_t an, const void* b, size_t bn) {
  if (an != bn) return false;
  const auto* x = static_cast<const volatile unsigned char*>(a);
  const auto* y = static_cast<const volatile unsigned char*>(b);
  unsigned char diff = 0;
  for (size_t i = 0; i < an; ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}

// " HS256\n" becomes "hs256", the form algByExactName expects. A null text gives an empty result.
// Since out is cleared before text is read, text must not point into out.
void normalizeAlg(const char* text, StringBuffer& out) {
  out.clear();
  if (!text) return;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t n = std::strlen(text), b = 0;
  while (b < n && blank(text[b])) ++b;
  while (n > b && blank(text[n - 1])) --n;
  for (size_t i = b; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.appendChar(c);
  }
}

// Compares case-sensitively, so the caller lowercases first. An unknown name or null returns the
// default AlgInfo, with kind kUnknown and hashId 0. For example "es384" yields kEcdsa, SHA-384,
// "P-384" and 48 bytes.
AlgInfo algByExactName(const char* a) {
  AlgInfo r;
  if (!a) return r;
  auto hashOf = [](const char* digits) -> int {
    if (!std::strcmp(digits, "256")) return kHashSha256;
    if (!std::strcmp(digits, "384")) return kHashSha384;
    if (!std::strcmp(digits, "512")) return kHashSha512;
    return 0;
  };
  if (!std::strcmp(a, "none")) {
    r.kind = AlgKind::kNone;
    return r;
  }
  if (!std::strcmp(a, "eddsa")) {
    r.kind = AlgKind::kEdDsa;
    return r;
  }
  // The exact length makes a + 2 a valid three-character suffix and shuts out longer names that
  // merely begin like a known one.
  if (std::strlen(a) != 5) return r;
  int h = hashOf(a + 2);
  if (!h) return r;
  if (!std::strncmp(a, "hs", 2)) r.kind = AlgKind::kHmac;
  else if (!std::strncmp(a, "rs", 2)) r.kind = AlgKind::kRsa;
  else if (!std::strncmp(a, "ps", 2)) r.kind = AlgKind::kPss;
  else if (!std::strncmp(a, "es", 2)) {
    r.kind = AlgKind::kEcdsa;
    r.curve = h == kHashSha256 ? "P-256" : h == kHashSha384 ? "P-384" : "P-521";
    // A 521-bit number needs 66 bytes, not 64, so an es512 signature is 2 * 66 = 132 bytes long in
    // pkVerify.
    r.curveBytes = h == kHashSha256 ? 32 : h == kHashSha384 ? 48 : 66;
  } else {
    return r;
  }
  r.hashId = h;
  return r;
}

bool hmacSign(int hashId, const DataBuffer& key, const void* input, size_t n, DataBuffer& mac,
              LogBase& log) {
  if (key.getSize() == 0) {
    log.logError("The MAC key is empty.");
    return false;
  }
  mac.clear();
  // 64 bytes is the SHA-512 output, the longest of the three hashes. The size added below is the
  // real one, 32 for SHA-256.
  unsigned char* dst = mac.getAppendPtr(64);
  if (!dst || !Hmac::hmacById(input, n, key.getData(), key.getSize(), hashId, dst)) {
    log.logError("HMAC returned non-success.");
    return false;
  }
  mac.addToSize(static_cast<uint32_t>(hashOutputLen(hashId)));
  return true;
}

// Recomputes the MAC and compares the two. Test the result against 1: the -1 for a MAC that could
// not be computed also counts as true in a plain condition. A shortened MAC gives 0, because
// ctEqual compares the lengths first.
int hmacVerify(int hashId, const DataBuffer& key, const void* input, size_t n,
               const DataBuffer& mac, LogBase& log) {
  DataBuffer mine;
  if (!hmacSign(hashId, key, input, n, mine, log)) return -1;
  return ctEqual(mine.getData(), mine.getSize(), mac.getData(), mac.getSize()) ? 1 : 0;
}

namespace {

// An AlgInfo without a curve name accepts any curve. Otherwise the key's JWK curve name must be
// the same text, and a key that has no such name is refused.
bool curveMatches(const AlgInfo& alg, const _vnEccKey& k, LogBase& log) {
  if (!alg.curve) return true;
  const char* crv = k.m_curve.getJwkCrv();
  if (crv && !std::strcmp(crv, alg.curve)) return true;
  log.logError("ECC key's curve does not match the requested curve.");
  log.logData("eccCurve", crv ? crv : "");
  return false;
}

// The hash function takes a 32-bit length, so longer input fails here instead of being hashed in
// part.
bool digestOf(int hashId, const void* input, size_t n, DataBuffer& out) {
  return n <= 0xffffffffu && hashBytesToDb(input, static_cast<uint32_t>(n), hashId, out);
}

}  // namespace

// Every failure returns false, and sig is emptied first so that no earlier signature stays behind.
// The key's kind is checked against the alg before the key is used, and only an exact match goes
// on.
bool pkSign(const AlgInfo& alg, const _vnPublicKey& key, const void* input, size_t n,
            DataBuffer& sig, LogBase& log) {
  sig.clear();
  if (!key.isPrivateKey()) {
    log.logError("No private key was provided for signing.");
    return false;
  }
  if (alg.kind == AlgKind::kEdDsa) {
    if (!key.isEd25519()) {
      log.logError("Need an Ed25519 private key for the requested algorithm.");
      return false;
    }
    const _vnEd25519* ed = key.ed25519();
    unsigned char* dst = sig.getAppendPtr(64);
    // The signing function gets bare pointers without lengths, so both key halves must be checked
    // for 32 bytes first. The size of sig is raised only after success.
    if (!dst || ed->privateKey.getSize() != 32 || ed->publicKey.getSize() != 32 ||
        !ed25519SignDetached(dst, static_cast<const uint8_t*>(input), n,
                             ed->privateKey.getData(), ed->publicKey.getData())) {
      log.logError("Ed25519 signature failed.");
      return false;
    }
    sig.addToSize(64);
    return true;
  }
  // Shared by the RSA and ECDSA branches below; Ed25519 has already returned, since it signs the
  // input and not a digest.
  DataBuffer digest;
  if (!digestOf(alg.hashId, input, n, digest)) return false;
  if (alg.kind == AlgKind::kRsa || alg.kind == AlgKind::kPss) {
    if (!key.isRsa()) {
      log.logError("Need an RSA private key for the requested algorithm.");
      return false;
    }
    bool ok = alg.kind == AlgKind::kPss
                  ? Rsa2::signPss(digest.getData(), digest.getSize(), *key.rsa(), alg.hashId,
                                  static_cast<int>(digest.getSize()), sig, log)
                  : Rsa2::padAndSignHash(digest.getData(), digest.getSize(), 1, alg.hashId, 0,
                                         *key.rsa(), 1, true, sig, log);
    if (!ok) log.logError("RSA signature failed.");
    return ok;
  }
  if (alg.kind == AlgKind::kEcdsa) {
    if (!key.isEcc()) {
      log.logError("Need an ECC private key for the requested algorithm.");
      return false;
    }
    if (!curveMatches(alg, *key.ecc(), log)) return false;
    _vnPrngR250 prng;
    bool ok = key.ecc()->eccSignHash(digest.getData(), digest.getSize(), prng, false, sig, log);
    if (!ok) log.logError("ECC signature failed.");
    return ok;
  }
  log.logError("Unsupported alg for a private-key signature.");
  return false;
}

// The switch settles whether the key and the signature's form fit the alg. Ed25519 is finished
// inside it, while RSA and ECDSA break out to the shared digest step. As in hmacVerify, only a
// result of 1 means valid.
int pkVerify(const AlgInfo& alg, const _vnPublicKey& key, const void* input, size_t n,
             const DataBuffer& sig, LogBase& log) {
  switch (alg.kind) {
    case AlgKind::kRsa:
    case AlgKind::kPss:
      if (!key.isRsa()) {
        log.logError(key.isEcc() ? "ECC key provided, but alg indicates RSA."
                                 : "The key is not an RSA key, but alg indicates RSA.");
        return -1;
      }
      break;
    case AlgKind::kEcdsa:
      if (!key.isEcc()) {
        log.logError(key.isRsa() ? "RSA key provided, but alg indicates ECC."
                                 : "The key is not an ECC key, but alg indicates ECC.");
        return -1;
      }
      if (!curveMatches(alg, *key.ecc(), log)) return -1;
      // RFC 7518 section 3.4: exactly r||s, each the curve's byte length.
      if (sig.getSize() != 2 * alg.curveBytes) {
        log.logError("ECDSA signature has the wrong length for the curve.");
        log.logDataUint32("sigSize", sig.getSize());
        return -1;
      }
      break;
    case AlgKind::kEdDsa: {
      if (!key.isEd25519()) {
        log.logError("The key is not an Ed25519 key, but alg indicates EdDSA.");
        return -1;
      }
      if (sig.getSize() != 64) {
        log.logError("Ed25519 signature should be 64 bytes.");
        return -1;
      }
      const _vnEd25519* ed = key.ed25519();
      if (ed->publicKey.getSize() != 32) {
        log.logError("No Ed25519 key available.");
        return -1;
      }
      if (ed25519VerifyDetached(sig.getData(), static_cast<const uint8_t*>(input), n,
                                ed->publicKey.getData()))
        return 1;
      log.logError("Ed25519 signature does not match.");
      return 0;
    }
    // kNone, kHmac and kUnknown end here, so "none" can never come out as a valid signature.
    default:
      log.logError("The alg is not a public-key signature algorithm.");
      return -1;
  }
  DataBuffer digest;
  if (!digestOf(alg.hashId, input, n, digest)) return -1;
  bool valid = false;
  if (alg.kind == AlgKind::kEcdsa) {
    // The return value tells whether the check could run, and valid tells its outcome: a failed
    // run gives -1, a completed run with a mismatch gives 0.
    if (!key.ecc()->eccVerifyHash(sig.getData(), sig.getSize(), digest.getData(), digest.getSize(),
                                  valid, log)) {
      log.logError("ECC signature verification failed.");
      return -1;
    }
    if (!valid) log.logError("ECC signature does not match.");
    return valid ? 1 : 0;
  }
  // An empty signature is a plain mismatch and is answered without calling the RSA code.
  if (sig.getSize() == 0) {
    log.logError("RSA signature does not match.");
    return 0;
  }
  int padding = alg.kind == AlgKind::kPss ? 3 : 1;
  if (!Rsa2::verifyHashAutoRetry(sig.getData(), sig.getSize(), digest.getData(), digest.getSize(),
                                 alg.hashId, padding, alg.hashId, valid, *key.rsa(), 0, log)) {
    // A signature the key cannot even open (wrong size, out of range) is
    // simply not a match.
    log.logError("RSA signature does not match.");
    return 0;
  }
  if (!valid) log.logError("RSA signature does not match.");
  return valid ? 1 : 0;
}

// The mere presence of "crit" refuses the header, whatever its value. A missing header object has
// nothing to refuse and is accepted.
bool critAcceptable(ClsJsonObject* hdr, LogBase& log) {
  if (!hdr || !hdr->hasMember("crit", log)) return true;
  log.logError("Unsupported critical header parameter.");
  StringBuffer names;
  hdr->valueTextOfPath("crit", names, log);
  log.logDataSb("crit", names);
  return false;
}

namespace {

void keepLastMembers(ClsJsonObject& json, int depth);
void keepLastMembersIn(ClsJsonArray& arr, int depth);

// The objects and arrays at index i of an object or array, searched in turn.
template <class Container>
void keepLastMembersAt(Container& c, int i, int depth) {
  // ObjectAt and ArrayAt hand out a counted reference, which is released once the search below it
  // is done. Other value types hold no members and are passed over.
  int type = c.TypeAt(i);
  if (type == kJsonTypeObject) {
    if (ClsJsonObject* o = c.ObjectAt(i)) {
      keepLastMembers(*o, depth + 1);
      o->decRefCount();
    }
  } else if (type == kJsonTypeArray) {
    if (ClsJsonArray* a = c.ArrayAt(i)) {
      keepLastMembersIn(*a, depth + 1);
      a->decRefCount();
    }
  }
}

// Array elements are never removed, as they have no names; they are only searched for objects
// inside.
void keepLastMembersIn(ClsJsonArray& arr, int depth) {
  if (depth > 64) return;
  for (int i = 0; i < arr.get_Size(); ++i) keepLastMembersAt(arr, i, depth);
}

// A member named twice counts once, by its last value (RFC 7515 4, RFC
// 7519 4), as Python's json and the JOSE libraries over it read it: in the
// object and in every object within it (a JWS's unprotected headers).
void keepLastMembers(ClsJsonObject& json, int depth) {
  // Bounds the recursion, and with it the stack used for deeply nested text. Levels beyond 64 are
  // left as they were parsed.
  if (depth > 64) return;
  std::set<std::string> later;
  // Going backwards meets the last value of a name first, and a deletion shifts only members
  // already visited, so the next i stays right. In {"a":1,"b":2,"a":3} index 2 is kept, then index
  // 1, and index 0 is deleted.
  for (int i = json.get_Size() - 1; i >= 0; --i) {
    XString name;
    if (!json.NameAt(i, name)) continue;
    if (!later.insert(name.getUtf8()).second)
      json.DeleteAt(i);
    else
      keepLastMembersAt(json, i, depth);
  }
}

}  // namespace

bool parseObject(const void* text, size_t n, ClsJsonObject& json, LogBase& log) {
  const auto* t = static_cast<const char*>(text);
  size_t i = 0;
  while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
  // The i == n test comes first, so that empty or all-blank text is refused without reading past
  // its end. The size limit keeps the cast below exact.
  if (i == n || t[i] != '{' || n > 0x7fffffff) {
    log.logError("The text is not a JSON object.");
    return false;
  }
  DataBuffer db;
  db.append(t, static_cast<uint32_t>(n));
  if (!json.loadJsonDb(db, log)) return false;
  keepLastMembers(json, 0);
  return true;
}

bool loadB64uJson(const char* text, size_t n, ClsJsonObject& json, LogBase& log) {
  DataBuffer bytes;
  if (!b64uDecode(text, n, bytes)) {
    log.logError("Failed to base64url decode.");
    return false;
  }
  // A parse failure leaves two log entries: the reason from parseObject, where it gives one, and
  // then this general one.
  if (!parseObject(bytes.getData(), bytes.getSize(), json, log)) {
    log.logError("Failed to parse JSON.");
    return false;
  }
  return true;
}

// The flag belongs to the object, so it is put back even when emitting fails. During the call,
// other users of the same object would see it switched on.
bool emitCompact(ClsJsonObject& json, StringBuffer& out, LogBase& log) {
  bool was = json.get_EmitCompact();
  json.put_EmitCompact(true);
  bool ok = json.emitToSb(out, log);
  json.put_EmitCompact(was);
  return ok;
}

// The caller owns the returned reference and must release it. The copy is parsed from text and
// does not go through parseObject, so keepLastMembers is not run on it here.
ClsJsonObject* copyJson(ClsJsonObject* src, LogBase& log) {
  if (!src) return nullptr;
  StringBuffer text;
  if (!src->emitToSb(text, log)) return nullptr;
  ClsJsonObject* copy = ClsJsonObject::createNewCls();
  if (!copy) return nullptr;
  DataBuffer db;
  if (!db.takeString(text) || !copy->loadJsonDbTake(db, log)) {
    copy->decRefCount();
    return nullptr;
  }
  copy->put_EmitCompact(true);
  return copy;
}

}  // namespace varnok::jose
