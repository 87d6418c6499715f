// Replays arbitrary bytes as an HTTP proxy's CONNECT response: header,
// status and authentication offers, then the announced or chunked body.
#include <cstddef>
#include <cstdint>

#include "core/data_buffer.h"
#include "core/log_base.h"
#include "core/string_buffer.h"
#include "net/proxy_client.h"
#include "net/socket_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnok::LogNull log;
  varnok::MemoryProxyChannel ch(data, static_cast<uint32_t>(size));
  varnok::SocketParams sp(nullptr);
  varnok::StringBuffer header;
  if (!ch.recvHeader(header, sp, log)) return 0;
  varnok::StringBuffer masked;
  varnok::maskAuthHeaders(header, masked);
  varnok::ProxyResponse r;
  if (varnok::parseProxyResponseHeader(header, r)) varnok::skipProxyResponseBody(ch, r, sp, log);
  return 0;
}
