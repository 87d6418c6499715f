// URL helpers of the HTTP client: reference resolution (RFC 3986 section
// 5.2) for redirects, and percent-encoding.
#pragma once

#include <string>

namespace varnok {

// The absolute URL of `ref` (absolute, scheme-relative, absolute-path,
// relative-path or query-only) against the absolute URL `base`.
std::string resolveHttpUrl(const std::string& base, const std::string& ref);
// RFC 3986 section 5.2.4.
std::string removeDotSegments(const std::string& path);
// `ref` resolved against `base` as section 5.2 does, where the base may
// itself be relative (the join of xml:base values): the fragment is kept,
// and ".." segments that cannot be resolved in a relative path stay.
std::string joinUriReferences(const std::string& base, const std::string& ref);
// Percent-encodes every byte but the unreserved characters.
std::string urlEncode(const std::string& s);
// Decodes %XX escapes and "+" as a space.
std::string urlDecode(const std::string& s);
// The registrable domain of a host name (getBaseDomain): the last two labels,
// or three under a country's "co", "com", "edu", "org", "net" (and "gov"), the
// whole name under a few blog and hosting names of "com" and "net", and US
// locality names kept whole.
std::string getBaseDomain(const std::string& host);

}  // namespace varnok
