// ClsOAuth1: the public class of the Python type OAuth1, OAuth 1.0a
// signatures and the matching Authorization header or signed URL for a
// request the program sends by any means.
#pragma once

#include <map>
#include <string>

#include "core/cls_base.h"
#include "core/xstring.h"
#include "http/oauth1_params.h"
#include "web/rest_auth.h"

namespace varnok {

class ClsPrivateKey;

class ClsOAuth1 : public ClsBase, public RestOAuth1Signer {
 public:
  static ClsOAuth1* createNewCls();
  ClsOAuth1();
  ~ClsOAuth1() override = default;

#define VARNOK_OAUTH1_TEXT(Name) \
  void get_##Name(XString& out); \
  void put_##Name(XString& v);
  VARNOK_OAUTH1_TEXT(ConsumerKey)
  VARNOK_OAUTH1_TEXT(ConsumerSecret)
  VARNOK_OAUTH1_TEXT(Nonce)
  VARNOK_OAUTH1_TEXT(OauthMethod)
  VARNOK_OAUTH1_TEXT(OauthUrl)
  VARNOK_OAUTH1_TEXT(OauthVersion)
  VARNOK_OAUTH1_TEXT(Realm)
  VARNOK_OAUTH1_TEXT(SignatureMethod)
  VARNOK_OAUTH1_TEXT(Timestamp)
  VARNOK_OAUTH1_TEXT(Token)
  VARNOK_OAUTH1_TEXT(TokenSecret)
#undef VARNOK_OAUTH1_TEXT
  void get_AuthorizationHeader(XString& out);
  void get_BaseString(XString& out);
  void get_EncodedSignature(XString& out);
  void get_GeneratedUrl(XString& out);
  void get_HmacKey(XString& out);
  void get_QueryString(XString& out);
  void get_Signature(XString& out);

  bool AddParam(XString& name, XString& value);
  bool RemoveParam(XString& name);
  bool Generate();
  bool GenNonce(int numBytes);
  bool GenTimestamp();
  bool SetRsaKey(ClsPrivateKey* key);

  // For the REST client (under the object lock, no public frame).
  bool generateToLog(LogBase& log);
  bool regenerateNonce(LogBase& log);
  void clearExtraParams();
  bool addExtraParam(const char* name, const char* value);

  // ---- for the REST client ----
  void restHold() override {
    incRefCount();
  }
  void restDrop() override {
    decRefCount();
  }
  bool restOAuth1Sign(const std::string& verb, const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& params,
                      RestOAuth1Values& out, LogBase& log) override;

  OAuth1Params m_oauth1;

 private:
  void copyParams();
  std::map<std::string, std::string> m_extraParams;
};

}  // namespace varnok
