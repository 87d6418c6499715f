/*
 * Verifies a signature with a public key given as a DER SubjectPublicKeyInfo. verifyWithSpki
 * splits the key, picks the verifier by the key's algorithm, and that verifier picks the hash from
 * the signature algorithm. Two results come back: the return value is false when the check could
 * not be carried out (bad key, unsupported hash, no signature), and valid tells whether the
 * signature holds. A broken signature usually gives true with valid false, so callers must look at
 * both.
 */
#include "certs/sig_verify.h"

#include <cstring>
#include <string>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "crypto/hash_ids.h"
#include "crypto/hash_util.h"
#include "pubkey/asn1.h"
#include "pubkey/curve25519.h"
#include "pubkey/dsa.h"
#include "pubkey/dsa_key.h"
#include "pubkey/ecc_key.h"
#include "pubkey/p256.h"
#include "pubkey/rsa2.h"
#include "pubkey/rsa_key.h"

namespace varnok {

namespace {

constexpr const char* kOidRsa = "1.2.840.113549.1.1.1";
// May appear as a key's algorithm as well as a signature's.
constexpr const char* kOidRsaPss = "1.2.840.113549.1.1.10";
constexpr const char* kOidDsa = "1.2.840.10040.4.1";
constexpr const char* kOidEcPublicKey = "1.2.840.10045.2.1";
constexpr const char* kOidEd25519 = "1.3.101.112";
// A curve, found in the parameters of an EC key, not a key algorithm.
constexpr const char* kOidP256 = "1.2.840.10045.3.1.7";

// Content of bits starts with the BIT STRING's count of unused bits, so the key itself begins at
// bits.p + 1.
struct SpkiParts {
  DerTlv alg, algOid, params, bits;
};

bool splitSpki(const DerTlv& spki, SpkiParts& out) {
  DerReader r(spki);
  // Requiring one content byte lets the verifiers compute bits.len - 1 without wrapping.
  if (!r.expect(kDerSequence, out.alg) || !r.expect(kDerBitString, out.bits) || out.bits.len < 1) return false;
  DerReader a(out.alg);
  if (!a.expect(kDerOid, out.algOid)) return false;
  // The result is ignored because parameters are optional; Ed25519 keys have none.
  a.next(out.params);
  return true;
}

// Returns an empty string when the algorithm does not start with an OID, which matches none of the
// OIDs compared later.
std::string oidOfAlg(const DerTlv& alg, DerTlv* params = nullptr) {
  DerReader r(alg);
  DerTlv oid;
  if (!r.expect(kDerOid, oid)) return std::string();
  if (params) r.next(*params);
  return derOidText(oid);
}

// The hash of a PKCS#1 v1.5 signature algorithm; 0 when the OID names none.
int rsaHashIdFromSigOid(const std::string& oid) {
  // The second OID is an older identifier for SHA-1 with RSA.
  if (oid == "1.2.840.113549.1.1.5" || oid == "1.3.14.3.2.29") return kHashSha1;
  if (oid == "1.2.840.113549.1.1.11") return kHashSha256;
  if (oid == "1.2.840.113549.1.1.12") return kHashSha384;
  if (oid == "1.2.840.113549.1.1.13") return kHashSha512;
  if (oid == "1.2.840.113549.1.1.4") return kHashMd5;
  if (oid == "1.2.840.113549.1.1.3") return kHashMd4;
  if (oid == "1.2.840.113549.1.1.2") return kHashMd2;
  if (oid == "2.16.840.1.101.3.4.3.14") return kHashSha3_256;
  if (oid == "2.16.840.1.101.3.4.3.15") return kHashSha3_384;
  if (oid == "2.16.840.1.101.3.4.3.16") return kHashSha3_512;
  return 0;
}

// Hash id 0 stands for no known hash and fails here, before any hashing.
bool digestOf(const uint8_t* data, uint32_t n, int hashId, DataBuffer& out) {
  return hashId != 0 && hashBytesToDb(data, n, hashId, out);
}

// Recovers the DigestInfo from the signature and compares its digest with a fresh hash of the
// data. The early returns of true rely on valid having been set to false by verifyWithSpki.
bool verifyRsaPkcs1(const rsa_key& key, const std::string& sigOid, const uint8_t* data, uint32_t n,
                    const uint8_t* sig, uint32_t sigLen, bool& valid, LogBase& log) {
  DataBuffer digestInfo;
  if (!rsa_unsign(sig, sigLen, digestInfo, key, 0, log)) {
    log.logError("Failed to unsign certificate signature.");
    return true;
  }
  DerTlv di, alg, digest;
  // The DigestInfo must fill the recovered bytes, and atEnd below allows nothing after the digest,
  // so extra bytes cannot hide behind a matching hash.
  if (!derParseWhole(digestInfo.getData(), digestInfo.getSize(), di) || di.tag != kDerSequence) {
    log.logError("Failed to decode signature ASN.1.");
    return true;
  }
  DerReader r(di);
  if (!r.expect(kDerSequence, alg) || !r.expect(kDerOctetString, digest) || !r.atEnd()) {
    log.logError("Failed to get digest and/or hash algorithm.");
    return true;
  }
  std::string hashOid = oidOfAlg(alg);
  int hashId = hashIdFromOid(hashOid);
  int expected = rsaHashIdFromSigOid(sigOid);
  if (log.verbose()) log.logData("HashAlgorithmOid", hashOid.c_str());
  // The hash named inside the signature must agree with the one in the algorithm OID:
  // 1.2.840.113549.1.1.11 expects SHA-256, so a SHA-1 DigestInfo is turned down.
  if (hashId == 0 || (expected != 0 && expected != hashId)) {
    log.logError("The DigestInfo hash does not match the signature algorithm.");
    return true;
  }
  DataBuffer computed;
  if (!digestOf(data, n, hashId, computed)) {
    log.logError("Unsupported hash algorithm.");
    return false;
  }
  // Lengths are compared first, so memcmp stays within both buffers.
  valid = computed.getSize() == digest.len && std::memcmp(computed.getData(), digest.p, digest.len) == 0;
  if (!valid) {
    log.logDataHex("computedHash", computed.getData(), computed.getSize());
    log.logDataHex("embeddedHash", digest.p, digest.len);
    log.logError("Failed to verify certificate's signature.");
  }
  return true;
}

bool verifyRsaPssSig(const rsa_key& key, const DerTlv& sigAlg, const uint8_t* data, uint32_t n, const uint8_t* sig,
                     uint32_t sigLen, bool& valid, LogBase& log) {
  uint32_t used = 0;
  // The whole AlgorithmIdentifier is decoded, because PSS names its hash and mask hash in the
  // parameters and not in the OID.
  Asn1Ref alg(Asn1::decode(sigAlg.tlv, sigAlg.tlvLen, used, log));
  int hashId = 0, mgfHashId = 0, saltLen = 0;
  if (!alg || !parseRsaSsaPssParams(alg.get(), hashId, mgfHashId, saltLen, log)) {
    log.logError("Failed to parse RSASSA-PSS params.");
    return true;
  }
  DataBuffer digest;
  if (!digestOf(data, n, hashId, digest)) {
    log.logError("Unsupported hash algorithm.");
    return false;
  }
  valid = Rsa2::verifyRsaPss(sig, sigLen, digest.getData(), digest.getSize(), hashId, mgfHashId, key, log);
  if (!valid) log.logError("Failed to unsign certificate signature.");
  return true;
}

bool verifyRsa(const SpkiParts& k, const DerTlv& sigAlg, const uint8_t* data, uint32_t n, const uint8_t* sig,
               uint32_t sigLen, bool& valid, LogBase& log) {
  rsa_key key;
  if (!key.loadRsaDer(k.bits.p + 1, k.bits.len - 1, log)) {
    log.logError("Invalid DER public key.");
    return false;
  }
  std::string sigOid = oidOfAlg(sigAlg);
  // The signature's OID decides the padding, not the key's, so a key marked as plain RSA can
  // verify a PSS signature.
  if (sigOid == kOidRsaPss) return verifyRsaPssSig(key, sigAlg, data, n, sig, sigLen, valid, log);
  return verifyRsaPkcs1(key, sigOid, data, n, sig, sigLen, valid, log);
}

bool verifyDsa(const DerTlv& spki, const DerTlv& sigAlg, const uint8_t* data, uint32_t n, const uint8_t* sig,
               uint32_t sigLen, bool& valid, LogBase& log) {
  dsa_key key;
  // Takes the whole SubjectPublicKeyInfo, since DSA's domain parameters sit beside the key in the
  // algorithm part.
  if (!key.loadDsaDer(spki.tlv, spki.tlvLen, log)) {
    log.logError("Invalid DER public key.");
    return false;
  }
  int hashId = ecdsaHashIdFromOid(oidOfAlg(sigAlg).c_str());
  // ecdsaHashIdFromOid does not list DSA with SHA-1 and would answer SHA-256, hence the override.
  if (oidOfAlg(sigAlg) == "1.2.840.10040.4.3") hashId = kHashSha1;
  DataBuffer digest;
  if (!digestOf(data, n, hashId, digest)) return false;
  // An error in the verifier counts as a bad signature: valid is reset and the call still returns
  // true.
  if (!dsaVerifyHashAsn(sig, sigLen, digest.getData(), digest.getSize(), key, valid, log)) {
    log.logError("Failed to verify DSA signature.");
    valid = false;
    return true;
  }
  if (!valid) log.logError("DSA signature is invalid.");
  return true;
}

// r and s of a DER ECDSA-Sig-Value, or of raw r||s, each left-padded to size.
bool ecdsaRs(const uint8_t* sig, uint32_t sigLen, uint32_t size, uint8_t* r, uint8_t* s) {
  // The zeros written here are the left padding; place only fills the right end.
  std::memset(r, 0, size);
  std::memset(s, 0, size);
  DerTlv seq, ri, si;
  if (derParseWhole(sig, sigLen, seq) && seq.tag == kDerSequence) {
    DerReader rd(seq);
    if (!rd.expect(kDerInteger, ri) || !rd.expect(kDerInteger, si) || !rd.atEnd()) return false;
    // Drops leading zeros, as DER puts one before a value whose top bit is set. With size 32, a
    // 33-byte integer starting with 00 fits exactly, and a 31-byte one is written from out + 1. A
    // longer value is refused before the copy.
    auto place = [size](const DerTlv& v, uint8_t* out) {
      const uint8_t* p = v.p;
      uint32_t len = v.len;
      while (len > 0 && *p == 0) {
        ++p;
        --len;
      }
      if (len > size) return false;
      std::memcpy(out + size - len, p, len);
      return true;
    };
    return place(ri, r) && place(si, s);
  }
  // Raw form has no header, so its length must match exactly: 64 bytes for size 32.
  if (sigLen != 2 * size) return false;
  std::memcpy(r, sig, size);
  std::memcpy(s, sig + size, size);
  return true;
}

// Curves other than P-256 go through the generic ECC key.
bool verifyEcdsaAnyCurve(const DerTlv& spki, const DataBuffer& digest, const uint8_t* sig, uint32_t sigLen,
                         bool& valid, LogBase& log) {
  _vnEccKey key;
  if (!key.loadEccDer(spki.tlv, spki.tlvLen, log)) {
    log.logError("Invalid DER public key.");
    return false;
  }
  log.logDataInt("modulusBitLen", key.getCurveBits());
  if (!key.eccVerifyHash(sig, sigLen, digest.getData(), digest.getSize(), valid, log)) {
    log.logError("Failed to verify ECC signature.");
    valid = false;
    return true;
  }
  if (!valid) log.logError("x509 ECC signature is invalid.");
  return true;
}

bool verifyEcdsa(const DerTlv& spki, const SpkiParts& k, const DerTlv& sigAlg, const uint8_t* data, uint32_t n, const uint8_t* sig,
                 uint32_t sigLen, bool& valid, LogBase& log) {
  // Empty when the parameters are not a named curve, which sends the key to the generic path.
  std::string curve = k.params.tag == kDerOid ? derOidText(k.params) : std::string();
  int hashId = ecdsaHashIdFromOid(oidOfAlg(sigAlg).c_str());
  DataBuffer digest;
  if (!digestOf(data, n, hashId, digest)) return false;
  if (curve != kOidP256) return verifyEcdsaAnyCurve(spki, digest, sig, sigLen, valid, log);
  p256::Point pub;
  if (!p256::decodePoint(pub, k.bits.p + 1, k.bits.len - 1)) {
    log.logError("Invalid DER public key.");
    return false;
  }
  log.logDataInt("modulusBitLen", 256);
  uint8_t r[32], s[32];
  // If r or s cannot be read, the signature is invalid and the curve arithmetic is skipped; the
  // call still returns true.
  valid = ecdsaRs(sig, sigLen, 32, r, s) && p256::ecdsaVerify(digest.getData(), digest.getSize(), r, s, pub);
  if (!valid) log.logError("x509 ECC signature is invalid.");
  return true;
}

// Passes the data itself and not a digest, as Ed25519 hashes the message internally.
bool verifyEd25519(const SpkiParts& k, const uint8_t* data, uint32_t n, const uint8_t* sig, uint32_t sigLen,
                   bool& valid, LogBase& log) {
  // One byte for the unused-bits count and 32 for the key.
  if (k.bits.len != 33) {
    log.logError("Invalid DER public key.");
    return false;
  }
  // ed25519VerifyDetached gets no signature length, so the 64 bytes are checked first.
  valid = sigLen == 64 && ed25519VerifyDetached(sig, data, n, k.bits.p + 1);
  if (!valid) log.logError("Ed25519 signature is invalid.");
  return true;
}

}  // namespace

// Covers the ECDSA OIDs and the NIST ones for DSA. It has no failure value: null and any OID not
// listed give SHA-256, so callers must first know that the algorithm belongs here.
int ecdsaHashIdFromOid(const char* oid) {
  std::string o = oid ? oid : "";
  if (o == "1.2.840.10045.4.1") return kHashSha1;
  if (o == "1.2.840.10045.4.3.3" || o == "2.16.840.1.101.3.4.3.3") return kHashSha384;
  if (o == "1.2.840.10045.4.3.4" || o == "2.16.840.1.101.3.4.3.4") return kHashSha512;
  return kHashSha256;
}

int signatureHashId(const DerTlv& sigAlg) {
  DerTlv params;
  std::string oid = oidOfAlg(sigAlg, &params);
  if (oid.empty()) return 0;
  if (oid == kOidRsaPss) {
    uint32_t used = 0;
    // There is no log parameter, so messages from decoding are dropped and a failure shows only as
    // 0.
    LogNull quiet;
    Asn1Ref alg(Asn1::decode(sigAlg.tlv, sigAlg.tlvLen, used, quiet));
    int hashId = 0, mgfHashId = 0, saltLen = 0;
    if (!alg || !parseRsaSsaPssParams(alg.get(), hashId, mgfHashId, saltLen, quiet)) return 0;
    // PSS parameters that name no hash mean SHA-1, the default of the standard.
    return hashId ? hashId : kHashSha1;
  }
  // Must come before the prefix test below. RSA with SHA3-256 is 2.16.840.1.101.3.4.3.14, which
  // shares the NIST prefix and would otherwise be reported as SHA-256.
  if (int h = rsaHashIdFromSigOid(oid)) return h;
  if (oid == "1.2.840.10040.4.3" || oid == "1.3.14.3.2.27") return kHashSha1;
  if (oid == "2.16.840.1.101.3.4.3.2") return kHashSha256;
  // ECDSA (1.2.840.10045.4.*) and the NIST DSA/ECDSA arcs.
  if (oid.rfind("1.2.840.10045.4.", 0) == 0 || oid.rfind("2.16.840.1.101.3.4.3.", 0) == 0)
    return ecdsaHashIdFromOid(oid.c_str());
  // Ed25519 ends up here too, as it has no separate hash to report.
  return 0;
}

// A malformed key and an unlisted algorithm both give kUnknown; verifyWithSpki tells them apart by
// splitting the key first.
SpkiKind spkiKind(const DerTlv& spki) {
  SpkiParts k;
  if (!splitSpki(spki, k)) return SpkiKind::kUnknown;
  if (derOidEquals(k.algOid, kOidRsa) || derOidEquals(k.algOid, kOidRsaPss)) return SpkiKind::kRsa;
  if (derOidEquals(k.algOid, kOidDsa)) return SpkiKind::kDsa;
  if (derOidEquals(k.algOid, kOidEcPublicKey)) return SpkiKind::kEc;
  if (derOidEquals(k.algOid, kOidEd25519)) return SpkiKind::kEd25519;
  return SpkiKind::kUnknown;
}

bool verifyWithSpki(const DerTlv& spki, const DerTlv& sigAlg, const uint8_t* data, uint32_t n, const uint8_t* sig,
                    uint32_t sigLen, bool& valid, LogBase& log) {
  // Set before anything can fail, because the verifiers return early without touching it.
  valid = false;
  SpkiParts k;
  if (!splitSpki(spki, k)) {
    log.logError("Invalid DER public key.");
    return false;
  }
  // A null data pointer is refused even when n is 0.
  if (!data || !sig || sigLen == 0) {
    log.logError("Failed to get signature bytes.");
    return false;
  }
  switch (spkiKind(spki)) {
    case SpkiKind::kRsa:
      return verifyRsa(k, sigAlg, data, n, sig, sigLen, valid, log);
    case SpkiKind::kDsa:
      return verifyDsa(spki, sigAlg, data, n, sig, sigLen, valid, log);
    case SpkiKind::kEc:
      return verifyEcdsa(spki, k, sigAlg, data, n, sig, sigLen, valid, log);
    case SpkiKind::kEd25519:
      return verifyEd25519(k, data, n, sig, sigLen, valid, log);
    default:
      log.logError("Unrecognized public key type.");
      return false;
  }
}

}  // namespace varnok
