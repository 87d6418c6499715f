// Canonicalises arbitrary text: the first byte picks the mode, comments, and
// whether a subset by Id ("a") or by offset is taken.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log_base.h"
#include "docsig/xml_canon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t sel = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  varnok::XmlCanon canon;
  canon.canonMode = (sel & 1) ? varnok::XmlCanon::kExclC14N : varnok::XmlCanon::kC14N;
  canon.withComments = (sel & 2) != 0;
  if (sel & 4) canon.inclusivePrefixes = {"p", "#default"};
  if (sel & 8) canon.excludeOffsets = {text.size() / 3};
  varnok::LogNull log;
  std::string out;
  const char* id = (sel & 16) ? "a" : nullptr;
  size_t offset = (sel & 32) ? text.size() / 2 : 0;
  canon.xmlCanonicalize(text, id, offset, out, log);
  return 0;
}
