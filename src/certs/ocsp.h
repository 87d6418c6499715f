// OCSP (RFC 6960): requests built from JSON, replies read into JSON, and
// the status of one certificate taken from a reply only when the reply is
// trustworthy for it.
#pragma once

#include <cstdint>

#include "core/data_buffer.h"

namespace varnok {

class ClsJsonObject;
class LogBase;
class VarnokX509;

// The request JSON ("extensions.ocspNonce", "request[i].cert.hashAlg",
// ".issuerNameHash", ".issuerKeyHash", ".serialNumber") as a DER OCSPRequest.
// The nonce goes into the id-pkix-ocsp-nonce extension as an OCTET STRING.
bool createOcspRequest(ClsJsonObject& json, DataBuffer& out, LogBase& log);

// The reply as JSON (the object is emptied first); the OCSPResponseStatus,
// or -1 when the reply cannot be read.
int parseOcspReply(const uint8_t* p, uint32_t n, ClsJsonObject& json, LogBase& log);

enum OcspCertStatus { kOcspGood = 0, kOcspRevoked = 1, kOcspUnknown = 2 };

// The status of `cert` in a reply. Anything but a proven answer is
// "unknown": the reply must be successful and basic, signed by the issuer or
// by a responder the issuer certified for OCSP signing, answer the CertID of
// this certificate, carry the nonce that was sent (when one was sent, as an
// OCTET STRING of the extension value), and be fresh at `now` (thisUpdate
// not in the future, nextUpdate not past). The log names the failed check.
int ocspCertStatus(const uint8_t* reply, uint32_t n, const VarnokX509& cert, const VarnokX509& issuer,
                   const DataBuffer* nonce, int64_t now, LogBase& log);

// The request for one certificate: a SHA-1 CertID and a fresh 32-byte nonce
// (returned in `nonce` for the reply check). Logs "certSerialHex" and the
// request JSON as "sbJson"; false with the reason logged.
bool ocspRequestForCert(const VarnokX509& cert, const VarnokX509& issuer, DataBuffer& nonce,
                        DataBuffer& request, LogBase& log);

// The SHA-1 issuerNameHash and issuerKeyHash of a certificate's CertID.
bool ocspIssuerHashes(const VarnokX509& cert, const VarnokX509& issuer, int hashId, DataBuffer& nameHash,
                      DataBuffer& keyHash);

}  // namespace varnok
