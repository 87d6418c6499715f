// The crawler's link collector over any page text and its robots.txt reader
// over any rules; the collected links are distinct.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "web/cls_spider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  std::string text(in.chars(), in.size());
  varnok::ClsSpider* spider = varnok::ClsSpider::createNewCls();
  spider->put_ChopAtQuery(sel & 1);
  spider->put_AvoidHttps(sel & 2);
  std::vector<std::string> links;
  spider->collectHyperlinks(text, links);
  std::set<std::string> distinct(links.begin(), links.end());
  if (distinct.size() != links.size()) fuzz::fail("a link was collected twice");
  for (const std::string& l : links) {
    spider->isSkippedLink(l);
    varnok::ClsSpider::parseRobotsDisallows(text, l, "agent");
  }
  varnok::ClsSpider::parseRobotsDisallows(text, "/private/x", "*");
  spider->decRefCount();
  return 0;
}
