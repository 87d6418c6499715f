// The MHT builder's rewriting of one document (tag scan, reference rewriters,
// style sheets with url() and @import, filters) over any HTML, in both
// flavours, with a stub fetcher that serves style sheets made of the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "web/mhtml.h"

namespace {

struct Stub {
  std::string css;
  int calls = 0;
};

bool fetch(const std::string& url, std::string& bytes, void* arg) {
  Stub* s = static_cast<Stub*>(arg);
  if (++s->calls > 200) return false;
  if (url.find(".css") != std::string::npos || url.find("@") != std::string::npos) {
    bytes = s->css;
    return true;
  }
  bytes = "GIF89a";
  return url.size() % 3 != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  std::string all(in.chars(), in.size());
  size_t cut = all.find('\x01');
  Stub stub;
  stub.css = cut == std::string::npos ? std::string("@import \"a.css\"; p{background:url(x.png)}")
                                      : all.substr(cut + 1);
  std::string html = all.substr(0, cut);
  varnok::Mhtml m;
  m.mhtMode = !(sel & 1);
  m.useCids = sel & 2;
  m.noScripts = sel & 4;
  m.embedLocalOnly = sel & 8;
  if (sel & 16) m.extraStyleSheets.push_back("http://h/extra.css");
  m.setFetchHook(&fetch, &stub);
  varnok::LogNull log;
  m.rewriteForTest(html, log);
  return 0;
}
