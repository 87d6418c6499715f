// The host names the REST client treats apart, read once from the
// environment (comma-separated lists):
//   VARNOK2_REST_MWS_HOSTS        prefixes of Amazon MWS hosts, whose form bodies use
//                                 the MWS encoding (default
//                                 "mws.amazonservices.,mws-eu.amazonservices.")
//   VARNOK2_REST_RAW_HEADER_HOSTS words of hosts that take header values as raw bytes
//                                 (never RFC 2047 words; default none)
//   VARNOK2_REST_NO_CHUNK_HOSTS   names of hosts whose stream uploads are never sent
//                                 chunked (default none)
#pragma once

#include <string>

namespace varnok {

enum class RestHostList { kMws, kRawHeader, kNoChunk };

// True when the host matches an entry of the list: `prefix` tests how the host
// begins, else whether it contains the entry; `caseSensitive` as named.
bool restHostMatches(RestHostList list, const std::string& host, bool caseSensitive, bool prefix);

}  // namespace varnok
