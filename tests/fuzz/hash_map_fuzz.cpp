// The hash map's loaders: its XML form and URL query parameters, then written back as XML.
#include <cstddef>
#include <cstdint>

#include "core/xstring.h"
#include "data/cls_hashtable.h"
#include "data/cls_string_builder.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t sel = in.take();
  varnok::ClsHashtable* map = varnok::ClsHashtable::createNewCls();
  varnok::ClsStringBuilder* sb = varnok::ClsStringBuilder::createNewCls();
  if (map && sb) {
    if (sel & 1) {
      varnok::XString query;
      query.appendUtf8N(in.chars(), in.size());
      map->AddQueryParams(query);
    } else {
      sb->text.appendUtf8N(in.chars(), in.size());
      map->AddFromXmlSb(sb);
    }
    map->ToXmlSb(sb);
  }
  if (sb) sb->decRefCount();
  if (map) map->decRefCount();
  return 0;
}
