// ClsAuthAzureSAS: the public class of the Python type AuthAzureSAS. Builds
// Azure shared access signature tokens: named parameters, a string to sign
// laid out by a comma-separated template, and its HMAC-SHA256 signature.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/cls_base.h"
#include "core/xstring.h"
#include "web/rest_auth.h"

namespace varnok {

class ClsAuthAzureSAS : public ClsBase, public RestSasSource {
 public:
  static ClsAuthAzureSAS* createNewCls();
  ClsAuthAzureSAS();
  ~ClsAuthAzureSAS() override;

  void get_AccessKey(XString& out);
  void put_AccessKey(XString& v);
  void get_StringToSign(XString& out);
  void put_StringToSign(XString& v);

  void Clear();
  bool SetTokenParam(XString& name, XString& tokenName, XString& value);
  bool SetNonTokenParam(XString& name, XString& value);
  bool GenerateToken(XString& out);

  // The REST client's entry: the token for one request (takes the lock).
  bool generateSasToken(StringBuffer& out, LogBase& log);
  bool buildStringToSign(std::string& toSign, std::string& tokenParams, LogBase& log);

  // ---- for the REST client ----
  void restHold() override { incRefCount(); }
  void restDrop() override { decRefCount(); }
  bool restSasToken(StringBuffer& token, LogBase& log) override {
    return generateSasToken(token, log);
  }

 private:
  void registerName(const std::string& name);

  XString m_accessKey;
  XString m_template;
  std::vector<std::string> m_names;
  std::map<std::string, std::string> m_values;
  std::map<std::string, std::string> m_tokenNames;
};

}  // namespace varnok
