// Reads arbitrary bytes as a certificate-store sidecar (a flat JSON object of
// key-provider facts); a parsed object written back with quoted texts reads
// back to the same members.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "certs/cert_store.h"
#include "platform/cert_store_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnok;
  std::string text(reinterpret_cast<const char*>(data), size);
  KeyProvInfo info;
  parseKeyProvSidecar(text, info);
  std::map<std::string, std::string> m;
  if (!platform::parseFlatJson(text.data(), text.size(), m)) return 0;
  std::string back = "{";
  for (const auto& [k, v] : m)
    back += (back.size() > 1 ? "," : "") + platform::jsonQuote(k) + ":" + platform::jsonQuote(v);
  back += "}";
  std::map<std::string, std::string> again;
  if (back.size() <= 4096 &&
      (!platform::parseFlatJson(back.data(), back.size(), again) || again != m))
    __builtin_trap();
  return 0;
}
