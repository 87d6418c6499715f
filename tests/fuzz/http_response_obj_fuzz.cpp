// Reads arbitrary text as a received response header, then every reader of
// the response object: fields, attributes, charset, length, date, the
// cookie list with its defaults, and the url-encoded parameter reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "core/xstring.h"
#include "http/cls_http_response_obj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  varnok::ClsHttpResponse* r = varnok::ClsHttpResponse::createNewCls();
  if (!r) return 0;
  r->setHeaderText(text);
  r->setDomain((size & 1) ? "www.a.test" : "10.0.0.1");
  r->bodyBytes() = text;
  varnok::XString out, name, attr;
  r->get_Header(out);
  r->get_Charset(out);
  r->get_ContentLength();
  r->get_DateStr(out);
  r->get_FullMime(out);
  r->get_BodyStr(out);
  name.setFromUtf8("Content-Type");
  attr.setFromUtf8("charset");
  r->GetHeaderFieldAttr(name, attr, out);
  int n = r->get_NumCookies();
  for (int i = -1; i <= n; ++i) {
    r->GetCookieName(i, out);
    r->GetCookieValue(i, out);
    r->GetCookieDomain(i, out);
    r->GetCookiePath(i, out);
    r->GetCookieExpiresStr(i, out);
  }
  for (int i = 0; i < r->get_NumHeaderFields() && i < 64; ++i) {
    r->GetHeaderName(i, out);
    r->GetHeaderValue(i, out);
  }
  varnok::XString enc;
  enc.setFromUtf8N(text.data(), static_cast<uint32_t>(text.size()));
  name.setFromUtf8("a");
  r->UrlEncParamValue(enc, name, out);
  r->decRefCount();
  return 0;
}
