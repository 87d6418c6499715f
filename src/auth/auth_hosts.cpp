#include "auth/auth_hosts.h"

#include <cstdlib>

namespace varnok::auth {

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string(fallback);
}

}  // namespace

std::string azureAdHost() { return setting("VARNOK2_AZURE_AD_HOST", "login.microsoftonline.com"); }
std::string googleTokenUrl() {
  return setting("VARNOK2_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/oauth2/v4/token");
}
std::string offlineConsentMarker() { return setting("VARNOK2_OAUTH2_OFFLINE_MARKER", "google"); }
std::string appIdDomain() { return setting("VARNOK2_OAUTH2_APPID_DOMAIN", ""); }

}  // namespace varnok::auth
