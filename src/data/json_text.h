// Scanning of stored JSON string text (its decoding is jsonUnescapeAppend).
#pragma once

#include <cstdint>

namespace varnok {

// Position of the first '"' or '\' in [p, end), or end.
const char* findQuoteOrBackslash(const char* p, const char* end);

}  // namespace varnok
