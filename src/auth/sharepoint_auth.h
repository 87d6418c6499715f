// SharePointAuth: signs an Http object in to a SharePoint Online site with a
// user name and password: the site's sign-in endpoint from its 401, the
// user's realm (managed or federated) from the identity service, a binary
// security token by a WS-Trust request, and the site's sign-in cookie,
// which lands in the caller's cookie store.
#pragma once

#include <memory>
#include <string>

namespace varnok {

class ClsHttp;
class HeldLogFile;
class LogBase;
class ProgressEvent;
class SocketParams;
class XString;

class SharePointAuth {
 public:
  SharePointAuth();
  virtual ~SharePointAuth();
  SharePointAuth(const SharePointAuth&) = delete;
  SharePointAuth& operator=(const SharePointAuth&) = delete;

  bool sharepointAuth(ClsHttp& http, const std::string& siteUrl, const std::string& username,
                      XString& password, ProgressEvent* pev, LogBase& log);

  std::string m_sessionLog;

 private:
  bool getWwwAuthenticateEndpoint(const std::string& siteUrl, SocketParams& sp, LogBase& log);
  bool getUserRealm(const std::string& username, SocketParams& sp, LogBase& log);
  bool getBinarySecurityToken(const std::string& username, XString& password, const std::string& siteUrl,
                              SocketParams& sp, LogBase& log);
  bool extractBinarySecurityToken(std::string& token, LogBase& log);
  bool getSpOidCrlCookie(const std::string& siteUrl, ClsHttp& http, SocketParams& sp, LogBase& log);

  std::string m_endpointPath;
  std::string m_userRealmJson;
  std::string m_soapResponse;
  ClsHttp* m_http = nullptr;
  // The caller's session log, opened when the sign-in began (null: none).
  std::shared_ptr<HeldLogFile> m_heldLog;
};

// Registers the sign-in with Http.SharePointOnlineAuth.
void registerSharePointSignIn();

}  // namespace varnok
