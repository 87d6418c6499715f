// The pieces of SASL shared by the SMTP and IMAP engines: the interface
// through which an integrated-authentication exchange carries its tokens
// over a text protocol, the loop that drives it, the CRAM-MD5 answer
// (RFC 2195) and the DIGEST-MD5 client response (RFC 2831).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/string_buffer.h"

namespace varnok {

class DataBuffer;
class LogBase;
class SocketParams;
class VarnokSSPI;
class XString;

class PackageExchange3 {
 public:
  virtual ~PackageExchange3() = default;
  // Sends the token and returns the server's answer token (the received
  // buffer is emptied first by the caller).
  virtual bool exchangePackage(DataBuffer& received, const DataBuffer& toSend, int unused,
                               SocketParams& sp, LogBase& log);
  // Sends the last token; true when the server accepts the login.
  virtual bool sendFinal(const DataBuffer& last, int unused, SocketParams& sp, LogBase& log);
};

// Whether the integrated-authentication package can log in with these
// credentials here: the package must exist, and the logged-on user's
// credentials (an empty login, or "default") do not.
bool sspiPackageUsable(const char* package, XString& login);

// Runs the package's exchange over the connection of `exchange`: the
// first token, each answer, and the final token through sendFinal.
bool sspiAuthenticate(VarnokSSPI& sspi, const char* package, XString& domain, XString& login,
                      XString& password, PackageExchange3& exchange, SocketParams& sp,
                      LogBase& log);

class ClsNtlm;

// The base64 SASL XOAUTH2 initial response ("user=" user 0x01 "auth=Bearer "
// token 0x01 0x01; "auth=" alone when the token begins with "Bearer "),
// built in secure memory. False (nothing built) when the user or the token
// holds the separator 0x01.
bool xoauth2InitialResponse(const char* user, const char* token, StringBuffer& outB64);
// A new NTLM generator for a login (the process-wide NTLM version, the
// computer's name as workstation, returned in computerName); null when it
// cannot be made.
struct NtlmRelease {
  void operator()(ClsNtlm* p) const;
};
using NtlmHandle = std::unique_ptr<ClsNtlm, NtlmRelease>;
NtlmHandle ntlmForLogin(XString& login, XString& password, XString& domain,
                        StringBuffer& computerName);

// Appends the lower-case hex form of the bytes.
void appendHexLower(const unsigned char* p, uint32_t n, StringBuffer& out);
// HMAC-MD5 of the challenge keyed with the password, as 32 hex digits.
void cramMd5Digest(const char* password, uint32_t passwordLen, const unsigned char* challenge,
                   uint32_t challengeLen, StringBuffer& outHex);
// Appends login + " " + the digest.
void cramMd5Response(const char* login, const char* password, const DataBuffer& challenge,
                     StringBuffer& out);

// The directives of a DIGEST-MD5 challenge that the response uses.
struct DigestMd5Challenge {
  std::string realm;
  std::string qop;
  std::string nonce;
  std::string algorithm;
  std::string charset;
  bool hasQop = false;
  bool hasCharset = false;
};
// Reads the decoded challenge text: directives split at commas (double
// quotes protect commas, a backslash escapes the next byte), each split at
// its first '='; a later directive of a name replaces an earlier one.
void parseDigestMd5Challenge(const char* text, uint32_t n, DigestMd5Challenge& out, LogBase& log);
// Replaces out by the response to the base64 challenge (not yet base64).
// False when the challenge offers no quality of protection this client
// speaks: a qop list must name "auth".
bool digestMd5_calc(const char* login, const char* password, const char* method,
                    const char* service, const char* challengeB64, StringBuffer& out, LogBase& log);

}  // namespace varnok
