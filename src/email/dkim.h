// The DKIM (RFC 6376) and DomainKeys (RFC 4870) engines: signing a message
// given as raw bytes, and verifying one signature of it, with RSA keys and
// SHA-1 or SHA-256. Settings and keys come from the Dkim object, which owns
// the map of pre-loaded public keys consulted before DNS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/string_buffer.h"
#include "pubkey/public_key.h"

namespace varnok {

class DataBuffer;
class LogBase;

// Pre-loaded public keys by "selector.domain" (exact bytes).
using PreloadedKeys = std::unordered_map<std::string, std::unique_ptr<_vnPublicKey>>;

struct DkimSettings {
  std::string canon = "relaxed";
  std::string alg = "rsa-sha256";
  std::string domain;
  std::string selector;
  std::string headers;
  int32_t bodyLengthCount = 0;
  const _vnPublicKey* key = nullptr;
};

struct DomainKeySettings {
  std::string canon = "nofws";
  std::string alg = "rsa-sha1";
  std::string domain;
  std::string selector;
  std::string headers;
  const _vnPublicKey* key = nullptr;
};

// RSA keys below this size neither sign nor verify.
constexpr int kDkimMinKeyBits = 1024;

// ---- DKIM ----
bool addDkimSig(const DkimSettings& s, const DataBuffer& msg, DataBuffer& out, LogBase& log);
bool verifyDkimByIndex(int index, const DataBuffer& msg, StringBuffer& verifyInfo,
                       const PreloadedKeys& keys, LogBase& log);
// Base64 of the body hash of a message text (header, CRLF CRLF, body).
bool computeBodyHash(std::string_view msg, bool relaxed, const char* alg, int32_t count,
                     StringBuffer& out, LogBase& log);
bool computeDkimMessageHash(std::string_view msg, bool relaxed, const char* alg,
                            const char* headerList, const std::string& sigField,
                            DataBuffer& hashOut, LogBase& log);
bool signCanonicalized(const DataBuffer& hash, const _vnPublicKey* key, const char* alg,
                       StringBuffer& out, LogBase& log);
bool dkimVerifyBytes(const char* hashName, const unsigned char* data, size_t n,
                     const DataBuffer& sig, const _vnPublicKey& key, LogBase& log);
const _vnPublicKey* checkPublicKeyHash(const char* selector, const char* domain,
                                       const PreloadedKeys& keys, LogBase& log);
// DNS TXT lookup for a key record: all strings of all records, joined.
bool dnsTxtLookup(const char* name, StringBuffer& out, LogBase& log);
// Refuses (false, logged) a key that is not RSA or whose size is outside
// what DKIM accepts.
bool dkimKeyAcceptable(const _vnPublicKey& key, bool forSigning, LogBase& log);
// Whether a DKIM key record (RFC 6376 section 3.6.1) may serve a signature
// of hash `hash` ("sha1", "sha256"), domain `d` and identity `i` (empty when
// the signature has none): a well-formed tag list, v=DKIM1 first when
// present, k=rsa (the default), s= naming "email" or "*", h= listing the
// hash, and with t=s an i= domain equal to d=; an empty hash or identity
// skips the check that needs it. False with the reason logged.
bool dkimKeyRecordAcceptable(const char* record, const std::string& hash, const std::string& d,
                             const std::string& i, LogBase& log);

// ---- DomainKeys ----
bool addDomainKeySig(const DomainKeySettings& s, const DataBuffer& msg, DataBuffer& out,
                     LogBase& log);
bool verifyDomainKeyByIndex(int index, const DataBuffer& msg, StringBuffer& verifyInfo,
                            const PreloadedKeys& keys, LogBase& log);
// The names of the message's fields of the requested names, lower case, one per
// field (every copy) in the message's order, colon-separated: the h= a signer
// writes.
bool getDomainKeysHdrFieldOrder(std::string_view msg, const char* requested, StringBuffer& out,
                                LogBase& log);
bool addDomainKeyHeaders(std::string_view msg, bool nofws, const char* headerList, std::string& out,
                         LogBase& log);
bool computeDomainKeyMessageHash(std::string_view msg, bool nofws, const char* alg,
                                 const char* headerList, DataBuffer& hashOut, LogBase& log);

// Splits a signature into lines: 68 characters, then pieces of 70, joined by
// CRLF and a space.
void foldSignature(const StringBuffer& b64, StringBuffer& out);

}  // namespace varnok
