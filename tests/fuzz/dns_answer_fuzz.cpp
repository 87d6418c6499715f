// Reads arbitrary bytes as a DNS answer to an MX, a TXT and an A query.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/dns_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t id = size >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : 0;
  for (int type : {varnok::kDnsTypeMx, varnok::kDnsTypeTxt, varnok::kDnsTypeA}) {
    std::vector<varnok::DnsRecord> out;
    bool truncated = false;
    varnok::parseDnsResponse(data, size, id, type, out, truncated);
  }
  return 0;
}
