// The host texts of the provider rules of the IMAP client, in one table.
// Every value is empty, which switches its rule off.
#pragma once

namespace varnok::imap_rules {

// A LOGIN with a quote or backslash in the password goes as PLAIN to hosts
// ending with this suffix.
inline constexpr const char kLoginAsPlainHostSuffix[] = "";
// Port 143 to this host is switched to implicit TLS on 993 by AutoFix.
inline constexpr const char kTlsOnlyHost[] = "";
// Hosts containing this domain take TLS on 993 and "/" as the separator.
inline constexpr const char kSlashSeparatorDomain[] = "";
// An APPEND to hosts containing this fragment is followed by a NOOP.
inline constexpr const char kNoopAfterAppendHost[] = "";

}  // namespace varnok::imap_rules
