// Parses arbitrary text as a URL and resolves it as a redirect target
// against a fixed base and against itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "http/http_url.h"
#include "net/url_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  varnok::LogNull log;
  varnok::UrlObject u;
  if (u.loadUrl(text.c_str(), log)) {
    varnok::StringBuffer pq;
    u.getPathWithQuery(pq);
    varnok::resolveHttpUrl(u.m_urlText.getString(), "../x?y");
  }
  varnok::resolveHttpUrl("http://a.test/b/c/d?q", text);
  varnok::urlDecode(text);
  return 0;
}
