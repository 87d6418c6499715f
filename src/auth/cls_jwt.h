// ClsJwt: the public class of the Python type Jwt. Makes compact JSON Web
// Tokens (RFC 7519) signed with HMAC, RSA or ECDSA, verifies their
// signatures (also Ed25519), returns their decoded parts and checks "exp"
// and "nbf" against the clock. Tokens are never stored.
#pragma once

#include <cstdint>

#include "core/cls_base.h"
#include "core/xstring.h"

namespace varnok {

class ClsPrivateKey;
class ClsPublicKey;
class ClsJsonObject;
class StringBuffer;

class ClsJwt : public ClsBase {
 public:
  static ClsJwt* createNewCls();
  ClsJwt() = default;
  ~ClsJwt() override = default;

  bool get_AutoCompact() { return m_autoCompact; }
  void put_AutoCompact(bool b) { m_autoCompact = b; }

  bool CreateJwt(XString& header, XString& payload, XString& key, XString& out);
  bool CreateJwtPk(XString& header, XString& payload, ClsPrivateKey* key, XString& out);
  bool VerifyJwt(XString& token, XString& key);
  bool VerifyJwtPk(XString& token, ClsPublicKey* key);
  bool GetHeader(XString& token, XString& out);
  bool GetPayload(XString& token, XString& out);
  int64_t GenNumericDate(int64_t offset);
  bool IsTimeValid(XString& token, int64_t leeway);

 private:
  bool prepareParts(XString& header, XString& payload, StringBuffer& out, StringBuffer& alg,
                    LogBase& log);
  bool jsonToPart(const StringBuffer& text, bool isHeader, StringBuffer& out, StringBuffer& alg,
                  LogBase& log);
  bool splitForVerify(XString& token, StringBuffer& input, DataBuffer& sig, StringBuffer& alg,
                      LogBase& log);
  bool partOf(XString& token, int index, DataBuffer& out, LogBase& log);

  bool m_autoCompact = true;
};

// The Unix time of a JWT claim: true only for a JSON number (a fraction is
// cut off); a string, a boolean or anything else is not a time.
bool jwtNumericClaim(ClsJsonObject& claims, const char* name, int64_t& out, LogBase& log);

}  // namespace varnok
