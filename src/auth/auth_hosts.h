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

}  // namespace varnok::auth
