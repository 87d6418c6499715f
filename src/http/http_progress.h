// Progress of an HTTP exchange through the call's monitor: the information
// events ("HttpRequestBegin", "RequestHeader", "ResponseHeader",
// "HttpStatusCode") and percent done over the response body. Nothing
// happens when the call has no monitor (no event sink).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnok {

class HttpResponseHeader;
class LogBase;
class SocketParams;

void httpReportInfo(SocketParams& sp, const char* name, const std::string& value);
// The request and its header (credentials masked).
void httpReportRequest(SocketParams& sp, const std::string& verb, const std::string& url,
                       const std::string& header);
// The response header and status.
void httpReportResponse(SocketParams& sp, const HttpResponseHeader& h);
// A final body begins: its expected total is the Content-Length plus what a
// resumed download already holds.
void httpProgressBody(SocketParams& sp, const HttpResponseHeader& h, int64_t already, LogBase& log);
// Counts body bytes; false when the application asked to abort.
bool httpProgressBytes(SocketParams& sp, size_t n, LogBase& log);
// The body is complete: the final percent done.
void httpProgressEnd(SocketParams& sp, LogBase& log);

}  // namespace varnok
