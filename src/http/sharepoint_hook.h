// The SharePoint Online sign-in lives in the identity layer above this one;
// it registers itself here so that Http.SharePointOnlineAuth can run it.
#pragma once

#include <string>

namespace varnok {

class ClsHttp;
class LogBase;
class ProgressEvent;
class XString;

// Signs `http` in to the site: on success the site's sign-in cookie is in
// its cookie store. The password is deciphered only for the token request.
using SharePointSignInFn = bool (*)(ClsHttp& http, const std::string& sessionLog,
                                    const std::string& siteUrl, const std::string& username,
                                    XString& password, ProgressEvent* pev, LogBase& log);

void setSharePointSignIn(SharePointSignInFn fn);
// The registered sign-in; null before one is set.
SharePointSignInFn sharePointSignIn();

}  // namespace varnok
