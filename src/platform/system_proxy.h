// The system proxy setting, which this platform keeps in the http_proxy,
// https_proxy and no_proxy environment variables (either letter case).
#pragma once

#include <string>

namespace varnok::platform {

// The proxy for a scheme ("http" or "https") as host[:port] (scheme, user
// information and path removed); false when none is set. A target host
// named by no_proxy (a comma-separated list of names, domain suffixes or
// "*") gets no proxy.
bool readSystemProxy(const char* scheme, const char* targetHost, std::string& hostPort);

}  // namespace varnok::platform
