// Shared pieces of the JOSE types: strict base64url, algorithm names and the
// one signer and verifier of JWS signatures (HMAC, RSA, RSA-PSS, ECDSA,
// Ed25519) that Jws, Jwt and the service-token assertions use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok {

class DataBuffer;
class LogBase;
class StringBuffer;
class ClsJsonObject;
class _vnPublicKey;

namespace jose {

// Appends the base64url text (RFC 4648 section 5, no padding) of n bytes.
bool b64uEncode(const void* data, size_t n, StringBuffer& out);
// Appends the bytes of a base64url text. Strict: only the URL-safe
// alphabet, no padding, no white space, no length of 1 modulo 4 and no
// stray bits in the last character; false (nothing appended) otherwise.
bool b64uDecode(const char* text, size_t n, DataBuffer& out);

// Equal length and bytes, in time that depends only on the lengths.
bool ctEqual(const void* a, size_t an, const void* b, size_t bn);

// The alg text lowercased (ASCII) and trimmed of spaces, tabs, CR and LF.
void normalizeAlg(const char* text, StringBuffer& out);

enum class AlgKind { kNone, kHmac, kRsa, kPss, kEcdsa, kEdDsa, kUnknown };

struct AlgInfo {
  AlgKind kind = AlgKind::kUnknown;
  int hashId = 0;              // SHA-256, -384 or -512 (0 for EdDSA and none)
  const char* curve = nullptr;  // "P-256", "P-384", "P-521" for the three ES names
  uint32_t curveBytes = 0;
};

// Only the exact RFC 7518 / RFC 8037 names (lowercased): hs256..512,
// rs256..512, ps256..512, es256..512, eddsa, none.
AlgInfo algByExactName(const char* lowered);

// HMAC of the input; refuses an empty key ("The MAC key is empty.").
bool hmacSign(int hashId, const DataBuffer& key, const void* input, size_t n, DataBuffer& mac,
              LogBase& log);
// 1 when the MAC matches (constant-time compare), 0 when it does not, -1
// when it could not be computed.
int hmacVerify(int hashId, const DataBuffer& key, const void* input, size_t n,
               const DataBuffer& mac, LogBase& log);

// Signs the input with a private key: RSA PKCS#1 v1.5 or PSS (salt = hash
// length), ECDSA into the raw r||s form, Ed25519 over the input itself.
// The key must be of the kind the alg names; for the three ES names it
// must also be on the alg's curve.
bool pkSign(const AlgInfo& alg, const _vnPublicKey& key, const void* input, size_t n,
            DataBuffer& sig, LogBase& log);
// 1 valid, 0 invalid, -1 could not be checked (wrong key kind or curve, a
// signature of the wrong size, an engine error). The kind/curve checks
// refuse key confusion: an HMAC alg never reaches a public key here.
int pkVerify(const AlgInfo& alg, const _vnPublicKey& key, const void* input, size_t n,
             const DataBuffer& sig, LogBase& log);

// A "crit" header member: false ("Unsupported critical header parameter.")
// when the protected header names one, since none is implemented (RFC 7515
// section 4.1.11); also false when "crit" is not a non-empty array of strings.
bool critAcceptable(ClsJsonObject* protectedHeader, LogBase& log);

// Parses a text that must be a JSON object (the document reader itself is
// lenient and would take other text); a member named twice keeps its last
// value alone.
bool parseObject(const void* text, size_t n, ClsJsonObject& json, LogBase& log);
// Base64url-decodes a JSON text and parses it into the object; false on
// either failure.
bool loadB64uJson(const char* text, size_t n, ClsJsonObject& json, LogBase& log);
// The object emitted as compact JSON.
bool emitCompact(ClsJsonObject& json, StringBuffer& out, LogBase& log);
// A new copy of a JSON object (emitted and parsed again, EmitCompact on);
// null on failure.
ClsJsonObject* copyJson(ClsJsonObject* src, LogBase& log);

}  // namespace jose
}  // namespace varnok
