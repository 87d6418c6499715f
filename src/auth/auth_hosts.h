// The identity hosts and OAuth2 provider markers: settings, each read from
// its environment variable when set (so a test or a private deployment can
// point them elsewhere), else the default.
#pragma once

#include <string>

namespace varnok::auth {

// VARNOK2_AZURE_AD_HOST: the Azure AD token endpoint's host.
std::string azureAdHost();
// VARNOK2_GOOGLE_TOKEN_URL: the Google token endpoint, also the assertion's audience.
std::string googleTokenUrl();
// VARNOK2_OAUTH2_OFFLINE_MARKER: a word that, contained in an authorization
// endpoint (ignoring case), marks the offline-consent provider.
std::string offlineConsentMarker();
// VARNOK2_OAUTH2_APPID_DOMAIN: the domain of the app-id provider (empty:
// no endpoint is taken for it).
std::string appIdDomain();
// Comma-separated markers of the token-request variants, each contained in
// a TokenEndpoint (empty by default: no endpoint is taken for a variant;
// UseBasicAuth asks for Basic client authentication anywhere):
// VARNOK2_OAUTH2_BASIC_AUTH_EXCHANGE (case-sensitive): the code exchange
// sends the client credentials by HTTP Basic authentication;
// VARNOK2_OAUTH2_NO_SCOPE (ignoring case): the code exchange sends no scope;
// VARNOK2_OAUTH2_BASIC_AUTH_REFRESH (case-sensitive): the refresh sends
// them by Basic; VARNOK2_OAUTH2_SCOPE_ON_REFRESH (case-sensitive): the
// refresh sends Scope.
// VARNOK2_SHAREPOINT_LOGIN_URL: scheme and host of the identity service of
// the SharePoint sign-in (user realm and security token service), no
// trailing slash.
std::string sharePointIdentityUrl();
// Empty when that URL may carry a password (https, or http to loopback),
// else why not.
std::string sharePointIdentityProblem();
bool endpointHasMarker(const char* envName, const std::string& endpoint, bool ignoreCase);

}  // namespace varnok::auth
