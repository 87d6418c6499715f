// The public suffix list: names under which anyone may register a name of
// their own (co.uk, github.io), so that no cookie may claim one.
#pragma once

#include <string>

namespace varnok {

// Whether a domain (in any case, with or without a trailing dot) is a
// public suffix: a rule of the list names it, a wildcard rule covers it
// (or is below it) and no exception takes it out, or it is one label.
bool isPublicSuffix(const std::string& domain);

}  // namespace varnok
