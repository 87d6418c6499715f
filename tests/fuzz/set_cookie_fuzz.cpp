// Reads arbitrary text as Set-Cookie values received from a host, then asks
// the in-memory store for the Cookie header of a few requests (never one
// with a line end), and reads the text as a cookie jar document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "http/http_cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  varnok::LogNull log;
  varnok::CookieStore store;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    store.receive("memory", text.substr(pos, nl - pos), "www.a.test", "/d/p", (nl & 1) != 0,
                  1700000000, log);
    pos = nl + 1;
  }
  for (const std::string& line :
       {store.headerFor("memory", "www.a.test", "/d/x", true, 1700000001, log),
        store.headerFor("memory", "a.test", "/", false, 1700000001, log)})
    if (!varnok::cookieTextOk(line)) __builtin_trap();
  std::vector<varnok::HttpCookie> jar;
  int refused = 0;
  varnok::CookieStore::fromXml(text, jar, refused);
  // No cookie read from a jar document can end the Cookie line.
  for (const varnok::HttpCookie& c : jar)
    if (!varnok::cookieTextOk(c.name) || !varnok::cookieTextOk(c.value)) __builtin_trap();
  int64_t t;
  varnok::parseCookieDate(text, t);
  return 0;
}
