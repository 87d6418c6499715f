// The container's view of the ECC key object: every operation the generic
// key container, its readers and the SSH forms need of an _vnEccKey.
#pragma once

#include <cstdint>

namespace varnok {

class Asn1;
class ClsJsonObject;
class DataBuffer;
class LogBase;
class StringBuffer;
class _vnEccKey;
class _vnKeyBase;
struct XmlElem;

namespace ecckey {

_vnEccKey* newKey();
void deleteKey(_vnEccKey* key);
bool isPrivate(const _vnEccKey& key);
int bitLength(const _vnEccKey& key);
bool copy(const _vnEccKey& from, _vnEccKey& to, LogBase& log);
// The key-attribute part that every key kind carries.
_vnKeyBase& keyBase(_vnEccKey& key);

bool toPublicDer(const _vnEccKey& key, bool namedCurve, DataBuffer& out, LogBase& log);
bool toPrivateDer(const _vnEccKey& key, bool sec1, DataBuffer& out, LogBase& log);
bool toPublicPem(const _vnEccKey& key, bool namedCurve, StringBuffer& out, LogBase& log);
bool toPrivatePem(const _vnEccKey& key, bool sec1, StringBuffer& out, LogBase& log);
bool toPublicXml(const _vnEccKey& key, StringBuffer& out, LogBase& log);
bool toPrivateXml(const _vnEccKey& key, StringBuffer& out, LogBase& log);
// The ECKeyValue element of XML Signature 1.1 (named curve and point).
bool toPublicXmlDSig(const _vnEccKey& key, StringBuffer& out, LogBase& log);
bool toPublicJwk(const _vnEccKey& key, bool thumbprintForm, StringBuffer& out, LogBase& log);
bool toPrivateJwk(const _vnEccKey& key, StringBuffer& out, LogBase& log);
bool rawHex(const _vnEccKey& key, StringBuffer& privateHex, StringBuffer& publicHex, LogBase& log);
// x and y as base64 of their unsigned bytes, joined by ",".
bool keyIdText(const _vnEccKey& key, StringBuffer& out, LogBase& log);
bool fingerprint(const _vnEccKey& key, StringBuffer& out, LogBase& log);
// ECDSA verification of a DER or raw r||s signature over a hash.
bool verifyHash(const _vnEccKey& key, const unsigned char* hash, uint32_t hashLen,
                const DataBuffer& sig, bool& valid, LogBase& log);

bool loadAsn(_vnEccKey& key, Asn1* top, LogBase& log);
bool loadXml(_vnEccKey& key, const XmlElem& root, LogBase& log);
bool loadJwk(_vnEccKey& key, ClsJsonObject& jwk, LogBase& log);
bool loadPublicRaw(_vnEccKey& key, const DataBuffer& point, LogBase& log);
// A bare private scalar; the curve follows from the size (32 bytes: P-256,
// or secp256k1 when asked).
bool loadPrivateRaw(_vnEccKey& key, const DataBuffer& scalar, bool secp256k1, LogBase& log);

// SSH: the key type name ("ecdsa-sha2-" and the curve's identifier), the
// public-key blob, the private fields after the type name, and the reader of
// a private section (type name included) or a PuTTY private blob.
bool sshTypeName(const _vnEccKey& key, StringBuffer& out);
bool sshPublicBlob(const _vnEccKey& key, DataBuffer& out, LogBase& log);
bool sshPrivateFields(const _vnEccKey& key, DataBuffer& out, LogBase& log);
// The two forms of private data the reader takes: a whole openssh-key-v1
// private section, or a PuTTY private blob (one mpint, padding after it).
enum class SshPrivateForm { OpenSshSection, PuttyMpint };
bool loadSshPrivate(_vnEccKey& key, const char* curveName, const DataBuffer& point,
                    const DataBuffer& privBlob, SshPrivateForm form, LogBase& log);

}  // namespace ecckey
}  // namespace varnok
