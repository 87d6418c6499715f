// CMS algorithm identifiers: digest OIDs by hash id and back, their names in
// verification reports, and the signature algorithm identifiers the signer
// writes for each key kind.
#pragma once

#include <string>

namespace varnok {

class DataBuffer;

// The digest OID of a hash id, or null for ids without one (MD4, RIPEMD, tree hashes ...).
const char* digestOidFromHashId(int hashId);
// The hash id of a digest OID (0 when unknown).
int hashIdFromDigestOid(const std::string& oid);
// Lower-case name of a digest in reports ("sha256"), empty when unknown.
const char* digestJsonName(int hashId);
// Upper-case name without "-" ("SHA256").
std::string digestCanonicalName(int hashId);

// SEQUENCE { digest OID, NULL when withNull }; false for ids without OID.
bool appendDigestAlgId(int hashId, bool withNull, DataBuffer& out);
// RSASSA-PSS AlgorithmIdentifier with MGF1 over the same hash and the salt length.
void appendPssAlgId(int hashId, int saltLen, DataBuffer& out);

enum class CmsKeyKind { kNone, kRsa, kDsa, kEcc, kEd25519 };
// The signature AlgorithmIdentifier written for a signer (PSS excluded).
bool appendSignatureAlgId(CmsKeyKind kind, int hashId, bool withNull, bool forceSha1Oid,
                          DataBuffer& out);

// The PSS salt length the signer uses: min(hLen, modulus bytes - hLen - 2).
int cmsPssSaltLen(int hashId, int modulusBits);

}  // namespace varnok
