// Signature checks over signed structures (certificates, OCSP responses,
// certification requests): the signer's SubjectPublicKeyInfo, the
// AlgorithmIdentifier of the signature, the signed bytes and the signature.
#pragma once

#include <cstdint>

#include "certs/der_reader.h"

namespace varnok {

class LogBase;

// Key kinds of a SubjectPublicKeyInfo.
enum class SpkiKind { kUnknown, kRsa, kDsa, kEc, kEd25519 };
SpkiKind spkiKind(const DerTlv& spki);

// True when the signature could be examined; valid tells whether it is the
// signer's signature over the data. Supported: RSA PKCS#1 v1.5 (the
// DigestInfo must name the hash of the signature algorithm), RSASSA-PSS,
// DSA, ECDSA on the named curves the library knows, and Ed25519.
bool verifyWithSpki(const DerTlv& spki, const DerTlv& sigAlg, const uint8_t* data, uint32_t n, const uint8_t* sig,
                    uint32_t sigLen, bool& valid, LogBase& log);

// The hash a signature AlgorithmIdentifier signs with (RSA PKCS#1 v1.5 and
// PSS, DSA, ECDSA); 0 for an algorithm without one (Ed25519) or unknown.
int signatureHashId(const DerTlv& sigAlg);

// The hash id an ECDSA or DSA signature algorithm OID names (SHA-256 for an
// OID that names none).
int ecdsaHashIdFromOid(const char* oid);

}  // namespace varnok
