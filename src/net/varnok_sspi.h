// Integrated authentication through the security-package interface the
// protocols expect: the "NTLM" package over the library's NTLM engine and
// "Negotiate" as SPNEGO around it, both with explicit credentials. Kerberos
// and the logged-on user's default credentials do not exist on this
// platform; asking for them fails as a missing package.
#pragma once

#include <cstdint>
#include <memory>

#include "core/data_buffer.h"
#include "core/xstring.h"

namespace varnok {

class ClsNtlm;
class LogBase;

class VarnokSSPI {
 public:
  VarnokSSPI();
  virtual ~VarnokSSPI();
  VarnokSSPI(const VarnokSSPI&) = delete;
  VarnokSSPI& operator=(const VarnokSSPI&) = delete;

  // 0 "NTLM", 1 "Negotiate" (any letter case); -1 for any other name.
  static int packageIndex(const char* name);
  // The first token of the exchange.
  bool sspiBegin(const char* packageName, XString& domain, XString& user, XString& password,
                 DataBuffer& outToken, LogBase& log);
  // The answer to the server's token.
  bool sspiNext(const DataBuffer& serverToken, DataBuffer& outToken, bool& finished,
                bool& authenticated, LogBase& log);

  // SPNEGO framing (RFC 4178) of an NTLM token.
  static bool spnegoInit(const DataBuffer& ntlm, DataBuffer& out);
  static bool spnegoResponse(const DataBuffer& ntlm, DataBuffer& out);
  // The mechanism token of a NegTokenResp, and its negState (-1 when absent).
  static bool spnegoReadResponse(const DataBuffer& token, DataBuffer& ntlm, int& negState);

 private:
  int m_package = -1;
  int m_step = 0;
  std::unique_ptr<ClsNtlm, void (*)(ClsNtlm*)> m_ntlm;
};

}  // namespace varnok
