// RFC 3161 time stamps: the TimeStampReq writer, the TimeStampResp check and
// the check of a token against what it should stamp. Fetching a token from a
// time-stamp authority goes through a poster that the HTTP client registers
// (module initialisation does); without one, signing with a time stamp fails
// with a logged reason.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "certs/varnok_x509.h"

namespace varnok {

class DataBuffer;
class LogBase;
class SystemCerts;
class _clsCades;

// The request DER into out (cleared first). hashName is a hash name (an
// unknown one means SHA-1); the hash arrives as base64.
bool createTimestampRequest(const char* hashName, const char* hashB64, const char* policyOid,
                            bool addNonce, bool reqTsaCert, DataBuffer& out, LogBase& log);

// The PKIStatus of a reply (0..5 or what the TSA sent); -1 when the reply
// cannot be used; -2 when its token does not verify. Statuses 0 and 1 put the
// token's DER into tokenOut. With a TSA certificate the token's signer must be it.
int verifyTimestampReply(const uint8_t* reply, uint32_t n, const X509Ptr& tsaCert,
                         SystemCerts* sysCerts, DataBuffer& tokenOut, LogBase& log);

// A token's verdict: its signature verifies, its signer carries the critical
// id-kp-timeStamping purpose, its imprint is the hash of `stamped` under the
// token's own hash (or equals `imprint` when hashId is given), its nonce is
// `nonce` when one is given, and its signer is tsaCert when one is given.
struct TimestampExpect {
  const DataBuffer* stamped = nullptr;  // the stamped bytes
  int hashId = 0;                       // with imprint: the hash the request named
  const DataBuffer* imprint = nullptr;
  const DataBuffer* nonce = nullptr;  // INTEGER content
  X509Ptr tsaCert;
  // Where the token's own verification reports, and where the TSTInfo
  // details go (nothing when empty).
  std::string verifyPrefix = "pkcs7.verify.timestampToken.";
  std::string reportPrefix;
};
bool checkTimestampToken(const uint8_t* token, uint32_t n, const TimestampExpect& expect,
                         SystemCerts& sysCerts, int depth, std::string* tstInfoB64, LogBase& log);

// Posts a request to a TSA and returns the reply body. The HTTP client
// registers one; `http` is the Http object set on the signing options, null
// for a temporary one.
using TsaPoster = std::function<bool(void* http, const std::string& url, const DataBuffer& request,
                                     const std::string& user, const std::string& password,
                                     DataBuffer& reply, LogBase& log)>;
void setTsaPoster(TsaPoster poster);
// Whether a poster is registered.
bool hasTsaPoster();

// A token over a signature value, as the SigningAttributes JSON asks.
bool getTimestampToken(const std::string& signingAttributes, const DataBuffer& signatureValue,
                       const _clsCades& cades, DataBuffer& tokenOut, LogBase& log);

}  // namespace varnok
