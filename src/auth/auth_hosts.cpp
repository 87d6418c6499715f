#include "auth/auth_hosts.h"

#include <cctype>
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

std::string sharePointIdentityUrl() {
  std::string u = setting("VARNOK2_SHAREPOINT_LOGIN_URL", "https://login.microsoftonline.com");
  while (!u.empty() && u.back() == '/') u.pop_back();
  return u;
}

std::string sharePointIdentityProblem() {
  std::string u = sharePointIdentityUrl();
  if (u.rfind("https://", 0) == 0) return std::string();
  if (u.rfind("http://", 0) == 0) {
    std::string host = u.substr(7, u.find_first_of("/?#", 7) - 7);
    if (host.rfind("[::1]", 0) == 0) return std::string();
    host = host.substr(0, host.find(':'));
    bool v4loop = host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
    if (v4loop || host == "localhost") return std::string();
  }
  return "The SharePoint identity service URL must be https unless its host is loopback.";
}

bool endpointHasMarker(const char* envName, const std::string& endpoint, bool ignoreCase) {
  auto fold = [&](std::string s) {
    if (ignoreCase)
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string list = setting(envName, ""), hay = fold(endpoint);
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string m = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (!m.empty() && hay.find(fold(m)) != std::string::npos) return true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return false;
}

}  // namespace varnok::auth
