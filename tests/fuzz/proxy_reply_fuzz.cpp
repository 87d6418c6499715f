// Replays arbitrary bytes as an HTTP proxy's CONNECT response: header,
// status and authentication offers, then the announced or chunked body;
// and the same bytes masked as a session log masks traffic.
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
  // The whole input as logged traffic too: header fields and secret elements.
  varnok::StringBuffer whole, masked;
  whole.appendN(data, static_cast<uint32_t>(size));
  varnok::maskAuthHeaders(whole, masked);
  varnok::openSecretElementAt(whole.getString());
  varnok::StringBuffer header;
  if (!ch.recvHeader(header, sp, log)) return 0;
  varnok::maskAuthHeaders(header, masked);
  varnok::ProxyResponse r;
  if (varnok::parseProxyResponseHeader(header, r)) varnok::skipProxyResponseBody(ch, r, sp, log);
  return 0;
}
