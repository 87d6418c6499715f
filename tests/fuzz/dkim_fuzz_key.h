// The public key the DKIM fuzz targets pre-load (RSA 1024), and the DNS
// setting that keeps them from sending any query.
#pragma once

#include "net/dns_client.h"

namespace fuzz {

inline const char* dkimFuzzPublicKey() {
  return "-----BEGIN PUBLIC "
         "KEY-----\nMIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDqCGuH+"
         "nyyXlq4xVZUJl8zDpbd\nDuejUeva13M1GLTqbVk8+G2wN4gCrbhk+nd2uutBfQ+"
         "YrdZB82JPuOSVceGdBQZP\nqZu0MdZpG4edJifPr/fzIdaVqaEuAacKbz/"
         "oKs5YmNlRRCZdOYTznJOb+y4ASSJk\nQJ0oRXfr30rNHbpUdwIDAQAB\n-----END PUBLIC KEY-----\n";
}

// No name servers: a key lookup fails at once.
inline void noDnsServers() {
  static bool done = false;
  if (done) return;
  varnok::DnsConfig none;
  none.servers.clear();
  varnok::setSystemDnsConfig(none);
  done = true;
}

}  // namespace fuzz
