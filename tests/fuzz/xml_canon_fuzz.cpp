// Canonicalises arbitrary text: the first byte picks the mode, comments, and
// whether a subset by Id ("a") or by offset is taken. A subset is taken once
// more through an index of the text (at its second use), which must give
// the same verdict and bytes as the walk over the whole text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/log_base.h"
#include "docsig/xml_canon.h"

namespace {

bool canonicalise(const std::string& text, uint8_t sel, varnok::XmlCanonIndex* index,
                  std::string& out) {
  varnok::XmlCanon canon;
  canon.canonMode = (sel & 64)  ? varnok::XmlCanon::kC14N11
                    : (sel & 1) ? varnok::XmlCanon::kExclC14N
                                : varnok::XmlCanon::kC14N;
  canon.withComments = (sel & 2) != 0;
  if (sel & 4) canon.inclusivePrefixes = {"p", "#default"};
  if (sel & 8) canon.excludeOffsets = {text.size() / 3};
  canon.index = index;
  varnok::LogNull log;
  const char* id = (sel & 16) ? "a" : nullptr;
  size_t offset = (sel & 32) ? text.size() / 2 : 0;
  return canon.xmlCanonicalize(text, id, offset, out, log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t sel = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string plain;
  bool ok = canonicalise(text, sel, nullptr, plain);
  if ((sel & 48) == 0) return 0;  // the whole document: no subset to look up
  varnok::XmlCanonIndex index;
  index.bind(text);
  for (int use = 0; use < 2; ++use) {
    std::string indexed;
    if (canonicalise(text, sel, &index, indexed) != ok || (ok && indexed != plain)) std::abort();
  }
  return 0;
}
